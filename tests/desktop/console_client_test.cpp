// The host's console client against a scripted desktop service on a manual clock.
#include "console/console_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <thread>

#include "base/runtime.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace tir {
namespace {

using desktop::Capture;
using desktop::Input;
using desktop::Reply;
using desktop::Request;
using Connected = Result<std::shared_ptr<ConsoleSource>>;

class ConsoleClientTest : public ::testing::Test {
 public:
  void SetUp() override {
    ::setenv("TIR_RUN_DIR", run_.path().c_str(), 1);
    ::setenv("TIR_TEST_SYSTEM", system_.path().c_str(), 1);
    set_service_pid(::getpid());
  }
  void TearDown() override {
    source_.reset();
    server_.close();
    ::unsetenv("TIR_RUN_DIR");
    ::unsetenv("TIR_TEST_SYSTEM");
  }
  void set_service_pid(pid_t pid) {
    std::ofstream(system_.path() / "services") << "TirnaveloDesktop " << pid << " " << ::getuid() << "\n";
  }
  JoinHandle<Connected> start_connect() {
    return spawn(rt_->executor(), console_connect(ConsoleConnectOptions{.clock = &clock_}));
  }
  void listen() {
    auto l = PipeListener::create(rt_->executor(), kServicePipeName, PipeAccess::Service);
    ASSERT_TRUE(l) << l.error().full_text();
    listener_.emplace(std::move(*l));
  }
  void accept() {
    auto p = rt_->block_on(listener_->accept());
    ASSERT_TRUE(p);
    server_ = std::move(*p);
  }
  // Waits until `n` waits sit on the manual clock.
  void settle(std::size_t n = 1) { ASSERT_TRUE(testing::eventually([&] { return clock_.sleepers() >= n; })); }
  Request read() {
    auto r = rt_->block_on(desktop_read_request(server_));
    EXPECT_TRUE(r) << r.error().full_text();
    return r ? *r : Request{};
  }
  void answer(Reply reply) {
    ASSERT_TRUE(rt_->block_on(desktop_write_reply(server_, reply)));
    if (reply.pixels) {
      std::vector<unsigned char> block(std::size_t{reply.pixels} * 4, 0x11);
      ASSERT_TRUE(rt_->block_on(server_.write_all(block)));
    }
  }
  // Connects with a first picture of generation `generation`.
  void connect(std::uint64_t generation = 4) {
    listen();
    auto connecting = start_connect();
    accept();
    EXPECT_EQ(read(), Request(Capture{}));
    answer(Reply{2, 2, generation, 4});
    auto c = connecting.join_blocking();
    ASSERT_TRUE(c && *c) << (c && !*c ? c->error().full_text() : "");
    source_ = **c;
  }

  testing::TempDir run_, system_;
  ManualClock clock_;
  std::unique_ptr<Runtime> rt_ = Runtime::single_threaded();
  std::optional<PipeListener> listener_;
  LocalPipe server_;
  std::shared_ptr<ConsoleSource> source_;
};

TEST_F(ConsoleClientTest, TheServiceAppearingAfterASecondIsReachedOnALaterTry) {
  auto connecting = start_connect();
  for (int i = 0; i < 10; ++i) {
    settle();
    clock_.advance(kConsoleOpenRetry);
  }
  listen();
  settle();
  clock_.advance(kConsoleOpenRetry);
  accept();
  EXPECT_EQ(read(), Request(Capture{}));
  answer(Reply{2, 2, 1, 4});
  auto c = connecting.join_blocking();
  ASSERT_TRUE(c && *c);
}

TEST_F(ConsoleClientTest, ConnectFailuresTable) {
  struct Row {
    std::string name;
    std::function<void(ConsoleClientTest&)> serve;  // after the connect started; empty: no service
    std::string text;
  };
  const std::vector<Row> rows = {
      {"no service for 3 s", {}, std::string(kConsoleOpenTimeoutText)},
      {"the server is another process",
       [](ConsoleClientTest& t) {
         t.accept();
         // The client closes the pipe without sending anything.
         std::array<unsigned char, 1> b{};
         EXPECT_FALSE(t.rt_->block_on(t.server_.read_exact(b)));
       },
       std::string(kServiceProcessUnknownText)},
      {"a first picture without pixels",
       [](ConsoleClientTest& t) {
         t.accept();
         t.read();
         t.answer(Reply{2, 2, 1, 0});
       },
       std::string(kConsolePreparingText)},
      {"a first picture after 12 s",
       [](ConsoleClientTest& t) {
         t.accept();
         t.read();
         t.settle();
         t.clock_.advance(std::chrono::seconds(10));
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         t.clock_.advance(std::chrono::seconds(2));
       },
       std::string(kPipeTimeoutText)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    listener_.reset();
    SetUp();
    if (row.name == "the server is another process") set_service_pid(1);
    if (row.serve) listen();
    auto connecting = start_connect();
    if (row.serve) {
      row.serve(*this);
    } else {
      for (int i = 0; i < 30; ++i) {
        settle();
        clock_.advance(kConsoleOpenRetry);
      }
    }
    auto c = connecting.join_blocking();
    ASSERT_TRUE(c);
    ASSERT_FALSE(*c);
    EXPECT_EQ(c->error().text(), row.text);
  }
}

TEST_F(ConsoleClientTest, PicturesArePublishedAndInputRepliesPublishNothing) {
  connect(4);
  EXPECT_EQ(source_->console_monitor(), (Monitor{"CONSOLE-4", 2, 2, 0, 0, true}));
  // The loop's first tick is due at once.
  EXPECT_EQ(read(), Request(Capture{}));
  answer(Reply{2, 2, 5, 4});
  ASSERT_TRUE(testing::eventually([&] { return source_->console_monitor().id == "CONSOLE-5"; }));

  // An input's reply (no pixels) keeps the picture and fires the completion.
  auto [tx, rx] = make_oneshot<std::monostate>();
  ASSERT_TRUE(source_->push_input({{"type", "click"}}, 5, std::move(tx)));
  EXPECT_EQ(read(), Request(Input{5, {{"type", "click"}}}));
  answer(Reply{2, 2, 5, 0});
  EXPECT_TRUE(rx.blocking_recv());
  EXPECT_EQ(source_->screen().generation, 5u);
  EXPECT_TRUE(source_->screen().active);
}

TEST_F(ConsoleClientTest, TheQueueHoldsEightCommandsAndReleasesMerge) {
  connect();
  EXPECT_EQ(read(), Request(Capture{}));  // the loop now waits for this reply
  std::vector<OneshotReceiver<std::monostate>> acks;
  for (int i = 0; i < 7; ++i) {
    auto [tx, rx] = make_oneshot<std::monostate>();
    ASSERT_TRUE(source_->push_input({{"type", "key"}, {"n", i}}, 4, std::move(tx)));
    acks.push_back(std::move(rx));
  }
  ASSERT_TRUE(source_->release_held_input());
  ASSERT_TRUE(source_->release_held_input());  // joins the queued release
  auto [tx, rx] = make_oneshot<std::monostate>();
  EXPECT_FALSE(source_->push_input({{"type", "key"}}, 4, std::move(tx)));

  // A request too long for the pipe is dropped as handled, without taking a place.
  auto [big_tx, big_rx] = make_oneshot<std::monostate>();
  ASSERT_TRUE(source_->push_input({{"type", "text"}, {"text", std::string(2100, 'x')}}, 4, std::move(big_tx)));
  EXPECT_TRUE(big_rx.blocking_recv());

  // The service goes away: the loop ends, every queued completion closes unfired.
  server_.close();
  ASSERT_TRUE(testing::eventually([&] { return source_->capture_ended(); }));
  EXPECT_FALSE(source_->screen().active);
  for (auto& ack : acks) EXPECT_FALSE(ack.blocking_recv());
  EXPECT_FALSE(source_->release_held_input());
  EXPECT_EQ(source_->console_monitor().id, "CONSOLE-0");
}

TEST_F(ConsoleClientTest, ACaptureEvery67MsWithMissedTicksSkipped) {
  const auto start = clock_.now();
  connect();
  EXPECT_EQ(read(), Request(Capture{}));
  // The exchange takes 150 ms: the ticks at 67 and 134 ms are missed, the next is at 201 ms.
  settle();
  clock_.advance(std::chrono::milliseconds(150));
  answer(Reply{2, 2, 4, 4});
  ASSERT_TRUE(testing::eventually([&] { return clock_.next_deadline() == start + 3 * kConsoleCaptureInterval; }));
  clock_.advance(std::chrono::milliseconds(51));
  EXPECT_EQ(read(), Request(Capture{}));
}

}  // namespace
}  // namespace tir
