#include "call/notices.h"

#include <algorithm>

#include "base/log.h"
#include "profile/enrollment.h"
#include "platform/host_exe.h"
#include "call/call_state.h"
#include "call/descriptions.h"
#include "platform/env.h"

namespace tir {
namespace {

Clock::TimePoint after_ms(Clock::TimePoint now, std::uint64_t ms, std::chrono::milliseconds cap) {
  return now + std::chrono::milliseconds(std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(cap.count())));
}

bool installed_host(const CallState& call) {
  if (call.env.is_installed_host) return call.env.is_installed_host();
  return is_installed_host_exe();
}

Status mark_started(const CallState& call) {
  if (call.env.mark_desktop_started) return call.env.mark_desktop_started();
  return mark_desktop_started();
}

bool relay_only(const CallState& call) {
  if (call.env.relay_only) return *call.env.relay_only == "1";
  auto v = env_var("TIR_RELAY_ONLY");
  return v && *v == "1";
}

// The code's lifetime named by "joined": the smaller of "inviteMs" and the longest lifetime, so
// a negative value has expired at once; a missing or non-integer value allows the longest.
std::uint64_t joined_invite_ms(const nlohmann::json& msg) {
  const auto longest = static_cast<std::uint64_t>(kMaxInviteLifetime.count());
  if (!msg.is_object()) return longest;
  auto it = msg.find("inviteMs");
  if (it == msg.end()) return longest;
  if (it->is_number_unsigned()) return std::min(it->get<std::uint64_t>(), longest);
  if (it->is_number_integer())
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, static_cast<std::int64_t>(longest)));
  return longest;
}

bool any_ready(const CallState& call) {
  return call.any_peer([](const RemotePeer& p) { return p.ready; });
}

}  // namespace

std::chrono::seconds relay_retry_delay(std::uint8_t attempts) noexcept {
  return kRelayRetryBase * (1 << std::min<int>(attempts, 2));
}

SignalResult notice_joined(CallState& call, const nlohmann::json& msg) {
  const auto now = call.now();
  if (call.is_host && !call.console_bound && call.credentials.verifier && installed_host(call)) {
    const bool ok = msg_text(msg, "role") == "host" && !msg_text(msg, "id").empty() &&
                    is_access_code(msg_text(msg, "code"));
    if (!ok) return fail(std::string(kHostRegistrationText));
    auto marked = mark_started(call);
    if (!marked) return std::unexpected(std::move(marked.error()));
  }
  call.own_id = msg_text(msg, "id");
  if (!call.is_host) {
    if (auto ms = msg_u64(msg, "approvalMs"))
      call.own_approval_deadline = after_ms(now, *ms, std::chrono::milliseconds(90000));
  }
  call.stable = call.is_host && !call.console_bound && msg_true(msg, "stable");
  if (call.is_host && !call.console_bound && !call.stable)
    call.invite_expires = after_ms(now, joined_invite_ms(msg), kMaxInviteLifetime);
  call.code = msg_text(msg, "code");
  call.print_line("SESSION " + call.code + " " + call.own_id);
  return SignalFlow::Maintain;
}

SignalResult notice_invite(CallState& call, const nlohmann::json& msg) {
  if (!call.is_host || call.console_bound) return SignalFlow::Maintain;
  const std::string code = msg_text(msg, "code");
  if (!is_access_code(code)) return SignalFlow::Maintain;
  call.code = code;
  if (call.stable) {
    call.invite_expires.reset();
  } else {
    call.invite_expires = after_ms(call.now(), msg_u64(msg, "inviteMs").value_or(0), kMaxInviteLifetime);
  }
  call.renew_pending.reset();
  call.status = std::string(kNewCodeText);
  call.print_line("INVITE " + code);
  return SignalFlow::Maintain;
}

SignalResult notice_renew_unavailable(CallState& call) {
  if (!call.is_host) return SignalFlow::Maintain;
  call.renew_pending.reset();
  call.status = std::string(kRenewUnavailableText);
  return SignalFlow::Maintain;
}

SignalResult notice_ice(CallState& call, const nlohmann::json& msg) {
  if (call.is_host && !any_ready(call)) return SignalFlow::Skip;
  if (call.relay_attempts != 0) {
    call.status = std::string(kRelayRecoveredText);
    call.relay_attempts = 0;
  }
  call.relay_retry_at.reset();
  nlohmann::json servers = nullptr;
  if (msg.is_object()) {
    if (auto it = msg.find("servers"); it != msg.end()) servers = *it;
  }
  if (!servers.is_array() || servers.empty())
    for (auto& [id, p] : call.peers) p.agent.direct_only = false;
  call.ice_servers = std::move(servers);
  call.ice_servers_at = call.now();
  call.ice_requested = false;
  return SignalFlow::Maintain;
}

SignalResult notice_error(CallState& call, const nlohmann::json& msg) {
  const auto code = msg_string(msg, "code");
  const auto message = msg_string(msg, "message");
  const bool relay_unavailable =
      (code && *code == "ice-unavailable") || (message && *message == "TURN credentials unavailable");
  if (!relay_unavailable) {
    std::string text = message ? *message : std::string(kServerErrorText);
    // The customer PC refused this agent: recognised by kind, so that nobody retries it.
    if (code && (*code == "rejected" || *code == "auth-failed")) return fail(Error(std::move(text), ErrorKind::PeerRefused));
    return fail(std::move(text));
  }
  if (!any_ready(call)) return SignalFlow::Skip;
  call.ice_requested = false;
  const auto delay = relay_retry_delay(call.relay_attempts);
  if (call.relay_attempts < 255) ++call.relay_attempts;
  call.relay_retry_at = call.now() + delay;
  const std::string seconds = std::to_string(delay.count());
  if (relay_only(call)) {
    call.status = "중계 서버가 지연되고 있습니다. " + seconds + "초 후 다시 시도합니다.";
  } else {
    if (!call.ice_servers) call.ice_servers = nlohmann::json::array();
    call.status = "직접 연결을 시도합니다. 중계 서버는 " + seconds + "초 후 다시 확인합니다.";
  }
  return SignalFlow::Maintain;
}

namespace {

// Agent PC: the transport cannot take a new ICE session on a link it already negotiated (it
// ignores ICE restarts), so an offer for a link that has broken, or one that comes from a new
// connection of the customer (other ICE credentials), needs a link of its own.
bool offer_needs_new_link(const Participant& p, const nlohmann::json& description) {
  if (!p.peer) return false;
  const auto state = p.peer->connection_state();
  if (state == PeerConnectionState::Disconnected || state == PeerConnectionState::Failed) return true;
  const auto current = p.peer->remote_description();
  if (!current) return false;
  const auto offered = ice_credentials(msg_text(description, "sdp"));
  const auto applied = ice_credentials(current->sdp);
  return offered && applied && *offered != *applied;
}

}  // namespace

Task<SignalResult> notice_signal(CallState& call, const nlohmann::json& msg) {
  const std::string from = msg_text(msg, "from");
  if (const RemotePeer* p = call.peer(from); !p || !p->ready) co_return SignalFlow::Maintain;
  nlohmann::json description = nullptr;
  if (msg.is_object()) {
    if (auto it = msg.find("description"); it != msg.end()) description = *it;
  }
  const std::string kind = msg_text(description, "type");

  if (call.is_host) {
    if (kind != "answer") co_return SignalFlow::Maintain;
    const Participant* p = call.participant(from);
    if (!p || !p->peer) co_return SignalFlow::Maintain;
    auto link = p->peer;
    Status applied;
    if (auto read = session_description_from_json(description)) {
      applied = co_await link->set_remote_description(std::move(*read));
    } else {
      applied = std::unexpected(std::move(read.error()));
    }
    if (!applied) {
      call.print_error(std::string(kAgentLinkFailedLine) + applied.error().text());
      auto sent = call.send_signal(nlohmann::json{{"type", "reject"}, {"to", from}});
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      co_await remove_participant(call, from);
    }
    co_return SignalFlow::Maintain;
  }

  if (kind != "offer") co_return SignalFlow::Maintain;
  auto ex = co_await asio::this_coro::executor;
  RemotePeer& rec = call.peer_record(from);
  if (msg_true(msg, "relayRetry")) {
    // A task whose result is still queued counts as running too: its answer has not gone out.
    const bool task_running = static_cast<bool>(rec.description_task);
    const auto& p = rec.link;
    if (!task_running && p && !p->control_channel &&
        (!p->peer || p->peer->connection_state() != PeerConnectionState::Connected))
      participant_remove_and_close(call, from, ex);
  }
  if (rec.link && offer_needs_new_link(*rec.link, description)) {
    log_info("link", "peer ", from, ": an offer for a new connection; the link is built again");
    participant_remove_and_close(call, from, ex);
  }
  if (!rec.link) {
    rec.customer.pending_offer = std::move(description);
    co_return SignalFlow::Maintain;
  }
  // A new offer on a link that exists (an ICE restart): answered by a description task so the
  // loop keeps serving heartbeats while candidates are gathered.
  start_description_task(call, ex, from, rec.link->peer, std::move(description), false);
  co_return SignalFlow::Maintain;
}

}  // namespace tir
