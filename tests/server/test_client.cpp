#include "test_client.h"

#include <openssl/ssl.h>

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

}  // namespace tir::server::testing
