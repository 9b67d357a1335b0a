// The real file dialogs and message box, driven from inside their own modal
// loops, plus the window icon and the French translation of Qt's texts.
#include "fixture.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageWriter>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

namespace guitest {
namespace {

// Runs `step` once the next modal dialog is up (the call that opens it blocks
// in the dialog's own loop).
void WhenModal(std::function<void(QWidget*)> step) {
  // Arms a zero-delay timer that fires inside the modal loop of the next blocking call. `step`
  // gets whatever widget is then modal, possibly null, so each step checks it with qobject_cast
  // before use.
  QTimer::singleShot(0, [step] {
    QWidget* modal = QApplication::activeModalWidget();
    step(modal);
  });
}

// Looks the field up by Qt's object name; the tests check DontUseNativeDialog, so Qt's own widget
// dialog is the one shown.
QLineEdit* NameField(QFileDialog* dlg) { return dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

class DialogTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    // Recorded so TearDown can fail any test whose dialog moved the process's current folder.
    cwd_ = QDir::currentPath();
  }
  void TearDown() override {
    EXPECT_EQ(QDir::currentPath(), cwd_) << "a dialog changed the current folder";
    WindowTest::TearDown();
  }
  // A path inside the temporary folder as UTF-8, so accented names such as "là" round-trip.
  std::string Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)).toStdString(); }

  QTemporaryDir dir_;
  QString cwd_;
};

TEST_F(DialogTest, OpenTakesATypedPathWhoseFolderExists) {
  bool checked = false;
  WhenModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    checked = true;
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Ouvrir une image"));
    EXPECT_EQ(dlg->parentWidget(), Window());
    EXPECT_TRUE(dlg->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptOpen);
    // The "Label|patterns" filter becomes Qt's "Label (patterns)" form, with semicolons turned
    // into spaces.
    EXPECT_EQ(dlg->nameFilters(), QStringList{QStringLiteral("Fichier Image (*.jpg *.png *.bmp *.tiff)")});
    // The dialog starts in the folder of the default path, though depart.png itself does not
    // exist.
    EXPECT_EQ(QDir(dlg->directory()).canonicalPath(), QDir(dir_.path()).canonicalPath());
    QLineEdit* name = NameField(dlg);
    ASSERT_NE(name, nullptr);
    // A name in a folder that does not exist is refused with a message, and
    // the dialog stays open.
    name->setText(QString::fromStdString(Path("absent/photo.png")));
    // Armed before the Return key, because the message box blocks inside keyClick's own call.
    WhenModal([](QWidget* box) {
      auto* mb = qobject_cast<QMessageBox*>(box);
      ASSERT_NE(mb, nullptr);
      mb->accept();
    });
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    // A missing file in an existing folder is the caller's business.
    name->setText(QString::fromStdString(Path("pas encore là.png")));
    // This Return accepts, which ends the dialog's loop and lets OpenFileRequester return.
    QTest::keyClick(name, Qt::Key_Return);
  });
  const std::string got =
      gui::OpenFileRequester("Ouvrir une image", Path("depart.png"), "Fichier Image|*.jpg;*.png;*.bmp;*.tiff");
  EXPECT_TRUE(checked);
  // The requester returns the typed path although no such file exists.
  EXPECT_EQ(got, Path("pas encore là.png"));
}

TEST_F(DialogTest, OpenShowsEveryEntryWithTheFirstSelected) {
  QStringList filters, selected;
  WhenModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    filters = dlg->nameFilters();
    selected << dlg->selectedNameFilter();
    dlg->reject();
  });
  // Three label and pattern pairs, all separated by "|". The case of *.JPG is kept as given.
  gui::OpenFileRequester("Ouvrir", "", "Fichier Image|*.jpg;*.png|Toutes les images|*.jpg;*.JPG;*.tga|Tous les fichiers|*");
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Fichier Image (*.jpg *.png)"),
                                  QStringLiteral("Toutes les images (*.jpg *.JPG *.tga)"),
                                  QStringLiteral("Tous les fichiers (*)")}));
  EXPECT_EQ(selected, QStringList{QStringLiteral("Fichier Image (*.jpg *.png)")});
}

TEST_F(DialogTest, CancelGivesAnEmptyName) {
  for (bool save : {false, true}) {
    WhenModal([](QWidget* w) {
      ASSERT_NE(qobject_cast<QFileDialog*>(w), nullptr);
      // The cast is safe here because the ASSERT above returns from the lambda when the widget is
      // not a file dialog.
      static_cast<QFileDialog*>(w)->reject();
    });
    const std::string got = save ? gui::SaveFileRequester("Sauver", Path("a.png"), "Image|*.jpg;*.png")
                                 : gui::OpenFileRequester("Ouvrir", "", "Fichier Image|*.jpg");
    // Streaming `save` tells which of the two requesters failed.
    EXPECT_EQ(got, "") << save;
  }
}

TEST_F(DialogTest, SavePreselectsTheNameAddsNoSuffixAndDoesNotAskToOverwrite) {
  {
    // An empty file, closed at the end of this scope, so that "deja.png" already exists when it is
    // typed.
    QFile existing(QString::fromStdString(Path("deja.png")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  }
  struct Case {
    const char* typed;
    const char* expected;
  } cases[] = {{"sortie", "sortie"}, {"deja.png", "deja.png"}, {"image.jpeg", "image.jpeg"}};
  for (const Case& c : cases) {
    WhenModal([&](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dlg, nullptr);
      EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
      EXPECT_TRUE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
      EXPECT_EQ(dlg->nameFilters(), QStringList{QStringLiteral("Image (*.jpg *.png)")});
      QLineEdit* name = NameField(dlg);
      ASSERT_NE(name, nullptr);
      // The field is preset with the file name of the default path only, without its folder.
      EXPECT_EQ(name->text(), QStringLiteral("Photo_crop.jpg"));
      name->setText(QString::fromUtf8(c.typed));
      QTest::keyClick(name, Qt::Key_Return);
    });
    // Each typed name is relative, so the result is resolved in the default path's folder, e.g.
    // dir_/sortie.
    EXPECT_EQ(gui::SaveFileRequester("Sauver", Path("Photo_crop.jpg"), "Image|*.jpg;*.png"), Path(c.expected))
        << c.typed;
  }
}

TEST_F(DialogTest, MessageBoxHasNoIconAndOneOkButton) {
  bool checked = false;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    checked = true;
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Aide"));
    // With the PlainText format checked below, the <b> tags are shown as literal text.
    EXPECT_EQ(box->text(), QStringLiteral("Ligne 1\n<b>Ligne 2</b>"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    const QList<QAbstractButton*> buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 1);
    // The single button is the standard Ok; clicking it ends the box's loop.
    EXPECT_EQ(box->standardButton(buttons[0]), QMessageBox::Ok);
    buttons[0]->click();
  });
  gui::MessageRequester("Aide", "Ligne 1\n<b>Ligne 2</b>");
  EXPECT_TRUE(checked);
}

TEST(Translation, QtsOwnTextsSpeakFrench) {
  // Strings from Qt's own translation contexts come back in French, so the dialogs' built-in
  // buttons and labels are French.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annuler"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("&Nom de fichier :"));
}

// A 16x16 opaque image encoded as ICO in memory. If no ico writer is available the bytes stay
// empty, which the test asserts against.
QByteArray IcoBytes() {
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(qRgba(10, 20, 30, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "ico");
  writer.write(img);
  return bytes;
}

TEST_F(WindowTest, WindowIconComesFromIcoBytes) {
  const QByteArray ico = IcoBytes();
  ASSERT_FALSE(ico.isEmpty());
  const auto* data = reinterpret_cast<const std::uint8_t*>(ico.constData());
  // Empty input, bytes that are not a whole icon and a cut-off copy are all refused.
  EXPECT_FALSE(gui::SetWindowIcon(0, {}));
  const std::uint8_t junk[] = {0, 0, 1, 0, 1, 0, 99, 99};
  EXPECT_FALSE(gui::SetWindowIcon(0, junk));
  EXPECT_FALSE(gui::SetWindowIcon(0, std::span(data, 10))) << "truncated";
  // The refused calls left the window without an icon.
  EXPECT_TRUE(Window()->windowIcon().isNull());
  EXPECT_TRUE(gui::SetWindowIcon(0, std::span(data, static_cast<std::size_t>(ico.size()))));
  EXPECT_FALSE(Window()->windowIcon().isNull());
  // A pixel inside the icon has the fill colour, so the icon was decoded from these bytes.
  EXPECT_EQ(Window()->windowIcon().pixmap(16, 16).toImage().pixel(3, 3), qRgb(10, 20, 30));
  // The same valid bytes are refused for a window number that was never opened.
  EXPECT_FALSE(gui::SetWindowIcon(5, std::span(data, static_cast<std::size_t>(ico.size())))) << "no such window";
}

}  // namespace
}  // namespace guitest
