// A viewing session without a window: decoding over the frame queue, key-frame requests, the end
// of the run, and the inputs taken from the session's viewer start message.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/watch.h"
#include "screen/headless_viewer.h"
#include "vp8_stream.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using testing::kSsrc;
using testing::Stream;

struct HeadlessRun {
  ManualClock clock;
  std::shared_ptr<VideoReceiveStats> stats = std::make_shared<VideoReceiveStats>();
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> requests;

  HeadlessViewerIo io(Receiver<ReceivedFrame> rx, std::function<bool(std::uint32_t)> request = nullptr) {
    HeadlessViewerIo io;
    io.frames = std::move(rx);
    io.stats = stats;
    io.lines = [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
    io.request_key_frame = request ? std::move(request) : [this](std::uint32_t ssrc) {
      std::lock_guard lock(mu);
      requests.push_back(ssrc);
      return true;
    };
    return io;
  }
};

TEST(HeadlessViewer, DecodesUntilTheSessionDropsTheQueue) {
  HeadlessRun run;
  auto [tx, rx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  Stream s(320, 180);
  std::atomic<bool> stop{false};
  Status result;
  std::thread viewer([&] { result = run_headless_viewer(run.io(std::move(rx)), run.clock, stop); });
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(tx.blocking_send(s.next(0x102030 + i, i % 10 == 0)));
    run.stats->wake_viewer();
  }
  tx = Sender<ReceivedFrame>();  // the session drops the peer
  viewer.join();
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(run.lines, std::vector<std::string>{"VIDEO 320x180"});
  EXPECT_EQ(run.stats->frames_decoded.load(), 40u) << "every frame queued before the end is decoded";
  EXPECT_TRUE(run.requests.empty());
}

TEST(HeadlessViewer, AsksForKeyFramesAndEndsWhenTheSessionStopsListening) {
  HeadlessRun run;
  auto [tx, rx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  Stream s(320, 180);
  ASSERT_TRUE(tx.try_send(s.next(1, true)));  // taken by the encoder, never sent
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  auto io = run.io(std::move(rx), [&](std::uint32_t ssrc) {
    EXPECT_EQ(ssrc, kSsrc);
    return ++asked < 3;
  });
  // Drop the key frame: the run starts with an inter frame.
  (void)io.frames.try_recv();
  ASSERT_TRUE(tx.try_send(s.next(2, false)));
  Status result;
  std::thread viewer([&] { result = run_headless_viewer(std::move(io), run.clock, stop); });
  while (asked.load() < 3) {
    run.clock.advance(300ms);
    std::this_thread::sleep_for(2ms);
  }
  viewer.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(asked.load(), 3) << "the third refused request ended the run";
  EXPECT_TRUE(run.lines.empty());
}

TEST(HeadlessViewer, StopsOnRequest) {
  HeadlessRun run;
  auto [tx, rx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  std::atomic<bool> stop{false};
  Status result = fail("not run");
  std::thread viewer([&] { result = run_headless_viewer(run.io(std::move(rx)), run.clock, stop); });
  stop = true;
  viewer.join();
  EXPECT_TRUE(result);
}

TEST(HeadlessViewer, SessionStartMessageFeedsTheRun) {
  ManualClock clock;
  auto [frames_tx, frames_rx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  auto [events_tx, events_rx] = make_queue<CallEvent>(4);
  auto [status_tx, status_rx] = make_watch(ViewerStatus::none());
  Stream s(320, 180);
  (void)s.next(5, true);  // a key frame never delivered: the run starts unsynced
  ViewerStart start{std::move(status_rx), std::move(frames_rx), std::make_shared<VideoReceiveStats>(), s.next(5, false)};
  std::vector<std::string> lines;
  std::mutex mu;
  auto io = headless_viewer_io(std::move(start), events_tx, [&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  std::atomic<bool> stop{false};
  Status result = fail("not run");
  std::thread viewer([&] { result = run_headless_viewer(std::move(io), clock, stop); });

  // The first request goes out at once, carrying the stream's SSRC.
  std::optional<CallEvent> event;
  while (!(event = [&]() -> std::optional<CallEvent> {
           auto e = events_rx.try_recv();
           return e ? std::optional<CallEvent>(std::move(*e)) : std::nullopt;
         }())) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(std::holds_alternative<ev::KeyFrameRequest>(*event));
  EXPECT_EQ(std::get<ev::KeyFrameRequest>(*event).media_ssrc, kSsrc);

  // A key frame answers it; the session then drops the peer (its status watch closes).
  ASSERT_TRUE(frames_tx.blocking_send(s.next(6, true)));
  while (true) {
    {
      std::lock_guard lock(mu);
      if (!lines.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  { auto gone = std::move(status_tx); }
  viewer.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(lines, std::vector<std::string>{"VIDEO 320x180"});
}

}  // namespace
}  // namespace tir
