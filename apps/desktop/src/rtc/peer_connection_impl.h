// Internal to rtc/: the state behind a PeerConnection, shared by the set-up, the connection and
// its negotiation, and the candidate-pair lookup.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/notify.h"
#include "rtc/data_channel.h"
#include "rtc/feedback.h"
#include "rtc/gst_support.h"
#include "rtc/peer_connection.h"
#include "rtc/track_reader_impl.h"
#include "rtc/video_track_impl.h"

namespace tir {

// Feedback of the sending side, fed from the RTP session's RTCP thread.
struct SendFeedbackSink {
  SendFeedbackSink(std::shared_ptr<VideoFeedback> f, std::uint32_t ssrc) : fb(std::move(f)), tracker(ssrc) {}
  std::shared_ptr<VideoFeedback> fb;
  std::mutex mu;
  CongestionTracker tracker;
};

struct PeerConnection::Impl {
  Executor ex;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;  // owned by the pipeline
  GstElement* rtpbin = nullptr;
  bool sending = false;
  std::shared_ptr<LinkObserver> observer;

  // sending side
  std::shared_ptr<VideoTrack::Impl> video;
  std::shared_ptr<SendFeedbackSink> feedback;

  std::mutex mu;
  std::vector<std::pair<gpointer, gulong>> handlers;  // signal connections to undo at teardown
  std::vector<std::weak_ptr<rtc_detail::DataChannel>> channels;
  std::vector<std::shared_ptr<RemoteVideoTrack>> tracks;
  // Candidates gathered so far, per m-line (the transport writes them only into the description
  // that was current while they were gathered).
  std::vector<std::pair<guint, std::string>> candidates;
  bool rtcp_hooked = false;
  bool rtp_session_tuned = false;
  bool transport_tuned = false;
  std::atomic<bool> closed{false};
  std::once_flag teardown_once;

  Notify gathering;  // the ICE gathering state changed

  ~Impl() { teardown(); }

  void connect(gpointer obj, const char* signal, GCallback cb) {
    const gulong id = g_signal_connect_data(obj, signal, cb, this, nullptr, GConnectFlags{});
    std::lock_guard lock(mu);
    handlers.emplace_back(obj, id);
  }

  GstWebRTCICEGatheringState gathering_state() const {
    GstWebRTCICEGatheringState st{};
    g_object_get(webrtc, "ice-gathering-state", &st, nullptr);
    return st;
  }

  // Wraps a channel of this link and keeps it for teardown.
  std::shared_ptr<rtc_detail::DataChannel> adopt_channel(GstWebRTCDataChannel* ch);

  GstWebRTCICETransport* ice_transport() const;  // the bundle's, or null; a new reference
  void tune_transport();
  void hook_rtcp();
  void tune_rtp_session();
  void teardown();
};

namespace rtc_detail {

struct LinkAccess {
  static PeerConnection::Impl& of(const PeerConnection& pc) noexcept { return *pc.impl_; }
};

PeerConnectionState map_connection_state(GstWebRTCPeerConnectionState s);

// The selected candidate pair as the statistics report it ("get-stats" reply), or none when they
// name no selected pair.
std::optional<CandidatePairTypes> selected_pair_from_stats(const GstStructure* stats);
// The same asked of the ICE agent for the link's transport (statistics cover only the
// transports of media pads).
std::optional<CandidatePairTypes> selected_pair_from_agent(GstElement* webrtc, GstWebRTCICETransport* transport);

}  // namespace rtc_detail
}  // namespace tir
