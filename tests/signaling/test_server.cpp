#include "test_server.h"

#include <atomic>
#include <cstdio>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace tir::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct TestConn::Impl {
  virtual ~Impl() = default;
  UpgradeRequest request;
  Mailbox<ServerEvent> events;

  struct Op {
    enum class Kind { Text, Raw, Close, Drop } kind;
    std::string text;
    std::vector<std::uint8_t> raw;
    std::optional<std::uint16_t> code;
  };
  virtual void post(Op op) = 0;
};

namespace {

template <class Stream>
struct ConnCore final : TestConn::Impl, std::enable_shared_from_this<ConnCore<Stream>> {
  explicit ConnCore(Stream s) : ws(std::move(s)) {}
  websocket::stream<Stream> ws;
  std::deque<Op> ops;
  bool writing = false;

  void post(Op op) override {
    asio::post(ws.get_executor(), [self = this->shared_from_this(), op = std::move(op)]() mutable {
      self->ops.push_back(std::move(op));
      if (!self->writing) {
        self->writing = true;
        asio::co_spawn(self->ws.get_executor(), drain(self), asio::detached);
      }
    });
  }

  static asio::awaitable<void> drain(std::shared_ptr<ConnCore> self) {
    while (!self->ops.empty()) {
      Op op = std::move(self->ops.front());
      self->ops.pop_front();
      switch (op.kind) {
        case Op::Kind::Text:
          co_await self->ws.async_write(asio::buffer(op.text), kTuple);
          break;
        case Op::Kind::Raw:
          co_await asio::async_write(beast::get_lowest_layer(self->ws), asio::buffer(op.raw), kTuple);
          break;
        case Op::Kind::Close: {
          websocket::close_reason reason;
          if (op.code) reason = websocket::close_reason(*op.code);
          co_await self->ws.async_close(reason, kTuple);
          break;
        }
        case Op::Kind::Drop: {
          boost::system::error_code ignored;
          beast::get_lowest_layer(self->ws).shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(self->ws).close(ignored);
          break;
        }
      }
    }
    self->writing = false;
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<ConnCore> self) {
    for (;;) {
      beast::flat_buffer buf;
      auto [ec, n] = co_await self->ws.async_read(buf, kTuple);
      (void)n;
      if (ec == websocket::error::closed) {
        ServerEvent e{ServerEvent::Kind::Closed, {}, {}};
        if (self->ws.reason().code != websocket::close_code::none)
          e.code = static_cast<std::uint16_t>(self->ws.reason().code);
        self->events.push(std::move(e));
        co_return;
      }
      if (ec) {
        self->events.push(ServerEvent{ServerEvent::Kind::Failed, ec.message(), {}});
        co_return;
      }
      self->events.push(ServerEvent{ServerEvent::Kind::Text, beast::buffers_to_string(buf.data()), {}});
    }
  }
};

}  // namespace

struct TestWsServer::State {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
  tcp::acceptor acceptor{ctx};
  Mailbox<UpgradeRequest> requests;
  Mailbox<std::shared_ptr<TestConn>> conns;
  std::atomic<int> accepts{0};
  std::vector<std::shared_ptr<tcp::socket>> stalled;
  mutable std::mutex accept_mu;
  mutable std::condition_variable accept_cv;
};

namespace {

template <class Stream>
asio::awaitable<void> serve_upgrade(TestWsServer::State* st, TestWsServer::Options opt,
                                    Stream stream) {
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  auto [ec, n] = co_await http::async_read(stream, buf, req, kTuple);
  (void)n;
  if (ec) co_return;
  UpgradeRequest r;
  r.target = std::string(req.target());
  auto auth = req.find(http::field::authorization);
  if (auth != req.end()) {
    r.has_authorization = true;
    r.authorization = std::string(auth->value());
  }
  st->requests.push(r);
  if (opt.refuse_status != 0) {
    http::response<http::string_body> res{static_cast<http::status>(opt.refuse_status), req.version()};
    res.body() = "refused";
    res.set(http::field::connection, "close");
    res.prepare_payload();
    co_await http::async_write(stream, res, kTuple);
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }
  auto core = std::make_shared<ConnCore<Stream>>(std::move(stream));
  core->request = r;
  auto [aec] = co_await core->ws.async_accept(req, kTuple);
  if (aec) co_return;
  st->conns.push(std::make_shared<TestConn>(core));
  if (opt.read) co_await ConnCore<Stream>::read_loop(core);
}

asio::awaitable<void> serve(TestWsServer::State* st, TestWsServer::Options opt, tcp::socket sock) {
  if (opt.stall) {
    st->stalled.push_back(std::make_shared<tcp::socket>(std::move(sock)));
    co_return;
  }
  if (opt.tls) {
    ssl::stream<tcp::socket> s(std::move(sock), *opt.tls);
    auto [ec] = co_await s.async_handshake(ssl::stream_base::server, kTuple);
    if (ec) co_return;
    co_await serve_upgrade(st, opt, std::move(s));
    co_return;
  }
  co_await serve_upgrade(st, opt, std::move(sock));
}

asio::awaitable<void> accept_loop(TestWsServer::State* st, TestWsServer::Options opt) {
  for (;;) {
    auto [ec, sock] = co_await st->acceptor.async_accept(kTuple);
    if (ec) co_return;
    {
      std::lock_guard lk(st->accept_mu);
      ++st->accepts;
    }
    st->accept_cv.notify_all();
    asio::co_spawn(st->ctx, serve(st, opt, std::move(sock)), asio::detached);
  }
}

}  // namespace

const UpgradeRequest& TestConn::request() const { return impl_->request; }

void TestConn::send(std::string text) {
  impl_->post({Impl::Op::Kind::Text, std::move(text), {}, {}});
}
void TestConn::send_raw(std::vector<std::uint8_t> bytes) {
  impl_->post({Impl::Op::Kind::Raw, {}, std::move(bytes), {}});
}
void TestConn::close(std::optional<std::uint16_t> code) { impl_->post({Impl::Op::Kind::Close, {}, {}, code}); }
void TestConn::drop() { impl_->post({Impl::Op::Kind::Drop, {}, {}, {}}); }

std::optional<ServerEvent> TestConn::next(std::chrono::milliseconds timeout) { return impl_->events.pop(timeout); }

std::string TestConn::next_text(std::chrono::milliseconds timeout) {
  auto e = next(timeout);
  if (!e) {
    ADD_FAILURE() << "no message from the client";
    return {};
  }
  if (e->kind != ServerEvent::Kind::Text) {
    ADD_FAILURE() << "expected a text message, got kind " << static_cast<int>(e->kind);
    return {};
  }
  return e->text;
}

TestWsServer::TestWsServer(Options options) : options_(options), st_(std::make_shared<State>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  st_->acceptor.open(ep.protocol());
  st_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  if (options_.receive_buffer > 0)
    st_->acceptor.set_option(asio::socket_base::receive_buffer_size(options_.receive_buffer));
  st_->acceptor.bind(ep);
  st_->acceptor.listen();
  port_ = st_->acceptor.local_endpoint().port();
  asio::co_spawn(st_->ctx, accept_loop(st_.get(), options_), asio::detached);
  thread_ = std::thread([st = st_.get()] { st->ctx.run(); });
}

TestWsServer::~TestWsServer() {
  st_->guard.reset();
  st_->ctx.stop();
  thread_.join();
  // The I/O thread is gone: stop listening at once, then the pending operations are destroyed
  // with the io_context.
  boost::system::error_code ignored;
  st_->acceptor.close(ignored);
  st_->stalled.clear();
}

std::string TestWsServer::url(std::string_view host) const {
  return std::string(options_.tls ? "wss://" : "ws://") + std::string(host) + ":" + std::to_string(port_);
}

std::optional<UpgradeRequest> TestWsServer::next_request(std::chrono::milliseconds timeout) {
  return st_->requests.pop(timeout);
}

std::shared_ptr<TestConn> TestWsServer::next_connection(std::chrono::milliseconds timeout) {
  auto c = st_->conns.pop(timeout);
  return c ? *c : nullptr;
}

int TestWsServer::tcp_accepts() const { return st_->accepts.load(); }

bool TestWsServer::wait_accepts(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(st_->accept_mu);
  return st_->accept_cv.wait_for(lk, timeout, [&] { return st_->accepts.load() >= n; });
}

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::unique_ptr<X509, X509Free> new_cert(EVP_PKEY* key, const char* cn, long serial) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

void write_pem(const std::string& path, const std::function<int(FILE*)>& fn) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fn(f), 1);
  std::fclose(f);
}

}  // namespace

void make_test_certificates(const std::string& dir, const std::vector<std::string>& names) {
  std::unique_ptr<EVP_PKEY, PkeyFree> ca_key(EVP_EC_gen("P-256"));
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(ca_key && key);

  auto ca = new_cert(ca_key.get(), "Tirnavelo Test CA", 1);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  ASSERT_GT(X509_sign(ca.get(), ca_key.get(), EVP_sha256()), 0);

  auto cert = new_cert(key.get(), names.empty() ? "server" : names.front().c_str(), 2);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  std::string san;
  for (auto& n : names) {
    if (!san.empty()) san += ",";
    bool ip = !n.empty() && (std::isdigit(static_cast<unsigned char>(n[0])) || n.find(':') != std::string::npos);
    san += (ip ? "IP:" : "DNS:") + n;
  }
  add_ext(cert.get(), ca.get(), NID_subject_alt_name, san.c_str());
  add_ext(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  ASSERT_GT(X509_sign(cert.get(), ca_key.get(), EVP_sha256()), 0);

  write_pem(dir + "/ca.pem", [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
  write_pem(dir + "/cert.pem", [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  write_pem(dir + "/key.pem", [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace tir::test
