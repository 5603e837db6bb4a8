// The layout of the support-mode viewer window's toolbar column and sliding tool panel: where
// every toolbar button and panel control sits for the client size, the DPI, the open tool, the
// number of monitors and the two slide animations, and how much room the strips take from the
// picture. Pure: the window applies the result to its widgets and its canvas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "viewer/viewer_canvas.h"

namespace tir {

// Control ids of the toolbar and the tool panel.
namespace viewer_ctl {
// Toolbar, in layout order.
inline constexpr int kControl = 1012;
inline constexpr int kFiles = 1013;
inline constexpr int kDiagnostics = 1004;
inline constexpr int kMonitor = 1010;
inline constexpr int kQuality = 1011;
inline constexpr int kSharp = 1026;
inline constexpr int kZoom = 1016;
inline constexpr int kFullScreen = 1025;
inline constexpr int kRefresh = 1008;
inline constexpr int kMemo = 1027;
inline constexpr int kCustomerWindow = 1029;
inline constexpr int kNewWindow = 106;
inline constexpr int kToolbarToggle = 1015;
inline constexpr int kEndSupport = 1014;
inline constexpr int kMonitor1 = 1031;
inline constexpr int kMonitor2 = 1032;
inline constexpr int kMonitor3 = 1033;
// Panel.
inline constexpr int kPanelTitle = 1041;
inline constexpr int kPanelClose = 276;
inline constexpr int kMemoHeading = 1042;
inline constexpr int kMemoPrevious = 1043;
inline constexpr int kMemoEdit = 275;
inline constexpr int kMemoStatus = 103;
inline constexpr int kDiagnosticsLog = 193;
inline constexpr int kCopy = 194;
inline constexpr int kFileStatus = 138;
inline constexpr int kSendFiles = 139;
inline constexpr int kSendFolder = 203;
inline constexpr int kReceiveFiles = 140;
inline constexpr int kCancelTransfer = 141;
inline constexpr int kRetryTransfer = 204;
inline constexpr int kClipboard = 269;
inline constexpr int kPanelToggle = 1028;
// Timer-driven memo autosave.
inline constexpr int kMemoAutosave = 1040;
}  // namespace viewer_ctl

enum class PanelFont : std::uint8_t { Body, BodyBold, Logo, Title, Small };

// The layout state the window keeps between layouts.
struct PanelLayoutState {
  bool toolbar_open = true;
  double toolbar_from = 1.0;
  Clock::TimePoint toolbar_since{};
  bool panel_open = false;
  double panel_from = 0.0;
  Clock::TimePoint panel_since{};
  int open_tool = viewer_ctl::kDiagnostics;
  std::uint32_t monitor_count = 0;
  std::uint8_t customer_window_state = 2;  // 0 or 1 as the customer reports it, 2 unknown
  bool focus_pending = false;
  bool relayout_forced = true;
  std::int32_t last_width = -1, last_height = -1, last_dpi = -1, last_toolbar_px = -1, last_panel_px = -1;
  std::int32_t docked_panel_px = 0;

  // Starts the toolbar's or the panel's slide toward `open` from where it is now.
  void slide_toolbar(bool open, Clock::TimePoint now);
  void slide_panel(bool open, Clock::TimePoint now);
  double toolbar_fraction(Clock::TimePoint now) const;
  double panel_fraction(Clock::TimePoint now) const;
  // The customer's monitor count and window state; a change forces the next layout, since the
  // toolbar's rows depend on them.
  void set_customer(std::uint32_t monitors, std::uint8_t window_state);
  // An animation is still moving at `now`.
  bool animating(Clock::TimePoint now) const;
};

struct ControlPlacement {
  int id = 0;
  bool visible = false;
  CanvasRect rect;
  PanelFont font = PanelFont::Body;
  friend bool operator==(const ControlPlacement&, const ControlPlacement&) = default;
};

struct PanelLayout {
  std::int32_t toolbar_px = 0;
  std::int32_t panel_px = 0;
  std::int32_t docked_panel_px = 0;
  std::int32_t limit_px = 0;
  bool dpi_changed = false;
  // Toolbar buttons, present only when the size, DPI or toolbar width changed.
  std::vector<ControlPlacement> toolbar;
  std::vector<ControlPlacement> panel;
  // Texts that follow the layout: the toolbar toggle, the panel toggle, the panel title.
  std::string toolbar_toggle_text;
  std::string panel_toggle_text;
  std::string panel_title;
  // The control to focus, when the panel just opened with a focus request.
  std::optional<int> focus;

  CanvasStrips strips() const { return {toolbar_px, docked_panel_px, panel_px}; }
  const ControlPlacement* find(int id) const;
};

// Lays out for a client area of width × height at `dpi`. None when nothing changed since the last
// layout (same size, DPI and strip widths, no forced relayout); the state is updated either way.
std::optional<PanelLayout> panel_layout(PanelLayoutState& state, std::int32_t width, std::int32_t height,
                                        std::int32_t dpi, Clock::TimePoint now);

}  // namespace tir
