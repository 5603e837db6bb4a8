// The WebRTC peer link of one remote party: set-up for the sending side (customer PC: VP8 video
// out, data channels created here) or the viewing side (agent PC: video in, channels accepted),
// negotiation without trickle, the queries session control makes, and the video track.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "signaling/call_event.h"
#include "rtc/data_channel.h"
#include "rtc/feedback.h"
#include "rtc/rtp.h"
#include "rtc/video.h"

namespace tir {

inline constexpr std::string_view kVideoTrackId = "screen";
inline constexpr std::string_view kVideoStreamId = "tirnavelo";
inline constexpr std::chrono::seconds kIceGatheringLimit{20};
inline constexpr std::string_view kIceGatheringTimeoutText = "ICE 수집 시간 초과";
inline constexpr std::string_view kSdpMissingText = "SDP 누락";

// Peer connection state, numbered as session control reads it (only Connected counts).
enum class PeerConnectionState : int {
  Unspecified = 0, New = 1, Connecting = 2, Connected = 3, Disconnected = 4, Failed = 5, Closed = 6
};
enum class SignalingState : int {
  Unspecified = 0, Stable = 1, HaveLocalOffer = 2, HaveRemoteOffer = 3, HaveLocalPranswer = 4,
  HaveRemotePranswer = 5, Closed = 6
};
enum class IceCandidateType { Unknown, Host, ServerReflexive, PeerReflexive, Relay };

struct CandidatePairTypes {
  IceCandidateType local = IceCandidateType::Unknown;
  IceCandidateType remote = IceCandidateType::Unknown;
  bool relayed() const noexcept {
    return local == IceCandidateType::Relay || remote == IceCandidateType::Relay;
  }
};

// A session description as exchanged whole over signaling: {"type": ..., "sdp": ...}.
struct SessionDescription {
  enum class Type { Offer, Answer, Pranswer, Rollback };
  Type type = Type::Offer;
  std::string sdp;
};
// Reads {"type":"offer"|"answer"|"pranswer"|"rollback","sdp":text}; other members are ignored.
Result<SessionDescription> session_description_from_json(const nlohmann::json& value);
nlohmann::json to_json(const SessionDescription& d);
std::string_view to_string(SessionDescription::Type t);

class PeerConnection;

// The link's outgoing video track: takes finished RTP packets (VP8, payload type 96, the
// track's SSRC) and hands them to the transport unchanged.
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

// The sending side of a link. The host media step owns everything here except `feedback`,
// which it shares with the link's RTCP handling.
struct VideoSendState {
  Vp8Packetizer packetizer;
  std::string selected_monitor;
  std::shared_ptr<VideoTrack> track;
  std::shared_ptr<VideoFeedback> feedback;
  ViewerFeedback viewer_feedback;
};

// What the viewing side's video readers write to: the session's 16-entry frame queue and its
// receive counters.
struct ReceivedVideoOutputs {
  Sender<ReceivedFrame> frames;
  std::shared_ptr<VideoReceiveStats> stats;
};

// One remote party's link. The channel slots are filled by session control from the ready events.
struct RtcPeer {
  std::optional<VideoSendState> video;
  std::shared_ptr<PeerConnection> pc;
  std::shared_ptr<DataChannel> input_channel;
  std::shared_ptr<DataChannel> files_channel;
  std::shared_ptr<DataChannel> clipboard_files_channel;
};

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
 public:
  struct Impl;
  explicit PeerConnection(std::unique_ptr<Impl> impl);
  // Tears the transport down (blocking until its threads stopped) if close() was not awaited.
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Applies a description from the peer.
  Task<Status> set_remote_description(SessionDescription d);
  // The current local description with every candidate gathered so far, if any.
  std::optional<SessionDescription> local_description() const;

  PeerConnectionState connection_state() const;
  SignalingState signaling_state() const;
  // Types of the selected local and remote ICE candidates; an error while none is selected.
  Task<Result<CandidatePairTypes>> selected_candidate_pair();

  // A reliable, ordered, in-band announced channel. On a link that is already connected it
  // opens over the existing association.
  Task<Result<std::shared_ptr<DataChannel>>> create_data_channel(std::string label);

  // Viewing side: asks the sender of `media_ssrc` for a key frame (a PLI; a FIR when
  // `full_intra` is set).
  Status request_key_frame(std::uint32_t media_ssrc, bool full_intra = false);
  // Viewing side: writes one RTCP packet. The transport's RTCP is generated by its RTP session,
  // so only feedback it can express is taken: picture loss indications and full intra requests.
  Status write_rtcp(std::span<const std::uint8_t> packet);

  // Closes the link: channels, tracks and the transport. The outcome is of no interest.
  Task<void> close();

  const Executor& executor() const noexcept;
  Impl& impl() noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Builds a link. `initial_monitor` present: the sending side (video track "screen" in stream
// "tirnavelo", RTCP feedback into the VideoFeedback, "input-v1" and, when wanted, "files-v1"
// created and attached). Absent: the viewing side (remote channels attached as they come, one
// video reader per remote VP8 track writing to `outputs`).
// `servers`: the signaling server's "servers" value. TIR_RELAY_ONLY=1 makes ICE relay-only.
Task<Result<RtcPeer>> rtc_build_peer_connection(std::string peer_id, const nlohmann::json& servers,
                                                CallEventSender events, std::optional<ReceivedVideoOutputs> outputs,
                                                std::optional<std::string> initial_monitor,
                                                bool file_channel_wanted);

// Creates an offer (with ICE restart when asked) or an answer to the remote offer already
// applied, installs it as the local description, waits for ICE gathering to complete within
// kIceGatheringLimit and returns the local description with all its candidates. Errors: the
// transport's, kIceGatheringTimeoutText (nothing is returned), kSdpMissingText.
Task<Result<SessionDescription>> rtc_negotiate_local_description(std::shared_ptr<PeerConnection> pc,
                                                                 bool create_offer, bool ice_restart);
// The same with the clock and limit given (tests).
Task<Result<SessionDescription>> rtc_negotiate_local_description(std::shared_ptr<PeerConnection> pc,
                                                                 bool create_offer, bool ice_restart,
                                                                 Clock& clock, Clock::Duration limit);

}  // namespace tir
