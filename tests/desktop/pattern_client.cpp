// An X client for the installed host's whole-system test: it covers the screen with one window
// painted in four coloured quarters, keeps the input focus, and writes every pointer button and
// key its window receives to standard output, one line each, in the order the server delivered
// them:
//   ready
//   press X Y BUTTON     release X Y BUTTON     (root coordinates)
//   key KEYSYM                                   (hexadecimal, the keysym the keymap gives now)
// It ends when its standard input closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The quarters, top left, top right, bottom left, bottom right (0xRRGGBB).
constexpr unsigned long kQuarters[4] = {0xE03030, 0x30B060, 0x3050E0, 0xE0C030};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string hex(unsigned long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lx", v);
  return buf;
}

void paint(Display* d, Window w, GC gc, unsigned width, unsigned height) {
  const unsigned hw = width / 2, hh = height / 2;
  const int xs[4] = {0, static_cast<int>(hw), 0, static_cast<int>(hw)};
  const int ys[4] = {0, 0, static_cast<int>(hh), static_cast<int>(hh)};
  const unsigned ws[4] = {hw, width - hw, hw, width - hw};
  const unsigned hs[4] = {hh, hh, height - hh, height - hh};
  for (int i = 0; i < 4; ++i) {
    XSetForeground(d, gc, kQuarters[i]);
    XFillRectangle(d, w, gc, xs[i], ys[i], ws[i], hs[i]);
  }
  XSync(d, False);
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  const unsigned width = static_cast<unsigned>(DisplayWidth(d, screen));
  const unsigned height = static_cast<unsigned>(DisplayHeight(d, screen));
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | ExposureMask | StructureNotifyMask;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XClassHint hint{};
  char name[] = "pattern", cls[] = "PatternClient";
  hint.res_name = name;
  hint.res_class = cls;
  XSetClassHint(d, w, &hint);
  XMapRaised(d, w);
  for (;;) {
    XEvent e;
    XWindowEvent(d, w, StructureNotifyMask, &e);
    if (e.type == MapNotify) break;
  }
  GC gc = XCreateGC(d, w, 0, nullptr);
  paint(d, w, gc, width, height);
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  // Loads the keymap now: a client that loads it at its first key event may lose that key while
  // the keymap changes under it (typed characters borrow spare keycodes for a moment).
  XKeyEvent probe{};
  probe.type = KeyPress;
  probe.display = d;
  probe.keycode = XKeysymToKeycode(d, XK_a);
  char buf[16];
  KeySym ks = NoSymbol;
  XLookupString(&probe, buf, sizeof buf, &ks, nullptr);
  XSync(d, False);
  say("ready");

  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      switch (e.type) {
        case MappingNotify:
          XRefreshKeyboardMapping(&e.xmapping);
          break;
        case Expose:
          if (e.xexpose.count == 0) paint(d, w, gc, width, height);
          break;
        case ButtonPress:
        case ButtonRelease:
          say(std::string(e.type == ButtonPress ? "press " : "release ") + std::to_string(e.xbutton.x_root) + " " +
              std::to_string(e.xbutton.y_root) + " " + std::to_string(e.xbutton.button));
          break;
        case KeyPress: {
          KeySym sym = NoSymbol;
          XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
          say("key " + hex(sym));
          break;
        }
        default:
          break;
      }
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char chunk[256];
      if (::read(0, chunk, sizeof chunk) <= 0) break;
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) break;
  }
  XCloseDisplay(d);
  return 0;
}
