#include "signaling/ws_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/notify.h"
#include "base/select.h"

namespace tir {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

bool is_valid_header_value(std::string_view value) noexcept {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c >= 0x7f) return false;  // control characters, DEL and every non-ASCII byte
  }
  return true;
}

Status set_bearer(SecretString& header, ByteView credential) {
  SecretString value;
  value.append(ByteView(std::string_view("Bearer ")));
  value.append(credential);
  if (!is_valid_header_value(value.view())) return fail("authorization: not a valid header value");
  header = std::move(value);
  return {};
}

Task<void> ws_reader_task(std::shared_ptr<WsConnection> conn, Sender<WsEvent> inbox) {
  for (;;) {
    auto ev = co_await conn->read();
    const bool last = std::holds_alternative<WsClosed>(ev) || std::holds_alternative<WsFailed>(ev);
    auto sent = co_await inbox.send(std::move(ev));
    if (!sent || last) co_return;
  }
}

Task<std::optional<error_code>> ws_bounded(Clock& clock, Clock::TimePoint deadline, Task<error_code> op) {
  auto ex = co_await asio::this_coro::executor;
  auto handle = spawn(ex, std::move(op));
  auto r = co_await select_from(0, handle.join(), clock.sleep_until(deadline));
  if (r.index() == 1) co_return std::nullopt;
  auto& joined = std::get<0>(r);
  if (!joined) co_return asio::error::operation_aborted;
  co_return *joined;
}

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

Error transport_error(std::string_view step, const error_code& ec) {
  std::string text(step);
  text += ": ";
  text += ec.message();
  return Error(std::move(text));
}

// Keep-alive so that a half-open connection is noticed even while nothing is sent, with the
// signaling timings when asked (a caller with pings of its own keeps the system's); the socket
// sends with MSG_NOSIGNAL (Asio does on Linux), so a closed peer gives an error, never SIGPIPE.
void tune_socket(tcp::socket& sock, bool keep_alive_timings) {
  error_code ignored;
  sock.set_option(asio::socket_base::keep_alive(true), ignored);
  sock.set_option(tcp::no_delay(true), ignored);
  if (!keep_alive_timings) return;
  int fd = sock.native_handle();
  int idle = kKeepAliveIdleSeconds;
  int interval = kKeepAliveIntervalSeconds;
  int probes = kKeepAliveProbes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

template <class NextLayer>
void configure_ws(websocket::stream<NextLayer>& ws, std::size_t message_limit) {
  ws.read_message_max(message_limit);
  ws.write_buffer_bytes(kWsWriteBuffer);
  ws.auto_fragment(false);
  ws.text(true);
  // No built-in timers: every wait of the session has its own bound on the session's clock.
  ws.set_option(websocket::stream_base::timeout{
      websocket::stream_base::none(), websocket::stream_base::none(), false});
}

// While alive, a terminal cancellation of the awaiting task calls `stop` (on that task's strand)
// instead of reaching the operation the task waits for.
class CancelHook {
 public:
  template <class Stop>
  CancelHook(asio::cancellation_slot slot, Stop stop) : slot_(slot) {
    if (slot_.is_connected()) slot_.assign([stop = std::move(stop)](asio::cancellation_type_t) { stop(); });
  }
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;
  ~CancelHook() {
    if (slot_.is_connected()) slot_.clear();
  }

 private:
  asio::cancellation_slot slot_;
};

// Runs `op` on `strand` and waits for it. No cancellation is handed to the operation: Asio would
// pass it to the other strand by a pointer that dangles once the operation has ended. Cancelling
// the wait calls `stop` instead, which must make the operation end soon (it closes the socket);
// the wait then ends with the operation's result and the task's next wait throws.
template <class T, class Stop>
Task<T> run_on(Executor strand, Task<T> op, Stop stop) {
  auto state = co_await asio::this_coro::cancellation_state;
  CancelHook hook(state.slot(), std::move(stop));
  co_return co_await asio::co_spawn(strand, std::move(op),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// The stream owner shared by the reader, the writer and the connector.
template <class NextLayer>
class WsConnImpl final : public WsConnection, public std::enable_shared_from_this<WsConnImpl<NextLayer>> {
 public:
  template <class... Args>
  explicit WsConnImpl(Executor strand, Args&&... args)
      : strand_(std::move(strand)), ws_(std::forward<Args>(args)...) {}

  websocket::stream<NextLayer>& ws() noexcept { return ws_; }
  const Executor& strand() const noexcept { return strand_; }

  // Counts pongs; the callback runs inside a read on the strand.
  void watch_pongs() {
    ws_.control_callback([weak = this->weak_from_this()](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      if (auto self = weak.lock()) {
        self->pongs_.fetch_add(1);
        self->pong_notify_.notify_one();
      }
    });
  }

  // An aborted read, write or close closes the socket: the stream is unusable after a cancelled
  // operation anyway.
  Task<WsEvent> read() override {
    auto op = do_read(this->shared_from_this());
    auto stop = stopper();
    co_return co_await run_on(strand_, std::move(op), std::move(stop));
  }

  Task<error_code> write_text(std::string text) override {
    auto op = do_write(this->shared_from_this(), std::move(text));
    auto stop = stopper();
    co_return co_await run_on(strand_, std::move(op), std::move(stop));
  }

  Task<error_code> ping() override {
    auto op = do_ping(this->shared_from_this());
    auto stop = stopper();
    co_return co_await run_on(strand_, std::move(op), std::move(stop));
  }

  std::uint64_t pongs() const noexcept override { return pongs_.load(); }
  Task<void> pong_received() override { return pong_notify_.notified(); }

  Task<error_code> close(std::uint16_t code) override {
    auto op = do_close(this->shared_from_this(), code);
    auto stop = stopper();
    co_return co_await run_on(strand_, std::move(op), std::move(stop));
  }

  void abort() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      error_code ignored;
      beast::get_lowest_layer(self->ws_).shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).close(ignored);
    });
  }

 private:
  auto stopper() {
    return [weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->abort();
    };
  }
  static Task<WsEvent> do_read(std::shared_ptr<WsConnImpl> self) {
    beast::flat_buffer buf;
    auto [ec, n] = co_await self->ws_.async_read(buf, kTuple);
    (void)n;
    if (ec == websocket::error::closed) {
      auto reason = self->ws_.reason();
      if (reason.code == websocket::close_code::none) co_return WsClosed{};
      co_return WsClosed{static_cast<std::uint16_t>(reason.code)};
    }
    if (ec) co_return WsFailed{ec};
    if (self->ws_.got_text()) co_return WsText{beast::buffers_to_string(buf.data())};
    co_return WsBinary{};
  }

  static Task<error_code> do_write(std::shared_ptr<WsConnImpl> self, std::string text) {
    auto [ec, n] = co_await self->ws_.async_write(asio::buffer(text), kTuple);
    (void)n;
    co_return ec;
  }

  static Task<error_code> do_ping(std::shared_ptr<WsConnImpl> self) {
    auto [ec] = co_await self->ws_.async_ping({}, kTuple);
    co_return ec;
  }

  static Task<error_code> do_close(std::shared_ptr<WsConnImpl> self, std::uint16_t code) {
    const websocket::close_reason reason(code);
    auto [ec] = co_await self->ws_.async_close(reason, kTuple);
    co_return ec;
  }

  Executor strand_;
  websocket::stream<NextLayer> ws_;
  std::atomic<std::uint64_t> pongs_{0};
  Notify pong_notify_;
};

using PlainConn = WsConnImpl<tcp::socket>;
using TlsConn = WsConnImpl<ssl::stream<tcp::socket>>;

class WsConnectorImpl final : public WsConnector, public std::enable_shared_from_this<WsConnectorImpl> {
 public:
  explicit WsConnectorImpl(const Executor& ex) : strand_(asio::make_strand(ex)), resolver_(strand_) {}

  // Aborting the task that waits here cancels the connector (as `cancel` does).
  Task<std::expected<std::shared_ptr<WsConnection>, WsConnectError>> connect(WsRequest request) override {
    auto op = do_connect(shared_from_this(), std::move(request));
    auto stop = [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->cancel();
    };
    co_return co_await run_on(strand_, std::move(op), std::move(stop));
  }

  void cancel() override {
    {
      std::lock_guard lk(mu_);
      cancelled_ = true;
    }
    asio::post(strand_, [self = shared_from_this()] {
      self->resolver_.cancel();
      std::shared_ptr<WsConnection> c;
      {
        std::lock_guard lk(self->mu_);
        c = self->pending_;
      }
      if (c) c->abort();
    });
  }

 private:
  using Outcome = std::expected<std::shared_ptr<WsConnection>, WsConnectError>;

  bool cancelled() {
    std::lock_guard lk(mu_);
    return cancelled_;
  }
  void set_pending(std::shared_ptr<WsConnection> c) {
    std::lock_guard lk(mu_);
    pending_ = std::move(c);
  }
  static std::unexpected<WsConnectError> failure(Error cause, unsigned status = 0) {
    return std::unexpected(WsConnectError{status, std::move(cause)});
  }
  static std::unexpected<WsConnectError> aborted() {
    return failure(transport_error("connect", asio::error::operation_aborted));
  }

  template <class Conn>
  static Task<Outcome> upgrade(std::shared_ptr<WsConnectorImpl> self, std::shared_ptr<Conn> conn,
                               const WsRequest& request) {
    auto& ws = conn->ws();
    configure_ws(ws, request.message_limit);
    conn->watch_pongs();
    if (!request.authorization.empty()) {
      // Copied into the request when the handshake builds it; never printed.
      auto auth = std::make_shared<SecretString>(request.authorization.clone());
      ws.set_option(websocket::stream_base::decorator([auth](websocket::request_type& req) {
        req.set(beast::http::field::authorization, auth->view());
      }));
    }
    websocket::response_type res;
    const std::string host = request.url.host_header();
    auto [ec] = co_await ws.async_handshake(res, host, request.target, kTuple);
    if (ec == websocket::error::upgrade_declined) {
      unsigned status = res.result_int();
      co_return failure(Error("HTTP " + std::to_string(status)), status);
    }
    if (ec) co_return failure(transport_error("websocket handshake", ec));
    if (self->cancelled()) co_return aborted();
    self->set_pending(nullptr);
    co_return std::shared_ptr<WsConnection>(std::move(conn));
  }

  static Task<Outcome> do_connect(std::shared_ptr<WsConnectorImpl> self, WsRequest request) {
    if (self->cancelled()) co_return aborted();
    const std::string host = request.url.connect_host();
    const std::string port = std::to_string(request.url.port);
    auto [rec, endpoints] = co_await self->resolver_.async_resolve(host, port, kTuple);
    if (rec) co_return failure(transport_error("name resolution", rec));
    if (self->cancelled()) co_return aborted();

    if (!request.url.tls()) {
      auto conn = std::make_shared<PlainConn>(self->strand_, self->strand_);
      self->set_pending(conn);
      auto [cec, ep] = co_await asio::async_connect(conn->ws().next_layer(), endpoints, kTuple);
      (void)ep;
      if (cec) co_return failure(transport_error("tcp connect", cec));
      if (self->cancelled()) co_return aborted();
      tune_socket(conn->ws().next_layer(), request.tune_keep_alive);
      co_return co_await upgrade(self, conn, request);
    }

    // The SSL object of the stream keeps its own reference to the context.
    ssl::context ctx(ssl::context::tls_client);
    error_code ctx_ec;
    // The system trust store; OpenSSL's default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
    ctx.set_default_verify_paths(ctx_ec);
    if (ctx_ec) co_return failure(transport_error("tls trust store", ctx_ec));
    ctx.set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);

    auto conn = std::make_shared<TlsConn>(self->strand_, self->strand_, ctx);
    self->set_pending(conn);
    SSL* ssl_handle = conn->ws().next_layer().native_handle();
    error_code addr_ec;
    asio::ip::make_address(host, addr_ec);
    const bool is_ip = !addr_ec;
    if (is_ip) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), host.c_str()) != 1)
        co_return failure(Error("tls: cannot set the expected address"));
    } else {
      SSL_set_hostflags(ssl_handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl_handle, host.c_str()) != 1)
        co_return failure(Error("tls: cannot set the expected host name"));
      if (SSL_set_tlsext_host_name(ssl_handle, host.c_str()) != 1)
        co_return failure(Error("tls: cannot set the server name"));
    }

    auto& sock = beast::get_lowest_layer(conn->ws());
    auto [cec, ep] = co_await asio::async_connect(sock, endpoints, kTuple);
    (void)ep;
    if (cec) co_return failure(transport_error("tcp connect", cec));
    if (self->cancelled()) co_return aborted();
    tune_socket(sock, request.tune_keep_alive);
    auto [hec] = co_await conn->ws().next_layer().async_handshake(ssl::stream_base::client, kTuple);
    if (hec) co_return failure(transport_error("tls handshake", hec));
    if (self->cancelled()) co_return aborted();
    co_return co_await upgrade(self, conn, request);
  }

  Executor strand_;
  tcp::resolver resolver_;
  std::mutex mu_;
  bool cancelled_ = false;
  std::shared_ptr<WsConnection> pending_;
};

}  // namespace

std::shared_ptr<WsConnector> WsConnector::create(const Executor& ex) {
  return std::make_shared<WsConnectorImpl>(ex);
}

}  // namespace tir
