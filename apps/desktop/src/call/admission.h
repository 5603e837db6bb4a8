// Customer PC: who may join. Agents are admitted by the customer's approval or by proving the
// device password; at most three at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/task.h"
#include "call/signal_common.h"

namespace tir {

struct CallState;

inline constexpr std::size_t kMaxAdmitted = 3;
inline constexpr std::chrono::milliseconds kMaxApprovalWait{90000};
inline constexpr std::chrono::seconds kChallengeLifetime{30};
inline constexpr std::chrono::seconds kFailureMemory{60};
inline constexpr std::size_t kMaxRememberedFailures = 4;  // more than this locks password admission
inline constexpr std::string_view kApprovalCaption = "Tirnavelo · 고객 승인";
inline constexpr std::string_view kJoinQuestionSuffix = " 님에게 화면 공유와 탐색기 파일 복사를 허용할까요?";

// "request", "proof", "ready", "approval-expired" on the customer PC; "left" on both sides.
Task<SignalResult> admission_request(CallState& call, const nlohmann::json& msg, const std::string& id);
Task<SignalResult> admission_proof(CallState& call, const nlohmann::json& msg, const std::string& id);
SignalResult admission_ready(CallState& call, const std::string& id);
Task<SignalResult> admission_expired(CallState& call, const std::string& id);
Task<SignalResult> peer_left(CallState& call, const std::string& id);

// `decide_request`: the customer's decision on a pending request (nothing when none is pending).
Status decide_request(CallState& call, const std::string& id, bool approved);

// `ask_customer_approval`: the question box, asked on the blocking pool; true only for Yes.
Task<bool> ask_customer_approval(CallState& call, std::string text);

// The common part of "ready" on both sides: the approval wait ends, a peer that will send
// pictures is watched for its first frame, "READY <id>" is printed and the ICE rule applied.
Status mark_peer_ready(CallState& call, const std::string& id);

// The ICE server rule when a peer becomes ready: forget a list 10805 s old, ask when none is held.
Status apply_ice_server_rule(CallState& call);

// Customer PC: some password challenge waits for its proof.
bool has_challenges(const CallState& call);

// Customer PC: drops password challenges that got no proof within 30 s and answers each with
// "auth-failed" (no failure is recorded).
Status expire_challenges(CallState& call);

}  // namespace tir
