// Remote input on the customer PC as session control reaches it: the input injector (applies an
// agent's input event to a display, releases the button that remote input holds) and the
// customer's own support window (the main window, which a press of the agent may move or
// minimise instead of being injected). The screen subsystem provides the real injector; until
// then `unavailable_input_injector()` refuses every event and never reports one as applied.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tir {

// A display's rectangle on the virtual screen.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Applies one input event on the display `monitor_id` (only checks it when `validate_only`).
  // The reply to send back to the agent, or none.
  virtual std::optional<nlohmann::json> apply(const nlohmann::json& event, bool validate_only,
                                              std::string_view monitor_id, const ScreenRect& monitor) = 0;
  // Releases the mouse button that remote input holds pressed (the process-wide value is swapped
  // with none). With `validate_only` nothing reaches the system. True when a button was held.
  virtual bool release_held_button(bool validate_only) = 0;
  // The display is still the one being captured.
  virtual bool monitor_unchanged(std::string_view monitor_id) = 0;
};

// An injector that applies nothing: every event is refused (no reply), no button is held.
class UnavailableInputInjector final : public InputInjector {
 public:
  std::optional<nlohmann::json> apply(const nlohmann::json&, bool, std::string_view, const ScreenRect&) override {
    return std::nullopt;
  }
  bool release_held_button(bool) override { return false; }
  bool monitor_unchanged(std::string_view) override { return false; }
};

inline std::shared_ptr<InputInjector> unavailable_input_injector() {
  return std::make_shared<UnavailableInputInjector>();
}

// Rounds half away from zero and saturates to the 32-bit range.
inline std::int32_t round_to_i32(double v) noexcept {
  const double r = std::round(v);
  if (!(r == r)) return 0;
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// `input_normalized_to_pixel`: x and y in 0..1 (NaN refused) on a display of positive size give
// the pixel (round(x × (width − 1)), round(y × (height − 1))) relative to its top-left corner.
inline std::optional<ScreenPoint> input_normalized_to_pixel(const ScreenRect& monitor, double x, double y) noexcept {
  if (!(x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0)) return std::nullopt;
  if (monitor.width <= 0 || monitor.height <= 0) return std::nullopt;
  return ScreenPoint{round_to_i32(x * (monitor.width - 1)), round_to_i32(y * (monitor.height - 1))};
}

// The customer's own support window (the main window) and the foreground tests that go with it.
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
