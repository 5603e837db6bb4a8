#include "rtc/track_reader.h"

#include <gst/app/gstappsink.h>

#include "rtc/track_reader_impl.h"

namespace tir {

namespace {

constexpr guint kAppSinkMaxBuffers = 512;

using TrackImpl = std::shared_ptr<RemoteVideoTrack::Impl>;

GstFlowReturn on_new_sample(GstAppSink*, gpointer data) {
  (*static_cast<TrackImpl*>(data))->wake.notify_one();
  return GST_FLOW_OK;
}
gboolean on_new_event(GstAppSink*, gpointer data) {
  (*static_cast<TrackImpl*>(data))->wake.notify_one();
  return FALSE;
}
void on_eos(GstAppSink*, gpointer data) { (*static_cast<TrackImpl*>(data))->wake.notify_one(); }
void free_track(gpointer data) { delete static_cast<TrackImpl*>(data); }

void link_to(GstElement* pipeline, GstPad* pad, GstElement* sink) {
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sinkpad);
  gst_object_unref(sinkpad);
}

}  // namespace

std::uint32_t RemoteVideoTrack::ssrc() const noexcept { return impl_->ssrc; }
const std::string& RemoteVideoTrack::mime() const noexcept { return impl_->mime; }

namespace rtc_detail {

std::shared_ptr<RemoteVideoTrack> take_remote_pad(GstElement* pipeline, GstPad* pad) {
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

  if (media != "video" || g_ascii_strcasecmp(encoding.c_str(), "VP8") != 0) {
    // Not a stream the program reads: consume it so the transport does not stall.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    link_to(pipeline, pad, sink);
    return nullptr;
  }

  auto impl = std::make_shared<RemoteVideoTrack::Impl>();
  impl->ssrc = ssrc;
  impl->mime = "video/" + encoding;
  GstElement* appsink = gst_element_factory_make("appsink", nullptr);
  GstCaps* rtp = gst_caps_from_string("application/x-rtp");
  g_object_set(appsink, "caps", rtp, "sync", FALSE, "async", FALSE, "max-buffers", kAppSinkMaxBuffers, "drop", FALSE,
               "enable-last-sample", FALSE, nullptr);
  gst_caps_unref(rtp);
  impl->appsink = GST_ELEMENT(gst_object_ref(appsink));
  GstAppSinkCallbacks cbs{};
  cbs.eos = on_eos;
  cbs.new_sample = on_new_sample;
  cbs.new_event = on_new_event;
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &cbs, new TrackImpl(impl), free_track);
  link_to(pipeline, pad, appsink);
  return std::make_shared<RemoteVideoTrack>(std::move(impl));
}

}  // namespace rtc_detail

Task<void> rtc_track_reader(std::shared_ptr<RemoteVideoTrack> track, Sender<ReceivedFrame> frames,
                            std::shared_ptr<VideoReceiveStats> stats) {
  if (g_ascii_strcasecmp(track->mime().c_str(), "video/VP8") != 0) co_return;
  auto& t = rtc_detail::TrackAccess::of(*track);
  Vp8FrameAssembler assembler(t.ssrc);
  GstAppSink* sink = GST_APP_SINK(t.appsink);
  for (;;) {
    GstMiniObject* obj = t.closed.load() ? nullptr : gst_app_sink_try_pull_object(sink, 0);
    if (!obj) {
      if (t.closed.load() || gst_app_sink_is_eos(sink)) co_return;
      co_await t.wake.notified();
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
    if (out.packets_lost) stats->packets_lost.fetch_add(out.packets_lost, std::memory_order_relaxed);
    for (auto& f : out.frames) {
      if (!co_await frames.send(std::move(f))) co_return;  // the viewer is gone
      stats->wake_viewer();
    }
  }
}

}  // namespace tir
