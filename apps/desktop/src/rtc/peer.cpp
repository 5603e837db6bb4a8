#include "rtc/peer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include "base/select.h"
#include "rtc/gst_support.h"
#include "rtc/ice_config.h"
#include "rtc/internal.h"

namespace tir {

namespace {

constexpr guint kReceiverLatencyMs = 100;
constexpr guint64 kAppSrcMaxBytes = 8'000'000;
constexpr guint kAppSinkMaxBuffers = 512;
constexpr const char* kTwccUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// The video caps both sides agree on. The SSRC is added on the sending side only: it must equal
// the SSRC written in the packets, or the description carries no a=ssrc lines, the receiver runs
// without retransmission and picture loss requests never reach the sender.
std::string video_caps_text(std::optional<std::uint32_t> ssrc) {
  std::string caps =
      "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
      "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true,rtcp-fb-nack=(boolean)true,"
      "rtcp-fb-transport-cc=(boolean)true,extmap-1=(string)\"";
  caps += kTwccUri;
  caps += "\"";
  if (ssrc) caps += ",ssrc=(uint)" + std::to_string(*ssrc);
  return caps;
}

// Sets a property from its text form when the object has it.
void set_if_present(gpointer obj, const char* name, const char* value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(obj), name)) {
    gst_util_set_object_arg(G_OBJECT(obj), name, value);
  }
}

PeerConnectionState map_connection_state(int v) {
  // GstWebRTCPeerConnectionState: new 0 .. closed 5.
  return v >= 0 && v <= 5 ? static_cast<PeerConnectionState>(v + 1) : PeerConnectionState::Unspecified;
}

SignalingState map_signaling_state(GstWebRTCSignalingState s) {
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::HaveRemotePranswer;
  }
  return SignalingState::Unspecified;
}

IceCandidateType candidate_type(const char* t) {
  if (!t) return IceCandidateType::Unknown;
  const std::string_view v(t);
  if (v == "host") return IceCandidateType::Host;
  if (v == "srflx" || v == "server-reflexive") return IceCandidateType::ServerReflexive;
  if (v == "prflx" || v == "peer-reflexive") return IceCandidateType::PeerReflexive;
  if (v == "relay" || v == "relayed") return IceCandidateType::Relay;
  return IceCandidateType::Unknown;
}

// Feedback of the sending side, fed from the RTP session's RTCP thread.
struct SendFeedbackSink {
  explicit SendFeedbackSink(std::shared_ptr<VideoFeedback> f, std::uint32_t ssrc)
      : fb(std::move(f)), tracker(ssrc) {}
  std::shared_ptr<VideoFeedback> fb;
  std::mutex mu;
  CongestionTracker tracker;
};

}  // namespace

// One remote RTP stream of the viewing side: an appsink behind the jitter buffer, whose queue
// the stream's reader task drains.
struct RemoteTrack {
  GstElement* appsink = nullptr;  // owned reference
  std::uint32_t ssrc = 0;
  std::string mime;               // "video/VP8"
  Notify wake;
  std::atomic<bool> closed{false};
  ~RemoteTrack() {
    if (appsink) gst_object_unref(appsink);
  }
};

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

struct PeerConnection::Impl {
  Executor ex;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  GstElement* rtpbin = nullptr;
  bool sending = false;

  // viewing side
  std::string peer_id;
  CallEventSender events;
  std::optional<ReceivedVideoOutputs> outputs;

  // sending side
  std::shared_ptr<VideoTrack::Impl> video;
  std::shared_ptr<SendFeedbackSink> feedback;

  std::mutex mu;
  std::vector<std::pair<gpointer, gulong>> handlers;  // signal connections to undo at teardown
  std::vector<std::weak_ptr<DataChannel>> channels;
  std::vector<std::shared_ptr<RemoteTrack>> tracks;
  // Candidates gathered so far, per m-line (the transport writes them only into the description
  // that was current while they were gathered).
  std::vector<std::pair<guint, std::string>> candidates;
  bool rtcp_hooked = false;
  bool rtp_session_tuned = false;
  bool transport_tuned = false;
  std::atomic<bool> closed{false};
  std::once_flag teardown_once;

  Notify gathering;  // the ICE gathering state changed

  void connect(gpointer obj, const char* signal, GCallback cb, gpointer data = nullptr,
               GClosureNotify destroy = nullptr) {
    const gulong id = g_signal_connect_data(obj, signal, cb, data ? data : this, destroy, GConnectFlags{});
    std::lock_guard lock(mu);
    handlers.emplace_back(obj, id);
  }

  GstWebRTCICEGatheringState gathering_state() const {
    GstWebRTCICEGatheringState st{};
    g_object_get(webrtc, "ice-gathering-state", &st, nullptr);
    return st;
  }

  std::optional<CandidatePairTypes> selected_pair_from_agent() const;
  GstWebRTCICETransport* ice_transport() const;  // the bundle's, or null; a new reference
  void tune_transport();
  void hook_rtcp();
  void tune_rtp_session();
  void teardown();
};

namespace {

// ---- signal handlers (GStreamer threads: copy, hand over, return) ----

void on_gathering_state(GObject*, GParamSpec*, gpointer data) {
  auto* d = static_cast<PeerConnection::Impl*>(data);
  d->gathering.notify_waiters();
  d->gathering.notify_one();
}

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  if (!candidate) return;
  auto* d = static_cast<PeerConnection::Impl*>(data);
  std::lock_guard lock(d->mu);
  std::pair<guint, std::string> c{mline, candidate};
  if (std::find(d->candidates.begin(), d->candidates.end(), c) == d->candidates.end()) {
    d->candidates.push_back(std::move(c));
  }
}

void on_new_transceiver(GstElement*, GstWebRTCRTPTransceiver* trans, gpointer) {
  GstCaps* caps = gst_caps_from_string(video_caps_text(std::nullopt).c_str());
  g_object_set(trans, "do-nack", TRUE, "codec-preferences", caps, nullptr);
  gst_caps_unref(caps);
}

void on_new_jitterbuffer(GstElement*, GstElement* jb, guint, guint, gpointer) {
  // The default declares packets lost whenever the sender pauses longer than the latency.
  set_if_present(jb, "rtx-next-seqnum", "false");
  set_if_present(jb, "rtx-delay", "5");
  set_if_present(jb, "rtx-min-delay", "0");
  set_if_present(jb, "rtx-retry-timeout", "25");
}

void on_receiving_rtcp(GObject*, GstBuffer* buf, gpointer data) {
  auto& sink = **static_cast<std::shared_ptr<SendFeedbackSink>*>(data);
  GstMapInfo map;
  if (!gst_buffer_map(buf, &map, GST_MAP_READ)) return;
  {
    std::lock_guard lock(sink.mu);
    apply_rtcp_feedback({map.data, map.size}, sink.tracker, *sink.fb);
  }
  gst_buffer_unmap(buf, &map);
}

void free_feedback(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<SendFeedbackSink>*>(data); }

GstFlowReturn on_new_sample(GstAppSink*, gpointer data) {
  (*static_cast<std::shared_ptr<RemoteTrack>*>(data))->wake.notify_one();
  return GST_FLOW_OK;
}
gboolean on_new_event(GstAppSink*, gpointer data) {
  (*static_cast<std::shared_ptr<RemoteTrack>*>(data))->wake.notify_one();
  return FALSE;
}
void on_eos(GstAppSink*, gpointer data) { (*static_cast<std::shared_ptr<RemoteTrack>*>(data))->wake.notify_one(); }
void free_track(gpointer data) { delete static_cast<std::shared_ptr<RemoteTrack>*>(data); }

Task<void> rtc_track_reader(std::shared_ptr<RemoteTrack> track, Sender<ReceivedFrame> frames,
                            std::shared_ptr<VideoReceiveStats> stats);

void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  auto* d = static_cast<PeerConnection::Impl*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || d->closed.load()) return;

  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::string encoding, media;
  guint ssrc = 0;
  if (caps && gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    if (const char* e = gst_structure_get_string(s, "encoding-name")) encoding = e;
    if (const char* m = gst_structure_get_string(s, "media")) media = m;
    gst_structure_get_uint(s, "ssrc", &ssrc);
  }
  if (caps) gst_caps_unref(caps);

  const bool vp8 = media == "video" && g_ascii_strcasecmp(encoding.c_str(), "VP8") == 0;
  if (!vp8 || !d->outputs) {
    // Not a stream the program reads: consume it so the transport does not stall.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(d->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
    return;
  }

  auto track = std::make_shared<RemoteTrack>();
  track->ssrc = ssrc;
  track->mime = "video/" + encoding;
  GstElement* appsink = gst_element_factory_make("appsink", nullptr);
  GstCaps* rtp = gst_caps_from_string("application/x-rtp");
  g_object_set(appsink, "caps", rtp, "sync", FALSE, "async", FALSE, "max-buffers", kAppSinkMaxBuffers, "drop",
               FALSE, "enable-last-sample", FALSE, nullptr);
  gst_caps_unref(rtp);
  track->appsink = GST_ELEMENT(gst_object_ref(appsink));
  GstAppSinkCallbacks cbs{};
  cbs.eos = on_eos;
  cbs.new_sample = on_new_sample;
  cbs.new_event = on_new_event;
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &cbs, new std::shared_ptr<RemoteTrack>(track), free_track);
  gst_bin_add(GST_BIN(d->pipeline), appsink);
  gst_element_sync_state_with_parent(appsink);
  GstPad* sinkpad = gst_element_get_static_pad(appsink, "sink");
  gst_pad_link(pad, sinkpad);
  gst_object_unref(sinkpad);
  {
    std::lock_guard lock(d->mu);
    d->tracks.push_back(track);
  }
  d->tune_rtp_session();
  spawn(d->ex, rtc_track_reader(track, d->outputs->frames, d->outputs->stats));
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* ch, gpointer data) {
  auto* d = static_cast<PeerConnection::Impl*>(data);
  if (d->closed.load()) return;
  // Signals are connected here, on the transport's thread, so no message is missed.
  auto channel = rtc_detail::wrap_data_channel(ch, d->ex);
  {
    std::lock_guard lock(d->mu);
    d->channels.push_back(channel);
  }
  spawn(d->ex, rtc_attach_channel_handlers(d->peer_id, std::move(channel), d->events));
}

// ---- the received video reader ----

void deliver_output(AssemblyOutput& out, VideoReceiveStats& stats) {
  if (out.packets_lost) stats.packets_lost.fetch_add(out.packets_lost, std::memory_order_relaxed);
}

Task<void> rtc_track_reader(std::shared_ptr<RemoteTrack> track, Sender<ReceivedFrame> frames,
                            std::shared_ptr<VideoReceiveStats> stats) {
  if (g_ascii_strcasecmp(track->mime.c_str(), "video/VP8") != 0) co_return;
  Vp8FrameAssembler assembler(track->ssrc);
  GstAppSink* sink = GST_APP_SINK(track->appsink);
  for (;;) {
    GstMiniObject* obj = track->closed.load() ? nullptr : gst_app_sink_try_pull_object(sink, 0);
    if (!obj) {
      if (track->closed.load() || gst_app_sink_is_eos(sink)) co_return;
      co_await track->wake.notified();
      continue;
    }
    AssemblyOutput out;
    if (GST_IS_SAMPLE(obj)) {
      GstBuffer* buf = gst_sample_get_buffer(GST_SAMPLE(obj));
      GstMapInfo map;
      if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
        if (auto pkt = rtp_parse({map.data, map.size})) {
          stats->packets_received.fetch_add(1, std::memory_order_relaxed);
          stats->payload_bytes.fetch_add(pkt->payload.size(), std::memory_order_relaxed);
          out = assembler.push(*pkt);
        }
        gst_buffer_unmap(buf, &map);
      }
    } else if (GST_IS_EVENT(obj)) {
      const GstStructure* s = gst_event_get_structure(GST_EVENT(obj));
      if (s && gst_structure_has_name(s, "GstRTPPacketLost")) assembler.note_loss();
    }
    gst_mini_object_unref(obj);
    deliver_output(out, *stats);
    for (auto& f : out.frames) {
      if (!co_await frames.send(std::move(f))) co_return;  // the viewer is gone
      stats->wake_viewer();
    }
  }
}

}  // namespace

GstWebRTCICETransport* PeerConnection::Impl::ice_transport() const {
  GstWebRTCDTLSTransport* dtls = nullptr;
  // Bundled: the transport of the first transceiver carries everything; without media, the
  // data channels' one.
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
  if (transceivers) {
    if (transceivers->len > 0) {
      auto* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, 0);
      GstWebRTCRTPReceiver* receiver = nullptr;
      g_object_get(t, "receiver", &receiver, nullptr);
      if (receiver) {
        g_object_get(receiver, "transport", &dtls, nullptr);
        gst_object_unref(receiver);
      }
    }
    g_array_unref(transceivers);
  }
  if (!dtls) {
    GstWebRTCSCTPTransport* sctp = nullptr;
    g_object_get(webrtc, "sctp-transport", &sctp, nullptr);
    if (sctp) {
      g_object_get(sctp, "transport", &dtls, nullptr);
      gst_object_unref(sctp);
    }
  }
  if (!dtls) return nullptr;
  GstWebRTCICETransport* transport = nullptr;
  g_object_get(dtls, "transport", &transport, nullptr);
  gst_object_unref(dtls);
  return transport;
}

void PeerConnection::Impl::tune_transport() {
  std::lock_guard lock(mu);
  if (transport_tuned || closed.load()) return;
  GstWebRTCICETransport* transport = ice_transport();
  if (!transport) return;
  // A key frame leaves as one burst of a few hundred packets; the default socket buffers
  // (about 200 KiB) drop its tail on the receiving side. The kernel caps the request at its
  // own maximum.
  set_if_present(transport, "receive-buffer-size", "4194304");
  set_if_present(transport, "send-buffer-size", "4194304");
  gst_object_unref(transport);
  transport_tuned = true;
}

std::optional<CandidatePairTypes> PeerConnection::Impl::selected_pair_from_agent() const {
  std::optional<CandidatePairTypes> out;
  GstWebRTCICETransport* transport = ice_transport();
  if (!transport) return out;
  // GstWebRTCNiceTransport (1.22) keeps its ICE stream in the field right after the base
  // transport; its header needs libnice's, so the field is read by position.
  const GType nice_transport = g_type_from_name("GstWebRTCNiceTransport");
  GstWebRTCICE* agent = nullptr;
  g_object_get(webrtc, "ice-agent", &agent, nullptr);
  if (agent && nice_transport && G_TYPE_CHECK_INSTANCE_TYPE(transport, nice_transport)) {
    auto* stream = G_STRUCT_MEMBER(GstWebRTCICEStream*, transport, sizeof(GstWebRTCICETransport));
    GstWebRTCICECandidateStats* local = nullptr;
    GstWebRTCICECandidateStats* remote = nullptr;
    if (stream && GST_IS_WEBRTC_ICE_STREAM(stream) && gst_webrtc_ice_get_selected_pair(agent, stream, &local, &remote)) {
      CandidatePairTypes t;
      t.local = candidate_type(local ? local->type : nullptr);
      t.remote = candidate_type(remote ? remote->type : nullptr);
      out = t;
    }
    if (local) gst_webrtc_ice_candidate_stats_free(local);
    if (remote) gst_webrtc_ice_candidate_stats_free(remote);
  }
  if (agent) gst_object_unref(agent);
  gst_object_unref(transport);
  return out;
}

void PeerConnection::Impl::hook_rtcp() {
  if (!sending || !feedback) return;
  std::lock_guard lock(mu);
  if (rtcp_hooked || closed.load()) return;
  GObject* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
  if (!session) return;
  const gulong id = g_signal_connect_data(session, "on-receiving-rtcp", G_CALLBACK(on_receiving_rtcp),
                                          new std::shared_ptr<SendFeedbackSink>(feedback), free_feedback,
                                          GConnectFlags{});
  handlers.emplace_back(session, id);
  g_object_unref(session);  // rtpbin keeps the session for the pipeline's life
  rtcp_hooked = true;
}

void PeerConnection::Impl::tune_rtp_session() {
  std::lock_guard lock(mu);
  if (rtp_session_tuned) return;
  GstElement* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-session", 0u, &session);
  if (!session) return;
  // Default RTCP timing holds NACKs and picture loss requests for the next regular report.
  set_if_present(session, "rtcp-min-interval", "30000000");
  set_if_present(session, "rtcp-fraction", "200000");
  gst_object_unref(session);
  rtp_session_tuned = true;
}

void PeerConnection::Impl::teardown() {
  std::call_once(teardown_once, [this] {
    closed.store(true);
    std::vector<std::pair<gpointer, gulong>> hs;
    std::vector<std::weak_ptr<DataChannel>> chs;
    std::vector<std::shared_ptr<RemoteTrack>> trs;
    {
      std::lock_guard lock(mu);
      hs.swap(handlers);
      chs.swap(channels);
      trs.swap(tracks);
    }
    for (auto& [obj, id] : hs) {
      if (g_signal_handler_is_connected(obj, id)) g_signal_handler_disconnect(obj, id);
    }
    for (auto& w : chs) {
      if (auto ch = w.lock()) rtc_detail::detach_data_channel(*ch);
    }
    if (video) video->closed.store(true);
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    for (auto& t : trs) {
      t->closed.store(true);
      t->wake.notify_one();
    }
    gathering.notify_waiters();
    gathering.notify_one();
    if (rtpbin) gst_object_unref(rtpbin);
    rtpbin = nullptr;
    webrtc = nullptr;  // owned by the pipeline
    if (pipeline) gst_object_unref(pipeline);
    pipeline = nullptr;
  });
}

// ---- VideoTrack ----

const std::string& VideoTrack::id() const noexcept { return impl_->id; }
const std::string& VideoTrack::stream_id() const noexcept { return impl_->stream_id; }
std::uint32_t VideoTrack::ssrc() const noexcept { return impl_->ssrc; }

Status VideoTrack::write_rtp(std::span<const std::uint8_t> packet) {
  auto& d = *impl_;
  if (d.closed.load()) return fail("연결이 닫혀 영상을 보낼 수 없습니다.");
  auto pkt = rtp_parse(packet);
  if (!pkt) return fail(Error("잘못된 RTP 패킷입니다.").with_cause(pkt.error()));
  if (pkt->ssrc != d.ssrc || pkt->payload_type != kVp8PayloadType) {
    return fail("RTP 패킷의 SSRC 또는 페이로드 형식이 트랙과 다릅니다.");
  }
  GstAppSrc* src = GST_APP_SRC(d.appsrc);
  if (gst_app_src_get_current_level_bytes(src) > kAppSrcMaxBytes) {
    return fail("영상 송신 대기열이 가득 찼습니다.");
  }
  GstBuffer* buf = gst_buffer_new_memdup(packet.data(), packet.size());
  if (GstClock* clock = gst_element_get_clock(d.pipeline)) {
    const GstClockTime now = gst_clock_get_time(clock);
    const GstClockTime base = gst_element_get_base_time(d.pipeline);
    if (now >= base) GST_BUFFER_PTS(buf) = GST_BUFFER_DTS(buf) = now - base;
    gst_object_unref(clock);
  }
  const GstFlowReturn r = gst_app_src_push_buffer(src, buf);
  if (r != GST_FLOW_OK) return fail(std::string("영상 전송 실패: ") + gst_flow_get_name(r));
  return {};
}

// ---- SessionDescription ----

std::string_view to_string(SessionDescription::Type t) {
  switch (t) {
    case SessionDescription::Type::Offer: return "offer";
    case SessionDescription::Type::Answer: return "answer";
    case SessionDescription::Type::Pranswer: return "pranswer";
    case SessionDescription::Type::Rollback: return "rollback";
  }
  return "offer";
}

Result<SessionDescription> session_description_from_json(const nlohmann::json& v) {
  const char* what = "세션 설명을 읽을 수 없습니다.";
  if (!v.is_object()) return fail(Error(what).with_cause("객체가 아닙니다"));
  auto t = v.find("type");
  auto s = v.find("sdp");
  if (t == v.end() || !t->is_string()) return fail(Error(what).with_cause("\"type\"이 문자열이 아닙니다"));
  if (s == v.end() || !s->is_string()) return fail(Error(what).with_cause("\"sdp\"가 문자열이 아닙니다"));
  SessionDescription d;
  const auto& type = t->get_ref<const std::string&>();
  if (type == "offer") d.type = SessionDescription::Type::Offer;
  else if (type == "answer") d.type = SessionDescription::Type::Answer;
  else if (type == "pranswer") d.type = SessionDescription::Type::Pranswer;
  else if (type == "rollback") d.type = SessionDescription::Type::Rollback;
  else return fail(Error(what).with_cause("알 수 없는 \"type\""));
  d.sdp = s->get<std::string>();
  return d;
}

nlohmann::json to_json(const SessionDescription& d) {
  return nlohmann::json{{"type", std::string(to_string(d.type))}, {"sdp", d.sdp}};
}

namespace {

GstWebRTCSDPType to_gst(SessionDescription::Type t) {
  switch (t) {
    case SessionDescription::Type::Offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case SessionDescription::Type::Answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SessionDescription::Type::Pranswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SessionDescription::Type::Rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
  }
  return GST_WEBRTC_SDP_TYPE_OFFER;
}

std::optional<SessionDescription> from_gst(const GstWebRTCSessionDescription* d) {
  if (!d || !d->sdp) return std::nullopt;
  SessionDescription out;
  switch (d->type) {
    case GST_WEBRTC_SDP_TYPE_OFFER: out.type = SessionDescription::Type::Offer; break;
    case GST_WEBRTC_SDP_TYPE_ANSWER: out.type = SessionDescription::Type::Answer; break;
    case GST_WEBRTC_SDP_TYPE_PRANSWER: out.type = SessionDescription::Type::Pranswer; break;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK: out.type = SessionDescription::Type::Rollback; break;
  }
  gchar* text = gst_sdp_message_as_text(d->sdp);
  out.sdp = text ? text : "";
  g_free(text);
  return out;
}


}  // namespace

// ---- PeerConnection ----

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerConnection::~PeerConnection() {
  if (impl_) impl_->teardown();
}

const Executor& PeerConnection::executor() const noexcept { return impl_->ex; }

std::optional<SessionDescription> PeerConnection::local_description() const {
  if (impl_->closed.load()) return std::nullopt;
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(impl_->webrtc, "local-description", &d, nullptr);
  if (d && d->sdp) {
    // A later description of the same ICE session (the transport keeps its credentials: it has
    // no ICE restart) comes without the candidates gathered earlier; put them back so every
    // description sent carries its candidates.
    std::lock_guard lock(impl_->mu);
    for (guint i = 0; i < gst_sdp_message_medias_len(d->sdp); ++i) {
      GstSDPMedia* m = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(d->sdp, i));
      if (gst_sdp_media_get_attribute_val(m, "candidate")) continue;
      for (const auto& [mline, cand] : impl_->candidates) {
        if (mline != i) continue;
        std::string_view value(cand);
        if (value.starts_with("a=")) value.remove_prefix(2);
        if (value.starts_with("candidate:")) value.remove_prefix(10);
        gst_sdp_media_add_attribute(m, "candidate", std::string(value).c_str());
      }
    }
  }
  auto out = from_gst(d);
  if (d) gst_webrtc_session_description_free(d);
  return out;
}

PeerConnectionState PeerConnection::connection_state() const {
  if (impl_->closed.load()) return PeerConnectionState::Closed;
  GstWebRTCPeerConnectionState st{};
  g_object_get(impl_->webrtc, "connection-state", &st, nullptr);
  return map_connection_state(static_cast<int>(st));
}

SignalingState PeerConnection::signaling_state() const {
  if (impl_->closed.load()) return SignalingState::Closed;
  GstWebRTCSignalingState st{};
  g_object_get(impl_->webrtc, "signaling-state", &st, nullptr);
  return map_signaling_state(st);
}

Task<Status> PeerConnection::set_remote_description(SessionDescription desc) {
  auto keep = shared_from_this();
  auto& d = *impl_;
  if (d.closed.load()) co_return fail("연결이 닫혔습니다.");
  // The SDP reader takes almost any text; a description must at least start with its version.
  GstSDPMessage* msg = nullptr;
  if (!desc.sdp.starts_with("v=0") || gst_sdp_message_new_from_text(desc.sdp.c_str(), &msg) != GST_SDP_OK || !msg ||
      !gst_sdp_message_get_version(msg) || std::string_view(gst_sdp_message_get_version(msg)) != "0") {
    if (msg) gst_sdp_message_free(msg);
    co_return fail("SDP를 읽을 수 없습니다.");
  }
  GstWebRTCSessionDescription* gd = gst_webrtc_session_description_new(to_gst(desc.type), msg);
  gst::Promise p;
  g_signal_emit_by_name(d.webrtc, "set-remote-description", gd, p.get());
  gst_webrtc_session_description_free(gd);
  co_await p.wait();
  auto r = p.reply("원격 세션 설명 적용");
  if (!r) co_return std::unexpected(r.error());
  d.hook_rtcp();
  d.tune_transport();
  co_return Status{};
}

Task<Result<CandidatePairTypes>> PeerConnection::selected_candidate_pair() {
  auto keep = shared_from_this();
  auto& d = *impl_;
  if (d.closed.load()) co_return fail("연결이 닫혔습니다.");
  gst::Promise p;
  g_signal_emit_by_name(d.webrtc, "get-stats", nullptr, p.get());
  co_await p.wait();
  auto r = p.reply("연결 통계 조회");
  if (!r) co_return std::unexpected(r.error());

  // Stats nest (the ICE transport's entry holds its candidate pair and candidates): index every
  // structure by its "id". The pair names its two candidates; which one is local is read from
  // each candidate's own type, since GStreamer 1.22 gives the pair's two ids the wrong way round.
  std::map<std::string, const GstStructure*> by_id;
  std::vector<const GstStructure*> pairs;
  std::vector<std::string> selected_ids;
  std::function<void(const GstStructure*)> walk = [&](const GstStructure* s) {
    if (const char* id = gst_structure_get_string(s, "id")) by_id[id] = s;
    if (const char* sel = gst_structure_get_string(s, "selected-candidate-pair-id")) selected_ids.emplace_back(sel);
    GstWebRTCStatsType type{};
    if (gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr) &&
        type == GST_WEBRTC_STATS_CANDIDATE_PAIR) {
      pairs.push_back(s);
    }
    const int n = gst_structure_n_fields(s);
    for (int i = 0; i < n; ++i) {
      const GValue* v = gst_structure_get_value(s, gst_structure_nth_field_name(s, i));
      if (v && G_VALUE_HOLDS(v, GST_TYPE_STRUCTURE)) walk(gst_value_get_structure(v));
    }
  };
  walk(*r);
  const GstStructure* pair = nullptr;
  for (const auto& id : selected_ids) {
    if (auto it = by_id.find(id); it != by_id.end()) pair = it->second;
  }
  if (!pair && pairs.size() == 1) pair = pairs.front();
  std::optional<CandidatePairTypes> found;
  if (pair) {
    CandidatePairTypes t;
    bool have_local = false, have_remote = false;
    for (const char* field : {"local-candidate-id", "remote-candidate-id"}) {
      const char* id = gst_structure_get_string(pair, field);
      auto it = id ? by_id.find(id) : by_id.end();
      if (it == by_id.end()) continue;
      GstWebRTCStatsType type{};
      if (!gst_structure_get(it->second, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) continue;
      const IceCandidateType ct = candidate_type(gst_structure_get_string(it->second, "candidate-type"));
      if (type == GST_WEBRTC_STATS_LOCAL_CANDIDATE) {
        t.local = ct;
        have_local = true;
      } else if (type == GST_WEBRTC_STATS_REMOTE_CANDIDATE) {
        t.remote = ct;
        have_remote = true;
      }
    }
    if (have_local && have_remote) found = t;
  }
  // Statistics cover only the transports of media pads; before any media flows, ask the ICE
  // agent about the data channels' transport instead.
  if (!found) found = d.selected_pair_from_agent();
  if (!found) co_return fail("선택된 ICE 후보 쌍이 없습니다.");
  co_return *found;
}

Task<Result<std::shared_ptr<DataChannel>>> PeerConnection::create_data_channel(std::string label) {
  auto keep = shared_from_this();
  auto& d = *impl_;
  if (d.closed.load()) co_return fail("연결이 닫혔습니다.");
  GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
  GstWebRTCDataChannel* ch = nullptr;
  g_signal_emit_by_name(d.webrtc, "create-data-channel", label.c_str(), opts, &ch);
  gst_structure_free(opts);
  if (!ch) co_return fail("데이터 채널을 만들 수 없습니다.");
  auto channel = rtc_detail::wrap_data_channel(ch, d.ex);
  gst_object_unref(ch);
  {
    std::lock_guard lock(d.mu);
    d.channels.push_back(channel);
  }
  co_return channel;
}

Status PeerConnection::request_key_frame(std::uint32_t media_ssrc, bool full_intra) {
  auto& d = *impl_;
  if (d.closed.load()) return fail("연결이 닫혔습니다.");
  std::shared_ptr<RemoteTrack> track;
  {
    std::lock_guard lock(d.mu);
    for (auto& t : d.tracks) {
      if (t->ssrc == media_ssrc) track = t;
    }
  }
  if (!track) return fail("해당 SSRC의 수신 영상이 없습니다.");
  GstPad* pad = gst_element_get_static_pad(track->appsink, "sink");
  // The RTP session turns the upstream key-unit request into a PLI (a FIR with all headers).
  GstEvent* ev = gst_event_new_custom(
      GST_EVENT_CUSTOM_UPSTREAM,
      gst_structure_new("GstForceKeyUnit", "running-time", GST_TYPE_CLOCK_TIME, GST_CLOCK_TIME_NONE, "all-headers",
                        G_TYPE_BOOLEAN, full_intra ? TRUE : FALSE, "count", G_TYPE_UINT, 1u, nullptr));
  gst_pad_push_event(pad, ev);
  gst_object_unref(pad);
  return {};
}

Status PeerConnection::write_rtcp(std::span<const std::uint8_t> p) {
  if (p.size() < 12 || (p[0] >> 6) != 2) return fail("잘못된 RTCP 패킷입니다.");
  const std::size_t len = ((std::size_t{p[2]} << 8) | p[3]) * 4 + 4;
  if (len > p.size()) return fail("잘못된 RTCP 패킷입니다.");
  const std::uint8_t fmt = p[0] & 0x1f;
  auto be32 = [&](std::size_t o) {
    return (std::uint32_t{p[o]} << 24) | (std::uint32_t{p[o + 1]} << 16) | (std::uint32_t{p[o + 2]} << 8) | p[o + 3];
  };
  if (p[1] == 206 && fmt == 1) return request_key_frame(be32(8), false);
  if (p[1] == 206 && fmt == 4 && len >= 20) return request_key_frame(be32(12), true);
  return fail("이 RTCP 패킷은 보낼 수 없습니다.");
}

Task<void> PeerConnection::close() {
  auto keep = shared_from_this();
  impl_->teardown();
  co_return;
}

// ---- set-up ----

Task<Result<RtcPeer>> rtc_build_peer_connection(std::string peer_id, const nlohmann::json& servers,
                                                CallEventSender events, std::optional<ReceivedVideoOutputs> outputs,
                                                std::optional<std::string> initial_monitor,
                                                bool file_channel_wanted) {
  gst::ensure_init();
  auto ice = parse_ice_servers(servers);
  if (!ice) co_return std::unexpected(ice.error());
  const TransportIceConfig ice_cfg = to_transport_config(*ice);

  auto impl = std::make_unique<PeerConnection::Impl>();
  auto& d = *impl;
  d.ex = gst::plain_executor(co_await asio::this_coro::executor);
  d.sending = initial_monitor.has_value();
  d.peer_id = peer_id;
  d.events = events;
  if (!d.sending) d.outputs = std::move(outputs);

  d.pipeline = gst_pipeline_new(nullptr);
  d.webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!d.pipeline || !d.webrtc) {
    if (d.webrtc) gst_object_unref(d.webrtc);
    if (d.pipeline) gst_object_unref(d.pipeline);
    d.pipeline = d.webrtc = nullptr;
    co_return fail("WebRTC 구성 요소(webrtcbin)를 찾을 수 없습니다.");
  }
  // Nobody reads the pipeline's bus: drop its messages instead of letting them pile up.
  GstBus* bus = gst_element_get_bus(d.pipeline);
  gst_bus_set_flushing(bus, TRUE);
  gst_object_unref(bus);
  gst_bin_add(GST_BIN(d.pipeline), d.webrtc);
  auto pc = std::make_shared<PeerConnection>(std::move(impl));  // tears down on every failure below

  g_object_set(d.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (relay_only_from_env()) {
    g_object_set(d.webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  }
  if (ice_cfg.stun) g_object_set(d.webrtc, "stun-server", ice_cfg.stun->c_str(), nullptr);
  for (const auto& turn : ice_cfg.turn) {
    gboolean ok = FALSE;
    g_signal_emit_by_name(d.webrtc, "add-turn-server", turn.c_str(), &ok);
    if (!ok) co_return fail("TURN 서버 주소를 쓸 수 없습니다.");  // the URI itself is never shown
  }
  {
    GstWebRTCICE* agent = nullptr;
    g_object_get(d.webrtc, "ice-agent", &agent, nullptr);
    if (agent) {
      // No UPnP port mapping: it would search for routers on every interface.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "agent")) {
        GObject* nice = nullptr;
        g_object_get(agent, "agent", &nice, nullptr);
        if (nice) {
          set_if_present(nice, "upnp", "false");
          g_object_unref(nice);
        }
      }
      if (loopback_only_from_env()) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &ok);
      }
      gst_object_unref(agent);
    }
  }
  d.rtpbin = gst_bin_get_by_name(GST_BIN(d.webrtc), "rtpbin");
  if (!d.rtpbin) co_return fail("WebRTC 구성 요소(rtpbin)를 찾을 수 없습니다.");

  d.connect(d.webrtc, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state));
  d.connect(d.webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate));

  RtcPeer peer;
  if (!d.sending) {
    g_object_set(d.webrtc, "latency", kReceiverLatencyMs, nullptr);
    d.connect(d.webrtc, "on-new-transceiver", G_CALLBACK(on_new_transceiver));
    d.connect(d.rtpbin, "new-jitterbuffer", G_CALLBACK(on_new_jitterbuffer));
    d.connect(d.webrtc, "pad-added", G_CALLBACK(on_pad_added));
    d.connect(d.webrtc, "on-data-channel", G_CALLBACK(on_data_channel));
    if (gst_element_set_state(d.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      co_return fail("WebRTC 연결을 시작할 수 없습니다.");
    }
  } else {
    const std::uint32_t ssrc = random_ssrc();
    GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
    if (!appsrc) co_return fail("WebRTC 구성 요소(appsrc)를 찾을 수 없습니다.");
    GstCaps* caps = gst_caps_from_string(video_caps_text(ssrc).c_str());
    g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE,
                 "max-bytes", kAppSrcMaxBytes, "block", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(d.pipeline), appsrc);
    GstPad* src = gst_element_get_static_pad(appsrc, "src");
    GstPad* sink = gst_element_request_pad_simple(d.webrtc, "sink_%u");
    const bool linked = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    if (sink) {
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid")) {
        g_object_set(sink, "msid", std::string(kVideoStreamId).c_str(), nullptr);
      }
      GstWebRTCRTPTransceiver* trans = nullptr;
      g_object_get(sink, "transceiver", &trans, nullptr);
      if (trans) {
        g_object_set(trans, "do-nack", TRUE, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        gst_object_unref(trans);
      }
      gst_object_unref(sink);
    }
    gst_object_unref(src);
    if (!linked) co_return fail("영상 트랙을 추가할 수 없습니다.");

    auto track = std::make_shared<VideoTrack::Impl>();
    track->appsrc = GST_ELEMENT(gst_object_ref(appsrc));
    track->pipeline = GST_ELEMENT(gst_object_ref(d.pipeline));
    track->ssrc = ssrc;
    d.video = track;
    auto feedback = std::make_shared<VideoFeedback>();
    d.feedback = std::make_shared<SendFeedbackSink>(feedback, ssrc);

    if (gst_element_set_state(d.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      co_return fail("WebRTC 연결을 시작할 수 없습니다.");
    }
    Vp8Packetizer::Options po;
    po.ssrc = ssrc;
    po.payload_type = kVp8PayloadType;
    po.first_seq = random_seq_start();
    po.twcc_extension_id = kTwccExtensionId;
    peer.video.emplace(VideoSendState{Vp8Packetizer(po), *initial_monitor, std::make_shared<VideoTrack>(track),
                                      feedback, ViewerFeedback{}});

    for (std::string_view label : {kInputChannelLabel, kFilesChannelLabel}) {
      if (label == kFilesChannelLabel && !file_channel_wanted) continue;
      auto ch = co_await pc->create_data_channel(std::string(label));
      if (!ch) co_return std::unexpected(ch.error());
      co_await rtc_attach_channel_handlers(peer_id, *ch, events);
    }
  }
  peer.pc = std::move(pc);
  co_return peer;
}

// ---- negotiation ----

Task<Result<SessionDescription>> rtc_negotiate_local_description(std::shared_ptr<PeerConnection> pc,
                                                                 bool create_offer, bool ice_restart) {
  return rtc_negotiate_local_description(std::move(pc), create_offer, ice_restart, SystemClock::instance(),
                                         kIceGatheringLimit);
}

Task<Result<SessionDescription>> rtc_negotiate_local_description(std::shared_ptr<PeerConnection> pc,
                                                                 bool create_offer, bool ice_restart,
                                                                 Clock& clock, Clock::Duration limit) {
  auto& d = pc->impl();
  if (d.closed.load()) co_return fail("연결이 닫혔습니다.");

  // 1. offer or answer
  gst::Promise created;
  GstStructure* opts = create_offer
                           ? gst_structure_new("offer-options", "ice-restart", G_TYPE_BOOLEAN, ice_restart ? TRUE : FALSE,
                                               "voice-activity-detection", G_TYPE_BOOLEAN, FALSE, nullptr)
                           : nullptr;
  g_signal_emit_by_name(d.webrtc, create_offer ? "create-offer" : "create-answer", opts, created.get());
  if (opts) gst_structure_free(opts);
  co_await created.wait();
  auto reply = created.reply(create_offer ? "오퍼 생성" : "응답 생성");
  if (!reply) co_return std::unexpected(reply.error());
  GstWebRTCSessionDescription* desc = nullptr;
  gst_structure_get(*reply, create_offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
  if (!desc) co_return fail(create_offer ? "오퍼 생성 실패" : "응답 생성 실패");

  // 2. local description (starts gathering)
  gst::Promise set;
  g_signal_emit_by_name(d.webrtc, "set-local-description", desc, set.get());
  gst_webrtc_session_description_free(desc);
  co_await set.wait();
  if (auto r = set.reply("로컬 세션 설명 적용"); !r) co_return std::unexpected(r.error());
  d.hook_rtcp();
  d.tune_transport();

  // 3-5. gathering complete, bounded
  const auto deadline = clock.now() + limit;
  while (!d.closed.load() && d.gathering_state() != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
    const auto now = clock.now();
    if (now >= deadline) co_return fail(std::string(kIceGatheringTimeoutText));
    (void)co_await with_timeout(clock, deadline - now, d.gathering.notified());
  }

  // 6-7. the description with its candidates
  auto local = pc->local_description();
  if (!local) co_return fail(std::string(kSdpMissingText));
  co_return std::move(*local);
}

}  // namespace tir
