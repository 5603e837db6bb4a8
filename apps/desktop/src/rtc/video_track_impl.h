// Internal to rtc/: the transport's side of the outgoing video track (an appsrc in the link's
// pipeline).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "rtc/gst_support.h"
#include "rtc/video_track.h"

namespace tir {

// The most the appsrc holds before writes are refused.
inline constexpr guint64 kAppSrcMaxBytes = 8'000'000;

struct VideoTrack::Impl {
  GstElement* appsrc = nullptr;    // owned reference
  GstElement* pipeline = nullptr;  // owned reference
  std::uint32_t ssrc = 0;
  std::string id{kVideoTrackId};
  std::string stream_id{kVideoStreamId};
  std::atomic<bool> closed{false};
  ~Impl() {
    if (appsrc) gst_object_unref(appsrc);
    if (pipeline) gst_object_unref(pipeline);
  }
};

}  // namespace tir
