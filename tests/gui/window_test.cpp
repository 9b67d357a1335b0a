// Window structure, menu, status bar, close requests, drops and dialogs seams.
#include "fixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QUrl>

namespace guitest {
namespace {

using gui::EventKind;

// The window must be fixed at 430x120, with equal minimum and maximum sizes so it cannot be
// resized. The flag checks require CustomizeWindowHint and the title, system-menu, minimise and
// close hints, and exclude the maximise button.
TEST_F(WindowTest, TopLevelIsFixedTitledAndHasNoMaximiseBox) {
  QWidget* w = Window();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Titre d'essai"));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->size(), QSize(430, 120));
  EXPECT_EQ(w->minimumSize(), QSize(430, 120));
  EXPECT_EQ(w->maximumSize(), QSize(430, 120));
  const Qt::WindowFlags f = w->windowFlags();
  EXPECT_TRUE(f & Qt::WindowTitleHint);
  EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(f & Qt::CustomizeWindowHint);
  EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
}

// The expected origin is the screen's top-left plus half the free space on each axis. It uses the
// frame geometry, so the title bar and borders count in the centring.
TEST_F(WindowTest, OpensCentredOnThePrimaryScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QSize outer = Window()->frameGeometry().size();
  EXPECT_EQ(Window()->frameGeometry().topLeft(),
            screen.topLeft() + QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2));
}

// Halves use integer division, so odd margins round down. A window as large as the screen or
// larger on one axis is pinned to 0 on that axis and never goes negative. For example, an 800x600
// screen with a 431x121 window gives (800-431)/2 = 184 and (600-121)/2 = 239.
TEST(CentredOrigin, IntegerHalvesAndScreenSizedCap) {
  struct Case {
    const char* name;
    QSize screen, outer;
    QPoint expected;
  } cases[] = {
      {"even margins", {1920, 1080}, {430, 120}, {745, 480}},
      {"odd margins round down", {1921, 1081}, {430, 120}, {745, 480}},
      {"odd window", {800, 600}, {431, 121}, {184, 239}},
      {"wider than the screen", {800, 600}, {1000, 100}, {0, 250}},
      {"larger both ways", {800, 600}, {2000, 2000}, {0, 0}},
      {"exactly the screen", {800, 600}, {800, 600}, {0, 0}},
  };
  // Streaming the case name into the failure message shows which row failed.
  for (const Case& c : cases) EXPECT_EQ(gui::detail::CentredOrigin(c.screen, c.outer), c.expected) << c.name;
}

TEST_F(WindowTest, GadgetCoordinatesCountFromUnderTheMenuBar) {
  auto* bar = Window()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(bar->width(), 430);
  const int mh = bar->height();
  EXPECT_GT(mh, 0);
  // Only y grows by the menu bar height mh, so the bar pushes gadgets down but not across. Gadget
  // 2 sits exactly kButtonHeight below gadget 1.
  EXPECT_EQ(Gadget(1)->mapTo(Window(), QPoint(0, 0)), QPoint(1, mh + 1));
  EXPECT_EQ(Gadget(2)->mapTo(Window(), QPoint(0, 0)), QPoint(1, mh + 1 + kButtonHeight));
  // GadgetWidth reports the full 430 of the window width, and GadgetHeight reports one button
  // height.
  EXPECT_EQ(gui::GadgetWidth(1), 430);
  EXPECT_EQ(gui::GadgetHeight(1), kButtonHeight);
}

TEST_F(WindowTest, ResizeWindowMovesAndSetsTheWholeClientHeight) {
  gui::ResizeWindow(0, 12, 34, 600, 300);
  EXPECT_EQ(Window()->pos(), QPoint(12, 34));
  EXPECT_EQ(Window()->size(), QSize(600, 300));
  // The maximum size follows the new size, so the window stays fixed at its new dimensions. The
  // menu bar is widened to match.
  EXPECT_EQ(Window()->maximumSize(), QSize(600, 300));
  auto* bar = Window()->findChild<QMenuBar*>();
  EXPECT_EQ(bar->width(), 600);
  // kKeep leaves the position and the height as they were, so only the width changes, from 600 to
  // 500.
  gui::ResizeWindow(0, gui::kKeep, gui::kKeep, 500, gui::kKeep);
  EXPECT_EQ(Window()->pos(), QPoint(12, 34));
  EXPECT_EQ(Window()->size(), QSize(500, 300));
}

TEST_F(WindowTest, CloseRequestQueuesAnEventAndKeepsTheWindow) {
  // close() returning false means the close is refused. The request instead becomes one Close
  // event carrying window number 0.
  EXPECT_FALSE(Window()->close());
  EXPECT_TRUE(Window()->isVisible());
  const auto events = Drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::Close);
  EXPECT_EQ(events[0].number, 0);
}

// Unlike a user's close request, CloseWindow really destroys the window without queuing a Close
// event. Its gadgets can no longer be looked up, and draw::Start on them fails.
TEST_F(WindowTest, CloseWindowReallyClosesAndForgetsTheGadgets) {
  gui::CloseWindow(0);
  EXPECT_EQ(gui::NativeWindow(0), nullptr);
  EXPECT_EQ(gui::NativeGadget(1), nullptr);
  EXPECT_FALSE(draw::Start(1));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(WindowTest, FadeOutEndsWithTheWindowHidden) {
  // The fade is finished by the time FadeOutWindow returns: the window is hidden at opacity 0.
  // ShowWindow brings back full opacity.
  gui::FadeOutWindow(0, 30);
  EXPECT_FALSE(Window()->isVisible());
  EXPECT_DOUBLE_EQ(Window()->windowOpacity(), 0.0);
  gui::ShowWindow(0);
  EXPECT_TRUE(Window()->isVisible());
  EXPECT_DOUBLE_EQ(Window()->windowOpacity(), 1.0);
}

TEST_F(WindowTest, ShowWindowBringsAMinimisedWindowBackToItsNormalState) {
  // The window is minimised, hidden and shown again. It must come back unminimised with the
  // geometry it had before.
  const QRect before = Window()->geometry();
  Window()->showMinimized();
  gui::HideWindow(0);
  gui::ShowWindow(0);
  EXPECT_TRUE(Window()->isVisible());
  EXPECT_FALSE(Window()->windowState() & Qt::WindowMinimized);
  EXPECT_EQ(Window()->geometry(), before);
}

TEST_F(WindowTest, MenuItemsQueueTheirNumberAndShowTheirTextAsGiven) {
  vimg::Image icon = vimg::Image::create(32, 32, 32, 32);
  ASSERT_FALSE(icon.isNull());
  // Slot 27 holds a 32x32 picture and slot 26 is released, so item 7 gets an icon and item 9 gets
  // none.
  vimg::slots::Put(27, icon);
  vimg::slots::Release(26);
  gui::MenuTitle("A propos ?");
  gui::MenuItem(7, "Aide & co", 27);
  gui::MenuItem(9, "Sans icône", 26);
  auto* bar = Window()->findChild<QMenuBar*>();
  const QList<QAction*> titles = bar->actions();
  ASSERT_EQ(titles.size(), 2);
  // The new title "A propos ?" is appended after the existing "Projet" title. Items then go under
  // the newest title.
  EXPECT_EQ(titles[0]->text(), QStringLiteral("Projet"));
  EXPECT_EQ(titles[1]->text(), QStringLiteral("A propos ?"));

  const QList<QAction*> first = titles[0]->menu()->actions();
  ASSERT_EQ(first.size(), 3);
  EXPECT_TRUE(first[1]->isSeparator());
  // The first action of "Projet" carries no keyboard shortcut.
  EXPECT_EQ(first[0]->shortcut(), QKeySequence());

  const QList<QAction*> second = titles[1]->menu()->actions();
  ASSERT_EQ(second.size(), 2);
  // '&' doubled: shown literally, no mnemonic.
  EXPECT_EQ(second[0]->text(), QStringLiteral("Aide && co"));
  EXPECT_FALSE(second[0]->icon().isNull());
  // The 32x32 slot picture is offered as a 16x16 icon.
  EXPECT_EQ(second[0]->icon().availableSizes().value(0), QSize(16, 16));
  EXPECT_TRUE(second[1]->icon().isNull());

  // Events queue in trigger order: item 9 first, then the existing third item of "Projet", which
  // carries number 6.
  second[1]->trigger();
  first[2]->trigger();
  const auto events = Drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, EventKind::Menu);
  EXPECT_EQ(events[0].number, 9);
  EXPECT_EQ(events[1].kind, EventKind::Menu);
  EXPECT_EQ(events[1].number, 6);
  // Releasing slot 27 keeps the picture from lingering into later tests.
  vimg::slots::Release(27);
}

TEST_F(WindowTest, MenuIconKeepsTheSlotsAlpha) {
  vimg::Image icon = vimg::Image::create(16, 16, 32, 32);
  std::uint8_t* px = icon.mutableRow(0);
  // The four bytes of each pixel are written directly. Bytes 40,50,60 must read back as red 60,
  // green 50, blue 40, so the slot stores blue, green, red, alpha.
  px[0] = 10, px[1] = 20, px[2] = 30, px[3] = 0;        // transparent
  px[4] = 40, px[5] = 50, px[6] = 60, px[7] = 255;      // opaque
  vimg::slots::Put(30, icon);
  // Item 10 is added with no new title, so it lands last in the "Projet" menu. The test reads it
  // with last().
  gui::MenuItem(10, "Essai", 30);
  const QList<QAction*> items = Window()->findChild<QMenuBar*>()->actions()[0]->menu()->actions();
  const QImage img = items.last()->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  EXPECT_EQ(img.pixel(1, 0), qRgba(60, 50, 40, 255));
  vimg::slots::Release(30);
}

TEST_F(WindowTest, StatusFieldsShareTheClientWidthEquallyAtTheBottom) {
  auto* bar = Gadget(4);
  ASSERT_NE(bar, nullptr);
  gui::SetStatusText(0, "Bienvenue !");
  // StatusText returns the text exactly as given, markup included. The labels' PlainText format
  // shows the tags literally.
  gui::SetStatusText(1, "<b>adresse</b>");
  EXPECT_EQ(gui::StatusText(0), "Bienvenue !");
  EXPECT_EQ(gui::StatusText(1), "<b>adresse</b>");

  // The odd width 301 tests the split. The two fields may differ by at most width % 2 pixels, one
  // here, yet must still fill the width exactly with no gap between them.
  for (QSize client : {QSize(430, 120), QSize(640, 400), QSize(301, 200)}) {
    gui::ResizeWindow(0, 0, 0, client.width(), client.height());
    const QWidget* area = bar->parentWidget();
    EXPECT_EQ(bar->width(), area->width()) << client.width();
    EXPECT_EQ(bar->geometry().bottom(), area->height() - 1);
    // The status area's bottom edge maps to exactly the client height, so the bar sits at the very
    // bottom of the client area.
    EXPECT_EQ(area->mapTo(Window(), QPoint(0, area->height())).y(), client.height());
    EXPECT_GE(bar->height(), 18);
    const QList<QLabel*> fields = bar->findChildren<QLabel*>();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_LE(std::abs(fields[0]->width() - fields[1]->width()), client.width() % 2);
    EXPECT_EQ(fields[0]->width() + fields[1]->width(), client.width());
    EXPECT_EQ(fields[0]->geometry().right() + 1, fields[1]->geometry().left());
    for (QLabel* f : fields) {
      EXPECT_EQ(f->alignment(), Qt::AlignCenter);
      EXPECT_EQ(f->textFormat(), Qt::PlainText);
    }
  }
}

// Wraps local paths as file URLs in a newly allocated QMimeData. The caller owns it, and each test
// holds it in a unique_ptr.
QMimeData* FilesMime(const QStringList& paths) {
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  mime->setUrls(urls);
  return mime;
}

TEST_F(WindowTest, DroppedFilesGiveOneEventWithTheirPathsOnePerLine) {
  gui::EnableFileDrops(0);
  std::unique_ptr<QMimeData> mime(FilesMime({"/tmp/a.png", "/tmp/dossier avec espace/b.jpg"}));
  // Over a canvas and over the bare window alike.
  for (QPoint at : {InWindow(1, QPoint(10, 10)), QPoint(Window()->width() - 2, Window()->height() - 2)}) {
    // The drag offers both copy and move; the window must accept it and settle on copy.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Handle(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Handle(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    const auto events = Drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EventKind::FileDrop);
    // Paths come joined by newlines, in drop order, with spaces left unescaped.
    EXPECT_EQ(events[0].files, "/tmp/a.png\n/tmp/dossier avec espace/b.jpg");
  }
}

// A drag is refused unless every item is a local file. This covers plain text that looks like a
// path, a web address, a local file mixed with a web address, and no data at all.
TEST_F(WindowTest, DragsOfAnythingButLocalFilesAreRefused) {
  gui::EnableFileDrops(0);
  struct Case {
    const char* name;
    std::function<QMimeData*()> make;
  } cases[] = {
      {"plain text", [] {
         auto* m = new QMimeData;
         m->setText("/tmp/a.png");
         return m;
       }},
      {"web address", [] {
         auto* m = new QMimeData;
         m->setUrls({QUrl("https://www.example.org/a.png")});
         return m;
       }},
      {"file mixed with a web address", [] {
         auto* m = new QMimeData;
         m->setUrls({QUrl::fromLocalFile("/tmp/a.png"), QUrl("https://www.example.org/b.png")});
         return m;
       }},
      {"empty list", [] { return new QMimeData; }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QMimeData> mime(c.make());
    const QPoint at = InWindow(1, QPoint(10, 10));
    QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Handle(), &enter);
    EXPECT_FALSE(enter.isAccepted()) << c.name;
    // A leave event closes each refused drag before the next case, and no event may have been
    // queued.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(Handle(), &leave);
    EXPECT_TRUE(Drain().empty()) << c.name;
  }
}

TEST_F(WindowTest, WithoutEnablingDropsNothingIsAccepted) {
  // The same local-file drag that is accepted once drops are enabled is refused here, because
  // EnableFileDrops was never called.
  std::unique_ptr<QMimeData> mime(FilesMime({"/tmp/a.png"}));
  QDragEnterEvent enter(InWindow(1, QPoint(5, 5)), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Handle(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(Handle(), &leave);
}

TEST(PostedEvents, ComeOutInOrderThroughWaitEvent) {
  // Posted events leave WaitEvent in the order they were posted. Once both are taken, PollEvent
  // returns false.
  gui::PostEvent(gui::Event::Menu(5));
  gui::PostEvent(gui::Event::FileDrop(0, "/x"));
  const gui::Event first = gui::WaitEvent();
  const gui::Event second = gui::WaitEvent();
  EXPECT_EQ(first.kind, EventKind::Menu);
  EXPECT_EQ(first.number, 5);
  EXPECT_EQ(second.kind, EventKind::FileDrop);
  EXPECT_EQ(second.files, "/x");
  gui::Event none;
  EXPECT_FALSE(gui::PollEvent(none));
}

// Each "label|patterns" pair becomes "label (patterns)", with semicolons turned into spaces and
// pairs joined by ";;". Stray spaces and empty patterns are dropped, a label without patterns gets
// "(*)", and an empty label leaves the bare patterns.
TEST(NameFilter, PipeListsBecomeQtFilters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Fichier Image|*.jpg;*.png;*.bmp;*.tiff", "Fichier Image (*.jpg *.png *.bmp *.tiff)"},
      {"Image|*.jpg;*.png", "Image (*.jpg *.png)"},
      {"Images|*.jpg|Tout|*.*", "Images (*.jpg);;Tout (*.*)"},
      {"Un seul|*.bmp", "Un seul (*.bmp)"},
      {"Espaces | *.a ; *.b ", "Espaces (*.a *.b)"},
      {"Vides|;*.a;;", "Vides (*.a)"},
      {"Sans motif", "Sans motif (*)"},
      {"Sans motif|", "Sans motif (*)"},
      {"|*.png", "*.png"},
      {"", ""},
      {"Accentué é|*.jpg", "Accentué é (*.jpg)"},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::detail::QtNameFilter(c.in), c.out) << c.in;
}

TEST(DialogSeams, ReplacementsGetTheArgumentsAndTheRealOnesComeBack) {
  std::vector<std::string> seen;
  gui::SetOpenFileRequester([&](const std::string& t, const std::string& f, const std::string& p) {
    seen = {t, f, p};
    return std::string("/tmp/choisi.png");
  });
  // The save replacement ignores its third argument, so seen holds just two strings afterwards.
  gui::SetSaveFileRequester([&](const std::string& t, const std::string& f, const std::string&) {
    seen = {t, f};
    return std::string();
  });
  std::string message;
  gui::SetMessageRequester([&](const std::string& t, const std::string& x) { message = t + "|" + x; });

  EXPECT_EQ(gui::OpenFileRequester("Ouvrir", "/tmp/", "Fichier Image|*.jpg"), "/tmp/choisi.png");
  EXPECT_EQ(seen, (std::vector<std::string>{"Ouvrir", "/tmp/", "Fichier Image|*.jpg"}));
  EXPECT_EQ(gui::SaveFileRequester("Sauver", "a.png", "Image|*.png"), "");
  EXPECT_EQ(seen, (std::vector<std::string>{"Sauver", "a.png"}));
  gui::MessageRequester("Titre", "Texte");
  EXPECT_EQ(message, "Titre|Texte");

  // Empty functions put the real dialogs back. The lambdas capture seen and message by reference
  // and must not outlive this test.
  gui::SetOpenFileRequester({});
  gui::SetSaveFileRequester({});
  gui::SetMessageRequester({});
}

}  // namespace
}  // namespace guitest
