// Internal to rtc/: how a remote track is taken from the transport (an appsink behind the
// jitter buffer) and closed at link teardown.
#pragma once

#include <atomic>
#include <memory>

#include "base/notify.h"
#include "rtc/gst_support.h"
#include "rtc/track_reader.h"

namespace tir {

struct RemoteVideoTrack::Impl {
  GstElement* appsink = nullptr;  // owned reference
  std::uint32_t ssrc = 0;
  std::string mime;
  Notify wake;
  std::atomic<bool> closed{false};
  ~Impl() {
    if (appsink) gst_object_unref(appsink);
  }
  void close() {
    closed.store(true);
    wake.notify_one();
  }
};

namespace rtc_detail {

// The implementation behind the public handles of rtc/.
struct TrackAccess {
  static RemoteVideoTrack::Impl& of(const RemoteVideoTrack& t) noexcept { return *t.impl_; }
};

// Links a new source pad of the transport: a VP8 video stream to an appsink whose track is
// returned; anything else to a sink that consumes it (null is returned).
std::shared_ptr<RemoteVideoTrack> take_remote_pad(GstElement* pipeline, GstPad* pad);

}  // namespace rtc_detail
}  // namespace tir
