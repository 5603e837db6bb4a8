// Send-side feedback: RTCP to key-frame requests and the congestion level, and the ping note.
#include "rtc/feedback.h"

#include <gtest/gtest.h>

#include <vector>

namespace tir {
namespace {

using namespace std::chrono_literals;
using Bytes8 = std::vector<std::uint8_t>;

constexpr std::uint32_t kMedia = 0xAABBCCDD;
constexpr std::uint32_t kRtx = 0x01020304;

void put32(Bytes8& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

struct Block {
  std::uint32_t ssrc;
  std::uint8_t loss;
  std::uint32_t jitter;
};

Bytes8 rr(const std::vector<Block>& blocks) {
  Bytes8 b = {static_cast<std::uint8_t>(0x80 | blocks.size()), 201, 0, static_cast<std::uint8_t>(1 + 6 * blocks.size())};
  put32(b, 0x5555);
  for (const auto& bl : blocks) {
    put32(b, bl.ssrc);
    b.push_back(bl.loss);
    b.insert(b.end(), {0, 0, 0});
    put32(b, 0);  // highest sequence
    put32(b, bl.jitter);
    put32(b, 0);  // LSR
    put32(b, 0);  // DLSR
  }
  return b;
}

Bytes8 psfb(std::uint8_t fmt, std::uint32_t media) {
  Bytes8 b = {static_cast<std::uint8_t>(0x80 | fmt), 206, 0, 2};
  put32(b, 0x5555);
  put32(b, media);
  if (fmt == 4) {  // FIR: one FCI entry
    b[3] = 4;
    put32(b, media);
    put32(b, 0x01000000);
  }
  return b;
}

Bytes8 sr() {
  Bytes8 b = {0x80, 200, 0, 6};
  for (int i = 0; i < 6; ++i) put32(b, static_cast<std::uint32_t>(i));
  return b;
}

Bytes8 concat(std::initializer_list<Bytes8> parts) {
  Bytes8 out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Levels after each report with (loss, jitter), starting from `start`.
std::vector<std::uint32_t> run(std::uint32_t start, const std::vector<std::pair<std::uint8_t, std::uint32_t>>& reports) {
  CongestionTracker t(kMedia);
  while (t.level() < start) t.apply(255, 0);
  // Reaching the start level leaves the good streak at 0.
  std::vector<std::uint32_t> out;
  for (auto [loss, jitter] : reports) out.push_back(t.apply(loss, jitter));
  return out;
}

TEST(CongestionLevel, ReportClasses) {
  using V = std::vector<std::uint32_t>;
  struct Row {
    const char* name;
    std::uint32_t start;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> reports;
    V levels;
  };
  const std::vector<Row> rows = {
      {"severe loss climbs to 5", 0, {{20, 0}, {20, 0}, {20, 0}, {20, 0}, {20, 0}, {20, 0}}, V{1, 2, 3, 4, 5, 5}},
      {"moderate trouble caps at 2", 0, {{8, 12000}, {8, 12000}, {8, 12000}}, V{1, 2, 2}},
      {"moderate never lowers", 4, {{8, 12000}}, V{4}},
      {"three good per step down", 4, {{2, 5000}, {2, 5000}, {2, 5000}, {2, 5000}, {2, 5000}, {2, 5000}},
       V{4, 4, 3, 3, 3, 2}},
      {"fair resets the streak", 4, {{2, 0}, {2, 0}, {4, 0}, {2, 0}, {2, 0}}, V{4, 4, 4, 4, 4}},
      {"good at 0 stays 0", 0, {{0, 0}, {0, 0}, {0, 0}}, V{0, 0, 0}},
      {"jitter 9000 is trouble", 0, {{0, 9000}}, V{1}},
      {"loss 5 is trouble", 0, {{5, 0}}, V{1}},
      {"loss 13 is severe", 2, {{13, 0}}, V{3}},
      {"jitter 18000 is severe", 2, {{0, 18000}}, V{3}},
  };
  for (const auto& r : rows) EXPECT_EQ(run(r.start, r.reports), r.levels) << r.name;
}

TEST(RtcpFeedback, CompoundWithPictureLossAndReport) {
  CongestionTracker t(kMedia);
  VideoFeedback fb;
  apply_rtcp_feedback(concat({rr({{kMedia, 20, 0}}), psfb(1, kMedia)}), t, fb);
  EXPECT_TRUE(fb.key_frame_requested.exchange(false));
  EXPECT_EQ(fb.congestion_level.load(), 1u);
}

TEST(RtcpFeedback, FullIntraRequestSetsTheRequest) {
  CongestionTracker t(kMedia);
  VideoFeedback fb;
  apply_rtcp_feedback(psfb(4, kMedia), t, fb);
  EXPECT_TRUE(fb.key_frame_requested.load());
}

TEST(RtcpFeedback, WorstMediaBlockDrivesTheLevel) {
  // Same loss, the higher jitter wins: trouble.
  CongestionTracker t(kMedia);
  VideoFeedback fb;
  apply_rtcp_feedback(rr({{kMedia, 2, 100}, {kMedia, 2, 20000}}), t, fb);
  EXPECT_EQ(fb.congestion_level.load(), 1u);
}

TEST(RtcpFeedback, RetransmissionStreamBlocksAreIgnored) {
  CongestionTracker t(kMedia);
  VideoFeedback fb;
  for (int i = 0; i < 5; ++i) apply_rtcp_feedback(rr({{kRtx, 0, 5500}}), t, fb);
  EXPECT_EQ(fb.congestion_level.load(), 0u);
  // With both in one report only the media block counts.
  for (int i = 0; i < 3; ++i) apply_rtcp_feedback(rr({{kRtx, 200, 90000}, {kMedia, 20, 0}}), t, fb);
  EXPECT_EQ(fb.congestion_level.load(), 3u);
  for (int i = 0; i < 3; ++i) apply_rtcp_feedback(rr({{kRtx, 0, 5500}, {kMedia, 0, 10}}), t, fb);
  EXPECT_EQ(fb.congestion_level.load(), 2u);
}

TEST(RtcpFeedback, OtherPacketsChangeNothing) {
  CongestionTracker t(kMedia);
  VideoFeedback fb;
  Bytes8 empty_rr = {0x80, 201, 0, 1};
  put32(empty_rr, 1);
  Bytes8 nack = {0x81, 205, 0, 3};
  put32(nack, 1);
  put32(nack, kMedia);
  put32(nack, 0x00010000);
  apply_rtcp_feedback(concat({sr(), empty_rr, nack}), t, fb);
  EXPECT_FALSE(fb.key_frame_requested.load());
  EXPECT_EQ(fb.congestion_level.load(), 0u);
}

TEST(RtcpFeedback, MalformedInputStopsQuietly) {
  CongestionTracker t(kMedia);
  VideoFeedback fb;
  const std::vector<Bytes8> bad = {
      {},
      {0x80},
      {0x80, 201, 0, 50, 0, 0, 0, 1},                        // length past the end
      {0x40, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2},             // version 1
      {0x81, 201, 0, 1, 0, 0, 0, 1},                         // count 1, no block
  };
  for (const auto& b : bad) apply_rtcp_feedback(b, t, fb);
  EXPECT_FALSE(fb.key_frame_requested.load());
  EXPECT_EQ(fb.congestion_level.load(), 0u);
  // A good part before a broken one still counts.
  Bytes8 b = psfb(1, kMedia);
  b.insert(b.end(), {0x80, 201, 0, 50});
  apply_rtcp_feedback(b, t, fb);
  EXPECT_TRUE(fb.key_frame_requested.load());
}

TEST(PingNote, RoundTripBaselineAndCongestion) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  ViewerFeedback fb;
  rtc_note_peer_feedback(fb, false, 120, t0);
  EXPECT_EQ(fb.rtt_baseline_ms, 120u);
  EXPECT_FALSE(fb.congested_until);
  rtc_note_peer_feedback(fb, false, 186, t0 + 1s);
  EXPECT_EQ(fb.congested_until, t0 + 1s + 4s);
  EXPECT_EQ(fb.rtt_baseline_ms, 122u);
  rtc_note_peer_feedback(fb, false, 185, t0 + 2s);  // not above 122 + 65 = 187
  EXPECT_EQ(fb.congested_until, t0 + 5s);           // unchanged
  EXPECT_EQ(fb.rtt_baseline_ms, 124u);

  ViewerFeedback low;
  low.rtt_baseline_ms = 300;
  rtc_note_peer_feedback(low, false, 40, t0);
  EXPECT_EQ(low.rtt_baseline_ms, 40u);
}

TEST(PingNote, RoundTripLimitAndBusyScore) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  ViewerFeedback fb;
  rtc_note_peer_feedback(fb, true, 10000, t0);
  EXPECT_FALSE(fb.rtt_baseline_ms);
  EXPECT_EQ(fb.busy_score, 2);
  rtc_note_peer_feedback(fb, true, 9999, t0);
  EXPECT_EQ(fb.rtt_baseline_ms, 9999u);
  rtc_note_peer_feedback(fb, true, std::nullopt, t0);
  EXPECT_EQ(fb.busy_score, 6);
  rtc_note_peer_feedback(fb, true, std::nullopt, t0);
  EXPECT_EQ(fb.busy_score, 6);
  fb.busy_score = 1;
  rtc_note_peer_feedback(fb, false, std::nullopt, t0);
  rtc_note_peer_feedback(fb, false, std::nullopt, t0);
  EXPECT_EQ(fb.busy_score, 0);
}

}  // namespace
}  // namespace tir
