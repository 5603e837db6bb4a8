// Session commands: parsing, the help line, role and state conditions, and each command's effect.
#include "control_fixture.h"

#include <future>

#include "base/blocking_pool.h"
#include "call/commands.h"
#include "support/eventually.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

TEST(HelpLine, IsExactly116Bytes) {
  EXPECT_EQ(kCommandHelpLine.size(), 116u);
  EXPECT_EQ(kCommandHelpLine.back(), '\n');
}

struct ParseCase {
  const char* line;
  const char* word;
  const char* argument;
  const char* path;
};
class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, SplitsWordTargetAndPath) {
  const auto c = parse_command_line(GetParam().line);
  EXPECT_EQ(c.word, GetParam().word);
  EXPECT_EQ(c.argument, GetParam().argument);
  EXPECT_EQ(c.path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(ParseCase{"", "", "", ""}, ParseCase{"   ", "", "", ""}, ParseCase{"list", "list", "", ""},
                      ParseCase{"control   ab12  ", "control", "ab12", ""},
                      ParseCase{"\tsend\tab  C:\\x.txt", "send", "ab", "C:\\x.txt"},
                      ParseCase{"send ab \"C:\\x.txt\"", "send", "ab", "C:\\x.txt"},
                      ParseCase{"send ab \"\"C:\\x.txt\"\"", "send", "ab", "C:\\x.txt"},
                      ParseCase{"send ab C:\\My Files\\x.txt", "send", "ab", "C:\\My Files\\x.txt"},
                      ParseCase{"send ab \"C:\\My Files\\x.txt\"", "send", "ab", "C:\\My Files\\x.txt"},
                      ParseCase{"send ab   /tmp/a  b/c d.txt   ", "send", "ab", "/tmp/a  b/c d.txt"},
                      ParseCase{"receive ab \"/tmp/받은 파일\"", "receive", "ab", "/tmp/받은 파일"},
                      // Unicode white space separates words too: the ideographic space of a
                      // Korean input method, the no-break space, and others.
                      ParseCase{"control\u3000ab12", "control", "ab12", ""},
                      ParseCase{"control\u00a0ab12\u00a0", "control", "ab12", ""},
                      ParseCase{"\u3000send\u2003ab\u3000/tmp/x\u3000y.txt\u3000", "send", "ab", "/tmp/x\u3000y.txt"},
                      ParseCase{"\u0085list\u2028", "list", "", ""},
                      // Other characters, and bytes that are not UTF-8, stay inside a word.
                      ParseCase{"control\u200bab12", "control\u200bab12", "", ""},
                      ParseCase{"send \xe3\x80 ab", "send", "\xe3\x80", "ab"}));

class CommandTest : public ControlFixture {
 protected:
  Result<bool> cmd(std::string_view line) { return event(ev::Command{std::string(line)}); }
};

TEST_F(CommandTest, HelpAnswersEmptyUnknownAndRefusedWords) {
  host({"A"});
  for (const char* line : {"", "목록", "EXIT", "request", "pass A", "bogus word"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cmd(line), true);
    EXPECT_EQ(take_out(), kCommandHelpLine);
  }
  call.console_bound = true;
  EXPECT_EQ(cmd("renew"), true);
  EXPECT_EQ(take_out(), kCommandHelpLine);
  EXPECT_EQ(cmd("clipboard-off"), true);
  EXPECT_EQ(take_out(), kCommandHelpLine);
}

TEST_F(CommandTest, ExitEndsTheCallInBothSpellings) {
  host({});
  EXPECT_EQ(cmd("exit"), false);
  EXPECT_EQ(cmd("종료"), false);
  EXPECT_EQ(cmd("  exit  "), false);
}

TEST_F(CommandTest, ListNamesAgentsOrTheCustomer) {
  host({"A", "B"});
  participant("X");
  EXPECT_EQ(cmd("list"), true);
  EXPECT_EQ(take_out(), "A 상담원 A\nB 상담원 B\nX 고객\n");
}

TEST_F(CommandTest, ControlResolvesAUniquePrefix) {
  host({"abc1", "abd2"});
  EXPECT_EQ(cmd("control abc"), true);
  EXPECT_EQ(call.control_holder, "abc1");
  EXPECT_EQ(cmd("control ab"), true) << "an error does not end the call";
  EXPECT_EQ(take_err(), "승인된 상담원을 선택하세요.\n");
  EXPECT_EQ(call.status, "승인된 상담원을 선택하세요.");
}

TEST_F(CommandTest, ControlWithoutArgumentNeedsExactlyOneAgent) {
  host({"A"});
  EXPECT_EQ(cmd("control"), true);
  EXPECT_EQ(call.control_holder, "A");
  host({"B"});
  call.control_holder.reset();
  EXPECT_EQ(cmd("control"), true);
  EXPECT_FALSE(call.control_holder);
  EXPECT_EQ(take_err(), "승인된 상담원을 선택하세요.\n");
}

TEST_F(CommandTest, AWordEndsAtAnIdeographicSpace) {
  host({"A"});
  EXPECT_EQ(cmd("control\u3000A"), true);
  EXPECT_EQ(call.control_holder, "A");
  EXPECT_EQ(take_out(), "GRANTED A\n");
}

TEST_F(CommandTest, ApproveMatchesOnlyExactIds) {
  host({});
  peer("agent-1").agent.request = JoinRequest{"이름", std::nullopt};
  participant("agent-1");
  EXPECT_EQ(cmd("approve agent"), true);
  EXPECT_TRUE(rec("agent-1").agent.request);
  EXPECT_TRUE(signals().empty());
  EXPECT_EQ(cmd("approve agent-1"), true);
  EXPECT_TRUE(rec("agent-1").admitted());
  EXPECT_EQ(signals(), std::vector<std::string>{R"({"to":"agent-1","type":"approve"})"});
}

TEST_F(CommandTest, RenewIsHeldOffForTenSeconds) {
  host({});
  EXPECT_EQ(cmd("renew"), true);
  clock.advance(9999ms);
  EXPECT_EQ(cmd("renew"), true);
  EXPECT_EQ(signals(), std::vector<std::string>{R"({"type":"renew-invite"})"});
  clock.advance(1ms);
  EXPECT_EQ(cmd("renew"), true);
  EXPECT_EQ(signals(), std::vector<std::string>{R"({"type":"renew-invite"})"});
}

TEST_F(CommandTest, FullSignalQueueIsTheCommandsError) {
  host({});
  for (std::size_t i = 0; i < kSignalQueueCapacity; ++i) ASSERT_TRUE(call.send_signal({{"type", "filler"}}));
  EXPECT_EQ(cmd("renew"), true);
  EXPECT_EQ(take_err(), "no available capacity\n");
}

TEST_F(CommandTest, RevokeForgetsThePasswordRightOfTheHolder) {
  host({"A"});
  only(&RemotePeer::AgentPart::password_proven, {"A"});
  granted_to("A");
  call.pending_control_request = "A";
  EXPECT_EQ(cmd("revoke"), true);
  EXPECT_FALSE(call.control_holder);
  EXPECT_FALSE(rec("A").agent.password_proven);
  EXPECT_FALSE(call.pending_control_request);
  EXPECT_EQ(take_out(), "REVOKED\n");
}

TEST_F(CommandTest, DenyControlTakesTheRequestOutOfTheQueue) {
  host({"A"});
  only(&RemotePeer::AgentPart::control_request_queued, {"A"});
  EXPECT_EQ(cmd("deny-control A"), true);
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.agent.control_request_queued; }));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"type":"control-denied"})"});
  control["A"]->fail_sends = true;
  EXPECT_EQ(cmd("deny-control A"), true);
  EXPECT_EQ(take_err(), "데이터 채널이 열려 있지 않습니다.\n");
}

TEST_F(CommandTest, LocalDialogReleasesHeldInputAndBlocksInput) {
  host({"A"});
  granted_to("A");
  injector->set_held(true);
  EXPECT_EQ(cmd("local-dialog"), true);
  EXPECT_TRUE(call.local_dialog_open);
  EXPECT_FALSE(injector->held());
  EXPECT_EQ(cmd("dialog-closed"), true);
  EXPECT_FALSE(call.local_dialog_open);
}

TEST_F(CommandTest, PauseTwiceResumesAndKeepsTheSupportReadyHolderPending) {
  host({"A"}, false, true);
  call.shared_flag = std::make_shared<SharedFlag>();
  only(&RemotePeer::support_ready, {"A"});
  granted_to("A");
  only(&RemotePeer::AgentPart::control_request_queued, {"B"});
  frames("A", 1, 9);
  participant("A").refresh = false;
  EXPECT_EQ(cmd("pause"), true);
  EXPECT_TRUE(call.paused);
  EXPECT_TRUE(call.shared_flag->on.load());
  EXPECT_TRUE(participant("A").paused->load());
  EXPECT_FALSE(call.control_holder);
  EXPECT_EQ(call.pending_control_request, "A");
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.agent.control_request_queued; }));
  EXPECT_FALSE(participant("A").first_frame);
  EXPECT_TRUE(participant("A").refresh);
  EXPECT_EQ(call.status, "원격지원을 일시정지했습니다.");
  EXPECT_EQ(cmd("pause"), true);
  EXPECT_FALSE(call.paused);
  EXPECT_FALSE(call.shared_flag->on.load());
  EXPECT_EQ(call.status, "원격지원을 재개했습니다.");
}

TEST_F(CommandTest, ClipboardSwitchResendsTheSettingAndWithdrawsTheLease) {
  host({"A"});
  add_clip_channel("A");
  granted_to("A");
  only(&RemotePeer::clipboard_announced, {"A"});
  EXPECT_EQ(cmd("clipboard-off"), true);
  EXPECT_TRUE(call.clipboard_off);
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"enabled":false,"oneStep":false,"type":"clipboard-setting"})"});
  EXPECT_EQ(call.status, "텍스트와 탐색기 파일 공유를 껐습니다. 수동 파일 전송은 가능합니다.");
  EXPECT_FALSE(call.control.file_clipboard.holder);
  EXPECT_EQ(cmd("clipboard-on"), true);
  EXPECT_EQ(take("A").size(), 1u);
  EXPECT_EQ(call.control.file_clipboard.holder, "A");
  EXPECT_EQ(call.status, "클립보드 공유를 켰습니다.");
}

TEST_F(CommandTest, RequestOnTheAgentSide) {
  agent("C1");
  EXPECT_EQ(cmd("request"), true);
  EXPECT_EQ(take("C1"), std::vector<std::string>{R"({"type":"request-control"})"});
  EXPECT_TRUE(call.control_request_pending);
  EXPECT_EQ(call.status, "고객에게 제어 승인을 요청했습니다.");
  EXPECT_EQ(cmd("request"), true);
  EXPECT_EQ(take_out(), kCommandHelpLine) << "a request is already pending";
  call.control_request_pending = false;
  call.paused = true;
  EXPECT_EQ(cmd("request"), true);
  EXPECT_EQ(take_out(), kCommandHelpLine);
  EXPECT_TRUE(take("C1").empty());
  call.paused = false;
  participant("C1").control_channel.reset();
  EXPECT_EQ(cmd("request"), true);
  EXPECT_EQ(take_err(), "연결 중\n");
}

TEST_F(CommandTest, PassGoesToTheHolderOnlyForAListedAgent) {
  agent("C1");
  call.control_holder = "C1";
  call.control_epoch = 5;
  call.handover_targets = {{"X", "엑스"}};
  EXPECT_EQ(cmd("pass Y"), true);
  EXPECT_EQ(take_out(), kCommandHelpLine);
  EXPECT_EQ(cmd("pass X"), true);
  EXPECT_EQ(take("C1"), std::vector<std::string>{R"({"epoch":5,"to":"X","type":"support-pass"})"});
}

// ---- file commands ----

class FileCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    host({"ab12"});
    add_files_channel("ab12");
  }
};

TEST_F(FileCommandTest, SendTakesThePathWithItsSpaces) {
  EXPECT_EQ(cmd("send ab C:\\My Files\\x.txt"), true);
  EXPECT_EQ(files->sent_paths, std::vector<std::string>{"C:\\My Files\\x.txt"});
  EXPECT_EQ(cmd("send ab \"/tmp/a b.txt\""), true);
  EXPECT_EQ(files->sent_paths.back(), "/tmp/a b.txt");
}

TEST_F(FileCommandTest, ReceiveAcceptsTheBatchOrTheOffer) {
  EXPECT_EQ(cmd("receive ab /tmp/in"), true);
  files->pending_batch = true;
  EXPECT_EQ(cmd("receive ab /tmp/in dir"), true);
  EXPECT_EQ(files->calls, (std::vector<std::string>{"offer ab12 /tmp/in", "batch ab12 /tmp/in dir"}));
}

TEST_F(FileCommandTest, ErrorsOfTargetChannelAndPause) {
  struct Case {
    const char* line;
    std::function<void(FileCommandTest&)> arrange;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"send zz /x", [](auto&) {}, "상대 ID 앞부분을 입력하세요. list 명령으로 확인할 수 있습니다.\n"},
      {"send ab /x", [](auto& t) { t.call.paused = true; }, "일시정지 중에는 전송할 수 없습니다.\n"},
      {"retry ab", [](auto& t) { t.call.paused = true; }, "일시정지 중에는 전송할 수 없습니다.\n"},
      {"send ab /x", [](auto& t) { t.participant("ab12").files_channel.reset(); }, "파일 채널 연결 중\n"},
      {"retry ab", [](auto&) {}, "다시 보낼 항목이 없습니다.\n"},
      {"retry ab",
       [](auto& t) {
         t.files->retry_items = true;
         t.files->is_active = true;
       },
       "다시 보낼 항목이 없습니다.\n"},
      {"send ab", [](auto&) {}, "파일 선택 창을 열 수 없습니다. 명령에 경로를 함께 입력하세요.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    call.paused = false;
    add_files_channel("ab12");
    files->retry_items = false;
    files->is_active = false;
    c.arrange(*this);
    EXPECT_EQ(cmd(c.line), true);
    EXPECT_EQ(take_err(), c.error);
  }
  EXPECT_TRUE(files->sent_paths.empty());
}

TEST_F(FileCommandTest, CancelWorksWhilePausedAndRetryStartsWhenIdle) {
  call.paused = true;
  EXPECT_EQ(cmd("cancel ab"), true);
  EXPECT_EQ(files->calls, std::vector<std::string>{"cancel ab12"});
  call.paused = false;
  files->retry_items = true;
  EXPECT_EQ(cmd("retry ab"), true);
  EXPECT_EQ(files->calls.back(), "retry ab12");
}

TEST_F(FileCommandTest, CancelOfTheLeaseHoldersPendingPaste) {
  add_clip_channel("ab12");
  call.control.file_clipboard.holder = "ab12";
  files->clip_busy = true;
  EXPECT_EQ(cmd("cancel ab"), true);
  EXPECT_EQ(files->calls, std::vector<std::string>{"clip-cancel"});
  EXPECT_EQ(call.status, "파일 붙여넣기를 취소했습니다.");
}

// Without a dialog to pick a file (the console modes) a transfer without a path fails before it
// changes anything: the agent keeps control.
TEST_F(FileCommandTest, WithoutAPickerTheAgentKeepsControl) {
  granted_to("ab12");
  for (const char* line : {"send ab", "receive ab"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cmd(line), true);
    EXPECT_EQ(take_err(), "파일 선택 창을 열 수 없습니다. 명령에 경로를 함께 입력하세요.\n");
    EXPECT_EQ(call.control_holder, "ab12");
    EXPECT_TRUE(signals().empty()) << "no revoke went to the server";
    EXPECT_EQ(take_out(), "");
  }
}

// A command without a path opens the dialog on the blocking pool; its answer comes back on the
// session's event queue and finishes the command.
class FilePickerTest : public FileCommandTest {
 protected:
  void SetUp() override {
    FileCommandTest::SetUp();
    call.env.blocking = &pool;
  }
  // The dialog's answer as it reaches the session, fed to it.
  Result<bool> answer() {
    std::optional<CallEvent> got;
    EXPECT_TRUE(tir::testing::eventually([&] {
      if (auto e = events_rx.try_recv()) got = std::move(*e);
      return got.has_value();
    })) << "no answer of the dialog";
    if (!got) return false;
    EXPECT_TRUE(std::holds_alternative<ev::FilePicked>(*got));
    return event(std::move(*got));
  }
  BlockingPool pool{2};
};

TEST_F(FilePickerTest, PickerRunsAfterTheRevokeAndACancelIsQuiet) {
  granted_to("ab12");
  std::mutex mu;
  std::vector<FilePick> picks;
  std::optional<std::string> chosen;
  call.control.pick_file = [&](FilePick p) -> Result<std::optional<std::string>> {
    std::lock_guard lk(mu);
    picks.push_back(p);
    return chosen;
  };
  EXPECT_EQ(cmd("send ab"), true);
  EXPECT_FALSE(call.control_holder) << "control is revoked before the dialog opens";
  EXPECT_EQ(answer(), true);
  EXPECT_EQ(take_err(), "");
  EXPECT_TRUE(files->sent_paths.empty());
  chosen = "/tmp/chosen file.txt";
  files->pending_batch = true;
  EXPECT_EQ(cmd("receive ab"), true);
  EXPECT_EQ(answer(), true);
  EXPECT_EQ(picks, (std::vector<FilePick>{FilePick::OpenFile, FilePick::SaveFolder}));
  EXPECT_EQ(files->calls.back(), "batch ab12 /tmp/chosen file.txt");
}

// The session is not held while the user chooses: other commands are handled meanwhile, and what
// changed by the time the answer comes decides what the answer does.
TEST_F(FilePickerTest, TheSessionGoesOnWhileTheDialogIsOpen) {
  struct Case {
    const char* rule;
    std::function<void(FilePickerTest&)> meanwhile;
    Result<std::optional<std::string>> chosen;
    const char* error;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"a path sends", [](auto&) {}, std::optional<std::string>("/tmp/a.txt"), "", {"/tmp/a.txt"}},
      {"a cancel does nothing", [](auto&) {}, std::optional<std::string>(), "", {}},
      {"the dialog's error is the command's",
       [](auto&) {},
       fail(Error("파일 선택 창 오류 (0)")),
       "파일 선택 창 오류 (0)\n",
       {}},
      {"a pause meanwhile refuses the transfer",
       [](auto& t) { t.call.paused = true; },
       std::optional<std::string>("/tmp/a.txt"),
       "일시정지 중에는 전송할 수 없습니다.\n",
       {}},
      // Last: the participant does not come back.
      {"the participant left meanwhile",
       [](auto& t) { t.call.peers.erase("ab12"); },
       std::optional<std::string>("/tmp/a.txt"),
       "상대 ID 앞부분을 입력하세요. list 명령으로 확인할 수 있습니다.\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    files->sent_paths.clear();
    call.paused = false;
    std::promise<void> close;
    std::shared_future<void> closed = close.get_future().share();
    std::atomic<bool> open{false};
    call.control.pick_file = [&, closed](FilePick) -> Result<std::optional<std::string>> {
      open = true;
      closed.wait();
      return c.chosen;
    };
    EXPECT_EQ(cmd("send ab"), true);
    ASSERT_TRUE(tir::testing::eventually([&] { return open.load(); }));
    // The dialog is open: the session still answers commands.
    EXPECT_EQ(cmd("list"), true);
    EXPECT_NE(take_out(), "");
    c.meanwhile(*this);
    close.set_value();
    EXPECT_EQ(answer(), true);
    EXPECT_EQ(take_err(), c.error);
    EXPECT_EQ(files->sent_paths, c.sent);
  }
}

TEST_F(FileCommandTest, UnavailableFileServicesNeverReportSuccess) {
  call.control.files = std::make_shared<FileServices>();
  EXPECT_EQ(cmd("send ab /tmp/x"), true);
  EXPECT_EQ(take_err(), "파일 전송 기능을 아직 사용할 수 없습니다.\n");
  EXPECT_EQ(cmd("receive ab /tmp"), true);
  EXPECT_EQ(take_err(), "파일 전송 기능을 아직 사용할 수 없습니다.\n");
}

}  // namespace
}  // namespace tir::test
