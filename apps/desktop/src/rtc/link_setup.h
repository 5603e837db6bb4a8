// Set-up of a peer link for one of its two sides: the sending side (the customer PC: outgoing VP8
// video track with RTCP feedback; it creates the data channels itself) and the viewing side (the
// agent PC: takes the peer's video track and the channels the peer announces).
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/task.h"
#include "rtc/feedback.h"
#include "rtc/link_events.h"
#include "rtc/peer_connection.h"
#include "rtc/video_track.h"

namespace tir {

struct SendingLink {
  std::shared_ptr<PeerConnection> pc;
  std::shared_ptr<VideoTrack> track;
  // Written from the peer's RTCP (key-frame requests, congestion level).
  std::shared_ptr<VideoFeedback> feedback;
};

// `servers`: the ICE server list as the signaling server sends it ("servers"; a non-array means
// none; see parse_ice_servers). TIR_RELAY_ONLY=1 makes ICE relay-only. Events of the link go to
// `observer` (none: they are dropped). Data channels are created with create_data_channel, on
// the sending side before the first offer.
Task<Result<SendingLink>> rtc_build_sending_link(const nlohmann::json& servers, std::shared_ptr<LinkObserver> observer);
Task<Result<std::shared_ptr<PeerConnection>>> rtc_build_viewing_link(const nlohmann::json& servers,
                                                                     std::shared_ptr<LinkObserver> observer);

// Starts, once per process and on a thread of its own, what the first link would otherwise wait
// for: GStreamer's start-up and the DTLS certificate the transport makes once per process (an RSA
// key pair, 0.4-0.8 s). Returns at once; a link built meanwhile waits only for what is left. The
// result keeps the thread: when its last copy is dropped, the dropping thread waits for the
// thread to end (so the process never exits under it). None when the preparation was started
// before and has been dropped since: what it made stays for the life of the process.
using TransportPreparation = std::shared_ptr<void>;
[[nodiscard]] TransportPreparation rtc_prepare_transport();

}  // namespace tir
