// The outgoing signaling queue and its single writer. Everything the program sends to the
// signaling server is one JSON value put on the session's SignalQueue; the writer task takes the
// values in order and sends each as one WebSocket text message in compact form (objects built at
// run time have their members in ascending byte order of the name).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "signaling/ws_client.h"

namespace tir {

inline constexpr std::size_t kSignalQueueCapacity = 64;
// Bound of one send (write and flush) and of the final close.
inline constexpr std::chrono::seconds kSignalWriteDeadline{10};
// Bound of the close frame after a failed or late send: the driver's drain bound, so a stalled
// connection is given up no later than before.
inline constexpr std::chrono::seconds kBrokenCloseDeadline{2};

inline constexpr std::string_view kQueueFullText = "no available capacity";
inline constexpr std::string_view kQueueClosedText = "channel closed";

using SignalSender = Sender<nlohmann::json>;
using SignalReceiver = Receiver<nlohmann::json>;

// A new queue of 64 values.
inline std::pair<SignalSender, SignalReceiver> make_signal_queue() {
  return make_queue<nlohmann::json>(kSignalQueueCapacity);
}

// The error of a refused send: "no available capacity" (full) or "channel closed".
Error signal_send_error(SendErrorKind kind);

// Queues `value` without waiting; the refusal as an Error.
Status signal_try_send(SignalSender& tx, nlohmann::json value);

// The writer: sends every value of `rx` in order, each within 10 s; ends when the queue is closed
// and drained, or when a send fails or misses its deadline. Then it drops the receiver, so later
// sends fail with "channel closed", and closes the connection with a close frame within 10 s;
// after a failed or late send it still tries the close frame, within 2 s. When that close fails
// or is late the socket is dropped.
Task<void> signaling_writer_task(SignalReceiver rx, std::shared_ptr<WsConnection> conn, Clock& clock);

}  // namespace tir
