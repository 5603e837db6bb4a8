#include "rtc/video_track.h"

#include <gst/app/gstappsrc.h>

#include "rtc/rtp.h"
#include "rtc/video_track_impl.h"

namespace tir {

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

}  // namespace tir
