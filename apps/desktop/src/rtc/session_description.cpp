#include "rtc/session_description.h"

#include "rtc/gst_support.h"

namespace tir {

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

std::optional<IceCredentials> ice_credentials(std::string_view sdp) {
  auto attribute = [&](std::string_view name) -> std::optional<std::string> {
    for (std::size_t pos = 0; pos < sdp.size();) {
      std::size_t end = sdp.find('\n', pos);
      if (end == std::string_view::npos) end = sdp.size();
      std::string_view line = sdp.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.starts_with("a=") && line.substr(2).starts_with(name) && line.size() > 2 + name.size() &&
          line[2 + name.size()] == ':') {
        return std::string(line.substr(3 + name.size()));
      }
      pos = end + 1;
    }
    return std::nullopt;
  };
  auto ufrag = attribute("ice-ufrag");
  auto pwd = attribute("ice-pwd");
  if (!ufrag || !pwd) return std::nullopt;
  return IceCredentials{std::move(*ufrag), std::move(*pwd)};
}

namespace gst {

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

Result<GstWebRTCSessionDescription*> parse_description(const SessionDescription& desc) {
  // The SDP reader takes almost any text; a description must at least start with its version.
  GstSDPMessage* msg = nullptr;
  if (!desc.sdp.starts_with("v=0") || gst_sdp_message_new_from_text(desc.sdp.c_str(), &msg) != GST_SDP_OK || !msg ||
      !gst_sdp_message_get_version(msg) || std::string_view(gst_sdp_message_get_version(msg)) != "0") {
    if (msg) gst_sdp_message_free(msg);
    return fail("SDP를 읽을 수 없습니다.");
  }
  return gst_webrtc_session_description_new(to_gst(desc.type), msg);
}

}  // namespace gst

}  // namespace tir
