#include "rtc/feedback.h"

#include <algorithm>

namespace tir {

namespace {
constexpr std::uint64_t kMaxRttMs = 9999;
constexpr std::uint64_t kCongestionMarginMs = 65;
constexpr std::chrono::seconds kCongestedHold{4};
constexpr std::uint64_t kBaselineRiseMs = 2;
constexpr std::uint8_t kBusyMax = 6;

constexpr std::uint8_t kGoodLoss = 3, kFairLoss = 5, kModerateLoss = 13;
constexpr std::uint32_t kGoodJitter = 5400, kFairJitter = 9000, kModerateJitter = 18000;
constexpr std::uint32_t kModerateCap = 2, kMaxLevel = 5;
constexpr std::uint8_t kGoodStreak = 3;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
}  // namespace

void rtc_note_peer_feedback(ViewerFeedback& fb, bool decode_busy, std::optional<std::uint64_t> rtt,
                            std::chrono::steady_clock::time_point now) {
  if (rtt && *rtt <= kMaxRttMs) {
    if (!fb.rtt_baseline_ms) fb.rtt_baseline_ms = *rtt;
    const std::uint64_t b = *fb.rtt_baseline_ms;
    if (*rtt > b + kCongestionMarginMs) fb.congested_until = now + kCongestedHold;
    fb.rtt_baseline_ms = std::min(*rtt, b + kBaselineRiseMs);
  }
  if (decode_busy) {
    fb.busy_score = static_cast<std::uint8_t>(std::min<int>(fb.busy_score + 2, kBusyMax));
  } else if (fb.busy_score > 0) {
    --fb.busy_score;
  }
}

RtcpSummary rtcp_summarize(std::span<const std::uint8_t> c) {
  RtcpSummary s;
  std::size_t off = 0;
  while (off + 4 <= c.size()) {
    const std::uint8_t* h = c.data() + off;
    if ((h[0] >> 6) != 2) break;
    const std::size_t len = (std::size_t{h[2]} << 8 | h[3]) * 4 + 4;
    if (off + len > c.size()) break;
    const std::uint8_t count = h[0] & 0x1f;
    const std::uint8_t pt = h[1];
    if (pt == 206 && (count == 1 || count == 4)) {
      s.key_frame_request = true;  // PLI (fmt 1) or FIR (fmt 4)
    } else if (pt == 201 && count > 0) {
      std::vector<RtcpReportBlock> blocks;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t b = 8 + i * 24;
        if (b + 24 > len) break;
        RtcpReportBlock rb;
        rb.ssrc = be32(h + b);
        rb.fraction_lost = h[b + 4];
        rb.jitter = be32(h + b + 12);
        blocks.push_back(rb);
      }
      if (!blocks.empty()) s.receiver_reports.push_back(std::move(blocks));
    }
    off += len;
  }
  return s;
}

std::uint32_t CongestionTracker::apply(std::uint8_t loss, std::uint32_t jitter) {
  if (!(loss < kFairLoss && jitter < kFairJitter)) {
    streak_ = 0;
    const std::uint32_t cap = (jitter < kModerateJitter && loss < kModerateLoss) ? kModerateCap : kMaxLevel;
    if (level_ < cap) ++level_;
  } else if (loss < kGoodLoss && jitter < kGoodJitter) {
    if (++streak_ >= kGoodStreak) {
      if (level_ > 0) --level_;
      streak_ = 0;
    }
  } else {
    streak_ = 0;
  }
  return level_;
}

std::optional<std::uint32_t> CongestionTracker::on_receiver_report(std::span<const RtcpReportBlock> blocks) {
  const RtcpReportBlock* worst = nullptr;
  for (const auto& b : blocks) {
    if (b.ssrc != media_ssrc_) continue;
    if (!worst || b.fraction_lost > worst->fraction_lost ||
        (b.fraction_lost == worst->fraction_lost && b.jitter > worst->jitter)) {
      worst = &b;
    }
  }
  if (!worst) return std::nullopt;
  return apply(worst->fraction_lost, worst->jitter);
}

void apply_rtcp_feedback(std::span<const std::uint8_t> compound, CongestionTracker& tracker, VideoFeedback& fb) {
  const RtcpSummary s = rtcp_summarize(compound);
  if (s.key_frame_request) fb.key_frame_requested.store(true, std::memory_order_relaxed);
  for (const auto& rr : s.receiver_reports) {
    if (auto level = tracker.on_receiver_report(rr)) fb.congestion_level.store(*level, std::memory_order_relaxed);
  }
}

}  // namespace tir
