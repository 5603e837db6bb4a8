// The sending side's outgoing video: a track that takes finished RTP packets.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tir {

inline constexpr std::string_view kVideoTrackId = "screen";
inline constexpr std::string_view kVideoStreamId = "tirnavelo";

// The link's outgoing video track: takes finished RTP packets (VP8, payload type 96, the track's
// SSRC) and hands them to the transport unchanged.
class VideoTrack {
 public:
  struct Impl;
  explicit VideoTrack(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::string& id() const noexcept;         // "screen"
  const std::string& stream_id() const noexcept;  // "tirnavelo"
  std::uint32_t ssrc() const noexcept;
  // Writes one RTP packet. Fails when the packet does not parse, carries another SSRC or payload
  // type, the link is closed, or the transport's send queue is full.
  Status write_rtp(std::span<const std::uint8_t> packet);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tir
