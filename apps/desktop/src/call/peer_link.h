// The peer link of one remote party as session control uses it. The program wraps the WebRTC
// link of rtc/ (RtcPeerLinks); tests put a scripted double in its place.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "signaling/call_event.h"
#include "rtc/peer.h"

namespace tir {

// What a link is built with.
struct LinkSpec {
  std::string peer_id;
  // The ICE server list as the server sent it (JSON null when none is held).
  nlohmann::json servers;
  // Customer PC: the sending side (video track, data channels created here).
  bool sending = false;
  // Sending side: the agent's initial monitor (empty when there is none).
  std::string initial_monitor;
  // Create "files-v1".
  bool files_channel = true;
};

class PeerLink {
 public:
  virtual ~PeerLink() = default;

  virtual PeerConnectionState connection_state() const = 0;
  virtual SignalingState signaling_state() const = 0;
  // Applies a description of the peer (waits for the stack's verdict).
  virtual Task<Status> set_remote_description(SessionDescription description) = 0;
  // Creates an offer or an answer, sets it locally, waits for ICE gathering, returns it whole.
  virtual Task<Result<SessionDescription>> negotiate(bool offer, bool ice_restart) = 0;
  // A new data channel with default options (wired to the call by the caller).
  virtual Task<Result<std::shared_ptr<DataChannel>>> create_data_channel(std::string label) = 0;
  // Wires a channel created here to the call's event queue.
  virtual Task<void> attach_channel(std::string peer_id, std::shared_ptr<DataChannel> channel) = 0;
  // Closes the link; the outcome is of no interest.
  virtual Task<void> close() = 0;
  // The WebRTC link itself (video state, RTCP); null for test doubles.
  virtual RtcPeer* rtc() noexcept = 0;

  // Added for the control half (defaults over rtc()):
  // Types of the selected ICE candidate pair; an error while none is selected.
  virtual Task<Result<CandidatePairTypes>> selected_candidate_pair() {
    if (RtcPeer* r = rtc(); r && r->pc) co_return co_await r->pc->selected_candidate_pair();
    co_return fail("선택된 ICE 후보 쌍이 없습니다.");
  }
  // Viewing side: asks the sender of `media_ssrc` for a key frame (a picture loss indication).
  virtual Status request_key_frame(std::uint32_t media_ssrc) {
    if (RtcPeer* r = rtc(); r && r->pc) return r->pc->request_key_frame(media_ssrc);
    return fail("연결이 없습니다.");
  }
};

class PeerLinkFactory {
 public:
  virtual ~PeerLinkFactory() = default;
  virtual Task<Result<std::shared_ptr<PeerLink>>> build(LinkSpec spec) = 0;
};

// Links over rtc/: events go to `events`; the viewing side writes received video to `video`.
std::shared_ptr<PeerLinkFactory> make_rtc_peer_links(Sender<CallEvent> events,
                                                     std::optional<ReceivedVideoOutputs> video);

}  // namespace tir
