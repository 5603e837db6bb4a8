#include "platform/window_query.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/linux/x11_connection.h"

namespace tir {
namespace {

constexpr int kMaxDepth = 32;

std::optional<unsigned long> long_property(Display* d, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &n, &after, &data);
  std::optional<unsigned long> value;
  if (rc == Success && data && actual == type && format == 32 && n == 1) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

bool has_property(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &data);
  if (data) XFree(data);
  return rc == Success && type != None;
}

// The stacking questions' own connection: a grab of the shared one by a slow caller, or a server
// another client holds grabbed, must not stall session control, so every question has a deadline.
class BoundedConnection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  static BoundedConnection& get() {
    static BoundedConnection c;
    return c;
  }

  bool shows_window_at(ScreenPoint p, Window window, Deadline deadline) {
    std::unique_lock lock(mu_, std::defer_lock);
    if (!lock.try_lock_until(deadline)) return false;
    if (!connect()) return false;
    auto* at = reply<xcb_translate_coordinates_reply_t>(
        xcb_translate_coordinates(c_, root_, root_, static_cast<std::int16_t>(p.x), static_cast<std::int16_t>(p.y))
            .sequence,
        deadline);
    if (!at) return false;
    const xcb_window_t shown = at->child;
    std::free(at);
    if (shown == XCB_NONE) return false;
    const xcb_window_t top = top_of(static_cast<xcb_window_t>(window), deadline);
    return top != XCB_NONE && top == shown;
  }

 private:
  BoundedConnection() = default;
  ~BoundedConnection() {
    if (c_) xcb_disconnect(c_);
  }

  bool connect() {
    if (c_ && xcb_connection_has_error(c_)) {
      xcb_disconnect(c_);
      c_ = nullptr;
    }
    if (c_) return true;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
      xcb_disconnect(c);
      return false;
    }
    c_ = c;
    root_ = it.data->root;
    return true;
  }

  // The reply to a request, or null on an error or when the deadline passes first (the late reply
  // is then thrown away when it comes).
  template <class Reply>
  Reply* reply(unsigned int sequence, Deadline deadline) {
    xcb_flush(c_);
    for (;;) {
      void* r = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(c_, sequence, &r, &error)) {
        std::free(error);
        return static_cast<Reply*>(r);
      }
      if (xcb_connection_has_error(c_)) return nullptr;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        xcb_discard_reply(c_, sequence);
        return nullptr;
      }
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      (void)::poll(&fd, 1, static_cast<int>(left));
    }
  }

  // The child of the root that holds `w`.
  xcb_window_t top_of(xcb_window_t w, Deadline deadline) {
    for (int depth = 0; depth < kMaxDepth && w != XCB_NONE; ++depth) {
      auto* tree = reply<xcb_query_tree_reply_t>(xcb_query_tree(c_, w).sequence, deadline);
      if (!tree) return XCB_NONE;
      const xcb_window_t parent = tree->parent;
      std::free(tree);
      if (parent == root_ || parent == XCB_NONE) return w;
      w = parent;
    }
    return XCB_NONE;
  }

  std::timed_mutex mu_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
};

}  // namespace

bool desktop_shows_window_at(ScreenPoint p, std::uint64_t window) {
  if (window == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDesktopQueryBoundMs);
  return BoundedConnection::get().shows_window_at(p, static_cast<Window>(window), deadline);
}

DesktopForeground desktop_foreground() {
  DesktopForeground out;
  auto c = x11::Connection::get();
  if (!c) return out;
  auto lock = c->lock();
  Display* d = c->display();
  x11::ErrorTrap trap(d);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  const Atom local_input = XInternAtom(d, "Tirnavelo.LocalInput", False);
  Window focus = None;
  if (auto a = long_property(d, c->root(), active, XA_WINDOW); a && *a != None) {
    focus = static_cast<Window>(*a);
  } else {
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
  }
  if (focus == None || focus == PointerRoot || focus == c->root()) return out;
  // The focus may sit on a child of the client window: the client is the one with the pid.
  Window w = focus;
  for (int depth = 0; depth < kMaxDepth && w != None && w != c->root(); ++depth) {
    if (auto pid = long_property(d, w, wm_pid, XA_CARDINAL)) {
      out.own = *pid == static_cast<unsigned long>(::getpid());
      out.local_input = out.own && has_property(d, w, local_input);
      break;
    }
    Window root_back = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root_back, &parent, &children, &n)) break;
    if (children) XFree(children);
    w = parent;
  }
  if (!trap.sync()) return {};
  return out;
}

}  // namespace tir
