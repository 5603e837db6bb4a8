// The main window as session control sees it, on a private Xvfb without a window manager: its
// state read from another thread, moves and shows posted to the window's thread, the window at a
// point, the keyboard's owner, and the agent's pointer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <future>
#include <utility>
#include <memory>
#include <thread>

#include "support/qt_app.h"
#include "support/xvfb.h"
#include "ui/main_window.h"

// Xlib last: its macros would spoil the program's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tir {
namespace {

// The server starts before the application that connects to it.
class XvfbEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { xvfb = std::make_unique<testing::Xvfb>("1920x1080x24"); }
  void TearDown() override { xvfb.reset(); }
  static inline std::unique_ptr<testing::Xvfb> xvfb;
};

static const bool xvfb_ready = (::testing::AddGlobalTestEnvironment(new XvfbEnvironment), true);
static const bool qt_ready = testing::install_qt_app("xcb");

// Runs the window's events until `pred` holds (or about 10 s pass).
bool settle(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (pred()) return true;
  }
  return pred();
}

// Asks from another thread, as session control does.
template <class F>
auto off_thread(F f) {
  return std::async(std::launch::async, f).get();
}

TEST(SupportWindow, StateMovesAndStacking) {
  MainWindow w({false, 96}, {});
  w.move(100, 50);
  auto support = w.support_window();
  EXPECT_FALSE(off_thread([&] { return support->visible(); }));
  w.show();
  ASSERT_TRUE(settle([&] { return off_thread([&] { return support->visible(); }); }));
  EXPECT_TRUE(support->enabled());
  EXPECT_FALSE(support->minimized());
  ASSERT_TRUE(settle([&] { return support->rect() == ScreenRect{100, 50, 920, 480}; }))
      << support->rect()->left << "," << support->rect()->top;
  EXPECT_EQ(support->work_area_near({5000, 5000}), (ScreenRect{0, 0, 1920, 1080}));

  // Moved from another thread: done on the window's thread, without waiting.
  off_thread([&] { support->move_async({300, 200}); });
  ASSERT_TRUE(settle([&] { return support->rect() == ScreenRect{300, 200, 920, 480}; }));
  ASSERT_TRUE(settle([&] { return off_thread([&] { return support->is_window_at({310, 210}); }); }));
  EXPECT_FALSE(off_thread([&] { return support->is_window_at({10, 10}); }));
  EXPECT_EQ(support->hit_test({310, 210}), SupportWindow::Hit::Other) << "no window manager: no caption";

  // Another window over it: the point is no longer ours.
  QWidget cover;
  cover.setGeometry(250, 150, 200, 200);
  cover.show();
  ASSERT_TRUE(settle([&] { return !off_thread([&] { return support->is_window_at({310, 210}); }); }));
  EXPECT_TRUE(settle([&] { return support->is_window_at({1000, 500}); }));
  cover.hide();

  w.hide();
  ASSERT_TRUE(settle([&] { return !support->visible(); }));
  off_thread([&] { support->show_async(false); });
  ASSERT_TRUE(settle([&] { return support->visible(); }));
}

TEST(SupportWindow, StackingQuestionsGiveUpWhileTheServerIsHeld) {
  MainWindow w({false, 96}, {});
  w.move(40, 40);
  w.show();
  auto support = w.support_window();
  ASSERT_TRUE(settle([&] { return off_thread([&] { return support->is_window_at({60, 60}); }); }));

  // Another client holds the server: the questions end on their own with "not ours" instead of
  // waiting for the grab to end (the guard below only keeps a broken build from hanging).
  Display* d = XOpenDisplay(XvfbEnvironment::xvfb->display().c_str());
  ASSERT_TRUE(d);
  XGrabServer(d);
  XSync(d, False);
  auto asked = std::async(std::launch::async, [&] {
    return std::pair{support->is_window_at({60, 60}), support->hit_test({60, 60})};
  });
  const bool answered = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  XUngrabServer(d);
  XSync(d, False);
  XCloseDisplay(d);
  ASSERT_TRUE(answered) << "a question waited for the grab";
  const auto [at, hit] = asked.get();
  EXPECT_FALSE(at);
  EXPECT_EQ(hit, SupportWindow::Hit::Other);

  // Released: the same connection answers again (the late replies were thrown away).
  EXPECT_TRUE(settle([&] { return off_thread([&] { return support->is_window_at({60, 60}); }); }));
  EXPECT_FALSE(off_thread([&] { return support->is_window_at({1500, 900}); }));
}

TEST(SupportWindow, ForegroundIsOwnUiUnlessMarkedForLocalInput) {
  MainWindow w({false, 96}, {});
  w.show();
  auto support = w.support_window();
  ASSERT_TRUE(settle([&] { return support->visible(); }));
  Display* d = XOpenDisplay(XvfbEnvironment::xvfb->display().c_str());
  ASSERT_TRUE(d);
  XSetInputFocus(d, static_cast<Window>(w.winId()), RevertToParent, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(settle([&] { return off_thread([&] { return support->foreground_is_own_ui(); }); }));

  const Atom local = XInternAtom(d, "Tirnavelo.LocalInput", False);
  long one = 1;
  XChangeProperty(d, static_cast<Window>(w.winId()), local, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&one), 1);
  XSync(d, False);
  EXPECT_FALSE(support->foreground_is_own_ui()) << "the user types into our own field";
  XDeleteProperty(d, static_cast<Window>(w.winId()), local);

  XSetInputFocus(d, DefaultRootWindow(d), RevertToParent, CurrentTime);
  XSync(d, False);
  EXPECT_FALSE(support->foreground_is_own_ui());
  XCloseDisplay(d);
}

TEST(SupportWindow, ThePointerShowsThroughTheWindowsQueue) {
  int allowed_asks = 0;
  MainWindowHooks hooks;
  bool allow = false;
  hooks.pointer_allowed = [&](MainWindow&) {
    ++allowed_asks;
    return allow;
  };
  MainWindow w({false, 96}, std::move(hooks));
  auto support = w.support_window();
  off_thread([&] { support->show_pointer({400, 300}); });
  ASSERT_TRUE(settle([&] { return allowed_asks == 1; }));
  EXPECT_EQ(w.pointer_overlay(), nullptr) << "no customer session: no ring";
  allow = true;
  off_thread([&] { support->show_pointer({400, 300}); });
  ASSERT_TRUE(settle([&] { return w.pointer_overlay() != nullptr; }));
  const QRect ring = w.pointer_overlay()->geometry();
  EXPECT_TRUE(ring.contains(400, 300));

  // The window gone, the handle stays safe: hidden, nothing happens.
  std::shared_ptr<SupportWindow> kept = support;
  {
    MainWindow other({false, 96}, {});
    kept = other.support_window();
    other.show();
    ASSERT_TRUE(settle([&] { return kept->visible(); }));
  }
  EXPECT_FALSE(kept->visible());
  EXPECT_EQ(kept->rect(), std::nullopt);
  kept->move_async({1, 1});
  kept->show_pointer({1, 1});
}

}  // namespace
}  // namespace tir
