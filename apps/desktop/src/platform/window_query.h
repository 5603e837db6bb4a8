// Questions about the desktop's top-level windows that a window toolkit cannot answer for
// windows of other programs: which window shows at a point, and who has the keyboard. On Linux
// they are asked of the X server (the display of the environment).
#pragma once

#include <cstdint>

#include "platform/screen_geometry.h"

namespace tir {

// How long a question about the stacking may take: the answer comes from the X server, which
// another client may hold grabbed.
inline constexpr int kDesktopQueryBoundMs = 80;

// Whether the top-level window (a child of the root: a window manager's frame, or the window
// itself without one) that shows at a point is the one that holds `window`. Asked on a connection
// of its own and given up after kDesktopQueryBoundMs: no answer in time, no display or a bare
// root is false.
bool desktop_shows_window_at(ScreenPoint p, std::uint64_t window);

// The window with the keyboard: whether it is a window of this process (_NET_WM_PID), and
// whether it is marked for local input ("Tirnavelo.LocalInput").
struct DesktopForeground {
  bool own = false;
  bool local_input = false;
};
DesktopForeground desktop_foreground();

}  // namespace tir
