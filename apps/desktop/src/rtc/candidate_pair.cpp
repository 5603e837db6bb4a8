// The selected ICE candidate pair of a link, read from the transport's statistics or, before
// media flows, from its ICE agent.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rtc/peer_connection_impl.h"

namespace tir::rtc_detail {

namespace {

IceCandidateType candidate_type(const char* t) {
  if (!t) return IceCandidateType::Unknown;
  const std::string_view v(t);
  if (v == "host") return IceCandidateType::Host;
  if (v == "srflx" || v == "server-reflexive") return IceCandidateType::ServerReflexive;
  if (v == "prflx" || v == "peer-reflexive") return IceCandidateType::PeerReflexive;
  if (v == "relay" || v == "relayed") return IceCandidateType::Relay;
  return IceCandidateType::Unknown;
}

}  // namespace

std::optional<CandidatePairTypes> selected_pair_from_stats(const GstStructure* stats) {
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
  walk(stats);
  const GstStructure* pair = nullptr;
  for (const auto& id : selected_ids) {
    if (auto it = by_id.find(id); it != by_id.end()) pair = it->second;
  }
  if (!pair && pairs.size() == 1) pair = pairs.front();
  if (!pair) return std::nullopt;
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
  if (!have_local || !have_remote) return std::nullopt;
  return t;
}

std::optional<CandidatePairTypes> selected_pair_from_agent(GstElement* webrtc, GstWebRTCICETransport* transport) {
  std::optional<CandidatePairTypes> out;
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
  return out;
}

}  // namespace tir::rtc_detail
