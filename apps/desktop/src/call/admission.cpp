#include "call/admission.h"

#include <array>
#include <vector>

#include "base/crypto.h"
#include "base/hex.h"
#include "base/proof.h"
#include "call/call_state.h"
#include "call/display_name.h"
#include "platform/question_box.h"

namespace tir {
namespace {

constexpr std::chrono::seconds kIceListLifetime{10805};
constexpr std::string_view kDeclinedReason = "declined";

nlohmann::json to_peer(std::string_view type, const std::string& id) { return {{"type", type}, {"to", id}}; }


std::uint64_t whole_seconds(Clock::Duration d) {
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

void prune_failures(CallState& call, Clock::TimePoint now) {
  auto& failures = call.credentials.auth_failures;
  std::erase_if(failures, [&](Clock::TimePoint t) { return t <= now && now - t >= kFailureMemory; });
}

// The console-bound customer reaches the desktop service before its first proven agent.
Task<Status> console_handover(CallState& call) {
  if (!call.env.connect_console) co_return fail("화면 서비스 연결 시간이 초과되었습니다.");
  auto source = co_await call.env.connect_console();
  if (!source) co_return std::unexpected(std::move(source.error()));
  call.console_source = std::move(*source);
  call.monitors = {call.console_source->console_monitor()};
  co_return Status{};
}

}  // namespace

Status apply_ice_server_rule(CallState& call) {
  const auto now = call.now();
  if (call.ice_servers_at && now - *call.ice_servers_at >= kIceListLifetime) call.ice_servers.reset();
  if (!call.ice_requested && !call.ice_servers && !call.relay_retry_at) {
    auto sent = call.send_signal(nlohmann::json{{"type", "ice"}});
    if (!sent) return sent;
    call.ice_requested = true;
  }
  return {};
}

Task<bool> ask_customer_approval(CallState& call, std::string text) {
  auto box = call.env.platform.questions;
  if (!box) co_return false;
  // A named job: g++ 12 destroys a lambda temporary of a co_await expression twice.
  auto job = [box, text = std::move(text)] { return box->ask(kApprovalCaption, text); };
  const bool yes = co_await blocking(*call.env.blocking, std::move(job));
  co_return yes;
}

Status decide_request(CallState& call, const std::string& id, bool approved) {
  RemotePeer* peer = call.peer(id);
  if (!peer || !peer->agent.request) return {};
  std::string name = std::move(peer->agent.request->name);
  peer->agent.request.reset();
  if (!approved) {
    call.forget_if_idle(id);
    auto msg = to_peer("reject", id);
    msg["reason"] = kDeclinedReason;
    return call.send_signal(std::move(msg));
  }
  // The limit counts every admitted agent, this one too when it asks again.
  const std::size_t admitted = call.admitted_count();
  if (admitted >= kMaxAdmitted) {
    call.forget_if_idle(id);
    return call.send_signal(to_peer("reject", id));
  }
  if (admitted == 0 && call.has_view && !call.fixture && !call.console_bound && !call.peer_is_console &&
      !call.control_holder)
    call.pending_control_request = id;
  peer->agent.admitted_name = std::move(name);
  return call.send_signal(to_peer("approve", id));
}

Task<SignalResult> admission_request(CallState& call, const nlohmann::json& msg, const std::string& id) {
  if (!call.is_host) co_return SignalFlow::Maintain;
  const bool password = msg_true(msg, "password");
  if (call.console_bound && !password) {
    auto sent = call.send_signal(to_peer("reject", id));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return SignalFlow::Skip;
  }
  std::string name = clean_display_name(msg_text(msg, "name"));
  const auto now = call.now();

  if (password) {
    prune_failures(call, now);
    auto& cred = call.credentials;
    if (!cred.verifier || cred.auth_failures.size() > kMaxRememberedFailures) {
      auto sent = call.send_signal(to_peer("auth-failed", id));
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      co_return SignalFlow::Skip;
    }
    std::array<unsigned char, 32> nonce{};
    auto drawn = call.env.platform.random(nonce);
    if (!drawn) co_return std::unexpected(std::move(drawn.error()));
    const std::string nonce_hex = to_hex(nonce);
    call.peer_record(id).agent.challenge =
        PasswordChallenge{std::move(name), proof_message(call.own_id, id, nonce_hex), now};
    auto msg_out = to_peer("challenge", id);
    msg_out["nonce"] = nonce_hex;
    msg_out["salt"] = to_hex(cred.verifier->salt);
    auto sent = call.send_signal(std::move(msg_out));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return SignalFlow::Skip;
  }

  // A repeated request replaces the pending name; a deadline it does not name stays.
  auto& request = call.peer_record(id).agent.request;
  if (!request) request.emplace();
  if (auto ms = msg_u64(msg, "approvalMs")) {
    const auto wait = std::min<std::uint64_t>(*ms, static_cast<std::uint64_t>(kMaxApprovalWait.count()));
    request->deadline = now + std::chrono::milliseconds(wait);
  }
  request->name = name;
  call.print_line("REQUEST " + id + " " + name);
  if (!call.fixture && !call.has_view) {
    auto revoked = co_await control_revoke_before_question(call);
    if (!revoked) co_return std::unexpected(std::move(revoked.error()));
    const bool yes = co_await ask_customer_approval(call, name + std::string(kJoinQuestionSuffix));
    auto decided = decide_request(call, id, yes);
    if (!decided) co_return std::unexpected(std::move(decided.error()));
  }
  co_return SignalFlow::Maintain;
}

Task<SignalResult> admission_proof(CallState& call, const nlohmann::json& msg, const std::string& id) {
  if (!call.is_host) co_return SignalFlow::Maintain;
  auto& cred = call.credentials;
  RemotePeer* peer = call.peer(id);
  if (!peer || !peer->agent.challenge) co_return SignalFlow::Maintain;
  PasswordChallenge challenge = std::move(*peer->agent.challenge);
  peer->agent.challenge.reset();
  const auto now = call.now();

  const std::string* proof = msg_string(msg, "proof");
  bool correct = whole_seconds(now - challenge.issued) < static_cast<std::uint64_t>(kChallengeLifetime.count()) &&
                 cred.auth_failures.size() <= kMaxRememberedFailures && cred.verifier.has_value();
  correct = correct && proof && proof_matches(ByteView(cred.verifier->key), challenge.proof_message, *proof);
  if (!correct) {
    call.forget_if_idle(id);
    cred.auth_failures.push_back(now);
    auto sent = call.send_signal(to_peer("auth-failed", id));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return SignalFlow::Maintain;
  }
  if (call.console_bound && !call.console_source) {
    auto handed = co_await console_handover(call);
    if (!handed) {
      call.forget_if_idle(id);
      auto m = to_peer("boot-authenticated", id);
      m["providerUnavailable"] = true;
      auto sent = call.send_signal(std::move(m));
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      co_return SignalFlow::Skip;
    }
  }
  // The record is looked up again: the hand-over waited.
  RemotePeer& proven = call.peer_record(id);
  proven.agent.password_proven = true;
  if (!proven.agent.request) proven.agent.request.emplace();
  proven.agent.request->name = std::move(challenge.name);
  auto decided = decide_request(call, id, true);
  if (!decided) co_return std::unexpected(std::move(decided.error()));
  co_return SignalFlow::Maintain;
}

SignalResult admission_ready(CallState& call, const std::string& id) {
  const RemotePeer* peer = call.peer(id);
  if (!peer || !peer->admitted()) return SignalFlow::Maintain;
  auto ready = mark_peer_ready(call, id);
  if (!ready) return std::unexpected(std::move(ready.error()));
  return SignalFlow::Maintain;
}

Status mark_peer_ready(CallState& call, const std::string& id) {
  call.own_approval_deadline.reset();
  RemotePeer& peer = call.peer_record(id);
  if (!peer.ready && !call.console_bound && !call.peer_is_console) peer.awaiting_first_frame = call.now();
  peer.ready = true;
  call.print_line("READY " + id);
  return apply_ice_server_rule(call);
}

Task<SignalResult> admission_expired(CallState& call, const std::string& id) {
  if (!call.is_host) co_return SignalFlow::Maintain;
  co_await remove_participant(call, id);
  call.status = std::string(kApprovalExpiredText);
  co_return SignalFlow::Maintain;
}

Task<SignalResult> peer_left(CallState& call, const std::string& id) {
  co_await remove_participant(call, id);
  co_return SignalFlow::Maintain;
}

bool has_challenges(const CallState& call) {
  return call.any_peer([](const RemotePeer& p) { return p.agent.challenge.has_value(); });
}

Status expire_challenges(CallState& call) {
  const auto now = call.now();
  std::vector<std::string> expired;
  for (const auto& [id, p] : call.peers)
    if (p.agent.challenge && now - p.agent.challenge->issued >= kChallengeLifetime) expired.push_back(id);
  for (const auto& id : expired) {
    call.peer(id)->agent.challenge.reset();
    call.forget_if_idle(id);
    auto sent = call.send_signal(to_peer("auth-failed", id));
    if (!sent) return sent;
  }
  return {};
}

}  // namespace tir
