// Encoder targets (mode and level table, size ceiling, several viewers, the controller's
// trade-offs, the hold) and the encoder settings built for a new source.
#include <gtest/gtest.h>

#include <string>

#include "screen/encoder_target.h"
#include "screen/vp8_encoder.h"

namespace tir {
namespace {

// The base table, on a 3840 × 2160 monitor (every class then encodes at exactly its limit, so
// the size ceiling leaves the base bitrate unchanged).
struct BaseRow {
  QualityMode mode;
  std::uint8_t level;
  EncoderTarget expected;
};
class BaseTable : public ::testing::TestWithParam<BaseRow> {};
TEST_P(BaseTable, OneViewerGetsTheBaseTarget) {
  TargetInputs in;
  in.mode = GetParam().mode;
  in.congestion_level = GetParam().level;
  in.visible_viewers = 1;
  in.monitor_width = 3840;
  in.monitor_height = 2160;
  EXPECT_EQ(compute_encoder_target(in), GetParam().expected);
}
using Q = QualityMode;
INSTANTIATE_TEST_SUITE_P(
    Rows, BaseTable,
    ::testing::Values(BaseRow{Q::Eco, 0, {10, 1'600'000, 0, false, false}}, BaseRow{Q::Eco, 1, {6, 1'600'000, 0, false, false}},
                      BaseRow{Q::Eco, 2, {6, 1'000'000, 0, false, false}}, BaseRow{Q::Eco, 3, {6, 700'000, 0, false, false}},
                      BaseRow{Q::Eco, 5, {6, 700'000, 0, false, false}},
                      BaseRow{Q::Auto, 0, {20, 4'500'000, 1, true, false}}, BaseRow{Q::Auto, 1, {13, 4'500'000, 1, true, false}},
                      BaseRow{Q::Auto, 2, {10, 3'000'000, 1, false, false}}, BaseRow{Q::Auto, 3, {10, 700'000, 0, false, false}},
                      BaseRow{Q::Auto, 5, {10, 700'000, 0, false, false}},
                      BaseRow{Q::Sharp, 0, {25, 8'000'000, 2, true, false}}, BaseRow{Q::Sharp, 1, {16, 8'000'000, 2, true, false}},
                      BaseRow{Q::Sharp, 2, {12, 5'000'000, 2, false, false}}, BaseRow{Q::Sharp, 3, {10, 1'800'000, 1, false, false}},
                      BaseRow{Q::Sharp, 4, {10, 1'800'000, 1, false, false}}, BaseRow{Q::Sharp, 5, {10, 700'000, 0, false, false}},
                      BaseRow{Q::Original, 0, {30, 14'000'000, 3, true, false}},
                      BaseRow{Q::Original, 1, {20, 14'000'000, 3, true, false}},
                      BaseRow{Q::Original, 2, {15, 9'000'000, 3, false, false}},
                      BaseRow{Q::Original, 3, {10, 4'000'000, 2, false, false}},
                      BaseRow{Q::Original, 4, {10, 1'800'000, 1, false, false}},
                      BaseRow{Q::Original, 5, {10, 700'000, 0, false, false}}),
    [](const auto& info) {
      return std::string(quality_mode_name(info.param.mode)) + "_level" + std::to_string(info.param.level);
    });

TEST(EncoderTarget, SizeCeilingFollowsTheEncodedPicture) {
  TargetInputs in;
  in.visible_viewers = 1;
  in.monitor_width = 1920;
  in.monitor_height = 1080;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{20, 4'500'000, 1, true, false}));
  EXPECT_EQ(encoder_output_size(1920, 1080, 1), (OutputSize{1920, 1080}));

  in.monitor_width = 1366;
  in.monitor_height = 768;
  EXPECT_EQ(bitrate_ceiling(1366 * 768), 2'988'133u);
  EXPECT_EQ(compute_encoder_target(in).bitrate, 2'988'133u);

  in.monitor_width = 1080;
  in.monitor_height = 1920;
  EXPECT_EQ(encoder_output_size(1080, 1920, 1), (OutputSize{1080, 1920})) << "portrait: the limits swap";
  EXPECT_EQ(compute_encoder_target(in).bitrate, 4'500'000u);

  in.mode = QualityMode::Eco;
  in.monitor_width = 3840;
  in.monitor_height = 2160;
  EXPECT_EQ(encoder_output_size(3840, 2160, 0), (OutputSize{1280, 720}));
  EXPECT_EQ(bitrate_ceiling(1280 * 720) * 4 / 7, 1'600'000u);
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{10, 1'600'000, 0, false, false}));
}

TEST(EncoderTarget, OutputSizeIsEvenAtLeastTwoAndNeverAboveTheMonitor) {
  struct Row {
    std::int32_t w, h;
    std::uint8_t size_class;
    OutputSize out;
  };
  for (const Row& r : {Row{1366, 768, 1, {1366, 768}}, Row{1367, 769, 1, {1366, 768}}, Row{2560, 1600, 1, {1728, 1080}},
                       Row{5120, 1440, 1, {1920, 540}}, Row{1, 1, 0, {0, 0}}, Row{3, 3, 0, {2, 2}},
                       Row{3841, 2161, 3, {3838, 2160}}, Row{1440, 2560, 2, {1440, 2560}}, Row{2160, 3840, 0, {720, 1280}}}) {
    EXPECT_EQ(encoder_output_size(r.w, r.h, r.size_class), r.out) << r.w << "x" << r.h << " class " << int(r.size_class);
  }
}

TEST(EncoderTarget, HiddenViewerGetsOneFrameASecondWhateverItsModeAndLevel) {
  for (QualityMode mode : {Q::Eco, Q::Auto, Q::Sharp, Q::Original}) {
    for (std::uint8_t level = 0; level <= 5; ++level) {
      TargetInputs in;
      in.mode = mode;
      in.congestion_level = level;
      in.hidden = true;
      in.control_holder = true;
      in.hold = true;
      in.visible_viewers = 3;
      in.monitor_width = 1920;
      in.monitor_height = 1080;
      EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{1, 180'000, 0, false, false}));
    }
  }
}

TEST(EncoderTarget, SeveralViewersShareTheUplink) {
  TargetInputs in;
  in.monitor_width = 1920;
  in.monitor_height = 1080;
  in.visible_viewers = 2;
  in.control_holder = true;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{20, 4'500'000, 1, true, false})) << "two viewers: holder keeps all";
  in.control_holder = false;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{15, 4'050'000, 1, true, false}));

  in.visible_viewers = 3;
  in.control_holder = true;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{20, 3'600'000, 1, true, true}));
  in.control_holder = false;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{8, 675'000, 1, true, true}));

  in.monitor_width = 320;  // a small picture: 15 % falls below the floor of 160,000
  in.monitor_height = 180;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{8, 160'000, 1, true, true}));

  in.mode = Q::Sharp;  // class 2: the others get 80 % and at most 15 fps, the holder all
  in.monitor_width = 2560;
  in.monitor_height = 1440;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{15, 6'400'000, 2, true, false}));
  in.control_holder = true;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{25, 8'000'000, 2, true, false}));
}

TEST(EncoderTarget, ControllerOnAutoTradesSizeForSmoothness) {
  TargetInputs in;
  in.monitor_width = 1920;
  in.monitor_height = 1080;
  in.visible_viewers = 1;
  in.control_holder = true;
  in.decode_busy = 4;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{15, 1'600'000, 0, true, false}));
  in.decode_busy = 3;
  in.congestion_level = 1;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{20, 3'000'000, 1, true, false}));
  in.congestion_level = 2;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{20, 2'000'000, 1, false, false}));
  in.congestion_level = 3;
  in.decode_busy = 6;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{10, 700'000, 0, false, false})) << "level 3: nothing more";
  in.congestion_level = 0;
  in.console_bound = true;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{20, 4'500'000, 1, true, false})) << "console-bound: no trade";
  in.console_bound = false;
  in.control_holder = false;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{20, 4'500'000, 1, true, false})) << "not the controller";
}

TEST(EncoderTarget, ConsoleBoundHostServesSharpAndOriginalAsAuto) {
  TargetInputs in;
  in.monitor_width = 3840;
  in.monitor_height = 2160;
  in.visible_viewers = 1;
  in.console_bound = true;
  for (QualityMode mode : {Q::Sharp, Q::Original}) {
    in.mode = mode;
    in.congestion_level = 1;
    EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{13, 4'500'000, 1, true, false}));
    in.congestion_level = 3;
    EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{10, 700'000, 0, false, false}));
  }
  in.mode = Q::Eco;
  in.congestion_level = 0;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{10, 1'600'000, 0, false, false}));
}

TEST(EncoderTarget, HoldTreatsLightCongestionAsNoneAndCapsEveryViewer) {
  TargetInputs in;
  in.monitor_width = 1920;
  in.monitor_height = 1080;
  in.visible_viewers = 2;
  in.hold = true;
  in.congestion_level = 2;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{6, 420'000, 1, false, true}));
  in.control_holder = true;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{20, 2'240'000, 1, true, true}));
  in.congestion_level = 3;
  EXPECT_EQ(compute_encoder_target(in), (EncoderTarget{10, 700'000, 0, false, true})) << "level 3 stays 3";
}

TEST(EncoderRequest, EqualTargetsOnOneMonitorAreOneRequest) {
  const EncoderTarget t{20, 4'500'000, 1, true, false};
  EXPECT_EQ(EncoderRequest("DISPLAY1", t), EncoderRequest("DISPLAY1", t));
  EXPECT_NE(EncoderRequest("DISPLAY1", t), EncoderRequest("DISPLAY2", t));
  EncoderTarget other = t;
  other.constant_bitrate = true;
  EXPECT_NE(EncoderRequest("DISPLAY1", t), EncoderRequest("DISPLAY1", other));
}

// ---- encoder settings ----

TEST(EncoderSettings, FollowTheEncodedSizeAndRateControl) {
  Vp8Config large;
  large.width = 1920;
  large.height = 1080;
  large.timebase_den = 20;
  large.bitrate = 4'500'000;
  large.constant_bitrate = false;
  large.min_quantizer = 0;
  large.max_quantizer = 63;
  large.cq_level = 10;
  large.cpu_used = 8;
  large.threads = 2;
  large.error_resilient = true;
  EXPECT_EQ(vp8_config_for(1920, 1080, 20, 4'500'000, false), large);
  EXPECT_EQ(large.target_kbps(), 4500u);

  Vp8Config small = large;
  small.width = 1280;
  small.height = 720;
  small.timebase_den = 8;
  small.bitrate = 3'600'999;
  small.constant_bitrate = true;
  small.min_quantizer = 16;
  small.cpu_used = 10;
  small.threads = 1;
  small.max_intra_bitrate_pct = 200;
  EXPECT_EQ(vp8_config_for(1280, 720, 8, 3'600'999, true), small);
  EXPECT_EQ(small.target_kbps(), 3600u);
}

TEST(EncoderSettings, CreatedEncoderCarriesThemAndReconfiguresRateOnly) {
  auto enc = Vp8Encoder::create(vp8_config_for(320, 180, 10, 643'750, true));
  ASSERT_TRUE(enc) << enc.error().full_text();
  EXPECT_EQ(enc->rate(), (Vp8Encoder::Rate{643, 16, 63}));
  ASSERT_TRUE(enc->reconfigure(500'999, true));
  EXPECT_EQ(enc->rate(), (Vp8Encoder::Rate{500, 0, 12})) << "refining: quantizers 0..12";
  ASSERT_TRUE(enc->reconfigure(500'999, false));
  EXPECT_EQ(enc->rate(), (Vp8Encoder::Rate{500, 16, 63}));

  auto vbr = Vp8Encoder::create(vp8_config_for(320, 180, 10, 643'750, false));
  ASSERT_TRUE(vbr);
  ASSERT_TRUE(vbr->reconfigure(643'750, true));
  EXPECT_EQ(vbr->rate(), (Vp8Encoder::Rate{643, 0, 12})) << "VBR keeps the minimum it was created with";
}

TEST(EncoderSettings, InvalidSettingsAreRefusedBeforeTheEncoderExists) {
  struct Row {
    const char* what;
    Vp8Config config;
  };
  const Vp8Config good = vp8_config_for(320, 180, 10, 643'750, false);
  auto with = [&](auto change) {
    Vp8Config c = good;
    change(c);
    return c;
  };
  for (const Row& r : {Row{"bitrate below 1000", with([](Vp8Config& c) { c.bitrate = 999; })},
                       Row{"bitrate above 10^9", with([](Vp8Config& c) { c.bitrate = 1'000'000'001; })},
                       Row{"zero frame rate", with([](Vp8Config& c) { c.timebase_den = 0; })},
                       Row{"max quantizer above 63", with([](Vp8Config& c) { c.max_quantizer = 64; })},
                       Row{"min above max", with([](Vp8Config& c) { c.min_quantizer = 40, c.max_quantizer = 30; })},
                       Row{"CQ level above 63", with([](Vp8Config& c) { c.cq_level = 64; })}}) {
    auto enc = Vp8Encoder::create(r.config);
    ASSERT_FALSE(enc) << r.what;
    EXPECT_EQ(enc.error().text(), "vpx_codec_enc_init_ver") << r.what;
  }
  EXPECT_TRUE(Vp8Encoder::create(with([](Vp8Config& c) { c.bitrate = 1000; })));
}

}  // namespace
}  // namespace tir
