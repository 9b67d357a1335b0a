// The open and save dialogs and the message box, each replaceable by a test.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include "platform/gui/gui.h"
#include "platform/gui/qt_internal.h"
#include "platform/gui/window_internal.h"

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

void RememberFolderOf(const QString& file) {
  const QFileInfo info(file);
  if (info.absoluteDir().exists()) S().lastFolder = info.absolutePath();
}

void ForgetChosenFolder() { S().lastFolder.clear(); }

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

// Gives the keys back to the main window once a dialog has closed: without a
// window manager to do it, they would go nowhere and its keys would be dead.
void BackToMainWindow() {
  if (QWidget* w = MainWindow(); w && w->isVisible()) w->activateWindow();
}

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

// Qt's file dialog keeps its history, sidebar and last folder through
// QSettings(UserScope, "QtProject"), an INI file in the user's configuration.
// The program keeps nothing on disk and the dialog's state lives in this
// process only: the user-scope settings of this process point under
// /dev/null, where no file can be read or made, so QSettings refuses every
// write quietly, and a QtProject.conf another program left is not read either.
void KeepDialogStateInMemory() {
#if defined(Q_OS_UNIX)
  static const bool done = [] {
    const QString nowhere = QStringLiteral("/dev/null");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    return true;
  }();
  (void)done;
#endif
}

// The folder a dialog starts in: the one the caller names, else the folder of
// the last file chosen in this run, else the user's pictures folder, else home.
QString StartFolder(const QString& initialFile) {
  if (initialFile.contains(QLatin1Char('/')) || initialFile.contains(QDir::separator())) {
    const QFileInfo info(initialFile);
    if (info.isDir()) return info.absoluteFilePath();
    if (info.absoluteDir().exists()) return info.absolutePath();
  }
  const QString& last = S().lastFolder;
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

std::string RunFileDialog(bool save, const std::string& title, const std::string& initialFile,
                          const std::string& patterns) {
  KeepDialogStateInMemory();
  FileDialog dlg(MainWindow(), QString::fromStdString(title));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setOption(QFileDialog::DontConfirmOverwrite);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dlg.setDefaultSuffix(QString());
  const std::string filter = QtNameFilter(patterns);
  if (!filter.empty()) dlg.setNameFilter(QString::fromStdString(filter));
  const QString initial = QString::fromStdString(initialFile);
  dlg.setDirectory(StartFolder(initial));
  const QFileInfo named(initial);
  if (!initial.isEmpty() && !named.isDir()) dlg.selectFile(named.fileName());
  const int answer = dlg.exec();
  BackToMainWindow();
  if (answer != QDialog::Accepted) return {};
  const QStringList files = dlg.selectedFiles();
  if (files.isEmpty()) return {};
  RememberFolderOf(files.first());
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
  BackToMainWindow();
}

void SetOpenFileRequester(FileDialogFn fn) { OpenHook() = std::move(fn); }
void SetSaveFileRequester(FileDialogFn fn) { SaveHook() = std::move(fn); }
void SetMessageRequester(MessageBoxFn fn) { MessageHook() = std::move(fn); }

}  // namespace gui
