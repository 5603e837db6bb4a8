// The main window's private messages (WM_APP + n) and the window's input routing: which key,
// wheel or drop does what on which page before the controls see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tir {

inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t kMsgCommand = kWmApp + 1;
inline constexpr std::uint32_t kMsgDpiChanged = kWmApp + 2;
inline constexpr std::uint32_t kMsgPointer = kWmApp + 3;
inline constexpr std::uint32_t kMsgHistorySelection = kWmApp + 4;
inline constexpr std::uint32_t kMsgJobResult = kWmApp + 5;
inline constexpr std::uint32_t kMsgDrop = kWmApp + 6;
inline constexpr std::uint32_t kMsgRefreshLogin = kWmApp + 7;
inline constexpr std::uint32_t kMsgListScroll = kWmApp + 8;
inline constexpr std::uint32_t kMsgTrayCallback = kWmApp + 10;
inline constexpr std::uint32_t kMsgTrayClick = kWmApp + 11;
inline constexpr std::uint32_t kMsgTaskbarCreated = kWmApp + 12;
inline constexpr std::uint32_t kMsgHandOver = kWmApp + 13;
inline constexpr std::uint32_t kMsgCloseForInstall = kWmApp + 14;
inline constexpr std::uint32_t kMsgReloadLists = kWmApp + 18;
inline constexpr std::uint32_t kMsgViewerOpened = kWmApp + 30;

// The close command (the caption's close button and the tray's "호스트 종료").
inline constexpr int kCloseCommand = 199;

struct WindowMessage {
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  friend bool operator==(const WindowMessage&, const WindowMessage&) = default;
};

// ---- input routing --------------------------------------------------------------------------

enum class ShellKey { Enter, Escape, Up, Down, Left, Right, PageUp, PageDown, Other };

// What the window does with an input event before the focused control would see it.
enum class ShellAction {
  None,
  BookRowUp,        // page 3: the first visible row one up (wheel)
  BookRowDown,      // page 3: the first visible row one down (wheel)
  BookSelectUp,     // page 3: Up in the search edit or on a row
  BookSelectDown,   // page 3: Down in the search edit or on a row
  BookEnterRow,     // page 3: Enter on a row button (connects when its entry is the selected one)
  BookPageUp,       // page 3: Page Up anywhere
  BookPageDown,     // page 3: Page Down anywhere
  StripLeft,        // page 2: the favourites strip as button 232 does
  StripRight,       // page 2: the favourites strip as button 233 does
  CloseDropDown,    // page 1: closes the participants drop-down when it is open
};

struct RouteEffect {
  ShellAction action = ShellAction::None;
  // A command posted as WM_APP+1.
  std::optional<int> command;
  // The event goes no further (the focused control does not see it).
  bool consumed = false;
  friend bool operator==(const RouteEffect&, const RouteEffect&) = default;
};

// A key press with the control id that has the focus (0 when the focus is on no control).
RouteEffect route_key(std::uint8_t page, int focus_id, ShellKey key);
// A vertical wheel turn (delta in 120ths of a notch, positive away from the user).
RouteEffect route_wheel(std::uint8_t page, int delta);
// A horizontal wheel turn (positive to the right) added to the accumulated `hwheel`, which it
// updates: one strip move at most per event, the rest kept modulo 120 with its sign.
RouteEffect route_hwheel(std::uint8_t page, int delta, std::int32_t& hwheel);

// A wheel event as the window receives it (Qt's angle deltas: y away from the user positive,
// x to the left positive): the vertical turn, when there is one, and the horizontal turn in the
// window-message sense (to the right positive), when there is one.
struct WheelTurns {
  std::optional<int> vertical;
  std::optional<int> horizontal;
  friend bool operator==(const WheelTurns&, const WheelTurns&) = default;
};
WheelTurns wheel_turns(int angle_x, int angle_y);

// ---- drops ----------------------------------------------------------------------------------

inline constexpr std::string_view kDropUnreadableText = "선택한 경로를 읽을 수 없습니다.";

// The local paths of a drop's URLs (as encoded URL texts); every URL must be a local "file:"
// URL with a path, else the drop is refused (none).
std::optional<std::vector<std::string>> dropped_local_paths(const std::vector<std::string>& urls);

}  // namespace tir
