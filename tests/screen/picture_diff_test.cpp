// Change detection (bands, first-row segments, tiles) and the I420 conversion, scalar and AVX2.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "screen/picture_diff.h"

namespace tir {
namespace {

constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return (r << 16) | (g << 8) | b; }

// A picture with its previous copy and planes.
struct Pictures {
  std::uint32_t width, height;
  std::vector<std::uint32_t> picture, previous;
  std::vector<std::uint8_t> y, u, v;

  Pictures(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), picture(std::size_t{w} * h), previous(std::size_t{w} * h), y(std::size_t{w} * h),
        u(std::size_t{w} * h / 4), v(std::size_t{w} * h / 4) {}
  Planes planes() { return {y, u, v}; }
  std::uint32_t step(bool have_previous, SimdPath path = SimdPath::Scalar, const ConstPlanes* donor = nullptr) {
    return detect_and_convert(picture, previous, planes(), width, height, have_previous, donor, path);
  }
  std::uint32_t& at(std::uint32_t x, std::uint32_t yy) { return picture[std::size_t{yy} * width + x]; }
};

std::vector<SimdPath> paths() {
  std::vector<SimdPath> out{SimdPath::Scalar};
  if (detected_simd_path() == SimdPath::Avx2) out.push_back(SimdPath::Avx2);
  return out;
}

TEST(I420Conversion, KnownColours) {
  struct Row {
    std::uint32_t pixel;
    std::uint8_t y, u, v;
  };
  for (SimdPath path : paths()) {
    for (const Row& r : {Row{rgb(0, 0, 0), 16, 128, 128}, Row{rgb(255, 255, 255), 235, 128, 128},
                         Row{rgb(255, 0, 0), 82, 90, 240}, Row{rgb(0, 255, 0), 144, 54, 34},
                         Row{rgb(0, 0, 255), 41, 240, 110}, Row{0x17232D, 44, 134, 122},
                         Row{0xFF000000u | rgb(255, 255, 255), 235, 128, 128}}) {
      Pictures p(64, 2);
      std::fill(p.picture.begin(), p.picture.end(), r.pixel);
      p.step(false, path);
      EXPECT_EQ(p.y[0], r.y) << std::hex << r.pixel;
      EXPECT_EQ(p.u[0], r.u) << std::hex << r.pixel;
      EXPECT_EQ(p.v[0], r.v) << std::hex << r.pixel;
      EXPECT_EQ(p.y[63], r.y) << "the last column";
    }
  }
}

TEST(I420Conversion, ChromaAveragesTheTwoByTwoBlock) {
  Pictures p(2, 2);
  p.picture = {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(255, 255, 255)};
  p.step(false);
  // ΣR = 510, ΣG = 510, ΣB = 510: U = ((112·510 − 74·510 − 38·510 + 512) >> 10) + 128.
  EXPECT_EQ(p.u[0], 128);
  EXPECT_EQ(p.v[0], 128);
  p.picture = {rgb(200, 10, 0), rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 0)};
  p.step(false);
  EXPECT_EQ(p.u[0], ((112 * 0 - 74 * 10 - 38 * 200 + 512) >> 10) + 128) << "arithmetic shift of a negative sum";
  EXPECT_EQ(p.v[0], ((112 * 200 - 94 * 10 - 18 * 0 + 512) >> 10) + 128);
}

// Random pictures of awkward widths: both variants give the same planes, previous and count.
TEST(I420Conversion, Avx2MatchesScalarOnRandomPictures) {
  if (detected_simd_path() != SimdPath::Avx2) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(20240611);
  for (auto [w, h] : {std::pair{2u, 2u}, {30u, 18u}, {64u, 16u}, {94u, 34u}, {130u, 48u}, {1922u, 36u}, {320u, 180u}}) {
    for (int round = 0; round < 4; ++round) {
      Pictures scalar(w, h), simd(w, h);
      for (auto& px : scalar.picture) px = rng();
      simd.picture = scalar.picture;
      EXPECT_EQ(scalar.step(false, SimdPath::Scalar), simd.step(false, SimdPath::Avx2));
      // A second picture changing a few random pixels goes through the tile path.
      for (int k = 0; k < 5; ++k) scalar.at(rng() % w, rng() % h) = rng();
      simd.picture = scalar.picture;
      EXPECT_EQ(scalar.step(true, SimdPath::Scalar), simd.step(true, SimdPath::Avx2));
      EXPECT_EQ(scalar.y, simd.y) << w << "x" << h;
      EXPECT_EQ(scalar.u, simd.u) << w << "x" << h;
      EXPECT_EQ(scalar.v, simd.v) << w << "x" << h;
      EXPECT_EQ(scalar.previous, simd.previous);
    }
  }
}

TEST(ChangeDetection, FirstPictureCountsEverythingAndFillsPrevious) {
  for (SimdPath path : paths()) {
    Pictures p(100, 50);
    std::mt19937 rng(1);
    for (auto& px : p.picture) px = rng() & 0xFFFFFF;
    EXPECT_EQ(p.step(false, path), 100u * 50u);
    EXPECT_EQ(p.previous, p.picture);
    EXPECT_EQ(p.step(true, path), 0u) << "the same picture again";
  }
}

TEST(ChangeDetection, CountsTilesBandsAndNarrowEdges) {
  struct Row {
    const char* what;
    std::uint32_t width, height;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pixels;  // changed pixels
    std::uint32_t changed;
  };
  const std::vector<Row> rows = {
      {"one pixel: one 64 × 16 tile", 320, 180, {{100, 20}}, 1024},
      {"one pixel in the narrower last tile", 300, 180, {{299, 0}}, 44 * 16},
      {"one pixel in the shorter last band", 320, 180, {{5, 179}}, 64 * 4},
      {"two pixels in one tile", 320, 180, {{70, 40}, {127, 47}}, 1024},
      {"two tiles of one band", 320, 180, {{0, 16}, {319, 31}}, 2048},
      {"one pixel in each of two bands", 320, 180, {{64, 15}, {64, 16}}, 2048},
      {"a pixel of the first row in every segment: the whole band", 300, 180,
       {{0, 32}, {64, 32}, {128, 32}, {192, 32}, {256, 32}},
       300 * 16},
      {"every segment but one: tiles", 300, 180, {{0, 32}, {64, 32}, {128, 32}, {192, 32}}, 4 * 1024},
      {"every segment changed below the first row: tiles", 300, 180,
       {{0, 33}, {64, 33}, {128, 33}, {192, 33}, {256, 33}},
       4 * 1024 + 44 * 16},
  };
  for (SimdPath path : paths()) {
    for (const Row& r : rows) {
      Pictures p(r.width, r.height);
      std::fill(p.picture.begin(), p.picture.end(), rgb(10, 20, 30));
      p.step(false, path);
      for (auto [x, y] : r.pixels) p.at(x, y) = rgb(200, 100, 50);
      EXPECT_EQ(p.step(true, path), r.changed) << r.what;
      EXPECT_EQ(p.previous, p.picture) << r.what << ": previous follows the picture";
      // The planes equal a full conversion of the new picture.
      Pictures full(r.width, r.height);
      full.picture = p.picture;
      full.step(false, path);
      EXPECT_EQ(p.y, full.y) << r.what;
      EXPECT_EQ(p.u, full.u) << r.what;
      EXPECT_EQ(p.v, full.v) << r.what;
    }
  }
}

TEST(ChangeDetection, LineAcrossTheFirstRowTakesTheWholeBand) {
  Pictures p(1920, 1080);
  p.step(false);
  for (std::uint32_t x = 0; x < 1920; ++x) p.at(x, 48) = rgb(255, 255, 255);
  EXPECT_EQ(p.step(true), 1920u * 16u);
  for (std::uint32_t x = 0; x < 1920; ++x) p.at(x, 49) = rgb(255, 255, 255);
  EXPECT_EQ(p.step(true), 30u * 1024u) << "the same line on the band's second row goes tile by tile";
}

TEST(ChangeDetection, DonorPlanesAreCopiedForChangedRegionsOnly) {
  Pictures donor(320, 180), taker(320, 180);
  std::mt19937 rng(7);
  for (auto& px : donor.picture) px = rng() & 0xFFFFFF;
  donor.step(false);
  taker.picture = donor.previous;
  const ConstPlanes from{donor.y, donor.u, donor.v};
  EXPECT_EQ(taker.step(false, SimdPath::Scalar, &from), 320u * 180u);
  EXPECT_EQ(taker.y, donor.y);
  EXPECT_EQ(taker.u, donor.u);
  EXPECT_EQ(taker.v, donor.v);

  donor.at(10, 10) = rgb(1, 2, 3);
  donor.step(true);
  // A stale plane byte outside the changed tile shows the taker copied only that tile.
  taker.y[319] = 0;
  taker.picture = donor.previous;
  EXPECT_EQ(taker.step(true, SimdPath::Scalar, &from), 1024u);
  EXPECT_EQ(taker.y[10 * 320 + 10], donor.y[10 * 320 + 10]);
  EXPECT_EQ(taker.y[319], 0) << "unchanged regions are not copied";
  EXPECT_EQ(taker.previous, donor.previous);
}

}  // namespace
}  // namespace tir
