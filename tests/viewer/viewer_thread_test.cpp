// The viewer thread: one window for the whole support session, stale sessions skipped, the
// reconnection title between sessions, the agent closing the window, and the failure report.
#include <gtest/gtest.h>

#include <atomic>

#include <thread>

#include "base/clock.h"
#include "base/watch.h"
#include "screen/vp8_stream.h"
#include "support/eventually.h"
#include "support/fake_viewer_window.h"
#include "support/viewer_session.h"
#include "viewer/viewer_run.h"
#include "viewer/viewer_thread.h"

namespace tir {
namespace {

using testing::eventually;
using testing::FakeViewerWindow;
using testing::Stream;

using Session = testing::ViewerSession;
using testing::make_viewer_session;
using testing::one_monitor;

struct ThreadHarness {
  FakeViewerWindow window;
  Sender<ViewerStart> sessions;
  Receiver<CallEvent> events;
  WatchReceiver<bool> closed;
  WatchSender<std::optional<DisplayList>> displays = make_watch<std::optional<DisplayList>>(one_monitor()).first;
  std::thread thread;

  explicit ThreadHarness(std::shared_ptr<ViewerSupportLink> support = nullptr) {
    auto [tx, rx] = make_queue<ViewerStart>(1);
    auto [etx, erx] = make_queue<CallEvent>(256);
    auto [ctx, crx] = make_watch(false);
    sessions = std::move(tx);
    events = std::move(erx);
    closed = std::move(crx);
    thread = std::thread([this, start = ViewerThreadStart{std::move(rx), "김고객", std::move(etx), std::move(ctx),
                                                                [this] { return std::optional(displays.subscribe()); },
                                                                std::move(support)}]() mutable {
      viewer_thread_main(std::move(start), window, SystemClock::instance(), [](std::string_view) {});
    });
  }
  ~ThreadHarness() {
    sessions = Sender<ViewerStart>();
    if (thread.joinable()) thread.join();
  }
};

TEST(ViewerThread, KeepsOneWindowAcrossSessionsAndReportsTheAgentsClose) {
  ThreadHarness h;
  Stream s(320, 180);

  // A session already dropped by the session side opens nothing.
  {
    Session stale = make_viewer_session(s.next(0x102030, true));
    stale.status = WatchSender<ViewerStatus>();
    ASSERT_TRUE(h.sessions.blocking_send(std::move(stale.start)));
  }
  Session first = make_viewer_session(s.next(0x102030, true));
  ASSERT_TRUE(h.sessions.blocking_send(std::move(first.start)));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(h.window.mu);
    return !h.window.shown.empty() && h.window.shown.back().width == 320;
  }));
  EXPECT_EQ(h.window.opens, 1);
  {
    std::lock_guard lock(h.window.mu);
    ASSERT_EQ(h.window.menus.size(), 2u);
    EXPECT_EQ(h.window.menus[0].items.at(0).label, "모니터 1 (주 모니터) · 320×180");
  }

  // The peer link drops: the window stays with the reconnection title over a dark area.
  first.status = WatchSender<ViewerStatus>();
  ASSERT_TRUE(eventually([&] { return h.window.title() == "Tirnavelo · 고객 김고객 · 화면 다시 연결 중"; }));
  {
    std::lock_guard lock(h.window.mu);
    EXPECT_EQ(h.window.shown.back().centre, kViewerEmptyColour);
  }
  Session second = make_viewer_session(s.next(0x102030, true));
  ASSERT_TRUE(h.sessions.blocking_send(std::move(second.start)));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(h.window.mu);
    return h.window.shown.back().width == 320;
  }));
  EXPECT_EQ(h.window.opens, 1);

  h.window.user_close();
  h.thread.join();
  EXPECT_TRUE(h.closed.get());
  EXPECT_TRUE(h.window.closed);
  EXPECT_FALSE(h.events.try_recv());
}

TEST(ViewerThread, SupportModeOpensTheLargerWindowWithItsToolsAndTellsTheFirstPicture) {
  auto link = std::make_shared<ViewerSupportLink>();
  std::atomic<int> first_pictures{0};
  link->first_picture = [&] { ++first_pictures; };
  ThreadHarness h(link);
  Stream s(320, 180);
  Session session = make_viewer_session(s.next(0x102030, true));
  ASSERT_TRUE(h.sessions.blocking_send(std::move(session.start)));
  ASSERT_TRUE(eventually([&] { return first_pictures.load() == 1; }));
  {
    std::lock_guard lock(h.window.mu);
    EXPECT_EQ(h.window.window_facts.client_width, 1280u);
    EXPECT_EQ(h.window.window_facts.client_height, 720u);
    ASSERT_EQ(h.window.menus.size(), 2u);
    EXPECT_EQ(h.window.menus[1].items.size(), 11u);  // pointer, two qualities, refresh, five zooms, full screen, diagnostics
  }
  auto toolbar = link->toolbar.take();
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(toolbar->monitor_count, 1u);
  // A command from the toolbar wakes the loop and is carried out.
  EXPECT_TRUE(link->commands.push({1008, {}}));
  ASSERT_TRUE(eventually([&] { return link->commands.size() == 0; }));
  h.window.user_close();
  h.thread.join();
  EXPECT_EQ(first_pictures.load(), 1);
}

TEST(ViewerThread, EndsQuietlyWhenTheSessionSideGoesAway) {
  ThreadHarness h;
  h.sessions = Sender<ViewerStart>();
  h.thread.join();
  EXPECT_EQ(h.window.opens, 0);
  EXPECT_FALSE(h.closed.get());
  EXPECT_FALSE(h.events.try_recv());
}

}  // namespace
}  // namespace tir
