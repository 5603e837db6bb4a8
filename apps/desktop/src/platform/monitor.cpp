#include "platform/monitor.h"

namespace tir {

std::vector<Monitor> fixture_monitors() {
  return {Monitor{"DISPLAY1", 320, 180, 0, 0, true}, Monitor{"DISPLAY2", 180, 320, -180, -70, false}};
}

}  // namespace tir
