#include "call/support_state.h"

#include <algorithm>

#include "base/json.h"
#include "call/call_state.h"
#include "call/control.h"

namespace tir {

namespace {

bool bytes_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

Task<void> agent_support_ready(CallState& call) {
  // 1.
  if (!call.video_stats || call.video_stats->frames_decoded.load() == 0) co_return;
  // 2.
  for (auto& [id, rec] : call.peers) {
    if (!rec.one_step || rec.support_ready) continue;
    Participant* p = rec.link ? &*rec.link : nullptr;
    if (!p || !p->control_channel) continue;
    if (channel_send(call, p->control_channel, kSupportReadyText)) rec.support_ready = true;
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> support_roster(const CallState& call) {
  std::vector<std::pair<std::string, std::string>> roster;
  for (const auto& [id, p] : call.peers)
    if (p.support_ready && p.admitted()) roster.emplace_back(id, *p.agent.admitted_name);
  std::stable_sort(roster.begin(), roster.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return bytes_less(x.first, y.first);
    return bytes_less(x.second, y.second);
  });
  return roster;
}

Task<void> support_broadcast_state(CallState& call) {
  if (!call.has_view || call.fixture || call.console_bound || call.peer_is_console ||
      !call.any_peer([](const RemotePeer& p) { return p.one_step; }))
    co_return;
  if (!call.is_host) {
    co_await agent_support_ready(call);
    co_return;
  }
  // 1. Automatic grant.
  if (!call.paused && !call.control_holder && call.pending_control_request) {
    const std::string r = *call.pending_control_request;
    const RemotePeer* p = call.peer(r);
    if (p && p->support_ready && !p->awaiting_first_frame && p->admitted() && p->ready) {
      call.pending_control_request.reset();
      if (auto granted = grant_control(call, r); !granted)
        call.status = std::string(kControlConnectFailedPrefix) + granted.error().text();
    }
  }
  // 2, 3.
  SupportState current{call.control_holder, support_roster(call), call.paused, call.control_epoch};
  if (call.control.last_support && *call.control.last_support == current) co_return;
  // 4.
  bool complete = true;
  for (const auto& [id, name] : current.roster) {
    const bool active = current.holder == id && !current.paused;
    nlohmann::json others = nlohmann::json::array();
    if (active) {
      for (const auto& [oid, oname] : current.roster)
        if (oid != id) others.push_back(nlohmann::json::array({oid, oname}));
    }
    Participant* p = find_participant(call, id);
    if (!p || !p->control_channel) continue;
    const nlohmann::json state = {{"active", active},
                                  {"epoch", current.epoch},
                                  {"others", std::move(others)},
                                  {"paused", current.paused},
                                  {"type", "support-state"}};
    if (!channel_send(call, p->control_channel, to_json_text(state))) complete = false;
  }
  // 5.
  if (complete) call.control.last_support = std::move(current);
}

}  // namespace tir
