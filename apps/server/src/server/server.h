// The listener: one TCP port (plain or TLS) serving the sign-in API, the WebSocket paths of the
// hub and, with test controls, the /_test/ endpoints. Runs its own I/O thread; password hashing
// runs on a small pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "server/clock.h"
#include "server/config.h"

namespace tir::server {

class Hub;
class TokenStore;

class Server {
 public:
  // Without a clock: a ManualClock when config.manual_clock is set, else the system clock.
  explicit Server(ServerConfig config, std::shared_ptr<Clock> clock = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens, writes the port file and starts the I/O thread.
  Status start();
  std::uint16_t port() const;
  bool tls() const;
  // Closes every connection (1001 to WebSocket peers), waits up to 2 s, stops the thread.
  void stop();
  // Blocks until stop() or the I/O thread ends.
  void wait();

  // Runs `fn` on the I/O thread and waits for it (tests and the test controls).
  void run_sync(const std::function<void(Hub&, TokenStore&)>& fn);
  // Applies every due expiry now (hub, tokens, sign-in limits).
  void sweep_now();

  // The implementation (public only so that the connection types in server.cpp can name it).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tir::server
