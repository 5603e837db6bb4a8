// The history page, the sign-in block, the connect page's password field and the consultation
// notes, with the real profile steps in a private folder, jobs run by hand, fake timers and the
// manual clock.
#include <gtest/gtest.h>

#include "support/pages_profile_folder.h"
#include "support/ui_pages_window.h"

namespace tir {
namespace {

using test::PagesWindow;

const std::string kPcA = "D-aaaaaaaaaaaaaaaaaaaaaaaa";

class PagesProfileTest : public test::PagesProfileFolder {
 protected:
  History line(std::string session, std::string time, std::string event, std::string note = "") {
    return History{std::move(session), std::move(time), server, kPcA, "DESK", "상담원", std::move(event), std::move(note)};
  }
};

// ---- history page ----

TEST_F(PagesProfileTest, OneRowPerSessionAndTheDetailOfTheSelectedOne) {
  write("history.json", profile_history_to_json({line("s1", "2024-01-01 10:00:00", "접속", "처음 메모"),
                                                 line("s1", "2024-01-01 10:01:00", "제어 시작"),
                                                 line("s1", "2024-01-01 10:02:00", "접속 종료"),
                                                 line("s2", "2024-01-02 09:00:00", "접속")}));
  PagesWindow win;
  win.click(wid::kHistory);
  win.jobs.run_all();
  ASSERT_EQ(win.w->page(), page::kHistory);
  EXPECT_EQ(win.view.text(191), "이 상담원 PC의 접속 이력");
  ASSERT_EQ(win.widgets.history.size(), 2u);
  EXPECT_EQ(win.widgets.history[0].time, "2024-01-02 09:00:00");
  EXPECT_EQ(win.widgets.history[1].event, "접속");
  EXPECT_EQ(win.widgets.history_row, 0);
  EXPECT_EQ(win.view.text(198), "PC ID  " + kPcA + "     ·     " + server);
  EXPECT_EQ(win.view.text(274), "메모 작성");

  win.widgets.history_row = 1;
  win.pages->history_selection_changed();
  EXPECT_EQ(win.view.text(198), kPcA + "   ·   처음 메모");
  EXPECT_EQ(win.view.text(274), "메모 보기 · 수정");

  win.click(wid::kHistoryDetail);
  win.jobs.run_all();
  ASSERT_EQ(win.widgets.history.size(), 3u);
  EXPECT_EQ(win.widgets.history[0].event, "접속 종료");
  EXPECT_EQ(win.widgets.history[2].time, "2024-01-01 10:00:00");
  EXPECT_EQ(win.view.text(270), "상담 목록");
  for (const auto& h : win.pages->history_entries()) EXPECT_EQ(h.note, "처음 메모");

  win.click(wid::kHistoryDetail);
  win.jobs.run_all();
  EXPECT_EQ(win.widgets.history.size(), 2u);
  EXPECT_EQ(win.widgets.history_row, 1);  // the session stays selected
}

TEST_F(PagesProfileTest, AnEmptyHistoryExplainsItself) {
  PagesWindow win;
  win.click(wid::kHistory);
  win.jobs.run_all();
  EXPECT_TRUE(win.widgets.history.empty());
  EXPECT_EQ(win.view.text(198), "이 PC로 고객에게 연결하면 상담 이력이 표시됩니다.");
  EXPECT_FALSE(win.view.enabled(270));
  EXPECT_FALSE(win.view.enabled(274));
}

TEST_F(PagesProfileTest, PeerNamesInTheHistoryListAreCleaned) {
  History h = line("s1", "2024-01-01 10:00:00", "접속");
  h.computer = "\xE2\x80\xAE" "<b>PC</b>" + std::string(10'000, 'x');
  h.agent = "상담원\xE2\x80\x8B";
  write("history.json", profile_history_to_json({h}));
  PagesWindow win;
  win.click(wid::kHistory);
  win.jobs.run_all();
  ASSERT_EQ(win.widgets.history.size(), 1u);
  EXPECT_EQ(win.widgets.history[0].pc, "<b>PC</b>" + std::string(10'000, 'x'));
  EXPECT_EQ(win.widgets.history[0].agent, "상담원");
}

// ---- sign-in block ----

TEST_F(PagesProfileTest, SignInTimerIsClampedAndAnExpiredSignInLeavesTheAgentPages) {
  struct Case {
    std::int64_t left_ms;
    std::uint64_t timer;
  };
  for (const auto& c : std::vector<Case>{{5'000, 5'000}, {40LL * 24 * 3600 * 1000, 2147483647}}) {
    PagesWindow win;
    const auto now = win.clock.system_now_ms();
    win.driver.login = test::pages_login(static_cast<std::uint64_t>(now + c.left_ms));
    win.w->sign_in_changed();
    win.jobs.run_all();
    ASSERT_TRUE(win.timers.is_running(2));
    EXPECT_EQ(win.timers.interval(2), c.timer);
    EXPECT_TRUE(win.view.visible(wid::kAccountName));
    EXPECT_FALSE(win.view.visible(wid::kSignInSide));
  }

  write("contacts.json", "[]");
  PagesWindow win;
  const auto now = win.clock.system_now_ms();
  win.driver.login = test::pages_login(static_cast<std::uint64_t>(now + 1000));
  win.w->sign_in_changed();
  win.jobs.run_all();
  win.click(wid::kRecent);
  win.jobs.run_all();
  ASSERT_EQ(win.w->page(), page::kBook);
  win.clock.set_system_now_ms(now + 1000);
  win.timers.fire(2);
  EXPECT_EQ(win.w->page(), page::kWaiting);
  EXPECT_EQ(win.view.status(), "상담원 계정으로 다시 로그인하세요.");
}

// ---- connect page ----

TEST_F(PagesProfileTest, SavedPasswordOnlyForALowerCasePcIdWithASavedLogin) {
  Contact c;
  c.server = server;
  c.address = kPcA;
  c.name = "Desk";
  c.saved_login = "sealed";
  write("contacts.json", profile_contacts_to_json({c}));
  PagesWindow win;
  win.click(wid::kGiveSupport);
  win.jobs.run_all();
  ASSERT_EQ(win.w->page(), page::kConnect);
  struct Case {
    std::string typed;
    bool saved;
    bool pc_id_tab;
  };
  const std::vector<Case> cases = {
      {kPcA, true, true},
      {"D-AAAAAAAAAAAAAAAAAAAAAAAA", false, true},
      {"1234 5678", false, false},
      {"d-bbbbbbbbbbbbbbbbbbbbbbbb", false, true},
  };
  for (const auto& k : cases) {
    win.view.set_text(wid::kConnectTarget, k.typed);
    win.w->command(wid::kConnectTarget, UiNotify::Changed);
    win.jobs.run_all();
    EXPECT_EQ(win.view.checked(wid::kRememberPassword), k.saved) << k.typed;
    EXPECT_EQ(win.view.text(wid::kPasswordLabel), k.saved ? "저장된 비밀번호 사용" : "접속 비밀번호 (선택)") << k.typed;
    EXPECT_EQ(win.w->pc_id_tab(), k.pc_id_tab) << k.typed;
  }
}

// ---- notes ----

class NotesTest : public PagesProfileTest {
 protected:
  // Opens the notes of session s2 from the history page.
  void open_notes(PagesWindow& win) {
    win.click(wid::kHistory);
    win.jobs.run_all();
    win.widgets.history_row = 0;
    win.pages->history_selection_changed();
    win.click(wid::kWriteNote);
    win.jobs.run_all();
    ASSERT_EQ(win.w->page(), page::kNotes);
  }
  void type(PagesWindow& win, std::string text) {
    win.view.set_text(wid::kMemoEdit, std::move(text));
    win.w->command(wid::kMemoEdit, UiNotify::Changed);
  }
  std::string stored_note(std::string_view session) {
    auto list = profile_parse_history(read("history.json"));
    for (const auto& h : *list)
      if (h.session == session) return h.note;
    return "<gone>";
  }
};

TEST_F(NotesTest, OpeningShowsThePcThePreviousNoteAndTheTime) {
  write("history.json", profile_history_to_json({line("s0", "2024-01-01 09:00:00", "접속", "  "),
                                                 line("s1", "2024-01-01 10:00:00", "접속", "지난 번 메모"),
                                                 line("s2", "2024-01-02 10:00:00", "접속")}));
  PagesWindow win;
  open_notes(win);
  EXPECT_EQ(win.view.text(277), "DESK   ·   " + kPcA);
  EXPECT_EQ(win.view.text(278), "PC 메모     없음");
  EXPECT_EQ(win.view.text(279), "이전 상담   2024-01-01 10:00:00   지난 번 메모");
  EXPECT_EQ(win.view.text(280), "상담 메모   ·   2024-01-02 10:00:00");
  EXPECT_EQ(win.view.text(276), "돌아가기");
  EXPECT_EQ(win.view.status(), "이 상담원 PC에만 자동 저장됩니다.");
  EXPECT_FALSE(win.timers.is_running(42));
}

TEST_F(NotesTest, WithoutAnOlderNoteThePreviousLineSaysSo) {
  write("history.json", profile_history_to_json({line("s1", "2024-01-01 10:00:00", "접속", " \r\n "),
                                                 line("s2", "2024-01-02 10:00:00", "접속")}));
  PagesWindow win;
  open_notes(win);
  EXPECT_EQ(win.view.text(279), "이전 상담   작성된 메모 없음");
}

TEST_F(NotesTest, AutosaveWaitsForTheLastKeystroke) {
  write("history.json", profile_history_to_json({line("s2", "2024-01-02 10:00:00", "접속")}));
  PagesWindow win;
  open_notes(win);
  type(win, "가");
  EXPECT_EQ(win.view.status(), "저장 중…");
  EXPECT_EQ(win.timers.interval(42), 450u);
  type(win, "가나");
  EXPECT_EQ(win.timers.starts[42], 2);
  EXPECT_EQ(stored_note("s2"), "");
  win.timers.fire(42);
  win.jobs.run_all();
  EXPECT_EQ(stored_note("s2"), "가나");
  EXPECT_EQ(win.view.status(), "상담원 PC에 저장됨");
  EXPECT_EQ(win.pages->note_saved_text(), "가나");

  // The same text again: nothing is written.
  const std::string before = read("history.json");
  type(win, "가나");
  EXPECT_FALSE(win.timers.is_running(42));
  ASSERT_TRUE(win.pages->notes_save());
  EXPECT_TRUE(win.jobs.queued.empty());
  EXPECT_EQ(win.view.status(), "상담원 PC에 저장됨");
  EXPECT_EQ(read("history.json"), before);
}

TEST_F(NotesTest, AConflictBecomesADraftThatReopensWithTheAutosavePending) {
  write("history.json", profile_history_to_json({line("s2", "2024-01-02 10:00:00", "접속", "원래")}));
  PagesWindow win;
  open_notes(win);
  // Another window saves first.
  ASSERT_TRUE(profile_save_history_note({server, kPcA, "s2"}, "원래", "다른 창"));
  type(win, "내 메모");
  win.click(wid::kNotesBack);  // saves, then leaves the page (the flush saves again)
  win.jobs.run_all();
  EXPECT_EQ(stored_note("s2"), "다른 창");
  ASSERT_EQ(win.pages->note_drafts().size(), 1u);
  EXPECT_EQ(win.pages->note_drafts()[0].text, "내 메모");
  ASSERT_FALSE(win.dialogs.boxes.empty());
  EXPECT_EQ(win.dialogs.boxes.back(),
            "메모 저장 실패 · 다른 창에서 이 메모를 수정했습니다. 작성 내용을 복사한 뒤 이력에서 확인하세요.\n"
            "이 창에서 해당 상담을 다시 열면 초안을 확인할 수 있습니다.");
  EXPECT_EQ(win.pages->open_note(), std::nullopt);

  open_notes(win);
  EXPECT_EQ(win.view.text(wid::kMemoEdit), "내 메모");
  EXPECT_TRUE(win.timers.is_running(42));
  EXPECT_TRUE(win.pages->note_drafts().empty());
}

TEST_F(NotesTest, APrunedLineCannotBeSaved) {
  write("history.json", profile_history_to_json({line("s2", "2024-01-02 10:00:00", "접속")}));
  PagesWindow win;
  open_notes(win);
  write("history.json", profile_history_to_json({line("s3", "2024-01-03 10:00:00", "접속")}));
  type(win, "메모");
  win.timers.fire(42);
  win.jobs.run_all();
  EXPECT_EQ(win.view.status(), "보관 기간이 지난 상담입니다.");
}

TEST_F(NotesTest, AMegabyteNoteIsShownWholeAndNeverLost) {
  const std::string big(1 << 20, 'n');
  write("history.json", profile_history_to_json({line("s1", "2024-01-01 10:00:00", "접속", big),
                                                 line("s2", "2024-01-02 10:00:00", "접속")}));
  PagesWindow win;
  win.click(wid::kHistory);
  win.jobs.run_all();
  win.widgets.history_row = 1;
  win.pages->history_selection_changed();
  win.click(wid::kWriteNote);
  win.jobs.run_all();
  EXPECT_EQ(win.view.text(wid::kMemoEdit), big);
  win.click(wid::kNotesBack);
  win.jobs.run_all();
  EXPECT_EQ(stored_note("s1"), big);
}

TEST_F(NotesTest, TheSessionNoteKeepsTypingWhenTheLabelIsRepublished) {
  write("history.json", profile_history_to_json({line("h1", "2024-01-02 10:00:00", "접속")}));
  PagesWindow win;
  win.connect_as_agent(kPcA);
  SessionView v;
  v.code = "x";
  v.peer_label = std::make_shared<PeerLabel>(PeerLabel{"DESK · …aaaa", server, kPcA, "DESK"});
  v.history_session = "h1";
  win.publish(v);
  win.click(wid::kSessionNotes);
  win.jobs.run_all();
  ASSERT_EQ(win.w->page(), page::kNotes);
  EXPECT_EQ(win.view.text(276), "메모 접기");
  type(win, "통화 중 메모");
  // The label comes again as a new record with the same texts; then with a new name.
  v.peer_label = std::make_shared<PeerLabel>(PeerLabel{"DESK2 · …aaaa", server, kPcA, "DESK2"});
  win.publish(v);
  win.jobs.run_all();
  EXPECT_EQ(win.view.text(wid::kMemoEdit), "통화 중 메모");
}

}  // namespace
}  // namespace tir
