// VP8 frames for decoder tests: solid-colour pictures encoded as received frames.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rtc/video.h"
#include "screen/picture_diff.h"
#include "screen/vp8_encoder.h"

namespace tir::testing {

constexpr std::uint32_t kSsrc = 0x1234;

// Encodes solid-colour pictures; frame numbers advance by 9000 (10 fps on the 90 kHz clock).
class Stream {
 public:
  Stream(std::uint32_t w, std::uint32_t h)
      : w_(w), h_(h), enc_(*Vp8Encoder::create(vp8_config_for(w, h, 10, 1'000'000, false))), pixels_(std::size_t{w} * h),
        previous_(pixels_.size()), y_(pixels_.size()), u_(pixels_.size() / 4), v_(pixels_.size() / 4) {}

  ReceivedFrame next(std::uint32_t colour, bool key, bool after_loss = false) {
    std::fill(pixels_.begin(), pixels_.end(), colour);
    detect_and_convert(pixels_, previous_, Planes{y_, u_, v_}, w_, h_, false, nullptr, detected_simd_path());
    auto packets = enc_.encode(I420View{y_, u_, v_}, key);
    EXPECT_TRUE(packets && packets->size() == 1);
    ReceivedFrame f;
    f.data = std::make_shared<const std::vector<std::uint8_t>>(packets->front().begin(), packets->front().end());
    f.rtp_timestamp = ++number_ * 9000;
    f.ssrc = kSsrc;
    f.after_loss = after_loss;
    return f;
  }

 private:
  std::uint32_t w_, h_;
  Vp8Encoder enc_;
  std::vector<std::uint32_t> pixels_, previous_;
  std::vector<std::uint8_t> y_, u_, v_;
  std::uint32_t number_ = 0;
};

}  // namespace tir::testing
