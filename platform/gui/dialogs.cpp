// The open and save dialogs and the message box, each replaceable by a test.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include "platform/gui/gui.h"
#include "platform/gui/qt_internal.h"

namespace gui {

namespace detail {

std::string QtNameFilter(const std::string& patterns) {
  const QStringList parts = QString::fromUtf8(patterns.c_str()).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    QStringList globs;
    if (i + 1 < parts.size())
      for (const QString& g : parts[i + 1].split(QLatin1Char(';')))
        if (!g.trimmed().isEmpty()) globs << g.trimmed();
    if (description.isEmpty() && globs.isEmpty()) continue;
    if (globs.isEmpty()) globs << QStringLiteral("*");
    const QString list = globs.join(QLatin1Char(' '));
    filters << (description.isEmpty() ? list : description + QStringLiteral(" (") + list + QLatin1Char(')'));
  }
  return filters.join(QStringLiteral(";;")).toStdString();
}

namespace {

FileDialogFn& OpenHook() {
  static FileDialogFn fn;
  return fn;
}
FileDialogFn& SaveHook() {
  static FileDialogFn fn;
  return fn;
}
MessageBoxFn& MessageHook() {
  static MessageBoxFn fn;
  return fn;
}

QWidget* MainWindow() { return static_cast<QWidget*>(NativeWindow(0)); }

// A file dialog that only lets through a name whose folder exists; the file
// itself may be missing (the program reports that itself).
class FileDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
      const QFileInfo info(files.first());
      if (!info.isDir() && !info.absoluteDir().exists()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Le dossier « %1 » n'existe pas.")
                                 .arg(QDir::toNativeSeparators(info.absolutePath())));
        return;
      }
    }
    QFileDialog::accept();
  }
};

std::string RunFileDialog(bool save, const std::string& title, const std::string& initialFile,
                          const std::string& patterns) {
  FileDialog dlg(MainWindow(), QString::fromStdString(title));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setOption(QFileDialog::DontConfirmOverwrite);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg.setDefaultSuffix(QString());
  const std::string filter = QtNameFilter(patterns);
  if (!filter.empty()) dlg.setNameFilter(QString::fromStdString(filter));
  if (!initialFile.empty()) {
    const QFileInfo info(QString::fromStdString(initialFile));
    if (info.isDir()) {
      dlg.setDirectory(info.absoluteFilePath());
    } else {
      if (info.absoluteDir().exists()) dlg.setDirectory(info.absolutePath());
      dlg.selectFile(info.fileName());
    }
  }
  if (dlg.exec() != QDialog::Accepted) return {};
  const QStringList files = dlg.selectedFiles();
  if (files.isEmpty()) return {};
  return QDir::toNativeSeparators(files.first()).toStdString();
}

}  // namespace
}  // namespace detail

using namespace detail;

std::string OpenFileRequester(const std::string& title, const std::string& initialFile, const std::string& patterns) {
  if (OpenHook()) return OpenHook()(title, initialFile, patterns);
  return RunFileDialog(false, title, initialFile, patterns);
}

std::string SaveFileRequester(const std::string& title, const std::string& initialFile, const std::string& patterns) {
  if (SaveHook()) return SaveHook()(title, initialFile, patterns);
  return RunFileDialog(true, title, initialFile, patterns);
}

void MessageRequester(const std::string& title, const std::string& text) {
  if (MessageHook()) {
    MessageHook()(title, text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok,
                  MainWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void SetOpenFileRequester(FileDialogFn fn) { OpenHook() = std::move(fn); }
void SetSaveFileRequester(FileDialogFn fn) { SaveHook() = std::move(fn); }
void SetMessageRequester(MessageBoxFn fn) { MessageHook() = std::move(fn); }

}  // namespace gui
