// Where the real file dialogs start: the folder of the last file chosen in
// this run, the first time the pictures folder or home; and nothing of theirs
// is written under the user's configuration.
#include "fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

namespace guitest {
namespace {

// What the next modal file dialog shows when it comes up, and the answer
// typed into it (empty: cancel).
struct Seen {
  // Canonical path of the folder the dialog showed when it came up. Symlinked temporary folders
  // therefore compare equal to Canonical() of the expected folder.
  QString folder;
  // Text of the file-name field before the answer was typed: for a save, the suggested name.
  QString name;
  // Set only once a file dialog was found modal. Tests assert it so that a requester that returned
  // without showing a dialog is caught.
  bool shown = false;
};

// Must be called before the requester, which blocks in the dialog's own modal loop; the zero-delay
// timer fires from inside that loop. `seen` is captured by reference and must outlive the
// requester call.
void Answer(Seen& seen, QString typed) {
  QTimer::singleShot(0, [&seen, typed] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // A failed ASSERT here only leaves the lambda, so `shown` stays false and the test's own check
    // reports it.
    ASSERT_NE(dlg, nullptr);
    seen.shown = true;
    seen.folder = QDir(dlg->directory()).canonicalPath();
    auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    seen.name = name->text();
    // An empty answer cancels, and the requester then returns an empty string.
    if (typed.isEmpty()) {
      dlg->reject();
      return;
    }
    // The full path is typed and Return pressed, so the dialog accepts it as a user's choice
    // would.
    name->setText(typed);
    QTest::keyClick(name, Qt::Key_Return);
  });
}

// Resolves symlinks so folders compare as equal strings; for a path that does not exist Qt gives
// an empty string.
QString Canonical(const QString& path) { return QDir(path).canonicalPath(); }

// Every file and folder under `dir`, relative to it.
QStringList Contents(const QString& dir) {
  QStringList found;
  // Hidden and System make dotfiles count, NoDotAndDotDot leaves out . and .., and Subdirectories
  // recurses. An empty list means the folder is empty or absent.
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) found << QDir(dir).relativeFilePath(it.next());
  return found;
}

class DialogFolders : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Clears the folder remembered from earlier choices, so each test starts as the first dialog
    // of the run.
    gui::detail::ForgetChosenFolder();
    ASSERT_TRUE(photos_.isValid());
    // An existing subfolder, so typed paths inside it are accepted.
    QDir(photos_.path()).mkpath(QStringLiteral("vacances"));
    pictures_ = QDir::home().filePath(QStringLiteral("Pictures"));
    // Removed so that, until a test creates it, the first dialog falls back to home.
    QDir(pictures_).removeRecursively();
  }
  void TearDown() override {
    // Removed and forgotten again so nothing carries over to the next test.
    QDir(pictures_).removeRecursively();
    gui::detail::ForgetChosenFolder();
    WindowTest::TearDown();
  }
  std::string Open(Seen& seen, const QString& typed) {
    Answer(seen, typed);
    // No default path, so the starting folder comes only from the remembered choice or the
    // fallback.
    return gui::OpenFileRequester("Charger une image", "", "Fichier Image|*.jpg;*.png;*.bmp;*.tiff");
  }
  std::string Save(Seen& seen, const QString& typed, const std::string& suggested) {
    Answer(seen, typed);
    return gui::SaveFileRequester("Sauver l'image", suggested, "Image|*.jpg;*.png");
  }

  QTemporaryDir photos_;
  QString pictures_;
};

// Both fallbacks in one run: the first dialog is cancelled, so no folder is remembered for the
// second.
TEST_F(DialogFolders, TheFirstDialogStartsInPicturesOrElseHome) {
  Seen seen;
  Open(seen, {});
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.folder, Canonical(QDir::homePath())) << "no pictures folder";

  ASSERT_TRUE(QDir().mkpath(pictures_));
  // Checks that Qt's pictures location is this home folder, else the expectation below would test
  // another folder.
  ASSERT_EQ(Canonical(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)), Canonical(pictures_));
  Seen again;
  Save(again, {}, "crop_photo.png");
  ASSERT_TRUE(again.shown);
  EXPECT_EQ(again.folder, Canonical(pictures_)) << "pictures folder, also for the save dialog";
  // The suggested name fills the name field.
  EXPECT_EQ(again.name, QStringLiteral("crop_photo.png"));
}

TEST_F(DialogFolders, TheSaveAfterAnOpenStartsBesideThePhoto) {
  ASSERT_TRUE(QDir().mkpath(pictures_));
  const QString folder = Canonical(photos_.filePath(QStringLiteral("vacances")));
  const QString photo = folder + QStringLiteral("/plage.png");
  Seen open;
  // plage.png does not exist; the open still returns it, since its folder does.
  EXPECT_EQ(Open(open, photo), photo.toStdString());
  // No file chosen yet in this run, and Pictures now exists, so the open starts there.
  EXPECT_EQ(open.folder, Canonical(pictures_));

  Seen save;
  const QString crop = folder + QStringLiteral("/crop_plage.png");
  EXPECT_EQ(Save(save, crop, "crop_plage.png"), crop.toStdString());
  EXPECT_EQ(save.folder, folder);
  EXPECT_EQ(save.name, QStringLiteral("crop_plage.png")) << "the suggested name is kept as it is";

  // The save chose a file too: the next open starts where it went.
  const QString elsewhere = Canonical(photos_.path()) + QStringLiteral("/ailleurs.png");
  Seen next;
  Save(next, elsewhere, "crop_plage.png");
  Seen after;
  Open(after, {});
  // The later save's folder wins over the earlier open's.
  EXPECT_EQ(after.folder, Canonical(photos_.path()));
}

TEST_F(DialogFolders, ACancelledDialogLeavesTheFolderAsItWas) {
  const QString folder = Canonical(photos_.filePath(QStringLiteral("vacances")));
  Seen first;
  Open(first, folder + QStringLiteral("/plage.png"));
  Seen cancelled;
  // A cancelled open returns "" yet showed the folder of the earlier choice.
  EXPECT_EQ(Open(cancelled, {}), "");
  EXPECT_EQ(cancelled.folder, folder);
  Seen save;
  Save(save, {}, "crop_plage.png");
  // The cancel left the remembered folder unchanged.
  EXPECT_EQ(save.folder, folder);
}

TEST_F(DialogFolders, ADroppedFileIsAChosenFileToo) {
  const QString folder = Canonical(photos_.filePath(QStringLiteral("vacances")));
  // A single dropped file counts as a choice of its folder.
  gui::PostEvent(gui::Event::FileDrop(0, (folder + QStringLiteral("/plage.png")).toStdString()));
  // Several files at once name no single photo: the folder stays.
  gui::PostEvent(gui::Event::FileDrop(0, (Canonical(photos_.path()) + "/a.png\n" + Canonical(photos_.path()) + "/b.png")
                                             .toStdString()));
  // Handles the posted drops before the dialog opens; without it the save would run before the
  // drops took effect.
  Drain();
  Seen save;
  Save(save, {}, "crop_plage.png");
  EXPECT_EQ(save.folder, folder);
}

TEST_F(DialogFolders, NothingIsWrittenUnderTheUsersConfiguration) {
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The test environment must point XDG_CONFIG_HOME at an empty folder; the test stops otherwise.
  ASSERT_FALSE(config.isEmpty());
  ASSERT_EQ(Contents(config), QStringList{}) << "before";
  const QString folder = Canonical(photos_.filePath(QStringLiteral("vacances")));
  Seen a, b, c;
  Open(a, folder + QStringLiteral("/plage.png"));
  Save(b, folder + QStringLiteral("/crop_plage.png"), "crop_plage.png");
  Open(c, {});
  Drain();
  EXPECT_EQ(Contents(config), QStringList{});
  // Home must stay empty too; Pictures is not created in this test.
  EXPECT_EQ(Contents(QDir::homePath()), QStringList{});
}

}  // namespace
}  // namespace guitest
