// Encoder targets: how many frames per second a viewer gets, at which bitrate and size limit,
// from its quality mode, its network feedback, the number of viewers and the multi-viewer hold;
// and the encoder request that viewers with equal targets share.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <utility>

#include "profile/quality_mode.h"

namespace tir {

// Size classes: 0 = 1280 × 720, 1 = 1920 × 1080, 2 = 2560 × 1440, 3 = 3840 × 2160 (width ×
// height for a landscape monitor).
inline constexpr std::uint8_t kSizeClassCount = 4;

struct ClassSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The limit of a size class (classes above 3 count as 3).
ClassSize size_class_limit(std::uint8_t size_class) noexcept;
// The largest bitrate of a size class, in bits per second.
std::uint32_t size_class_max_bitrate(std::uint8_t size_class) noexcept;

struct EncoderTarget {
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;  // bits per second
  std::uint8_t size_class = 0;
  bool refine_allowed = false;    // still-screen refinement allowed
  bool constant_bitrate = false;  // constant-bitrate encoding

  friend bool operator==(const EncoderTarget&, const EncoderTarget&) = default;
};

// One viewer's situation in a media step.
struct TargetInputs {
  QualityMode mode = QualityMode::Auto;
  std::uint8_t congestion_level = 0;  // 0 to 5, from the viewer's receiver reports
  std::uint8_t decode_busy = 0;       // 0 to 6, from the viewer's pings
  bool hidden = false;                // the viewer window is hidden
  bool control_holder = false;        // the viewer holds remote control
  bool console_bound = false;         // the picture comes from the console session
  std::uint32_t visible_viewers = 0;  // connected, active, not hidden
  bool hold = false;                  // the multi-viewer hold is active
  std::int32_t monitor_width = 0;     // the selected monitor
  std::int32_t monitor_height = 0;
};

EncoderTarget compute_encoder_target(const TargetInputs& in);

struct OutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

// The encoded size for a monitor of width × height under a size class: scaled down (never up)
// to fit the class limit (swapped for a portrait monitor), rounded, even, at least 2 and not
// above the monitor's own even size.
OutputSize encoder_output_size(std::int32_t width, std::int32_t height, std::uint8_t size_class) noexcept;

// The bitrate ceiling, in bits per second, for an encoded picture of `pixels` pixels.
std::uint64_t bitrate_ceiling(std::uint64_t pixels) noexcept;

// What one capture source serves: the monitor and the target. Viewers whose requests are equal
// share one source.
struct EncoderRequest {
  std::string monitor_id;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  std::uint8_t size_class = 0;
  bool refine_allowed = false;
  bool constant_bitrate = false;

  EncoderRequest() = default;
  EncoderRequest(std::string monitor, const EncoderTarget& t)
      : monitor_id(std::move(monitor)),
        fps(t.fps),
        bitrate(t.bitrate),
        size_class(t.size_class),
        refine_allowed(t.refine_allowed),
        constant_bitrate(t.constant_bitrate) {}

  friend bool operator==(const EncoderRequest&, const EncoderRequest&) = default;
  friend auto operator<=>(const EncoderRequest&, const EncoderRequest&) = default;
};

}  // namespace tir
