// The outgoing queue and its writer against a loopback WebSocket server: framing and order, the
// drain at the end, and a server that stops reading (full queue, send deadline, closed queue).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "session_harness.h"
#include "signaling/signal_queue.h"
#include "signaling/ws_client.h"
#include "base/notify.h"

namespace tir::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Connected {
  explicit Connected(TestWsServer::Options options = {}) : server(options), rt(Runtime::multi_threaded(2)) {
    auto url = validate_signaling_url(server.url());
    EXPECT_TRUE(url);
    WsRequest req;
    req.url = *url;
    req.target = "/v1/host?name=x";
    auto connector = WsConnector::create(rt->executor());
    auto r = rt->block_on(connector->connect(std::move(req)));
    EXPECT_TRUE(r);
    if (r) client = *r;
    peer = server.next_connection();
    EXPECT_TRUE(peer);
  }
  ~Connected() {
    if (client) client->abort();
    rt->shutdown();
  }

  TestWsServer server;
  std::unique_ptr<Runtime> rt;
  std::shared_ptr<WsConnection> client;
  std::shared_ptr<TestConn> peer;
  ManualClock clock;
};

TEST(SignalWriter, EveryQueuedValueIsWrittenInOrderThenTheConnectionCloses) {
  Connected c;
  auto [tx, rx] = make_signal_queue();
  ASSERT_TRUE(signal_try_send(tx, nlohmann::json{{"type", "reject"}, {"to", "p1"}, {"reason", "media-timeout"}}));
  ASSERT_TRUE(signal_try_send(tx, nlohmann::json{{"type", "heartbeat"}, {"n", 1}}));
  ASSERT_TRUE(signal_try_send(tx, nlohmann::json{{"type", "signal"}, {"text", "한글 \"인용\""}}));
  tx = SignalSender();  // every sender gone while values wait
  auto writer = spawn(c.rt->executor(), signaling_writer_task(std::move(rx), c.client, c.clock));
  EXPECT_EQ(c.peer->next_text(), R"({"reason":"media-timeout","to":"p1","type":"reject"})");
  EXPECT_EQ(c.peer->next_text(), R"({"n":1,"type":"heartbeat"})");
  EXPECT_EQ(c.peer->next_text(), R"({"text":"한글 \"인용\"","type":"signal"})");
  auto closed = c.peer->next();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, ServerEvent::Kind::Closed);
  EXPECT_EQ(closed->code, 1000);
  EXPECT_TRUE(writer.join_blocking());
}

TEST(SignalWriter, TwoProducersNeverInterleave) {
  Connected c;
  auto [tx, rx] = make_signal_queue();
  auto writer = spawn(c.rt->executor(), signaling_writer_task(std::move(rx), c.client, c.clock));
  auto produce = [](SignalSender tx, std::string who) {
    for (int i = 0; i < 200; ++i) (void)tx.blocking_send(nlohmann::json{{"who", who}, {"i", i}});
  };
  std::thread a(produce, tx, "a");
  std::thread b(produce, tx, "b");
  a.join();
  b.join();
  tx = SignalSender();
  int next_a = 0;
  int next_b = 0;
  for (int k = 0; k < 400; ++k) {
    auto v = nlohmann::json::parse(c.peer->next_text());
    int& next = v["who"] == "a" ? next_a : next_b;
    EXPECT_EQ(v["i"], next);
    ++next;
  }
  EXPECT_EQ(next_a, 200);
  EXPECT_EQ(next_b, 200);
  EXPECT_TRUE(writer.join_blocking());
}

TEST(SignalWriter, ServerThatStopsReadingFillsTheQueueThenMissesTheDeadline) {
  Connected c({.read = false, .receive_buffer = 4096});
  auto [tx, rx] = make_signal_queue();
  auto writer = spawn(c.rt->executor(), signaling_writer_task(std::move(rx), c.client, c.clock));
  const std::string pad(100'000, 'x');
  // Values go out until the socket buffers are full; then 64 wait in the queue.
  bool full = false;
  for (int i = 0; i < 2000 && !full; ++i) {
    auto r = signal_try_send(tx, nlohmann::json{{"type", "big"}, {"pad", pad}});
    if (!r) {
      EXPECT_EQ(r.error().text(), "no available capacity");
      full = eventually([&] { return tx.len() == kSignalQueueCapacity && c.clock.sleepers() > 0; }, seconds(2)) &&
             !signal_try_send(tx, nlohmann::json{{"type", "more"}});
      if (!full) std::this_thread::sleep_for(milliseconds(5));
    }
  }
  ASSERT_TRUE(full) << "the writer never stalled";
  EXPECT_FALSE(writer.is_finished());
  // The clock has not moved yet, so no write can be 10 s old.
  c.clock.advance(milliseconds(9'999));
  EXPECT_FALSE(eventually([&] { return writer.is_finished(); }, milliseconds(100)));
  c.clock.advance(milliseconds(1));
  // The write that waited when the clock moved has now missed its deadline. Under load that write
  // may still have got through just before, and the next one then started with a later deadline:
  // move the clock on by whole deadlines until the writer gives up (bounded).
  for (int i = 0; i < 20 && !eventually([&] { return writer.is_finished(); }, milliseconds(500)); ++i)
    c.clock.advance(kSignalWriteDeadline);
  ASSERT_TRUE(eventually([&] { return writer.is_finished(); }));
  auto r = signal_try_send(tx, nlohmann::json{{"type", "late"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "channel closed");
}

// A peer that went away makes the send fail; it never raises SIGPIPE (MSG_NOSIGNAL).
TEST(SignalWriter, ClosedPeerIsAWriteErrorNotASignal) {
  auto previous = ::signal(SIGPIPE, SIG_DFL);
  {
    Connected c;
    c.peer->drop();
    auto [tx, rx] = make_signal_queue();
    auto writer = spawn(c.rt->executor(), signaling_writer_task(std::move(rx), c.client, c.clock));
    const std::string pad(60'000, 'x');
    bool closed = false;
    for (int i = 0; i < 500 && !closed; ++i) {
      auto r = tx.blocking_send(nlohmann::json{{"type", "x"}, {"pad", pad}});
      closed = !r;
    }
    EXPECT_TRUE(closed) << "the writer kept writing to a closed peer";
    EXPECT_TRUE(eventually([&] { return writer.is_finished(); }));
  }
  ::signal(SIGPIPE, previous);
}

// A connection whose sends fail or never finish by themselves; it records the close frames asked
// for and whether the socket was dropped.
class ScriptedConnection final : public WsConnection {
 public:
  enum class Send { Fails, Hangs, Stalls };  // Stalls: the close frame cannot go out either
  explicit ScriptedConnection(Send send) : send_(send) {}

  Task<WsEvent> read() override {
    co_await Notify().notified();
    co_return WsFailed{};
  }
  Task<boost::system::error_code> write_text(std::string) override {
    if (send_ == Send::Fails) co_return asio::error::broken_pipe;
    co_await released_.notified();  // a close frame queued behind the write lets it end
    co_return asio::error::operation_aborted;
  }
  Task<boost::system::error_code> ping() override { co_return co_await write_text({}); }
  std::uint64_t pongs() const noexcept override { return 0; }
  Task<void> pong_received() override { co_await Notify().notified(); }
  Task<boost::system::error_code> close(std::uint16_t code) override {
    record("close " + std::to_string(code));
    if (send_ == Send::Stalls) {
      co_await dropped_.notified();
      co_return asio::error::operation_aborted;
    }
    released_.notify_one();
    co_return boost::system::error_code{};
  }
  void abort() override {
    record("abort");
    released_.notify_one();
    dropped_.notify_one();
  }
  std::vector<std::string> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  void record(std::string e) {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(e));
  }
  Send send_;
  Notify released_;
  Notify dropped_;
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// After a failed or a late send the writer still sends its close frame before it ends; a close
// frame that cannot go out either is given up after 2 s and the socket dropped.
TEST(SignalWriter, FailedOrLateSendStillEndsWithACloseFrame) {
  using Send = ScriptedConnection::Send;
  struct Row {
    const char* name;
    Send send;
    std::vector<std::string> events;
  };
  const Row rows[] = {
      {"failed", Send::Fails, {"close 1000"}},
      {"late", Send::Hangs, {"close 1000"}},
      {"late_and_close_stalled", Send::Stalls, {"close 1000", "abort"}},
  };
  for (const Row& row : rows) {
    auto rt = Runtime::multi_threaded(2);
    ManualClock clock;
    auto conn = std::make_shared<ScriptedConnection>(row.send);
    auto [tx, rx] = make_signal_queue();
    ASSERT_TRUE(signal_try_send(tx, nlohmann::json{{"type", "heartbeat"}, {"n", 1}}));
    auto writer = spawn(rt->executor(), signaling_writer_task(std::move(rx), conn, clock));
    if (row.send != Send::Fails) {
      ASSERT_TRUE(eventually([&] { return clock.sleepers() > 0; })) << row.name;
      EXPECT_FALSE(eventually([&] { return writer.is_finished(); }, milliseconds(50))) << row.name;
      clock.advance(kSignalWriteDeadline);
    }
    if (row.send == Send::Stalls) {
      ASSERT_TRUE(eventually([&] { return conn->events().size() == 1 && clock.sleepers() > 0; })) << row.name;
      clock.advance(kBrokenCloseDeadline - milliseconds(1));
      EXPECT_FALSE(eventually([&] { return writer.is_finished(); }, milliseconds(50))) << row.name;
      clock.advance(milliseconds(1));
    }
    ASSERT_TRUE(eventually([&] { return writer.is_finished(); })) << row.name;
    EXPECT_EQ(conn->events(), row.events) << row.name;
    auto r = signal_try_send(tx, nlohmann::json{{"type", "after"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "channel closed");
    rt->shutdown();
  }
}

// The driver gives a writer that cannot finish at most 2 s after the session ended.
TEST(SignalWriter, DriverAbortsAWriterThatCannotDrainAfterTwoSeconds) {
  TestWsServer server({.read = false, .receive_buffer = 4096});
  SessionHarness h;
  ManualClock write_clock;  // never moved: only the driver's 2 s bound can end the wait
  h.write_clock = &write_clock;
  h.setup = [](FakeCall& c) {
    c.on_signal = [](FakeCall& call, nlohmann::json&) -> Task<Status> {
      const std::string pad(100'000, 'x');
      for (int i = 0; i < 200; ++i) (void)call.signals.try_send(nlohmann::json{{"type", "big"}, {"pad", pad}});
      co_return Status{};
    };
  };
  h.start(host_launch(server.url()));
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(h.wait_running());
  for (int i = 0; i < 20; ++i) {
    auto n = h.log().signal_count();
    conn->send(R"({"type":"flood"})");
    ASSERT_TRUE(h.wait_signals(n + 1));
  }
  h.stop();
  EXPECT_FALSE(eventually([&] { return h.finished(); }, milliseconds(200))) << "the writer is still draining";
  ASSERT_TRUE(eventually([&] { return h.clock().sleepers() > 0; }));
  h.clock().advance(seconds(2));
  EXPECT_TRUE(h.result());
  EXPECT_EQ(h.stdout_text(), "지원 종료\n");
}

}  // namespace
}  // namespace tir::test
