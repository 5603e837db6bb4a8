// The WebSocket client's per-request settings and its pings, against the scriptable server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/beast/websocket/error.hpp>

#include "test_server.h"
#include "base/clock.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "base/signaling_url.h"
#include "signaling/ws_client.h"
#include "support/eventually.h"

namespace tir::test {
namespace {

using tir::testing::eventually;

// A client connection to the test server with the reader task running.
struct Client {
  explicit Client(WsRequest req) : rt(Runtime::multi_threaded(2)) {
    auto url = validate_signaling_url(server.url());
    EXPECT_TRUE(url);
    req.url = *url;
    req.target = "/v1/boot-host?name=x";
    auto connector = WsConnector::create(rt->executor());
    auto r = rt->block_on(connector->connect(std::move(req)));
    EXPECT_TRUE(r);
    if (!r) return;
    conn = *r;
    peer = server.next_connection();
    EXPECT_TRUE(peer);
    auto [tx, rx] = make_queue<WsEvent>(4);
    inbox = std::move(rx);
    spawn(rt->executor(), ws_reader_task(conn, std::move(tx)));
  }
  ~Client() {
    if (conn) conn->abort();
    rt->shutdown();
  }

  // The next event the reader queued; WsFailed with timed_out when none came within 10 s of real
  // time (a guard against hanging, not a rule under test).
  WsEvent next() {
    auto r = rt->block_on(next_within(inbox));
    if (!r) return WsFailed{asio::error::timed_out};
    return std::move(*r);
  }
  static Task<std::optional<WsEvent>> next_within(Receiver<WsEvent>& in) {
    auto r = co_await select(in.recv(), SystemClock::instance().sleep_for(std::chrono::seconds(10)));
    if (r.index() != 0) co_return std::nullopt;
    co_return std::move(std::get<0>(r));
  }

  TestWsServer server;
  std::unique_ptr<Runtime> rt;
  std::shared_ptr<WsConnection> conn;
  std::shared_ptr<TestConn> peer;
  Receiver<WsEvent> inbox;
};

// The request's limit holds for each connection: a message of the limit is read, one byte more
// ends the connection with a read error.
TEST(WsClient, MessageLimitIsTheRequests) {
  struct Row {
    const char* name;
    std::size_t limit;
    std::size_t size;
    bool read;
  };
  const Row rows[] = {
      {"standby limit", 16384, 16384, true},
      {"standby limit exceeded", 16384, 16385, false},
      {"default limit", kWsMessageLimit, 16385, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WsRequest req;
    req.message_limit = row.limit;
    Client c(std::move(req));
    ASSERT_TRUE(c.peer);
    c.peer->send(std::string(row.size, 'x'));
    WsEvent ev = c.next();
    if (row.read) {
      ASSERT_TRUE(std::holds_alternative<WsText>(ev));
      EXPECT_EQ(std::get<WsText>(ev).text.size(), row.size);
    } else {
      ASSERT_TRUE(std::holds_alternative<WsFailed>(ev));
      EXPECT_EQ(std::get<WsFailed>(ev).ec, boost::beast::websocket::error::message_too_big);
    }
  }
}

// A ping is answered by the server; its pong is counted by the running read and wakes a waiter.
TEST(WsClient, PongsOfPingsAreCountedAndWakeTheWaiter) {
  Client c(WsRequest{});
  ASSERT_TRUE(c.conn);
  EXPECT_EQ(c.conn->pongs(), 0u);
  for (std::uint64_t k = 1; k <= 2; ++k) {
    auto waiter = spawn(c.rt->executor(), c.conn->pong_received());
    auto ec = c.rt->block_on(c.conn->ping());
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(eventually([&] { return waiter.is_finished(); }));
    EXPECT_EQ(c.conn->pongs(), k);
  }
}

}  // namespace
}  // namespace tir::test
