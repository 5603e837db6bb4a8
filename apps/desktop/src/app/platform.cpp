#include "app/platform.h"

#include "platform/env.h"
#include "platform/monitor_list.h"
#include "platform/screen_capture.h"

#include <utility>
#include <vector>

namespace tir {
namespace {

PlatformSet system_basics() {
  PlatformSet set;
  set.clock = &SystemClock::instance();
  set.random = [](std::span<unsigned char> out) { return system_random_fill(out); };
  return set;
}

}  // namespace

PlatformSet desktop_platform(std::shared_ptr<SupportWindow> window) {
  PlatformSet set = system_basics();
  // The X server's monitors and screen. A desktop without a display (no DISPLAY named) offers
  // no monitors rather than failing the session, and so no display input can be aimed at.
  const auto display = env_var("DISPLAY");
  if (display && !display->empty()) {
    set.monitors = x11_monitor_lister();
    set.input = x11_input_injector();
  } else {
    set.monitors = [] { return Result<std::vector<Monitor>>(std::vector<Monitor>{}); };
    set.input = unavailable_input_injector();
  }
  set.screen = x11_screen_capture();
  set.support_window = std::move(window);
  set.questions = make_question_box();
  return set;
}

PlatformSet fixture_platform() {
  PlatformSet set = system_basics();
  set.monitors = [] { return Result<std::vector<Monitor>>(fixture_monitors()); };
  // The fixture's injector validates, keeps the held button and answers without a display.
  set.input = validate_only_input_injector();
  return set;
}

}  // namespace tir
