#include "test_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tir::server::testing {

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Runs the io_context until `done` or the timeout; returns whether `done` became true.
bool run_until(asio::io_context& ioc, const bool& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  ioc.restart();
  while (!done) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    ioc.run_one_for(end - now);
  }
  return done;
}

std::string default_host(std::uint16_t port, const ClientOptions& o) {
  return o.host_header.empty() ? "127.0.0.1:" + std::to_string(port) : o.host_header;
}

// Binds the stream's socket to the source address of the options, when there is one.
void bind_source(beast::tcp_stream& stream, const ClientOptions& o) {
  if (o.source.empty()) return;
  beast::error_code ec;
  stream.socket().open(tcp::v4(), ec);
  if (!ec) stream.socket().bind(tcp::endpoint(asio::ip::make_address(o.source), 0), ec);
}

}  // namespace

HttpReply http_request(std::uint16_t port, http::verb verb, const std::string& target, const std::string& body,
                       const ClientOptions& options) {
  asio::io_context ioc;
  HttpReply reply;
  bool done = false;
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, default_host(port, options));
  if (!options.content_type.empty() && verb == http::verb::post) req.set(http::field::content_type, options.content_type);
  if (!options.authorization.empty()) req.set(http::field::authorization, options.authorization);
  req.body() = body;
  req.keep_alive(false);
  req.prepare_payload();

  auto run = [&](auto& stream) -> asio::awaitable<void> {
    constexpr auto t = asio::as_tuple(asio::use_awaitable);
    bind_source(beast::get_lowest_layer(stream), options);
    auto [ec] = co_await beast::get_lowest_layer(stream).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), t);
    if (ec) co_return;
    if constexpr (!std::is_same_v<std::decay_t<decltype(stream)>, beast::tcp_stream>) {
      SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
      stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
      auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, t);
      if (hec) co_return;
    }
    auto [wec, wn] = co_await http::async_write(stream, req, t);
    if (wec) co_return;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    auto [rec, rn] = co_await http::async_read(stream, buffer, res, t);
    if (rec) co_return;
    reply.status = static_cast<int>(res.result_int());
    reply.body = res.body();
  };
  if (options.tls) {
    beast::ssl_stream<beast::tcp_stream> stream(ioc, *options.tls);
    asio::co_spawn(ioc, run(stream), [&](std::exception_ptr) { done = true; });
    run_until(ioc, done, options.timeout);
  } else {
    beast::tcp_stream stream(ioc);
    asio::co_spawn(ioc, run(stream), [&](std::exception_ptr) { done = true; });
    run_until(ioc, done, options.timeout);
  }
  return reply;
}

struct WsClient::Impl {
  asio::io_context ioc;
  std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
  std::optional<asio::ssl::context*> tls;
  beast::flat_buffer buffer;
  int close_code = 0;

  template <class F>
  auto visit(F&& f) {
    return std::visit(
        [&](auto& p) {
          if constexpr (std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) {
            return;
          } else {
            f(*p);
          }
        },
        ws);
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() = default;

int WsClient::connect(std::uint16_t port, const std::string& target, const ClientOptions& options) {
  int status = 0;
  bool done = false;
  auto decorate = [&](websocket::request_type& req) {
    if (!options.authorization.empty()) req.set(http::field::authorization, options.authorization);
  };
  auto run = [&](auto& ws) -> asio::awaitable<void> {
    constexpr auto t = asio::as_tuple(asio::use_awaitable);
    bind_source(beast::get_lowest_layer(ws), options);
    auto [ec] = co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), t);
    if (ec) co_return;
    if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TlsWs>) {
      SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
      ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("localhost"));
      auto [hec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, t);
      if (hec) co_return;
    }
    ws.set_option(websocket::stream_base::decorator(decorate));
    ws.read_message_max(options.max_message);
    websocket::response_type res;
    auto [hec] = co_await ws.async_handshake(res, default_host(port, options), target, t);
    status = static_cast<int>(res.result_int());
    if (hec && status == 101) status = 0;
  };
  if (options.tls) {
    impl_->ws = std::make_unique<TlsWs>(impl_->ioc, *options.tls);
    auto& ws = *std::get<std::unique_ptr<TlsWs>>(impl_->ws);
    asio::co_spawn(impl_->ioc, run(ws), [&](std::exception_ptr) { done = true; });
  } else {
    impl_->ws = std::make_unique<PlainWs>(impl_->ioc);
    auto& ws = *std::get<std::unique_ptr<PlainWs>>(impl_->ws);
    asio::co_spawn(impl_->ioc, run(ws), [&](std::exception_ptr) { done = true; });
  }
  run_until(impl_->ioc, done, options.timeout);
  if (status != 101) closed_ = true;
  return status;
}

void WsClient::send_text(const std::string& text) {
  bool done = false;
  impl_->visit([&](auto& ws) {
    ws.text(true);
    ws.async_write(asio::buffer(text), [&](beast::error_code, std::size_t) { done = true; });
  });
  run_until(impl_->ioc, done, kWait);
}

void WsClient::send_binary(const std::string& bytes) {
  bool done = false;
  impl_->visit([&](auto& ws) {
    ws.binary(true);
    ws.async_write(asio::buffer(bytes), [&](beast::error_code, std::size_t) { done = true; });
  });
  run_until(impl_->ioc, done, kWait);
}

std::optional<std::string> WsClient::recv_text(std::chrono::milliseconds timeout) {
  if (closed_) return std::nullopt;
  bool done = false;
  beast::error_code error;
  impl_->buffer.clear();
  impl_->visit([&](auto& ws) {
    ws.async_read(impl_->buffer, [&](beast::error_code ec, std::size_t) {
      error = ec;
      done = true;
    });
  });
  if (!run_until(impl_->ioc, done, timeout)) {
    // Give up on this read: cancel it and let the cancellation finish.
    impl_->visit([&](auto& ws) { beast::get_lowest_layer(ws).cancel(); });
    run_until(impl_->ioc, done, std::chrono::seconds(5));
    // A cancelled WebSocket read leaves the stream unusable.
    closed_ = true;
    return std::nullopt;
  }
  if (error) {
    closed_ = true;
    impl_->visit([&](auto& ws) { impl_->close_code = ws.reason().code; });
    return std::nullopt;
  }
  return beast::buffers_to_string(impl_->buffer.data());
}

std::optional<nlohmann::json> WsClient::recv(std::chrono::milliseconds timeout) {
  auto text = recv_text(timeout);
  if (!text) return std::nullopt;
  return nlohmann::json::parse(*text, nullptr, false);
}

std::optional<nlohmann::json> WsClient::recv_type(const std::string& type, std::chrono::milliseconds timeout) {
  for (;;) {
    auto m = recv(timeout);
    if (!m) return std::nullopt;
    if (m->is_object() && m->value("type", "") == type) return m;
  }
}

std::optional<std::vector<nlohmann::json>> WsClient::drain_until_echo(std::uint64_t n) {
  send({{"type", "heartbeat"}, {"n", n}});
  std::vector<nlohmann::json> before;
  for (;;) {
    auto m = recv();
    if (!m) return std::nullopt;
    if (m->is_object() && m->value("type", "") == "heartbeat" && (*m)["n"] == n) return before;
    before.push_back(*m);
  }
}

int WsClient::close_code() const { return impl_->close_code; }

bool WsClient::wait_closed(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    recv_text(left);
  }
  return true;
}

void WsClient::close_now() {
  impl_->visit([&](auto& ws) {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  });
  closed_ = true;
}

// ---- RawClient ----

RawClient::~RawClient() { close(); }

RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ended_(other.ended_),
      received_(std::move(other.received_)),
      head_end_(other.head_end_) {}

bool RawClient::connect(std::uint16_t port, const std::string& source) {
  close();
  ended_ = false;
  received_.clear();
  head_end_ = 0;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close();
      return false;
    }
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close();
    return false;
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return true;
}

std::size_t RawClient::send(std::string_view bytes, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return sent;
}

bool RawClient::read_some(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready == 0) return true;
  if (ready < 0) return errno == EINTR;
  char chunk[16384];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n > 0) {
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  ended_ = true;  // end of stream or reset
  return false;
}

int RawClient::read_status(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto head = received_.find("\r\n\r\n", head_end_);
    if (head != std::string::npos) {
      std::string_view text(received_.data() + head_end_, head - head_end_);
      head_end_ = head + 4;
      if (!text.starts_with("HTTP/1.") || text.size() < 12) return 0;
      int status = std::stoi(std::string(text.substr(9, 3)));
      // The next head begins after this one's body.
      std::string lower(text);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        head_end_ += std::stoul(lower.substr(at + 17));
      }
      return status;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(left)) return 0;
  }
}

bool RawClient::read_until(std::string_view text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (received_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(left)) return false;
  }
  return true;
}

bool RawClient::wait_closed(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!ended_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    read_some(left);
    // Keep memory small when the server sends a lot before closing.
    if (received_.size() > (1u << 20)) {
      received_.clear();
      head_end_ = 0;
    }
  }
  return true;
}

bool RawClient::closed_now() {
  while (!ended_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (!read_some(std::chrono::milliseconds(0))) break;
  }
  return true;
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ended_ = true;
}

std::string upgrade_request(std::uint16_t port, const std::string& target, const std::string& extra_headers,
                            const std::string& key) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n" +
         (key.empty() ? "" : "Sec-WebSocket-Key: " + key + "\r\n") + extra_headers + "\r\n";
}

std::string client_frame_head(bool fin, int opcode, std::uint64_t payload_size) {
  std::string head;
  head.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
  if (payload_size < 126) {
    head.push_back(static_cast<char>(0x80 | payload_size));
  } else if (payload_size <= 0xFFFF) {
    head.push_back(static_cast<char>(0x80 | 126));
    head.push_back(static_cast<char>(payload_size >> 8));
    head.push_back(static_cast<char>(payload_size & 0xFF));
  } else {
    head.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((payload_size >> shift) & 0xFF));
  }
  head.append(4, '\0');  // masking key 0: the masked payload equals the payload
  return head;
}

}  // namespace tir::server::testing
