// The main window's session logic against a fake view, a fake driver, jobs run by hand and the
// manual clock.
#include "ui/logic/window_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/signaling_url.h"
#include "support/ui_logic_fakes.h"

namespace tir {
namespace {

using test::FakeWindowDriver;
using test::FakeWindowView;
using test::ManualWindowJobs;

const std::string kServer = "ws://127.0.0.1:8080";
const std::string kOrigin = "http://127.0.0.1:8080";
const std::string kPcId = "D-0123456789abcdef01234567";

// Records what the pages' routines were asked.
struct RecordingPages final : PageHooks {
  void refresh_status() override { ++status_refreshes; }
  void fill_participants() override { ++participant_fills; }
  Status file_actions(int id) override {
    file_action_ids.push_back(id);
    return {};
  }
  Status book_refresh(const std::shared_ptr<const PeerLabel>& label) override {
    refreshed_label = label;
    return {};
  }
  int status_refreshes = 0;
  int participant_fills = 0;
  std::vector<int> file_action_ids;
  std::shared_ptr<const PeerLabel> refreshed_label;
};

Login valid_login(std::uint64_t expires) {
  Login l;
  l.token = SecretString::take(*std::make_unique<std::string>(std::string(64, 'a')));
  l.name = "상담원";
  l.email = "a@b.c";
  l.expires = expires;
  return l;
}

struct Window {
  ManualClock clock{1'000'000};
  FakeWindowView view;
  FakeWindowDriver driver;
  ManualWindowJobs jobs;
  RecordingPages pages;
  std::unique_ptr<WindowLogic> w;

  explicit Window(bool tray = false, bool signed_in = true) {
    if (signed_in) driver.login = valid_login(2'000'000);
    driver.login_expires = 2'000'000;
    w = std::make_unique<WindowLogic>(WindowSetup{tray, kServer, &clock}, view, driver, jobs, pages);
    w->open(page::kWaiting, false);
    jobs.run_all();
  }
  // Starts waiting as the customer and runs the preparation job.
  SessionStart& wait_as_customer() {
    EXPECT_TRUE(w->start_session(true));
    jobs.run_all();
    EXPECT_TRUE(w->session_running()) << view.status();
    return driver.sessions.back();
  }
  SessionStart& connect_as_agent(std::string target = "12345678") {
    view.set_text(wid::kConnectTarget, target);
    EXPECT_TRUE(w->start_session(false));
    jobs.run_all();
    EXPECT_TRUE(w->session_running()) << view.status();
    return driver.sessions.back();
  }
  void publish(SessionView v) {
    driver.sessions.back().view.send(std::move(v));
    w->poll();
  }
  void click(int id) { w->command(id); }
};

// The final record of a session task.
SessionView ended_view(std::string notice) {
  SessionView v;
  v.notice = std::move(notice);
  v.ended = true;
  return v;
}

ParticipantView party(std::string key, bool join = false, bool viewing = false) {
  ParticipantView p;
  p.key = std::move(key);
  p.name = "상담원 " + p.key;
  p.join_requested = join;
  p.viewing = viewing;
  return p;
}

std::vector<std::string> drain(SessionStart& s) {
  std::vector<std::string> out;
  for (;;) {
    auto ev = s.command_rx.try_recv();
    if (!ev) break;
    if (auto* c = std::get_if<ev::Command>(&*ev)) out.push_back(c->line);
  }
  return out;
}

// ---- connect and start waiting ----

TEST(Connect, TargetsAreNormalisedAndCheckedByForm) {
  struct Case {
    const char* typed;
    const char* target;
    bool agent_ok;
  } cases[] = {{"1234 5678", "12345678", true},     {"1234-5678", "12345678", true},
               {" 12345678 ", "12345678", true},    {"D-0123456789abcdef01234567", kPcId.c_str(), true},
               {"D-0123456789ABCDEF01234567", "D-0123456789ABCDEF01234567", false},
               {"1234567", "1234567", false},       {"12-345678", "12-345678", false},
               {"d-0123456789abcdef01234567", "d-0123456789abcdef01234567", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(read_connect_target(c.typed), c.target) << c.typed;
    EXPECT_EQ(is_agent_target(read_connect_target(c.typed)), c.agent_ok) << c.typed;
  }
}

TEST(Connect, WrongFormIsRefusedWithTheTabsTextAndNothingStarts) {
  for (bool pc_id_tab : {false, true}) {
    Window win;
    win.w->set_pc_id_tab(pc_id_tab);
    win.view.set_text(wid::kConnectTarget, "D-0123456789ABCDEF01234567");
    auto r = win.w->start_session(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), pc_id_tab ? kBadPcIdText : kBadCodeText);
    EXPECT_EQ(win.view.focused, wid::kConnectTarget);
    EXPECT_TRUE(win.jobs.queued.empty());
    EXPECT_TRUE(win.driver.sessions.empty());
  }
}

TEST(Connect, ASecondConnectWhileRunningOrPreparingDoesNothing) {
  Window win;
  win.view.set_text(wid::kConnectTarget, "12345678");
  ASSERT_TRUE(win.w->start_session(false));
  EXPECT_TRUE(win.w->start_pending());
  EXPECT_TRUE(win.w->start_session(false)) << "a start being prepared counts as running";
  EXPECT_EQ(win.jobs.queued.size(), 1u);
  win.jobs.run_all();
  EXPECT_TRUE(win.w->start_session(false));
  EXPECT_TRUE(win.jobs.queued.empty());
  EXPECT_EQ(win.driver.sessions.size(), 1u);
  EXPECT_EQ(win.view.status(), "");
}

TEST(Connect, AgentStartFillsTheRequestAndEmptiesThePasswordAtOnce) {
  Window win;
  win.view.set_text(wid::kConnectPassword, "typed password");
  win.view.set_checked(wid::kRememberPassword, true);
  auto& s = win.connect_as_agent();
  EXPECT_EQ(s.request.target, "12345678");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.request.password.data()), s.request.password.size()),
            "typed password");
  EXPECT_TRUE(s.request.save_password);
  EXPECT_FALSE(s.request.customer);
  EXPECT_TRUE(s.viewer);
  EXPECT_TRUE(win.view.text(wid::kConnectPassword).empty());
  EXPECT_TRUE(win.view.undo_cleared.count(wid::kConnectPassword));
  EXPECT_EQ(win.view.title, "Tirnavelo · 12345678 · 지원하기");
  EXPECT_EQ(win.w->page(), page::kSession);
  EXPECT_EQ(win.view.text(wid::kEndSupport), "지원 종료");
  EXPECT_EQ(s.view.get().code, "12345678");
  EXPECT_TRUE(win.view.timer);
}

TEST(Connect, SavedPasswordOfAContactIsUsedWhenNoneIsTyped) {
  Window win;
  Contact c;
  c.server = validate_signaling_url(kServer)->href;
  c.address = kPcId;
  c.name = "PC";
  c.alias = "회계팀";
  win.driver.contacts = {c};
  Password saved;
  saved.key[3] = 7;
  win.driver.saved_password = saved;
  win.view.set_checked(wid::kRememberPassword, true);
  auto& s = win.connect_as_agent(kPcId);
  ASSERT_TRUE(s.request.saved_password);
  EXPECT_EQ(s.request.saved_password->key[3], 7);
  EXPECT_FALSE(s.request.save_password);
  EXPECT_NE(s.title_label, kPcId);
}

TEST(Connect, AgentWithoutSignInLandsOnSignInAndConnectsAfterIt) {
  Window win(false, false);
  win.view.set_text(wid::kConnectTarget, "12345678");
  ASSERT_TRUE(win.w->start_session(false));
  win.jobs.run_all();
  EXPECT_FALSE(win.w->session_running());
  EXPECT_EQ(win.w->page(), page::kSignIn);

  win.view.set_text(wid::kEmail, "  a@b.c ");
  win.view.set_text(wid::kSignInPassword, "pw");
  win.click(wid::kSignIn);
  EXPECT_TRUE(win.view.text(wid::kSignInPassword).empty()) << "emptied at the click";
  EXPECT_EQ(win.view.status(), kCheckingAccountText);
  win.driver.finish_account_job();
  EXPECT_EQ(win.driver.signed_in_with.first, "a@b.c");
  win.jobs.run_all();
  EXPECT_TRUE(win.w->session_running()) << win.view.status();
  EXPECT_EQ(win.driver.sessions.back().request.target, "12345678");
}

TEST(Connect, CustomerFailuresReleaseTheListenerLockAtEveryStep) {
  struct Case {
    const char* name;
    std::function<void(FakeWindowDriver&)> arrange;
    bool tray;
    std::string text;
  } cases[] = {
      {"device_load", [](FakeWindowDriver& d) { d.device_error = "장치 오류"; d.device_load_fails = true; }, false,
       "장치 오류"},
      {"enrollment_check", [](FakeWindowDriver& d) { d.enrolled_error = "등록 오류"; }, true, "등록 오류"},
      {"not_enrolled", [](FakeWindowDriver& d) { d.enrolled = false; }, true, std::string(kNotEnrolledText)},
      {"no_password_access", [](FakeWindowDriver&) {}, true, std::string(kNoPasswordAccessText)},
  };
  for (const auto& c : cases) {
    Window win(c.tray);
    c.arrange(win.driver);
    ASSERT_TRUE(win.w->start_session(true)) << c.name;
    win.jobs.run_all();
    EXPECT_FALSE(win.w->session_running()) << c.name;
    EXPECT_EQ(win.view.status(), c.text) << c.name;
    EXPECT_EQ(win.driver.locks->taken, 1) << c.name;
    EXPECT_EQ(win.driver.locks->held, 0) << c.name << ": lock still held";
  }
}

TEST(Connect, CustomerHoldsTheLockForTheSessionAndKeepsTheOfflineCode) {
  Window win;
  win.driver.stored_offline_code = "87654321";
  auto& s = win.wait_as_customer();
  EXPECT_TRUE(s.request.customer);
  EXPECT_TRUE(s.request.device);
  EXPECT_FALSE(s.viewer);
  EXPECT_EQ(win.driver.locks->held, 1);
  EXPECT_EQ(win.w->offline_code(), std::optional<std::string>("87654321"));
  EXPECT_EQ(win.view.title, "Tirnavelo · 지원받기");
  EXPECT_TRUE(s.view.get().code.empty());
}

TEST(Connect, AResultForAClosedWindowIsDroppedWithItsLock) {
  Window win;
  ASSERT_TRUE(win.w->start_session(true));
  auto result = win.jobs.run_next_keep_result();
  EXPECT_EQ(win.driver.locks->held, 1);
  win.w.reset();
  result();
  result = nullptr;
  EXPECT_EQ(win.driver.locks->held, 0);
  EXPECT_TRUE(win.driver.sessions.empty());
}

TEST(Connect, TimerFailureUndoesTheStart) {
  Window win;
  win.view.timer_can_start = false;
  ASSERT_TRUE(win.w->start_session(true));
  win.jobs.run_all();
  EXPECT_FALSE(win.w->session_running());
  EXPECT_EQ(win.view.status(), kPollTimerText);
  EXPECT_EQ(win.driver.locks->held, 0);
}

TEST(Connect, InstalledHostRefusesAgentConnectsAndPendingJobsBlockThem) {
  Window tray(true);
  tray.view.set_text(wid::kConnectTarget, "12345678");
  EXPECT_EQ(tray.w->start_session(false).error().text(), kInstalledHostAgentText);

  Window win;
  win.w->show_page(page::kSignIn);
  win.view.set_text(wid::kEmail, "a@b.c");
  win.view.set_text(wid::kSignInPassword, "pw");
  win.click(wid::kSignIn);
  win.view.set_text(wid::kConnectTarget, "12345678");
  EXPECT_EQ(win.w->start_session(false).error().text(), kAccountJobPendingText);
}

// ---- commands ----

TEST(Commands, SessionCommandsCarryTheSelectedKey) {
  Window win;
  auto& s = win.wait_as_customer();
  SessionView v;
  v.participants = {party("p1", true), party("p2")};
  win.publish(v);
  EXPECT_EQ(win.w->selected_participant(), std::optional<std::string>("p1")) << "join request selected";
  win.click(wid::kApprove);
  win.view.selected = 1;
  win.w->command(wid::kParticipants, UiNotify::SelectionChanged);
  win.click(wid::kPause);
  win.view.selected = 9;
  win.w->command(wid::kParticipants, UiNotify::SelectionChanged);
  win.click(wid::kPause);
  win.click(wid::kRefuse);
  EXPECT_EQ(drain(s), (std::vector<std::string>{"approve p1", "pause p2", "pause ", "revoke "}));
}

// The click table for one selected party on page 1.
struct ClickCase {
  const char* name;
  bool customer;
  ParticipantView line;
  int id;
  std::vector<std::string> sent;
};

class SessionClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(SessionClicks, SendTheirWord) {
  const auto& c = GetParam();
  Window win;
  SessionStart& s = c.customer ? win.wait_as_customer() : win.connect_as_agent();
  SessionView v;
  v.participants = {c.line};
  win.publish(v);
  win.view.selected = 0;
  win.w->command(wid::kParticipants, UiNotify::SelectionChanged);
  (void)drain(s);
  win.click(c.id);
  EXPECT_EQ(drain(s), c.sent);
}

ParticipantView with(std::function<void(ParticipantView&)> f) {
  ParticipantView p = party("k");
  f(p);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionClicks,
    ::testing::Values(
        ClickCase{"approve_join", true, with([](auto& p) { p.join_requested = true; }), wid::kApprove, {"approve k"}},
        ClickCase{"agent_requests_control", false, party("k"), wid::kApprove, {"request k"}},
        ClickCase{"grant_requested_control", true, with([](auto& p) { p.control_requested = true; }),
                  wid::kApprove, {"control k"}},
        ClickCase{"hand_control", true, with([](auto& p) { p.can_take_control = true; }), wid::kApprove,
                  {"control k"}},
        ClickCase{"already_controlling", true,
                  with([](auto& p) {
                    p.can_take_control = true;
                    p.controlling = true;
                  }),
                  wid::kApprove, {}},
        ClickCase{"cancel_connect", true, with([](auto& p) { p.screen_wait = 3; }), wid::kRefuse,
                  {"cancel-connect k"}},
        ClickCase{"reject_join", true, with([](auto& p) { p.join_requested = true; }), wid::kRefuse, {"reject k"}},
        ClickCase{"deny_control", true, with([](auto& p) { p.control_requested = true; }), wid::kRefuse,
                  {"deny-control k"}},
        ClickCase{"revoke", true, party("k"), wid::kRefuse, {"revoke k"}},
        ClickCase{"cancel_transfer", true, party("k"), wid::kCancelTransfer, {"cancel k"}},
        ClickCase{"retry", false, party("k"), wid::kRetry, {"retry k"}},
        ClickCase{"clipboard_off", true, party("k"), wid::kClipboardSwitch, {"clipboard-off k"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Commands, AFullQueueRefusesWithItsText) {
  Window win;
  auto& s = win.wait_as_customer();
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(s.commands.try_send(CallEvent{ev::Command{"x"}}));
  win.click(wid::kPause);
  EXPECT_EQ(win.view.status(), kCommandNotDeliveredText);
  auto guard = win.w->begin_local_dialog();
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().text(), kDialogNoRoomText);
  (void)s.command_rx.try_recv();
  win.view.set_text(wid::kStatusLine, "");
  win.click(wid::kPause);
  EXPECT_EQ(win.view.status(), "") << "the next click after the queue drained succeeds";
}

TEST(Commands, WithoutASessionCommandsAreSilent) {
  EXPECT_TRUE(ui_send_session_command(nullptr, "pause", ""));
}

TEST(Commands, EveryLocalDialogIsFollowedByOneClose) {
  Window win;
  auto& s = win.wait_as_customer();
  {
    auto guard = win.w->begin_local_dialog();
    ASSERT_TRUE(guard);
    // The queue fills up while the dialog is open: the close still has its slot.
    while (s.commands.try_send(CallEvent{ev::Command{"x"}})) {
    }
  }
  auto lines = drain(s);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "local-dialog");
  EXPECT_EQ(lines.back(), "dialog-closed");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "dialog-closed"), 1);
  EXPECT_EQ(s.open_dialogs->load(), 0);
}

TEST(Commands, DroppedFilesGoToTheSelectedPartyWhenItTakesFiles) {
  // Without a session the drop is refused with a text.
  {
    Window win;
    auto r = win.w->files_dropped({"/tmp/a.txt"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "지원 세션에서 파일을 보내세요.");
  }
  struct Case {
    const char* what;
    bool select;
    bool files_ready;
    bool paused;
    bool fill_queue;
    const char* error;  // nullptr: no error
    bool sent;
  };
  const Case cases[] = {
      {"nobody selected", false, true, false, false, nullptr, false},
      {"files not ready", true, false, false, false, nullptr, false},
      {"paused", true, true, true, false, "일시정지 중입니다.", false},
      {"full queue", true, true, false, true, "파일 요청을 전달할 수 없습니다.", false},
      {"sent", true, true, false, false, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window win;
    auto& s = win.wait_as_customer();
    SessionView v;
    ParticipantView p = party("p1", false, true);
    p.files_ready = c.files_ready;
    v.participants = {p};
    v.paused = c.paused;
    win.publish(v);
    win.w->set_selected_participant(c.select ? std::optional<std::string>("p1") : std::nullopt);
    if (c.fill_queue)
      while (s.commands.try_send(CallEvent{ev::Command{"x"}})) {
      }
    auto r = win.w->files_dropped({"/tmp/a.txt", "/tmp/b.txt"});
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      EXPECT_TRUE(r);
    }
    std::vector<ev::FileRequest> files;
    for (;;) {
      auto ev = s.command_rx.try_recv();
      if (!ev) break;
      if (auto* f = std::get_if<ev::FileRequest>(&*ev)) files.push_back(*f);
    }
    ASSERT_EQ(files.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(files[0].peer_id, "p1");
      EXPECT_EQ(files[0].kind, ev::FileRequest::Kind::Send);
      EXPECT_EQ(files[0].paths, (std::vector<std::string>{"/tmp/a.txt", "/tmp/b.txt"}));
    }
  }
}

TEST(Commands, EndSupportStopsTheSessionAndMarksTheCustomersChoice) {
  Window win;
  auto& s = win.wait_as_customer();
  win.click(wid::kEndSupport);
  EXPECT_TRUE(s.stop->read());
  EXPECT_TRUE(win.w->stopped_by_user());
  s.view.send(ended_view("지원이 종료되었습니다."));
  win.w->poll();
  win.jobs.run_all();
  EXPECT_EQ(win.w->page(), page::kWaiting);
  win.click(wid::kGetSupport);
  win.jobs.run_all();
  EXPECT_FALSE(win.w->session_running()) << "지원받기 after 지원 종료 does not start waiting";
  win.click(wid::kStartWaiting);
  win.jobs.run_all();
  EXPECT_TRUE(win.w->session_running());
  EXPECT_FALSE(win.w->stopped_by_user());
}

TEST(Commands, RenewAsksAndSendsOnlyWhileItsSessionRuns) {
  for (bool still_running : {true, false}) {
    Window win;
    auto& s = win.wait_as_customer();
    SessionView v;
    v.renew_offered = true;
    v.code = "12345678";
    win.publish(v);
    win.click(wid::kRenew);
    ASSERT_EQ(win.view.questions.size(), 1u);
    EXPECT_EQ(win.view.questions[0].caption, "접속 코드 재발급");
    (void)drain(s);
    Receiver<CallEvent> rx = std::move(s.command_rx);
    if (!still_running) {
      s.view.send(ended_view(""));
      win.w->poll();
    }
    win.view.answers[0](true);
    std::vector<std::string> sent;
    while (auto ev = rx.try_recv()) sent.push_back(std::get<ev::Command>(*ev).line);
    EXPECT_EQ(sent, still_running ? std::vector<std::string>{"renew "} : std::vector<std::string>{});
  }
}

TEST(Commands, RenewIsIgnoredWhileAPartyAsksToJoin) {
  Window win;
  win.wait_as_customer();
  SessionView v;
  v.renew_offered = true;
  v.participants = {party("p", true)};
  win.publish(v);
  win.click(wid::kRenew);
  EXPECT_TRUE(win.view.questions.empty());
}

TEST(Commands, CodeButtonCopiesRenewsOrInvites) {
  Window win;
  auto& s = win.wait_as_customer();
  SessionView v;
  v.code = "12345678";
  v.code_left = 100;
  win.publish(v);
  win.click(wid::kCopyCode);
  EXPECT_EQ(win.view.clipboard, "12345678");
  EXPECT_EQ(win.view.status(), "접속 코드를 복사했습니다.");
  v.code_left = 0;
  win.publish(v);
  win.click(wid::kCopyCode);
  EXPECT_EQ(drain(s), std::vector<std::string>{"renew "});
  v.participants = {party("a", false, true)};
  win.publish(v);
  win.click(wid::kCopyCode);
  EXPECT_TRUE(win.w->invite_mode());
  EXPECT_TRUE(drain(s).empty());
}

TEST(Commands, ClosingTheWindow) {
  {
    Window win;
    EXPECT_EQ(win.w->command(wid::kClose), WindowLogic::Outcome::Stop);
    EXPECT_TRUE(win.view.closed);
  }
  {
    Window win;
    win.connect_as_agent();
    win.w->viewer_opened();
    EXPECT_EQ(win.w->command(wid::kClose), WindowLogic::Outcome::Keep);
    EXPECT_EQ(win.view.viewer_shown, 1) << "only switches to the viewer";
  }
  {
    Window win;
    auto& s = win.wait_as_customer();
    EXPECT_EQ(win.w->command(wid::kClose), WindowLogic::Outcome::Keep);
    EXPECT_TRUE(s.stop->read()) << "the session ends first";
    s.view.send(ended_view(""));
    win.w->poll();
    EXPECT_EQ(win.view.posted, std::vector<int>{wid::kClose});
    EXPECT_EQ(win.w->command(wid::kClose), WindowLogic::Outcome::Stop);
  }
  {
    Window tray(true);
    EXPECT_EQ(tray.w->command(wid::kClose), WindowLogic::Outcome::Keep);
    EXPECT_EQ(tray.view.hidden, 1) << "the installed host hides";
    EXPECT_FALSE(tray.view.closed);
  }
}

TEST(Commands, ShutdownWaitsAtMostFiveSecondsForTheSessionsEnd) {
  Window win;
  auto& s = win.wait_as_customer();
  win.w->shutdown_requested();
  EXPECT_TRUE(s.stop->read());
  win.clock.advance(std::chrono::milliseconds(4900));
  win.w->poll();
  EXPECT_FALSE(win.view.closed);
  win.clock.advance(std::chrono::milliseconds(100));
  win.w->poll();
  EXPECT_TRUE(win.view.closed);
}

TEST(Commands, LeavingAnEmptyWaitingSessionEndsItQuietly) {
  Window win;
  auto& s = win.wait_as_customer();
  win.click(wid::kSettings);
  EXPECT_TRUE(s.stop->read());
  EXPECT_FALSE(win.w->session_running());
  EXPECT_EQ(win.driver.locks->held, 0);
  win.jobs.run_all();
  EXPECT_EQ(win.w->page(), page::kSettings);
}

// ---- pages ----

TEST(Pages, SwitchingEmptiesSecretsAndSetsHomeAndFocus) {
  Window win;
  win.w->show_page(page::kSettings);
  win.view.set_text(wid::kNewPassword, "abc");
  win.view.set_text(wid::kConfirmPassword, "abc");
  win.w->show_page(page::kWaiting);
  EXPECT_TRUE(win.view.text(wid::kNewPassword).empty());
  EXPECT_TRUE(win.view.text(wid::kConfirmPassword).empty());
  EXPECT_EQ(win.view.focused, wid::kSettings) << "back from page 4 focuses 접속 설정";
  win.w->show_page(page::kSignIn);
  win.view.set_text(wid::kEmail, "a");
  win.view.set_text(wid::kSignInPassword, "b");
  win.w->show_page(page::kConnect);
  EXPECT_TRUE(win.view.text(wid::kEmail).empty());
  EXPECT_TRUE(win.view.text(wid::kSignInPassword).empty());
  EXPECT_EQ(win.w->home_page(), page::kConnect);
  EXPECT_EQ(win.view.focused, wid::kConnectTarget);
  EXPECT_EQ(win.view.text(wid::kHeaderTitle), "고객 PC에 연결");
  win.w->show_page(page::kWaiting);
  EXPECT_EQ(win.view.focused, wid::kStartWaiting);
  EXPECT_EQ(win.view.text(wid::kHeaderStatus), "연결 전");
  EXPECT_EQ(win.view.text(wid::kComputerName), "DESK-1    ·    현재 사용 중인 PC");
}

TEST(Pages, SidebarFollowsTheSession) {
  Window win;
  EXPECT_TRUE(win.view.visible(wid::kGetSupport));
  EXPECT_TRUE(win.view.visible(wid::kGiveSupport));
  EXPECT_FALSE(win.view.visible(wid::kEndSupport));
  win.connect_as_agent();
  EXPECT_FALSE(win.view.visible(wid::kGetSupport));
  EXPECT_TRUE(win.view.visible(wid::kEndSupport));
  EXPECT_TRUE(win.view.visible(wid::kNewSupportWindow));
  EXPECT_TRUE(win.view.visible(wid::kDiagnostics));
  EXPECT_EQ(win.view.text(wid::kHeaderSide), "현재 상담");
  EXPECT_EQ(win.view.text(wid::kCurrentSession), "원격 상담");
}

TEST(Pages, InstalledHostPageZeroShowsThePcId) {
  Window tray(true);
  tray.w->show_page(page::kWaiting);
  EXPECT_EQ(tray.view.text(wid::kHeaderTitle), "설치형 호스트");
  EXPECT_TRUE(tray.view.text(wid::kPageZeroId).starts_with("D-"));
  EXPECT_FALSE(tray.view.visible(wid::kGiveSupport));
}

TEST(Pages, SignInCacheIsCheckedAgainstTheClockAtEachUse) {
  Window win;
  EXPECT_TRUE(win.w->operator_session_valid());
  win.clock.set_system_now_ms(2'000'000);
  EXPECT_FALSE(win.w->operator_session_valid());
  Window tray(true);
  EXPECT_FALSE(tray.w->operator_session_valid());
}

TEST(Pages, SignInCancelDiscardsTheLateResult) {
  Window win(false, false);
  win.click(wid::kGiveSupport);
  ASSERT_EQ(win.w->page(), page::kSignIn);
  win.view.set_text(wid::kEmail, "a@b.c");
  win.view.set_text(wid::kSignInPassword, "pw");
  win.click(wid::kSignIn);
  win.click(wid::kSignInCancel);
  EXPECT_FALSE(win.w->job_pending());
  win.driver.finish_account_job();
  win.jobs.run_all();
  EXPECT_FALSE(win.driver.login) << "no saved sign-in written";
  EXPECT_NE(win.w->page(), page::kSignIn);
  EXPECT_FALSE(win.w->operator_session_valid());
}

TEST(Pages, SignInRefusalsBeforeAnyRequest) {
  struct Case {
    const char* email;
    const char* password;
    std::string_view text;
  } cases[] = {{"   ", "pw", kEmailMissingText}, {"a@b.c", "", kPasswordMissingText}};
  for (const auto& c : cases) {
    Window win(false, false);
    win.w->show_page(page::kSignIn);
    win.view.set_text(wid::kEmail, c.email);
    win.view.set_text(wid::kSignInPassword, c.password);
    win.click(wid::kSignIn);
    EXPECT_EQ(win.view.status(), c.text);
    EXPECT_TRUE(win.driver.account_jobs.empty());
  }
}

TEST(Pages, SignInFailureReenablesTheFormAndWritesNothing) {
  Window win(false, false);
  win.w->show_page(page::kSignIn);
  win.view.set_text(wid::kEmail, "a@b.c");
  win.view.set_text(wid::kSignInPassword, "pw");
  win.click(wid::kSignIn);
  win.driver.sign_in_error = std::string(kLoginConnectText);
  win.driver.finish_account_job();
  win.jobs.run_all();
  EXPECT_EQ(win.view.status(), kLoginConnectText);
  EXPECT_EQ(win.view.focused, wid::kSignInPassword);
  EXPECT_FALSE(win.driver.login);
  EXPECT_EQ(win.w->page(), page::kSignIn);
}

TEST(Pages, AnUnwritableSignInLeavesTheWindowSignedOut) {
  Window win(false, false);
  win.w->show_page(page::kSignIn);
  win.view.set_text(wid::kEmail, "a@b.c");
  win.view.set_text(wid::kSignInPassword, "pw");
  win.click(wid::kSignIn);
  win.driver.store_error = "저장 실패";
  win.driver.finish_account_job();
  win.jobs.run_all();
  EXPECT_EQ(win.view.status(), "저장 실패");
  EXPECT_FALSE(win.w->operator_session_valid());
}

// ---- the poll ----

TEST(Poll, PhoneBinIsWrittenOncePerCodeOfAStableCustomerSession) {
  Window win;
  win.wait_as_customer();
  SessionView v;
  v.renew_offered = true;
  v.code = "11112222";
  win.publish(v);
  win.publish(v);
  v.participants = {party("a")};
  win.publish(v);
  v.code = "33334444";
  win.publish(v);
  v.renew_offered = false;
  v.code = "55556666";
  win.publish(v);
  win.jobs.run_all();
  ASSERT_EQ(win.driver.phone_writes.size(), 2u);
  EXPECT_EQ(win.driver.phone_writes[0].second, "11112222");
  EXPECT_EQ(win.driver.phone_writes[1].second, "33334444");
  EXPECT_TRUE(win.driver.phone_writes[0].first.starts_with("D-"));
}

TEST(Poll, PhoneBinFailureIsShownAndThePollGoesOn) {
  Window win;
  win.wait_as_customer();
  win.driver.phone_error = "쓰기 실패";
  SessionView v;
  v.renew_offered = true;
  v.code = "11112222";
  win.publish(v);
  win.jobs.run_all();
  EXPECT_EQ(win.view.status(), kOfflineCodeNotSavedText);
  EXPECT_EQ(win.w->offline_code(), std::optional<std::string>("11112222"));
}

TEST(Poll, RefillsOnlyWhenTheListChanges) {
  Window win;
  win.wait_as_customer();
  const int fills = win.pages.participant_fills;
  SessionView v;
  v.participants = {party("a", false, true)};
  win.publish(v);
  EXPECT_EQ(win.pages.participant_fills, fills + 1);
  const int refreshes = win.pages.status_refreshes;
  v.notice = "새 알림";
  win.publish(v);
  EXPECT_EQ(win.pages.participant_fills, fills + 1) << "same parties, no refill";
  EXPECT_EQ(win.pages.status_refreshes, refreshes + 1);
  v.participants[0].controlling = true;
  win.publish(v);
  EXPECT_EQ(win.pages.participant_fills, fills + 2) << "보기 중 → 제어 중 is a change";
  EXPECT_EQ(win.view.title, "Tirnavelo · 원격 제어 중 · 열어서 중지");
  const int before = win.pages.status_refreshes;
  win.w->poll();
  EXPECT_EQ(win.pages.status_refreshes, before) << "no new version, nothing done";
}

TEST(Poll, JoinSelectionAndRestore) {
  Window win;
  win.wait_as_customer();
  SessionView v;
  v.participants = {party("b", true)};
  win.publish(v);
  EXPECT_EQ(win.w->selected_participant(), std::optional<std::string>("b"));
  EXPECT_EQ(win.view.restored, 1);
  v.participants = {party("a", true), party("b", true)};
  win.publish(v);
  EXPECT_EQ(win.w->selected_participant(), std::optional<std::string>("b")) << "the first request stays";
  EXPECT_EQ(win.view.restored, 1);
}

TEST(Poll, TrayTooltips) {
  struct Case {
    const char* name;
    std::function<void(SessionView&)> arrange;
    std::string text;
    bool balloon;
  } cases[] = {
      {"unanswered", [](SessionView& v) { v.server_unanswered = true; }, "서버 연결 확인 중", false},
      {"paused", [](SessionView& v) { v.paused = true; }, "원격지원 일시정지", false},
      {"controlling",
       [](SessionView& v) {
         auto p = party("a", false, true);
         p.controlling = true;
         v.participants = {p, party("b", false, true)};
       },
       "상담원 a 님이 조작 중 · 2명", true},
      {"viewing", [](SessionView& v) { v.participants = {party("a", false, true)}; }, "상담원 1명 연결 중", true},
      {"join", [](SessionView& v) { v.participants = {party("a", true)}; }, "참가 요청 · 호스트 관리에서 확인", true},
      {"code", [](SessionView& v) { v.code = "12345678"; }, "상담원 대기 중", false},
      {"nothing", [](SessionView&) {}, "서버 연결 중", false},
  };
  for (const auto& c : cases) {
    Window tray(true);
    tray.driver.device_password = Password{};
    tray.wait_as_customer();
    SessionView v;
    c.arrange(v);
    tray.publish(v);
    ASSERT_FALSE(tray.view.tooltips.empty()) << c.name;
    EXPECT_EQ(tray.view.tooltips.back(), std::make_pair(c.text, c.balloon)) << c.name;
  }
}

TEST(Poll, PeerLabelSetsTitleAndTellsOtherWindows) {
  Window win;
  win.connect_as_agent();
  SessionView v;
  v.peer_label = std::make_shared<const PeerLabel>(PeerLabel{"회계팀 PC", kServer, kPcId, "PC"});
  win.publish(v);
  EXPECT_EQ(win.view.title, "Tirnavelo · 회계팀 PC · 지원하기");
  EXPECT_EQ(win.view.notes_broadcasts, 1);
  v.peer_label = std::make_shared<const PeerLabel>(*v.peer_label);
  v.notice = "x";
  win.publish(v);
  EXPECT_EQ(win.view.notes_broadcasts, 1) << "an equal label is no change";
}

// Every way a session ends: the page, the text and what is kept.
struct EndCase {
  const char* name;
  bool customer;
  bool signed_in;
  bool closed_without_record;
  std::string notice;
  int page;
  std::string status;
};

class SessionEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionEnd, ChoosesThePageAndShowsTheText) {
  const auto& c = GetParam();
  Window win(false, true);
  auto& s = c.customer ? win.wait_as_customer() : win.connect_as_agent();
  if (!c.signed_in) win.driver.login.reset();
  SessionView v;
  v.participants = {party("a", false, true)};
  v.peer_label = c.customer ? nullptr : std::make_shared<const PeerLabel>(PeerLabel{"L", kServer, kPcId, "PC"});
  win.publish(v);
  if (c.closed_without_record) {
    auto gone = std::move(s.view);
  } else {
    s.view.send(ended_view(c.notice));
  }
  win.w->poll();
  EXPECT_FALSE(win.w->session_running());
  EXPECT_FALSE(win.view.timer);
  EXPECT_EQ(win.driver.locks->held, 0);
  win.jobs.run_all();
  EXPECT_EQ(win.w->page(), c.page);
  EXPECT_EQ(win.view.status(), c.status);
  EXPECT_EQ(win.view.title, kIdleWindowTitle);
  EXPECT_TRUE(win.w->status().participants.empty());
  if (!c.customer) {
    EXPECT_TRUE(win.view.text(wid::kConnectTarget).empty());
    ASSERT_TRUE(win.w->last_label());
    EXPECT_EQ(win.w->last_label()->label, "L");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SessionEnd,
    ::testing::Values(EndCase{"customer_notice", true, true, false, "상대가 종료했습니다.", page::kWaiting,
                              "상대가 종료했습니다."},
                      EndCase{"customer_task_gone", true, true, true, "", page::kWaiting,
                              std::string(kConnectionEndedText)},
                      EndCase{"agent_signed_in", false, true, false, "지원이 종료되었습니다.", page::kConnect,
                              "지원이 종료되었습니다."},
                      EndCase{"agent_password_text", false, true, false, "비밀번호 인증에 실패했습니다.",
                              page::kConnect, "비밀번호 인증에 실패했습니다."},
                      EndCase{"agent_sign_in_gone", false, false, false, "끝", page::kWaiting, "끝"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Poll, ALateResultOfAnEndedSessionIsDropped) {
  Window win;
  auto& s = win.wait_as_customer();
  SessionView v;
  v.renew_offered = true;
  v.code = "11112222";
  win.driver.phone_error = "쓰기 실패";
  win.publish(v);
  auto late = win.jobs.run_next_keep_result();
  s.view.send(ended_view("끝"));
  win.w->poll();
  win.jobs.run_all();
  EXPECT_EQ(win.view.status(), "끝");
  late();
  EXPECT_EQ(win.view.status(), "끝") << "the ended session's result is dropped";
}

TEST(Poll, TheClipboardChoiceOutlivesTheSession) {
  Window win;
  win.wait_as_customer();
  SessionView v;
  v.clipboard_off = true;
  win.publish(v);
  win.driver.sessions.back().view.send(ended_view(""));
  win.w->poll();
  win.jobs.run_all();
  auto& next = win.wait_as_customer();
  EXPECT_TRUE(next.view.get().clipboard_off) << "the next session starts with the choice";
}

// ---- page 4 ----

TEST(DevicePassword, LengthAndWhiteSpaceRule) {
  EXPECT_FALSE(device_password_acceptable("12345678901"));
  EXPECT_TRUE(device_password_acceptable("123456789012"));
  EXPECT_FALSE(device_password_acceptable("            "));
  EXPECT_TRUE(device_password_acceptable("           x"));
  EXPECT_TRUE(device_password_acceptable("비밀번호비밀번호비밀번호"));
  EXPECT_FALSE(device_password_acceptable("비밀번호비밀번호비밀"));
}

struct SaveCase {
  const char* name;
  std::function<void(FakeWindowDriver&)> arrange;
  std::string text;
  std::vector<std::string> steps;
};

class DevicePasswordSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(DevicePasswordSave, FailsAtEachStepWithTheLockReleased) {
  const auto& c = GetParam();
  Window win;
  win.click(wid::kSettings);
  win.jobs.run_all();
  ASSERT_EQ(win.w->page(), page::kSettings);
  c.arrange(win.driver);
  win.driver.calls.clear();
  win.view.set_text(wid::kNewPassword, " 123456789012");
  win.view.set_text(wid::kConfirmPassword, " 123456789012");
  win.click(wid::kSavePassword);
  EXPECT_TRUE(win.view.text(wid::kNewPassword).empty()) << "emptied at the click";
  EXPECT_TRUE(win.view.text(wid::kConfirmPassword).empty());
  EXPECT_FALSE(win.view.enabled(wid::kSavePassword)) << "disabled while the job runs";
  win.jobs.run_all();
  // Released after the save; a successful save then waits, which takes it again.
  EXPECT_EQ(win.driver.locks->held, c.text.empty() ? 1 : 0);
  std::vector<std::string> steps(win.driver.calls.begin(),
                                 win.driver.calls.begin() + std::min(win.driver.calls.size(), c.steps.size()));
  EXPECT_EQ(steps, c.steps);
  if (c.text.empty()) {
    EXPECT_EQ(win.driver.derived_from, " 123456789012") << "the typed text, not trimmed";
    EXPECT_TRUE(win.w->session_running());
    EXPECT_TRUE(win.driver.sessions.back().password_access);
  } else {
    EXPECT_EQ(win.view.status(), c.text);
    EXPECT_FALSE(win.w->session_running());
    EXPECT_TRUE(win.view.enabled(wid::kSavePassword));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DevicePasswordSave,
    ::testing::Values(
        SaveCase{"saved", [](FakeWindowDriver&) {}, "", {"lock", "unenroll", "derive", "device_set", "enroll"}},
        SaveCase{"lock_held", [](FakeWindowDriver& d) { d.lock_error = "다른 창"; }, "다른 창", {"lock"}},
        SaveCase{"unenroll", [](FakeWindowDriver& d) { d.unenroll_error = "레지스트리"; }, "레지스트리",
                 {"lock", "unenroll"}},
        SaveCase{"derive", [](FakeWindowDriver& d) { d.derive_error = "난수를 생성할 수 없습니다."; },
                 "난수를 생성할 수 없습니다.", {"lock", "unenroll", "derive"}},
        SaveCase{"device_store", [](FakeWindowDriver& d) { d.device_error = "장치 저장"; }, "장치 저장",
                 {"lock", "unenroll", "derive", "device_set"}},
        SaveCase{"enroll", [](FakeWindowDriver& d) { d.enroll_error = "등록 저장"; }, "등록 저장",
                 {"lock", "unenroll", "derive", "device_set", "enroll"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevicePassword, RefusalsBeforeAnyJob) {
  struct Case {
    const char* first;
    const char* second;
    std::string_view text;
  } cases[] = {{"short", "short", kPasswordTooShortText},
               {"            ", "            ", kPasswordTooShortText},
               {"123456789012", "123456789013", kPasswordsDifferText}};
  for (const auto& c : cases) {
    Window win;
    win.click(wid::kSettings);
    win.jobs.run_all();
    win.view.set_text(wid::kNewPassword, c.first);
    win.view.set_text(wid::kConfirmPassword, c.second);
    win.click(wid::kSavePassword);
    EXPECT_EQ(win.view.status(), c.text);
    EXPECT_TRUE(win.jobs.queued.empty());
    EXPECT_TRUE(win.view.text(wid::kNewPassword).empty());
  }
}

TEST(DevicePassword, TurningOffShowsPageZeroWithoutWaiting) {
  Window win;
  win.driver.device_password = Password{};
  win.click(wid::kSettings);
  win.jobs.run_all();
  EXPECT_TRUE(win.view.enabled(wid::kPasswordOff));
  win.click(wid::kPasswordOff);
  win.jobs.run_all();
  EXPECT_EQ(win.w->page(), page::kWaiting);
  EXPECT_EQ(win.view.status(), kPasswordOffText);
  EXPECT_FALSE(win.w->session_running());
  EXPECT_EQ(win.driver.locks->held, 0);
  EXPECT_FALSE(win.driver.device_password);
}

TEST(DevicePassword, OffIsDisabledWithoutAPassword) {
  Window win;
  win.click(wid::kSettings);
  win.jobs.run_all();
  EXPECT_FALSE(win.view.enabled(wid::kPasswordOff));
  EXPECT_TRUE(win.view.text(wid::kDeviceState).starts_with("사용 안 함"));
}

}  // namespace
}  // namespace tir
