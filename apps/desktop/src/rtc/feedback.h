// Send-side feedback of one viewer: key-frame requests and the congestion level taken from the
// viewer's RTCP, and the ping-based round-trip and decode-load state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tir {

// Written by the link's RTCP handling, read by the host media step.
struct VideoFeedback {
  std::atomic<std::uint32_t> congestion_level{0};  // 0 (no trouble) .. 5
  std::atomic<bool> key_frame_requested{false};    // taken with exchange(false)
};

// Kept per viewer in its VideoSendState; changed and read only inside the session loop.
struct ViewerFeedback {
  std::optional<std::uint64_t> rtt_baseline_ms;
  std::optional<std::chrono::steady_clock::time_point> congested_until;
  std::uint8_t busy_score = 0;  // 0 .. 6
};

// One ping's note: "decodeBusy" and, when usable, "rttMs".
void rtc_note_peer_feedback(ViewerFeedback& fb, bool decode_busy, std::optional<std::uint64_t> rtt_ms,
                            std::chrono::steady_clock::time_point now);
inline void rtc_note_peer_feedback(ViewerFeedback& fb, bool decode_busy, std::optional<std::uint64_t> rtt_ms) {
  rtc_note_peer_feedback(fb, decode_busy, rtt_ms, std::chrono::steady_clock::now());
}

// RTCP as far as the sender uses it.
struct RtcpReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;
  std::uint32_t jitter = 0;
};
struct RtcpSummary {
  bool key_frame_request = false;  // a picture loss indication or full intra request
  // One entry per receiver report that carries reception reports.
  std::vector<std::vector<RtcpReportBlock>> receiver_reports;
};
// Reads a compound (or reduced-size) RTCP packet; stops quietly at the first malformed part.
RtcpSummary rtcp_summarize(std::span<const std::uint8_t> compound);

// The congestion level from receiver reports. Only report blocks for the video's media SSRC
// count: blocks for the retransmission stream carry the original timestamps of repaired packets
// and their jitter says nothing about the path.
class CongestionTracker {
 public:
  explicit CongestionTracker(std::uint32_t media_ssrc) : media_ssrc_(media_ssrc) {}

  // Applies one receiver report; returns the new level when the report changed the state
  // machine's input (a block for the media SSRC was present).
  std::optional<std::uint32_t> on_receiver_report(std::span<const RtcpReportBlock> blocks);
  // The plain rule on one chosen (loss, jitter) pair.
  std::uint32_t apply(std::uint8_t fraction_lost, std::uint32_t jitter);

  std::uint32_t level() const noexcept { return level_; }
  std::uint32_t media_ssrc() const noexcept { return media_ssrc_; }

 private:
  std::uint32_t media_ssrc_;
  std::uint32_t level_ = 0;
  std::uint8_t streak_ = 0;
};

// Everything one compound packet does to a sender's feedback record.
void apply_rtcp_feedback(std::span<const std::uint8_t> compound, CongestionTracker& tracker, VideoFeedback& fb);

}  // namespace tir
