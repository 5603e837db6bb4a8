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
  // no monitors rather than failing the session. Injection comes with the X11 injector; until
  // then every input event is refused.
  const auto display = env_var("DISPLAY");
  if (display && !display->empty()) {
    set.monitors = x11_monitor_lister();
  } else {
    set.monitors = [] { return Result<std::vector<Monitor>>(std::vector<Monitor>{}); };
  }
  set.screen = x11_screen_capture();
  set.input = unavailable_input_injector();
  set.support_window = std::move(window);
  set.questions = make_question_box();
  return set;
}

PlatformSet fixture_platform() {
  PlatformSet set = system_basics();
  set.monitors = [] { return Result<std::vector<Monitor>>(fixture_monitors()); };
  // The fixture's injector validates and answers without a display; it comes with screen
  // sharing together with the desktop's. Until then it refuses every event like the desktop's.
  set.input = unavailable_input_injector();
  return set;
}

}  // namespace tir
