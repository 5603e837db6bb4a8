// Points and rectangles on the virtual screen (all displays side by side; the primary display's
// top-left corner is (0, 0), so displays left of or above it have negative coordinates).
#pragma once

#include <cstdint>

namespace tir {

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A rectangle by its top-left corner and its size.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

}  // namespace tir
