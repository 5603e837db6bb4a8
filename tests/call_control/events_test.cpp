// Call events: channel wiring, control messages as they arrive, the viewer's input and requests,
// file requests, and the clipboard access lease with the file step.
#include "control_fixture.h"

#include "call/file_step.h"
#include "call/link_router.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

ev::ChannelMessage input_message(std::string peer, std::string_view text, bool is_string = true) {
  ev::ChannelMessage m;
  m.peer_id = std::move(peer);
  m.is_string = is_string;
  m.data.assign(text.begin(), text.end());
  return m;
}

class EventsTest : public ControlFixture {};

TEST_F(EventsTest, ControlMessagesAreParsedBoundedAndMalformedOnesDropped) {
  host({"A"});
  // 16,384 bytes dispatch; 16,385 never do.
  auto sized = [](std::size_t total) {
    std::string head = R"({"type":"ping","n":1,"pad":")";
    std::string tail = R"("})";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  EXPECT_EQ(event(input_message("A", sized(16384))), true);
  EXPECT_EQ(take("A").size(), 1u);
  EXPECT_EQ(event(input_message("A", sized(16385))), true);
  EXPECT_TRUE(take("A").empty());
  for (std::string_view bad : {std::string_view(R"({"type":"ping")"), std::string_view("\xff\xfe"),
                               std::string_view(R"({"type":"ping","n":1} x)"), std::string_view("")}) {
    EXPECT_EQ(event(input_message("A", bad)), true);
  }
  EXPECT_EQ(event(input_message("A", R"({"type":"ping","n":1})", /*is_string=*/false)), true);
  EXPECT_TRUE(take("A").empty()) << "binary, truncated or invalid text is dropped";
  EXPECT_EQ(event(input_message("nobody", R"({"type":"ping","n":1})")), true);
}

TEST_F(EventsTest, ConsoleRouteFailureEndsTheCall) {
  host({"A"});
  granted_to("A");
  auto console = std::make_shared<FakeConsole>();
  console->queue_closed = true;
  call.console_source = console;
  auto r = event(input_message("A", R"({"type":"up","epoch":1})"));
  EXPECT_FALSE(r);
}

TEST_F(EventsTest, SecondControlChannelReplacesTheFirstAndAsksForTheSettingAgain) {
  host({"A"});
  only(&RemotePeer::clipboard_announced, {"A"});
  auto second = std::make_shared<FakeChannel>();
  EXPECT_EQ(event(ev::ChannelReady{"A", false, second}), true);
  EXPECT_EQ(participant("A").control_channel.get(), second.get());
  EXPECT_FALSE(rec("A").clipboard_announced);
  EXPECT_EQ(event(ev::ChannelReady{"ghost", false, second}), true);
}

TEST_F(EventsTest, FilesChannelTakesThePausedFlag) {
  host({"A"});
  call.paused = true;
  auto files_ch = std::make_shared<FakeChannel>();
  EXPECT_EQ(event(ev::ChannelReady{"A", true, files_ch}), true);
  EXPECT_TRUE(participant("A").files_channel);
  EXPECT_TRUE(participant("A").paused->load());
}

TEST_F(EventsTest, SecondClipboardChannelIsClosedAndItsMessagesDropped) {
  host({"A"});
  auto first = add_clip_channel("A");
  auto second = std::make_shared<FakeChannel>();
  EXPECT_EQ(event(ev::ClipboardChannelReady{"A", second}), true);
  EXPECT_TRUE(second->closed);
  EXPECT_FALSE(first->closed);
  class Counting final : public FileServices {
   public:
    int messages = 0;
    Status handle_clipboard_message(CallState&, std::string_view, bool, std::span<const unsigned char>) override {
      ++messages;
      return {};
    }
  };
  auto counting = std::make_shared<Counting>();
  call.control.files = counting;
  EXPECT_EQ(event(ev::ClipboardChannelMessage{"A", true, {'{', '}'}, second}), true);
  EXPECT_EQ(counting->messages, 0);
  EXPECT_EQ(event(ev::ClipboardChannelMessage{"A", true, {'{', '}'}, participant("A").clipboard_files_channel}), true);
  EXPECT_EQ(counting->messages, 1);
}

TEST_F(EventsTest, ConsoleBoundCallsDropFileTrafficButDispatchControl) {
  host({"A"});
  call.console_bound = true;
  auto files_ch = std::make_shared<FakeChannel>();
  EXPECT_EQ(event(ev::ChannelReady{"A", true, files_ch}), true);
  EXPECT_FALSE(participant("A").files_channel);
  EXPECT_EQ(event(ev::FileRequest{"A", ev::FileRequest::Kind::Send, {"/x"}, nullptr, nullptr, ""}), true);
  EXPECT_EQ(call.status, "");
  EXPECT_EQ(event(input_message("A", R"({"type":"ping","n":1})")), true);
  EXPECT_EQ(take("A").size(), 1u);
}

TEST_F(EventsTest, AChannelClosedHereIsReportedOnTheStatusAndStandardError) {
  host({"A"});
  const std::string text = std::string(kChannelBacklogFullText) + "files-v1";
  EXPECT_EQ(event(ev::ChannelFailed{"A", "files-v1", text}), true);
  EXPECT_EQ(call.status, text);
  EXPECT_EQ(take_err(), text + "\n");
}

TEST_F(EventsTest, FileRequestErrorsBecomeTheStatus) {
  host({"A"});
  call.paused = true;
  EXPECT_EQ(event(ev::FileRequest{"A", ev::FileRequest::Kind::Send, {"/x"}, nullptr, nullptr, ""}), true);
  EXPECT_EQ(call.status, "일시정지 중에는 전송할 수 없습니다.");
  EXPECT_TRUE(files->sent_paths.empty());
  call.paused = false;
  EXPECT_EQ(event(ev::FileRequest{"Z", ev::FileRequest::Kind::Send, {"/x"}, nullptr, nullptr, ""}), true);
  EXPECT_EQ(call.status, "상대방의 연결이 종료되었습니다.");
  EXPECT_EQ(event(ev::FileRequest{"A", ev::FileRequest::Kind::Send, {"/x"}, nullptr, nullptr, ""}), true);
  EXPECT_EQ(call.status, "파일 채널이 닫혔습니다.");
  add_files_channel("A");
  EXPECT_EQ(event(ev::FileRequest{"A", ev::FileRequest::Kind::AcceptOffer, {}, nullptr, nullptr, "/in"}), true);
  EXPECT_EQ(call.status, "파일 요청이 변경되었습니다. 다시 확인해 주세요.");
  EXPECT_EQ(event(ev::FileRequest{"A", ev::FileRequest::Kind::Send, {"/x y"}, nullptr, nullptr, ""}), true);
  EXPECT_EQ(files->sent_paths, std::vector<std::string>{"/x y"});
}

TEST_F(EventsTest, CommandErrorsGoToStandardErrorAndTheStatus) {
  host({"A"});
  EXPECT_EQ(event(ev::Command{"control nobody"}), true);
  EXPECT_EQ(take_err(), "승인된 상담원을 선택하세요.\n");
  EXPECT_EQ(call.status, "승인된 상담원을 선택하세요.");
  EXPECT_EQ(event(ev::Command{"exit"}), false);
}

TEST_F(EventsTest, ViewerClosedEndsTheCall) {
  agent();
  auto r = event(ev::ViewerClosed{"영상 창이 종료되었습니다."});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "상담 화면을 열 수 없습니다. 영상 창이 종료되었습니다.");
}

TEST_F(EventsTest, CustomerIgnoresViewerEvents) {
  host({"A"});
  granted_to("A");
  EXPECT_EQ(event(ev::ViewerInput{J(R"({"type":"move","epoch":1})")}), true);
  EXPECT_EQ(event(ev::SelectMonitor{"DISPLAY2"}), true);
  EXPECT_EQ(event(ev::KeyFrameRequest{5}), true);
  EXPECT_TRUE(take("A").empty());
  EXPECT_TRUE(links["A"]->key_frames.empty());
}

TEST_F(EventsTest, AgentForwardsMonitorChoiceKeyFramesAndRequests) {
  agent("C1");
  EXPECT_EQ(event(ev::SelectMonitor{"D2"}), true);
  EXPECT_EQ(event(ev::KeyFrameRequest{1234}), true);
  EXPECT_EQ(event(ev::ViewerRequest{J(R"({"type":"viewer-visibility","hidden":true})")}), true);
  EXPECT_EQ(take("C1"), (std::vector<std::string>{R"({"id":"D2","type":"select-monitor"})",
                                                  R"({"hidden":true,"type":"viewer-visibility"})"}));
  EXPECT_EQ(links["C1"]->key_frames, std::vector<std::uint32_t>{1234});
  EXPECT_EQ(event(ev::ViewerRequest{J(R"({"type":"quality","mode":"eco"})")}), true);
  EXPECT_TRUE(call.connection_recorded);
}

// ---- the viewer's input (agent side) ----

struct EpochCase {
  const char* name;
  bool holder;
  const char* input;
  bool forwarded;
};
class ViewerInputTest : public ControlFixture, public ::testing::WithParamInterface<EpochCase> {};

TEST_P(ViewerInputTest, EpochRule) {
  agent("C1");
  call.control_epoch = 3;
  if (GetParam().holder) call.control_holder = "C1";
  EXPECT_EQ(event(ev::ViewerInput{J(GetParam().input)}), true);
  EXPECT_EQ(take("C1").size(), GetParam().forwarded ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerInputTest,
    ::testing::Values(EpochCase{"current_epoch", true, R"({"type":"move","epoch":3,"frame":1})", true},
                      EpochCase{"other_epoch", true, R"({"type":"move","epoch":2,"frame":1})", false},
                      EpochCase{"null_epoch_while_granted", true, R"({"type":"move","epoch":null})", false},
                      EpochCase{"no_epoch_key", true, R"({"type":"move"})", true},
                      EpochCase{"epoch_without_control", false, R"({"type":"move","epoch":3})", false},
                      EpochCase{"no_holder_null_epoch", false, R"({"type":"move","epoch":null})", false},
                      EpochCase{"not_an_object", true, R"([1])", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsTest, ViewerInputIsDroppedWhilePaused) {
  agent("C1");
  call.control_holder = "C1";
  call.paused = true;
  EXPECT_EQ(event(ev::ViewerInput{J(R"({"type":"move"})")}), true);
  EXPECT_TRUE(take("C1").empty());
}

TEST_F(EventsTest, CopyAndPasteChordsGoThroughTheFileClipboardFirst) {
  agent("C1");
  auto window = std::make_shared<testing::FakeClipboard>();
  call.env.platform.clipboard = window;
  auto clip_ch = add_clip_channel("C1");
  call.control.file_clipboard.holder = "C1";
  call.control.file_clipboard.lease = std::string(32, 'b');
  // Without control, ctrl+C asks the customer to copy its Explorer selection.
  EXPECT_EQ(event(ev::ViewerInput{J(R"({"type":"chord","ctrl":true,"key":"C","frame":77})")}), true);
  EXPECT_EQ(take_clip("C1"),
            std::vector<std::string>{R"({"frame":77,"lease":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","type":"clip-copy"})"});
  EXPECT_EQ(event(ev::ViewerInput{J(R"({"type":"chord","ctrl":true,"key":"C"})")}), true);
  EXPECT_EQ(call.status, "원격 화면을 다시 확인하세요.");
  // Ctrl+Shift+C is never taken over.
  call.control_holder = "C1";
  call.control_epoch = 2;
  EXPECT_EQ(event(ev::ViewerInput{J(R"({"type":"chord","ctrl":true,"shift":true,"key":"C","epoch":2})")}), true);
  EXPECT_EQ(take("C1").size(), 1u);
  EXPECT_TRUE(take_clip("C1").empty());
  // With clipboard sharing off a plain ctrl+C or ctrl+V is dropped.
  call.clipboard_off = true;
  EXPECT_EQ(event(ev::ViewerInput{J(R"({"type":"chord","ctrl":true,"key":"V","epoch":2})")}), true);
  EXPECT_TRUE(take("C1").empty());
  // A foreign window in front drops the chord too.
  call.clipboard_off = false;
  window->own_foreground = false;
  EXPECT_EQ(event(ev::ViewerInput{J(R"({"type":"chord","ctrl":true,"key":"C","epoch":2})")}), true);
  EXPECT_TRUE(take("C1").empty());
  (void)clip_ch;
}

TEST_F(EventsTest, PasteSendsTheTextClipboardFirstAndMarksTheChord) {
  agent("C1");
  call.env.platform.clipboard = std::make_shared<testing::FakeClipboard>();
  call.control_holder = "C1";
  call.control_epoch = 4;
  class TextFiles final : public FileServices {
   public:
    bool fail_send = false;
    Status send_local_text(TextClipboardState&, std::uint64_t, const std::shared_ptr<MessageChannel>& ch,
                           bool force) override {
      EXPECT_TRUE(force);
      if (fail_send) return fail("클립보드 사용 중");
      return ch->send_text(R"({"type":"clipboard"})");
    }
  };
  auto text = std::make_shared<TextFiles>();
  call.control.files = text;
  EXPECT_EQ(event(ev::ViewerInput{J(R"({"type":"chord","ctrl":true,"key":"V","epoch":4})")}), true);
  EXPECT_EQ(take("C1"), (std::vector<std::string>{R"({"type":"clipboard"})",
                                                  R"({"ctrl":true,"epoch":4,"key":"V","syncedPaste":true,"type":"chord"})"}));
  text->fail_send = true;
  EXPECT_EQ(event(ev::ViewerInput{J(R"({"type":"chord","ctrl":true,"key":"V","epoch":4})")}), true);
  EXPECT_TRUE(take("C1").empty());
  EXPECT_EQ(call.status, "클립보드 사용 중");
}

// ---- the clipboard access lease ----

class LeaseTest : public ControlFixture {
 protected:
  void SetUp() override {
    host({"A", "B"}, false, true);
    add_clip_channel("A");
    add_clip_channel("B");
  }
  void lease() { run(send_clip_access(call)); }
};

TEST_F(LeaseTest, MovesWithControlWithOneWithdrawalAndOneLease) {
  lease();
  EXPECT_FALSE(call.control.file_clipboard.holder) << "window mode without a holder: no target";
  granted_to("A");
  lease();
  auto a = take_clip("A");
  ASSERT_EQ(a.size(), 1u);
  const auto first = J(a[0])["lease"].get<std::string>();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  lease();
  EXPECT_TRUE(take_clip("A").empty()) << "no change, nothing sent";
  granted_to("B");
  lease();
  EXPECT_EQ(take_clip("A"), std::vector<std::string>{R"({"type":"clip-access","lease":null})"});
  auto b = take_clip("B");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(J(b[0])["lease"].get<std::string>(), first);
  EXPECT_EQ(call.control.file_clipboard.holder, "B");
}

TEST_F(LeaseTest, PauseWithdrawsAndResumeIssuesAFreshValue) {
  granted_to("A");
  lease();
  const auto before = call.control.file_clipboard.lease;
  take_clip("A");
  call.shared_flag = std::make_shared<SharedFlag>();
  call.shared_flag->on = true;
  lease();
  EXPECT_EQ(take_clip("A"), std::vector<std::string>{R"({"type":"clip-access","lease":null})"});
  EXPECT_FALSE(call.control.file_clipboard.holder);
  call.shared_flag->on = false;
  lease();
  EXPECT_EQ(call.control.file_clipboard.holder, "A");
  EXPECT_NE(call.control.file_clipboard.lease, before);
}

TEST_F(LeaseTest, FailuresLeaveNoHolderAndAreRetried) {
  granted_to("A");
  random_fails = true;
  lease();
  EXPECT_FALSE(call.control.file_clipboard.holder);
  EXPECT_TRUE(take_clip("A").empty());
  random_fails = false;
  clip["A"]->fail_sends = true;
  lease();
  EXPECT_FALSE(call.control.file_clipboard.holder);
  clip["A"]->fail_sends = false;
  lease();
  EXPECT_EQ(call.control.file_clipboard.holder, "A");
}

TEST_F(LeaseTest, ConsoleModeGivesTheSoleReadyPeerTheLease) {
  call.has_view = false;
  peer("B").ready = false;
  lease();
  EXPECT_EQ(call.control.file_clipboard.holder, "A");
}

TEST_F(LeaseTest, AgentSideDropsTheLeaseWhenSharingIsSwitchedOff) {
  call.is_host = false;
  call.control.file_clipboard.holder = "A";
  call.control.file_clipboard.lease = std::string(32, 'c');
  lease();
  EXPECT_EQ(call.control.file_clipboard.holder, "A");
  call.clipboard_off = true;
  lease();
  EXPECT_FALSE(call.control.file_clipboard.holder);
  EXPECT_TRUE(take_clip("A").empty()) << "nothing is sent on the agent side";
}

TEST_F(LeaseTest, FileStepDoesNothingWhilePausedAndReportsPreparationFailures) {
  add_files_channel("A");
  files->prepared = true;
  call.paused = true;
  run(call_file_step_run(call));
  EXPECT_TRUE(files->calls.empty());
  call.paused = false;
  files->prepare_error = Error("해시 실패");
  run(call_file_step_run(call));
  EXPECT_EQ(files->calls, (std::vector<std::string>{"prepared A", "cancel A"}));
  EXPECT_EQ(call.status, "파일 준비 실패 · 해시 실패");
}

TEST_F(LeaseTest, FileStepBringsTheLeaseUpToDateBeforeTheClipboardResult) {
  granted_to("A");
  files->clip_prepared = true;
  run(call_file_step_run(call));
  EXPECT_EQ(call.control.file_clipboard.holder, "A");
  ASSERT_FALSE(files->calls.empty());
  EXPECT_EQ(files->calls.back(), "clip-prepared");
}

}  // namespace
}  // namespace tir::test
