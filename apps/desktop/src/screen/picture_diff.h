// Change detection and I420 conversion of screen pictures.
//
// A picture is width × height 32-bit pixels (blue in bits 0-7, green 8-15, red 16-23, the top
// byte carries no colour), rows from the top without gaps. The picture is compared with the
// previous one in bands of 16 rows; a band whose first row differs in every 64-pixel segment is
// taken whole, otherwise changed 64-pixel-wide tiles are taken. What changed is copied into the
// previous picture and converted to I420 (BT.601, limited range) with integer formulas:
//   Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16
//   U = ((112 ΣB − 74 ΣG − 38 ΣR + 512) >> 10) + 128,  V = ((112 ΣR − 94 ΣG − 18 ΣB + 512) >> 10) + 128
// where Σ sums over a 2 × 2 block. The AVX2 variant gives exactly the same bytes.
#pragma once

#include <cstdint>
#include <span>

namespace tir {

inline constexpr std::uint32_t kBandRows = 16;
inline constexpr std::uint32_t kTileWidth = 64;

enum class SimdPath : std::uint8_t { Scalar, Avx2 };

// The best variant this processor runs (detected once per process).
SimdPath detected_simd_path() noexcept;

// Writable I420 planes of a width × height picture: y has width × height bytes, u and v
// (width / 2) × (height / 2) each.
struct Planes {
  std::span<std::uint8_t> y;
  std::span<std::uint8_t> u;
  std::span<std::uint8_t> v;
};
struct ConstPlanes {
  std::span<const std::uint8_t> y;
  std::span<const std::uint8_t> u;
  std::span<const std::uint8_t> v;
};

// One picture step: `picture` and `previous` hold width × height pixels, width and height are
// even. Without a previous picture every band counts as changed and the whole picture is copied
// into `previous` at the end. With `donor` (the planes of another source that converted this same
// picture) the changed regions' bytes are copied from it instead of converted. Returns the number
// of pixels counted as changed.
std::uint32_t detect_and_convert(std::span<const std::uint32_t> picture, std::span<std::uint32_t> previous,
                                 const Planes& planes, std::uint32_t width, std::uint32_t height,
                                 bool have_previous, const ConstPlanes* donor, SimdPath path);

// Converts the region (x0, y0, w, h) of a picture (all four even) into the planes.
void convert_region(const std::uint32_t* picture, std::uint32_t width, std::uint32_t x0, std::uint32_t y0,
                    std::uint32_t w, std::uint32_t h, const Planes& planes, SimdPath path);

}  // namespace tir
