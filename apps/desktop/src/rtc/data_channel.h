// Internal to rtc/: the transport's data channel behind the MessageChannel interface. Its signals
// are connected when it is wrapped and report to the link's observer; the link detaches it at
// teardown.
#pragma once

#include <memory>

#include "rtc/gst_support.h"
#include "rtc/link_events.h"
#include "rtc/message_channel.h"

namespace tir::rtc_detail {

class DataChannel;

// Wraps a webrtcbin data channel and connects its signals at once. A channel that is open
// already (one the peer announced) is reported open right away.
std::shared_ptr<DataChannel> wrap_data_channel(GstWebRTCDataChannel* ch, std::shared_ptr<LinkObserver> observer);

std::shared_ptr<MessageChannel> as_message_channel(std::shared_ptr<DataChannel> ch);

// Disconnects every signal of the channel and lets the observer go (link teardown).
void detach_data_channel(DataChannel& ch);

}  // namespace tir::rtc_detail
