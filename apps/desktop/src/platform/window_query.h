// Questions about the desktop's top-level windows that a window toolkit cannot answer for
// windows of other programs: which window shows at a point, and who has the keyboard. On Linux
// they are asked of the X server (the display of the environment).
#pragma once

#include <cstdint>

#include "platform/screen_geometry.h"

namespace tir {

// The top-level window (a child of the root: a window manager's frame, or the window itself
// without one) that shows at a point; 0 over the bare root or without a display.
std::uint64_t desktop_top_level_at(ScreenPoint p);

// The top-level window that holds `window` (itself when it is one); 0 when unknown.
std::uint64_t desktop_top_level_of(std::uint64_t window);

// The window with the keyboard: whether it is a window of this process (_NET_WM_PID), and
// whether it is marked for local input ("Tirnavelo.LocalInput").
struct DesktopForeground {
  bool own = false;
  bool local_input = false;
};
DesktopForeground desktop_foreground();

}  // namespace tir
