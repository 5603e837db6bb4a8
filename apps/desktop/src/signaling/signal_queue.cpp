#include "signaling/signal_queue.h"

#include "base/json.h"

namespace tir {

Error signal_send_error(SendErrorKind kind) {
  return Error(std::string(kind == SendErrorKind::Full ? kQueueFullText : kQueueClosedText));
}

Status signal_try_send(SignalSender& tx, nlohmann::json value) {
  auto r = tx.try_send(std::move(value));
  if (!r) return std::unexpected(signal_send_error(r.error().kind));
  return {};
}

Task<void> signaling_writer_task(SignalReceiver rx, std::shared_ptr<WsConnection> conn, Clock& clock) {
  bool broken = false;
  for (;;) {
    auto value = co_await rx.recv();
    if (!value) break;
    std::string text = to_json_text(*value);
    value.reset();
    auto deadline = clock.now() + kSignalWriteDeadline;
    auto ec = co_await ws_bounded(clock, deadline, conn->write_text(std::move(text)));
    if (!ec || *ec) {
      broken = true;
      break;
    }
  }
  // Refuse further values at once; whatever is still queued is dropped with the connection.
  rx.close();
  // The close frame goes out in every case. After a failed or late send it is a best effort: it
  // waits behind a late write, and a stream that failed refuses it at once. A close that fails or
  // cannot finish in time drops the socket.
  auto deadline = clock.now() + (broken ? kBrokenCloseDeadline : kSignalWriteDeadline);
  auto ec = co_await ws_bounded(clock, deadline, conn->close(1000));
  if (!ec || *ec) conn->abort();
}

}  // namespace tir
