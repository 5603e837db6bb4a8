// The X11 injector against a private Xvfb: an X client in a process of its own (the probe)
// logs what its windows receive; windows of this program, of another instance, of the installed
// host and terminals receive nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_injector.h"
#include "platform/monitor_list.h"
#include "support/eventually.h"
#include "support/xvfb.h"
// Last: the X11 headers define macros (None, Bool, True) that other headers use as names. The
// shape header goes in before the shared header takes Xlib's `Status` macro away.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include "platform/linux/x11_headers.h"

namespace tir {
namespace {

using testing::eventually;
using testing::Xvfb;

// The probe client (tests/screen_x11/x11_input_probe.cpp), driven through its standard input.
class Probe {
 public:
  Probe() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(TIR_X11_INPUT_PROBE, "x11_input_probe", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    reader_ = std::thread([this] { read_lines(); });
    if (!eventually([&] { return count() > 0; })) throw std::runtime_error("the probe did not start");
  }
  ~Probe() {
    send("quit");
    ::close(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reader_.join();
    ::close(from_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Runs a command and returns its "ok" line.
  std::string command(const std::string& line) {
    const std::size_t from = count();
    send(line);
    std::string ok;
    eventually([&] {
      for (const std::string& l : lines_from(from))
        if (l.starts_with("ok")) return ok = l, true;
      return false;
    });
    return ok;
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  std::vector<std::string> lines_from(std::size_t from) const {
    std::lock_guard lock(mu_);
    return {lines_.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines_.size())), lines_.end()};
  }
  // Waits until `line` has been logged at or after `from`.
  bool logged(const std::string& line, std::size_t from = 0) const {
    return eventually([&] {
      const auto ls = lines_from(from);
      return std::ranges::find(ls, line) != ls.end();
    });
  }
  // The logged lines at or after `from` that concern the window `name`.
  std::vector<std::string> about(const std::string& name, std::size_t from = 0) const {
    std::vector<std::string> out;
    for (const std::string& l : lines_from(from)) {
      std::istringstream in(l);
      std::string what, who;
      in >> what >> who;
      if (who == name && what != "ok") out.push_back(l);
    }
    return out;
  }

 private:
  void send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(to_, text.data(), text.size());
  }
  void read_lines() {
    std::string pending;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::lock_guard lock(mu_);
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Windows of this test's own process, made through a connection of its own.
class OwnWindows {
 public:
  OwnWindows() : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("cannot open the test display");
    XSetIOErrorExitHandler(d_, [](Display*, void*) {}, nullptr);
  }
  ~OwnWindows() { XCloseDisplay(d_); }
  OwnWindows(const OwnWindows&) = delete;
  OwnWindows& operator=(const OwnWindows&) = delete;

  // A mapped window; `ring` makes it override-redirect like the agent's pointer ring, and
  // `pass_through` lets clicks through it to what lies below.
  void make(int x, int y, int w, int h, const char* cls, bool ring, bool pass_through = false) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = ring ? True : False;
    attrs.event_mask = StructureNotifyMask;
    const Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWEventMask, &attrs);
    XClassHint hint{};
    std::string name = cls;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(d_, win, &hint);
    if (pass_through) XShapeCombineRectangles(d_, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XMapWindow(d_, win);
    for (;;) {
      XEvent e;
      XWindowEvent(d_, win, StructureNotifyMask, &e);
      if (e.type == MapNotify) break;
    }
    XSync(d_, False);
  }

  ScreenPoint pointer() const {
    Window root_back = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d_, DefaultRootWindow(d_), &root_back, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
  bool button1_held() const {
    Window root_back = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d_, DefaultRootWindow(d_), &root_back, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & Button1Mask) != 0;
  }

 private:
  Display* d_;
};

// A 1280 × 800 screen. The probe's windows, 400 × 300 each:
//   plain (0,0)     main (400,0)      host (800,0)
//   term (0,300)    pidded (400,300)  frame (800,300) with a Tirnavelo.Main client below its
//                                     30-pixel title
// and this process's own window at (0,600) 400 × 200. (1000,700) is bare root.
class X11Injection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listed = x11_monitor_lister()();
    ASSERT_TRUE(listed && listed->size() == 1u);
    monitor = listed->front();
    ASSERT_EQ(monitor.width, 1280);
    const std::string own_pid = std::to_string(::getpid());
    for (const std::string& w : std::vector<std::string>{
             "window plain 0 0 400 300 Probe wmstate", "window main 400 0 400 300 Tirnavelo.Main wmstate",
          "window host 800 0 400 300 Tirnavelo.InstalledHost wmstate", "window term 0 300 400 300 XTerm wmstate",
          "window pidded 400 300 400 300 Probe wmstate pid=" + own_pid, "window frame 800 300 400 300 Frame",
          "window framed 0 30 400 270 Tirnavelo.Main wmstate parent=frame"})
      ASSERT_TRUE(probe.command(w).starts_with("ok ")) << w;
    own.make(0, 600, 400, 200, "Probe", false);
    ASSERT_EQ(probe.command("focus plain"), "ok");
    injector->release_held_button();
  }
  void TearDown() override { injector->release_held_button(); }

  NormalizedPoint at(int x, int y) const {
    return {static_cast<double>(x) / (monitor.width - 1), static_cast<double>(y) / (monitor.height - 1)};
  }
  std::optional<InputReply> apply(const InputEvent& e) { return injector->apply(e, monitor); }

  // Everything sent so far has reached the probe: a click on the plain window went through.
  void barrier() {
    const std::size_t from = probe.count();
    apply(ClickEvent{MouseButton::Left, at(200, 150)});
    ASSERT_TRUE(probe.logged("release plain 1", from));
  }

  // The characters typed into `name` since `from`, from the keysyms its keymap gave the keys.
  std::u32string typed(const std::string& name, std::size_t from) const {
    std::u32string out;
    for (const std::string& l : probe.about(name, from)) {
      std::istringstream in(l);
      std::string what, who, sym;
      in >> what >> who >> sym;
      if (what != "key") continue;
      const unsigned long ks = std::stoul(sym, nullptr, 16);
      if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) out.push_back(static_cast<char32_t>(ks));
      else if ((ks & 0xff000000ul) == 0x01000000ul) out.push_back(static_cast<char32_t>(ks & 0xffffff));
    }
    return out;
  }

  Xvfb xvfb{"1280x800x24"};
  Probe probe;
  OwnWindows own;
  Monitor monitor;
  std::shared_ptr<InputInjector> injector = x11_input_injector();
};

TEST_F(X11Injection, PointerClicksAndTheWheelReachTheWindowUnderThePoint) {
  const std::size_t from = probe.count();
  EXPECT_EQ(apply(MoveEvent{at(100, 50)}), std::nullopt);
  EXPECT_EQ(apply(ClickEvent{MouseButton::Right, at(120, 60)}), InputReply(AppliedAt{{120, 60}}));
  EXPECT_EQ(apply(WheelEvent{at(120, 60), 240}), InputReply(AppliedAt{{120, 60}}));
  EXPECT_EQ(apply(WheelEvent{at(120, 60), -60}), InputReply(AppliedAt{{120, 60}}));
  EXPECT_EQ(apply(WheelEvent{at(120, 60), -60}), InputReply(AppliedAt{{120, 60}}));
  EXPECT_EQ(apply(DownEvent{MouseButton::Left, at(10, 10)}), InputReply(AppliedAt{{10, 10}}));
  EXPECT_EQ(apply(DragEvent{at(30, 40)}), InputReply(AppliedAt{{30, 40}}));
  EXPECT_EQ(apply(UpEvent{}), InputReply(Released{}));
  ASSERT_TRUE(probe.logged("release plain 1", from));
  EXPECT_EQ(probe.about("plain", from),
            (std::vector<std::string>{"motion plain 100 50", "motion plain 120 60", "press plain 3", "release plain 3",
                                      "motion plain 120 60", "press plain 4", "release plain 4", "press plain 4",
                                      "release plain 4", "motion plain 120 60", "motion plain 120 60", "press plain 5",
                                      "release plain 5", "motion plain 10 10", "press plain 1", "motion plain 30 40",
                                      "release plain 1"}))
      << "every pointer event places the pointer first; two half notches down make one";
}

TEST_F(X11Injection, KeysChordsAndTextReachTheFocusedWindow) {
  const std::size_t from = probe.count();
  apply(KeyEvent{13, "Enter"});
  apply(ChordEvent{'C', "c", true, false, false});
  ASSERT_TRUE(probe.logged("keyup plain ffe3", from));
  EXPECT_EQ(probe.about("plain", from),
            (std::vector<std::string>{"key plain ff0d 0", "keyup plain ff0d", "key plain ffe3 0", "key plain 63 4",
                                      "keyup plain 63", "keyup plain ffe3"}))
      << "the chord's letter is pressed without Shift";

  const std::size_t text_from = probe.count();
  const std::u32string text = U"aA é É한글 😀Ω";
  for (char32_t c : text) apply(TextEvent{c});
  apply(KeyEvent{27, "Escape"});
  ASSERT_TRUE(probe.logged("keyup plain ff1b", text_from));
  EXPECT_EQ(typed("plain", text_from), text);
}

TEST_F(X11Injection, TextKeepsItsCaseWhileCapsLockIsOn) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
  XSync(d, False);
  const std::size_t from = probe.count();
  for (char32_t c : std::u32string(U"aB1é")) apply(TextEvent{c});
  apply(KeyEvent{27, "Escape"});
  const bool done = probe.logged("keyup plain ff1b", from);
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
  XCloseDisplay(d);
  ASSERT_TRUE(done);
  EXPECT_EQ(typed("plain", from), U"aB1é");
}

TEST_F(X11Injection, TextTypedWhileTheKeymapLacksItLeavesTheKeymapAsItWas) {
  const std::size_t from = probe.count();
  for (char32_t c : std::u32string(U"상담원 로그인")) apply(TextEvent{c});
  apply(KeyEvent{27, "Escape"});
  ASSERT_TRUE(probe.logged("keyup plain ff1b", from));
  EXPECT_EQ(typed("plain", from), U"상담원 로그인");
  // The lent keys are emptied once the typing stops (a fresh connection reads the keymap anew).
  EXPECT_TRUE(eventually([] {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool gone = XKeysymToKeycode(d, 0x0100c0c1) == 0;  // 상
    XCloseDisplay(d);
    return gone;
  }));
}

struct TargetCase {
  const char* name;
  friend void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }
  const char* window;  // the probe's window, or "" for this process's own
  int x;
  int y;
};

class ProtectedTargets : public X11Injection, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ProtectedTargets, ReceiveNoPointerInputAndAPointerEventLetsGoOfTheHeldButton) {
  const ScreenPoint before{200, 150};
  apply(MoveEvent{at(before.x, before.y)});
  const std::size_t from = probe.count();
  const NormalizedPoint target = at(GetParam().x, GetParam().y);
  for (const InputEvent& e : {InputEvent(MoveEvent{target}), InputEvent(ClickEvent{MouseButton::Left, target}),
                              InputEvent(DownEvent{MouseButton::Left, target}), InputEvent(WheelEvent{target, 120})})
    EXPECT_EQ(apply(e), std::nullopt) << input_event_type(e);
  apply(KeyEvent{27, "Escape"});
  ASSERT_TRUE(probe.logged("keyup plain ff1b", from));
  EXPECT_EQ(own.pointer(), before) << "the pointer never moved there";
  if (*GetParam().window) {
    EXPECT_TRUE(probe.about(GetParam().window, from).empty());
  }

  // A click leaves a held button held; any other pointer event there lets go of it.
  const std::size_t held_from = probe.count();
  apply(DownEvent{MouseButton::Left, at(before.x, before.y)});
  ASSERT_TRUE(probe.logged("press plain 1", held_from));
  EXPECT_EQ(apply(ClickEvent{MouseButton::Left, target}), std::nullopt);
  apply(KeyEvent{27, "Escape"});
  ASSERT_TRUE(probe.logged("keyup plain ff1b", held_from));
  EXPECT_TRUE(own.button1_held());
  EXPECT_EQ(apply(DragEvent{target}), std::nullopt);
  ASSERT_TRUE(probe.logged("release plain 1", held_from));
  EXPECT_FALSE(own.button1_held());
  EXPECT_FALSE(injector->release_held_button());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ProtectedTargets,
    ::testing::Values(TargetCase{"another_instance", "main", 600, 150},
                      TargetCase{"installed_host", "host", 1000, 150}, TargetCase{"terminal", "term", 200, 450},
                      TargetCase{"window_naming_this_process", "pidded", 600, 450},
                      TargetCase{"client_inside_a_frame", "framed", 1000, 500},
                      TargetCase{"frame_title_of_a_protected_client", "frame", 1000, 310},
                      TargetCase{"window_of_this_process_without_pid", "", 200, 700}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Injection, ThePointerRingOfThisProcessIsPassedOver) {
  // A ring that lets clicks through: they reach the window it marks.
  own.make(150, 100, 60, 60, "Tirnavelo.Pointer", true, true);
  const std::size_t from = probe.count();
  EXPECT_EQ(apply(ClickEvent{MouseButton::Left, at(180, 130)}), InputReply(AppliedAt{{180, 130}}));
  ASSERT_TRUE(probe.logged("release plain 1", from));
  EXPECT_EQ(probe.about("plain", from), (std::vector<std::string>{"motion plain 180 130", "press plain 1",
                                                                  "release plain 1"}));
  // A ring that takes clicks itself is still no window of this program to protect: the
  // protection looks at the window below it.
  own.make(250, 100, 60, 60, "Tirnavelo.Pointer", true);
  EXPECT_EQ(apply(ClickEvent{MouseButton::Left, at(280, 130)}), InputReply(AppliedAt{{280, 130}}));
  // Over a protected window, the ring does not unprotect it.
  own.make(550, 100, 60, 60, "Tirnavelo.Pointer", true);
  EXPECT_EQ(apply(ClickEvent{MouseButton::Left, at(580, 130)}), std::nullopt);
  // Another override-redirect window of this process is protected like any other.
  own.make(250, 200, 60, 60, "Probe", true);
  EXPECT_EQ(apply(ClickEvent{MouseButton::Left, at(280, 230)}), std::nullopt);
  barrier();
}

TEST_F(X11Injection, TheBareRootIsNotProtected) {
  apply(MoveEvent{at(1000, 700)});
  EXPECT_TRUE(eventually([&] { return own.pointer() == ScreenPoint{1000, 700}; }));
  barrier();
}

TEST_F(X11Injection, KeysGoNowhereWhileAProtectedWindowIsInFront) {
  // The input focus on another instance's window.
  ASSERT_EQ(probe.command("focus main"), "ok");
  const std::size_t from = probe.count();
  apply(KeyEvent{13, "Enter"});
  apply(TextEvent{U'x'});
  EXPECT_EQ(apply(ChordEvent{'V', "V", true, false, false}), std::nullopt);
  // The active window wins over the focus.
  ASSERT_EQ(probe.command("focus plain"), "ok");
  ASSERT_EQ(probe.command("active term"), "ok");
  apply(KeyEvent{13, "Enter"});
  ASSERT_EQ(probe.command("active plain"), "ok");
  apply(KeyEvent{27, "Escape"});
  ASSERT_TRUE(probe.logged("keyup plain ff1b", from));
  EXPECT_TRUE(probe.about("main", from).empty());
  EXPECT_EQ(probe.about("plain", from), (std::vector<std::string>{"key plain ff1b 0", "keyup plain ff1b"}));
}

TEST_F(X11Injection, NothingHappensOnAMonitorThatChanged) {
  Monitor moved = monitor;
  moved.width -= 1;
  const std::size_t from = probe.count();
  EXPECT_EQ(apply(DownEvent{MouseButton::Left, at(200, 150)}), InputReply(AppliedAt{{200, 150}}));
  EXPECT_EQ(injector->apply(ClickEvent{MouseButton::Right, at(200, 150)}, moved), std::nullopt);
  EXPECT_EQ(injector->apply(UpEvent{}, moved), std::nullopt);
  EXPECT_FALSE(injector->monitor_unchanged(moved));
  EXPECT_TRUE(injector->release_held_button());
  ASSERT_TRUE(probe.logged("release plain 1", from));
  EXPECT_EQ(probe.about("plain", from),
            (std::vector<std::string>{"motion plain 200 150", "press plain 1", "release plain 1"}));
}

}  // namespace
}  // namespace tir
