#include "server/server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <functional>
#include <iostream>
#include <limits>
#include <set>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

#include "base/json.h"
#include "base/secret.h"
#include "server/accounts.h"
#include "server/auth.h"
#include "server/hub.h"
#include "server/origin.h"

namespace tir::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto tok = asio::as_tuple(asio::use_awaitable);
// Request bodies: the sign-in API and every other path take at most 4 KiB, the test controls
// (with the flag) 256 KiB. A request declaring more is refused at its headers.
constexpr std::size_t kApiBodyLimit = 4096;
constexpr std::size_t kControlBodyLimit = 256 * 1024;
constexpr std::size_t kHeaderLimit = 8 * 1024;
// What one connection buffers of a request besides its body (the headers and read-ahead).
constexpr std::size_t kReadBufferLimit = 16 * 1024;
constexpr auto kWriteTimeout = 10s;
constexpr auto kStallHold = 600s;
constexpr std::string_view kServerName = "tirnavelo-server";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response json_response(unsigned status, const nlohmann::json& body, unsigned version, bool keep_alive) {
  Response res{static_cast<http::status>(status), version};
  res.set(http::field::server, kServerName);
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = to_json_text(body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

Response error_response(unsigned status, std::string_view text, unsigned version, bool keep_alive = true) {
  return json_response(status, {{"error", text}}, version, keep_alive);
}

struct Form {
  std::map<std::string, std::string> plain;
  SecretString password;
  bool has_password = false;
};

// application/x-www-form-urlencoded; nullopt when malformed or a key repeats. The password
// value goes straight into a secret buffer.
std::optional<Form> parse_form(std::string_view body) {
  Form form;
  if (body.empty()) return form;
  auto params = boost::urls::parse_query(body);
  if (!params) return std::nullopt;
  std::set<std::string> seen;
  for (auto p : *params) {
    std::string key = p.key.decode(boost::urls::encoding_opts(true));
    if (!seen.insert(key).second) return std::nullopt;
    std::string value = p.has_value ? p.value.decode(boost::urls::encoding_opts(true)) : std::string();
    if (key == "password" || key == "token") {
      form.password = SecretString::take(value);
      form.has_password = key == "password";
      if (key == "token") form.plain.emplace(key, std::string(form.password.view()));
    } else {
      form.plain.emplace(std::move(key), std::move(value));
    }
  }
  return form;
}

// Completion of every spawned connection task: an exception ends that task only (it is
// reported without request data), never the server.
void report_exception(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::cerr << "tirnavelo-server: connection task failed: " << ex.what() << "\n";
  } catch (...) {
    std::cerr << "tirnavelo-server: connection task failed\n";
  }
}

template <class Stream>
tcp::socket& raw_socket(Stream& s) {
  return beast::get_lowest_layer(s).socket();
}

void close_socket(beast::tcp_stream& s) {
  boost::system::error_code ignore;
  s.socket().close(ignore);
}

// A Sec-WebSocket-Key must be the base64 text of 16 bytes: 22 base64 digits and "==".
bool valid_websocket_key(std::string_view key) {
  if (key.size() != 24 || key.substr(22) != "==") return false;
  return std::all_of(key.begin(), key.begin() + 22, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

// The status for a request that could not be read, or 0 when there is nobody left to answer
// (the client went away, or the connection was closed on purpose).
unsigned status_for_read_error(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) return 400;
  return 0;
}

// The path of a request target (without the query).
std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

// Every open TCP connection as the listener counts it, and the deadlines on the server's clock
// that the sweep enforces. Shared with the objects that register in it, so that their
// destructors stay safe in any order at shutdown.
struct ConnectionBook {
  struct Entry {
    std::int64_t at;
    bool http;  // closed at shutdown (WebSocket peers get a close frame from the hub instead)
    std::function<void()> expire;
  };
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

  std::size_t open = 0;
  std::unordered_map<std::string, std::size_t> per_address;
  std::size_t request_bytes = 0;
  std::unordered_map<std::uint64_t, Entry> deadlines;
  std::uint64_t next_id = 1;

  // Calls `expire` of every deadline that is due (or of every HTTP one with `all_http`).
  void expire(std::int64_t now, bool all_http = false) {
    std::vector<std::function<void()>> due;
    for (auto& [id, e] : deadlines) {
      if (e.at <= now || (all_http && e.http)) {
        e.at = kNever;
        due.push_back(e.expire);
      }
    }
    for (auto& f : due) f();
  }
};

// One accepted connection's place in the counts (total and per client address).
class Slot {
 public:
  Slot(std::shared_ptr<ConnectionBook> book, std::string address) : book_(std::move(book)), address_(std::move(address)) {
    ++book_->open;
    ++book_->per_address[address_];
  }
  Slot(Slot&& o) noexcept : book_(std::move(o.book_)), address_(std::move(o.address_)) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (!book_) return;
    --book_->open;
    auto it = book_->per_address.find(address_);
    if (it != book_->per_address.end() && --it->second == 0) book_->per_address.erase(it);
  }

 private:
  std::shared_ptr<ConnectionBook> book_;
  std::string address_;
};

// A deadline on the server's clock, registered for the owner's lifetime. When it has passed,
// the sweep calls `expire`, which closes the connection.
class Deadline {
 public:
  Deadline(std::shared_ptr<ConnectionBook> book, bool http, std::function<void()> expire)
      : book_(std::move(book)), id_(book_->next_id++) {
    book_->deadlines.emplace(id_, ConnectionBook::Entry{ConnectionBook::kNever, http, std::move(expire)});
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { forget(); }
  // Unregisters it for good (the connection has been handed to another owner).
  void forget() { book_->deadlines.erase(id_); }
  void arm_at(std::int64_t at) {
    if (auto it = book_->deadlines.find(id_); it != book_->deadlines.end()) it->second.at = at;
  }
  void disarm() { arm_at(ConnectionBook::kNever); }
  bool armed() const {
    auto it = book_->deadlines.find(id_);
    return it != book_->deadlines.end() && it->second.at != ConnectionBook::kNever;
  }

 private:
  std::shared_ptr<ConnectionBook> book_;
  std::uint64_t id_;
};

// The bytes one connection holds of a request being read, as counted in the book.
class HeldBytes {
 public:
  explicit HeldBytes(std::shared_ptr<ConnectionBook> book) : book_(std::move(book)) {}
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { set(0); }
  void set(std::size_t n) {
    book_->request_bytes = book_->request_bytes - n_ + n;
    n_ = n;
  }

 private:
  std::shared_ptr<ConnectionBook> book_;
  std::size_t n_ = 0;
};

}  // namespace

struct Server::Impl {
  // Declared first: destroyed last, after everything that holds its timers and sockets.
  asio::io_context ioc{1};
  ServerConfig config;
  std::shared_ptr<Clock> clock;
  ManualClock* manual = nullptr;
  std::optional<asio::ssl::context> ssl;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer sweep_timer{ioc};
  TokenStore tokens;
  LoginGuard guard;
  AccountStore accounts;
  Hub hub;
  asio::thread_pool pool{2};
  std::thread thread;
  std::promise<void> finished;
  std::shared_future<void> finished_future{finished.get_future().share()};
  std::uint16_t bound_port = 0;
  std::shared_ptr<ConnectionBook> book = std::make_shared<ConnectionBook>();
  bool stopping = false;
  bool started = false;

  Impl(ServerConfig c, std::shared_ptr<Clock> clk)
      : config(std::move(c)),
        clock(std::move(clk)),
        guard(config.login),
        accounts(config.accounts),
        hub(*clock, tokens, config.hub) {}

  std::int64_t mono() const { return clock->mono_ms(); }

  void sweep() {
    book->expire(mono());
    hub.sweep();
    tokens.sweep(clock->unix_ms());
    guard.sweep(mono());
  }

  asio::awaitable<void> sweep_loop() {
    for (;;) {
      sweep_timer.expires_after(1s);
      auto [ec] = co_await sweep_timer.async_wait(tok);
      if (ec || stopping) co_return;
      sweep();
    }
  }

  asio::awaitable<void> accept_loop() {
    asio::steady_timer backoff(ioc);
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(tok);
      if (stopping) co_return;
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        // Out of descriptors or similar: wait a little instead of spinning.
        backoff.expires_after(100ms);
        co_await backoff.async_wait(tok);
        continue;
      }
      boost::system::error_code ignore;
      auto endpoint = socket.remote_endpoint(ignore);
      if (ignore) {
        socket.close(ignore);
        continue;
      }
      auto address = endpoint.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      }
      std::string remote = address.to_string();
      // Counted here, before the connection's task runs, so that a burst of connections cannot
      // pass the limits.
      auto per = book->per_address.find(remote);
      if (book->open >= config.max_connections ||
          (per != book->per_address.end() && per->second >= config.max_per_address)) {
        socket.close(ignore);
        continue;
      }
      socket.set_option(tcp::no_delay(true), ignore);
      socket.set_option(asio::socket_base::keep_alive(true), ignore);
      Slot slot(book, remote);
      asio::co_spawn(ioc, handle_socket(std::move(socket), std::move(remote), std::move(slot)), report_exception);
    }
  }

  // `slot` lives as long as the connection: its destruction gives the place back.
  asio::awaitable<void> handle_socket(tcp::socket socket, std::string remote, [[maybe_unused]] Slot slot) {
    // The TLS handshake and the first request share one deadline from the accept.
    std::int64_t first_deadline = mono() + config.request_timeout_ms;
    if (ssl) {
      beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *ssl);
      boost::system::error_code ec;
      {
        auto& lowest = beast::get_lowest_layer(stream);
        Deadline deadline(book, true, [&lowest] { close_socket(lowest); });
        deadline.arm_at(first_deadline);
        std::tie(ec) = co_await stream.async_handshake(asio::ssl::stream_base::server, tok);
      }
      if (ec || stopping) co_return;
      co_await serve(std::move(stream), true, std::move(remote), first_deadline);
    } else {
      co_await serve(beast::tcp_stream(std::move(socket)), false, std::move(remote), first_deadline);
    }
  }

  template <class Stream>
  asio::awaitable<void> finish(Stream& stream) {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      boost::system::error_code ignore;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignore);
    } else {
      beast::get_lowest_layer(stream).expires_after(2s);
      co_await stream.async_shutdown(tok);
    }
  }

  // Holds a request without answering until the client gives up (or a long bound passes).
  template <class Stream>
  asio::awaitable<void> hold(Stream& stream) {
    char sink[512];
    for (;;) {
      beast::get_lowest_layer(stream).expires_after(kStallHold);
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), tok);
      if (ec || stopping) co_return;
    }
  }

  // The most a request to this target may carry in its body.
  std::size_t body_limit_for(std::string_view target) const {
    if (config.test_controls && target_path(target).starts_with("/_test/")) return kControlBodyLimit;
    return kApiBodyLimit;
  }

  // 0 when the request's headers are acceptable, else the status to refuse it with.
  unsigned check_headers(const http::request_parser<http::string_body>& parser) const {
    const auto& req = parser.get();
    // One Host header; HTTP/1.1 requires it.
    std::size_t hosts = req.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && req.version() >= 11)) return 400;
    if (websocket::is_upgrade(req)) {
      auto keys = req.equal_range(http::field::sec_websocket_key);
      if (std::distance(keys.first, keys.second) != 1 || !valid_websocket_key(keys.first->value())) return 400;
    }
    if (parser.content_length() && *parser.content_length() > body_limit_for(req.target())) return 413;
    return 0;
  }

  // Answers a request that is refused before it was read whole, and ends the connection.
  template <class Stream>
  asio::awaitable<void> refuse_and_close(Stream& stream, unsigned status) {
    std::string_view text = status == 413   ? "request too large"
                            : status == 431 ? "request headers too large"
                                            : "bad request";
    auto res = error_response(status, text, 11, false);
    beast::get_lowest_layer(stream).expires_after(kWriteTimeout);
    co_await http::async_write(stream, res, tok);
    co_await finish(stream);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream stream, bool tls, std::string remote, std::int64_t first_deadline) {
    auto& lowest = beast::get_lowest_layer(stream);
    lowest.expires_never();
    // Reading a request (and waiting for the next one) is bounded on the server's clock; the
    // sweep closes the connection when the time has run out.
    Deadline deadline(book, true, [&lowest] { close_socket(lowest); });
    deadline.arm_at(first_deadline);
    HeldBytes held(book);
    beast::flat_buffer buffer(kReadBufferLimit);
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(config.test_controls ? kControlBodyLimit : kApiBodyLimit);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tok);
      held.set(buffer.capacity());
      unsigned refusal = ec ? status_for_read_error(ec) : check_headers(parser);
      if (ec && refusal == 0) co_return;
      if (refusal == 0) {
        // The body, no further than the limit of its target.
        parser.body_limit(body_limit_for(parser.get().target()));
        while (!parser.is_done()) {
          auto [bec, bn] = co_await http::async_read_some(stream, buffer, parser, tok);
          held.set(buffer.capacity() + parser.get().body().capacity());
          if (bec) {
            refusal = status_for_read_error(bec);
            if (refusal == 0) co_return;
            break;
          }
        }
      }
      deadline.disarm();
      if (refusal != 0) {
        co_await refuse_and_close(stream, refusal);
        co_return;
      }
      Request req = parser.release();
      if (stopping) co_return;
      if (websocket::is_upgrade(req)) {
        // The stream moves on: this deadline must not reach it any more.
        deadline.forget();
        buffer.clear();
        buffer.shrink_to_fit();
        held.set(0);
        co_await serve_websocket(std::move(stream), std::move(req));
        co_return;
      }
      bool stall = false;
      Response res = co_await handle_http(req, tls, remote, stall);
      wipe(req.body());
      if (stall) {
        co_await hold(stream);
        co_return;
      }
      // The answer and the next request share the deadline.
      deadline.arm_at(mono() + config.request_timeout_ms);
      lowest.expires_after(kWriteTimeout);
      auto [wec, wn] = co_await http::async_write(stream, res, tok);
      lowest.expires_never();
      wipe(res.body());
      held.set(buffer.capacity());
      if (wec || !res.keep_alive()) break;
    }
    co_await finish(stream);
  }

  // ---- sign-in API and test controls ----

  asio::awaitable<Response> handle_http(Request& req, bool tls, const std::string& remote, bool& stall) {
    auto target = boost::urls::parse_origin_form(req.target());
    unsigned v = req.version();
    bool ka = req.keep_alive();
    if (!target) co_return error_response(400, "bad request target", v, false);
    std::string path(target->encoded_path());

    if (path.starts_with("/_test/") && config.test_controls) co_return handle_control(req, path);

    if (path == "/v1/auth/login" || path == "/v1/auth/logout") {
      if (req.method() != http::verb::post) {
        auto res = error_response(405, "method not allowed", v, ka);
        res.set(http::field::allow, "POST");
        co_return res;
      }
      if (config.test_controls) {
        if (faults_take(FaultKind::ReplyStall, path)) {
          stall = true;
          co_return Response{};
        }
        if (auto f = faults_take(FaultKind::ReplyStatus, path)) {
          Response res{static_cast<http::status>(f->status), v};
          res.set(http::field::server, kServerName);
          res.set(http::field::content_type, "application/json");
          res.body() = f->body;
          res.keep_alive(ka);
          res.prepare_payload();
          co_return res;
        }
      }
      if (guard.flooded(remote, mono())) co_return error_response(429, "too many requests", v, ka);
      auto type = req[http::field::content_type];
      if (!type.starts_with("application/x-www-form-urlencoded")) {
        co_return error_response(415, "form body expected", v, ka);
      }
      auto form = parse_form(req.body());
      if (!form) co_return error_response(400, "malformed form", v, ka);
      if (path == "/v1/auth/logout") {
        if (!form->password.empty()) tokens.revoke(form->password.view());
        for (auto& [k, val] : form->plain) wipe(val);
        co_return json_response(200, nlohmann::json::object(), v, ka);
      }
      co_return co_await login(*form, req, tls);
    }

    if (path == "/v1/host" || path == "/v1/boot-host" || path.starts_with("/v1/join/")) {
      auto res = error_response(426, "WebSocket upgrade required", v, ka);
      res.set(http::field::upgrade, "websocket");
      co_return res;
    }
    co_return error_response(404, "not found", v, ka);
  }

  std::optional<Fault> faults_take(FaultKind kind, std::string_view path) {
    if (!config.test_controls) return std::nullopt;
    return hub.faults().take(kind, path);
  }

  asio::awaitable<Response> login(Form& form, const Request& req, bool tls) {
    unsigned v = req.version();
    bool ka = req.keep_alive();
    auto email_it = form.plain.find("email");
    if (email_it == form.plain.end() || !form.has_password) co_return error_response(400, "email and password expected", v, ka);
    auto host = req[http::field::host];
    auto origin = request_origin(tls, std::string_view(host.data(), host.size()), config.public_origins);
    if (!origin) co_return error_response(config.public_origins.empty() ? 400 : 421, "unknown host", v, ka);
    std::string email = normalize_email(email_it->second);
    if (guard.locked(email, mono())) co_return error_response(401, "sign-in refused", v, ka);

    if (auto st = accounts.refresh(); !st) {
      std::cerr << "tirnavelo-server: " << st.error().full_text() << "\n";
    }
    auto account = accounts.find(email);
    Account probe;
    if (account) {
      probe = *account;
    } else {
      // Same work for an unknown address, so timing does not tell which addresses exist.
      probe.salt.assign(16, 0);
      probe.hash.assign(32, 0);
      probe.iterations = accounts.decoy_iterations();
    }
    SecretString password = std::move(form.password);
    co_await asio::post(pool, asio::use_awaitable);
    bool ok = verify_password(probe, password) && account.has_value();
    password.reset();
    co_await asio::post(ioc, asio::use_awaitable);

    if (!ok || guard.locked(email, mono())) {
      if (!ok) guard.record_failure(email, mono());
      co_return error_response(401, "sign-in refused", v, ka);
    }
    guard.record_success(email);
    std::int64_t expires = clock->unix_ms() + config.token_ttl_s * 1000;
    auto token = tokens.issue({.email = account->email, .name = account->name, .expires_unix_ms = expires});
    if (!token) co_return error_response(500, "cannot issue a token", v, ka);
    nlohmann::json body{{"email", account->email},
                        {"expires", expires},
                        {"name", account->name},
                        {"origin", *origin},
                        {"token", std::string(token->view())}};
    SecretString text = to_json_secret(body);
    wipe_json(body);
    Response res{http::status::ok, v};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.body().assign(text.view());
    res.keep_alive(ka);
    res.prepare_payload();
    co_return res;
  }

  Response handle_control(const Request& req, const std::string& path) {
    unsigned v = req.version();
    bool ka = req.keep_alive();
    if (path == "/_test/state" && req.method() == http::verb::get) {
      auto state = hub.state();
      std::size_t partial = 0;
      for (const auto& [id, e] : book->deadlines) partial += !e.http && e.at != ConnectionBook::kNever ? 1 : 0;
      state["connections"] = {{"open", book->open}, {"requestBytes", book->request_bytes}, {"partialMessages", partial}};
      return json_response(200, state, v, ka);
    }
    if (req.method() != http::verb::post) return error_response(405, "method not allowed", v, ka);
    nlohmann::json spec = nlohmann::json::object();
    if (!req.body().empty()) {
      auto parsed = parse_json_strict(req.body(), {.max_depth = 8});
      if (!parsed || !parsed->is_object()) return error_response(400, "JSON object expected", v, ka);
      spec = std::move(*parsed);
    }
    if (path == "/_test/fault") {
      auto f = parse_fault(spec);
      if (!f) return error_response(400, f.error().full_text(), v, ka);
      hub.faults().arm(std::move(*f));
      return json_response(200, {{"ok", true}}, v, ka);
    }
    if (path == "/_test/clear") {
      hub.faults().clear();
      return json_response(200, {{"ok", true}}, v, ka);
    }
    if (path == "/_test/act") {
      auto n = hub.act(spec);
      if (!n) return error_response(400, n.error().full_text(), v, ka);
      return json_response(200, {{"count", *n}}, v, ka);
    }
    if (path == "/_test/clock") {
      if (!manual) return error_response(409, "the server runs on the system clock", v, ka);
      auto ms = get_optional_u64(spec, "advanceMs");
      if (!ms) return error_response(400, ms.error().full_text(), v, ka);
      if (*ms) manual->advance_ms(static_cast<std::int64_t>(**ms));
      sweep();
      return json_response(200, {{"monoMs", manual->mono_ms()}, {"unixMs", manual->unix_ms()}}, v, ka);
    }
    return error_response(404, "not found", v, ka);
  }

  // ---- WebSocket ----

  template <class Stream>
  asio::awaitable<void> serve_websocket(Stream stream, Request req);
};

namespace {

// One live WebSocket connection: a bounded queue drained by a writer, and a reader that feeds
// the hub.
template <class Stream>
class WsLink final : public Link, public std::enable_shared_from_this<WsLink<Stream>> {
 public:
  WsLink(Server::Impl& impl, websocket::stream<Stream> ws, std::string peer_id)
      : impl_(impl),
        ws_(std::move(ws)),
        id_(std::move(peer_id)),
        wake_(impl.ioc),
        gate_(impl.ioc),
        watchdog_(impl.ioc),
        message_deadline_(impl.book, false, [this] { abort(); }) {}

  void send(std::string text) override {
    if (dead_ || close_queued_) return;
    queue_.push_back(std::move(text));
    wake_.cancel();
  }

  std::size_t queued() const override { return queue_.size(); }

  void drop() override { abort(); }

  void set_writing(bool writing) override {
    writing_ = writing;
    wake_.cancel();
  }

  void close(std::uint16_t code, std::string reason) override {
    if (dead_ || close_queued_) return;
    close_queued_ = true;
    close_code_ = code;
    if (reason.size() > 120) reason.resize(120);
    close_reason_ = std::move(reason);
    wake_.cancel();
  }

  void set_reading(bool reading) override {
    reading_ = reading;
    if (reading) gate_.cancel();
  }

  asio::awaitable<void> run() {
    auto self = this->shared_from_this();
    asio::co_spawn(impl_.ioc, writer(self), report_exception);
    beast::flat_buffer buffer;
    for (;;) {
      while (!reading_ && !dead_) {
        gate_.expires_at(asio::steady_timer::time_point::max());
        co_await gate_.async_wait(tok);
      }
      if (dead_) break;
      buffer.clear();
      // One message, read piece by piece: once its first bytes are in, the whole of it must
      // arrive within the message time (bytes trickling in keep the idle timer alive, not this).
      boost::system::error_code ec;
      do {
        std::size_t n = 0;
        std::tie(ec, n) = co_await ws_.async_read_some(buffer, 0, tok);
        if (!ec && !ws_.is_message_done() && !message_deadline_.armed()) {
          message_deadline_.arm_at(impl_.mono() + impl_.config.message_timeout_ms);
        }
      } while (!ec && !ws_.is_message_done());
      message_deadline_.disarm();
      if (ec) break;
      if (!ws_.got_text()) {
        close(kCloseUnsupported, "binary frames are not used");
        continue;
      }
      auto data = buffer.cdata();
      impl_.hub.on_text(id_, std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    dead_ = true;
    wake_.cancel();
    impl_.hub.on_closed(id_);
  }

 private:
  void abort() {
    if (dead_) return;
    dead_ = true;
    boost::system::error_code ignore;
    raw_socket(ws_.next_layer()).close(ignore);
    wake_.cancel();
    gate_.cancel();
  }

  void arm_watchdog(std::chrono::steady_clock::duration d) {
    ++watch_gen_;
    watchdog_.expires_after(d);
    watchdog_.async_wait([weak = this->weak_from_this(), gen = watch_gen_](boost::system::error_code ec) {
      auto self = weak.lock();
      if (!ec && self && self->watch_gen_ == gen) self->abort();
    });
  }
  void disarm_watchdog() {
    ++watch_gen_;
    watchdog_.cancel();
  }

  static asio::awaitable<void> writer(std::shared_ptr<WsLink> self) {
    for (;;) {
      if (self->dead_) co_return;
      if (!self->writing_) {
        // Held by the test controls: nothing is written until writing resumes.
      } else if (!self->queue_.empty()) {
        std::string text = std::move(self->queue_.front());
        self->queue_.pop_front();
        self->ws_.text(true);
        self->arm_watchdog(kWriteTimeout);
        auto [ec, n] = co_await self->ws_.async_write(asio::buffer(text), tok);
        self->disarm_watchdog();
        if (ec) {
          self->abort();
          co_return;
        }
        continue;
      } else if (self->close_queued_) {
        self->arm_watchdog(kWriteTimeout);
        co_await self->ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(self->close_code_), self->close_reason_), tok);
        self->disarm_watchdog();
        // The close handshake is done (or failed): make sure the reader ends too.
        self->abort();
        co_return;
      }
      self->wake_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_.async_wait(tok);
    }
  }

  Server::Impl& impl_;
  websocket::stream<Stream> ws_;
  std::string id_;
  asio::steady_timer wake_;
  asio::steady_timer gate_;
  asio::steady_timer watchdog_;
  std::uint64_t watch_gen_ = 0;
  Deadline message_deadline_;
  std::deque<std::string> queue_;
  bool dead_ = false;
  bool reading_ = true;
  bool writing_ = true;
  bool close_queued_ = false;
  std::uint16_t close_code_ = kCloseNormal;
  std::string close_reason_;
};

}  // namespace

template <class Stream>
asio::awaitable<void> Server::Impl::serve_websocket(Stream stream, Request req) {
  std::string target(req.target());
  std::string path = target.substr(0, target.find('?'));
  if (config.test_controls) {
    if (faults_take(FaultKind::UpgradeStall, path)) {
      co_await hold(stream);
      co_return;
    }
    if (auto f = faults_take(FaultKind::UpgradeStatus, path)) {
      auto res = error_response(static_cast<unsigned>(f->status), "refused by test control", req.version(), false);
      co_await http::async_write(stream, res, tok);
      co_await finish(stream);
      co_return;
    }
  }

  UpgradeRequest up;
  up.target = target;
  auto [first, last] = req.equal_range(http::field::authorization);
  for (auto it = first; it != last; ++it) {
    if (up.authorization) up.authorization_repeated = true;
    up.authorization = std::string(it->value());
  }
  ConnectionFaults cf;
  Admission admission = hub.admit(up, cf);
  if (up.authorization) wipe(*up.authorization);
  if (admission.status != 101) {
    auto res = error_response(static_cast<unsigned>(admission.status), "refused", req.version(), false);
    co_await http::async_write(stream, res, tok);
    co_await finish(stream);
    co_return;
  }
  if (config.test_controls) {
    ConnectionFaults f;
    f.withhold_joined = faults_take(FaultKind::WithholdJoined, path).has_value();
    f.no_heartbeat_echo = faults_take(FaultKind::NoHeartbeatEcho, path).has_value();
    f.stop_reading = faults_take(FaultKind::StopReading, path).has_value();
    f.oversized = faults_take(FaultKind::Oversized, path).has_value();
    if (auto c = faults_take(FaultKind::CloseAfterJoined, path)) f.close_after_joined = c->code;
    hub.set_faults(admission.peer_id, f);
  }

  beast::get_lowest_layer(stream).expires_never();
  websocket::stream<Stream> ws(std::move(stream));
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = 10s;
  timeouts.idle_timeout = 60s;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
  ws.read_message_max(admission.message_limit);
  ws.auto_fragment(false);
  auto [ec] = co_await ws.async_accept(req, tok);
  wipe(req.body());
  if (ec || stopping) {
    hub.abandon(admission.peer_id);
    co_return;
  }
  auto link = std::make_shared<WsLink<Stream>>(*this, std::move(ws), admission.peer_id);
  hub.attach(admission.peer_id, link);
  co_await link->run();
}

Server::Server(ServerConfig config, std::shared_ptr<Clock> clock) {
  ManualClock* manual = nullptr;
  if (!clock) {
    if (config.manual_clock) {
      auto m = std::make_shared<ManualClock>();
      manual = m.get();
      clock = m;
    } else {
      clock = std::make_shared<SystemClock>();
    }
  } else {
    manual = dynamic_cast<ManualClock*>(clock.get());
  }
  impl_ = std::make_unique<Impl>(std::move(config), std::move(clock));
  impl_->manual = manual;
}

Server::~Server() { stop(); }

Status Server::start() {
  Impl& s = *impl_;
  if (s.started) return fail("server already started");
  boost::system::error_code ec;
  auto address = asio::ip::make_address(s.config.listen, ec);
  if (ec) return fail("--listen: not an IP address");
  bool tls = !s.config.tls_cert.empty();
  if (!tls && !address.is_loopback() && s.config.public_origins.empty()) {
    return fail("plain listening is allowed on loopback only (or behind a TLS proxy with --public-origin)");
  }
  if (tls) {
    s.ssl.emplace(asio::ssl::context::tls_server);
    s.ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
    s.ssl->use_certificate_chain_file(s.config.tls_cert, ec);
    if (ec) return fail("--tls-cert: " + ec.message());
    s.ssl->use_private_key_file(s.config.tls_key, asio::ssl::context::pem, ec);
    if (ec) return fail("--tls-key: " + ec.message());
  }
  if (!s.config.turn_secret_file.empty()) {
    auto secret = read_secret_file(s.config.turn_secret_file);
    if (!secret) return fail(Error("--turn-secret-file").with_cause(secret.error()));
    s.hub.set_turn_secret(std::move(*secret));
  }
  if (auto st = s.accounts.refresh(); !st && !s.config.accounts.empty()) {
    return fail(Error("--accounts").with_cause(st.error()));
  }

  tcp::endpoint endpoint(address, s.config.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on " + s.config.listen + ":" + std::to_string(s.config.port) + ": " + ec.message());
  s.bound_port = s.acceptor.local_endpoint().port();

  if (!s.config.port_file.empty()) {
    std::string tmp = s.config.port_file + ".tmp" + std::to_string(::getpid());
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << s.bound_port << "\n";
      if (!out) return fail("cannot write the port file");
    }
    if (std::rename(tmp.c_str(), s.config.port_file.c_str()) != 0) return fail("cannot write the port file");
  }

  asio::co_spawn(s.ioc, s.accept_loop(), asio::detached);
  if (!s.manual) asio::co_spawn(s.ioc, s.sweep_loop(), asio::detached);
  s.started = true;
  s.thread = std::thread([&s] {
    try {
      s.ioc.run();
    } catch (const std::exception& e) {
      std::cerr << "tirnavelo-server: " << e.what() << "\n";
    }
    s.finished.set_value();
  });
  return {};
}

std::uint16_t Server::port() const { return impl_->bound_port; }
bool Server::tls() const { return impl_->ssl.has_value(); }

void Server::stop() {
  Impl& s = *impl_;
  if (!s.started) return;
  if (s.thread.joinable()) {
    asio::post(s.ioc, [&s] {
      s.stopping = true;
      boost::system::error_code ignore;
      s.acceptor.close(ignore);
      s.sweep_timer.cancel();
      s.hub.close_all(kCloseGoingAway);
      // Requests being read or held: closed at once.
      s.book->expire(s.mono(), /*all_http=*/true);
    });
    if (s.finished_future.wait_for(2s) != std::future_status::ready) s.ioc.stop();
    s.thread.join();
  }
  s.pool.join();
  s.started = false;
}

void Server::wait() {
  if (impl_->started) impl_->finished_future.wait();
}

void Server::run_sync(const std::function<void(Hub&, TokenStore&)>& fn) {
  std::promise<void> done;
  asio::post(impl_->ioc, [&] {
    fn(impl_->hub, impl_->tokens);
    done.set_value();
  });
  done.get_future().wait();
}

void Server::sweep_now() {
  std::promise<void> done;
  asio::post(impl_->ioc, [&] {
    impl_->sweep();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace tir::server
