#include "platform/window_query.h"

#include <unistd.h>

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

// The child of the root that holds `w`.
Window top_of(Display* d, Window root, Window w) {
  for (int depth = 0; depth < kMaxDepth && w != None; ++depth) {
    Window root_back = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root_back, &parent, &children, &n)) return None;
    if (children) XFree(children);
    if (parent == root || parent == None) return w;
    w = parent;
  }
  return None;
}

}  // namespace

std::uint64_t desktop_top_level_at(ScreenPoint p) {
  auto c = x11::Connection::get();
  if (!c) return 0;
  auto lock = c->lock();
  x11::ErrorTrap trap(c->display());
  int cx = 0, cy = 0;
  Window child = None;
  if (!XTranslateCoordinates(c->display(), c->root(), c->root(), p.x, p.y, &cx, &cy, &child)) return 0;
  if (!trap.sync()) return 0;
  return child;
}

std::uint64_t desktop_top_level_of(std::uint64_t window) {
  auto c = x11::Connection::get();
  if (!c || window == 0) return 0;
  auto lock = c->lock();
  x11::ErrorTrap trap(c->display());
  const Window top = top_of(c->display(), c->root(), static_cast<Window>(window));
  if (!trap.sync()) return 0;
  return top;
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
