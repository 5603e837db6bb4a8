// The brand mark: a 447 x 114 PNG kept in the program's constant data.
#pragma once

#include <cstdint>
#include <span>

class QImage;

namespace tir {

inline constexpr int kBrandMarkWidth = 447;
inline constexpr int kBrandMarkHeight = 114;

// The PNG file's bytes.
std::span<const unsigned char> ui_brand_mark_png();

// The mark decoded and laid over an opaque `background` (0xRRGGBB) at its own size; made once
// per thread and kept for the thread's life. nullptr when the image cannot be decoded.
const QImage* ui_brand_mark_on(std::uint32_t background);

}  // namespace tir
