// Control request, grant and revoke on the customer side.
#include "control_fixture.h"

#include "call/commands.h"
#include "call/input.h"
#include "platform/question_box.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

class GrantTest : public ControlFixture {};

TEST_F(GrantTest, EveryGrantStartsANewEpochAndOldInputIsRefused) {
  host({"A", "B"});
  ASSERT_TRUE(grant_control(call, "A"));
  EXPECT_EQ(call.control_epoch, 1u);
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"epoch":1,"type":"granted"})"});
  EXPECT_EQ(signals(), std::vector<std::string>{R"({"to":"A","type":"grant"})"});
  EXPECT_EQ(take_out(), "GRANTED A\n");

  ASSERT_TRUE(grant_control(call, "A"));
  EXPECT_EQ(call.control_epoch, 2u);
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"epoch":2,"type":"granted"})"});

  frames("A", 10, 20);
  ASSERT_TRUE(dispatch("A", R"({"type":"click","epoch":1,"frame":15,"x":0.5,"y":0.5,"button":"left"})"));
  EXPECT_TRUE(injector->applied().empty()) << "an event of the previous epoch is refused";
  ASSERT_TRUE(dispatch("A", R"({"type":"click","epoch":2,"frame":15,"x":0.5,"y":0.5,"button":"left"})"));
  EXPECT_EQ(injector->applied().size(), 1u);
}

TEST_F(GrantTest, RevokeKeepsTheEpochAndAGrantAfterItStartsANewOne) {
  host({"A"});
  granted_to("A");
  ASSERT_TRUE(revoke_control(call));
  EXPECT_FALSE(call.control_holder);
  EXPECT_EQ(call.control_epoch, 1u);
  EXPECT_EQ(signals(), std::vector<std::string>{R"({"to":null,"type":"grant"})"});
  EXPECT_EQ(take_out(), "REVOKED\n");
  EXPECT_TRUE(take("A").empty()) << "nothing is sent to the agent on a revoke";

  frames("A", 1, 5);
  ASSERT_TRUE(dispatch("A", R"({"type":"move","epoch":1,"frame":3,"x":0.1,"y":0.1})"));
  EXPECT_TRUE(injector->applied().empty()) << "no holder: refused";

  granted_to("A");
  EXPECT_EQ(call.control_epoch, 2u);
  ASSERT_TRUE(dispatch("A", R"({"type":"move","epoch":1,"frame":3,"x":0.1,"y":0.1})"));
  EXPECT_TRUE(injector->applied().empty()) << "events of the time before the revoke stay refused";
}

struct GrantRefusal {
  const char* name;
  std::function<void(CallState&)> arrange;
  std::string target;
  std::string error;
};

class GrantRefusalTest : public ControlFixture, public ::testing::WithParamInterface<GrantRefusal> {};

TEST_P(GrantRefusalTest, FailsWithoutChangingHolderOrEpoch) {
  host({"A"});
  peer("N").agent.admitted_name = "채널 없음";
  participant("N").peer_id = "N";
  GetParam().arrange(call);
  auto r = grant_control(call, GetParam().target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), GetParam().error);
  EXPECT_FALSE(call.control_holder);
  EXPECT_EQ(call.control_epoch, 0u);
  EXPECT_TRUE(signals().empty());
  EXPECT_EQ(take_out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrantRefusalTest,
    ::testing::Values(
        GrantRefusal{"agent_side", [](CallState& c) { c.is_host = false; }, "A", "승인된 상담원을 선택하세요."},
        GrantRefusal{"paused", [](CallState& c) { c.paused = true; }, "A", "승인된 상담원을 선택하세요."},
        GrantRefusal{"not_admitted", [](CallState&) {}, "X", "승인된 상담원을 선택하세요."},
        GrantRefusal{"empty_target", [](CallState&) {}, "", "승인된 상담원을 선택하세요."},
        GrantRefusal{"no_control_channel", [](CallState&) {}, "N", "입력 채널 연결 중"},
        GrantRefusal{"console_queue_closed",
                     [](CallState& c) {
                       auto console = std::make_shared<FakeConsole>();
                       console->queue_closed = true;
                       c.console_source = console;
                     },
                     "A", "channel closed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrantTest, FailedGrantedSendKeepsHolderAndEpochButHasReleasedInput) {
  host({"A"});
  injector->set_held(true);
  control["A"]->fail_sends = true;
  call.clipboard_peer = "A";
  ASSERT_FALSE(grant_control(call, "A"));
  EXPECT_FALSE(call.control_holder);
  EXPECT_EQ(call.control_epoch, 0u);
  EXPECT_FALSE(injector->held()) << "held input was released before the send";
  EXPECT_FALSE(call.clipboard_peer) << "the clipboard was reset";
}

TEST_F(GrantTest, ClosedSignalQueueFailsTheGrantAfterItTookEffect) {
  host({"A"});
  signals_rx = SignalReceiver{};  // the writer is gone
  auto r = grant_control_checked(call, "A");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().in_effect);
  EXPECT_EQ(call.control_holder, "A");
  EXPECT_EQ(call.control_epoch, 1u);
  EXPECT_EQ(take_out(), "") << "no GRANTED line";
}

TEST_F(GrantTest, GrantReleasesTheButtonThePreviousHolderHeldBeforeGranted) {
  host({"A", "B"});
  granted_to("A");
  injector->set_held(true);
  call.control.drag = DragState{true, 5, 5};
  ASSERT_TRUE(grant_control(call, "B"));
  EXPECT_FALSE(injector->held());
  EXPECT_EQ(injector->releases(), 2) << "one release for each grant";
  EXPECT_FALSE(call.control.drag.dragging);
}

// The fixture mode releases through its environment's injector, which touches no display (the
// fixture environment itself is checked in the program's tests).
TEST_F(GrantTest, FixtureModeReleasesThroughTheEnvironmentsInjector) {
  host({"A"}, /*fixture=*/true);
  injector->set_held(true);
  ASSERT_TRUE(grant_control(call, "A"));
  EXPECT_EQ(injector->releases(), 1);
  EXPECT_FALSE(injector->held());
}

TEST_F(GrantTest, ConsoleSourceReleasesThroughItsQueue) {
  host({"A"});
  auto console = std::make_shared<FakeConsole>();
  call.console_source = console;
  ASSERT_TRUE(grant_control(call, "A"));
  EXPECT_EQ(console->releases, 1);
  EXPECT_EQ(injector->releases(), 0);
}

TEST_F(GrantTest, ControllerPriorityWithThreeParticipantsOnly) {
  host({"A", "B", "C"});
  ASSERT_TRUE(grant_control(call, "A"));
  ASSERT_TRUE(call.control.priority_until);
  EXPECT_EQ(*call.control.priority_until, clock.now() + 340ms);
  peer("C").link.reset();
  ASSERT_TRUE(grant_control(call, "B"));
  EXPECT_FALSE(call.control.priority_until);
}

TEST_F(GrantTest, GrantClearsPendingAndQueuedRequests) {
  host({"A"}, false, true);
  call.pending_control_request = "A";
  only(&RemotePeer::AgentPart::control_request_queued, {"A"});
  ASSERT_TRUE(grant_control(call, "A"));
  EXPECT_FALSE(call.pending_control_request);
  EXPECT_FALSE(rec("A").agent.control_request_queued);
}

// ---- the request-control decision ----

TEST_F(GrantTest, PasswordAgentGetsControlWithoutQuestionOnlyWhileNobodyHoldsIt) {
  host({"A", "B"}, false, true);
  only(&RemotePeer::AgentPart::password_proven, {"A", "B"});
  ASSERT_TRUE(dispatch("A", R"({"type":"request-control"})"));
  EXPECT_EQ(call.control_holder, "A");
  take("A");
  ASSERT_TRUE(dispatch("B", R"({"type":"request-control"})"));
  EXPECT_EQ(call.control_holder, "A") << "decided like any other request";
  EXPECT_TRUE(rec("B").agent.control_request_queued);
  EXPECT_TRUE(take("B").empty());
}

TEST_F(GrantTest, ConsoleBoundRequestOfANonPasswordAgentIsDenied) {
  host({"A"});
  call.console_bound = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"request-control"})"));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"type":"control-denied"})"});
  EXPECT_FALSE(call.control_holder);
}

TEST_F(GrantTest, OneStepAgentsRequestIsIgnored) {
  host({"A"}, false, true);
  only(&RemotePeer::one_step, {"A"});
  only(&RemotePeer::AgentPart::password_proven, {"A"});
  ASSERT_TRUE(dispatch("A", R"({"type":"request-control"})"));
  EXPECT_FALSE(call.control_holder);
  EXPECT_TRUE(take("A").empty());
}

TEST_F(GrantTest, RequestWhilePausedIsDeniedAndInFixtureModeAnsweredDenied) {
  host({"A"});
  call.paused = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"request-control"})"));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"type":"control-denied"})"});
  call.fixture = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"request-control"})"));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"type":"denied"})"});
}

// The console host mode asks in the question box.
class QuestionGrantTest : public ControlFixture {
 protected:
  class Box final : public QuestionBox {
   public:
    bool answer = true;
    std::vector<std::string> texts;
    bool ask(std::string_view, std::string_view text) override {
      texts.emplace_back(text);
      return answer;
    }
  };
  void SetUp() override {
    host({"A"});
    box = std::make_shared<Box>();
    call.env.platform.questions = box;
    call.env.blocking = &rt_->blocking_pool();
  }
  std::shared_ptr<Box> box;
};

TEST_F(QuestionGrantTest, YesGrantsWithTheQuestionOfTheAgentsName) {
  ASSERT_TRUE(dispatch("A", R"({"type":"request-control"})"));
  EXPECT_EQ(box->texts, std::vector<std::string>{"상담원 A 님에게 마우스와 키보드 제어를 허용할까요?"});
  EXPECT_EQ(call.control_holder, "A");
}

TEST_F(QuestionGrantTest, NoIsDenied) {
  box->answer = false;
  ASSERT_TRUE(dispatch("A", R"({"type":"request-control"})"));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"type":"control-denied"})"});
  EXPECT_FALSE(call.control_holder);
}

TEST_F(QuestionGrantTest, FailedGrantIsDeniedWithAnErrorLine) {
  control["A"]->fail_sends = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"request-control"})"));
  EXPECT_EQ(take_err(), "제어 요청 실패: 데이터 채널이 열려 있지 않습니다.\n");
  EXPECT_FALSE(call.control_holder);
}

TEST_F(QuestionGrantTest, GrantInEffectIsNotDeniedWhenOnlyTheServerNoticeFailed) {
  signals_rx = SignalReceiver{};
  ASSERT_TRUE(dispatch("A", R"({"type":"request-control"})"));
  EXPECT_EQ(call.control_holder, "A");
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"epoch":1,"type":"granted"})"}) << "no control-denied after it";
  EXPECT_EQ(take_err(), "제어 요청 실패: channel closed\n");
}

}  // namespace
}  // namespace tir::test
