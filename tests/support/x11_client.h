// A test's own X client on a named display (several private Xvfb servers may run at once): root
// window screenshots and drawing, RandR monitors, top-level windows found by their title, and
// pointer and keyboard input through XTest, Unicode text included (typed by giving a spare
// keycode the character's keysym for the moment of the key press, as an X client without an input
// method receives it). Needs libX11, libXrandr and libXtst.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.h"

namespace tir::testing {

// A rectangle in root-window coordinates.
struct XRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class X11Client {
 public:
  explicit X11Client(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) throw std::runtime_error("cannot open the display " + display);
    // A window that goes away between a look-up and a request must not end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSetIOErrorExitHandler(d_, [](Display*, void*) {}, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d_, &event, &error, &major, &minor)) throw std::runtime_error("no XTEST on " + display);
  }
  ~X11Client() { XCloseDisplay(d_); }
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  Display* get() const { return d_; }
  Window root() const { return DefaultRootWindow(d_); }

  // ---- pictures ----

  // The pixels of a rectangle of the root window as 0xRRGGBB values, row by row.
  std::vector<std::uint32_t> grab(const XRect& r) const {
    XImage* img = XGetImage(d_, root(), r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height),
                            AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<std::uint32_t> out(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        out[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(x)] =
            static_cast<std::uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu;
    XDestroyImage(img);
    return out;
  }
  std::uint32_t pixel(int x, int y) const {
    auto p = grab({x, y, 1, 1});
    return p.empty() ? 0 : p[0];
  }

  // Fills a rectangle of the root window with a 0xRRGGBB colour.
  void fill(const XRect& r, std::uint32_t rgb) const {
    GC gc = XCreateGC(d_, root(), 0, nullptr);
    XSetForeground(d_, gc, rgb);
    XFillRectangle(d_, root(), gc, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

  // Puts 0xRRGGBB pixels (r.width × r.height) on the root window.
  void put(const XRect& r, std::vector<std::uint32_t>& pixels) const {
    XImage* img = XCreateImage(d_, DefaultVisual(d_, DefaultScreen(d_)), static_cast<unsigned>(DefaultDepth(d_, 0)),
                               ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(r.width),
                               static_cast<unsigned>(r.height), 32, 0);
    GC gc = XCreateGC(d_, root(), 0, nullptr);
    XPutImage(d_, root(), gc, img, 0, 0, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
    XFreeGC(d_, gc);
    img->data = nullptr;  // the caller's memory
    XDestroyImage(img);
    XSync(d_, False);
  }

  // ---- RandR monitors ----

  // A RandR 1.5 monitor of its own name (replacing one of the same name). The first monitor with
  // `on_screen_output` takes over the server's automatic monitor of its only output.
  void set_monitor(const std::string& name, const XRect& r, bool on_screen_output, bool primary = false) const {
    XRRMonitorInfo* m = XRRAllocateMonitor(d_, on_screen_output ? 1 : 0);
    m->name = XInternAtom(d_, name.c_str(), False);
    m->primary = primary;
    m->x = r.x;
    m->y = r.y;
    m->width = r.width;
    m->height = r.height;
    m->mwidth = r.width / 4;
    m->mheight = r.height / 4;
    if (on_screen_output) {
      XRRScreenResources* res = XRRGetScreenResources(d_, root());
      if (!res || res->noutput < 1) throw std::runtime_error("no RandR output");
      m->outputs[0] = res->outputs[0];
      XRRFreeScreenResources(res);
    }
    XRRSetMonitor(d_, root(), m);
    XFree(m);
    XSync(d_, False);
  }
  int monitor_count() const {
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d_, root(), False, &n);
    if (info) XRRFreeMonitors(info);
    return n;
  }

  // ---- windows ----

  // The window's title (_NET_WM_NAME, else WM_NAME).
  std::string title(Window w) const {
    const Atom net_name = XInternAtom(d_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, net_name, 0, 4096, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data && type == utf8) {
      out.assign(reinterpret_cast<const char*>(data), n);
    }
    if (data) XFree(data);
    if (!out.empty()) return out;
    char* name = nullptr;
    if (XFetchName(d_, w, &name) && name) {
      out = name;
      XFree(name);
    }
    return out;
  }

  // Mapped children of the root window.
  std::vector<Window> top_level_windows() const {
    Window r = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (!XQueryTree(d_, root(), &r, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
  }

  // The class part of a window's WM_CLASS ("" when it has none).
  std::string wm_class(Window w) const {
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(d_, w, &hint)) {
      if (hint.res_class) out = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return out;
  }

  // The first mapped top-level window whose title satisfies `pred`.
  std::optional<Window> find_window(const std::function<bool(const std::string&)>& pred) const {
    for (Window w : top_level_windows())
      if (pred(title(w))) return w;
    return std::nullopt;
  }

  // Mapped override-redirect windows (popup menus, tooltips).
  std::vector<Window> popups() const {
    std::vector<Window> out;
    for (Window w : top_level_windows()) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d_, w, &a) && a.override_redirect) out.push_back(w);
    }
    return out;
  }

  // The window's rectangle in root coordinates.
  XRect rect(Window w) const {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d_, w, root(), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

  // Gives the window the keyboard focus and raises it (there is no window manager to do it).
  void focus(Window w) const {
    XRaiseWindow(d_, w);
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XSync(d_, False);
  }

  // Waits for a window whose title starts with `prefix` and gives it the focus; false when none
  // comes within `limit`.
  bool focus_window_titled(const std::string& prefix, std::chrono::milliseconds limit) const {
    return eventually(
        [&] {
          auto w = find_window([&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
          if (w) focus(*w);
          return w.has_value();
        },
        limit);
  }

  // Presses a key in the first window titled `title` (given the focus first); false when there
  // is no such window yet.
  bool key_in_window(const std::string& title, KeySym keysym) const {
    auto w = find_window([&](const std::string& t) { return t == title; });
    if (!w) return false;
    focus(*w);
    key(keysym);
    return true;
  }

  // ---- XTest input ----

  // Where the pointer is, in root coordinates.
  std::pair<int, int> pointer() const {
    Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d_, root(), &r, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  void move_pointer(int x, int y) const {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XSync(d_, False);
  }
  // A press and release of `button` (1 left, 3 right) at a root point.
  void click(int x, int y, unsigned button = 1) const {
    move_pointer(x, y);
    pause();
    XTestFakeButtonEvent(d_, button, True, CurrentTime);
    XSync(d_, False);
    pause();
    XTestFakeButtonEvent(d_, button, False, CurrentTime);
    XSync(d_, False);
  }

  // A press and release of the key that carries `keysym` (with Shift where it sits on the shifted
  // level), with the given modifier keysyms held around it.
  void key(KeySym keysym, const std::vector<KeySym>& modifiers = {}) const {
    const KeyCode code = XKeysymToKeycode(d_, keysym);
    if (code == 0) throw std::runtime_error("no key for a keysym");
    std::vector<KeyCode> held;
    for (KeySym m : modifiers) held.push_back(XKeysymToKeycode(d_, m));
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d_, code, 1, &per);
    const bool shifted = map && per > 1 && map[0] != keysym && map[1] == keysym;
    if (map) XFree(map);
    if (shifted) held.push_back(XKeysymToKeycode(d_, XK_Shift_L));
    for (KeyCode m : held) XTestFakeKeyEvent(d_, m, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
    XSync(d_, False);
    pause();
  }

  // Types each character: one on the keymap is pressed as its key; any other is pressed on a
  // spare keycode mapped to the character for the moment (waits let the receiving client read the
  // changed keymap before the press, and the press before the keycode is restored).
  void type(const std::u32string& text) const {
    for (char32_t c : text) {
      const KeySym sym = c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000u | c);
      if (XKeysymToKeycode(d_, sym) != 0) {
        key(sym);
        continue;
      }
      const KeyCode spare = spare_keycode();
      KeySym one = sym;
      XChangeKeyboardMapping(d_, spare, 1, &one, 1);
      XSync(d_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      XTestFakeKeyEvent(d_, spare, True, CurrentTime);
      XTestFakeKeyEvent(d_, spare, False, CurrentTime);
      XSync(d_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(d_, spare, 1, &none, 1);
      XSync(d_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }

 private:
  static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

  // The highest keycode with no keysym at all.
  KeyCode spare_keycode() const {
    int lo = 0, hi = 0;
    XDisplayKeycodes(d_, &lo, &hi);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    KeyCode found = 0;
    for (int k = hi; k >= lo && map && !found; --k) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(k - lo) * per + i] == NoSymbol;
      if (empty) found = static_cast<KeyCode>(k);
    }
    if (map) XFree(map);
    if (!found) throw std::runtime_error("no spare keycode");
    return found;
  }

  Display* d_;
};

}  // namespace tir::testing
