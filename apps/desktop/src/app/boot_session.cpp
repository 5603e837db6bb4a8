#include "app/boot_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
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

#include "app/command_reader.h"
#include "app/platform.h"
#include "base/signaling_url.h"
#include "base/crypto.h"
#include "base/form.h"
#include "base/hex.h"
#include "base/interval.h"
#include "base/json.h"
#include "base/log.h"
#include "base/message.h"
#include "base/notify.h"
#include "base/oneshot.h"
#include "base/queue.h"
#include "base/select.h"
#include "base/proof.h"
#include "platform/env.h"
#include "platform/random.h"
#include "app/console.h"
#include "signaling/call_event.h"
#include "call/session_control_impl.h"
#include "signaling/session_driver.h"
#include "signaling/ws_client.h"

namespace tir {

std::string standby_request_target(std::optional<std::string_view> computer_name) {
  std::string name = computer_name && is_valid_utf8(*computer_name) ? std::string(*computer_name)
                                                                     : std::string(kDefaultBootHostName);
  return std::string(kBootHostPath) + "?auth=password&name=" + form_encode(name);
}

// ---- the standby connection ----

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

Error transport_error(std::string_view step, const error_code& ec) {
  return Error(std::string(step) + ": " + ec.message());
}

struct FrameText {
  std::string text;
};
struct FrameBinary {};
struct StreamEnded {};  // end of stream or a close frame
struct StreamFailed {
  error_code ec;
};
using StandbyEvent = std::variant<FrameText, FrameBinary, StreamEnded, StreamFailed>;

// The connection. Every stream operation runs as a coroutine of its own on the connection's strand,
// started detached and never cancelled from outside: a caller that stops waiting drops the
// connection instead (`abort`), which makes the operation end with an error. (Cancelling an
// awaited co_spawn of another strand is unsafe in this Asio version: the cancellation can reach
// the operation after it has completed.) Results come back through one-shot channels and the inbox.
class StandbyConn {
 public:
  virtual ~StandbyConn() = default;
  // Starts the reader: every message goes to `inbox` (waiting for room), then one StreamEnded or
  // StreamFailed. Pings are answered by the stream itself.
  virtual void start_reading(Sender<StandbyEvent> inbox) = 0;
  // Writes one text frame; the result arrives on the returned channel.
  virtual OneshotReceiver<error_code> write_text(std::string text) = 0;
  // Sends a ping with an empty payload.
  virtual OneshotReceiver<error_code> ping() = 0;
  // Drops the connection without a closing handshake (any thread).
  virtual void abort() = 0;
  // Counts every pong received; `pong_notify` fires on each.
  std::atomic<std::uint64_t> pongs{0};
  Notify pong_notify;
};

template <class NextLayer>
class StandbyConnImpl final : public StandbyConn, public std::enable_shared_from_this<StandbyConnImpl<NextLayer>> {
 public:
  template <class... Args>
  explicit StandbyConnImpl(Executor strand, Args&&... args) : strand_(std::move(strand)), ws_(std::forward<Args>(args)...) {}

  websocket::stream<NextLayer>& ws() noexcept { return ws_; }

  void configure(const SecretString& authorization) {
    ws_.read_message_max(kStandbyMessageLimit);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    auto auth = std::make_shared<SecretString>(authorization.clone());
    ws_.set_option(websocket::stream_base::decorator(
        [auth](websocket::request_type& req) { req.set(beast::http::field::authorization, auth->view()); }));
    // Runs inside a read on the strand: only counts.
    std::weak_ptr<StandbyConnImpl> weak = this->shared_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      if (auto self = weak.lock()) {
        self->pongs.fetch_add(1);
        self->pong_notify.notify_one();
      }
    });
  }

  void start_reading(Sender<StandbyEvent> inbox) override {
    asio::co_spawn(strand_, read_loop(this->shared_from_this(), std::move(inbox)), asio::detached);
  }
  OneshotReceiver<error_code> write_text(std::string text) override {
    return run(do_write(this->shared_from_this(), std::move(text)));
  }
  OneshotReceiver<error_code> ping() override { return run(do_ping(this->shared_from_this())); }
  void abort() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      error_code ignored;
      beast::get_lowest_layer(self->ws_).shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws_).close(ignored);
    });
  }

 private:
  OneshotReceiver<error_code> run(Task<error_code> op) {
    auto [tx, rx] = make_oneshot<error_code>();
    auto slot = std::make_shared<OneshotSender<error_code>>(std::move(tx));
    asio::co_spawn(strand_, std::move(op), [slot](std::exception_ptr e, error_code ec) {
      (void)std::move(*slot).send(e ? error_code(asio::error::operation_aborted) : ec);
    });
    return std::move(rx);
  }

  static Task<void> read_loop(std::shared_ptr<StandbyConnImpl> self, Sender<StandbyEvent> inbox) {
    for (;;) {
      beast::flat_buffer buf;
      auto [ec, n] = co_await self->ws_.async_read(buf, kTuple);
      (void)n;
      StandbyEvent ev;
      bool last = true;
      if (ec == websocket::error::closed || ec == asio::error::eof) {
        ev = StreamEnded{};
      } else if (ec) {
        ev = StreamFailed{ec};
      } else if (self->ws_.got_text()) {
        ev = FrameText{beast::buffers_to_string(buf.data())};
        last = false;
      } else {
        ev = FrameBinary{};
        last = false;
      }
      auto sent = co_await inbox.send(std::move(ev));
      if (!sent || last) co_return;
    }
  }
  static Task<error_code> do_write(std::shared_ptr<StandbyConnImpl> self, std::string text) {
    auto [ec, n] = co_await self->ws_.async_write(asio::buffer(text), kTuple);
    (void)n;
    co_return ec;
  }
  static Task<error_code> do_ping(std::shared_ptr<StandbyConnImpl> self) {
    auto [ec] = co_await self->ws_.async_ping({}, kTuple);
    co_return ec;
  }

  Executor strand_;
  websocket::stream<NextLayer> ws_;
};

using PlainStandby = StandbyConnImpl<tcp::socket>;
using TlsStandby = StandbyConnImpl<ssl::stream<tcp::socket>>;

void tune_socket(tcp::socket& sock) {
  error_code ignored;
  sock.set_option(asio::socket_base::keep_alive(true), ignored);
  sock.set_option(tcp::no_delay(true), ignored);
}

// What a connect attempt shares with the session that waits for it.
struct ConnectAttempt {
  std::mutex mu;
  bool given_up = false;
  std::shared_ptr<StandbyConn> conn;  // once it exists, so that giving up can drop it

  bool publish(std::shared_ptr<StandbyConn> c) {
    std::lock_guard lk(mu);
    conn = std::move(c);
    return !given_up;
  }
  bool live() {
    std::lock_guard lk(mu);
    return !given_up;
  }
  void give_up() {
    std::shared_ptr<StandbyConn> c;
    {
      std::lock_guard lk(mu);
      given_up = true;
      c = conn;
    }
    if (c) c->abort();
  }
};

using ConnectResult = Result<std::shared_ptr<StandbyConn>>;

// Resolve, TCP, TLS for wss (system trust store, host-name check, SNI), WebSocket upgrade. Runs
// detached on the connection's strand; stops after any step once the session gave up.
Task<ConnectResult> connect_standby(Executor strand, SignalingUrl url, std::string target, SecretString authorization,
                                    std::shared_ptr<ConnectAttempt> attempt) {
  const std::string host = url.connect_host();
  tcp::resolver resolver(strand);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(url.port), kTuple);
  if (rec) co_return fail(transport_error("name resolution", rec));
  if (!attempt->live()) co_return fail("standby connect: given up");

  auto upgrade = [&](auto conn) -> Task<ConnectResult> {
    conn->configure(authorization);
    websocket::response_type res;
    auto [ec] = co_await conn->ws().async_handshake(res, url.host_header(), target, kTuple);
    if (ec == websocket::error::upgrade_declined) co_return fail("HTTP " + std::to_string(res.result_int()));
    if (ec) co_return fail(transport_error("websocket handshake", ec));
    co_return std::shared_ptr<StandbyConn>(conn);
  };

  if (!url.tls()) {
    auto conn = std::make_shared<PlainStandby>(strand, strand);
    if (!attempt->publish(conn)) co_return fail("standby connect: given up");
    auto [cec, ep] = co_await asio::async_connect(conn->ws().next_layer(), endpoints, kTuple);
    (void)ep;
    if (cec) co_return fail(transport_error("tcp connect", cec));
    tune_socket(conn->ws().next_layer());
    co_return co_await upgrade(conn);
  }

  ssl::context ctx(ssl::context::tls_client);
  error_code ctx_ec;
  ctx.set_default_verify_paths(ctx_ec);
  if (ctx_ec) co_return fail(transport_error("tls trust store", ctx_ec));
  ctx.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  auto conn = std::make_shared<TlsStandby>(strand, strand, ctx);
  if (!attempt->publish(conn)) co_return fail("standby connect: given up");
  SSL* handle = conn->ws().next_layer().native_handle();
  error_code addr_ec;
  asio::ip::make_address(host, addr_ec);
  if (!addr_ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str()) != 1)
      co_return fail("tls: cannot set the expected address");
  } else {
    SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(handle, host.c_str()) != 1) co_return fail("tls: cannot set the expected host name");
    if (SSL_set_tlsext_host_name(handle, host.c_str()) != 1) co_return fail("tls: cannot set the server name");
  }
  auto& sock = beast::get_lowest_layer(conn->ws());
  auto [cec, ep] = co_await asio::async_connect(sock, endpoints, kTuple);
  (void)ep;
  if (cec) co_return fail(transport_error("tcp connect", cec));
  tune_socket(sock);
  auto [hec] = co_await conn->ws().next_layer().async_handshake(ssl::stream_base::client, kTuple);
  if (hec) co_return fail(transport_error("tls handshake", hec));
  co_return co_await upgrade(conn);
}

// Starts the connect detached on `strand`; the outcome arrives on the returned channel.
OneshotReceiver<ConnectResult> start_connect(Executor strand, SignalingUrl url, std::string target,
                                             SecretString authorization, std::shared_ptr<ConnectAttempt> attempt) {
  auto [tx, rx] = make_oneshot<ConnectResult>();
  auto slot = std::make_shared<OneshotSender<ConnectResult>>(std::move(tx));
  asio::co_spawn(strand,
                 connect_standby(strand, std::move(url), std::move(target), std::move(authorization), attempt),
                 [slot, attempt](std::exception_ptr e, ConnectResult r) {
                   if (e) r = fail("standby connect: failed");
                   if (r && !attempt->live()) (*r)->abort();
                   (void)std::move(*slot).send(std::move(r));
                 });
  return std::move(rx);
}

class StandbySession {
 public:
  StandbySession(StopSignal::Receiver cancel, const Enrollment& enrollment, BootSessionEnv& env)
      : cancel_(std::move(cancel)), enrollment_(enrollment), env_(env), clock_(*env.clock),
        auth_(enrollment.verifier, env.random) {}

  ~StandbySession() {
    if (conn_) conn_->abort();
  }

  Task<Status> run() {
    // The address, the request and the credential.
    auto url = validate_signaling_url(enrollment_.server);
    if (!url) co_return std::unexpected(std::move(url.error()));
    const std::optional<std::string> name = env_.computer_name ? env_.computer_name() : computer_name();
    std::string target = standby_request_target(name ? std::optional<std::string_view>(*name) : std::nullopt);
    SecretString authorization;
    authorization.append(ByteView(std::string_view("Bearer ")));
    authorization.append(ByteView(enrollment_.credential));
    if (!is_valid_header_value(authorization.view())) co_return fail("authorization: not a valid header value");

    // Connect within 12 s; a cancel meanwhile ends the session at once.
    auto ex = co_await asio::this_coro::executor;
    Executor strand = asio::make_strand(ex);
    auto attempt = std::make_shared<ConnectAttempt>();
    auto outcome = start_connect(strand, std::move(*url), std::move(target), std::move(authorization), attempt);
    auto r = co_await select(outcome.recv(), clock_.sleep_for(kStandbyConnectLimit), cancel_.changed());
    if (r.index() != 0) {
      attempt->give_up();
      if (r.index() == 1) co_return fail("standby connect: timed out");
      co_return Status{};
    }
    auto& connected = std::get<0>(r);
    if (!connected) co_return fail("standby connect: failed");
    if (!*connected) co_return std::unexpected(std::move(connected->error()));
    conn_ = std::move(**connected);

    auto [inbox_tx, inbox] = make_queue<StandbyEvent>(4);
    conn_->start_reading(std::move(inbox_tx));

    // Nothing is sent first; the liveness timer's first tick is consumed at once.
    Interval liveness(clock_, kStandbyPingPeriod);
    co_await liveness.tick();
    bool ping_outstanding = false;
    std::uint64_t pongs_seen = conn_->pongs.load();

    for (;;) {
      auto ev = co_await select(cancel_.changed(), inbox.recv(), liveness.tick(), conn_->pong_notify.notified());
      switch (ev.index()) {
        case 0:
          co_return Status{};
        case 1: {
          auto& got = std::get<1>(ev);
          if (!got) co_return fail("standby connection: reader ended");
          auto st = co_await on_event(std::move(*got));
          if (!st) co_return std::unexpected(std::move(st.error()));
          if (!*st) co_return Status{};
          break;
        }
        case 2: {
          if (ping_outstanding) co_return fail(std::string(kBootPingTimeoutText));
          auto st = co_await send_bounded(conn_->ping());
          if (!st) co_return st;
          ping_outstanding = true;
          break;
        }
        case 3:
          break;
      }
      // A pong (of any payload) clears the outstanding ping.
      if (auto seen = conn_->pongs.load(); seen != pongs_seen) {
        pongs_seen = seen;
        ping_outstanding = false;
      }
    }
  }

 private:
  // One event of the connection: false ends the session with success.
  Task<Result<bool>> on_event(StandbyEvent ev) {
    if (auto* failed = std::get_if<StreamFailed>(&ev)) co_return fail(transport_error("standby read", failed->ec));
    if (std::holds_alternative<StreamEnded>(ev)) co_return false;
    if (std::holds_alternative<FrameBinary>(ev)) co_return true;
    auto& text = std::get<FrameText>(ev).text;
    auto message = parse_message(text);
    if (!message) co_return std::unexpected(std::move(message.error()));
    auto answer = auth_.on_message(*message, clock_.now());
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (*answer) {
      auto st = co_await send_bounded(conn_->write_text(to_json_text(**answer)));
      if (!st) co_return std::unexpected(std::move(st.error()));
    }
    co_return true;
  }

  // A write with the 5-second limit; an error or the time-out ends the session (which drops the
  // connection, so a write still under way ends too).
  Task<Status> send_bounded(OneshotReceiver<error_code> done) {
    auto r = co_await select(done.recv(), clock_.sleep_for(kStandbySendLimit));
    if (r.index() == 1) co_return fail("standby send: timed out");
    auto& ec = std::get<0>(r);
    if (!ec) co_return fail("standby send: aborted");
    if (*ec) co_return fail(transport_error("standby send", *ec));
    co_return Status{};
  }

  StopSignal::Receiver cancel_;
  const Enrollment& enrollment_;
  BootSessionEnv& env_;
  Clock& clock_;
  StandbyAuth auth_;
  std::shared_ptr<StandbyConn> conn_;
};

}  // namespace

Task<Status> run_boot_host_session(StopSignal::Receiver cancel, const Enrollment& enrollment, BootSessionEnv env) {
  if (!env.clock) env.clock = &SystemClock::instance();
  if (enrollment.desktop) {
    if (env.run_desktop) co_return co_await env.run_desktop(std::move(cancel), enrollment);
    co_return co_await run_console_bound_session(std::move(cancel), enrollment, std::move(env));
  }
  StandbySession session(std::move(cancel), enrollment, env);
  co_return co_await session.run();
}

Task<Status> run_console_bound_session(StopSignal::Receiver cancel, const Enrollment& enrollment, BootSessionEnv benv) {
  Clock& clock = benv.clock ? *benv.clock : SystemClock::instance();
  BlockingPool* blocking = benv.blocking;
  std::unique_ptr<BlockingPool> own_pool;
  if (!blocking) {
    own_pool = std::make_unique<BlockingPool>(2);
    blocking = own_pool.get();
  }
  SessionLaunch launch;
  launch.server = enrollment.server;
  launch.enrollment = enrollment.clone();
  launch.role = SessionRole::Host;

  CallEnv call_env;
  call_env.platform = desktop_platform();
  call_env.platform.clock = &clock;
  call_env.blocking = blocking;
  // No desktop service yet (`connect_console` stays empty): the console hand-over fails.
  SessionEnv env;
  env.call_state_new = make_call_state_factory(std::move(call_env));
  env.blocking = blocking;
  env.clock = &clock;
  if (benv.computer_name) env.computer_name = std::move(benv.computer_name);

  // Nothing is ever sent on this channel; it only has to exist for the driver.
  auto [commands, command_rx] = make_queue<CallEvent>(kCommandChannelCapacity);
  co_return co_await signaling_run_session(std::move(launch), std::move(cancel), std::nullopt, std::move(commands),
                                           command_rx, nullptr, std::move(env));
}

}  // namespace tir
