// One display of the customer PC as session control keeps it. Only id, width, height and primary
// travel on the wire; left and top stay local.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tir {

struct Monitor {
  std::string id;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  bool primary = false;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Lists the displays of this PC, primary first.
using MonitorLister = std::function<Result<std::vector<Monitor>>()>;

// The two fixed test displays of the fixture mode, primary first.
std::vector<Monitor> fixture_monitors();

}  // namespace tir
