// The viewer's toolbar column and tool panel layout at 96 and 144 DPI: rows for one, two and three
// monitors, the panel's docking and floating, the narrow-window collapse, the compact memo, and
// the skip of an unchanged layout.
#include <gtest/gtest.h>

#include <chrono>

#include "viewer/viewer_panel_layout.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using namespace viewer_ctl;

const Clock::TimePoint kNow = Clock::TimePoint{} + 1h;

// A settled state: toolbar expanded, the panel open or closed on `tool`.
PanelLayoutState settled(bool panel_open, int tool = kMemo, std::uint32_t monitors = 1, std::uint8_t window = 2) {
  PanelLayoutState st;
  st.panel_open = panel_open;
  st.panel_from = panel_open ? 1.0 : 0.0;
  st.open_tool = tool;
  st.monitor_count = monitors;
  st.customer_window_state = window;
  return st;
}

PanelLayout lay(PanelLayoutState& st, std::int32_t w, std::int32_t h, std::int32_t dpi,
                Clock::TimePoint now = kNow) {
  auto out = panel_layout(st, w, h, dpi, now);
  EXPECT_TRUE(out.has_value());
  return out.value_or(PanelLayout{});
}

bool overlaps(const CanvasRect& a, const CanvasRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(ViewerPanelLayout, ToolbarRowsForMonitorsAndCustomerWindow) {
  struct Case {
    const char* name;
    std::int32_t dpi, width, height;
    std::uint32_t monitors;
    std::uint8_t window;
    std::int32_t pitch, top;         // row pitch and first row's y in pixels
    int quality_row, sharp_row, new_window_row;
    bool monitor_button, three_buttons, window_button;
  };
  const Case cases[] = {
      {"one monitor: the rows close up", 96, 1280, 720, 1, 2, 36, 7, 3, 4, 9, false, false, false},
      {"two monitors: a monitor choice row", 96, 1280, 720, 2, 0, 36, 7, 4, 5, 11, true, false, true},
      // The monitor buttons take row 3; quality and every later row move down by one.
      {"three monitors: buttons on row 3", 96, 1280, 720, 3, 1, 36, 7, 4, 5, 11, false, true, true},
      {"three monitors at 144 DPI", 144, 1920, 1080, 3, 2, 54, 11, 4, 5, 10, false, true, false},
      {"a low window shrinks the pitch", 96, 1280, 400, 2, 2, 31, 7, 4, 5, 10, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelLayoutState st = settled(false, kMemo, c.monitors, c.window);
    const PanelLayout out = lay(st, c.width, c.height, c.dpi);
    EXPECT_EQ(out.toolbar_px, dpi_scale(168, c.dpi));
    const auto row_y = [&](int row) { return row * c.pitch + c.top; };
    EXPECT_EQ(out.find(kControl)->rect.y, row_y(0));
    EXPECT_EQ(out.find(kQuality)->rect.y, row_y(c.quality_row));
    EXPECT_EQ(out.find(kSharp)->rect.y, row_y(c.sharp_row));
    EXPECT_EQ(out.find(kNewWindow)->rect.y, row_y(c.new_window_row));
    EXPECT_EQ(out.find(kMonitor)->visible, c.monitor_button);
    EXPECT_EQ(out.find(kCustomerWindow)->visible, c.window_button);
    for (int id : {kMonitor1, kMonitor2, kMonitor3}) {
      EXPECT_EQ(out.find(id)->visible, c.three_buttons);
      EXPECT_EQ(out.find(id)->rect.y, row_y(3));
      EXPECT_EQ(out.find(id)->rect.x, dpi_scale(10, c.dpi) + (id - kMonitor1) * dpi_scale(49, c.dpi));
      EXPECT_EQ(out.find(id)->rect.width, dpi_scale(47, c.dpi));
    }
    const ControlPlacement* end = out.find(kEndSupport);
    EXPECT_EQ(end->rect.y, c.height - dpi_scale(43, c.dpi));
    const ControlPlacement* toggle = out.find(kToolbarToggle);
    EXPECT_EQ(toggle->rect, (CanvasRect{out.toolbar_px, (c.height - dpi_scale(52, c.dpi)) / 2, dpi_scale(24, c.dpi),
                                        dpi_scale(52, c.dpi)}));
    EXPECT_EQ(out.toolbar_toggle_text, "‹");
    EXPECT_EQ(out.find(kControl)->font, PanelFont::BodyBold);
    EXPECT_EQ(toggle->font, PanelFont::Logo);
    // No two shown column buttons share space.
    for (const auto& a : out.toolbar) {
      for (const auto& b : out.toolbar) {
        if (&a == &b || !a.visible || !b.visible || a.id == kToolbarToggle || b.id == kToolbarToggle) continue;
        if (a.id == kEndSupport || b.id == kEndSupport) continue;  // pinned to the bottom
        EXPECT_FALSE(overlaps(a.rect, b.rect)) << a.id << " " << b.id;
      }
    }
  }
}

TEST(ViewerPanelLayout, ToolbarNeedsRoom) {
  struct Case {
    std::int32_t dpi, width, height;
    bool room;
  };
  const Case cases[] = {{96, 300, 600, false}, {96, 310, 313, false}, {96, 310, 314, true},
                        {144, 464, 600, false}, {144, 465, 471, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " " << c.width << "x" << c.height);
    PanelLayoutState st = settled(false);
    const PanelLayout out = lay(st, c.width, c.height, c.dpi);
    EXPECT_EQ(out.toolbar_px, c.room ? dpi_scale(168, c.dpi) : 0);
    EXPECT_EQ(out.find(kToolbarToggle)->visible, c.room);
    EXPECT_EQ(out.find(kControl)->visible, c.room);
  }
}

TEST(ViewerPanelLayout, PanelDocksOnlyInAWideWindow) {
  struct Case {
    std::int32_t dpi, width, panel, docked;
  };
  const Case cases[] = {
      {96, 900, 332, 0}, {96, 919, 332, 0}, {96, 920, 332, 332}, {96, 380, 308, 0},
      {144, 1379, 498, 0}, {144, 1380, 498, 498},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " " << c.width);
    PanelLayoutState st = settled(true, kFiles);
    st.toolbar_open = false;
    st.toolbar_from = 0.0;
    const PanelLayout out = lay(st, c.width, 720, c.dpi);
    EXPECT_EQ(out.panel_px, c.panel);
    EXPECT_EQ(out.docked_panel_px, c.docked);
    EXPECT_EQ(out.strips(), (CanvasStrips{out.toolbar_px, c.docked, c.panel}));
  }
}

TEST(ViewerPanelLayout, PanelControlsPerTool) {
  struct Case {
    const char* name;
    std::int32_t dpi, height;
    int tool;
  };
  const Case cases[] = {{"memo", 96, 720, kMemo},          {"memo, compact", 96, 439, kMemo},
                        {"files", 96, 720, kFiles},        {"files, compact, 144 DPI", 144, 659, kFiles},
                        {"diagnostics", 144, 1080, kDiagnostics}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = [&](std::int32_t v) { return dpi_scale(v, c.dpi); };
    const std::int32_t width = s(1280);
    PanelLayoutState st = settled(true, c.tool);
    const PanelLayout out = lay(st, width, c.height, c.dpi);
    const bool compact = c.height < s(440);
    const std::int32_t limit = s(332);
    ASSERT_EQ(out.panel_px, limit);
    const std::int32_t x0 = width - limit + s(16), w = limit - s(32);
    EXPECT_EQ(out.find(kPanelTitle)->rect, (CanvasRect{x0, s(13), w - s(44), s(39)}));
    EXPECT_EQ(out.find(kPanelClose)->rect, (CanvasRect{x0 + w - s(34), s(13), s(34), s(34)}));
    EXPECT_EQ(out.find(kPanelToggle)->rect.x, width - limit - s(24));
    EXPECT_EQ(out.panel_toggle_text, "›");
    const bool memo = c.tool == kMemo, files = c.tool == kFiles, diag = c.tool == kDiagnostics;
    EXPECT_EQ(out.panel_title, memo ? "상담 메모" : files ? "파일 전송" : "연결 진단");
    EXPECT_EQ(out.find(kMemoEdit)->visible, memo);
    EXPECT_EQ(out.find(kMemoPrevious)->visible, memo && !compact);
    EXPECT_EQ(out.find(kDiagnosticsLog)->visible, diag);
    EXPECT_EQ(out.find(kCopy)->visible, diag);
    EXPECT_EQ(out.find(kFileStatus)->visible, files);
    const std::int32_t memo_y = compact ? s(112) : s(198);
    EXPECT_EQ(out.find(kMemoEdit)->rect, (CanvasRect{x0, memo_y, w, c.height - s(54) - memo_y}));
    EXPECT_EQ(out.find(kMemoStatus)->rect, (CanvasRect{x0, c.height - s(40), w, s(35)}));
    EXPECT_EQ(out.find(kCopy)->rect, (CanvasRect{x0, c.height - s(52), w, s(36)}));
    EXPECT_EQ(out.find(kFileStatus)->rect.height, compact ? s(54) : s(116));
    const std::int32_t cell = (w - s(8)) / 2, grid_y = compact ? s(120) : s(188);
    const int grid[3][2] = {{kSendFiles, kSendFolder}, {kReceiveFiles, kCancelTransfer}, {kRetryTransfer, kClipboard}};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 2; ++col) {
        const ControlPlacement* b = out.find(grid[row][col]);
        EXPECT_EQ(b->visible, files);
        EXPECT_EQ(b->rect, (CanvasRect{x0 + col * (cell + s(8)), grid_y + row * s(46), cell, s(36)}));
      }
    }
  }
}

TEST(ViewerPanelLayout, ClosedPanelKeepsOnlyItsToggle) {
  PanelLayoutState st = settled(false, kMemo);
  const PanelLayout out = lay(st, 1280, 720, 96);
  EXPECT_EQ(out.panel_px, 0);
  for (const auto& c : out.panel) EXPECT_EQ(c.visible, c.id == kPanelToggle) << c.id;
  EXPECT_EQ(out.find(kPanelToggle)->rect.x, 1280 - 24);
  EXPECT_EQ(out.panel_toggle_text, "‹");
}

TEST(ViewerPanelLayout, NarrowWindowCollapsesTheToolbarWhileThePanelOpens) {
  PanelLayoutState st = settled(false);
  lay(st, 500, 720, 96);
  st.slide_panel(true, kNow);
  const PanelLayout start = lay(st, 500, 720, 96, kNow + 1ms);
  EXPECT_FALSE(st.toolbar_open);
  EXPECT_EQ(start.toolbar_toggle_text, "›");
  EXPECT_GT(start.toolbar_px, 0);
  EXPECT_TRUE(st.animating(kNow + 100ms));
  const PanelLayout mid = lay(st, 500, 720, 96, kNow + 95ms);
  EXPECT_LT(mid.toolbar_px, start.toolbar_px);
  EXPECT_GT(mid.panel_px, start.panel_px);
  const PanelLayout done = lay(st, 500, 720, 96, kNow + 191ms);
  EXPECT_EQ(done.toolbar_px, 0);
  EXPECT_EQ(done.panel_px, 332);
  EXPECT_FALSE(st.animating(kNow + 191ms));

  // A wide window keeps both.
  PanelLayoutState wide = settled(false);
  wide.slide_panel(true, kNow);
  lay(wide, 564, 720, 96, kNow + 1ms);
  EXPECT_TRUE(wide.toolbar_open);
}

TEST(ViewerPanelLayout, UnchangedLayoutIsSkippedUntilSomethingMoves) {
  PanelLayoutState st = settled(true, kMemo);
  st.focus_pending = true;
  const PanelLayout first = lay(st, 1280, 720, 96);
  EXPECT_EQ(first.focus, kMemoEdit);
  EXPECT_FALSE(st.focus_pending);
  EXPECT_TRUE(first.dpi_changed);
  EXPECT_FALSE(panel_layout(st, 1280, 720, 96, kNow));

  // The panel alone changed: the column is not placed again.
  st.open_tool = kDiagnostics;
  st.relayout_forced = false;
  st.slide_panel(false, kNow);
  const PanelLayout closing = lay(st, 1280, 720, 96, kNow + 50ms);
  EXPECT_TRUE(closing.toolbar.empty());
  EXPECT_FALSE(closing.dpi_changed);

  // A third monitor changes the column's rows.
  lay(st, 1280, 720, 96, kNow + 1s);
  st.set_customer(3, 2);
  const PanelLayout three = lay(st, 1280, 720, 96, kNow + 1s);
  EXPECT_TRUE(three.find(kMonitor1)->visible);
  st.set_customer(3, 2);
  EXPECT_FALSE(panel_layout(st, 1280, 720, 96, kNow + 1s));

  const PanelLayout dpi = lay(st, 1280, 720, 144, kNow + 1s);
  EXPECT_TRUE(dpi.dpi_changed);
  EXPECT_FALSE(dpi.toolbar.empty());
}

}  // namespace
}  // namespace tir
