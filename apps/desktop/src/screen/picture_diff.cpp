#include "screen/picture_diff.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace tir {

namespace {

// ---- scalar rows ----

void y_row_scalar(const std::uint32_t* px, std::uint8_t* y, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t p = px[i];
    const int r = static_cast<int>((p >> 16) & 0xFF);
    const int g = static_cast<int>((p >> 8) & 0xFF);
    const int b = static_cast<int>(p & 0xFF);
    y[i] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  }
}

// Two rows of n pixels (n even) into n / 2 chroma samples each.
void uv_rows_scalar(const std::uint32_t* r0, const std::uint32_t* r1, std::uint8_t* u, std::uint8_t* v,
                    std::uint32_t n) {
  for (std::uint32_t k = 0; k < n / 2; ++k) {
    int sr = 0, sg = 0, sb = 0;
    for (const std::uint32_t p : {r0[2 * k], r0[2 * k + 1], r1[2 * k], r1[2 * k + 1]}) {
      sr += static_cast<int>((p >> 16) & 0xFF);
      sg += static_cast<int>((p >> 8) & 0xFF);
      sb += static_cast<int>(p & 0xFF);
    }
    u[k] = static_cast<std::uint8_t>(((112 * sb - 74 * sg - 38 * sr + 512) >> 10) + 128);
    v[k] = static_cast<std::uint8_t>(((112 * sr - 94 * sg - 18 * sb + 512) >> 10) + 128);
  }
}

// ---- AVX2 rows ----
// Each pixel is split into 16-bit words: (B, R) from p & 0x00FF00FF and (G, top byte) from
// (p >> 8) & 0x00FF00FF; pmaddwd with per-word coefficients then gives the weighted sums in
// 32-bit lanes. The top byte always meets a coefficient of 0.

__attribute__((target("avx2"))) inline __m256i luma8(__m256i p) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  const __m256i br = _mm256_and_si256(p, mask);
  const __m256i gx = _mm256_and_si256(_mm256_srli_epi32(p, 8), mask);
  const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32((66 << 16) | 25)),
                                     _mm256_madd_epi16(gx, _mm256_set1_epi32(129)));
  return _mm256_add_epi32(_mm256_srli_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(128)), 8), _mm256_set1_epi32(16));
}

__attribute__((target("avx2"))) void y_row_avx2(const std::uint32_t* px, std::uint8_t* y, std::uint32_t n) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i y0 = luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i)));
    const __m256i y1 = luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i + 8)));
    const __m256i y2 = luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i + 16)));
    const __m256i y3 = luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i + 24)));
    const __m256i w01 = _mm256_packus_epi32(y0, y1);
    const __m256i w23 = _mm256_packus_epi32(y2, y3);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w01, w23), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), bytes);
  }
  y_row_scalar(px + i, y + i, n - i);
}

// Chroma of 8 pixels of two rows: U and V of the pixel pairs in the even 32-bit lanes.
__attribute__((target("avx2"))) inline void chroma8(__m256i a, __m256i b, __m256i& u, __m256i& v) {
  const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
  __m256i br = _mm256_add_epi16(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask));
  __m256i gx = _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi32(a, 8), mask),
                                _mm256_and_si256(_mm256_srli_epi32(b, 8), mask));
  // Add each odd pixel's words to its even neighbour: the even lanes hold the 2 × 2 sums.
  br = _mm256_add_epi16(br, _mm256_srli_epi64(br, 32));
  gx = _mm256_add_epi16(gx, _mm256_srli_epi64(gx, 32));
  const __m256i round = _mm256_set1_epi32(512);
  const __m256i bias = _mm256_set1_epi32(128);
  const __m256i su = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32((-38 << 16) | 112)),
                                      _mm256_madd_epi16(gx, _mm256_set1_epi32(0xFFFF & -74)));
  const __m256i sv = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32((112 << 16) | (0xFFFF & -18))),
                                      _mm256_madd_epi16(gx, _mm256_set1_epi32(0xFFFF & -94)));
  u = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(su, round), 10), bias);
  v = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sv, round), 10), bias);
}

__attribute__((target("avx2"))) void uv_rows_avx2(const std::uint32_t* r0, const std::uint32_t* r1, std::uint8_t* u,
                                                  std::uint8_t* v, std::uint32_t n) {
  // After blending two 8-pixel results the samples sit as c0 c4 c1 c5 c2 c6 c3 c7.
  const __m256i in_order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
  std::uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i ua, va, ub, vb;
    chroma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i)), ua, va);
    chroma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i + 8)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i + 8)), ub, vb);
    const __m256i uu = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(ua, _mm256_slli_epi64(ub, 32), 0xAA), in_order);
    const __m256i vv = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(va, _mm256_slli_epi64(vb, 32), 0xAA), in_order);
    // Words: u0-3 v0-3 | u4-7 v4-7; bytes: the same, twice per lane; then u0-7 v0-7.
    const __m256i words = _mm256_packus_epi32(uu, vv);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), gather);
    const __m128i low = _mm256_castsi256_si128(bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i / 2), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i / 2), _mm_unpackhi_epi64(low, low));
  }
  uv_rows_scalar(r0 + i, r1 + i, u + i / 2, v + i / 2, n - i);
}

bool cpu_has_avx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void copy_region_planes(const ConstPlanes& from, const Planes& to, std::uint32_t width, std::uint32_t x0,
                        std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  for (std::uint32_t r = y0; r < y0 + h; ++r) {
    const std::size_t at = static_cast<std::size_t>(r) * width + x0;
    std::memcpy(to.y.data() + at, from.y.data() + at, w);
  }
  const std::uint32_t cw = width / 2;
  for (std::uint32_t r = y0 / 2; r < (y0 + h) / 2; ++r) {
    const std::size_t at = static_cast<std::size_t>(r) * cw + x0 / 2;
    std::memcpy(to.u.data() + at, from.u.data() + at, w / 2);
    std::memcpy(to.v.data() + at, from.v.data() + at, w / 2);
  }
}

}  // namespace

SimdPath detected_simd_path() noexcept {
  static const SimdPath path = cpu_has_avx2() ? SimdPath::Avx2 : SimdPath::Scalar;
  return path;
}

void convert_region(const std::uint32_t* picture, std::uint32_t width, std::uint32_t x0, std::uint32_t y0,
                    std::uint32_t w, std::uint32_t h, const Planes& planes, SimdPath path) {
  const bool avx2 = path == SimdPath::Avx2;
  const std::uint32_t cw = width / 2;
  for (std::uint32_t r = y0; r < y0 + h; r += 2) {
    const std::uint32_t* row0 = picture + static_cast<std::size_t>(r) * width + x0;
    const std::uint32_t* row1 = row0 + width;
    std::uint8_t* y0p = planes.y.data() + static_cast<std::size_t>(r) * width + x0;
    std::uint8_t* up = planes.u.data() + static_cast<std::size_t>(r / 2) * cw + x0 / 2;
    std::uint8_t* vp = planes.v.data() + static_cast<std::size_t>(r / 2) * cw + x0 / 2;
    if (avx2) {
      y_row_avx2(row0, y0p, w);
      y_row_avx2(row1, y0p + width, w);
      uv_rows_avx2(row0, row1, up, vp, w);
    } else {
      y_row_scalar(row0, y0p, w);
      y_row_scalar(row1, y0p + width, w);
      uv_rows_scalar(row0, row1, up, vp, w);
    }
  }
}

std::uint32_t detect_and_convert(std::span<const std::uint32_t> picture, std::span<std::uint32_t> previous,
                                 const Planes& planes, std::uint32_t width, std::uint32_t height,
                                 bool have_previous, const ConstPlanes* donor, SimdPath path) {
  std::uint32_t changed = 0;
  auto take = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
    changed += w * h;
    if (donor) {
      copy_region_planes(*donor, planes, width, x0, y0, w, h);
    } else {
      convert_region(picture.data(), width, x0, y0, w, h, planes, path);
    }
  };
  auto copy_rows = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t r = y0; r < y0 + h; ++r) {
      const std::size_t at = static_cast<std::size_t>(r) * width + x0;
      std::memcpy(previous.data() + at, picture.data() + at, static_cast<std::size_t>(w) * 4);
    }
  };
  auto rows_equal = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t r = y0; r < y0 + h; ++r) {
      const std::size_t at = static_cast<std::size_t>(r) * width + x0;
      if (std::memcmp(previous.data() + at, picture.data() + at, static_cast<std::size_t>(w) * 4) != 0) return false;
    }
    return true;
  };

  for (std::uint32_t top = 0; top < height; top += kBandRows) {
    const std::uint32_t rows = std::min(kBandRows, height - top);
    if (!have_previous) {
      take(0, top, width, rows);
      continue;
    }
    const std::size_t band_at = static_cast<std::size_t>(top) * width;
    if (std::memcmp(previous.data() + band_at, picture.data() + band_at,
                    static_cast<std::size_t>(width) * rows * 4) == 0) {
      continue;
    }
    bool every_segment_differs = true;
    for (std::uint32_t x = 0; x < width && every_segment_differs; x += kTileWidth) {
      if (rows_equal(x, top, std::min(kTileWidth, width - x), 1)) every_segment_differs = false;
    }
    if (every_segment_differs) {
      copy_rows(0, top, width, rows);
      take(0, top, width, rows);
      continue;
    }
    for (std::uint32_t x = 0; x < width; x += kTileWidth) {
      const std::uint32_t w = std::min(kTileWidth, width - x);
      if (rows_equal(x, top, w, rows)) continue;
      copy_rows(x, top, w, rows);
      take(x, top, w, rows);
    }
  }
  if (!have_previous) std::copy(picture.begin(), picture.end(), previous.begin());
  return changed;
}

}  // namespace tir
