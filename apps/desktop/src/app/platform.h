// The one place that builds the platform set a session is given (platform/platform_set.h).
#pragma once

#include <memory>

#include "platform/platform_set.h"

namespace tir {

// The desktop's own objects: the system clock and random source, this PC's displays, the input
// injector, the question box (shown on the desktop when a console session asks the customer)
// and the main window when the session has one.
PlatformSet desktop_platform(std::shared_ptr<SupportWindow> window = nullptr);

// The fixture environment of the console mode "fixture": the two fixed test displays and an
// injector that acts on no display; no question box and no window. Clock and random source are
// the system's.
PlatformSet fixture_platform();

}  // namespace tir
