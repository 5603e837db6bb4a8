// A scriptable WebSocket server on 127.0.0.1 (port 0) for the signaling tests: it records each
// upgrade request, can refuse it with an HTTP status or never answer, and lets the test send
// text, raw bytes (frames the protocol forbids) and close frames, and read what the client sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

namespace tir::test {

using namespace std::chrono_literals;

struct UpgradeRequest {
  std::string target;
  std::string authorization;  // empty when the header was absent
  bool has_authorization = false;
};

// What the server read from one connection.
struct ServerEvent {
  enum class Kind { Text, Closed, Failed };
  Kind kind = Kind::Text;
  std::string text;
  std::optional<std::uint16_t> code;  // Closed: the client's close code
};

// A thread-safe FIFO with a timed wait.
template <class T>
class Mailbox {
 public:
  void push(T v) {
    {
      std::lock_guard lk(mu_);
      items_.push_back(std::move(v));
    }
    cv_.notify_all();
  }
  std::optional<T> pop(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  std::size_t size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

class TestConn {
 public:
  struct Impl;
  explicit TestConn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  const UpgradeRequest& request() const;
  void send(std::string text);
  // Bytes written to the socket as they are (bypassing the WebSocket framing).
  void send_raw(std::vector<std::uint8_t> bytes);
  // A close frame; no code: an empty close frame.
  void close(std::optional<std::uint16_t> code);
  // Drops the TCP connection without a close frame.
  void drop();

  std::optional<ServerEvent> next(std::chrono::milliseconds timeout = 10s);
  // The next text message (fails the test with an empty text on anything else).
  std::string next_text(std::chrono::milliseconds timeout = 10s);

 private:
  std::shared_ptr<Impl> impl_;
};

class TestWsServer {
 public:
  struct Options {
    unsigned refuse_status = 0;           // answer every upgrade with this status
    bool stall = false;                   // accept TCP and never answer
    boost::asio::ssl::context* tls = nullptr;  // wss when given
    bool read = true;                     // false: never read after the upgrade (a stalled peer)
    int receive_buffer = 0;               // SO_RCVBUF of accepted sockets when not 0
  };
  explicit TestWsServer(Options options);
  TestWsServer() : TestWsServer(Options{}) {}
  ~TestWsServer();

  std::uint16_t port() const { return port_; }
  // "ws://127.0.0.1:<port>" (or wss with `host`).
  std::string url(std::string_view host = "127.0.0.1") const;

  std::optional<UpgradeRequest> next_request(std::chrono::milliseconds timeout = 10s);
  std::shared_ptr<TestConn> next_connection(std::chrono::milliseconds timeout = 10s);
  int tcp_accepts() const;
  // Waits until at least n TCP connections were accepted.
  bool wait_accepts(int n, std::chrono::milliseconds timeout = 10s) const;

  struct State;

 private:
  Options options_;
  std::shared_ptr<State> st_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A self-signed CA and a server certificate for `names` (DNS names; "127.0.0.1" as an address),
// written as PEM into `dir`: ca.pem, cert.pem, key.pem.
void make_test_certificates(const std::string& dir, const std::vector<std::string>& names);

}  // namespace tir::test
