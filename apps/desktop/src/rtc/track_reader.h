// The viewing side's remote video: the handle of one remote track and the reader that turns its
// RTP packets into whole VP8 frames for the viewer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/queue.h"
#include "base/task.h"
#include "rtc/video.h"

namespace tir {

namespace rtc_detail {
struct TrackAccess;
}

// One remote RTP stream as the transport delivers it (in order, repaired where it could be, with
// a loss notice for each packet it gave up on).
class RemoteVideoTrack {
 public:
  struct Impl;
  explicit RemoteVideoTrack(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::uint32_t ssrc() const noexcept;
  const std::string& mime() const noexcept;  // "video/VP8"

 private:
  friend struct rtc_detail::TrackAccess;
  std::shared_ptr<Impl> impl_;
};

// Reads the track until it ends or the frame queue's receiver is gone: every packet is counted
// in `stats` and assembled; whole frames go to `frames` (waiting while the queue is full) and wake
// the viewer. A track that is not VP8 is not read at all.
Task<void> rtc_track_reader(std::shared_ptr<RemoteVideoTrack> track, Sender<ReceivedFrame> frames,
                            std::shared_ptr<VideoReceiveStats> stats);

}  // namespace tir
