// The peer link of one remote party as session control uses it. The program wraps the WebRTC
// link of rtc/ (RtcPeerLinks); tests put a scripted double in its place.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "call/link_router.h"
#include "rtc/feedback.h"
#include "rtc/link_events.h"
#include "rtc/peer_connection.h"
#include "rtc/rtp.h"
#include "rtc/session_description.h"
#include "rtc/video_track.h"
#include "signaling/call_event.h"

namespace tir {

// The sending side of a link. The host media step owns everything here except `feedback`,
// which it shares with the link's RTCP handling.
struct VideoSendState {
  Vp8Packetizer packetizer;
  std::string selected_monitor;
  std::shared_ptr<VideoTrack> track;
  std::shared_ptr<VideoFeedback> feedback;
  ViewerFeedback viewer_feedback;
};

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
  // The peer's description applied last, if any.
  virtual std::optional<SessionDescription> remote_description() const { return std::nullopt; }
  // The local description with its candidates, if any.
  virtual std::optional<SessionDescription> local_description() const { return std::nullopt; }
  // Creates an offer or an answer, sets it locally, waits for ICE gathering, returns it whole.
  virtual Task<Result<SessionDescription>> negotiate(bool offer, bool ice_restart) = 0;
  // Creates a data channel with default options and routes its events to the call (its ready
  // event is queued at once; see LinkRouter).
  virtual Task<Status> open_channel(std::string label) = 0;
  // Closes the link; the outcome is of no interest.
  virtual Task<void> close() = 0;
  // Sending side: the video state of the host media step; none on the viewing side.
  virtual VideoSendState* video() noexcept { return nullptr; }
  // Types of the selected ICE candidate pair; an error while none is selected.
  virtual Task<Result<CandidatePairTypes>> selected_candidate_pair() { co_return fail("선택된 ICE 후보 쌍이 없습니다."); }
  // Viewing side: asks the sender of `media_ssrc` for a key frame (a picture loss indication).
  virtual Status request_key_frame(std::uint32_t /*media_ssrc*/) { return fail("연결이 없습니다."); }
  // Sending side: writes one finished RTP packet to the video track.
  virtual Status write_video_packet(std::span<const std::uint8_t> packet) {
    VideoSendState* v = video();
    if (!v || !v->track) return fail("영상 트랙이 없습니다.");
    return v->track->write_rtp(packet);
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
