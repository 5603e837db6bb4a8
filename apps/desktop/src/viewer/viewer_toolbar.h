// What the support-mode toolbar and tool panel show: button texts and enabled states from the
// customer's monitor list (computed by the run loop, which owns the list) and from the session's
// view of this agent (computed on the window's thread), the popup menus' items, and the texts a
// peer supplies cleaned for showing. Pure functions; no window here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "call/control_state.h"
#include "platform/viewer_window.h"

namespace tir {

struct ToolbarButton {
  std::string text;
  bool enabled = false;
  friend bool operator==(const ToolbarButton&, const ToolbarButton&) = default;
};

// The part of the toolbar that follows the monitor list; the run loop publishes it, latest wins.
struct ListToolbar {
  bool has_list = false;
  ToolbarButton sharp{"선명하게", false};           // 1026
  ToolbarButton monitor{"모니터 선택", false};      // 1010
  ToolbarButton quality{"자동 화질", false};        // 1011
  ToolbarButton customer_window{"고객 창 최소화", true};  // 1029
  std::array<bool, 3> monitor_buttons{};           // 1031..1033 enabled
  std::uint32_t monitor_count = 0;
  std::uint8_t customer_window_state = 2;          // 0, 1 as reported; 2 unknown
  bool console = false;
  // Popup items: the quality set with the current one checked, the monitors (ids 1..n) with the
  // selected one checked.
  std::vector<ViewerMenuItem> quality_items;
  std::vector<ViewerMenuItem> monitor_items;
  friend bool operator==(const ListToolbar&, const ListToolbar&) = default;
};

// The quality mode's word on the quality button and in the status line ("자동", "선명"...).
std::string_view quality_word(QualityMode mode);

// `holds_control`: this agent holds control (the session stamped a control epoch on it).
ListToolbar list_toolbar(const std::optional<DisplayList>& list, bool holds_control);

// The facts of the session's view that the toolbar and the panel read.
struct ViewerSessionFacts {
  std::string customer_name;
  std::optional<std::string> history_entry;  // the session's history entry id, once recorded
  std::string diagnostics;                   // connection diagnostics text
  bool relayed = false;
  bool clipboard_on = true;
  bool clipboard_changeable = false;
  bool paused = false;
  std::vector<std::pair<std::string, std::string>> other_agents;  // (peer id, display name)
  bool holds_control = false;
  bool other_holds_control = false;
  bool request_waiting = false;
  bool control_allowed = false;
  bool transfers_allowed = false;
  bool transfer_running = false;
  std::string transfer_status;
  bool files_offered = false;
  bool retry_possible = false;
  friend bool operator==(const ViewerSessionFacts&, const ViewerSessionFacts&) = default;
};

// The part of the toolbar and the panel that follows the session's view.
struct SessionToolbar {
  ToolbarButton control;       // 1012
  ToolbarButton files;         // 1013
  ToolbarButton diagnostics;   // 1004
  std::string file_status;     // 138
  bool send_files = false;     // 139, 203
  bool receive_files = false;  // 140
  bool cancel_transfer = false;  // 141
  bool retry_transfer = false;   // 204
  ToolbarButton clipboard;     // 269
  std::string diagnostics_log;  // 193
  bool copy = false;           // 194
  bool memo = false;           // 1027
  bool relayed = false;        // the canvas's relay badge
  friend bool operator==(const SessionToolbar&, const SessionToolbar&) = default;
};
SessionToolbar session_toolbar(const ViewerSessionFacts& facts);

// The percentage of a transfer status text: the last number of at most three digits, not above
// 100, directly before a "%" (a file name earlier in the text may carry one of its own).
std::optional<int> transfer_percent(std::string_view status);

// What pressing 1012 does: send "request" when no other agent takes part, else offer the
// hand-over menu (ids 1..n in the order of the agents).
std::vector<ViewerMenuItem> handover_items(const ViewerSessionFacts& facts);
// The viewer command for the n-th hand-over item (from 1), none past the list.
std::optional<std::string> handover_command(const ViewerSessionFacts& facts, int item);

// The zoom popup: the five zoom items, the current one checked.
std::vector<ViewerMenuItem> zoom_items(std::int32_t zoom);

// A text a peer supplied, as shown: format characters (Cf), U+2028/U+2029 and control characters
// removed; a multi-line field keeps its line breaks (CR LF becomes one LF).
std::string shown_peer_text(std::string_view text, bool multi_line = false);
// A menu label: "&" doubled so it is no mnemonic.
std::string menu_label_text(std::string_view text);

}  // namespace tir
