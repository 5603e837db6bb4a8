// Loopback clients for the server tests: a WebSocket client and an HTTP client over Beast,
// plain or TLS, each on its own io_context with bounded waits (a test never hangs).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

namespace tir::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

inline constexpr auto kWait = std::chrono::seconds(10);

struct HttpReply {
  int status = 0;  // 0: no answer (connection failed or timed out)
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

struct ClientOptions {
  std::string host_header;      // default "127.0.0.1:<port>"
  std::string authorization;    // empty: no header
  std::string content_type = "application/x-www-form-urlencoded";
  asio::ssl::context* tls = nullptr;  // TLS with this context (verifying "localhost")
  std::string source;                 // local address to connect from (another loopback address
                                      // stands for another client); empty: any
  std::size_t max_message = 131'072;
  std::chrono::milliseconds timeout = kWait;
};

HttpReply http_request(std::uint16_t port, http::verb verb, const std::string& target, const std::string& body,
                       const ClientOptions& options = {});
inline HttpReply http_post(std::uint16_t port, const std::string& target, const std::string& body,
                           const ClientOptions& options = {}) {
  return http_request(port, http::verb::post, target, body, options);
}

// One WebSocket connection.
class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // The HTTP status of the upgrade: 101 when connected, the refusal status otherwise, 0 when
  // there was no answer within the timeout.
  int connect(std::uint16_t port, const std::string& target, const ClientOptions& options = {});

  void send_text(const std::string& text);
  void send(const nlohmann::json& message) { send_text(message.dump()); }
  void send_binary(const std::string& bytes);

  // The next text message, or nullopt after `timeout` / when the connection ended.
  std::optional<std::string> recv_text(std::chrono::milliseconds timeout = kWait);
  // The next message as JSON (a discarded value when it is not JSON).
  std::optional<nlohmann::json> recv(std::chrono::milliseconds timeout = kWait);
  // The next message whose "type" is `type`, skipping others; nullopt on timeout or end.
  std::optional<nlohmann::json> recv_type(const std::string& type, std::chrono::milliseconds timeout = kWait);
  // Sends a heartbeat with `n` and returns every message received before its echo, or nullopt
  // when no echo came: proves that nothing else is on the way (messages are delivered in order).
  std::optional<std::vector<nlohmann::json>> drain_until_echo(std::uint64_t n = 999'999);

  // True once the connection has ended; close_code() is the code of the server's close frame
  // (0 without one).
  bool closed() const { return closed_; }
  int close_code() const;
  // Reads until the connection ends (or `timeout`); returns whether it ended.
  bool wait_closed(std::chrono::milliseconds timeout = kWait);
  // Stops reading; the server's frames pile up in the socket buffers.
  void close_now();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool closed_ = false;
};

// A plain TCP connection for what a well-behaved client never writes: requests that are
// partial, malformed or held open, and WebSocket frames written by hand. Writes never block
// for longer than asked; reads are bounded.
class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(RawClient&& other) noexcept;
  RawClient& operator=(RawClient&&) = delete;
  RawClient(const RawClient&) = delete;

  // Connects to 127.0.0.1:port, from `source` when given.
  bool connect(std::uint16_t port, const std::string& source = "");
  // Writes as much of `bytes` as the connection takes within `timeout`; returns how many
  // bytes went out (fewer when the server stops reading or closes).
  std::size_t send(std::string_view bytes, std::chrono::milliseconds timeout = kWait);
  // Reads until a whole response head has arrived; returns its status, or 0 when the
  // connection ended or `timeout` passed first. What follows the head stays readable.
  int read_status(std::chrono::milliseconds timeout = kWait);
  // Reads until `text` has been received (since the connection began); false on end or timeout.
  bool read_until(std::string_view text, std::chrono::milliseconds timeout = kWait);
  // Reads (and discards) until the server closes the connection; false after `timeout`.
  bool wait_closed(std::chrono::milliseconds timeout = kWait);
  // Whether the server has closed the connection, by what has already arrived.
  bool closed_now();
  void close();
  const std::string& received() const { return received_; }

 private:
  // One read of what is there within `timeout`; false when nothing more will come.
  bool read_some(std::chrono::milliseconds timeout);

  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
  std::size_t head_end_ = 0;  // where the last response head read ended
};

// The request head of a WebSocket upgrade (Sec-WebSocket-Key valid unless given).
std::string upgrade_request(std::uint16_t port, const std::string& target, const std::string& extra_headers = "",
                            const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==");
// The head of a client frame (masked with a zero key, so the payload goes as it is).
std::string client_frame_head(bool fin, int opcode, std::uint64_t payload_size);

// The id of the "joined" message or empty.
inline std::string joined_id(const std::optional<nlohmann::json>& m) {
  if (!m || !m->is_object() || m->value("type", "") != "joined") return {};
  return m->value("id", "");
}

}  // namespace tir::server::testing
