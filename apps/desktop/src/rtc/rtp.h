// RTP packets and the VP8 payload format (RFC 3550, RFC 7741): parsing, the program's own VP8
// packetiser and depacketiser, and the 32-bit timestamp order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tir {

inline constexpr std::uint32_t kVideoClockRate = 90000;
inline constexpr std::size_t kRtpMtu = 1200;        // largest RTP packet the packetiser writes
inline constexpr std::uint8_t kVp8PayloadType = 96;
inline constexpr std::uint8_t kTwccExtensionId = 1;  // extmap id announced with the video caps

// t is newer than last when (t - last) mod 2^32, read as a signed 32-bit number, is positive.
constexpr bool rtp_ts_newer(std::uint32_t t, std::uint32_t last) noexcept {
  return static_cast<std::int32_t>(t - last) > 0;
}
// Sequence numbers in the same way, modulo 2^16.
constexpr bool rtp_seq_newer(std::uint16_t s, std::uint16_t last) noexcept {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(s - last)) > 0;
}

// A parsed view of one RTP packet; the spans point into the caller's buffer.
struct RtpView {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::span<const std::uint8_t> payload;  // without header, extension and padding
  bool padding_only = false;              // the P bit was set and nothing is left after padding
};

// Refuses anything that is not a well-formed RTP version 2 packet (short header, CSRC list,
// extension or padding running past the end).
Result<RtpView> rtp_parse(std::span<const std::uint8_t> packet);

// One depacketised VP8 payload: the descriptor's S bit and partition index, and the data after
// the descriptor.
struct Vp8Chunk {
  bool start = false;      // S
  std::uint8_t pid = 0;    // PID
  std::span<const std::uint8_t> data;
  bool frame_start() const noexcept { return start && pid == 0; }
};

// RFC 7741 payload descriptor parsing. Payloads shorter than 4 bytes, descriptors running past
// the payload and descriptors with nothing after them are refused.
Result<Vp8Chunk> vp8_depacketize(std::span<const std::uint8_t> payload);

// The chunk a frame takes from one packet: a 2- or 3-byte marker payload whose first byte is 0
// (a one-byte descriptor without extensions that starts no partition) is taken as is, everything
// else goes through vp8_depacketize.
Result<Vp8Chunk> vp8_frame_chunk(bool marker, std::span<const std::uint8_t> payload);

// Turns encoded VP8 frames into RTP packets: RTP version 2, the given payload type and SSRC,
// consecutive sequence numbers, the marker on a frame's last packet, a one-byte-header extension
// block with the transport-wide sequence-number slot (filled by the transport) when an extension
// id is given, and a payload descriptor with a 15-bit picture ID counting frames from 0.
class Vp8Packetizer {
 public:
  struct Options {
    std::uint32_t ssrc = 0;
    std::uint8_t payload_type = kVp8PayloadType;
    std::uint16_t first_seq = 0;
    std::uint32_t first_timestamp = 0;
    std::uint8_t twcc_extension_id = 0;  // 0: no extension block
    std::size_t mtu = kRtpMtu;
  };
  explicit Vp8Packetizer(const Options& options);

  // Moves the RTP timestamp on by ticks of the 90 kHz clock (modulo 2^32).
  void advance_timestamp(std::uint32_t ticks) noexcept { timestamp_ += ticks; }
  void set_timestamp(std::uint32_t ts) noexcept { timestamp_ = ts; }
  std::uint32_t timestamp() const noexcept { return timestamp_; }
  std::uint32_t ssrc() const noexcept { return opt_.ssrc; }
  std::uint16_t next_seq() const noexcept { return seq_; }
  std::uint16_t picture_id() const noexcept { return picture_id_; }

  // The packets of one frame, all stamped with the current timestamp. An empty frame is refused.
  Result<std::vector<std::vector<std::uint8_t>>> packetize(std::span<const std::uint8_t> frame);

 private:
  Options opt_;
  std::uint16_t seq_;
  std::uint32_t timestamp_;
  std::uint16_t picture_id_ = 0;
};

// A random 16-bit start for sequence numbers (per-thread generator).
std::uint16_t random_seq_start();
// A random non-zero SSRC.
std::uint32_t random_ssrc();

}  // namespace tir
