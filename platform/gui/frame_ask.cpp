// The frame a window manager will give a window not shown yet. X11 window
// managers tell it on request (_NET_REQUEST_FRAME_EXTENTS) before the window
// is mapped; without this a window fitted while hidden would learn of its
// frame only once on screen, and be fitted again in front of the user.
#include <QGuiApplication>
#include <QThread>
#include <QWindow>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gui/window_internal.h"

namespace gui::detail {

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  const Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : XCB_ATOM_NONE;
}

// The 32-bit values of a window's property; empty when it has none.
std::vector<std::uint32_t> Cardinals(xcb_connection_t* c, xcb_window_t win, xcb_atom_t property, xcb_atom_t type,
                                     std::uint32_t maxValues) {
  const Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, win, property, type, 0, maxValues), nullptr));
  if (!r || r->format != 32) return {};
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
  return {v, v + xcb_get_property_value_length(r.get()) / 4};
}

// Only a window manager that lists the request answers it: without one
// nobody would, and the wait would be for nothing.
bool ManagerAnswers(xcb_connection_t* c, xcb_window_t root, xcb_atom_t request) {
  const xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
  if (supported == XCB_ATOM_NONE || request == XCB_ATOM_NONE) return false;
  for (std::uint32_t a : Cardinals(c, root, supported, XCB_ATOM_ATOM, 4096))
    if (a == request) return true;
  return false;
}

}  // namespace

QMargins AskFrame(QWidget* w) {
  const WId id = w->winId();  // the native window, made now if need be
  // The offscreen platform may have an X connection too, for its own use.
  auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                  ? qApp->nativeInterface<QNativeInterface::QX11Application>()
                  : nullptr;
  if (!x11) {
    // Other platforms know their frame once the native window exists.
    return w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins();
  }
  xcb_connection_t* c = x11->connection();
  if (!c) return {};
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
  if (!screen || extents == XCB_ATOM_NONE || !ManagerAnswers(c, screen->root, request)) return {};

  xcb_client_message_event_t ask{};
  ask.response_type = XCB_CLIENT_MESSAGE;
  ask.format = 32;
  ask.window = static_cast<xcb_window_t>(id);
  ask.type = request;
  xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&ask));
  xcb_flush(c);
  // Window managers answer within milliseconds; one that does not costs a
  // fifth of a second once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  do {
    const std::vector<std::uint32_t> v = Cardinals(c, static_cast<xcb_window_t>(id), extents, XCB_ATOM_CARDINAL, 4);
    if (v.size() == 4) {
      // left, right, top, bottom
      return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    }
    QThread::msleep(5);
  } while (std::chrono::steady_clock::now() < deadline);
  return {};
}

}  // namespace gui::detail
