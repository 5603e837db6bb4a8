#include "platform/pointer_release.h"

#include <atomic>
#include <string>

#include "platform/linux/x11_connection.h"
#include "platform/screen_capture.h"

namespace tir {

Status release_pressed_pointer_buttons() {
  std::atomic<bool> lost{false};
  Display* d = x11::open_display("", &lost);
  if (!d) return fail(std::string(kCaptureDisplayFailedText));
  Status result;
  {
    x11::ErrorTrap trap(d);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
      static constexpr unsigned int kMasks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
      for (unsigned int b = 0; b < 5; ++b)
        if (mask & kMasks[b]) XTestFakeButtonEvent(d, b + 1, False, CurrentTime);
    }
    if (!trap.sync() || lost.load()) result = fail(std::string(kCaptureDisplayFailedText));
  }
  x11::close_display(d);
  return result;
}

}  // namespace tir
