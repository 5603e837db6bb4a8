#include "rtc/peer_connection.h"

#include <algorithm>
#include <string_view>

#include "base/select.h"
#include "rtc/peer_connection_impl.h"

namespace tir {

namespace rtc_detail {

PeerConnectionState map_connection_state(GstWebRTCPeerConnectionState s) {
  // GstWebRTCPeerConnectionState: new 0 .. closed 5.
  const int v = static_cast<int>(s);
  return v >= 0 && v <= 5 ? static_cast<PeerConnectionState>(v + 1) : PeerConnectionState::Unspecified;
}

}  // namespace rtc_detail

namespace {

constexpr const char* kClosedText = "연결이 닫혔습니다.";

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

// A data channel's sending thread waits inside the SCTP encoder while the association's send
// buffer is full. With the peer gone no acknowledgement ever frees it, and taking the pipeline
// down would wait for that thread for ever (the encoder deactivates its pads before it lets its
// waiting senders go). Flushing each encoder first ends those waits.
void release_blocked_channel_senders(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  for (bool done = false; !done;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && std::string_view(GST_OBJECT_NAME(factory)) == "sctpenc") {
          if (GstPad* src = gst_element_get_static_pad(element, "src")) {
            gst_pad_send_event(src, gst_event_new_flush_start());
            gst_object_unref(src);
          }
        }
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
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

}  // namespace

// ---- the transport's parts ----

std::shared_ptr<rtc_detail::DataChannel> PeerConnection::Impl::adopt_channel(GstWebRTCDataChannel* ch) {
  auto channel = rtc_detail::wrap_data_channel(ch, observer);
  std::lock_guard lock(mu);
  channels.push_back(channel);
  return channel;
}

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
  gst::set_if_present(transport, "receive-buffer-size", "4194304");
  gst::set_if_present(transport, "send-buffer-size", "4194304");
  gst_object_unref(transport);
  transport_tuned = true;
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
  if (rtp_session_tuned || !rtpbin) return;
  GstElement* session = nullptr;
  g_signal_emit_by_name(rtpbin, "get-session", 0u, &session);
  if (!session) return;
  // Default RTCP timing holds NACKs and picture loss requests for the next regular report.
  gst::set_if_present(session, "rtcp-min-interval", "30000000");
  gst::set_if_present(session, "rtcp-fraction", "200000");
  gst_object_unref(session);
  rtp_session_tuned = true;
}

void PeerConnection::Impl::teardown() {
  std::call_once(teardown_once, [this] {
    closed.store(true);
    std::vector<std::pair<gpointer, gulong>> hs;
    std::vector<std::weak_ptr<rtc_detail::DataChannel>> chs;
    std::vector<std::shared_ptr<RemoteVideoTrack>> trs;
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
    if (pipeline) {
      release_blocked_channel_senders(pipeline);
      gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    for (auto& t : trs) rtc_detail::TrackAccess::of(*t).close();
    gathering.notify_waiters();
    gathering.notify_one();
    if (rtpbin) gst_object_unref(rtpbin);
    rtpbin = nullptr;
    webrtc = nullptr;
    if (pipeline) gst_object_unref(pipeline);
    pipeline = nullptr;
    observer.reset();
  });
}

// ---- PeerConnection ----

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerConnection::~PeerConnection() = default;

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
  auto out = gst::from_gst(d);
  if (d) gst_webrtc_session_description_free(d);
  return out;
}

std::optional<SessionDescription> PeerConnection::remote_description() const {
  if (impl_->closed.load()) return std::nullopt;
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(impl_->webrtc, "remote-description", &d, nullptr);
  auto out = gst::from_gst(d);
  if (d) gst_webrtc_session_description_free(d);
  return out;
}

PeerConnectionState PeerConnection::connection_state() const {
  if (impl_->closed.load()) return PeerConnectionState::Closed;
  GstWebRTCPeerConnectionState st{};
  g_object_get(impl_->webrtc, "connection-state", &st, nullptr);
  return rtc_detail::map_connection_state(st);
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
  if (d.closed.load()) co_return fail(kClosedText);
  auto gd = gst::parse_description(desc);
  if (!gd) co_return std::unexpected(std::move(gd.error()));
  gst::Promise p;
  g_signal_emit_by_name(d.webrtc, "set-remote-description", *gd, p.get());
  gst_webrtc_session_description_free(*gd);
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
  if (d.closed.load()) co_return fail(kClosedText);
  gst::Promise p;
  g_signal_emit_by_name(d.webrtc, "get-stats", nullptr, p.get());
  co_await p.wait();
  auto r = p.reply("연결 통계 조회");
  if (!r) co_return std::unexpected(r.error());
  auto found = rtc_detail::selected_pair_from_stats(*r);
  if (!found && !d.closed.load()) {
    GstWebRTCICETransport* transport = d.ice_transport();
    found = rtc_detail::selected_pair_from_agent(d.webrtc, transport);
    if (transport) gst_object_unref(transport);
  }
  if (!found) co_return fail("선택된 ICE 후보 쌍이 없습니다.");
  co_return *found;
}

Task<Result<std::shared_ptr<MessageChannel>>> PeerConnection::create_data_channel(std::string label) {
  auto keep = shared_from_this();
  auto& d = *impl_;
  if (d.closed.load()) co_return fail(kClosedText);
  GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
  GstWebRTCDataChannel* ch = nullptr;
  g_signal_emit_by_name(d.webrtc, "create-data-channel", label.c_str(), opts, &ch);
  gst_structure_free(opts);
  if (!ch) co_return fail("데이터 채널을 만들 수 없습니다.");
  auto channel = d.adopt_channel(ch);
  gst_object_unref(ch);
  co_return rtc_detail::as_message_channel(std::move(channel));
}

Status PeerConnection::request_key_frame(std::uint32_t media_ssrc, bool full_intra) {
  auto& d = *impl_;
  if (d.closed.load()) return fail(kClosedText);
  std::shared_ptr<RemoteVideoTrack> track;
  {
    std::lock_guard lock(d.mu);
    for (auto& t : d.tracks) {
      if (t->ssrc() == media_ssrc) track = t;
    }
  }
  if (!track) return fail("해당 SSRC의 수신 영상이 없습니다.");
  GstPad* pad = gst_element_get_static_pad(rtc_detail::TrackAccess::of(*track).appsink, "sink");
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

// ---- negotiation ----

Task<Result<SessionDescription>> rtc_negotiate_local_description(std::shared_ptr<PeerConnection> pc,
                                                                 bool create_offer, bool ice_restart) {
  return rtc_negotiate_local_description(std::move(pc), create_offer, ice_restart, SystemClock::instance(),
                                         kIceGatheringLimit);
}

Task<Result<SessionDescription>> rtc_negotiate_local_description(std::shared_ptr<PeerConnection> pc,
                                                                 bool create_offer, bool ice_restart,
                                                                 Clock& clock, Clock::Duration limit) {
  auto& d = rtc_detail::LinkAccess::of(*pc);
  if (d.closed.load()) co_return fail(kClosedText);

  // An offer or an answer.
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

  // The local description: gathering starts.
  gst::Promise set;
  g_signal_emit_by_name(d.webrtc, "set-local-description", desc, set.get());
  gst_webrtc_session_description_free(desc);
  co_await set.wait();
  if (auto r = set.reply("로컬 세션 설명 적용"); !r) co_return std::unexpected(r.error());
  d.hook_rtcp();
  d.tune_transport();

  // Gathering complete, within the limit.
  const auto deadline = clock.now() + limit;
  while (!d.closed.load() && d.gathering_state() != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
    const auto now = clock.now();
    if (now >= deadline) co_return fail(std::string(kIceGatheringTimeoutText));
    (void)co_await with_timeout(clock, deadline - now, d.gathering.notified());
  }

  // The description with its candidates.
  auto local = pc->local_description();
  if (!local) co_return fail(std::string(kSdpMissingText));
  co_return std::move(*local);
}

}  // namespace tir
