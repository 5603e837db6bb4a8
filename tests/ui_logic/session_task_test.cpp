// The window's session task with a scripted session driver and the manual clock.
#include "ui/logic/session_task.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base_runtime/loop.h"
#include "base/clock.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using test::Loop;

const std::string kPcId = "D-0123456789abcdef01234567";

// One scripted session: what it publishes, how long it runs (on the manual clock) and how it ends.
struct Attempt {
  SessionView publish;
  Clock::Duration runs_for{};
  std::optional<Error> error;
};

struct Script {
  std::deque<Attempt> attempts;
  std::vector<std::string> targets;            // the target of every session started
  std::vector<std::vector<std::string>> seen;  // commands waiting when each session started
};

SessionView with_pc_id(std::string pc) {
  SessionView v;
  v.pc_id = std::move(pc);
  return v;
}

SessionView viewing_with_pc_id() {
  SessionView v = with_pc_id(kPcId);
  ParticipantView p;
  p.key = "a";
  p.viewing = true;
  v.participants.push_back(p);
  return v;
}

// A session driver that plays the script; once it runs out, sessions wait for stop.
SessionRunner scripted(Script& script, ManualClock& clock) {
  return [&script, &clock](ConnectRequest request, StopSignal::Receiver stop, WatchSender<SessionView> view,
                           Sender<CallEvent>, Receiver<CallEvent>& command_rx) -> Task<Status> {
    script.targets.push_back(request.target);
    std::vector<std::string> waiting;
    for (;;) {
      auto cmd = command_rx.try_recv();
      if (!cmd) break;
      if (auto* c = std::get_if<ev::Command>(&*cmd)) waiting.push_back(c->line);
    }
    script.seen.push_back(waiting);
    if (script.attempts.empty()) {
      auto r = co_await stop.changed();
      (void)r;
      co_return Status{};
    }
    Attempt a = std::move(script.attempts.front());
    script.attempts.pop_front();
    view.send(a.publish);
    if (a.runs_for != Clock::Duration{}) clock.advance(a.runs_for);
    if (a.error) co_return std::unexpected(*a.error);
    co_return Status{};
  };
}

struct Harness {
  Loop loop;
  ManualClock clock;
  Script script;
  std::optional<StopSignal::Setter> stop;
  WatchReceiver<SessionView> view;
  Sender<CallEvent> commands;
  std::shared_ptr<std::atomic<int>> open_dialogs = std::make_shared<std::atomic<int>>(0);
  int markers = 0;
  JoinHandle<void> task;

  void start(bool customer, bool password_access = false, std::string target = "12345678") {
    ConnectRequest req;
    req.customer = customer;
    req.target = std::move(target);
    auto [s, s_rx] = StopSignal::create();
    stop.emplace(std::move(s));
    auto [v_tx, v_rx] = make_watch<SessionView>(SessionView{});
    view = std::move(v_rx);
    auto [c_tx, c_rx] = make_queue<CallEvent>(128);
    commands = c_tx;
    SessionTaskIo io;
    io.run_session = scripted(script, clock);
    io.clock = &clock;
    io.open_dialogs = open_dialogs;
    io.mark_desktop_started = [this] {
      ++markers;
      return Status{};
    };
    task = loop.spawn(ui_session_task(std::move(req), password_access, std::move(s_rx), std::move(v_tx),
                                      std::move(c_tx), std::move(c_rx), std::move(io)));
    loop.poll();
  }
  SessionView current() const { return view.get(); }
  void advance(Clock::Duration d) {
    clock.advance(d);
    loop.poll();
  }
  bool ended() const { return current().ended; }
};

Error lost() { return Error::network_lost(); }

TEST(SessionTask, CustomerBacksOff5To60AndStaysAt60) {
  Harness h;
  for (int i = 0; i < 7; ++i) h.script.attempts.push_back({{}, {}, lost()});
  h.start(true);
  const std::string lost_text = lost().text();
  for (int seconds : {5, 10, 20, 40, 60, 60}) {
    EXPECT_EQ(h.current().notice, lost_text + " " + std::to_string(seconds) + "초 후 다시 연결합니다.");
    h.advance(std::chrono::seconds(seconds - 1));
    EXPECT_EQ(h.current().notice, lost_text + " " + std::to_string(seconds) + "초 후 다시 연결합니다.")
        << "restarted before its delay";
    h.advance(1s);
  }
}

TEST(SessionTask, CustomerRestartsAfterACleanEndWithTheServerText) {
  Harness h;
  SessionView shown;
  shown.clipboard_off = true;
  shown.paused = true;
  shown.code = "12345678";
  ParticipantView p;
  p.key = "a";
  shown.participants.push_back(p);
  h.script.attempts.push_back({shown, {}, std::nullopt});
  h.start(true);
  auto v = h.current();
  EXPECT_EQ(v.notice, "서버 연결이 끊겼습니다. 5초 후 다시 연결합니다.");
  EXPECT_TRUE(v.participants.empty()) << "no stale parties while waiting";
  EXPECT_TRUE(v.code.empty());
  EXPECT_TRUE(v.clipboard_off);
  EXPECT_TRUE(v.paused);
  h.advance(5s);
  EXPECT_EQ(h.script.targets.size(), 2u);
}

// Agent rejoins: the outcome of a second loss that comes `after` seconds past the first one.
struct RejoinCase {
  const char* name;
  std::vector<Attempt> attempts;
  std::size_t sessions;        // sessions started in all
  bool ended;
  std::string notice_prefix;   // of the last notice
};

class AgentRejoin : public ::testing::TestWithParam<RejoinCase> {};

TEST_P(AgentRejoin, FollowsTheRejoinRule) {
  const auto& c = GetParam();
  Harness h;
  for (const auto& a : c.attempts) h.script.attempts.push_back(a);
  h.start(false);
  for (int i = 0; i < 20 && !h.ended(); ++i) h.advance(3s);
  EXPECT_EQ(h.script.targets.size(), c.sessions);
  EXPECT_EQ(h.ended(), c.ended);
  EXPECT_EQ(h.current().notice.substr(0, c.notice_prefix.size()), c.notice_prefix);
  for (std::size_t i = 1; i < h.script.targets.size(); ++i) EXPECT_EQ(h.script.targets[i], kPcId) << "by PC ID";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRejoin,
    ::testing::Values(
        RejoinCase{"no_pc_id_no_rejoin", {{SessionView{}, {}, lost()}}, 1, true, lost().text()},
        RejoinCase{"operator_unavailable_ends",
                   {{with_pc_id(kPcId), {}, Error::operator_unavailable()}},
                   1,
                   true,
                   Error::operator_unavailable().text()},
        RejoinCase{"other_error_ends",
                   {{with_pc_id(kPcId), {}, Error("다른 오류")}},
                   1,
                   true,
                   "다른 오류"},
        RejoinCase{"clean_end_ends", {{with_pc_id(kPcId), {}, std::nullopt}}, 1, true, "지원이 종료되었습니다."},
        // The second loss 3 s (wait) + 37 s (session) = exactly 40 s after the first: rejoin.
        RejoinCase{"second_loss_at_40s_rejoins",
                   {{with_pc_id(kPcId), {}, lost()}, {SessionView{}, 37s, lost()}},
                   3,
                   false,
                   lost().text()},
        RejoinCase{"second_loss_at_41s_ends",
                   {{with_pc_id(kPcId), {}, lost()}, {SessionView{}, 38s, lost()}},
                   2,
                   true,
                   lost().text()},
        // A picture seen before the loss opens a new 40 s window.
        RejoinCase{"viewing_restarts_the_window",
                   {{with_pc_id(kPcId), {}, lost()}, {viewing_with_pc_id(), 38s, lost()}},
                   3,
                   false,
                   lost().text()},
        // While rejoining, any error of a session that got no code qualifies...
        RejoinCase{"error_without_code_while_rejoining_retries",
                   {{with_pc_id(kPcId), {}, lost()}, {SessionView{}, {}, Error("대상 PC가 오프라인")}},
                   3,
                   false,
                   "대상 PC가 오프라인"},
        // ...but the customer's refusal is never pressed again.
        RejoinCase{"refused_rejoin_ends",
                   {{with_pc_id(kPcId), {}, lost()},
                    {SessionView{}, {}, Error("비밀번호 인증에 실패했습니다.", ErrorKind::PeerRefused)}},
                   2,
                   true,
                   "비밀번호 인증에 실패했습니다."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionTask, AgentRejoinWaitsThreeSecondsEachTime) {
  Harness h;
  for (int i = 0; i < 3; ++i) h.script.attempts.push_back({with_pc_id(kPcId), {}, lost()});
  h.start(false);
  EXPECT_EQ(h.current().notice, lost().text() + " 3초 후 다시 연결합니다.");
  h.advance(2s);
  EXPECT_EQ(h.script.targets.size(), 1u);
  h.advance(1s);
  EXPECT_EQ(h.script.targets.size(), 2u);
  EXPECT_EQ(h.current().notice, lost().text() + " 3초 후 다시 연결합니다.") << "not doubled for a rejoin";
}

TEST(SessionTask, StopWhileWaitingEndsAtOnceWithoutAnotherAttempt) {
  Harness h;
  h.script.attempts.push_back({{}, {}, lost()});
  h.start(true);
  ASSERT_FALSE(h.ended());
  h.stop->set(true);
  h.loop.poll();
  EXPECT_TRUE(h.ended());
  EXPECT_EQ(h.current().notice, "지원이 종료되었습니다.");
  EXPECT_TRUE(h.task.is_finished());
  h.advance(60s);
  EXPECT_EQ(h.script.targets.size(), 1u);
}

TEST(SessionTask, AllStopSettersGoneWhileWaitingEndsTheTask) {
  Harness h;
  h.script.attempts.push_back({{}, {}, lost()});
  h.start(true);
  h.stop.reset();
  h.loop.poll();
  EXPECT_TRUE(h.ended());
  EXPECT_EQ(h.script.targets.size(), 1u);
}

TEST(SessionTask, CommandsSentWhileWaitingAreDiscarded) {
  Harness h;
  h.script.attempts.push_back({{}, {}, lost()});
  h.start(true);
  ASSERT_TRUE(h.commands.try_send(CallEvent{ev::Command{"pause "}}));
  ASSERT_TRUE(h.commands.try_send(CallEvent{ev::Command{"renew "}}));
  h.advance(5s);
  ASSERT_EQ(h.script.seen.size(), 2u);
  EXPECT_TRUE(h.script.seen[1].empty());
}

TEST(SessionTask, AnOpenDialogIsAnnouncedToEveryRestartedSession) {
  Harness h;
  h.script.attempts.push_back({{}, {}, lost()});
  h.start(true);
  h.open_dialogs->store(1);
  h.advance(5s);
  ASSERT_EQ(h.script.seen.size(), 2u);
  EXPECT_EQ(h.script.seen[1], std::vector<std::string>{"local-dialog"});
  EXPECT_TRUE(h.script.seen[0].empty()) << "nothing announced while no dialog was open";
}

TEST(SessionTask, FinalRecordIsEndedAndKeepsTheLastLabel) {
  Harness h;
  SessionView labelled;
  labelled.peer_label = std::make_shared<const PeerLabel>(PeerLabel{"우리 고객", "ws://s", kPcId, "PC"});
  labelled.code = "12345678";
  h.script.attempts.push_back({labelled, {}, Error("끝")});
  h.start(false);
  auto v = h.current();
  EXPECT_TRUE(v.ended);
  EXPECT_EQ(v.notice, "끝");
  ASSERT_TRUE(v.peer_label);
  EXPECT_EQ(v.peer_label->label, "우리 고객");
  EXPECT_TRUE(v.code.empty());
}

TEST(SessionTask, MarkerOnlyAfterAStoppedPasswordAccessSession) {
  for (bool password_access : {true, false}) {
    Harness h;
    h.start(true, password_access);
    h.stop->set(true);
    h.loop.poll();
    EXPECT_TRUE(h.ended());
    EXPECT_EQ(h.markers, password_access ? 1 : 0);
  }
}

TEST(SessionTask, ReconnectNoticeText) {
  EXPECT_EQ(reconnect_notice("끊김", 20s), "끊김 20초 후 다시 연결합니다.");
}

}  // namespace
}  // namespace tir
