// The VP8 encoder of one capture source (libvpx, realtime): its settings, built from the source's
// request and encoded size, per-frame reconfiguration of bitrate and quantizer limits, and the
// encode call that returns the frame's packets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace tir {

// Everything the encoder is configured with. Settings not named here stay at libvpx's
// defaults (usage, lag, key-frame distance, frame dropping, noise sensitivity, static
// threshold, token partitions, alternate reference).
struct Vp8Config {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t timebase_num = 1;  // one tick per frame
  std::uint32_t timebase_den = 0;  // frames per second
  std::uint32_t bitrate = 0;       // bits per second
  bool constant_bitrate = false;   // CBR, else VBR
  std::uint32_t min_quantizer = 0;
  std::uint32_t max_quantizer = 63;
  std::uint32_t cq_level = 10;
  int cpu_used = 8;
  std::uint32_t threads = 1;
  bool error_resilient = true;
  std::optional<std::uint32_t> max_intra_bitrate_pct;

  std::uint32_t target_kbps() const noexcept { return bitrate / 1000; }
  friend bool operator==(const Vp8Config&, const Vp8Config&) = default;
};

// The settings of a new source's encoder for an encoded size and the request's frame rate,
// bitrate and rate-control choice.
Vp8Config vp8_config_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                         bool constant_bitrate) noexcept;

// One I420 picture: luma width × height, each chroma plane (width / 2) × (height / 2), rows
// without gaps.
struct I420View {
  std::span<const std::uint8_t> y;
  std::span<const std::uint8_t> u;
  std::span<const std::uint8_t> v;
};

class Vp8Encoder {
 public:
  // Checks the settings, then creates the encoder and its I420 image. Errors name the libvpx
  // call that failed ("vpx_codec_enc_config_default", "vpx_codec_enc_init_ver",
  // "vpx_codec_control_", "vpx_img_alloc") with libvpx's text as the cause.
  static Result<Vp8Encoder> create(const Vp8Config& config);

  Vp8Encoder(Vp8Encoder&&) noexcept;
  Vp8Encoder& operator=(Vp8Encoder&&) noexcept;
  ~Vp8Encoder();

  // Applies a new target bitrate and the refinement setting (maximum quantizer 12 while
  // refining, else 63; in constant-bitrate mode also the minimum, 0 while refining, else 16).
  // Frame rate and key-frame distance stay. On failure nothing changes.
  Status reconfigure(std::uint32_t target_bitrate, bool refine);

  // Encodes one picture (presentation time = frames encoded so far, duration 1, realtime) and
  // returns the frame packets in the order libvpx produced them; possibly none.
  Result<std::vector<Bytes>> encode(const I420View& picture, bool key_frame);

  // The settings the encoder was created with.
  const Vp8Config& config() const noexcept;
  // The rate settings in force now (after reconfigurations).
  struct Rate {
    std::uint32_t target_kbps = 0;
    std::uint32_t min_quantizer = 0;
    std::uint32_t max_quantizer = 0;
    friend bool operator==(const Rate&, const Rate&) = default;
  };
  Rate rate() const noexcept;
  std::uint64_t frames_encoded() const noexcept;

 private:
  struct Impl;
  explicit Vp8Encoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tir
