// Peer link on loopback (ICE on 127.0.0.1 only): data-channel throughput with buffered-amount
// pacing, and the time from pushing a 1080p-size VP8 frame to its complete arrival.
//
// Both benchmarks report the median of their repetitions (manual time per iteration).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "rtc/peer.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using Clk = std::chrono::steady_clock;

// Two links, connected once for the whole run.
struct Links {
  std::unique_ptr<Runtime> rt = Runtime::multi_threaded(2);
  std::pair<Sender<CallEvent>, Receiver<CallEvent>> sender_events = make_queue<CallEvent>(128);
  std::pair<Sender<CallEvent>, Receiver<CallEvent>> viewer_events = make_queue<CallEvent>(128);
  std::pair<Sender<ReceivedFrame>, Receiver<ReceivedFrame>> frames = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  std::shared_ptr<VideoReceiveStats> stats = std::make_shared<VideoReceiveStats>();
  std::optional<RtcPeer> sender, viewer;
  std::shared_ptr<DataChannel> files_out;  // sender's "files-v1"
  bool ok = false;

  Links() {
    ::setenv("TIR_ICE_LOOPBACK_ONLY", "1", 1);
    ok = rt->block_on(set_up());
  }
  ~Links() {
    rt->block_on([this]() -> Task<void> {
      if (sender) co_await sender->pc->close();
      if (viewer) co_await viewer->pc->close();
    }());
  }

  Task<bool> set_up() {
    const nlohmann::json servers;
    std::optional<std::string> monitor = std::string("bench");
    auto s = co_await rtc_build_peer_connection("v", servers, sender_events.first, std::nullopt, monitor, true);
    std::optional<ReceivedVideoOutputs> outputs = ReceivedVideoOutputs{frames.first, stats};
    auto v = co_await rtc_build_peer_connection("h", servers, viewer_events.first, outputs, std::nullopt, true);
    if (!s || !v) co_return false;
    sender = std::move(*s);
    viewer = std::move(*v);
    auto offer = co_await rtc_negotiate_local_description(sender->pc, true, false);
    if (!offer || !co_await viewer->pc->set_remote_description(*offer)) co_return false;
    auto answer = co_await rtc_negotiate_local_description(viewer->pc, false, false);
    if (!answer || !co_await sender->pc->set_remote_description(*answer)) co_return false;
    // The sender's "files-v1" handle, from its ready event.
    const auto deadline = Clk::now() + 15s;
    while (!files_out && Clk::now() < deadline) {
      auto ev = co_await with_timeout(SystemClock::instance(), 1s, sender_events.second.recv());
      if (!ev || !*ev) continue;
      if (auto* r = std::get_if<ev::ChannelReady>(&**ev); r && r->is_files) files_out = r->channel;
    }
    while (files_out && files_out->ready_state() != DataChannel::State::Open && Clk::now() < deadline) {
      co_await SystemClock::instance().sleep_for(10ms);
    }
    co_return files_out && files_out->ready_state() == DataChannel::State::Open;
  }
};

Links& links() {
  static Links l;
  return l;
}

// Counts "files-v1" payload bytes arriving at the viewer's command channel.
Task<void> receive_bytes(Receiver<CallEvent>& rx, std::size_t total, Clk::time_point& done) {
  std::size_t got = 0;
  while (got < total) {
    auto ev = co_await with_timeout(SystemClock::instance(), 10s, rx.recv());
    if (!ev || !*ev) break;
    if (auto* m = std::get_if<ev::ChannelMessage>(&**ev); m && m->is_files && !m->is_string) got += m->data.size();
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
  l.files_out->set_buffered_amount_low_threshold(low);
  const std::vector<unsigned char> chunk(kMessage, 0x5A);
  for (auto _ : state) {
    double seconds = 0;
    l.rt->block_on([&]() -> Task<void> {
      auto ex = co_await asio::this_coro::executor;
      Clk::time_point done{};
      auto rx = spawn(ex, receive_bytes(l.viewer_events.second, kTotal, done));
      const auto start = Clk::now();
      std::size_t sent = 0;
      while (sent < kTotal) {
        if (l.files_out->buffered_amount() >= high) {
          if (!co_await l.files_out->wait_buffered_amount_low(SystemClock::instance(), 5s)) break;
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
  auto& video = *l.sender->video;
  std::vector<std::uint8_t> frame(size);
  for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
  static auto last_push = Clk::now();
  const std::vector<std::uint8_t> filler(200, 0x42);
  // Pushes one frame stamped with real time, as a live encoder would.
  auto push = [&](const std::vector<std::uint8_t>& data) {
    const auto now = Clk::now();
    const auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(now - last_push).count() * 9 / 100;
    video.packetizer.advance_timestamp(static_cast<std::uint32_t>(std::max<std::int64_t>(ticks, 1)));
    last_push = now;
    auto pkts = video.packetizer.packetize(data);
    for (const auto& p : *pkts) (void)video.track->write_rtp(p);
    return video.packetizer.timestamp();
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
