// The X11 injector: remote input as XTest events, and the protection of this program's own
// windows and of terminals from it.
//
// Questions (is the display unchanged, which window is under a point or has the keyboard, is it
// protected) are answered at once on the caller's thread through the process's shared X
// connection. The output goes to one thread with a connection of its own, in order, so a burst
// of typed characters never holds up the session; what waits for that thread is bounded
// (InputActionQueue), so a flood is refused rather than typed out long after.
//
// Windows: the window under a point is the client window found by descending from the root
// along the point to the first window with WM_STATE (a window manager's frame is not the
// client; a frame's own parts lead to the client inside it). The agent's pointer ring
// ("Tirnavelo.Pointer", override-redirect) lies over what it marks and is passed over. The
// window with the keyboard is _NET_ACTIVE_WINDOW, else the input focus resolved to its client.
// A window is protected when it belongs to this process (its _NET_WM_PID, or the process behind
// its X client as the X-Resource extension tells it), when its WM_CLASS names another instance's
// main window or the installed host's window, or a terminal. No window (the root) is not.
#include "platform/linux/x11_headers.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/input_injector.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_input_keys.h"
#include "platform/monitor_list.h"

namespace tir {
namespace {

// Windows of this program whatever process shows them: another instance's main window, and the
// installed host's window, where a controlling agent could otherwise set a device password and
// keep access the customer never granted.
constexpr std::string_view kProtectedClasses[] = {"Tirnavelo.Main", "Tirnavelo.InstalledHost"};
// The agent's pointer ring on the customer's screen.
constexpr std::string_view kPointerRingClass = "Tirnavelo.Pointer";
// Terminals, by either WM_CLASS name, compared without regard to ASCII case.
constexpr std::string_view kTerminalClasses[] = {
    "xterm",          "uxterm",        "urxvt",          "rxvt",          "rxvt-unicode",
    "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "kgx",   "org.gnome.console",
    "org.gnome.ptyxis", "ptyxis",      "konsole",        "org.kde.konsole", "xfce4-terminal",
    "mate-terminal",  "lxterminal",    "qterminal",      "terminator",    "tilix",
    "com.gexperts.tilix", "alacritty", "kitty",          "st",            "st-256color",
    "terminology",    "guake",         "yakuake",        "tilda",         "sakura",
    "termite",        "foot",          "footclient",     "wezterm",       "org.wezfurlong.wezterm",
    "eterm",          "aterm",         "cool-retro-term", "deepin-terminal", "io.elementary.terminal",
    "pantheon-terminal", "x-terminal-emulator", "contour", "blackbox"};

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

struct WmClass {
  std::string instance;
  std::string name;
};

bool protected_class(const WmClass& c) {
  for (std::string_view p : kProtectedClasses)
    if (c.instance == p || c.name == p) return true;
  for (std::string_view t : kTerminalClasses)
    if (ascii_iequals(c.instance, t) || ascii_iequals(c.name, t)) return true;
  return false;
}

// The window questions, on the shared connection under its lock. Every request runs under an
// error trap: a window that vanishes on the way reads as having nothing.
class WindowProbe {
 public:
  explicit WindowProbe(x11::Connection& c)
      : d_(c.display()),
        root_(c.root()),
        trap_(d_),
        wm_state_(XInternAtom(d_, "WM_STATE", False)),
        wm_pid_(XInternAtom(d_, "_NET_WM_PID", False)),
        active_(XInternAtom(d_, "_NET_ACTIVE_WINDOW", False)) {}

  // The client window under a root-space point; None over the bare root.
  Window client_at(int x, int y) {
    Window top = top_level_at(x, y);
    if (top == None) return None;
    if (has_wm_state(top)) return top;
    Window w = top;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      int cx = 0, cy = 0;
      Window child = None;
      if (!XTranslateCoordinates(d_, root_, w, x, y, &cx, &cy, &child) || child == None) break;
      if (has_wm_state(child)) return child;
      w = child;
    }
    // A frame's border or title: its client is inside it.
    return client_below(top);
  }

  // The client window with the keyboard; None when the keyboard is on the root or nowhere.
  Window foreground() {
    if (auto active = window_property(root_, active_); active && *active != None) return *active;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root_) return None;
    return client_of(focus);
  }

  // Some request failed on the way (a window went away while it was asked about).
  bool failed() const noexcept { return trap_.failed(); }

  bool is_protected(Window w) {
    if (w == None || w == root_) return false;
    const auto own = static_cast<unsigned long>(::getpid());
    if (auto pid = cardinal_property(w, wm_pid_); pid && *pid == own) return true;
    if (auto pid = client_pid(w); pid && *pid == own) return true;
    return protected_class(wm_class(w));
  }

 private:
  static constexpr int kMaxDepth = 32;
  static constexpr std::size_t kMaxSearched = 1024;

  bool has_wm_state(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(d_, w, wm_state_, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &data);
    if (data) XFree(data);
    return rc == Success && type != None;
  }

  std::optional<unsigned long> long_property(Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(d_, w, property, 0, 1, False, type, &actual, &format, &n, &after, &data);
    std::optional<unsigned long> value;
    if (rc == Success && data && actual == type && format == 32 && n == 1)
      value = *reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
    if (data) XFree(data);
    return value;
  }
  std::optional<unsigned long> cardinal_property(Window w, Atom property) {
    return long_property(w, property, XA_CARDINAL);
  }
  std::optional<Window> window_property(Window w, Atom property) {
    auto v = long_property(w, property, XA_WINDOW);
    if (!v) return std::nullopt;
    return static_cast<Window>(*v);
  }

  // The process behind the window's X client (local clients only).
  std::optional<unsigned long> client_pid(Window w) {
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(d_, &event_base, &error_base)) return std::nullopt;
    // A server with an older X-Resource refuses the request: that is no answer, not a failure.
    x11::ErrorTrap own_trap(d_);
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::optional<unsigned long> pid;
    if (XResQueryClientIds(d_, 1, &spec, &count, &ids) == Success && ids) {
      for (long i = 0; i < count; ++i) {
        if (!(ids[i].spec.mask & XRES_CLIENT_ID_PID_MASK)) continue;
        const pid_t p = XResGetClientPid(&ids[i]);
        if (p > 0) pid = static_cast<unsigned long>(p);
      }
    }
    if (ids) XResClientIdsDestroy(count, ids);
    return pid;
  }

  WmClass wm_class(Window w) {
    WmClass out;
    XClassHint hint{};
    if (XGetClassHint(d_, w, &hint)) {
      if (hint.res_name) out.instance = hint.res_name;
      if (hint.res_class) out.name = hint.res_class;
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  bool is_pointer_ring(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a) || !a.override_redirect) return false;
    const WmClass c = wm_class(w);
    return c.instance == kPointerRingClass || c.name == kPointerRingClass;
  }

  // The topmost child of the root that shows at the point, passing over pointer rings.
  Window top_level_at(int x, int y) {
    int cx = 0, cy = 0;
    Window child = None;
    if (!XTranslateCoordinates(d_, root_, root_, x, y, &cx, &cy, &child) || child == None) return None;
    if (has_wm_state(child) || !is_pointer_ring(child)) return child;
    Window root_back = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d_, root_, &root_back, &parent, &children, &n)) return None;
    Window found = None;
    for (unsigned int i = n; i-- > 0 && found == None;) {  // top of the stack first
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable) continue;
      const int extent_w = a.width + 2 * a.border_width;
      const int extent_h = a.height + 2 * a.border_width;
      if (x < a.x || y < a.y || x >= a.x + extent_w || y >= a.y + extent_h) continue;
      if (is_pointer_ring(children[i])) continue;
      found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  // The first window with WM_STATE in the tree under `top`, breadth first; `top` itself when
  // there is none (an override-redirect window, or a desktop without a window manager).
  Window client_below(Window top) {
    std::deque<std::pair<Window, int>> pending{{top, 0}};
    std::size_t searched = 0;
    while (!pending.empty() && searched < kMaxSearched) {
      auto [w, depth] = pending.front();
      pending.pop_front();
      ++searched;
      if (w != top && has_wm_state(w)) return w;
      if (depth >= kMaxDepth) continue;
      Window root_back = None, parent = None;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, w, &root_back, &parent, &children, &n)) continue;
      for (unsigned int i = 0; i < n; ++i) pending.emplace_back(children[i], depth + 1);
      if (children) XFree(children);
    }
    return top;
  }

  // The client of a window inside it (the focus window may be a child of the client, or a
  // frame around it).
  Window client_of(Window w) {
    Window top = w;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      if (has_wm_state(w)) return w;
      Window root_back = None, parent = None;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, w, &root_back, &parent, &children, &n)) return None;
      if (children) XFree(children);
      top = w;
      if (parent == None || parent == root_) break;
      w = parent;
    }
    return client_below(top);
  }

  Display* d_;
  Window root_;
  x11::ErrorTrap trap_;
  Atom wm_state_;
  Atom wm_pid_;
  Atom active_;
};

// The output thread: XTest events on a connection of its own, one action after the other.
class X11Output {
 public:
  explicit X11Output(X11InputOptions options) : options_(options), thread_([this] { run(); }) {}
  ~X11Output() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  X11Output(const X11Output&) = delete;
  X11Output& operator=(const X11Output&) = delete;

  // False when the action was refused: too many wait already (a release is always taken).
  bool push(InputAction action) {
    {
      std::lock_guard lock(mu_);
      if (!queue_.push(std::move(action))) return false;
    }
    cv_.notify_one();
    return true;
  }

 private:
  // A spare key (no keysym in the keymap) lent to characters the keymap lacks.
  struct Spare {
    KeyCode keycode = 0;
    KeySym holds = NoSymbol;
  };
  static constexpr std::size_t kMaxSpares = 8;

  void run() {
    for (;;) {
      std::optional<InputAction> action;
      {
        std::unique_lock lock(mu_);
        if (queue_.empty() && !stop_ && lent_spares()) {
          // Characters were typed through spare keys: empty them once no text has come for a
          // while (the targets have read their events by then).
          cv_.wait_for(lock, std::chrono::milliseconds(options_.restore_after_ms),
                       [&] { return stop_ || !queue_.empty(); });
          if (queue_.empty() && !stop_) {
            lock.unlock();
            restore_spares();
            continue;
          }
        }
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        action = queue_.pop();
        if (!action) break;  // stopping, and everything asked for is done
      }
      if (connected()) perform(*action);
    }
    restore_spares();
    disconnect();
  }

  bool lent_spares() const {
    return std::ranges::any_of(spares_, [](const Spare& s) { return s.holds != NoSymbol; });
  }

  // The output connection, opened when first needed and anew after the server was lost.
  bool connected() {
    if (d_ && lost_.load()) disconnect();
    if (d_) return true;
    lost_.store(false);
    d_ = x11::open_display("", &lost_);
    if (!d_) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d_, &event_base, &error_base, &major, &minor)) {
      disconnect();
      return false;
    }
    // Output is never held back by another client's grab of the server.
    XTestGrabControl(d_, True);
    read_keymap();
    spares_.clear();
    for (int kc = max_keycode_; kc >= min_keycode_ && spares_.size() < kMaxSpares; --kc) {
      const KeySym* syms = &keymap_[static_cast<std::size_t>(kc - min_keycode_) * per_keycode_];
      if (std::all_of(syms, syms + per_keycode_, [](KeySym s) { return s == NoSymbol; }))
        spares_.push_back(Spare{static_cast<KeyCode>(kc), NoSymbol});
    }
    next_spare_ = 0;
    return true;
  }

  void disconnect() {
    if (!d_) return;
    x11::close_display(d_);
    d_ = nullptr;
    spares_.clear();
    keymap_.clear();
  }

  void read_keymap() {
    keymap_.clear();
    per_keycode_ = 0;
    XDisplayKeycodes(d_, &min_keycode_, &max_keycode_);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_keycode_), max_keycode_ - min_keycode_ + 1, &per);
    if (syms && per > 0) {
      per_keycode_ = static_cast<std::size_t>(per);
      keymap_.assign(syms, syms + static_cast<std::size_t>(max_keycode_ - min_keycode_ + 1) * per_keycode_);
    }
    if (syms) XFree(syms);
    keymap_stale_ = false;
  }

  // Keymap changes (ours and others') arrive as events; the next lookup reads the keymap anew.
  void drain_events() {
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        if (e.xmapping.request == MappingKeyboard) keymap_stale_ = true;
      }
    }
  }

  bool is_spare(int kc) const {
    return std::ranges::any_of(spares_, [kc](const Spare& s) { return s.keycode == kc; });
  }

  // A key of the keymap that gives `ks`, and whether Shift is needed for it.
  std::optional<std::pair<KeyCode, bool>> find_key(KeySym ks) {
    for (const Spare& s : spares_)
      if (s.holds == ks) return std::pair{s.keycode, false};
    if (keymap_stale_) read_keymap();
    if (per_keycode_ == 0) return std::nullopt;
    std::optional<std::pair<KeyCode, bool>> shifted;
    for (int kc = min_keycode_; kc <= max_keycode_; ++kc) {
      if (is_spare(kc)) continue;
      const KeySym* syms = &keymap_[static_cast<std::size_t>(kc - min_keycode_) * per_keycode_];
      KeySym level0 = syms[0];
      KeySym level1 = per_keycode_ > 1 ? syms[1] : NoSymbol;
      if (level1 == NoSymbol) {
        // One keysym for both levels; a letter with two cases gives its lower case unshifted.
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(level0, &lower, &upper);
        if (lower != upper) {
          level0 = lower;
          level1 = upper;
        } else {
          level1 = level0;
        }
      }
      if (level0 == ks) return std::pair{static_cast<KeyCode>(kc), false};
      if (level1 == ks && !shifted) shifted = std::pair{static_cast<KeyCode>(kc), true};
    }
    return shifted;
  }

  // Lends the next spare key to `ks` (the same keysym on both levels, so Shift or Caps Lock do
  // not turn a letter into its other case) and waits for the targets to see the change.
  std::optional<KeyCode> lend_spare(KeySym ks) {
    if (spares_.empty()) return std::nullopt;
    Spare& s = spares_[next_spare_];
    next_spare_ = (next_spare_ + 1) % spares_.size();
    KeySym syms[2] = {ks, ks};
    XChangeKeyboardMapping(d_, s.keycode, 2, syms, 1);
    XSync(d_, False);
    s.holds = ks;
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.remap_wait_ms));
    return s.keycode;
  }

  void restore_spares() {
    if (!d_) return;
    for (Spare& s : spares_) {
      if (s.holds == NoSymbol) continue;
      KeySym syms[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, s.keycode, 2, syms, 1);
      s.holds = NoSymbol;
    }
    XSync(d_, False);
    drain_events();
  }

  // The key to press for a protocol key code (no Shift added: a chord says when it wants it).
  std::optional<KeyCode> key_for_code(KeyCode code) {
    const auto ks = x11::keysym_for_key(code);
    if (!ks) return std::nullopt;
    if (auto found = find_key(*ks)) return found->first;
    return lend_spare(*ks);
  }

  static bool has_case(KeySym ks) {
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(ks, &lower, &upper);
    return lower != upper;
  }
  bool caps_locked() {
    XkbStateRec state{};
    return XkbGetState(d_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
  }

  void key(KeyCode kc, bool down) { XTestFakeKeyEvent(d_, kc, down ? True : False, CurrentTime); }
  void button(unsigned int b, bool down) { XTestFakeButtonEvent(d_, b, down ? True : False, CurrentTime); }
  static unsigned int button_number(MouseButton b) { return b == MouseButton::Right ? 3 : 1; }

  void perform(const InputAction& action) {
    drain_events();
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, PointerTo>) {
            XTestFakeMotionEvent(d_, -1, a.at.x, a.at.y, CurrentTime);
          } else if constexpr (std::is_same_v<A, ButtonAction>) {
            button(button_number(a.button), a.down);
          } else if constexpr (std::is_same_v<A, ClickAction>) {
            button(button_number(a.button), true);
            button(button_number(a.button), false);
          } else if constexpr (std::is_same_v<A, WheelAction>) {
            // Buttons 4 and 5 are the vertical wheel: 4 away from the user, 5 towards.
            const unsigned int b = a.notches > 0 ? 4 : 5;
            for (std::int32_t i = 0; i < std::abs(a.notches); ++i) {
              button(b, true);
              button(b, false);
            }
          } else if constexpr (std::is_same_v<A, KeyAction>) {
            // Every key is found (or lent a spare) before the first press.
            std::vector<KeyCode> mods;
            for (KeyCode m : a.modifiers) {
              if (auto kc = key_for_code(m)) mods.push_back(*kc);
              else return;
            }
            const auto kc = key_for_code(a.key);
            if (!kc) return;
            for (KeyCode m : mods) key(m, true);
            key(*kc, true);
            key(*kc, false);
            for (auto it = mods.rbegin(); it != mods.rend(); ++it) key(*it, false);
          } else if constexpr (std::is_same_v<A, TextAction>) {
            const KeySym ks = x11::keysym_for_character(a.character);
            auto found = find_key(ks);
            std::optional<KeyCode> shift;
            if (found && found->second) {
              // No plain Shift key: a spare key types the character.
              if (auto s = find_key(XK_Shift_L); s && !s->second) shift = s->first;
              else found.reset();
            }
            std::optional<KeyCode> kc = found ? std::optional(found->first) : lend_spare(ks);
            if (!kc) return;
            // Caps Lock would turn a letter into its other case (the target applies it to any
            // key): it is let go of for the character and locked again after it.
            const bool unlock = has_case(ks) && caps_locked();
            if (unlock) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
            if (shift) key(*shift, true);
            key(*kc, true);
            key(*kc, false);
            if (shift) key(*shift, false);
            if (unlock) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, LockMask);
          }
        },
        action);
    XFlush(d_);
  }

  const X11InputOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  InputActionQueue queue_;
  bool stop_ = false;

  // Owned by the output thread.
  Display* d_ = nullptr;
  std::atomic<bool> lost_{false};
  int min_keycode_ = 0;
  int max_keycode_ = 0;
  std::size_t per_keycode_ = 0;
  std::vector<KeySym> keymap_;
  bool keymap_stale_ = false;
  std::vector<Spare> spares_;
  std::size_t next_spare_ = 0;

  std::thread thread_;  // last: starts when everything above is made
};

class X11InputDesktop final : public InputDesktop {
 public:
  explicit X11InputDesktop(X11InputOptions options) : output_(options), monitors_(x11_monitor_lister()) {}

  bool monitor_unchanged(const Monitor& display) override {
    auto listed = monitors_();
    return listed && monitor_still_at_corner(*listed, display);
  }

  bool protected_at(ScreenPoint point) override {
    return ask([&](WindowProbe& probe) { return probe.is_protected(probe.client_at(point.x, point.y)); });
  }

  bool foreground_protected() override {
    return ask([](WindowProbe& probe) { return probe.is_protected(probe.foreground()); });
  }

  bool send(InputAction action) override { return output_.push(std::move(action)); }

 private:
  // Asks about the windows; a display that cannot be asked, or a question that failed on the
  // way, counts as protected, so that nothing is sent blind. A connection found lost is opened
  // anew once (the server may have restarted).
  template <class Question>
  bool ask(Question question) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto conn = x11::Connection::get();
      if (!conn) return true;
      auto lock = conn->lock();
      if (conn->lost()) continue;
      WindowProbe probe(*conn);
      const bool answer = question(probe);
      if (conn->lost()) continue;
      return answer || probe.failed();
    }
    return true;
  }

  X11Output output_;
  MonitorLister monitors_;
};

}  // namespace

std::shared_ptr<InputInjector> x11_input_injector(X11InputOptions options) {
  return desktop_input_injector(std::make_shared<X11InputDesktop>(options));
}

}  // namespace tir
