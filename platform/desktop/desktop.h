// Desktop services: taskbar and display metrics, OS version code, the fade,
// opening an address, waits. Each query is a seam tests can replace.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace desktop {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
struct Size {
  int width = 0, height = 0;
};

// The taskbar's rectangle relative to the primary screen's own top-left
// corner; nullopt when the query fails.
std::optional<Rect> TaskbarRect();
Size PrimaryDisplaySize();
int MenuBarHeight();  // single-line menu bar
// The part of the primary screen windows may cover (without its panels and
// taskbars), relative to the screen's own top-left corner; exclusive right
// and bottom edges.
Rect UsableArea();

struct OsVersion {
  enum class Family { Win9x, NT, Other } family = Family::Other;
  int major = 0, minor = 0;
  bool workstation = false;
  bool queryOk = false;
};
// The code table: 5 (NT 3) ... 100 (anything else, failed query).
int OsVersionCode(const OsVersion& v);
OsVersion QueryOsVersion();

void OpenUrl(const std::string& url);  // default handler, no waiting
void Wait(int milliseconds);

struct Hooks {
  std::function<std::optional<Rect>()> taskbarRect;
  std::function<Size()> displaySize;
  std::function<int()> menuBarHeight;
  // Unset: where the display size is hooked, the usable area is that size
  // less the hooked taskbar's strip, so a test's screen stays one screen.
  std::function<Rect()> usableArea;
  std::function<OsVersion()> osVersion;
  std::function<void(const std::string&)> openUrl;
  std::function<void(int)> wait;
};
// Replaces the real queries where a hook is set; an empty Hooks restores them.
void SetHooks(Hooks hooks);

// The strip a screen's available area leaves free along one of its edges;
// nullopt when there is none. The strip counts from the screen's own top-left
// corner. All three rectangles have exclusive right and bottom edges, as the
// taskbar query reports them.
std::optional<Rect> TaskbarFromScreen(Rect screen, Rect available);

// The screen of that size less a strip along one of its edges.
Rect UsableWithout(Size screen, const std::optional<Rect>& strip);

}  // namespace desktop
