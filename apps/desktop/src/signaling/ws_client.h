// The signaling WebSocket client: one connection to the signaling server over TCP (ws, local
// hosts only) or TLS (wss: system trust store, host-name check, SNI), with the program's limits.
//
// A connection is used by exactly two tasks at a time: one reader (`read`) and one writer
// (`write_text` and `ping`, then `close`). Every operation runs on the connection's own strand,
// whatever executor the caller runs on, so the two never touch the stream at the same time.
//
// Cancelling a task while it waits for an operation drops the connection (a WebSocket stream is
// unusable after a cancelled operation). So a caller that waits for other things as well reads
// in a task of its own (`ws_reader_task`) and bounds its writes with `ws_bounded`, which leave
// the operation itself alone.
//
// The authorization value given to `connect` goes into the handshake request only; it never
// appears in an error text or any other output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/system/error_code.hpp>

#include "base/signaling_url.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/secret.h"
#include "base/task.h"

namespace tir {

// Largest message and largest frame accepted from the signaling server (the default of a request).
inline constexpr std::size_t kWsMessageLimit = 131072;
// Write buffer of the stream (outgoing frames are cut at this size).
inline constexpr std::size_t kWsWriteBuffer = 131072;
// TCP keep-alive of the signaling socket: idle time, probe interval, probe count.
inline constexpr int kKeepAliveIdleSeconds = 60;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 5;

struct WsRequest {
  SignalingUrl url;
  // Path and query of the request, e.g. "/v1/host?name=PC".
  std::string target;
  // The whole "authorization" header value ("Bearer …"); empty: no header.
  SecretString authorization;
  // Largest message and largest frame accepted from the server; a longer one fails the read.
  std::size_t message_limit = kWsMessageLimit;
  // Keep-alive is always on; true sets the signaling timings above, false keeps the system's.
  bool tune_keep_alive = true;
};

// Sets `header` to "Bearer " followed by `credential`; a value that cannot be sent as a header
// (see `is_valid_header_value`) is an error that names no part of it, and leaves `header` as it was.
Status set_bearer(SecretString& header, ByteView credential);

// What `read` gives.
struct WsText {
  std::string text;
};
// A binary message (the signaling framing does not use them).
struct WsBinary {};
// The server's close frame; no code when the frame carried none.
struct WsClosed {
  std::optional<std::uint16_t> code;
};
// The stream ended or failed (a protocol violation closes the connection first).
struct WsFailed {
  boost::system::error_code ec;
};
using WsEvent = std::variant<WsText, WsBinary, WsClosed, WsFailed>;

// Why a connection could not be opened.
struct WsConnectError {
  // The HTTP status with which the server refused the upgrade; 0 for every other failure.
  unsigned http_status = 0;
  // What failed (name resolution, TCP, TLS, handshake or "HTTP <status>"); no secret in it.
  Error cause;
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;

  // The next message. Pings are answered and pongs counted inside. After a WsClosed or WsFailed
  // nothing more arrives.
  virtual Task<WsEvent> read() = 0;
  // Sends one text message and flushes it.
  virtual Task<boost::system::error_code> write_text(std::string text) = 0;
  // Sends a ping with an empty payload and flushes it. Its pong is seen by a read under way.
  virtual Task<boost::system::error_code> ping() = 0;
  // Pongs received so far (any payload), counted by `read`.
  virtual std::uint64_t pongs() const noexcept = 0;
  // Completes after a pong; a pong that came while nobody waited completes the next wait at once
  // (several such pongs complete one wait). Compare `pongs` to know whether one came.
  virtual Task<void> pong_received() = 0;
  // Sends a close frame with `code` and lets the closing handshake finish (a pending `read`
  // then reports the server's answer).
  virtual Task<boost::system::error_code> close(std::uint16_t code) = 0;
  // Closes the socket at once (any thread): pending and later operations fail.
  virtual void abort() = 0;
};

// Opens connections. `cancel` (any thread) makes a running `connect` fail soon.
class WsConnector {
 public:
  virtual ~WsConnector() = default;
  static std::shared_ptr<WsConnector> create(const Executor& ex);

  // Resolve, TCP connect (with keep-alive), TLS for wss, WebSocket upgrade.
  virtual Task<std::expected<std::shared_ptr<WsConnection>, WsConnectError>> connect(WsRequest request) = 0;
  virtual void cancel() = 0;
};

// Reads messages until the connection ends and queues each (waiting for room): every message,
// then one WsClosed or WsFailed. Ends early when the receiving side is gone.
Task<void> ws_reader_task(std::shared_ptr<WsConnection> conn, Sender<WsEvent> inbox);

// Runs one operation of a connection (`write_text`, `ping`, `close`) as a task of its own and
// waits for it until `deadline` on `clock`: its error code (operation_aborted when the task was
// aborted), or none when the deadline came first. A late operation is left running; it ends once
// the caller drops the connection.
Task<std::optional<boost::system::error_code>> ws_bounded(Clock& clock, Clock::TimePoint deadline,
                                                          Task<boost::system::error_code> op);

// True when the text can be sent as an HTTP header value: visible ASCII, space and tab only (no
// line breaks or other control characters, and no byte of 0x80 or above).
bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace tir
