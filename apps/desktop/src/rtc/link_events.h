// What a peer link reports of itself: its connection state and the events of its channels and
// remote tracks, delivered to the observer given at set-up.
#pragma once

#include <memory>
#include <vector>

#include "rtc/message_channel.h"

namespace tir {

// Peer connection state, numbered as the rest of the program reads it (only Connected counts).
enum class PeerConnectionState : int {
  Unspecified = 0, New = 1, Connecting = 2, Connected = 3, Disconnected = 4, Failed = 5, Closed = 6
};
enum class SignalingState : int {
  Unspecified = 0, Stable = 1, HaveLocalOffer = 2, HaveRemoteOffer = 3, HaveLocalPranswer = 4,
  HaveRemotePranswer = 5, Closed = 6
};

class RemoteVideoTrack;  // rtc/track_reader.h

// Receives a link's events. Every method runs on one of the transport's threads: copy what is
// needed, hand it over and return at once (a slow observer stalls the link's other channels and
// its negotiation). For one channel the events arrive in order: opened first, then its messages,
// then closed. A channel announced by the peer is first heard of when it opens; a channel created
// here is known from its creation.
class LinkObserver {
 public:
  virtual ~LinkObserver() = default;
  // The channel opened (reported once).
  virtual void on_channel_open(const std::shared_ptr<MessageChannel>& /*channel*/) {}
  // One message received on the channel (at most kMaxChannelMessageBytes; larger ones never
  // reach the observer).
  virtual void on_message(const std::shared_ptr<MessageChannel>& /*channel*/, bool /*is_text*/,
                          std::vector<unsigned char> /*data*/) {}
  // The channel closed (reported once; not for channels still open when the link is closed).
  virtual void on_channel_closed(const std::shared_ptr<MessageChannel>& /*channel*/) {}
  // Viewing side: the peer's video arrived as a remote track, to be read with rtc_track_reader.
  virtual void on_remote_track(const std::shared_ptr<RemoteVideoTrack>& /*track*/) {}
  // The connection state changed.
  virtual void on_state(PeerConnectionState /*state*/) {}
};

}  // namespace tir
