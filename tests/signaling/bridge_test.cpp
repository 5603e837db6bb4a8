// The viewer event bridge: one start message per connection, the report of a missing viewer, and
// a viewer that does not take its message never holding a runtime thread.
#include <gtest/gtest.h>

#include "base/runtime.h"
#include "session_harness.h"
#include "signaling/viewer_bridge.h"

namespace tir::test {
namespace {

ReceivedFrame frame(std::uint32_t ts) {
  ReceivedFrame f;
  f.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  f.rtp_timestamp = ts;
  return f;
}

struct Bridge {
  Bridge() : rt(Runtime::multi_threaded(1)) {
    auto [c_tx, c_rx] = make_queue<CallEvent>(128);
    commands = std::move(c_tx);
    command_rx = std::move(c_rx);
    auto [f_tx, f_rx] = make_queue<ReceivedFrame>(kReceivedFrameQueueCapacity);
    frames = std::move(f_tx);
    frame_rx = std::move(f_rx);
    auto [w_tx, w_rx] = make_watch(ViewerStatus::control(3));
    status = std::move(w_tx);
    status_rx = std::move(w_rx);
    link = std::make_shared<VideoReceiveStats>();
  }
  ~Bridge() { rt->shutdown(); }

  void start(std::optional<ViewerEventSender> viewer) {
    task = spawn(rt->executor(), forward_viewer_events(std::move(viewer), std::move(frame_rx), std::move(status_rx),
                                                       link, commands, rt->blocking_pool()));
  }
  bool done() { return eventually([&] { return task.is_finished(); }); }

  std::unique_ptr<Runtime> rt;
  Sender<CallEvent> commands;
  Receiver<CallEvent> command_rx;
  Sender<ReceivedFrame> frames;
  Receiver<ReceivedFrame> frame_rx;
  WatchSender<ViewerStatus> status;
  WatchReceiver<ViewerStatus> status_rx;
  std::shared_ptr<VideoReceiveStats> link;
  JoinHandle<void> task;
};

TEST(ViewerBridge, FirstFrameReachesTheViewerWithEverythingItNeeds) {
  Bridge b;
  auto [viewer_tx, viewer_rx] = make_queue<ViewerStart>(1);
  b.start(viewer_tx);
  viewer_tx = ViewerEventSender();
  ASSERT_TRUE(b.frames.try_send(frame(10)));
  auto start = viewer_rx.blocking_recv();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->first.rtp_timestamp, 10u);
  EXPECT_EQ(start->link.get(), b.link.get());
  EXPECT_EQ(start->status.get(), ViewerStatus::control(3));
  // Later frames go straight to the viewer's queue.
  ASSERT_TRUE(b.frames.try_send(frame(11)));
  auto next = start->frames.try_recv();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->rtp_timestamp, 11u);
  EXPECT_TRUE(b.done());
  EXPECT_EQ(b.command_rx.len(), 0u);
  EXPECT_FALSE(viewer_rx.try_recv()) << "exactly one start message";
}

TEST(ViewerBridge, ViewerGoneIsReportedOnce) {
  Bridge b;
  auto [viewer_tx, viewer_rx] = make_queue<ViewerStart>(1);
  { auto gone = std::move(viewer_rx); }
  b.start(viewer_tx);
  ASSERT_TRUE(b.frames.try_send(frame(1)));
  ASSERT_TRUE(b.done());
  auto ev = b.command_rx.try_recv();
  ASSERT_TRUE(ev);
  auto* closed = std::get_if<ev::ViewerClosed>(&*ev);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->text, "영상 창이 종료되었습니다.");
  EXPECT_FALSE(b.command_rx.try_recv());
  EXPECT_TRUE(b.frames.is_closed()) << "the frame queue is closed for the producers";
}

TEST(ViewerBridge, SessionEndingBeforeAnyFrameSendsNothing) {
  Bridge b;
  auto [viewer_tx, viewer_rx] = make_queue<ViewerStart>(1);
  b.start(viewer_tx);
  b.frames = Sender<ReceivedFrame>();
  ASSERT_TRUE(b.done());
  EXPECT_FALSE(viewer_rx.try_recv());
  EXPECT_EQ(b.command_rx.len(), 0u);
}

TEST(ViewerBridge, ReportWaitsForRoomInAFullCommandChannel) {
  Bridge b;
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(b.commands.try_send(ev::Command{"x"}));
  auto [viewer_tx, viewer_rx] = make_queue<ViewerStart>(1);
  { auto gone = std::move(viewer_rx); }
  b.start(viewer_tx);
  ASSERT_TRUE(b.frames.try_send(frame(1)));
  ASSERT_TRUE(b.command_rx.try_recv());
  ASSERT_TRUE(b.done());
  std::optional<CallEvent> last;
  while (auto e = b.command_rx.try_recv()) last = std::move(*e);
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::holds_alternative<ev::ViewerClosed>(*last));
}

TEST(ViewerBridge, BlockedViewerDoesNotHoldTheRuntimeThread) {
  Bridge b;  // one runtime thread
  // A viewer that has not taken an earlier message: the start message waits on the pool.
  auto [viewer_tx, viewer_rx] = make_queue<ViewerStart>(1);
  ASSERT_TRUE(viewer_tx.try_send(ViewerStart{b.status.subscribe(), {}, nullptr, frame(0)}));
  b.start(viewer_tx);
  ASSERT_TRUE(b.frames.try_send(frame(5)));
  auto other = spawn(b.rt->executor(), []() -> Task<int> { co_return 42; }());
  ASSERT_TRUE(eventually([&] { return other.is_finished(); })) << "the runtime thread is blocked";
  EXPECT_FALSE(b.task.is_finished());
  ASSERT_TRUE(viewer_rx.try_recv());
  auto start = viewer_rx.blocking_recv();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->first.rtp_timestamp, 5u);
  EXPECT_TRUE(b.done());
}

TEST(ViewerBridge, WithoutViewerFramesAreDrained) {
  Bridge b;
  b.start(std::nullopt);
  for (int i = 0; i < 40; ++i) {
    auto tx = b.frames;
    auto r = b.rt->block_on([](Sender<ReceivedFrame> tx, ReceivedFrame f) -> Task<bool> {
      co_return (co_await tx.send(std::move(f))).has_value();
    }(tx, frame(static_cast<std::uint32_t>(i))));
    ASSERT_TRUE(r);
  }
  b.frames = Sender<ReceivedFrame>();
  EXPECT_TRUE(b.done());
}

}  // namespace
}  // namespace tir::test
