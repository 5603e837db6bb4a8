// An X client of its own process for the injector tests: it makes the windows it is told to on
// standard input and writes every pointer and key event they receive to standard output, one
// line each, in the order the server delivered them.
//
// Commands (one a line):
//   window NAME X Y W H CLASS [wmstate] [pid=N] [override] [parent=NAME]   -> "ok <id>"
//   focus NAME                                                          -> "ok"
//   active NAME | active none   (the root's _NET_ACTIVE_WINDOW)         -> "ok"
//   quit
// Events:
//   motion NAME X Y   press NAME BUTTON   release NAME BUTTON
//   key NAME KEYSYM STATE   keyup NAME KEYSYM        (hexadecimal keysym and modifier state)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

Display* d = nullptr;
std::map<Window, std::string> names;
std::map<std::string, Window> windows;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string hex(unsigned long v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

void make_window(std::istringstream& in) {
  std::string name, cls, flag;
  int x = 0, y = 0, w = 0, h = 0;
  in >> name >> x >> y >> w >> h >> cls;
  bool wm_state = false, override_redirect = false;
  long pid = -1;
  Window parent = DefaultRootWindow(d);
  while (in >> flag) {
    if (flag == "wmstate") wm_state = true;
    else if (flag == "override") override_redirect = true;
    else if (flag.starts_with("pid=")) pid = std::stol(flag.substr(4));
    else if (flag.starts_with("parent=")) parent = windows.at(flag.substr(7));
  }
  XSetWindowAttributes attrs{};
  attrs.override_redirect = override_redirect ? True : False;
  attrs.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                     StructureNotifyMask;
  attrs.background_pixel = 0x336699;
  const Window win = XCreateWindow(d, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWEventMask | CWBackPixel, &attrs);
  XClassHint hint{};
  std::string instance = cls == "XTerm" ? "xterm" : "probe";
  hint.res_name = instance.data();
  hint.res_class = cls.data();
  XSetClassHint(d, win, &hint);
  if (wm_state) {
    // What a window manager puts on the clients it manages: state NormalState, no icon.
    const Atom state = XInternAtom(d, "WM_STATE", False);
    long value[2] = {NormalState, None};
    XChangeProperty(d, win, state, state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(value), 2);
  }
  if (pid >= 0) {
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  XMapWindow(d, win);
  for (;;) {
    XEvent e;
    XWindowEvent(d, win, StructureNotifyMask, &e);
    if (e.type == MapNotify) break;
  }
  names[win] = name;
  windows[name] = win;
  XSync(d, False);
  say("ok " + hex(win));
}

void command(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "window") {
    make_window(in);
  } else if (word == "focus") {
    std::string name;
    in >> name;
    XSetInputFocus(d, windows.at(name), RevertToParent, CurrentTime);
    XSync(d, False);
    say("ok");
  } else if (word == "active") {
    std::string name;
    in >> name;
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    if (name == "none") {
      XDeleteProperty(d, DefaultRootWindow(d), active);
    } else {
      long w = static_cast<long>(windows.at(name));
      XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&w), 1);
    }
    XSync(d, False);
    say("ok");
  } else if (word == "quit") {
    XCloseDisplay(d);
    _exit(0);
  }
}

void event(XEvent& e) {
  if (e.type == MappingNotify) {
    XRefreshKeyboardMapping(&e.xmapping);
    return;
  }
  auto it = names.find(e.xany.window);
  const std::string name = it == names.end() ? "?" : it->second;
  switch (e.type) {
    case MotionNotify:
      say("motion " + name + " " + std::to_string(e.xmotion.x_root) + " " + std::to_string(e.xmotion.y_root));
      break;
    case ButtonPress:
      say("press " + name + " " + std::to_string(e.xbutton.button));
      break;
    case ButtonRelease:
      say("release " + name + " " + std::to_string(e.xbutton.button));
      break;
    case KeyPress:
    case KeyRelease: {
      // The keysym the target's keymap gives the key now, with the modifiers of the event.
      char buf[16];
      KeySym ks = NoSymbol;
      XLookupString(&e.xkey, buf, sizeof buf, &ks, nullptr);
      if (e.type == KeyPress) say("key " + name + " " + hex(ks) + " " + hex(e.xkey.state));
      else say("keyup " + name + " " + hex(ks));
      break;
    }
    default:
      break;
  }
}

}  // namespace

int main() {
  d = XOpenDisplay(nullptr);
  if (!d) return 1;
  // Loads the keymap now: a client that loads it at its first key event may lose that key
  // while the keymap changes under it.
  XKeyEvent probe{};
  probe.type = KeyPress;
  probe.display = d;
  probe.keycode = XKeysymToKeycode(d, XK_a);
  char buf[8];
  KeySym ks = NoSymbol;
  XLookupString(&probe, buf, sizeof buf, &ks, nullptr);
  say("ready");
  std::string pending;
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      event(e);
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char chunk[512];
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n <= 0) return 0;
      pending.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        command(line);
      }
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) return 0;
  }
}
