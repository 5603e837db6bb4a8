#include "screen/encoder_target.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tir {

namespace {

constexpr std::array<ClassSize, kSizeClassCount> kClassSizes{{{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}}};
constexpr std::array<std::uint32_t, kSizeClassCount> kClassMaxBitrate{1'600'000, 4'500'000, 8'000'000, 14'000'000};

struct Base {
  std::uint32_t bitrate;
  std::uint32_t fps;
  std::uint8_t size_class;
};

// Rows: eco, auto, sharp, original; columns: congestion level 0 to 5.
constexpr Base kBase[4][6] = {
    {{1'600'000, 10, 0}, {1'600'000, 6, 0}, {1'000'000, 6, 0}, {700'000, 6, 0}, {700'000, 6, 0}, {700'000, 6, 0}},
    {{4'500'000, 20, 1}, {4'500'000, 13, 1}, {3'000'000, 10, 1}, {700'000, 10, 0}, {700'000, 10, 0}, {700'000, 10, 0}},
    {{8'000'000, 25, 2}, {8'000'000, 16, 2}, {5'000'000, 12, 2}, {1'800'000, 10, 1}, {1'800'000, 10, 1}, {700'000, 10, 0}},
    {{14'000'000, 30, 3}, {14'000'000, 20, 3}, {9'000'000, 15, 3}, {4'000'000, 10, 2}, {1'800'000, 10, 1}, {700'000, 10, 0}},
};

std::uint8_t clamp_class(std::uint8_t c) noexcept { return std::min<std::uint8_t>(c, kSizeClassCount - 1); }

std::uint32_t scale_bitrate(std::uint32_t bitrate, std::uint64_t num, std::uint64_t den) noexcept {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(bitrate) * num / den);
}

// One side of the output size: round(v × s), even, at least 2, not above v's even part.
std::uint32_t scaled_side(std::int32_t v, double s) noexcept {
  const double r = std::round(static_cast<double>(v) * s);
  std::uint32_t out = r <= 0.0 ? 0u : r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
  out &= ~1u;
  out = std::max<std::uint32_t>(out, 2);
  const std::uint32_t even_v = v <= 0 ? 0u : static_cast<std::uint32_t>(v) & ~1u;
  return std::min(out, even_v);
}

}  // namespace

ClassSize size_class_limit(std::uint8_t size_class) noexcept { return kClassSizes[clamp_class(size_class)]; }

std::uint32_t size_class_max_bitrate(std::uint8_t size_class) noexcept {
  return kClassMaxBitrate[clamp_class(size_class)];
}

OutputSize encoder_output_size(std::int32_t width, std::int32_t height, std::uint8_t size_class) noexcept {
  const ClassSize limit = size_class_limit(size_class);
  const bool landscape = width >= height;
  const double a = landscape ? limit.width : limit.height;
  const double b = landscape ? limit.height : limit.width;
  double s = 1.0;
  if (width > 0) s = std::min(s, a / static_cast<double>(width));
  if (height > 0) s = std::min(s, b / static_cast<double>(height));
  return {scaled_side(width, s), scaled_side(height, s)};
}

std::uint64_t bitrate_ceiling(std::uint64_t p) noexcept {
  if (p <= 921'600) return 500'000 + p * 2'300'000 / 921'600;
  if (p <= 2'073'600) return 2'800'000 + (p - 921'600) * 1'700'000 / 1'152'000;
  if (p <= 3'686'400) return 4'500'000 + (p - 2'073'600) * 3'500'000 / 1'612'800;
  return 8'000'000 + (p - 3'686'400) * 6'000'000 / 4'608'000;
}

EncoderTarget compute_encoder_target(const TargetInputs& in) {
  // The hold treats light congestion as none.
  std::uint8_t level = std::min<std::uint8_t>(in.congestion_level, 5);
  if (in.hold && (level == 1 || level == 2)) level = 0;

  if (in.hidden) return EncoderTarget{1, 180'000, 0, false, false};

  // A console-bound host serves "sharp" and "original" as "auto".
  QualityMode served = in.mode;
  if (in.console_bound && (served == QualityMode::Sharp || served == QualityMode::Original)) {
    served = QualityMode::Auto;
  }
  const Base base = kBase[static_cast<int>(served)][level];
  EncoderTarget t;
  t.fps = base.fps;
  t.bitrate = base.bitrate;
  t.size_class = base.size_class;
  t.refine_allowed = served != QualityMode::Eco && level <= 1;
  t.constant_bitrate = false;

  // The bitrate follows the encoded size: a monitor smaller than the class limit gets less.
  const OutputSize out = encoder_output_size(in.monitor_width, in.monitor_height, t.size_class);
  std::uint64_t ceiling = bitrate_ceiling(static_cast<std::uint64_t>(out.width) * out.height);
  if (t.size_class == 0) ceiling = ceiling * 4 / 7;
  const std::uint64_t class_max = size_class_max_bitrate(t.size_class);
  t.bitrate = scale_bitrate(t.bitrate, std::min(ceiling, class_max), class_max);

  // Several viewers share the uplink; the controller keeps the most.
  const std::uint32_t v = in.visible_viewers;
  if (v == 2 && !in.control_holder) {
    t.bitrate = scale_bitrate(t.bitrate, 90, 100);
    t.fps = std::min<std::uint32_t>(t.fps, 15);
  } else if (v >= 3 && t.size_class != 1) {
    if (!in.control_holder) {
      t.bitrate = scale_bitrate(t.bitrate, 80, 100);
      t.fps = std::min<std::uint32_t>(t.fps, 15);
    }
  } else if (v >= 3) {
    if (in.control_holder) {
      t.bitrate = scale_bitrate(t.bitrate, 4, 5);
    } else {
      t.fps = std::min<std::uint32_t>(t.fps, 8);
      t.bitrate = std::min(std::max<std::uint32_t>(scale_bitrate(t.bitrate, 3, 20), 160'000), t.bitrate);
    }
    t.constant_bitrate = true;
  }

  // The controller on "auto" trades size for smoothness when its decoder or link struggles.
  if (in.mode == QualityMode::Auto && in.control_holder && !in.console_bound && level < 3) {
    if (in.decode_busy > 3) {
      t.fps = 15;
      t.size_class = 0;
      t.refine_allowed = true;
      t.bitrate = std::min<std::uint32_t>(t.bitrate, 1'600'000);
    } else if (level == 1) {
      t.fps = 20;
      t.bitrate = std::min<std::uint32_t>(t.bitrate, 3'000'000);
    } else if (level == 2) {
      t.fps = 20;
      t.bitrate = std::min<std::uint32_t>(t.bitrate, 2'000'000);
    }
  }

  if (in.hold) {
    if (in.control_holder) {
      t.bitrate = std::min<std::uint32_t>(t.bitrate, 2'240'000);
      t.constant_bitrate = true;
    } else {
      t.bitrate = std::min<std::uint32_t>(t.bitrate, 420'000);
      t.fps = 6;
      t.constant_bitrate = true;
      t.refine_allowed = false;
    }
  }
  return t;
}

}  // namespace tir
