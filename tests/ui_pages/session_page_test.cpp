// The session page's status and buttons, the participants list and the file actions: the page's
// table of texts and states from a session view and the window's flags, then the pages behind
// the real session logic with fake widgets, dialogs and a session queue.
#include "ui/pages/session_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/batch.h"
#include "files/transfers.h"
#include "support/ui_pages_window.h"

namespace tir {
namespace {

using test::PagesWindow;

ParticipantView party(std::string key, std::string name = "상담원 A") {
  ParticipantView p;
  p.key = std::move(key);
  p.name = std::move(name);
  return p;
}

// A party that views the screen and can take files.
ParticipantView ready(std::string key, std::string name = "상담원 A") {
  auto p = party(std::move(key), std::move(name));
  p.viewing = true;
  p.files_ready = true;
  return p;
}

SessionView waiting_view(std::string code = "12345678") {
  SessionView v;
  v.code = std::move(code);
  v.code_left = 300;
  return v;
}

// The page's input on the customer's side, showing `v` with `selected` chosen in the list.
SessionPageInput customer_input(const SessionView& v, std::optional<std::string> selected = std::nullopt) {
  SessionPageInput in;
  in.view = &v;
  in.customer = true;
  in.selected = std::move(selected);
  return in;
}

struct Expect {
  int id;
  std::optional<std::string> text;
  std::optional<bool> shown;
  std::optional<bool> enabled;
};

void check(const SessionPageModel& m, const std::vector<Expect>& want, const std::string& name) {
  for (const auto& e : want) {
    auto it = m.controls.find(e.id);
    if (it == m.controls.end()) {
      ADD_FAILURE() << name << ": control " << e.id << " untouched";
      continue;
    }
    if (e.text) {
      EXPECT_EQ(it->second.text, e.text) << name << " text of " << e.id;
    }
    if (e.shown) {
      EXPECT_EQ(it->second.shown, e.shown) << name << " shown of " << e.id;
    }
    if (e.enabled) {
      EXPECT_EQ(it->second.enabled, e.enabled) << name << " enabled of " << e.id;
    }
  }
}

TEST(SessionPageModel, NothingChangesWithoutASession) {
  SessionPageInput in;
  auto m = session_page_model(in);
  EXPECT_FALSE(m.ran);
  EXPECT_TRUE(m.controls.empty());
}

TEST(SessionPageModel, CustomerWaitingForAnAgent) {
  struct Case {
    std::string name;
    std::string code;
    std::optional<std::uint64_t> code_left;
    std::vector<Expect> want;
  };
  const std::vector<Case> cases = {
      {"eight digits",
       "12345678",
       300,
       {{130, "내 접속 코드  ·  남은 시간 05:00", true, {}},
        {131, "1234  5678", true, {}},
        {132, "코드 복사", true, true},
        {102, "상담원 대기 중", {}, {}},
        {103, "전화로 위 코드를 상담원에게 알려주세요.", {}, {}},
        {171, {}, true, {}},
        {257,
         "코드를 네 자리씩 나누어 전화로 알려주세요.\r\n\r\n상담원이 접속을 요청하면 여기에 이름이 표시됩니다.",
         true,
         {}},
        {142, "대기 중지", {}, true},
        {253, "지원받기", {}, {}}}},
      {"five minutes seven seconds", "12345678", 307, {{130, "내 접속 코드  ·  남은 시간 05:07", {}, {}}}},
      {"sixty-one seconds", "12345678", 61, {{130, "내 접속 코드  ·  남은 시간 01:01", {}, {}}}},
      {"expired code",
       "12345678",
       0,
       {{130, "접속 코드 만료 · 기존 연결 유지", {}, {}},
        {131, "----  ----", {}, {}},
        {132, "코드 재발급", {}, true},
        {103, "코드를 재발급해 상담원에게 알려주세요.", {}, {}},
        {257, "코드 재발급을 누른 후 새 코드를 알려주세요.\r\n고정 PC ID는 그대로 사용할 수 있습니다.", {}, {}}}},
      {"seven characters",
       "1234567",
       300,
       {{131, "----  ----", {}, {}}, {132, {}, {}, false}}},
      {"eight non-ASCII bytes",
       "가나다라마바사아",
       300,
       {{131, "----  ----", {}, {}}}},
      {"no code: no server",
       "",
       {},
       {{130, "서버 연결 확인 중", {}, {}},
        {102, "서버 연결 확인 중", {}, {}},
        {131, "----  ----", {}, {}},
        {171, {}, false, {}},
        {257, "서버 연결을 확인하고 있습니다. 잠시 기다려 주세요.", {}, {}}}},
  };
  for (const auto& c : cases) {
    SessionView v = waiting_view(c.code);
    v.code_left = c.code_left;
    check(session_page_model(customer_input(v)), c.want, c.name);
  }
}

TEST(SessionPageModel, ScreenWaitAndHeaderTable) {
  struct Case {
    std::string name;
    std::uint64_t wait;
    std::string header;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"14 s", 14, "화면 연결 중", "첫 화면을 준비하고 있습니다."},
      {"15 s", 15, "화면 연결 지연  ·  15초", "화면 연결이 지연되고 있습니다. 45초 후 연결 시도를 종료합니다."},
      {"75 s", 75, "화면 연결 지연  ·  75초", "화면 연결이 지연되고 있습니다. 0초 후 연결 시도를 종료합니다."},
  };
  for (const auto& c : cases) {
    SessionView v = waiting_view();
    auto p = party("abcd");
    p.screen_wait = c.wait;
    v.participants = {p};
    check(session_page_model(customer_input(v, "abcd")),
          {{102, c.header, {}, {}},
           {135, c.detail, {}, {}},
           {134, "승인 완료 · 화면 연결 중", {}, {}},
           {137, "연결 취소", true, true},
           {103, "화면 연결을 기다리고 있습니다. 다시 승인할 필요가 없습니다.", {}, {}}},
          c.name);
  }
}

TEST(SessionPageModel, AgentStates) {
  SessionView v;
  v.code = "12345678";
  auto label = std::make_shared<PeerLabel>(PeerLabel{"고객의 아주 긴 컴퓨터 이름이 들어간 레이블 · 0123", "s", "a", "n"});
  v.peer_label = label;
  SessionPageInput in;
  in.view = &v;
  in.customer = false;
  check(session_page_model(in),
        {{102, "고객 승인 대기", {}, {}},
         {130, shorten_for_display(label->label, 24), {}, {}},
         {188, "연결 진단", true, {}},
         {253, "원격 상담", {}, {}},
         {257, "고객이 이름과 공유 범위를 확인하면 원격 화면이 열립니다.", true, {}},
         {137, {}, false, false}},
        "no line");

  v.participants = {ready("k1", "고객 PC")};
  v.relayed = true;
  in.selected = "k1";
  check(session_page_model(in),
        {{102, "연결됨  ·  1명", {}, {}},
         {188, "연결 진단 · TURN 중계 중", {}, {}},
         {136, "제어 요청", true, true},
         {135, "이전 버전입니다. 제어 요청을 눌러 주세요.", {}, {}},
         {139, {}, true, true},
         {138, "파일이나 폴더를 이 창에 끌어 놓으세요.", true, {}}},
        "viewing");

  v.participants[0].current_peer = true;
  check(session_page_model(in),
        {{136, {}, false, {}}, {135, "다른 상담원이 조작 중이거나 담당자 지정을 기다리고 있습니다.", {}, {}}},
        "control elsewhere");
  v.control_pending = true;
  v.participants[0].current_peer = false;
  check(session_page_model(in),
        {{136, "승인 대기 중", true, false}, {102, "제어 승인 대기", {}, {}}}, "control pending");
}

TEST(SessionPageModel, ASelectedKeyThatNoLineCarriesCountsAsNoSelection) {
  SessionView v = waiting_view();
  v.participants = {ready("abcd")};
  check(session_page_model(customer_input(v, "gone")),
        {{257, {}, true, {}}, {139, {}, false, false}, {138, {}, false, {}}, {133, {}, false, true}, {143, {}, false, {}}},
        "gone key");
}

TEST(SessionPageModel, DiagnosticsReadOnlyTheFirstLine) {
  struct Case {
    std::string diagnostics;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"왕복 30ms   직접 연결\r\nx", "직접 연결"},
      {"측정 중\nlater   has a run", "첫 연결 상태를 측정하고 있습니다…"},
      {"", "첫 연결 상태를 측정하고 있습니다…"},
      {"a     b", "b"},
  };
  for (const auto& c : cases) {
    SessionView v = waiting_view();
    v.diagnostics = c.diagnostics;
    SessionPageInput in;
    in.view = &v;
    in.page = 6;
    check(session_page_model(in), {{192, c.shown, {}, {}}, {194, {}, {}, !c.diagnostics.empty()}}, c.diagnostics);
  }
}

TEST(SessionPageModel, OverDiagnosticsAndReceivePagesSessionControlsStayHiddenAndTitleAndFooterAreLeft) {
  SessionView v = waiting_view();
  v.participants = {ready("abcd")};
  v.notice = "알림";
  for (int page : {6, 7}) {
    SessionPageInput in;
    in.view = &v;
    in.page = page;
    in.selected = "abcd";
    auto m = session_page_model(in);
    for (const auto& [id, st] : m.controls) {
      const auto* rec = ui_find_control(id);
      if (rec && rec->page == 1 && st.shown) {
        EXPECT_FALSE(*st.shown) << "page " << page << " control " << id;
      }
    }
    EXPECT_EQ(m.controls.count(253), 0u) << page;
    EXPECT_EQ(m.controls.count(103), 0u) << page;
  }
  SessionPageInput in;
  in.view = &v;
  in.page = 1;
  in.selected = "abcd";
  auto m = session_page_model(in);
  EXPECT_EQ(m.controls.at(103).text, "알림");
  EXPECT_EQ(m.controls.at(139).shown, true);
}

TEST(SessionPageModel, SingleJoinRequestUsesTheApprovalLayout) {
  SessionView v = waiting_view();
  auto p = party("abcd", "김상담");
  p.join_requested = true;
  p.approval_left = 0;
  v.participants = {p};
  const SessionPageInput in = customer_input(v, "abcd");
  auto m = session_page_model(in);
  EXPECT_TRUE(m.approval_layout);
  check(m,
        {{130, {}, false, {}},
         {131, {}, false, {}},
         {132, {}, false, {}},
         {253, "원격지원 요청", {}, {}},
         {134, "원격지원을 허용할까요?", {}, {}},
         {135, "김상담  ·  상담원", {}, {}},
         {136, "원격지원 허용", true, false},
         {137, "거절", true, true},
         {103, "모르는 상담원이 요청했다면 거절하세요.", {}, {}}},
        "single request");
  v.participants[0].join_requested = false;
  v.participants[0].viewing = true;
  m = session_page_model(in);
  EXPECT_FALSE(m.approval_layout);
  check(m, {{130, "원격지원 중", true, {}}, {131, "이 PC", true, {}}, {132, "추가 초대", true, true}}, "answered");
}

TEST(SessionPageModel, PeerNamesLoseFormatCharactersButKeepMarkupAsText) {
  SessionView v = waiting_view();
  auto p = party("abcd", "\xE2\x80\xAE" "evil<b>x</b>");
  p.viewing = true;
  p.controlling = true;
  p.file_text = "a\xE2\x80\xA8" "b\r\nc";
  p.files_ready = true;
  v.participants = {p};
  check(session_page_model(customer_input(v, "abcd")),
        {{131, "evil<b>x</b>", {}, {}},
         {135, "evil<b>x</b> 님이 이 PC를 제어하고 있습니다.", {}, {}},
         {138, "ab\nc", {}, {}}},
        "cleaned");
}

TEST(ParticipantLines, SelectionAndLabels) {
  SessionView empty;
  auto none = participant_lines(empty, std::string("old"));
  EXPECT_EQ(none.lines, std::vector<std::string>{"참가자 대기 중"});
  EXPECT_EQ(none.kept, std::nullopt);

  SessionView v;
  auto a = party("abc", "A");
  a.viewing = true;
  auto b = party("0123456789", "B");
  auto c = party("12\xEA\xB0\x80xyz", "C");  // the fifth byte is inside "가"
  c.control_requested = true;
  v.participants = {a, b, c};
  auto lines = participant_lines(v, std::string("0123456789"));
  EXPECT_EQ(lines.chosen, 1);
  EXPECT_EQ(lines.lines[0], "A  ·  보기 중  ·  abc");
  EXPECT_EQ(lines.lines[1], "B  ·  연결 중  ·  0123");
  EXPECT_EQ(lines.lines[2], "C  ·  제어 요청  ·  12\xEA\xB0\x80xyz");

  // The kept key is gone: the first party with a request; with none, the first party.
  lines = participant_lines(v, std::string("gone"));
  EXPECT_EQ(lines.chosen, 2);
  EXPECT_EQ(lines.kept, c.key);
  v.participants[2].control_requested = false;
  lines = participant_lines(v, std::nullopt);
  EXPECT_EQ(lines.chosen, 0);
  EXPECT_EQ(lines.kept, std::string("abc"));

  v.paused = true;
  lines = participant_lines(v, std::nullopt);
  EXPECT_EQ(lines.lines[0], "A  ·  화면 가림  ·  abc");
}

TEST(ProposedSaveName, OnlyNamesThePathRulesAcceptAsOneComponent) {
  struct Case {
    std::string offered;
    std::string proposed;
  };
  const std::vector<Case> cases = {
      {"보고서.txt", "보고서.txt"},
      {"..", ""},
      {".", ""},
      {"a:b.txt", ""},
      {"a\tb", ""},
      {"con.txt", ""},
      {"LPT1", ""},
      {"CONSOLE", "CONSOLE"},
      {"trailing.", ""},
      {"trailing ", ""},
      {"x.tir-1234.PART", ""},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), ""},
      {"\xE2\x80\xAE" "txt.exe", ""},
      {"a\xE2\x80\xA8" "b", ""},
      {"a/b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(proposed_save_name(c.offered), c.proposed) << c.offered.substr(0, 40);
}

// ---- the pages behind the session logic ----

std::shared_ptr<const FileOffer> offer(std::string name) {
  auto o = std::make_shared<FileOffer>();
  o->name = std::move(name);
  return o;
}

std::shared_ptr<const BatchOffer> batch() {
  auto b = std::make_shared<BatchOffer>();
  b->summary = "2개 항목 · 총 10바이트";
  b->listing = "a.txt\r\nb.txt";
  return b;
}

SessionView agent_view(std::vector<ParticipantView> parts) {
  SessionView v;
  v.code = "12345678";
  v.participants = std::move(parts);
  return v;
}

// A ready party offering the two-item list of batch().
ParticipantView offering_batch(std::string key, std::string name) {
  auto p = ready(std::move(key), std::move(name));
  p.batch_offer = batch();
  return p;
}

// The agent's window connected, its session showing `parts`; the view it was shown.
SessionView connected_to(PagesWindow& win, std::vector<ParticipantView> parts) {
  win.connect_as_agent();
  SessionView v = agent_view(std::move(parts));
  win.publish(v);
  return v;
}

TEST(SessionPageWindow, RefillKeepsTheChoiceAndApprovalLayoutMovesControls) {
  PagesWindow win;
  win.wait_as_customer();
  auto p = party("abcd", "김상담");
  p.join_requested = true;
  SessionView v = waiting_view();
  v.participants = {p};
  win.publish(v);
  EXPECT_EQ(win.w->selected_participant(), std::string("abcd"));
  EXPECT_TRUE(win.pages->approval_layout());
  ASSERT_TRUE(win.widgets.placed.count(134));
  EXPECT_EQ(win.widgets.placed[134].first, (UiRect{52, 174, 650, 40}));
  EXPECT_FALSE(win.view.visible(131));

  v.participants[0].join_requested = false;
  v.participants[0].viewing = true;
  win.publish(v);
  EXPECT_FALSE(win.pages->approval_layout());
  EXPECT_EQ(win.widgets.placed[134].first, std::nullopt);
  EXPECT_TRUE(win.view.visible(131));

  // Every participant leaves: the placeholder line, no kept key.
  v.participants.clear();
  win.publish(v);
  EXPECT_EQ(win.widgets.lines[133], std::vector<std::string>{"참가자 대기 중"});
  EXPECT_EQ(win.w->selected_participant(), std::nullopt);
}

TEST(SessionPageWindow, WhilePausedEveryFileActionFailsBeforeAnyDialog) {
  PagesWindow win;
  auto v = connected_to(win, {offering_batch("k1", "고객")});
  v.paused = true;
  win.publish(v);
  for (int id : {139, 203, 140}) {
    win.view.set_text(wid::kStatusLine, "");
    win.click(id);
    EXPECT_EQ(win.view.status(), "일시정지 중입니다.") << id;
  }
  EXPECT_TRUE(win.dialogs.picks.empty());
  EXPECT_TRUE(win.dialogs.asks.empty());
  EXPECT_EQ(win.pages->receive_files().error().text(), "일시정지 중입니다.");
}

TEST(SessionPageWindow, ReceiveWithoutAnOfferFails) {
  PagesWindow win;
  connected_to(win, {ready("k1", "고객")});
  win.click(140);
  EXPECT_EQ(win.view.status(), "받을 파일이 없습니다.");
}

TEST(SessionPageWindow, ADialogAnswerGoesToThePartyItWasOpenedFor) {
  PagesWindow win;
  connected_to(win, {ready("k1", "고객 1"), ready("k2", "고객 2")});
  ASSERT_EQ(win.w->selected_participant(), std::string("k1"));
  win.click(139);
  ASSERT_EQ(win.dialogs.picks.size(), 1u);
  EXPECT_EQ(win.dialogs.picks[0].title, "보낼 파일 선택");
  EXPECT_EQ(win.dialogs.picks[0].kind, PageDialogs::File::OpenMany);
  win.choose_participant(1);
  ASSERT_EQ(win.w->selected_participant(), std::string("k2"));
  win.dialogs.choose(std::vector<std::string>{"/tmp/a", "/tmp/b"});
  auto sent = win.drain();
  ASSERT_EQ(sent.files.size(), 1u);
  EXPECT_EQ(sent.files[0].peer_id, "k1");
  EXPECT_EQ(sent.files[0].kind, ev::FileRequest::Kind::Send);
  EXPECT_EQ(sent.files[0].paths, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));

  // A party that left still gets its request (the session answers for it); a cancel sends nothing.
  win.click(203);
  EXPECT_EQ(win.dialogs.picks[0].kind, PageDialogs::File::Folder);
  EXPECT_EQ(win.dialogs.picks[0].title, "보낼 폴더 선택");
  win.publish(agent_view({ready("k1", "고객 1")}));
  win.dialogs.choose(std::vector<std::string>{"/tmp/dir"});
  sent = win.drain();
  ASSERT_EQ(sent.files.size(), 1u);
  EXPECT_EQ(sent.files[0].peer_id, "k2");
  win.click(139);
  win.dialogs.choose(std::nullopt);
  EXPECT_TRUE(win.drain().files.empty());
}

TEST(SessionPageWindow, ADialogAnsweredAfterTheSessionEndedSendsNothing) {
  PagesWindow win;
  connected_to(win, {ready("k1", "고객 1")});
  win.click(139);
  SessionView end;
  end.ended = true;
  win.publish(end);
  win.dialogs.choose(std::vector<std::string>{"/tmp/a"});
  EXPECT_EQ(win.view.status(), "연결이 종료되었습니다.");
}

TEST(SessionPageWindow, SingleOfferProposesOnlyASafeName) {
  PagesWindow win;
  auto p = ready("k1", "고객");
  p.file_offer = offer("..");
  auto v = connected_to(win, {p});
  win.click(140);
  ASSERT_EQ(win.dialogs.picks.size(), 1u);
  EXPECT_EQ(win.dialogs.picks[0].kind, PageDialogs::File::Save);
  EXPECT_EQ(win.dialogs.picks[0].title, "받을 파일 저장");
  EXPECT_EQ(win.dialogs.picks[0].proposed, "");
  const auto shown_offer = v.participants[0].file_offer;
  win.dialogs.choose(std::vector<std::string>{"/tmp/x.bin"});
  auto sent = win.drain();
  ASSERT_EQ(sent.files.size(), 1u);
  EXPECT_EQ(sent.files[0].kind, ev::FileRequest::Kind::AcceptOffer);
  EXPECT_EQ(sent.files[0].offer, shown_offer);
  EXPECT_EQ(sent.files[0].folder, "/tmp/x.bin");
}

TEST(SessionPageWindow, BatchOfferWithoutViewerGoesThroughTheReceivePage) {
  PagesWindow win;
  auto v = connected_to(win, {offering_batch("k1", "고객\xE2\x80\xAE")});
  win.click(140);
  EXPECT_EQ(win.w->page(), page::kReceive);
  EXPECT_EQ(win.view.text(205), "고객 · 2개 항목 · 총 10바이트");
  EXPECT_EQ(win.view.text(206), "a.txt\nb.txt");
  EXPECT_TRUE(win.view.enabled(207));
  EXPECT_EQ(win.pages->pending_batch_key(), std::string("k1"));

  // A new offer record from the same party: the shown one is no longer current.
  auto again = v;
  again.participants[0].batch_offer = batch();
  win.publish(again);
  EXPECT_FALSE(win.view.enabled(207));
  win.publish(v);
  EXPECT_TRUE(win.view.enabled(207));

  win.click(207);
  ASSERT_EQ(win.dialogs.picks.size(), 1u);
  EXPECT_EQ(win.dialogs.picks[0].title, "이 폴더에 목록의 모든 항목 받기");
  EXPECT_FALSE(win.dialogs.picks[0].on_viewer);
  win.dialogs.choose(std::vector<std::string>{"/tmp/in"});
  auto sent = win.drain();
  ASSERT_EQ(sent.files.size(), 1u);
  EXPECT_EQ(sent.files[0].kind, ev::FileRequest::Kind::AcceptBatch);
  EXPECT_EQ(sent.files[0].batch, v.participants[0].batch_offer);
  EXPECT_EQ(sent.files[0].folder, "/tmp/in");
  EXPECT_EQ(win.w->page(), page::kSession);
  EXPECT_EQ(win.pages->pending_batch_key(), std::nullopt);
}

TEST(SessionPageWindow, BatchOfferWithTheViewerOpenAsksFirst) {
  PagesWindow win;
  auto v = connected_to(win, {offering_batch("k1", "고객")});
  win.w->viewer_opened();
  win.click(140);
  ASSERT_EQ(win.dialogs.asks.size(), 1u);
  EXPECT_EQ(win.dialogs.asks[0].caption, "목록의 파일을 받으시겠습니까?");
  EXPECT_TRUE(win.dialogs.asks[0].on_viewer);
  win.dialogs.answer(false);
  EXPECT_TRUE(win.dialogs.picks.empty());
  win.click(140);
  win.dialogs.answer(true);
  ASSERT_EQ(win.dialogs.picks.size(), 1u);
  EXPECT_EQ(win.dialogs.picks[0].title, "받을 폴더 선택 · 2개 항목 · 총 10바이트");
  EXPECT_TRUE(win.dialogs.picks[0].on_viewer);
  win.dialogs.choose(std::vector<std::string>{"/tmp/in"});
  EXPECT_EQ(win.drain().files.size(), 1u);
}

TEST(SessionPageWindow, CustomerDialogsAreAnnouncedAndClosedOnEveryPath) {
  PagesWindow win;
  win.wait_as_customer();
  auto v = waiting_view();
  v.participants = {ready("k1", "상담원")};
  win.publish(v);
  (void)win.drain();
  win.click(139);
  EXPECT_EQ(win.drain().commands, std::vector<std::string>{"local-dialog"});
  win.dialogs.choose(std::nullopt);
  EXPECT_EQ(win.drain().commands, std::vector<std::string>{"dialog-closed"});
  win.click(139);
  win.dialogs.choose(std::vector<std::string>{"/tmp/a"});
  auto sent = win.drain();
  EXPECT_EQ(sent.commands, (std::vector<std::string>{"local-dialog", "dialog-closed"}));
  EXPECT_EQ(sent.files.size(), 1u);
}

TEST(SessionPageWindow, AFullQueueDropsTheRequestWithItsError) {
  PagesWindow win;
  connected_to(win, {ready("k1", "고객")});
  auto& s = win.driver.sessions.back();
  int pushed = 0;
  while (s.commands.try_send(CallEvent{ev::Command{"x"}})) ++pushed;
  ASSERT_GT(pushed, 0);
  win.click(139);
  win.dialogs.choose(std::vector<std::string>{"/tmp/a"});
  EXPECT_EQ(win.view.status(), "파일 요청을 전달할 수 없습니다.");
}

}  // namespace
}  // namespace tir
