// tirnavelo-xdriver: drives windows of the X display named by DISPLAY through XTest, for the demo
// (scripts/demo). A developer tool, not part of the product. One action per run:
//
//   window PID [CLASS] [SECONDS]  the first viewable top-level window of process PID (its
//                                  _NET_WM_PID), of WM_CLASS class CLASS when given ("-" for any),
//                                  waited for up to SECONDS (default 30); prints its id
//   windows PID                    every viewable top-level window of PID: "id class x y w h title"
//   place WINDOW X Y               moves a top-level window (there may be no window manager)
//   rect WINDOW                    "x y w h" of the window in root coordinates
//   click WINDOW X Y               raises and focuses the window, then a left click at X,Y of it
//   move WINDOW X Y                moves the pointer to X,Y of the window (no button)
//   type WINDOW TEXT               focuses the window and types the UTF-8 text
//   key WINDOW KEYSYM              focuses the window and presses one key ("Return", "Escape")
//   pointer                        "x y" of the pointer in root coordinates
//   screen                         "w h" of the default screen
//   buttons                        watches the root window until stopped: prints "ready" once
//                                  watching, then "press N X Y" for each button press and
//                                  "motion X Y" for each pointer move that reaches the root
//                                  window (over no window that takes them), in the order they
//                                  happened; exit status 3 when another client already watches
//                                  the root's button presses
//   shot WINDOW FILE [X Y W H]     the window's area of the screen as a PNG; prints "w h colours",
//                                  the colours counted in the rectangle X,Y,W,H of the window when
//                                  given, else in all of it
//
// Exit status 0 on success, 1 when the action failed (no such window in time...), 2 on bad use.
#include <QColor>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/x11_client.h"

namespace {

using tir::testing::X11Client;
using tir::testing::XRect;

int usage() {
  std::fprintf(stderr, "usage: tirnavelo-xdriver window|windows|place|rect|click|move|type|key|pointer|screen|buttons|shot ...\n");
  return 2;
}

long number(const std::string& s) { return std::strtol(s.c_str(), nullptr, 0); }

std::string wm_class(Display* d, Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

long wm_pid(Display* d, Window w) {
  const Atom pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long out = -1;
  if (XGetWindowProperty(d, w, pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success && data &&
      n == 1 && format == 32)
    out = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return out;
}

std::vector<Window> windows_of(const X11Client& x, long pid, const std::string& cls) {
  std::vector<Window> out;
  for (Window w : x.top_level_windows()) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x.get(), w, &a) || a.override_redirect) continue;
    if (wm_pid(x.get(), w) != pid) continue;
    if (cls != "-" && !cls.empty() && wm_class(x.get(), w) != cls) continue;
    out.push_back(w);
  }
  return out;
}

std::u32string utf32(const std::string& s) {
  const QString q = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  std::u32string out;
  for (char32_t c : q.toUcs4()) out.push_back(c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "tirnavelo-xdriver: DISPLAY is not set\n");
    return 1;
  }
  try {
    X11Client x(display);
    const std::string& what = a[0];
    if (what == "window" && a.size() >= 2) {
      const long pid = number(a[1]);
      const std::string cls = a.size() >= 3 ? a[2] : "-";
      const int seconds = a.size() >= 4 ? static_cast<int>(number(a[3])) : 30;
      for (int i = 0; i < seconds * 20; ++i) {
        auto found = windows_of(x, pid, cls);
        if (!found.empty()) {
          std::printf("%lu\n", found.front());
          return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::fprintf(stderr, "tirnavelo-xdriver: no window of process %ld (class %s)\n", pid, cls.c_str());
      return 1;
    }
    if (what == "windows" && a.size() == 2) {
      for (Window w : windows_of(x, number(a[1]), "-")) {
        const XRect r = x.rect(w);
        std::printf("%lu %s %d %d %d %d %s\n", w, wm_class(x.get(), w).c_str(), r.x, r.y, r.width, r.height,
                    x.title(w).c_str());
      }
      return 0;
    }
    if (what == "pointer" && a.size() == 1) {
      const auto [px, py] = x.pointer();
      std::printf("%d %d\n", px, py);
      return 0;
    }
    if (what == "buttons" && a.size() == 1) {
      // Only one client may select button presses on a window; a window manager may hold them.
      static bool refused = false;
      refused = false;
      XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = true;
        return 0;
      });
      XSelectInput(x.get(), x.root(), ButtonPressMask | PointerMotionMask);
      XSync(x.get(), False);
      if (refused) {
        std::fprintf(stderr, "tirnavelo-xdriver: another client watches the root window's buttons\n");
        return 3;
      }
      std::printf("ready\n");
      std::fflush(stdout);
      for (;;) {
        XEvent e{};
        XNextEvent(x.get(), &e);
        if (e.type == ButtonPress)
          std::printf("press %u %d %d\n", e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root);
        else if (e.type == MotionNotify)
          std::printf("motion %d %d\n", e.xmotion.x_root, e.xmotion.y_root);
        else
          continue;
        std::fflush(stdout);
      }
    }
    if (what == "screen" && a.size() == 1) {
      std::printf("%d %d\n", DisplayWidth(x.get(), DefaultScreen(x.get())),
                  DisplayHeight(x.get(), DefaultScreen(x.get())));
      return 0;
    }
    if (a.size() < 2) return usage();
    const Window w = static_cast<Window>(number(a[1]));
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(x.get(), w, &attrs)) {
      std::fprintf(stderr, "tirnavelo-xdriver: no window %s\n", a[1].c_str());
      return 1;
    }
    const XRect r = x.rect(w);
    if (what == "rect" && a.size() == 2) {
      std::printf("%d %d %d %d\n", r.x, r.y, r.width, r.height);
      return 0;
    }
    if (what == "place" && a.size() == 4) {
      XMoveWindow(x.get(), w, static_cast<int>(number(a[2])), static_cast<int>(number(a[3])));
      XSync(x.get(), False);
      return 0;
    }
    if ((what == "click" || what == "move") && a.size() == 4) {
      const int px = r.x + static_cast<int>(number(a[2]));
      const int py = r.y + static_cast<int>(number(a[3]));
      if (what == "click") {
        x.focus(w);
        x.click(px, py);
      } else {
        x.move_pointer(px, py);
      }
      return 0;
    }
    if (what == "type" && a.size() == 3) {
      x.focus(w);
      x.type(utf32(a[2]));
      return 0;
    }
    if (what == "key" && a.size() == 3) {
      const KeySym sym = XStringToKeysym(a[2].c_str());
      if (sym == NoSymbol) return usage();
      x.focus(w);
      x.key(sym);
      return 0;
    }
    if (what == "shot" && (a.size() == 3 || a.size() == 7)) {
      // The counted area, clipped to the window.
      int ax = 0, ay = 0, aw = r.width, ah = r.height;
      if (a.size() == 7) {
        ax = static_cast<int>(number(a[3]));
        ay = static_cast<int>(number(a[4]));
        aw = static_cast<int>(number(a[5]));
        ah = static_cast<int>(number(a[6]));
      }
      const auto pixels = x.grab(r);
      if (pixels.empty()) return 1;
      QImage img(r.width, r.height, QImage::Format_RGB32);
      std::set<std::uint32_t> colours;
      for (int y = 0; y < r.height; ++y)
        for (int col = 0; col < r.width; ++col) {
          const std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                                         static_cast<std::size_t>(col)];
          img.setPixel(col, y, 0xFF000000u | p);
          const bool counted = col >= ax && col < ax + aw && y >= ay && y < ay + ah;
          if (counted && colours.size() < 100000) colours.insert(p);
        }
      if (!img.save(QString::fromStdString(a[2]), "PNG")) return 1;
      std::printf("%d %d %zu\n", r.width, r.height, colours.size());
      return 0;
    }
    return usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tirnavelo-xdriver: %s\n", e.what());
    return 1;
  }
}
