#include "signaling/viewer_bridge.h"

namespace tir {

Task<void> forward_viewer_events(std::optional<ViewerEventSender> viewer, Receiver<ReceivedFrame> frames,
                                 WatchReceiver<ViewerStatus> status, std::shared_ptr<VideoReceiveStats> link,
                                 Sender<CallEvent> events, BlockingPool& pool) {
  auto first = co_await frames.recv();
  if (!first) co_return;
  if (!viewer) {
    // Nobody shows video in this session: keep the producers from stalling until it ends.
    for (;;) {
      auto more = co_await frames.recv();
      if (!more) co_return;
    }
  }
  ViewerStart start{std::move(status), std::move(frames), std::move(link), std::move(*first)};
  first.reset();
  auto send = [tx = std::move(*viewer), msg = std::move(start)]() mutable {
    // The message that comes back (viewer gone) is dropped here, on the pool thread, which
    // closes the frame queue for the session's producers.
    return tx.blocking_send(std::move(msg)).has_value();
  };
  viewer.reset();
  auto send_task = blocking(pool, std::move(send));
  const bool sent = co_await std::move(send_task);
  if (sent) co_return;
  CallEvent gone{ev::ViewerClosed{std::string(kViewerGoneText)}};
  auto report = events.send(std::move(gone));
  (void)co_await std::move(report);
}

}  // namespace tir
