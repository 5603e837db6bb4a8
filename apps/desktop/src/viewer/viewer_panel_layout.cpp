#include "viewer/viewer_panel_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tir {

namespace {

using namespace viewer_ctl;

double seconds_since(Clock::TimePoint since, Clock::TimePoint now) {
  if (now <= since) return 0.0;
  return std::chrono::duration<double>(now - since).count();
}

std::int32_t round_px(double v) {
  const double r = std::round(v);
  if (r <= 0) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// Sizes below 2 pixels become 1, so a squeezed control keeps a valid geometry.
CanvasRect fix(CanvasRect r) {
  if (r.width < 2) r.width = 1;
  if (r.height < 2) r.height = 1;
  return r;
}

// Toolbar controls that take rows, in layout order.
constexpr int kRowControls[] = {kControl, kFiles,   kDiagnostics, kMonitor, kQuality,        kSharp,
                                kZoom,    kFullScreen, kRefresh,  kMemo,    kCustomerWindow, kNewWindow};

std::vector<ControlPlacement> lay_toolbar(const PanelLayoutState& st, std::int32_t width, std::int32_t height,
                                          std::int32_t dpi, std::int32_t toolbar_px) {
  const auto s = [dpi](std::int32_t v) { return dpi_scale(v, dpi); };
  const bool monitor_row = st.monitor_count >= 2;
  const bool three = st.monitor_count == 3;
  const bool window_row = st.customer_window_state != 2;
  const std::int32_t rows = 10 + (monitor_row ? 1 : 0) + (window_row ? 1 : 0);
  std::int32_t q = (height - s(54)) / rows;
  if (q < s(21)) q = s(20);
  const std::int32_t pitch = std::min(q, s(36));
  const std::int32_t button_h = std::min(q, s(34)) - s(2);
  const bool shown = toolbar_px > 0;
  const bool room = width >= s(310) && height >= s(314);
  const std::int32_t col_x = toolbar_px + s(10) - s(168);

  std::vector<ControlPlacement> out;
  std::int32_t r = 0;
  for (int id : kRowControls) {
    bool visible = true;
    if (id == kMonitor) visible = monitor_row && !three;
    if (id == kCustomerWindow) visible = window_row;
    if (!visible) {
      out.push_back({id, false, fix({col_x, 0, s(148), button_h}), PanelFont::Body});
      continue;
    }
    // The three monitor buttons take row 3; the rows from there on move down by one.
    if (three && r == 3) ++r;
    out.push_back({id, shown, fix({col_x, r * pitch + s(7), s(148), button_h}),
                   id == kControl ? PanelFont::BodyBold : PanelFont::Body});
    ++r;
  }
  for (int k = 0; k < 3; ++k) {
    out.push_back({kMonitor1 + k, shown && three, fix({col_x + k * s(49), 3 * pitch + s(7), s(47), button_h}),
                   PanelFont::Body});
  }
  out.push_back({kEndSupport, shown, fix({col_x, height - s(43), s(148), button_h}), PanelFont::Body});
  out.push_back({kToolbarToggle, room, fix({toolbar_px, (height - s(52)) / 2, s(24), s(52)}), PanelFont::Logo});
  return out;
}

std::vector<ControlPlacement> lay_panel(const PanelLayoutState& st, std::int32_t width, std::int32_t height,
                                        std::int32_t dpi, std::int32_t panel_px, std::int32_t limit) {
  const auto s = [dpi](std::int32_t v) { return dpi_scale(v, dpi); };
  const std::int32_t left = width - panel_px;
  const std::int32_t x0 = left + s(16);
  const std::int32_t w = limit - s(32);
  const bool compact = height < s(440);
  const bool open = panel_px > 0;
  const bool memo = open && st.open_tool == kMemo;
  const bool files = open && st.open_tool == kFiles;
  const bool diag = open && !memo && !files;

  std::vector<ControlPlacement> out;
  const auto put = [&](int id, bool visible, CanvasRect r, PanelFont f) { out.push_back({id, visible, fix(r), f}); };
  put(kPanelToggle, true, {left - s(24), (height - s(52)) / 2, s(24), s(52)}, PanelFont::Logo);
  put(kPanelTitle, open, {x0, s(13), w - s(44), s(39)}, PanelFont::Title);
  put(kPanelClose, open, {x0 + w - s(34), s(13), s(34), s(34)}, PanelFont::Logo);
  put(kMemoHeading, memo, {x0, s(61), w, s(45)}, PanelFont::BodyBold);
  put(kMemoPrevious, memo && !compact, {x0, s(115), w, s(76)}, PanelFont::Small);
  const std::int32_t memo_y = compact ? s(112) : s(198);
  put(kMemoEdit, memo, {x0, memo_y, w, height - s(54) - memo_y}, PanelFont::Body);
  put(kMemoStatus, memo, {x0, height - s(40), w, s(35)}, PanelFont::Small);
  put(kDiagnosticsLog, diag, {x0, s(61), w, height - s(68) - s(61)}, PanelFont::Body);
  put(kCopy, diag, {x0, height - s(52), w, s(36)}, PanelFont::Body);
  put(kFileStatus, files, {x0, s(61), w, compact ? s(54) : s(116)}, PanelFont::Body);
  const std::int32_t cell_w = (w - s(8)) / 2;
  const std::int32_t grid_y = compact ? s(120) : s(188);
  constexpr int kGrid[3][2] = {{kSendFiles, kSendFolder}, {kReceiveFiles, kCancelTransfer}, {kRetryTransfer, kClipboard}};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 2; ++col) {
      put(kGrid[row][col], files, {x0 + col * (cell_w + s(8)), grid_y + row * s(46), cell_w, s(36)}, PanelFont::Body);
    }
  }
  return out;
}

}  // namespace

void PanelLayoutState::slide_toolbar(bool open, Clock::TimePoint now) {
  toolbar_from = toolbar_fraction(now);
  toolbar_since = now;
  toolbar_open = open;
}

void PanelLayoutState::slide_panel(bool open, Clock::TimePoint now) {
  panel_from = panel_fraction(now);
  panel_since = now;
  panel_open = open;
}

double PanelLayoutState::toolbar_fraction(Clock::TimePoint now) const {
  return slide_fraction(toolbar_from, toolbar_open ? 1.0 : 0.0, seconds_since(toolbar_since, now));
}

double PanelLayoutState::panel_fraction(Clock::TimePoint now) const {
  return slide_fraction(panel_from, panel_open ? 1.0 : 0.0, seconds_since(panel_since, now));
}

void PanelLayoutState::set_customer(std::uint32_t monitors, std::uint8_t window_state) {
  if (monitors == monitor_count && window_state == customer_window_state) return;
  monitor_count = monitors;
  customer_window_state = window_state;
  relayout_forced = true;
}

bool PanelLayoutState::animating(Clock::TimePoint now) const {
  return seconds_since(toolbar_since, now) < kSlideSeconds || seconds_since(panel_since, now) < kSlideSeconds;
}

const ControlPlacement* PanelLayout::find(int id) const {
  for (const auto* list : {&toolbar, &panel}) {
    for (const auto& c : *list) {
      if (c.id == id) return &c;
    }
  }
  return nullptr;
}

std::optional<PanelLayout> panel_layout(PanelLayoutState& st, std::int32_t width, std::int32_t height,
                                        std::int32_t dpi, Clock::TimePoint now) {
  const auto s = [dpi](std::int32_t v) { return dpi_scale(v, dpi); };
  const std::int32_t limit = std::max(1, std::min(s(332), width - s(72)));
  // A narrow window cannot hold both: the toolbar collapses while the panel opens.
  if (width < s(564) && st.panel_open && st.toolbar_open) st.slide_toolbar(false, now);
  const std::int32_t panel_px = round_px(st.panel_fraction(now) * limit);
  const std::int32_t toolbar_px =
      (width >= s(310) && height >= s(314)) ? round_px(st.toolbar_fraction(now) * s(168)) : 0;

  if (!st.relayout_forced && width == st.last_width && height == st.last_height && dpi == st.last_dpi &&
      toolbar_px == st.last_toolbar_px && panel_px == st.last_panel_px) {
    return std::nullopt;
  }
  PanelLayout out;
  out.dpi_changed = dpi != st.last_dpi;
  const bool toolbar_moved = st.relayout_forced || width != st.last_width || height != st.last_height ||
                             dpi != st.last_dpi || toolbar_px != st.last_toolbar_px;
  st.last_width = width;
  st.last_height = height;
  st.last_dpi = dpi;
  st.last_toolbar_px = toolbar_px;
  st.last_panel_px = panel_px;
  st.docked_panel_px = width >= s(920) ? panel_px : 0;

  out.toolbar_px = toolbar_px;
  out.panel_px = panel_px;
  out.docked_panel_px = st.docked_panel_px;
  out.limit_px = limit;
  if (toolbar_moved) out.toolbar = lay_toolbar(st, width, height, dpi, toolbar_px);
  out.toolbar_toggle_text = st.toolbar_open ? "‹" : "›";
  out.panel_title = st.open_tool == kMemo ? "상담 메모" : st.open_tool == kFiles ? "파일 전송" : "연결 진단";
  out.panel_toggle_text = st.panel_open ? "›" : "‹";
  out.panel = lay_panel(st, width, height, dpi, panel_px, limit);
  if (panel_px > 0 && st.focus_pending) {
    out.focus = st.open_tool == kMemo ? kMemoEdit : st.open_tool == kDiagnostics ? kDiagnosticsLog : kPanelClose;
    st.focus_pending = false;
  }
  st.relayout_forced = false;
  return out;
}

}  // namespace tir
