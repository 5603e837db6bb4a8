#include "screen/headless_viewer.h"

#include <condition_variable>
#include <mutex>

namespace tir {

namespace {

constexpr std::uint32_t kWakeToken = 1;
constexpr auto kIdleWait = std::chrono::milliseconds(16);

}  // namespace

Status run_headless_viewer(HeadlessViewerIo io, Clock& clock, const std::atomic<bool>& stop) {
  if (!io.stats) io.stats = std::make_shared<VideoReceiveStats>();
  auto made = ViewerDecoder::create(io.stats, io.lines, clock, ViewerDecoder::Options{.convert = false});
  if (!made) return fail(made.error());
  ViewerDecoder& decoder = **made;

  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
  };
  auto wake = std::make_shared<Wake>();
  io.stats->set_waker([wake](std::uint32_t) {
    {
      std::lock_guard lock(wake->mu);
      wake->woken = true;
    }
    wake->cv.notify_one();
  });
  struct Unhook {
    VideoReceiveStats& stats;
    ~Unhook() {
      stats.wake_token.store(0);
      stats.set_waker(nullptr);
    }
  } unhook{*io.stats};

  for (;;) {
    if (stop.load() || (io.alive && !io.alive())) return {};

    bool closed = false;
    bool batch = false;
    for (;;) {
      const std::size_t waiting = io.frames.len() + (io.first ? 1 : 0);
      std::optional<ReceivedFrame> frame;
      if (io.first) {
        frame = std::move(io.first);
        io.first.reset();
      } else if (auto next = io.frames.try_recv()) {
        frame = std::move(*next);
      } else {
        closed = next.error() == TryRecvError::Closed;
        break;
      }
      if (!batch) {
        decoder.begin_batch(waiting);
        batch = true;
      }
      if (auto ok = decoder.take(*frame); !ok) return ok;
    }
    if (batch) decoder.end_batch();
    // The session dropped the peer; everything it queued has been taken.
    if (closed) return {};

    if (auto ssrc = decoder.key_frame_request_due()) {
      if (io.request_key_frame && !io.request_key_frame(*ssrc)) return {};
    }

    {
      std::lock_guard lock(wake->mu);
      wake->woken = false;
    }
    // Publish the wake slot before looking at the queue: a frame queued after the look still
    // ends the wait.
    io.stats->wake_token.store(kWakeToken);
    if (io.frames.len() == 0 && !io.frames.is_closed()) {
      std::unique_lock lock(wake->mu);
      wake->cv.wait_for(lock, kIdleWait, [&] { return wake->woken; });
    }
    io.stats->wake_token.store(0);
  }
}

HeadlessViewerIo headless_viewer_io(ViewerStart start, Sender<CallEvent> events, LineSink lines) {
  HeadlessViewerIo io;
  io.frames = std::move(start.frames);
  io.first = std::move(start.first);
  io.stats = std::move(start.link);
  io.request_key_frame = [events = std::move(events)](std::uint32_t ssrc) mutable {
    auto sent = events.try_send(CallEvent{ev::KeyFrameRequest{ssrc}});
    return sent || !sent.error().is_closed();
  };
  io.alive = [status = std::move(start.status)] { return !status.is_closed(); };
  io.lines = std::move(lines);
  return io;
}

}  // namespace tir
