// The signaling WebSocket client: one connection to the signaling server over TCP (ws, local
// hosts only) or TLS (wss: system trust store, host-name check, SNI), with the program's limits.
//
// A connection is used by exactly two tasks at a time: one reader (`read`) and one writer
// (`write_text`, then `close`). Every operation runs on the connection's own strand, whatever
// executor the caller runs on, so the two never touch the stream at the same time.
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
#include "base/error.h"
#include "base/secret.h"
#include "base/task.h"

namespace tir {

// Largest message and largest frame accepted from the server.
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
};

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

  // The next message. Pings are answered and pongs dropped inside. After a WsClosed or WsFailed
  // nothing more arrives.
  virtual Task<WsEvent> read() = 0;
  // Sends one text message and flushes it.
  virtual Task<boost::system::error_code> write_text(std::string text) = 0;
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

// True when the text can be sent as an HTTP header value: visible ASCII, space and tab only (no
// line breaks or other control characters, and no byte of 0x80 or above).
bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace tir
