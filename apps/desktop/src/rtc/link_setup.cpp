#include "rtc/link_setup.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "rtc/ice_config.h"
#include "rtc/peer_connection_impl.h"
#include "rtc/rtp.h"

namespace tir {

namespace {

constexpr guint kReceiverLatencyMs = 100;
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

// ---- signal handlers (GStreamer threads: copy, hand over, return) ----

using Impl = PeerConnection::Impl;

void on_gathering_state(GObject*, GParamSpec*, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  d->gathering.notify_waiters();
  d->gathering.notify_one();
}

void on_connection_state(GObject* obj, GParamSpec*, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if (d->closed.load() || !d->observer) return;
  GstWebRTCPeerConnectionState st{};
  g_object_get(obj, "connection-state", &st, nullptr);
  d->observer->on_state(rtc_detail::map_connection_state(st));
}

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  if (!candidate) return;
  auto* d = static_cast<Impl*>(data);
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
  gst::set_if_present(jb, "rtx-next-seqnum", "false");
  gst::set_if_present(jb, "rtx-delay", "5");
  gst::set_if_present(jb, "rtx-min-delay", "0");
  gst::set_if_present(jb, "rtx-retry-timeout", "25");
  // A new stream starts as soon as two packets in sequence are in, instead of holding its first
  // packets for the whole latency: the first picture of a join comes that much sooner.
  gst::set_if_present(jb, "faststart-min-packets", "2");
}

void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || d->closed.load()) return;
  auto track = rtc_detail::take_remote_pad(d->pipeline, pad);
  if (!track) return;
  {
    std::lock_guard lock(d->mu);
    d->tracks.push_back(track);
  }
  d->tune_rtp_session();
  if (d->observer) d->observer->on_remote_track(track);
}

void on_data_channel(GstElement*, GstWebRTCDataChannel* ch, gpointer data) {
  auto* d = static_cast<Impl*>(data);
  if (d->closed.load()) return;
  // Signals are connected here, on the transport's thread, so no message is missed.
  d->adopt_channel(ch);
}

// The transport for either side: the pipeline with its webrtcbin, the ICE servers and policy.
Task<Result<std::shared_ptr<PeerConnection>>> new_link(const nlohmann::json& servers,
                                                       std::shared_ptr<LinkObserver> observer, bool sending) {
  gst::ensure_init();
  auto ice = parse_ice_servers(servers);
  if (!ice) co_return std::unexpected(ice.error());
  const TransportIceConfig ice_cfg = to_transport_config(*ice);

  auto impl = std::make_unique<Impl>();
  auto& d = *impl;
  d.ex = unstranded(co_await asio::this_coro::executor);
  d.sending = sending;
  d.observer = observer ? std::move(observer) : std::make_shared<LinkObserver>();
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
          gst::set_if_present(nice, "upnp", "false");
          // Keepalives as binding requests: their time-outs turn a dead path into Failed. With
          // the default indications nothing is ever answered, so a link whose network is gone
          // stays Connected and is never recovered.
          gst::set_if_present(nice, "keepalive-conncheck", "true");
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
  d.connect(d.webrtc, "notify::connection-state", G_CALLBACK(on_connection_state));
  d.connect(d.webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate));
  co_return pc;
}

Status start(PeerConnection::Impl& d) {
  if (gst_element_set_state(d.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return fail("WebRTC 연결을 시작할 수 없습니다.");
  }
  return {};
}

}  // namespace

TransportPreparation rtc_prepare_transport() {
  static std::mutex mu;
  static bool started = false;
  static std::weak_ptr<std::jthread> running;
  std::lock_guard lock(mu);
  if (auto thread = running.lock()) return thread;
  if (started) return nullptr;
  started = true;
  // The first DTLS element of the process makes the certificate every later one shares.
  auto thread = std::make_shared<std::jthread>([] {
    gst::ensure_init();
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(dtls);
  });
  running = thread;
  return thread;
}

Task<Result<std::shared_ptr<PeerConnection>>> rtc_build_viewing_link(const nlohmann::json& servers,
                                                                     std::shared_ptr<LinkObserver> observer) {
  auto pc = co_await new_link(servers, std::move(observer), false);
  if (!pc) co_return std::unexpected(std::move(pc.error()));
  auto& d = rtc_detail::LinkAccess::of(**pc);
  g_object_set(d.webrtc, "latency", kReceiverLatencyMs, nullptr);
  d.connect(d.webrtc, "on-new-transceiver", G_CALLBACK(on_new_transceiver));
  d.connect(d.rtpbin, "new-jitterbuffer", G_CALLBACK(on_new_jitterbuffer));
  d.connect(d.webrtc, "pad-added", G_CALLBACK(on_pad_added));
  d.connect(d.webrtc, "on-data-channel", G_CALLBACK(on_data_channel));
  if (auto st = start(d); !st) co_return std::unexpected(std::move(st.error()));
  co_return std::move(*pc);
}

Task<Result<SendingLink>> rtc_build_sending_link(const nlohmann::json& servers, std::shared_ptr<LinkObserver> observer) {
  auto pc = co_await new_link(servers, std::move(observer), true);
  if (!pc) co_return std::unexpected(std::move(pc.error()));
  auto& d = rtc_detail::LinkAccess::of(**pc);
  const std::uint32_t ssrc = random_ssrc();
  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  if (!appsrc) co_return fail("WebRTC 구성 요소(appsrc)를 찾을 수 없습니다.");
  GstCaps* caps = gst_caps_from_string(video_caps_text(ssrc).c_str());
  g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "max-bytes",
               kAppSrcMaxBytes, "block", FALSE, nullptr);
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
      // The offer takes the video's caps from the transceiver: without preferences it asks the
      // sink pad, which knows them only once the first buffer has passed, so an offer made
      // before that leaves the video out and the viewer never gets a stream.
      GstCaps* prefs = gst_caps_from_string(video_caps_text(ssrc).c_str());
      g_object_set(trans, "do-nack", TRUE, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                   "codec-preferences", prefs, nullptr);
      gst_caps_unref(prefs);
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
  if (auto st = start(d); !st) co_return std::unexpected(std::move(st.error()));
  co_return SendingLink{std::move(*pc), std::make_shared<VideoTrack>(std::move(track)), std::move(feedback)};
}

}  // namespace tir
