// What the support-mode toolbar and panel show: texts and enabled states from the customer's
// monitor list (two and three monitors, a console host, a host without quality modes) and from
// the session's view of this agent, the popups' items and the cleaning of peer texts.
#include <gtest/gtest.h>

#include "viewer/viewer_run.h"
#include "viewer/viewer_toolbar.h"

namespace tir {

void PrintTo(const ToolbarButton& b, std::ostream* os) { *os << '"' << b.text << '"' << (b.enabled ? " on" : " off"); }
void PrintTo(const ViewerMenuItem& i, std::ostream* os) {
  *os << i.id << " \"" << i.label << '"' << (i.checked ? " checked" : "");
}

namespace {

DisplayList monitors(std::size_t n, std::size_t selected) {
  DisplayList l;
  for (std::size_t k = 0; k < n; ++k) l.items.push_back({"DISPLAY" + std::to_string(k + 1), 1920, 1080, k == 0});
  l.selected = "DISPLAY" + std::to_string(selected);
  l.since = 0;
  l.quality = QualityMode::Auto;
  return l;
}

TEST(ViewerToolbar, MonitorChoice) {
  struct Case {
    const char* name;
    std::size_t count, selected;
    const char* text;
    bool enabled;
    std::array<bool, 3> buttons;
  };
  const Case cases[] = {
      {"one monitor", 1, 1, "모니터 1  ▾", false, {false, false, false}},
      {"two monitors offer the other one", 2, 1, "모니터 2 보기", true, {false, false, false}},
      {"two monitors, the second shown", 2, 2, "모니터 1 보기", true, {false, false, false}},
      {"three monitors enable the others' buttons", 3, 2, "모니터 2  ▾", true, {true, false, true}},
      {"four monitors", 4, 4, "모니터 4  ▾", true, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ListToolbar t = list_toolbar(monitors(c.count, c.selected), false);
    EXPECT_EQ(t.monitor, (ToolbarButton{c.text, c.enabled}));
    EXPECT_EQ(t.monitor_buttons, c.buttons);
    EXPECT_EQ(t.monitor_count, c.count);
    ASSERT_EQ(t.monitor_items.size(), c.count);
    for (std::size_t k = 0; k < c.count; ++k) {
      EXPECT_EQ(t.monitor_items[k].id, static_cast<int>(k + 1));
      EXPECT_EQ(t.monitor_items[k].checked, k + 1 == c.selected);
    }
  }
}

TEST(ViewerToolbar, QualityButtonAndPopup) {
  struct Case {
    const char* name;
    std::optional<QualityMode> quality;
    bool console, sharp;
    const char* text;
    const char* sharp_text;
    std::vector<ViewerMenuItem> items;
  };
  const Case cases[] = {
      {"normal host, auto", QualityMode::Auto, false, false, "자동 · 1080p  ▾", "선명하게",
       {{"절약 · 최대 720p", 1006}, {"자동 · 최대 1080p", 1002, true}, {"선명 · 최대 1440p", 1003}, {"원본 · 최대 4K", 1007}}},
      {"normal host, sharp", QualityMode::Sharp, false, false, "선명 · 1440p  ▾", "자동으로",
       {{"절약 · 최대 720p", 1006}, {"자동 · 최대 1080p", 1002}, {"선명 · 최대 1440p", 1003, true}, {"원본 · 최대 4K", 1007}}},
      {"normal host, original", QualityMode::Original, false, false, "원본 · 4K  ▾", "선명하게",
       {{"절약 · 최대 720p", 1006}, {"자동 · 최대 1080p", 1002}, {"선명 · 최대 1440p", 1003}, {"원본 · 최대 4K", 1007, true}}},
      {"console host, eco", QualityMode::Eco, true, false, "절약 · 720p  ▾", "선명하게",
       {{"절약 · 최대 720p", 1006, true}, {"자동 · 최대 1080p", 1002}}},
      {"console host never says more than 1080p", QualityMode::Original, true, false, "원본 · 1080p  ▾", "선명하게",
       {{"절약 · 최대 720p", 1006}, {"자동 · 최대 1080p", 1002}}},
      {"no quality, sharp text", std::nullopt, false, true, "선명 · 1080p  ▾", "선명하게",
       {{"자동 · 최대 720p", 1002}, {"선명 · 최대 1080p", 1003, true}}},
      {"no quality beats console", std::nullopt, true, false, "자동 · 720p  ▾", "선명하게",
       {{"자동 · 최대 720p", 1002, true}, {"선명 · 최대 1080p", 1003}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayList l = monitors(1, 1);
    l.quality = c.quality;
    l.console = c.console;
    l.sharp = c.sharp;
    const ListToolbar t = list_toolbar(l, false);
    EXPECT_EQ(t.quality, (ToolbarButton{c.text, true}));
    EXPECT_EQ(t.sharp, (ToolbarButton{c.sharp_text, true}));
    EXPECT_EQ(t.quality_items, c.items);
  }
  // Without a list the buttons that need one are disabled.
  const ListToolbar none = list_toolbar(std::nullopt, true);
  EXPECT_FALSE(none.has_list);
  EXPECT_FALSE(none.sharp.enabled);
  EXPECT_FALSE(none.quality.enabled);
  EXPECT_FALSE(none.monitor.enabled);
  EXPECT_EQ(none.customer_window_state, 2);
}

TEST(ViewerToolbar, CustomerWindowButton) {
  struct Case {
    std::optional<bool> minimized;
    bool control, console;
    const char* text;
    std::uint8_t state;
  };
  const Case cases[] = {
      {true, true, false, "고객 창 복원", 1},    {true, false, false, "고객 창 최소화", 1},
      {true, true, true, "고객 창 최소화", 1},   {false, true, false, "고객 창 최소화", 0},
      {std::nullopt, true, false, "고객 창 최소화", 2},
  };
  for (const auto& c : cases) {
    DisplayList l = monitors(1, 1);
    l.support_minimized = c.minimized;
    l.console = c.console;
    const ListToolbar t = list_toolbar(l, c.control);
    EXPECT_EQ(t.customer_window.text, c.text);
    EXPECT_EQ(t.customer_window_state, c.state);
  }
}

TEST(ViewerToolbar, SupportModeToolMenuAddsZoomAndFullScreen) {
  const ViewerMenu menu = viewer_tool_menu(monitors(1, 1), true);
  std::vector<int> ids;
  for (const auto& i : menu.items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<int>{1001, 1006, 1002, 1003, 1007, 1008, 1020, 1021, 1022, 1023, 1024, 1025, 1004}));
  EXPECT_EQ(menu.items[11].label, "전체 화면 전환 (F11)");
  EXPECT_EQ(viewer_tool_menu(monitors(1, 1)).items.size(), 7u);
}

ViewerSessionFacts facts() {
  ViewerSessionFacts f;
  f.customer_name = "김고객";
  f.control_allowed = true;
  f.transfers_allowed = true;
  f.clipboard_changeable = true;
  return f;
}

TEST(ViewerToolbar, ControlButtonFollowsTheSession) {
  struct Case {
    const char* name;
    bool holds, other_holds, waiting, paused, allowed, others;
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"free to ask", false, false, false, false, true, false, "제어 요청", true},
      {"not allowed", false, false, false, false, false, false, "제어 요청", false},
      {"holding alone", true, false, false, false, true, false, "제어 중", false},
      {"holding with others: hand over", true, false, false, false, true, true, "조작 넘기기", true},
      {"waiting for the customer", false, false, true, false, true, false, "승인 대기 중", false},
      {"paused", false, false, false, true, true, false, "일시정지 중", false},
      {"paused while holding", true, false, false, true, true, true, "조작 넘기기", false},
      {"another agent holds control", false, true, false, false, true, true, "참여 중", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerSessionFacts f = facts();
    f.holds_control = c.holds;
    f.other_holds_control = c.other_holds;
    f.request_waiting = c.waiting;
    f.paused = c.paused;
    f.control_allowed = c.allowed;
    if (c.others) f.other_agents = {{"peer-b", "이상담"}};
    EXPECT_EQ(session_toolbar(f).control, (ToolbarButton{c.text, c.enabled}));
  }
}

TEST(ViewerToolbar, TransferPercentIsTheLastOne) {
  struct Case {
    const char* status;
    std::optional<int> percent;
  };
  const Case cases[] = {
      {"보내는 중 42% (3/7)", 42},
      {"50%할인.zip 보내는 중 7%", 7},  // a file name carries its own percentage
      {"100%", 100},
      {"101%", std::nullopt},
      {"1000%", std::nullopt},
      {"12 %", std::nullopt},
      {"보내는 중", std::nullopt},
      {"%", std::nullopt},
      {"9%, then 250%", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(transfer_percent(c.status), c.percent);
  }
}

TEST(ViewerToolbar, FilePanelAndDiagnosticsFollowTheSession) {
  ViewerSessionFacts f = facts();
  SessionToolbar t = session_toolbar(f);
  EXPECT_EQ(t.files, (ToolbarButton{"파일 전송", true}));
  EXPECT_EQ(t.file_status, "보낼 파일이나 폴더를 선택하세요.");
  EXPECT_TRUE(t.send_files);
  EXPECT_FALSE(t.receive_files || t.cancel_transfer || t.retry_transfer || t.copy || t.memo || t.relayed);
  EXPECT_EQ(t.clipboard, (ToolbarButton{"클립보드 끄기", true}));
  EXPECT_EQ(t.diagnostics, (ToolbarButton{"연결 진단", true}));

  f.transfer_running = true;
  f.transfer_status = "a\u202Eb.txt 보내는 중 37%";
  f.relayed = true;
  f.diagnostics = "ICE: relay";
  f.clipboard_on = false;
  f.history_entry = "h-1";
  t = session_toolbar(f);
  EXPECT_EQ(t.files.text, "파일 전송 37%");
  EXPECT_EQ(t.file_status, "ab.txt 보내는 중 37%");
  EXPECT_FALSE(t.send_files);
  EXPECT_TRUE(t.cancel_transfer);
  EXPECT_EQ(t.diagnostics.text, "연결 진단 · TURN 중계 중");
  EXPECT_TRUE(t.relayed && t.copy && t.memo);
  EXPECT_EQ(t.clipboard.text, "클립보드 켜기");

  f.transfer_status = "준비 중";
  EXPECT_EQ(session_toolbar(f).files.text, "전송 중");
  f.transfer_running = false;
  f.files_offered = true;
  f.retry_possible = true;
  t = session_toolbar(f);
  EXPECT_TRUE(t.receive_files && t.cancel_transfer && t.retry_transfer);
}

TEST(ViewerToolbar, HandoverMenu) {
  ViewerSessionFacts f = facts();
  f.other_agents = {{"abcdefgh", "A&B"}, {"abc", "<b>이\u202E상담</b>"}, {"abc\xEA\xB0\x80xyz", "박"}};
  const auto items = handover_items(f);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (ViewerMenuItem{"A&&B · abcd 님에게 넘기기", 1}));
  EXPECT_EQ(items[1], (ViewerMenuItem{"<b>이상담</b> · abc 님에게 넘기기", 2}));
  // Byte 5 is inside a character: the whole id is shown.
  EXPECT_EQ(items[2].label, "박 · abc\xEA\xB0\x80xyz 님에게 넘기기");
  EXPECT_EQ(handover_command(f, 1), "pass abcdefgh");
  EXPECT_EQ(handover_command(f, 3), "pass abc\xEA\xB0\x80xyz");
  EXPECT_FALSE(handover_command(f, 4));
  EXPECT_FALSE(handover_command(f, 0));
}

TEST(ViewerToolbar, PeerTextsAreCleanedForShowing) {
  struct Case {
    const char* in;
    bool multi_line;
    const char* out;
  };
  const Case cases[] = {
      {"plain 이름", false, "plain 이름"},
      {"a\u202Eb\u200Bc\uFEFF", false, "abc"},
      {"line\u2028sep\u2029par", false, "lineseppar"},
      {"tab\tand\nbreak", false, "tabandbreak"},
      {"one\r\ntwo\rthree\nfour\x01", true, "one\ntwo\nthree\nfour"},
      {"bad \xFF byte", false, "bad \uFFFD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shown_peer_text(c.in, c.multi_line), c.out);
  }
  EXPECT_EQ(menu_label_text("R&D && 모니터"), "R&&D &&&& 모니터");
  EXPECT_EQ(zoom_items(125)[2], (ViewerMenuItem{"확대 · 125%", 1022, true}));
}

}  // namespace
}  // namespace tir
