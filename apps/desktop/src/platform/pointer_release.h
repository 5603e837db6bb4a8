// Letting go of pointer buttons that are still pressed on the display, whoever pressed them
// (a process that injected a press and died before the release leaves it held).
#pragma once

#include "base/error.h"

namespace tir {

// Releases every pointer button the X server reports pressed (the DISPLAY of the environment).
// "GetDC failed" when the display cannot be reached.
Status release_pressed_pointer_buttons();

}  // namespace tir
