// The program's own main window as session control reaches it. On the customer PC it is the
// support window, which an agent's press may move or minimise instead of being injected; on the
// agent PC it is the window whose foreground state decides the clipboard shortcuts. The console
// modes have none.
#pragma once

#include <optional>

#include "platform/screen_geometry.h"

namespace tir {

class SupportWindow {
 public:
  enum class Hit { Other, Caption, MinimizeButton };

  virtual ~SupportWindow() = default;

  virtual bool visible() const = 0;
  virtual bool enabled() const = 0;
  virtual bool minimized() const = 0;
  // Shows the window without activating it, minimised or restored; does not wait.
  virtual void show_async(bool minimize) = 0;
  // The window's rectangle (left, top, width, height), if it can be read.
  virtual std::optional<ScreenRect> rect() const = 0;
  // The work area of the display nearest the point, if it can be read.
  virtual std::optional<ScreenRect> work_area_near(ScreenPoint p) const = 0;
  // Moves the window's top-left corner without resizing, activating or waiting.
  virtual void move_async(ScreenPoint top_left) = 0;
  // The window under the point is this window.
  virtual bool is_window_at(ScreenPoint p) const = 0;
  // The window's hit test of a point (bounded by 80 ms; a hung window gives Other).
  virtual Hit hit_test(ScreenPoint p) = 0;
  // Shows the agent's pointer marker at a virtual-screen point.
  virtual void show_pointer(ScreenPoint p) = 0;
  // The foreground window belongs to this process and is not marked for local input.
  virtual bool foreground_is_own_ui() const = 0;
};

}  // namespace tir
