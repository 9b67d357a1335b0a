// Toolkit adapter: window 0, gadgets by number, menu, status bar, file drops,
// dialogs and message boxes, and the event queue the program's loop reads.
// All strings are UTF-8. Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

namespace gui {

// Passed for x, y, width or height of ResizeGadget: leave that value as it is.
inline constexpr int kKeep = -65535;

enum class EventKind { Menu, Gadget, FileDrop, Close, Key };
enum class GadgetEvent { LeftPress, LeftRelease, MouseMove, RightClick, Other };

struct Event {
  EventKind kind = EventKind::Menu;
  int number = 0;                           // menu item, gadget, window or key number
  GadgetEvent type = GadgetEvent::Other;    // gadget events only
  int mouseX = 0, mouseY = 0;               // canvas client coordinates
  std::string files;                        // file drop: paths joined by '\n'

  static Event Menu(int item) {
    Event e;
    e.kind = EventKind::Menu;
    e.number = item;
    return e;
  }
  static Event Gadget(int gadget, GadgetEvent type, int mouseX = 0, int mouseY = 0) {
    Event e;
    e.kind = EventKind::Gadget;
    e.number = gadget;
    e.type = type;
    e.mouseX = mouseX;
    e.mouseY = mouseY;
    return e;
  }
  static Event FileDrop(int window, std::string files) {
    Event e;
    e.kind = EventKind::FileDrop;
    e.number = window;
    e.files = std::move(files);
    return e;
  }
  static Event Key(int number) {
    Event e;
    e.kind = EventKind::Key;
    e.number = number;
    return e;
  }
  static Event Close(int window) {
    Event e;
    e.kind = EventKind::Close;
    e.number = window;
    return e;
  }
};

// Brings up the toolkit (once, before anything else of this header). With no
// platform asked for and an X display at hand, the X11 platform is used (also
// XWayland under Wayland): only there can the window be placed and the
// pointer confined.
bool Init(int& argc, char** argv);
// Blocks in the toolkit's loop until an event is queued, then returns it.
Event WaitEvent();
// Queues an event as if the user had caused it (used by tests).
void PostEvent(const Event& e);
// Handles pending toolkit events without blocking (tests).
void ProcessPending();
// Handles pending toolkit events, then pops the next queued event if there is
// one; never blocks (tests).
bool PollEvent(Event& e);

// Window. The client size counts from just under the title bar; a menu bar,
// once created, takes its height out of that area.
// In the middle of the screen; left hidden when `shown` is false, for a
// window that should first appear where it will stay (RevealWindow).
bool OpenWindow(int window, int clientWidth, int clientHeight, const std::string& title, bool shown = true);
bool WindowShown(int window);
// Shows a window and returns once it is on screen (or after 200 ms): where
// it was placed, or in the middle of the screen once its frame is known.
enum class Placement { AsPlaced, Centred };
void RevealWindow(int window, Placement placement);
void ResizeWindow(int window, int x, int y, int clientWidth, int clientHeight);
void HideWindow(int window);
void ShowWindow(int window);
void FadeOutWindow(int window, int milliseconds);  // returns when the fade is over
void CloseWindow(int window);
// The frame the window system draws around a window, as it reports it: all
// zero without one (no window manager, offscreen) or before it is known.
struct Frame {
  int left = 0, top = 0, right = 0, bottom = 0;
};
Frame WindowFrame(int window);
// The width the window's menu bar needs to show all its titles; 0 without one.
int MenuBarWidth(int window);
// The window's icon from the bytes of an .ico file (every size it holds);
// false when none of its pictures can be read.
bool SetWindowIcon(int window, std::span<const std::uint8_t> icoFile);

// Menu bar; icons come from image slots (an empty slot gives no icon).
bool CreateMenu(int window);
void MenuTitle(const std::string& title);
// `keys` in the portable form ("Ctrl+O", "F1"): pressing them anywhere in
// the window triggers the item, and the menu shows them beside its text.
void MenuItem(int item, const std::string& text, int iconSlot, const std::string& keys = {});
void MenuBar();  // separator

// Canvases: child drawing surfaces with a 24-bit backing image, tab stops,
// the cursor confined while a button is held.
bool CreateCanvas(int gadget, int x, int y, int width, int height);
void ResizeGadget(int gadget, int x, int y, int width, int height);
void DisableGadget(int gadget, bool disabled);
bool GadgetEnabled(int gadget);
void HideGadget(int gadget, bool hidden);
bool GadgetVisible(int gadget);
void SetGadgetText(int gadget, const std::string& text);
std::string GadgetText(int gadget);
int GadgetWidth(int gadget);
int GadgetHeight(int gadget);
// The one integer kept with each canvas (the pressed mark); 0 at creation.
int GetGadgetData(int gadget);
void SetGadgetData(int gadget, int value);
enum Cursor { kArrow = 0, kCross = 1, kHand = 3 };
void SetGadgetCursor(int gadget, int cursor);
int GadgetCursor(int gadget);

// A wait cursor over the program's windows from BeginBusy to the matching
// EndBusy; calls nest. BusyScope holds one for its lifetime.
void BeginBusy();
void EndBusy();
bool Busy();
class BusyScope {
 public:
  BusyScope() { BeginBusy(); }
  ~BusyScope() { EndBusy(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// Status bar with two equal fields; texts are centred.
bool CreateStatusBar(int number, int window);
void SetStatusText(int field, const std::string& text);
std::string StatusText(int field);

void EnableFileDrops(int window);

// Pressing `keys` (portable form, "Ctrl+S", "Esc") while the window is
// active queues a key event of that number; before any canvas sees them.
bool AddKey(int window, int number, const std::string& keys);

// Seams: the real dialogs by default; tests replace them.
// Patterns use the "Description|*.a;*.b" form.
using FileDialogFn = std::function<std::string(const std::string& title, const std::string& initialFile,
                                               const std::string& patterns)>;
using MessageBoxFn = std::function<void(const std::string& title, const std::string& text)>;
std::string OpenFileRequester(const std::string& title, const std::string& initialFile, const std::string& patterns);
std::string SaveFileRequester(const std::string& title, const std::string& initialFile, const std::string& patterns);
void MessageRequester(const std::string& title, const std::string& text);
void SetOpenFileRequester(FileDialogFn fn);  // empty function: the real dialog
void SetSaveFileRequester(FileDialogFn fn);
void SetMessageRequester(MessageBoxFn fn);

// The toolkit's window, for tests that inspect or drive it (QWidget* / QWindow*).
void* NativeWindow(int window);
void* NativeGadget(int gadget);

// Handles toolkit events until the canvas has been painted on screen, or
// until timeoutMs has passed; false then, or when the canvas is not shown.
bool WaitUntilPainted(int gadget, int timeoutMs);

}  // namespace gui
