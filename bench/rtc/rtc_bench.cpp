// Peer link on loopback (ICE on 127.0.0.1 only): data-channel throughput with buffered-amount
// pacing, and the time from pushing a 1080p-size VP8 frame to its complete arrival.
//
// Both benchmarks report the median of their repetitions (manual time per iteration).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/notify.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "rtc/link_setup.h"
#include "rtc/rtp.h"
#include "rtc/track_reader.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using Clk = std::chrono::steady_clock;

// The viewing side's observer: counts the bytes of binary messages and reads the video track.
class Viewer final : public LinkObserver {
 public:
  Viewer(Executor ex, Sender<ReceivedFrame> frames, std::shared_ptr<VideoReceiveStats> stats)
      : ex_(std::move(ex)), frames_(std::move(frames)), stats_(std::move(stats)) {}
  void on_message(const std::shared_ptr<MessageChannel>&, bool is_text, std::vector<unsigned char> data) override {
    if (is_text) return;
    bytes.fetch_add(data.size());
    arrived.notify_one();
  }
  void on_remote_track(const std::shared_ptr<RemoteVideoTrack>& track) override {
    spawn(ex_, rtc_track_reader(track, frames_, stats_));
  }
  std::atomic<std::size_t> bytes{0};
  Notify arrived;

 private:
  Executor ex_;
  Sender<ReceivedFrame> frames_;
  std::shared_ptr<VideoReceiveStats> stats_;
};

// Two links, connected once for the whole run.
struct Links {
  std::unique_ptr<Runtime> rt = Runtime::multi_threaded(2);
  std::pair<Sender<ReceivedFrame>, Receiver<ReceivedFrame>> frames = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  std::shared_ptr<VideoReceiveStats> stats = std::make_shared<VideoReceiveStats>();
  std::shared_ptr<Viewer> viewer_events;
  std::optional<SendingLink> sender;
  std::shared_ptr<PeerConnection> viewer;
  std::shared_ptr<MessageChannel> files_out;  // the sender's transfer channel
  std::optional<Vp8Packetizer> packetizer;
  bool ok = false;

  Links() {
    ::setenv("TIR_ICE_LOOPBACK_ONLY", "1", 1);
    ok = rt->block_on(set_up());
  }
  ~Links() {
    rt->block_on([this]() -> Task<void> {
      if (sender) co_await sender->pc->close();
      if (viewer) co_await viewer->close();
    }());
  }

  Task<bool> set_up() {
    const nlohmann::json servers;
    auto ex = co_await asio::this_coro::executor;
    viewer_events = std::make_shared<Viewer>(ex, frames.first, stats);
    auto s = co_await rtc_build_sending_link(servers, nullptr);
    auto v = co_await rtc_build_viewing_link(servers, viewer_events);
    if (!s || !v) co_return false;
    sender = std::move(*s);
    viewer = std::move(*v);
    Vp8Packetizer::Options o;
    o.ssrc = sender->track->ssrc();
    o.first_seq = random_seq_start();
    o.twcc_extension_id = kTwccExtensionId;
    packetizer.emplace(o);
    auto files = co_await sender->pc->create_data_channel("files-v1");
    if (!files) co_return false;
    files_out = *files;
    auto offer = co_await rtc_negotiate_local_description(sender->pc, true, false);
    if (!offer || !co_await viewer->set_remote_description(*offer)) co_return false;
    auto answer = co_await rtc_negotiate_local_description(viewer, false, false);
    if (!answer || !co_await sender->pc->set_remote_description(*answer)) co_return false;
    const auto deadline = Clk::now() + 15s;
    while (!files_out->is_open() && Clk::now() < deadline) co_await SystemClock::instance().sleep_for(10ms);
    co_return files_out->is_open();
  }
};

Links& links() {
  static Links l;
  return l;
}

// Waits until `total` binary payload bytes arrived at the viewer.
Task<void> receive_bytes(Viewer& v, std::size_t total, Clk::time_point& done) {
  while (v.bytes.load() < total) {
    if (!co_await with_timeout(SystemClock::instance(), 10s, v.arrived.notified())) break;
  }
  done = Clk::now();
}

void BM_DataChannelThroughput(benchmark::State& state) {
  auto& l = links();
  if (!l.ok) {
    state.SkipWithError("links did not connect");
    return;
  }
  constexpr std::size_t kTotal = 64u << 20;
  constexpr std::size_t kMessage = 16u << 10;
  const std::size_t high = static_cast<std::size_t>(state.range(0)) << 10;
  const std::size_t low = high / 4;
  const std::vector<unsigned char> chunk(kMessage, 0x5A);
  for (auto _ : state) {
    double seconds = 0;
    l.rt->block_on([&]() -> Task<void> {
      auto ex = co_await asio::this_coro::executor;
      Clk::time_point done{};
      l.viewer_events->bytes.store(0);
      auto rx = spawn(ex, receive_bytes(*l.viewer_events, kTotal, done));
      const auto start = Clk::now();
      std::size_t sent = 0;
      while (sent < kTotal) {
        if (l.files_out->buffered_amount() >= high) {
          if (!co_await l.files_out->wait_buffered_amount_low(low, SystemClock::instance(), 5s)) break;
          continue;
        }
        if (!l.files_out->send_binary(chunk)) break;
        sent += kMessage;
      }
      (void)co_await rx.join();
      seconds = std::chrono::duration<double>(done - start).count();
    }());
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kTotal) * state.iterations());
}
BENCHMARK(BM_DataChannelThroughput)
    ->ArgName("high_KiB")
    ->Arg(1024)
    ->Arg(4096)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// One frame of `size` bytes: packetised, written, awaited complete at the viewer's frame queue.
void BM_FrameArrival1080p(benchmark::State& state) {
  auto& l = links();
  if (!l.ok) {
    state.SkipWithError("links did not connect");
    return;
  }
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  auto& packetizer = *l.packetizer;
  auto& track = *l.sender->track;
  std::vector<std::uint8_t> frame(size);
  for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
  static auto last_push = Clk::now();
  const std::vector<std::uint8_t> filler(200, 0x42);
  // Pushes one frame stamped with real time, as a live encoder would.
  auto push = [&](const std::vector<std::uint8_t>& data) {
    const auto now = Clk::now();
    const auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(now - last_push).count() * 9 / 100;
    packetizer.advance_timestamp(static_cast<std::uint32_t>(std::max<std::int64_t>(ticks, 1)));
    last_push = now;
    auto pkts = packetizer.packetize(data);
    for (const auto& p : *pkts) (void)track.write_rtp(p);
    return packetizer.timestamp();
  };
  // The time until the frame is complete at the viewer. When it has not come after 33 ms a small
  // frame follows, as the next frame of a live stream would: a lost last packet is only noticed
  // when a later one arrives.
  auto push_and_wait = [&]() -> Task<double> {
    const auto start = Clk::now();
    const std::uint32_t ts = push(frame);
    for (int waits = 0; waits < 60; ++waits) {
      auto f = co_await with_timeout(SystemClock::instance(), 33ms, l.frames.second.recv());
      if (!f) {
        (void)push(filler);
        continue;
      }
      if (!*f) break;
      if ((**f).rtp_timestamp == ts) co_return std::chrono::duration<double>(Clk::now() - start).count();
      if (rtp_ts_newer((**f).rtp_timestamp, ts)) break;  // skipped as lost
    }
    co_return -1.0;
  };
  // Warm-up: the first frames of a stream wait out the jitter buffer's latency.
  for (int i = 0; i < 15; ++i) {
    (void)l.rt->block_on(push_and_wait());
    std::this_thread::sleep_for(33ms);
  }
  for (auto _ : state) {
    const double s = l.rt->block_on(push_and_wait());
    if (s < 0) {
      state.SkipWithError("frame did not arrive");
      break;
    }
    state.SetIterationTime(s);
    state.PauseTiming();
    std::this_thread::sleep_for(33ms);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FrameArrival1080p)
    ->ArgName("bytes")
    ->Arg(40'000)    // a typical 1080p inter frame
    ->Arg(250'000)   // a 1080p key frame
    ->UseManualTime()
    ->Iterations(30)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tir

BENCHMARK_MAIN();
