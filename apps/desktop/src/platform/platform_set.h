// The platform objects a session works with, handed out together so that no code below app/
// picks a platform object itself. The program builds one set when it starts (app/platform.h: the
// desktop's own objects, or the fixture environment of the test mode) and hands it to the
// session; tests hand in fakes. The file and clipboard services join the set when they exist.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "platform/clipboard.h"
#include "platform/input_injector.h"
#include "platform/monitor.h"
#include "platform/question_box.h"
#include "platform/random.h"
#include "platform/screen_capture.h"
#include "platform/support_window.h"

namespace tir {

struct PlatformSet {
  // Every time the session reads or waits on.
  Clock* clock = nullptr;
  // Nonces of the admission proof and the file clipboard's leases.
  RandomSource random;
  // The customer PC's displays.
  MonitorLister monitors;
  // Captures the customer PC's screen; none where no picture is grabbed (the fixture pictures
  // are drawn without a display).
  std::shared_ptr<ScreenCapture> screen;
  // Applies the controlling agent's input on the customer PC.
  std::shared_ptr<InputInjector> input;
  // The program's main window (customer side: the support window); none in the console modes.
  std::shared_ptr<SupportWindow> support_window;
  // The system clipboard and the foreground test of its gates; present whenever the process has
  // a display, console modes included.
  std::shared_ptr<Clipboard> clipboard;
  // The customer's Yes/No question box (the console modes ask join requests through it).
  std::shared_ptr<QuestionBox> questions;
  // The fixture environment's record of every input event handed to the injector and every
  // "pointer" shown, as the message the agent sent (epoch and frame included), so that tests of
  // the fixture mode see what arrived; none outside the fixture environment.
  std::function<void(std::string_view message)> input_record;
};

}  // namespace tir
