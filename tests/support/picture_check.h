// Looking for a colour in a screenshot: where the pixels near it lie, with a tolerance per
// channel for what video compression and colour conversion change.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace tir::testing {

// Every channel of `pixel` within `tolerance` of `colour` (both 0xRRGGBB).
inline bool colour_near(std::uint32_t pixel, std::uint32_t colour, int tolerance = 40) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF);
    const int b = static_cast<int>((colour >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// The pixels of one colour in a picture: how many, and their bounding box.
struct ColourArea {
  std::size_t count = 0;
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left

  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
  // The share of the bounding box the colour fills (1 for a solid rectangle).
  double fill() const {
    return count == 0 ? 0.0 : static_cast<double>(count) / (static_cast<double>(width()) * height());
  }
};

inline ColourArea colour_area(std::span<const std::uint32_t> pixels, int width, std::uint32_t colour,
                              int tolerance = 40) {
  ColourArea a;
  a.left = width;
  a.top = static_cast<int>(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (!colour_near(pixels[i], colour, tolerance)) continue;
    const int x = static_cast<int>(i % static_cast<std::size_t>(width));
    const int y = static_cast<int>(i / static_cast<std::size_t>(width));
    ++a.count;
    a.left = std::min(a.left, x);
    a.right = std::max(a.right, x);
    a.top = std::min(a.top, y);
    a.bottom = std::max(a.bottom, y);
  }
  if (a.count == 0) a = ColourArea{};
  return a;
}

}  // namespace tir::testing
