// Received video: the frame record handed to the viewer, the per-session receive counters with
// the viewer's wake slot, and the frame assembly that turns RTP packets into whole VP8 frames.
#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "rtc/rtp.h"

namespace tir {

// One complete VP8 frame: the payloads of its RTP packets with the descriptors removed.
struct ReceivedFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::uint32_t rtp_timestamp = 0;  // the sender's frame number
  std::uint32_t ssrc = 0;
  bool after_loss = false;  // packets or frames were lost since the previous delivered frame
};

inline constexpr std::size_t kFrameQueueCapacity = 16;
// The most a frame may take: past either bound its assembly is given up.
inline constexpr std::size_t kMaxFrameBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxFramePackets = 8192;

// Counters of one viewing session, shared by the video readers, the viewer and the session's
// keep-alive. Every field is atomic.
struct VideoReceiveStats {
  std::atomic<std::uint64_t> packets_received{0};
  std::atomic<std::uint64_t> packets_lost{0};
  std::atomic<std::uint64_t> payload_bytes{0};
  std::atomic<std::uint64_t> frames_decoded{0};    // viewer
  std::atomic<std::uint64_t> peak_decode_us{0};    // viewer: atomic maximum, taken by exchange
  std::atomic<std::uint64_t> peak_backlog{0};      // viewer: atomic maximum, taken by exchange

  // Wake slot: the viewer stores a non-zero token right before it checks the frame queue and
  // waits, and 0 after waking. A reader that queued a frame takes the token by exchange and,
  // when it was not 0, calls the waker with it (at most one wake per wait).
  std::atomic<std::uint32_t> wake_token{0};

  // The viewer installs how it is woken (for example by posting to its event loop).
  void set_waker(std::function<void(std::uint32_t)> waker);
  // The reader side of the wake slot; called after each queued frame.
  void wake_viewer();

  // Raises an atomic maximum.
  static void raise(std::atomic<std::uint64_t>& peak, std::uint64_t value) noexcept;

 private:
  std::mutex waker_mu_;
  std::function<void(std::uint32_t)> waker_;
};

// The frames and counter changes produced by one packet.
struct AssemblyOutput {
  std::vector<ReceivedFrame> frames;
  std::uint64_t packets_lost = 0;  // to add to the counters
};

// Frame assembly of one video stream. Two paths work together:
//  - the frame builder keeps the packets of the frame in progress and releases the frame when
//    the first packet of a newer frame arrives; a frame with a missing, broken or out-of-order
//    packet is discarded and the next frame it releases is marked "after loss" (its packets
//    are counted as lost, padding excluded);
//  - the direct path delivers a frame the moment its marker packet arrives, when it follows the
//    last delivered frame with nothing missing in between.
// A frame whose timestamp is not newer than the last delivered one is never delivered, so a
// frame taken by one path is not delivered again by the other. A sequence gap, or a loss
// reported by the transport, marks the next frame the builder releases after the frame in
// progress. A frame past kMaxFrameBytes or kMaxFramePackets is given up at once: its packets,
// those still to come included, count as discarded and are not held. An exact duplicate of a
// packet already taken is dropped without trace.
class Vp8FrameAssembler {
 public:
  explicit Vp8FrameAssembler(std::uint32_t ssrc) : ssrc_(ssrc) {}

  AssemblyOutput push(const RtpView& packet);
  // The transport gave up on a packet (for example the jitter buffer's "lost" notice).
  void note_loss() noexcept;

  std::optional<std::uint32_t> last_delivered() const noexcept { return last_delivered_; }

 private:
  struct Held {
    std::uint16_t seq;
    bool marker;
    bool padding;
    bool valid;
    bool frame_start;
    std::vector<std::uint8_t> data;
  };
  // False for a sequence number taken already (an exact duplicate).
  bool take_seq(std::uint16_t seq);
  void builder_push(const RtpView& p, AssemblyOutput& out);
  void builder_finish(AssemblyOutput& out);
  // A loss seen now: it marks the frame after the one in progress (or the next one when none is).
  void note_gap() noexcept;
  void direct_push(const RtpView& p, AssemblyOutput& out);
  bool deliverable(std::uint32_t ts) const noexcept;

  std::uint32_t ssrc_;
  std::optional<std::uint32_t> last_delivered_;

  // sequence numbers taken within the last 2^16
  std::optional<std::uint16_t> newest_seq_;
  std::bitset<65536> seen_;

  // frame builder
  std::optional<std::uint32_t> group_ts_;
  std::vector<Held> group_;
  std::size_t group_bytes_ = 0;
  // The frame given up on: its later packets are discarded on arrival.
  std::optional<std::uint32_t> abandoned_ts_;
  std::optional<std::uint16_t> last_seq_;
  std::uint64_t discarded_ = 0;
  std::uint64_t discarded_padding_ = 0;
  bool gap_ = false;          // marks the next frame the builder releases
  bool pending_gap_ = false;  // marks the frame after the one in progress

  // direct path
  struct SeqTs {
    std::uint16_t seq;
    std::uint32_t ts;
  };
  std::optional<SeqTs> last_marker_;
  std::optional<SeqTs> expected_next_;
  std::vector<std::uint8_t> assembly_;
  std::size_t assembly_packets_ = 0;
};

}  // namespace tir
