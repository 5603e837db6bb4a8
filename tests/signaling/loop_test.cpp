// The session loop against a WebSocket server on loopback, with the manual clock: liveness and
// heartbeats, close codes, protocol violations, the first-frame rule, the session limit, the
// installed host's console check, the status publication and a full command channel.
#include <gtest/gtest.h>

#include <thread>

#include "profile/operator.h"
#include "session_harness.h"

namespace tir::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A running host session with its server connection, past "recovery-enabled".
struct HostSession {
  // Starts `launch` (or takes the session the test started) and waits until the loop runs.
  HostSession(SessionHarness& h, TestWsServer& server, std::optional<SessionLaunch> launch, bool host = true)
      : h(h) {
    if (launch) {
      host = launch->role == SessionRole::Host;
      h.start(std::move(*launch));
    }
    conn = server.next_connection();
    EXPECT_TRUE(conn);
    if (conn && host) {
      EXPECT_EQ(conn->next_text(), R"({"type":"recovery-enabled"})");
    }
    EXPECT_TRUE(h.wait_running());
  }
  // Sends a message and waits until session control has it (or, for heartbeats, until a later
  // marker message arrived, which proves the loop read the heartbeat first).
  void deliver(const std::string& text) {
    auto n = h.log().signal_count();
    conn->send(text);
    ASSERT_TRUE(h.wait_signals(n + 1)) << text;
  }
  void deliver_unseen(const std::string& text) {
    auto n = h.log().signal_count();
    conn->send(text);
    conn->send(R"({"type":"marker"})");
    ASSERT_TRUE(h.wait_signals(n + 1));
    EXPECT_EQ(h.log().signal_types().back(), "marker") << text << " reached session control";
  }
  // The next message the client sent, or "" after a short real-time wait.
  std::string maybe_text() {
    auto e = conn->next(milliseconds(200));
    if (!e) return "";
    return e->kind == ServerEvent::Kind::Text ? e->text : "<closed>";
  }

  SessionHarness& h;
  std::shared_ptr<TestConn> conn;
};

bool store_test_login(const TestWsServer& server) {
  Login login;
  login.token = SecretString(ByteView(std::string_view(
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")));
  login.origin = "http://127.0.0.1:" + std::to_string(server.port());
  login.name = "상담원";
  login.expires = 4'000'000'000'000ULL;
  return operator_store_login(login).has_value();
}

// ---- liveness ----

TEST(SessionLiveness, HeartbeatsAfterTwentySecondsOfSilenceThenEveryTen) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  s.deliver(R"({"type":"joined","id":"h1","heartbeat":true})");

  h.advance(seconds(19));
  EXPECT_EQ(s.maybe_text(), "") << "no heartbeat before 20 s of silence";
  h.advance(seconds(1));
  EXPECT_EQ(s.conn->next_text(), R"({"n":1,"type":"heartbeat"})");
  EXPECT_FALSE(h.log().degraded);
  h.advance(seconds(9));
  EXPECT_EQ(s.maybe_text(), "") << "an unanswered heartbeat is repeated only after 10 s";
  h.advance(seconds(1));
  EXPECT_EQ(s.conn->next_text(), R"({"n":2,"type":"heartbeat"})");
  EXPECT_TRUE(h.log().degraded) << "30 s of silence";

  // The echo of the current number resets the silence; the next heartbeat comes 20 s later.
  s.deliver_unseen(R"({"type":"heartbeat","n":2})");
  h.advance(milliseconds(180));
  EXPECT_FALSE(h.log().degraded);
  h.advance(seconds(19));
  EXPECT_EQ(s.maybe_text(), "");
  h.advance(seconds(1));
  EXPECT_EQ(s.conn->next_text(), R"({"n":3,"type":"heartbeat"})");

  // Without an echo the connection is lost 40 s after the last heard time.
  h.advance(seconds(10));
  EXPECT_EQ(s.conn->next_text(), R"({"n":4,"type":"heartbeat"})");
  h.advance(seconds(9));
  EXPECT_EQ(s.maybe_text(), "");
  EXPECT_FALSE(h.finished());
  h.clock().advance(seconds(1));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
}

TEST(SessionLiveness, WrongEchoesAreIgnoredAndNotPassedOn) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  s.deliver(R"({"type":"joined","id":"h1","heartbeat":true})");
  s.deliver_unseen(R"({"type":"heartbeat","n":1})");  // none outstanding
  h.advance(seconds(20));
  EXPECT_EQ(s.conn->next_text(), R"({"n":1,"type":"heartbeat"})");
  h.advance(seconds(10));
  EXPECT_EQ(s.conn->next_text(), R"({"n":2,"type":"heartbeat"})");
  for (auto echo : {R"({"type":"heartbeat","n":1})", R"({"type":"heartbeat","n":"2"})",
                    R"({"type":"heartbeat","n":-2})", R"({"type":"heartbeat"})"})
    s.deliver_unseen(echo);
  // None of them counted: 40 s after "joined" the session is lost.
  h.clock().advance(seconds(10));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
}

TEST(SessionLiveness, NoJoinedMeansDegradedAtThirtyAndLostAtForty) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  h.advance(seconds(29));
  EXPECT_FALSE(h.log().degraded);
  h.advance(seconds(1));
  EXPECT_TRUE(h.log().degraded);
  EXPECT_EQ(s.maybe_text(), "") << "no heartbeat before \"joined\"";
  h.clock().advance(seconds(10));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
}

TEST(SessionLiveness, JoinedWithoutHeartbeatTurnsLivenessOff) {
  for (auto joined : {R"({"type":"joined","heartbeat":false})", R"({"type":"joined"})"}) {
    TestWsServer server;
    SessionHarness h;
    HostSession s(h, server, host_launch(server.url()));
    s.deliver(joined);
    h.advance(seconds(35));
    EXPECT_FALSE(h.log().degraded);
    h.advance(seconds(100));
    EXPECT_EQ(s.maybe_text(), "") << "no heartbeat is ever sent";
    EXPECT_FALSE(h.finished());
    h.stop();
    EXPECT_TRUE(h.result());
  }
}

TEST(SessionLiveness, SecondJoinedResetsTheBase) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  s.deliver(R"({"type":"joined","heartbeat":true})");
  h.advance(seconds(15));
  s.deliver(R"({"type":"joined","heartbeat":true})");
  h.advance(seconds(19));
  EXPECT_EQ(s.maybe_text(), "") << "silence counts from the second \"joined\"";
  h.advance(seconds(1));
  EXPECT_EQ(s.conn->next_text(), R"({"n":1,"type":"heartbeat"})");
}

TEST(SessionLiveness, FullQueueWhenAHeartbeatIsDueIsALostConnection) {
  TestWsServer server;
  SessionHarness h(1);  // one runtime thread: the writer cannot drain during the loop's step
  h.setup = [](FakeCall& c) {
    c.on_signal = [](FakeCall& call, nlohmann::json& msg) -> Task<Status> {
      if (msg.value("type", "") == "fill") {
        call.on_tick = [](FakeCall& f) {
          while (f.signals.try_send(nlohmann::json{{"type", "filler"}})) {
          }
        };
      }
      co_return Status{};
    };
  };
  HostSession s(h, server, host_launch(server.url()));
  s.deliver(R"({"type":"joined","heartbeat":true})");
  s.deliver(R"({"type":"fill"})");
  h.clock().advance(seconds(20));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
}

// ---- how the server's close ends the session ----

TEST(SessionClose, CodesThatMeanReconnect) {
  struct Case {
    std::optional<std::uint16_t> code;
    bool lost;
  } cases[] = {{1001, true}, {1011, true}, {1012, true}, {1013, true}, {1000, false},
               {1008, false}, {4000, false}, {std::nullopt, false}};
  for (auto& c : cases) {
    TestWsServer server;
    SessionHarness h;
    HostSession s(h, server, host_launch(server.url()));
    s.conn->close(c.code);
    auto r = h.result();
    if (c.lost) {
      ASSERT_FALSE(r) << c.code.value_or(0);
      EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
    } else {
      EXPECT_TRUE(r) << c.code.value_or(0) << ": " << (r ? "" : r.error().full_text());
    }
  }
}

TEST(SessionClose, DroppedConnectionIsLost) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  s.conn->drop();
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
}

TEST(SessionProtocol, MaskedServerFrameIsRefusedWithProtocolError) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  // FIN + text, MASK bit + length 2, masking key, "hi" masked.
  std::vector<std::uint8_t> frame = {0x81, 0x82, 1, 2, 3, 4, 'h' ^ 1, 'i' ^ 2};
  s.conn->send_raw(frame);
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
  auto e = s.conn->next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, ServerEvent::Kind::Closed);
  EXPECT_EQ(e->code, 1002);
  EXPECT_EQ(h.log().signal_count(), 0u);
}

TEST(SessionProtocol, UnmaskedServerFramesAreRead) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  std::string text = R"({"type":"raw"})";
  std::vector<std::uint8_t> frame = {0x81, static_cast<std::uint8_t>(text.size())};
  frame.insert(frame.end(), text.begin(), text.end());
  s.conn->send_raw(frame);
  ASSERT_TRUE(h.wait_signals(1));
  EXPECT_EQ(h.log().signal_types(), (std::vector<std::string>{"raw"}));
}

TEST(SessionProtocol, MessageLimitIs131072Bytes) {
  auto message_of = [](std::size_t size) {
    std::string prefix = R"({"type":"big","pad":")";
    std::string suffix = R"("})";
    return prefix + std::string(size - prefix.size() - suffix.size(), 'a') + suffix;
  };
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  s.deliver(message_of(131072));
  s.conn->send(message_of(131073));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
  auto e = s.conn->next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, ServerEvent::Kind::Closed);
  EXPECT_EQ(e->code, 1009);
}

TEST(SessionProtocol, TextThatIsNotJsonEndsWithTheParseError) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  s.conn->send("{\"type\":\"joined\",secret-token");
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is(ErrorKind::NetworkLost));
  EXPECT_EQ(r.error().text().rfind("JSON 오류", 0), 0u) << r.error().text();
  EXPECT_EQ(r.error().full_text().find("secret"), std::string::npos);
}

TEST(SessionProtocol, BinaryMessagesAreIgnored) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  s.conn->send_raw({0x82, 0x02, 0x01, 0x02});
  s.deliver(R"({"type":"after"})");
  EXPECT_EQ(h.log().signal_types(), (std::vector<std::string>{"after"}));
}

TEST(SessionProtocol, SignalStepErrorEndsTheSession) {
  TestWsServer server;
  SessionHarness h;
  h.setup = [](FakeCall& c) {
    c.on_signal = [](FakeCall&, nlohmann::json&) -> Task<Status> { co_return fail("처리 실패"); };
  };
  HostSession s(h, server, host_launch(server.url()));
  s.conn->send(R"({"type":"anything"})");
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "처리 실패");
}

TEST(SessionProtocol, StopDuringASlowSignalStepEndsAtOnce) {
  TestWsServer server;
  SessionHarness h;
  auto entered = std::make_shared<std::atomic<bool>>(false);
  h.setup = [entered](FakeCall& c) {
    c.on_signal = [entered](FakeCall&, nlohmann::json&) -> Task<Status> {
      *entered = true;
      Notify never;
      co_await never.notified();
      co_return Status{};
    };
  };
  HostSession s(h, server, host_launch(server.url()));
  s.conn->send(R"({"type":"slow"})");
  ASSERT_TRUE(eventually([&] { return entered->load(); }));
  h.stop();
  EXPECT_TRUE(h.result());
}

// ---- first frame ----

TEST(SessionFirstFrame, HostRejectsAViewerWithoutPictureAfterSixtySeconds) {
  TestWsServer server;
  SessionHarness h;
  auto start = h.clock().now();
  h.setup = [start](FakeCall& c) {
    c.state.media_work = true;
    c.add_linked_peer("late");
    c.add_linked_peer("shown", true);
    c.state.first_frame_watch["late"] = start;
    c.state.first_frame_watch["shown"] = start;
    c.state.first_frame_watch["future"] = start + seconds(100);
  };
  HostSession s(h, server, host_launch(server.url()));
  s.deliver(R"({"type":"joined"})");
  h.advance(seconds(59));
  EXPECT_EQ(s.maybe_text(), "");
  h.advance(seconds(1));
  EXPECT_EQ(s.conn->next_text(), R"({"reason":"media-timeout","to":"late","type":"reject"})");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lk(h.log().mu);
    return h.log().removed == std::vector<std::string>{"late"};
  }));
  h.stop();
  EXPECT_TRUE(h.result());
}

TEST(SessionFirstFrame, HostDropsTheEntryOnceThePictureIsSent) {
  TestWsServer server;
  SessionHarness h;
  auto start = h.clock().now();
  h.setup = [start](FakeCall& c) {
    c.state.first_frame_watch["p"] = start;
    c.on_media = nullptr;
    c.on_signal = [](FakeCall& call, nlohmann::json&) -> Task<Status> {
      if (!call.state.peer("p")) call.add_linked_peer("p", true);
      co_return Status{};
    };
  };
  HostSession s(h, server, host_launch(server.url()));
  s.deliver(R"({"type":"joined"})");
  h.advance(seconds(59));
  s.deliver(R"({"type":"picture"})");
  h.advance(seconds(5));
  EXPECT_EQ(s.maybe_text(), "") << "a viewer with a picture is not rejected";
  h.stop();
  EXPECT_TRUE(h.result());
}

TEST(SessionFirstFrame, AgentWithoutPictureEndsTheSession) {
  ProfileDir profile;
  TestWsServer server;
  SessionHarness h;
  auto start = h.clock().now();
  h.setup = [start](FakeCall& c) {
    c.state.picture_received = false;
    c.state.first_frame_watch["host"] = start;
  };
  ASSERT_TRUE(store_test_login(server));
  h.start(join_launch(server.url(), "12345678"));
  HostSession s(h, server, std::nullopt, false);
  s.deliver(R"({"type":"joined"})");
  h.advance(seconds(59));
  EXPECT_FALSE(h.finished());
  h.clock().advance(seconds(1));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "첫 화면을 60초 안에 받지 못했습니다. 다시 접속하세요.");
}

// ---- the 4-hour limit ----

TEST(SessionLimit, EndsAfterFourHoursUnlessStableOrPasswordHost) {
  struct Case {
    const char* name;
    bool stable;
    bool password_device;
    bool ends;
  } cases[] = {{"plain", false, false, true}, {"stable", true, false, false}, {"password", false, true, false}};
  for (auto& c : cases) {
    TestWsServer server;
    SessionHarness h;
    h.setup = [stable = c.stable](FakeCall& f) { f.state.stable = stable; };
    auto launch = host_launch(server.url());
    if (c.password_device) {
      Device d;
      d.secret = SecretString(ByteView(std::string_view("s")));
      d.password = Password{};
      launch.device = std::move(d);
    }
    HostSession s(h, server, std::move(launch));
    s.deliver(R"({"type":"joined"})");
    h.clock().advance(std::chrono::hours(4));
    if (c.ends) {
      EXPECT_TRUE(h.result()) << c.name;
    } else {
      h.advance(seconds(1));
      EXPECT_FALSE(h.finished()) << c.name;
      h.stop();
      EXPECT_TRUE(h.result());
    }
  }
}

// ---- console check of the installed host ----

SessionLaunch boot_launch(const std::string& server) {
  auto l = host_launch(server);
  Enrollment e;
  e.server = server;
  e.credential = SecretString(ByteView(std::string_view("cred")));
  e.desktop = true;
  l.enrollment = std::move(e);
  return l;
}

TEST(SessionConsoleCheck, SessionCheckEveryFifteenSecondsWhileAnAgentIsPresent) {
  TestWsServer server;
  SessionHarness h;
  h.setup = [](FakeCall& c) {
    c.state.console_input = true;
    c.state.agents_admitted = true;
  };
  HostSession s(h, server, boot_launch(server.url()));
  EXPECT_EQ(s.conn->next_text(), R"({"type":"session-check"})") << "the first check goes out at once";
  s.deliver(R"({"type":"joined","heartbeat":true})");
  h.clock().advance(seconds(15));
  EXPECT_EQ(s.conn->next_text(), R"({"type":"session-check"})");
  s.deliver(R"({"type":"console-alive"})");
  h.clock().advance(seconds(15));
  EXPECT_EQ(s.conn->next_text(), R"({"type":"session-check"})");
  h.clock().advance(seconds(15));
  EXPECT_EQ(s.conn->next_text(), R"({"type":"session-check"})");
  EXPECT_FALSE(h.finished()) << "30 s since the last console-alive";
  h.clock().advance(seconds(15));
  auto r = h.result();
  ASSERT_FALSE(r) << "45 s without console-alive";
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
  EXPECT_EQ(h.log().signal_types(), (std::vector<std::string>{"joined", "console-alive"}));
}

TEST(SessionConsoleCheck, NoCheckWithoutAnAgentAndNoHeartbeatForTheConsoleSession) {
  TestWsServer server;
  SessionHarness h;
  h.setup = [](FakeCall& c) { c.state.console_input = true; };
  HostSession s(h, server, boot_launch(server.url()));
  s.deliver(R"({"type":"joined","heartbeat":true})");
  for (int i = 0; i < 6; ++i) h.clock().advance(seconds(15));
  h.advance(milliseconds(180));
  EXPECT_EQ(s.maybe_text(), "") << "no session-check and no heartbeat";
  EXPECT_FALSE(h.finished());
  h.stop();
  EXPECT_TRUE(h.result());
}

// ---- events ----

TEST(SessionEvents, FullCommandChannelWhileAPeerIsAdmittedDoesNotHang) {
  TestWsServer server;
  SessionHarness h;
  // The step fills the command channel (128 entries), then reports the admitted peer's channel
  // the way the peer link does: at once when there is room, else from a task of its own that
  // waits for room. The loop drains the channel only after the step returned.
  h.setup = [](FakeCall& c) {
    c.on_signal = [](FakeCall& call, nlohmann::json& msg) -> Task<Status> {
      if (msg.value("type", "") != "ready") co_return Status{};
      while (call.events.try_send(ev::Command{"noop"})) {
      }
      CallEvent ready{ev::ChannelReady{"agent-1", false, nullptr}};
      auto r = call.events.try_send(std::move(ready));
      if (!r) {
        auto ex = co_await asio::this_coro::executor;
        auto wait_for_room = [](Sender<CallEvent> tx, CallEvent e) -> Task<void> {
          (void)co_await tx.send(std::move(e));
        };
        spawn(ex, wait_for_room(call.events, std::move(r.error().value)));
      }
      co_return Status{};
    };
  };
  HostSession s(h, server, host_launch(server.url()));
  s.conn->send(R"({"type":"ready","id":"agent-1"})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(h.log().mu);
    return h.log().other_events.size() == 1;
  }));
  ASSERT_TRUE(h.commands().try_send(ev::Command{"exit"}));
  EXPECT_TRUE(h.result());
  std::lock_guard lk(h.log().mu);
  EXPECT_EQ(h.log().commands.size(), 129u);
  EXPECT_EQ(h.log().commands.back(), "exit");
}

TEST(SessionEvents, EventStepEndsTheSession) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  ASSERT_TRUE(h.commands().try_send(ev::Command{"list"}));
  ASSERT_TRUE(h.commands().try_send(ev::ViewerClosed{"영상 창이 종료되었습니다."}));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "상담 화면을 열 수 없습니다. 영상 창이 종료되었습니다.");
  EXPECT_EQ(h.log().command_list(), (std::vector<std::string>{"list"}));
}

// Events queued together are handled one after another in their order, and nothing after the
// one that ends the session is handled.
TEST(SessionEvents, QueuedEventsAreHandledInOrderUpToTheOneThatEnds) {
  TestWsServer server;
  SessionHarness h;
  HostSession s(h, server, host_launch(server.url()));
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) expected.push_back("c" + std::to_string(i));
  expected.push_back("exit");
  for (const auto& line : expected) ASSERT_TRUE(h.commands().try_send(ev::Command{line}));
  ASSERT_TRUE(h.commands().try_send(ev::Command{"after"}));
  EXPECT_TRUE(h.result());
  EXPECT_EQ(h.log().command_list(), expected);
}

TEST(SessionEvents, MediaStepRunsOnlyWhileThereIsMediaWork) {
  TestWsServer server;
  SessionHarness h;
  h.setup = [](FakeCall& c) {
    c.on_media = [](FakeCall& call) -> Task<Status> {
      call.state.media_work = false;  // the work is done
      co_return Status{};
    };
    c.on_signal = [](FakeCall& call, nlohmann::json&) -> Task<Status> {
      call.state.media_work = true;
      co_return Status{};
    };
  };
  HostSession s(h, server, host_launch(server.url()));
  h.advance(seconds(1));
  EXPECT_EQ(h.log().media_steps.load(), 0);
  s.deliver(R"({"type":"capture"})");
  h.clock().advance(milliseconds(10));
  EXPECT_TRUE(eventually([&] { return h.log().media_steps.load() == 1; }));
  h.advance(seconds(1));
  EXPECT_EQ(h.log().media_steps.load(), 1);
  h.stop();
  EXPECT_TRUE(h.result());
}

TEST(SessionEvents, MediaStepErrorEndsTheSession) {
  TestWsServer server;
  SessionHarness h;
  h.setup = [](FakeCall& c) {
    c.state.media_work = true;
    c.on_media = [](FakeCall&) -> Task<Status> { co_return fail("캡처 실패"); };
  };
  HostSession s(h, server, host_launch(server.url()));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "캡처 실패");
}

// ---- status publication ----

TEST(SessionStatus, PublishesOnlyWhenTheViewChanges) {
  TestWsServer server;
  SessionHarness h;
  h.setup = [](FakeCall& c) {
    c.on_signal = [](FakeCall& call, nlohmann::json& msg) -> Task<Status> {
      if (msg.contains("code")) call.state.code = msg.value("code", "");
      co_return Status{};
    };
  };
  auto [watch, rx] = make_watch(SessionView{});
  h.start(host_launch(server.url()), StatusPublisher{watch, 1});
  HostSession s(h, server, std::nullopt);
  // Two housekeeping steps, then a message: every step before it has finished.
  h.advance(milliseconds(180));
  h.advance(milliseconds(180));
  s.deliver(R"({"type":"marker"})");
  rx.mark_seen();
  h.advance(seconds(1));
  h.advance(seconds(1));
  s.deliver(R"({"type":"marker"})");
  EXPECT_FALSE(rx.has_changed()) << "an unchanged view was published again";
  EXPECT_GT(h.log().history_calls.load(), 0) << "the connection record runs before each build";

  s.deliver(R"({"type":"joined","code":"12345678"})");
  h.advance(milliseconds(180));
  s.deliver(R"({"type":"marker"})");
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.get_and_update().code, "12345678");
  h.stop();
  EXPECT_TRUE(h.result());
}

TEST(SessionStatus, AnnouncedAgentSessionPublishesAfterEveryMessage) {
  ProfileDir profile;
  TestWsServer server;
  ASSERT_TRUE(store_test_login(server));
  SessionHarness h;
  h.setup = [](FakeCall& c) {
    c.on_signal = [](FakeCall& call, nlohmann::json& msg) -> Task<Status> {
      if (msg.value("type", "") == "host-waiting") call.state.host_announced = true;
      co_return Status{};
    };
  };
  auto [watch, rx] = make_watch(SessionView{});
  h.start(join_launch(server.url(), "12345678"), StatusPublisher{watch, 1});
  HostSession s(h, server, std::nullopt, false);
  h.advance(milliseconds(180));
  s.deliver(R"({"type":"marker"})");
  rx.mark_seen();
  s.deliver(R"({"type":"marker"})");
  EXPECT_FALSE(rx.has_changed()) << "published before the host was announced";
  // The loop publishes once session control has returned from the message; the clock stands
  // still, so no tick can be the cause.
  auto published = [&rx] {
    for (int i = 0; i < 500 && !rx.has_changed(); ++i) std::this_thread::sleep_for(milliseconds(10));
    return rx.has_changed();
  };
  s.deliver(R"({"type":"host-waiting"})");
  EXPECT_TRUE(published()) << "published right after the message, without a tick";
  rx.mark_seen();
  s.deliver(R"({"type":"marker"})");
  EXPECT_TRUE(published()) << "published again although nothing changed";
  h.stop();
  EXPECT_TRUE(h.result());
}

TEST(SessionStatus, AgentViewerStatusFollowsControl) {
  ProfileDir profile;
  TestWsServer server;
  ASSERT_TRUE(store_test_login(server));
  SessionHarness h;
  auto seen = std::make_shared<Mailbox<ViewerStatus>>();
  h.setup = [seen](FakeCall& c) {
    c.on_signal = [seen](FakeCall& call, nlohmann::json& msg) -> Task<Status> {
      auto t = msg.value("type", "");
      if (t == "control") {
        call.state.control_holder = "host";
        call.state.control_epoch = msg.value("epoch", 0);
      } else if (t == "pause") {
        call.state.paused = true;
      } else if (t == "detach") {
        call.viewer->send(ViewerStatus::detached());
      } else if (t == "probe") {
        seen->push(call.viewer->get());
      }
      co_return Status{};
    };
  };
  h.start(join_launch(server.url(), "12345678"));
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(h.wait_running());
  auto probe = [&] {
    conn->send(R"({"type":"probe"})");
    auto v = seen->pop();
    return v.value_or(ViewerStatus::detached());
  };
  EXPECT_EQ(probe(), ViewerStatus::none());
  conn->send(R"({"type":"control","epoch":7})");
  EXPECT_EQ(probe(), ViewerStatus::control(7));
  conn->send(R"({"type":"pause"})");
  EXPECT_EQ(probe(), ViewerStatus::none());
  conn->send(R"({"type":"detach"})");
  EXPECT_EQ(probe(), ViewerStatus::detached()) << "the loop leaves the third state alone";
  h.stop();
  EXPECT_TRUE(h.result());
}

}  // namespace
}  // namespace tir::test
