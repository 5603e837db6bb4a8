// The agent's decoding core: key frames, gaps and recovery, key-frame requests on the manual
// clock, the counters and console lines, the RGB conversion, and a run without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "screen/picture_diff.h"
#include "screen/viewer_decoder.h"
#include "screen/vp8_encoder.h"
#include "vp8_stream.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using testing::kSsrc;
using testing::Stream;

ReceivedFrame raw_frame(std::vector<std::uint8_t> bytes, bool after_loss = false) {
  ReceivedFrame f;
  f.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  f.ssrc = kSsrc;
  f.after_loss = after_loss;
  return f;
}

struct DecoderFixture : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<VideoReceiveStats> stats = std::make_shared<VideoReceiveStats>();
  std::vector<std::string> lines;
  std::unique_ptr<ViewerDecoder> decoder;

  void SetUp() override {
    auto made = ViewerDecoder::create(stats, [this](std::string_view l) { lines.emplace_back(l); }, clock, {});
    ASSERT_TRUE(made) << made.error().full_text();
    decoder = std::move(*made);
  }
  // One batch of the given frames.
  bool batch(std::vector<ReceivedFrame> frames) {
    decoder->begin_batch(frames.size());
    for (const auto& f : frames) EXPECT_TRUE(decoder->take(f));
    return decoder->end_batch();
  }
};

TEST_F(DecoderFixture, InterFramesBeforeTheFirstKeyFrameAskForOneAtMostEvery300ms) {
  Stream s(320, 180);
  const ReceivedFrame key = s.next(0xFF0000, true);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt) << "no SSRC seen yet";
  EXPECT_FALSE(batch({s.next(0xFF0000, false)}));
  EXPECT_EQ(decoder->key_frame_request_due(), kSsrc);
  clock.advance(299ms);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt);
  clock.advance(1ms);
  EXPECT_EQ(decoder->key_frame_request_due(), kSsrc) << "exactly 300 ms later";
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(stats->frames_decoded.load(), 0u);

  EXPECT_TRUE(batch({key}));
  EXPECT_EQ(lines, std::vector<std::string>{"VIDEO 320x180"});
  EXPECT_EQ(decoder->shown_frame(), key.rtp_timestamp);
  EXPECT_EQ(stats->frames_decoded.load(), 1u);
  clock.advance(1s);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt) << "synced and a picture less than 3 s ago";
}

TEST_F(DecoderFixture, GapSkipsInterFramesUntilTheNextKeyFrameThenRecovers) {
  Stream s(320, 180);
  batch({s.next(0x00FF00, true), s.next(0x00FF00, false)});
  EXPECT_EQ(stats->frames_decoded.load(), 2u);
  const ReceivedFrame lost = s.next(0x0000FF, false, /*after_loss=*/true);
  const ReceivedFrame next = s.next(0x0000FF, false);
  batch({lost, next});
  EXPECT_FALSE(decoder->synced());
  EXPECT_EQ(stats->frames_decoded.load(), 2u) << "inter frames after a gap are not decoded";
  EXPECT_EQ(decoder->key_frame_request_due(), kSsrc);
  const ReceivedFrame key = s.next(0x0000FF, true);
  batch({key});
  EXPECT_TRUE(decoder->synced());
  EXPECT_EQ(lines, (std::vector<std::string>{"VIDEO 320x180", "VIDEO recovered"}));
  EXPECT_EQ(decoder->shown_frame(), key.rtp_timestamp);
}

TEST_F(DecoderFixture, BadOrEmptyFramesUnsyncWithoutEndingTheRun) {
  Stream s(320, 180);
  batch({s.next(0x808080, true)});
  ASSERT_TRUE(decoder->synced());
  batch({raw_frame({})});
  EXPECT_FALSE(decoder->synced()) << "empty frame";

  batch({s.next(0x808080, true)});
  // Key-frame headers announcing 0 or 4097 in either dimension, a short one, a wrong start code.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x00, 0x00, 0xB4, 0x00},
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x01, 0x10, 0xB4, 0x00},
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0x01, 0x10},
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01},
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2B, 0x40, 0x01, 0xB4, 0x00},
  };
  for (const auto& bytes : bad) {
    batch({s.next(0x808080, true)});
    ASSERT_TRUE(decoder->synced());
    batch({raw_frame(bytes)});
    EXPECT_FALSE(decoder->synced());
  }
  // An undecodable key frame with a valid header.
  batch({s.next(0x808080, true)});
  batch({raw_frame({0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xB4, 0x00, 0xFF, 0xFF})});
  EXPECT_FALSE(decoder->synced());
  // A two-byte inter frame is dropped and leaves the sync as it was.
  batch({s.next(0x808080, true)});
  batch({raw_frame({0x01, 0x00})});
  EXPECT_TRUE(decoder->synced());
}

TEST_F(DecoderFixture, LargestPictureIsDecoded) {
  Stream s(4096, 4096);
  EXPECT_TRUE(batch({s.next(0x204060, true)}));
  EXPECT_EQ(lines, std::vector<std::string>{"VIDEO 4096x4096"});
}

TEST_F(DecoderFixture, StalledPictureAsksForAKeyFrameAfterMoreThanThreeSeconds) {
  Stream s(320, 180);
  batch({s.next(0x808080, true)});
  clock.advance(3s);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt) << "exactly 3 s";
  clock.advance(1ns);
  EXPECT_EQ(decoder->key_frame_request_due(), kSsrc);
  batch({s.next(0x808080, false)});
  clock.advance(300ms);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt) << "a picture came";
}

TEST_F(DecoderFixture, CountersAndPicture) {
  Stream s(320, 180);
  std::vector<ReceivedFrame> frames{s.next(0xFF0000, true), s.next(0xFF0000, false), s.next(0xFF0000, false)};
  decoder->begin_batch(5);
  for (const auto& f : frames) ASSERT_TRUE(decoder->take(f));
  clock.advance(3ms);
  EXPECT_TRUE(decoder->end_batch());
  EXPECT_EQ(stats->frames_decoded.load(), 3u);
  EXPECT_EQ(stats->peak_backlog.load(), 5u);
  EXPECT_EQ(stats->peak_decode_us.load(), 1000u) << "3 ms over 3 pictures";
  decoder->begin_batch(2);
  EXPECT_FALSE(decoder->end_batch()) << "an empty batch converts nothing";
  EXPECT_EQ(stats->peak_backlog.load(), 5u) << "a peak only rises";

  const RgbPicture& pic = decoder->picture();
  ASSERT_EQ(pic.width, 320u);
  ASSERT_EQ(pic.height, 180u);
  const std::uint32_t px = pic.pixels()[90 * 320 + 160];
  EXPECT_GE((px >> 16) & 0xFF, 240u);
  EXPECT_LE((px >> 8) & 0xFF, 15u);
  EXPECT_LE(px & 0xFF, 15u);
}

std::vector<SimdPath> conversion_paths() {
  std::vector<SimdPath> out{SimdPath::Scalar};
  if (detected_simd_path() == SimdPath::Avx2) out.push_back(SimdPath::Avx2);
  return out;
}

TEST(RgbConversion, LimitedRangeEndsAndClamping) {
  struct Row {
    std::uint8_t y, u, v;
    std::uint32_t rgb;
  };
  for (const SimdPath path : conversion_paths()) {
    for (const Row& r : {Row{16, 128, 128, 0x000000}, Row{235, 128, 128, 0xFFFFFF}, Row{0, 128, 128, 0x000000},
                         Row{255, 128, 128, 0xFFFFFF}, Row{82, 90, 240, 0xFF0100}, Row{126, 128, 128, 0x808080},
                         Row{0, 0, 0, 0x008700}, Row{255, 255, 255, 0xFF7DFF}}) {
      // 34 pixels: two sixteen-pixel steps of the vector path and a pair left to the scalar tail.
      const std::vector<std::uint8_t> y(34, r.y), u(17, r.u), v(17, r.v);
      for (const std::uint32_t top : {0u, 0xFF000000u}) {
        std::vector<std::uint32_t> out(34, 1);
        i420_to_rgb(y.data(), 34, u.data(), 17, v.data(), 17, 34, 1, out.data(), path, top);
        for (std::size_t x = 0; x < out.size(); ++x) {
          ASSERT_EQ(out[x], r.rgb | top) << "path " << int(path) << " pixel " << x << ": " << int(r.y) << " "
                                         << int(r.u) << " " << int(r.v);
        }
      }
    }
  }
  const std::uint8_t y[2] = {235, 235}, u = 128, v = 128;
  std::uint32_t out[2] = {1, 1};
  i420_to_rgb(y, 2, &u, 1, &v, 1, 2, 1, out);
  EXPECT_EQ(out[0], 0xFFFFFFu) << "the plain form: best path, top byte 0";
  EXPECT_EQ(out[1], 0xFFFFFFu) << "two pixels share one chroma sample";
}

TEST(RgbConversion, Avx2MatchesScalarOnRandomPictures) {
  if (detected_simd_path() != SimdPath::Avx2) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(20261218);
  struct Size {
    std::uint32_t w, h, pad;  // pad: bytes past the width in each row of the planes
  };
  for (const Size sz : {Size{1, 1, 0}, Size{15, 3, 0}, Size{16, 2, 0}, Size{17, 5, 3}, Size{31, 4, 1},
                        Size{33, 3, 16}, Size{320, 180, 32}, Size{1366, 9, 0}, Size{1920, 6, 64}}) {
    const std::uint32_t cw = (sz.w + 1) / 2, ch = (sz.h + 1) / 2;
    const int ys = static_cast<int>(sz.w + sz.pad), cs = static_cast<int>(cw + sz.pad);
    std::vector<std::uint8_t> y(std::size_t(ys) * sz.h), u(std::size_t(cs) * ch), v(u.size());
    for (auto* plane : {&y, &u, &v}) {
      for (auto& b : *plane) b = static_cast<std::uint8_t>(rng());
    }
    for (const std::uint32_t top : {0u, 0xFF000000u}) {
      std::vector<std::uint32_t> scalar(std::size_t{sz.w} * sz.h, 7), simd(scalar.size(), 9);
      i420_to_rgb(y.data(), ys, u.data(), cs, v.data(), cs, sz.w, sz.h, scalar.data(), SimdPath::Scalar, top);
      i420_to_rgb(y.data(), ys, u.data(), cs, v.data(), cs, sz.w, sz.h, simd.data(), SimdPath::Avx2, top);
      EXPECT_TRUE(scalar == simd) << sz.w << "x" << sz.h << " stride " << ys << " top " << top;
    }
  }
}

TEST_F(DecoderFixture, APictureTheWindowHoldsIsNeverOverwritten) {
  Stream s(320, 180);
  ASSERT_TRUE(batch({s.next(0xFF0000, true)}));
  // The window keeps the red picture while the next ones are decoded.
  const auto held = decoder->picture().shared();
  ASSERT_TRUE(held);
  ASSERT_TRUE(batch({s.next(0x0000FF, false)}));
  auto blue = decoder->picture().shared();
  EXPECT_NE(blue, held) << "a held buffer is not written again";
  ASSERT_TRUE(batch({s.next(0x00FF00, false)}));
  EXPECT_NE(decoder->picture().shared(), held);
  const std::uint32_t red = (*held)[90 * 320 + 160];
  EXPECT_GE((red >> 16) & 0xFF, 240u);
  EXPECT_LE(red & 0xFF, 15u);
  const std::uint32_t green = decoder->picture().pixels()[90 * 320 + 160];
  EXPECT_GE((green >> 8) & 0xFF, 240u);
  EXPECT_LE((green >> 16) & 0xFF, 15u);
  // Once nobody else holds them, the blue and green buffers are used again; the red one stays.
  const void* blue_buffer = blue.get();
  const void* green_buffer = decoder->picture().shared().get();
  blue.reset();
  ASSERT_TRUE(batch({s.next(0xFFFFFF, false)}));
  const void* next = decoder->picture().shared().get();
  EXPECT_TRUE(next == blue_buffer || next == green_buffer);
  EXPECT_EQ(red, (*held)[90 * 320 + 160]);
}

TEST(ViewerDecoderOptions, TopBitsGoIntoEveryPixel) {
  ManualClock clock;
  auto made = ViewerDecoder::create(nullptr, [](std::string_view) {}, clock, {.convert = true, .top_bits = 0xFF000000u});
  ASSERT_TRUE(made);
  Stream s(64, 32);
  (*made)->begin_batch(1);
  ASSERT_TRUE((*made)->take(s.next(0x336699, true)));
  ASSERT_TRUE((*made)->end_batch());
  const auto pixels = (*made)->picture().pixels();
  ASSERT_EQ(pixels.size(), 64u * 32u);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p >> 24) == 0xFF; }));
}

TEST(FrameOrder, WrapsAroundThirtyTwoBits) {
  EXPECT_TRUE(frame_at_or_after(10, 10));
  EXPECT_TRUE(frame_at_or_after(11, 10));
  EXPECT_FALSE(frame_at_or_after(9, 10));
  EXPECT_TRUE(frame_at_or_after(0, 4294967295u));
  EXPECT_FALSE(frame_at_or_after(4294967295u, 0));
}

}  // namespace
}  // namespace tir
