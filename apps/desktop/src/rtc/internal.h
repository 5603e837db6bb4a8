// Internal to rtc/: hooks between the peer link and its data channels.
#pragma once

#include <memory>

#include "rtc/data_channel.h"
#include "rtc/gst_support.h"

namespace tir::rtc_detail {

// Wraps a webrtcbin data channel and connects its signals at once (messages that arrive before
// the attachment routine runs are kept for it).
std::shared_ptr<DataChannel> wrap_data_channel(GstWebRTCDataChannel* ch, const Executor& ex);

// Disconnects every signal of the channel and drops its handlers (peer link teardown).
void detach_data_channel(DataChannel& ch);

}  // namespace tir::rtc_detail
