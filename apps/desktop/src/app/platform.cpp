#include "app/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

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

// The record of admitted input events that the fixture environment keeps when the environment
// variable TIR_FIXTURE_INPUT_RECORD names a file: one message per line, appended with a single
// write so that a reader never sees half a line. None when the variable is unset or the file
// cannot be opened.
std::function<void(std::string_view)> fixture_input_record() {
  const auto path = env_var("TIR_FIXTURE_INPUT_RECORD");
  if (!path || path->empty()) return {};
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  return [file](std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    (void)!::write(*file, line.data(), line.size());
  };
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
  set.clipboard = process_clipboard();
  set.support_window = std::move(window);
  set.questions = make_question_box();
  return set;
}

PlatformSet console_bound_platform() {
  PlatformSet set = system_basics();
  set.monitors = [] { return Result<std::vector<Monitor>>(std::vector<Monitor>{}); };
  set.input = unavailable_input_injector();
  return set;
}

PlatformSet fixture_platform() {
  PlatformSet set = system_basics();
  set.monitors = [] { return Result<std::vector<Monitor>>(fixture_monitors()); };
  // The fixture's injector validates, keeps the held button and answers without a display.
  set.input = validate_only_input_injector();
  set.input_record = fixture_input_record();
  // The fixture draws its pictures without a display, but copies and pastes through the
  // desktop's clipboard when there is one.
  set.clipboard = process_clipboard();
  return set;
}

}  // namespace tir
