// The one place that builds the platform set a session is given (platform/platform_set.h).
#pragma once

#include <memory>

#include "platform/platform_set.h"

namespace tir {

// The desktop's own objects: the system clock and random source, this PC's displays, the input
// injector, the question box (shown on the desktop when a console session asks the customer)
// and the main window when the session has one.
PlatformSet desktop_platform(std::shared_ptr<SupportWindow> window = nullptr);

// The boot service's console-bound session: the system clock and random source and nothing of a
// display. Its picture and its input both go through the desktop service's worker, which runs in
// the console session as that session's user; the service itself is root and shows nothing, so
// it lists no monitors, grabs nothing, injects nothing (even when a DISPLAY reached its
// environment), keeps no clipboard and asks no questions.
PlatformSet console_bound_platform();

// The fixture environment of the console mode "fixture": the two fixed test displays and an
// injector that acts on no display; no question box and no window. Clock and random source are
// the system's.
PlatformSet fixture_platform();

}  // namespace tir
