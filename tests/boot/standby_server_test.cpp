// The standby session against the stand-in server, with test agents on the join side and the
// session's time on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "app/boot_loop.h"
#include "app/boot_session.h"
#include "base/signaling_url.h"
#include "base/hex.h"
#include "base/runtime.h"
#include "server_harness.h"
#include "session_log.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using boot_test::eventually;
using boot_test::json;
using boot_test::RecordingClock;
using boot_test::SessionLog;
using boot_test::TestAgent;
using boot_test::TestServer;

Password test_verifier() {
  Password p;
  for (std::size_t i = 0; i < p.salt.size(); ++i) p.salt[i] = static_cast<unsigned char>(0x10 + i);
  for (std::size_t i = 0; i < p.key.size(); ++i) p.key[i] = static_cast<unsigned char>(0x80 + 3 * i);
  return p;
}

Enrollment standby_enrollment(const std::string& server) {
  Enrollment e;
  e.server = server;
  auto cred = random_bytes(32);
  e.credential = SecretString(ByteView(to_hex(ByteView(*cred))));
  e.verifier = test_verifier();
  e.desktop = false;
  return e;
}

class StandbyServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    finish_session();
    session_ = {};
    rt_.reset();
  }
  void finish_session() {
    cancel_.set(true);
    if (session_) {
      EXPECT_TRUE(eventually([&] { return session_.is_finished(); }));
    }
  }

  BootSessionEnv session_env() {
    BootSessionEnv env;
    env.clock = &clock_;
    env.computer_name = [] { return std::string("TEST-PC"); };
    // No desktop service here: the console hand-over fails at once.
    env.connect_console = []() -> Task<Result<std::shared_ptr<ConsoleSource>>> {
      co_return fail("화면 서비스 연결 시간이 초과되었습니다.");
    };
    return env;
  }

  // Starts the session and waits for its standby connection; the connection's peer id.
  std::string start() {
    session_ = spawn(rt_->executor(), run_boot_host_session(std::move(cancel_rx_), enrollment_, session_env()));
    auto peer = server_.wait_standby();
    EXPECT_TRUE(peer) << "no standby connection";
    if (!peer) return {};
    EXPECT_EQ(peer->value("name", ""), "TEST-PC");
    EXPECT_EQ(peer->value("pcid", ""), pc_id());
    // The session has handled "joined" once it waits for its next liveness tick a second time
    // (the first wait comes before any message).
    started_at_ = manual_.now();
    EXPECT_TRUE(clock_.deadline_asked(started_at_ + kStandbyPingPeriod, 2));
    return peer->at("id").get<std::string>();
  }

  // Waits until the session has nothing under way: its only wait is the next liveness tick (a
  // send in progress waits for its 5 s limit instead). Time may then move without running into
  // that limit.
  void settle() {
    const auto ticks = (manual_.now() - started_at_) / kStandbyPingPeriod + 1;
    const auto next_tick = started_at_ + ticks * kStandbyPingPeriod;
    ASSERT_TRUE(eventually([&] { return manual_.sleepers() == 1 && manual_.next_deadline() == next_tick; }));
  }
  std::string pc_id() const { return boot_test::pc_id_for(enrollment_.credential.view()); }
  std::unique_ptr<TestAgent> agent() { return std::make_unique<TestAgent>(server_.port(), pc_id(), server_.token()); }

  // Makes the server stop answering pings. Its reader gate closes only after the read under way,
  // which answers pings by itself, so the standby is made to send one frame: its refusal of a
  // request for an unknown agent. `next_tick` is the session's next liveness deadline: the session
  // waits for it again once it has written the refusal.
  void stop_server_reading(const std::string& host_id, Clock::TimePoint next_tick) {
    server_.act({{"action", "stop-reading"}, {"id", host_id}});
    const int waits = clock_.deadline_count(next_tick);
    server_.act({{"action", "send"},
                 {"id", host_id},
                 {"text", json{{"type", "request"}, {"id", "nobody"}, {"password", false}}.dump()}});
    ASSERT_TRUE(clock_.deadline_asked(next_tick, waits + 1));
  }

  // The session's result once it has ended.
  Status result() {
    if (!eventually([&] { return session_.is_finished(); })) return fail("the session did not end");
    auto r = session_.join_blocking();
    EXPECT_TRUE(r);
    return r ? std::move(*r) : Status(fail("aborted"));
  }

  static void expect_auth_failed(TestAgent& a) {
    json m = a.read();
    EXPECT_EQ(m.value("type", ""), "error") << m.dump();
    EXPECT_EQ(m.value("code", ""), "auth-failed") << m.dump();
  }
  static json expect_challenge(TestAgent& a, const Password& verifier) {
    json c = a.read();
    EXPECT_EQ(c.value("type", ""), "challenge") << c.dump();
    EXPECT_EQ(c.value("salt", ""), to_hex(ByteView(verifier.salt)));
    EXPECT_TRUE(is_lower_hex(c.value("nonce", ""), 64)) << c.dump();
    return c;
  }

  TestServer server_;
  ManualClock manual_;
  RecordingClock clock_{manual_};
  Enrollment enrollment_ = standby_enrollment(server_.url());
  std::pair<StopSignal::Setter, StopSignal::Receiver> signal_ = StopSignal::create();
  StopSignal::Setter& cancel_ = signal_.first;
  StopSignal::Receiver cancel_rx_ = signal_.second.clone();
  JoinHandle<Status> session_;
  Clock::TimePoint started_at_{};
  std::unique_ptr<Runtime> rt_ = Runtime::single_threaded();
};

TEST_F(StandbyServerTest, RightProofAuthenticates) {
  std::string host_id = start();
  auto a = agent();
  json c = expect_challenge(*a, enrollment_.verifier);
  EXPECT_EQ(c.value("id", ""), host_id);
  a->send({{"type", "proof"}, {"proof", a->proof_for(c, enrollment_.verifier)}});
  json w = a->read();
  EXPECT_EQ(w.value("type", ""), "host-waiting") << w.dump();
  EXPECT_EQ(w.value("device", ""), pc_id());
  EXPECT_EQ(w.value("name", ""), "TEST-PC");
  EXPECT_FALSE(w.contains("providerUnavailable"));
  EXPECT_FALSE(session_.is_finished());
}

TEST_F(StandbyServerTest, WrongLateAndReplayedProofsFail) {
  start();
  // Wrong: one digit off.
  {
    auto a = agent();
    json c = expect_challenge(*a, enrollment_.verifier);
    std::string p = a->proof_for(c, enrollment_.verifier);
    p[10] = p[10] == 'a' ? 'b' : 'a';
    a->send({{"type", "proof"}, {"proof", p}});
    expect_auth_failed(*a);
  }
  // Late: 31 s after the challenge.
  {
    auto a = agent();
    json c = expect_challenge(*a, enrollment_.verifier);
    settle();
    manual_.advance(31s);
    a->send({{"type", "proof"}, {"proof", a->proof_for(c, enrollment_.verifier)}});
    expect_auth_failed(*a);
  }
  // Replayed: a proof that authenticated one agent does not authenticate the next.
  std::string used;
  {
    auto a = agent();
    json c = expect_challenge(*a, enrollment_.verifier);
    used = a->proof_for(c, enrollment_.verifier);
    a->send({{"type", "proof"}, {"proof", used}});
    EXPECT_EQ(a->read().value("type", ""), "host-waiting");
  }
  {
    auto b = agent();
    expect_challenge(*b, enrollment_.verifier);
    b->send({{"type", "proof"}, {"proof", used}});
    expect_auth_failed(*b);
  }
  EXPECT_FALSE(session_.is_finished());
}

TEST_F(StandbyServerTest, MalformedProofsAndRequestsAreRefused) {
  std::string host_id = start();
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "x", std::string()}) {
    auto a = agent();
    expect_challenge(*a, enrollment_.verifier);
    a->send({{"type", "proof"}, {"proof", bad}});
    expect_auth_failed(*a);
  }
  // A request without "password", delivered to the standby for a waiting agent: refused.
  auto a = agent();
  expect_challenge(*a, enrollment_.verifier);
  server_.act({{"action", "send"}, {"id", host_id}, {"text", json{{"type", "request"}, {"id", a->id()}}.dump()}});
  expect_auth_failed(*a);
  EXPECT_FALSE(session_.is_finished());
}

TEST_F(StandbyServerTest, FiveFailuresLockPasswordAccessForSixtySeconds) {
  start();
  const auto first_failure = manual_.now();
  for (int i = 0; i < 5; ++i) {
    auto a = agent();
    expect_challenge(*a, enrollment_.verifier);
    a->send({{"type", "proof"}, {"proof", std::string(64, '0')}});
    expect_auth_failed(*a);
  }
  // Locked: the next agent is refused without a challenge, 59 s later too.
  {
    auto a = agent();
    expect_auth_failed(*a);
  }
  settle();
  manual_.advance_to(first_failure + 59s);
  {
    auto a = agent();
    expect_auth_failed(*a);
  }
  // 60 s after the first failure: served again.
  settle();
  manual_.advance_to(first_failure + 60s);
  auto a = agent();
  json c = expect_challenge(*a, enrollment_.verifier);
  a->send({{"type", "proof"}, {"proof", a->proof_for(c, enrollment_.verifier)}});
  EXPECT_EQ(a->read().value("type", ""), "host-waiting");
}

TEST_F(StandbyServerTest, AnsweredPingsKeepTheSessionAndAMissingPongEndsIt) {
  std::string host_id = start();
  const auto start_time = manual_.now();
  // Pings at 60 and 120 s are answered: the pong wakes the session, which then waits for the
  // next tick a second time.
  for (int k = 1; k <= 2; ++k) {
    manual_.advance_to(start_time + k * kStandbyPingPeriod);
    ASSERT_TRUE(clock_.deadline_asked(start_time + (k + 1) * kStandbyPingPeriod, 2));
  }
  // The server stops reading: the next ping (180 s) goes unanswered, and the tick after it ends
  // the session.
  stop_server_reading(host_id, start_time + 3 * kStandbyPingPeriod);
  manual_.advance_to(start_time + 3 * kStandbyPingPeriod);
  ASSERT_TRUE(clock_.deadline_asked(start_time + 4 * kStandbyPingPeriod));
  // A pong that came meanwhile would have been seen: give the server no chance at all.
  manual_.advance_to(start_time + 4 * kStandbyPingPeriod - 1ms);
  EXPECT_FALSE(session_.is_finished());
  manual_.advance_to(start_time + 4 * kStandbyPingPeriod);
  Status st = result();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "호스트 연결 확인 시간이 초과되었습니다.");
}

TEST_F(StandbyServerTest, CancelEndsTheSessionWithSuccess) {
  std::string host_id = start();
  cancel_.set(true);
  EXPECT_TRUE(result());
  EXPECT_TRUE(eventually([&] { return server_.standby_ids().empty(); }));
}

TEST_F(StandbyServerTest, BadFramesEndTheSessionWithAnError) {
  struct Case {
    const char* name;
    json action;
  };
  const Case cases[] = {
      {"oversized", {{"action", "oversized"}}},
      {"not JSON", {{"action", "send"}, {"text", "{\"type\":\"proof\",\"proof\":\"0123"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    finish_session();
    signal_ = StopSignal::create();
    cancel_rx_ = signal_.second.clone();
    std::string host_id = start();
    json action = c.action;
    action["id"] = host_id;
    server_.act(action);
    Status st = result();
    ASSERT_FALSE(st);
    // Never the received bytes in the error.
    EXPECT_EQ(st.error().full_text().find("0123"), std::string::npos) << st.error().full_text();
  }
}

TEST_F(StandbyServerTest, ServerClosingTheConnectionEndsTheSessionWithSuccess) {
  std::string host_id = start();
  server_.act({{"action", "close"}, {"id", host_id}, {"code", 1000}});
  EXPECT_TRUE(result());
}

TEST_F(StandbyServerTest, RefusedConnectionIsAnError) {
  enrollment_.credential = SecretString(ByteView(std::string("not-hex")));  // the server answers 401
  session_ = spawn(rt_->executor(), run_boot_host_session(std::move(cancel_rx_), enrollment_, session_env()));
  Status st = result();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_text().find("not-hex"), std::string::npos);
}

TEST_F(StandbyServerTest, InvalidServerAddressIsTheValidationError) {
  enrollment_.server = "http://127.0.0.1:1";
  session_ = spawn(rt_->executor(), run_boot_host_session(std::move(cancel_rx_), enrollment_, session_env()));
  Status st = result();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), validate_signaling_url("http://127.0.0.1:1").error().text());
}

// ---- desktop mode ----

TEST_F(StandbyServerTest, DesktopModeRunsTheConsoleBoundHostSession) {
  enrollment_.desktop = true;
  session_ = spawn(rt_->executor(), run_boot_host_session(std::move(cancel_rx_), enrollment_, session_env()));
  auto peer = server_.wait_standby("", "console");
  ASSERT_TRUE(peer) << "no console-bound connection";
  EXPECT_EQ(peer->value("pcid", ""), pc_id());
  EXPECT_EQ(peer->value("name", ""), "TEST-PC");

  // A wrong proof is refused.
  {
    auto a = agent();
    json c = expect_challenge(*a, enrollment_.verifier);
    a->send({{"type", "proof"}, {"proof", std::string(64, 'f')}});
    expect_auth_failed(*a);
  }
  // A right proof is accepted, but no desktop service provides the picture.
  auto a = agent();
  json c = expect_challenge(*a, enrollment_.verifier);
  a->send({{"type", "proof"}, {"proof", a->proof_for(c, enrollment_.verifier)}});
  json w = a->read_skipping_heartbeats();
  EXPECT_EQ(w.value("type", ""), "host-waiting") << w.dump();
  EXPECT_EQ(w.value("providerUnavailable", false), true) << w.dump();
  EXPECT_EQ(w.value("device", ""), pc_id());

  cancel_.set(true);
  EXPECT_TRUE(result());
}

// ---- the loop around real standby sessions ----

TEST_F(StandbyServerTest, LoopReconnectsWithItsBackOffAfterAMissingPong) {
  SessionLog log;
  BootLoopEnv env;
  env.clock = &clock_;
  auto stored = std::make_shared<std::string>("stored-v1");
  env.read_enrollment = [stored]() -> Result<std::optional<SecretBytes>> {
    return std::optional<SecretBytes>(SecretBytes(ByteView(*stored)));
  };
  env.open_enrollment = [this](ByteView) -> Result<Enrollment> { return enrollment_.clone(); };
  env.builtin_server = [this] { return server_.url(); };
  env.run_session = [this, &log](StopSignal::Receiver cancel, const Enrollment& e) {
    return SessionLog::run(&log, &clock_, session_env(), std::move(cancel), e);
  };
  auto [stop, stop_rx] = StopSignal::create();
  auto loop = spawn(rt_->executor(), run_boot_host_loop(std::move(stop_rx), std::move(env)));

  std::string previous;
  const Clock::Duration back_off[] = {1s, 2s, 4s};
  for (std::size_t k = 0; k < std::size(back_off); ++k) {
    SCOPED_TRACE(k);
    auto peer = server_.wait_standby(previous);
    ASSERT_TRUE(peer);
    previous = peer->at("id").get<std::string>();
    ASSERT_TRUE(eventually([&] { return log.started() == k + 1; }));
    const auto s = log.starts[k];
    ASSERT_TRUE(clock_.deadline_asked(s + kStandbyPingPeriod, 2));  // "joined" handled
    stop_server_reading(previous, s + kStandbyPingPeriod);
    // The ping at 60 s goes out; the loop's once-a-second check comes due on the way.
    manual_.advance_to(s + kStandbyPingPeriod);
    ASSERT_TRUE(clock_.deadline_asked(s + 2 * kStandbyPingPeriod));
    ASSERT_TRUE(clock_.deadline_asked(s + kStandbyPingPeriod + 1s));
    // Move the check past the tick, so that only the session wakes at 120 s.
    manual_.advance_to(s + 2 * kStandbyPingPeriod - 500ms);
    ASSERT_TRUE(clock_.deadline_asked(s + 2 * kStandbyPingPeriod + 500ms));
    manual_.advance_to(s + 2 * kStandbyPingPeriod);
    ASSERT_TRUE(eventually([&] { return log.ended() == k + 1; }));
    EXPECT_EQ(log.results[k].error().text(), "호스트 연결 확인 시간이 초과되었습니다.");
    // The loop waits its back-off, then connects again.
    const auto end = s + 2 * kStandbyPingPeriod;
    ASSERT_TRUE(clock_.deadline_asked(end + back_off[k]));
    manual_.advance_to(end + back_off[k] - 1ms);
    EXPECT_EQ(log.started(), k + 1);
    manual_.advance_to(end + back_off[k]);
  }
  ASSERT_TRUE(server_.wait_standby(previous));
  stop.set(true);
  EXPECT_TRUE(eventually([&] { return loop.is_finished(); }));
}

}  // namespace
}  // namespace tir
