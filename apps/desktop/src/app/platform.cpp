#include "app/platform.h"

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
  // Display listing and injection on the desktop come with screen sharing; until then the
  // customer PC shows no displays and every input event is refused.
  set.monitors = [] { return Result<std::vector<Monitor>>(std::vector<Monitor>{}); };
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
