// The server's notices about the call itself: "joined", "invite", "renew-unavailable", "ice",
// "error" (with the relay retry) and the other side's descriptions ("signal").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/task.h"
#include "call/signal_common.h"

namespace tir {

struct CallState;

inline constexpr std::chrono::milliseconds kMaxInviteLifetime{600000};
inline constexpr std::chrono::seconds kRelayRetryBase{12};
inline constexpr std::string_view kHostRegistrationText = "서버에서 호스트 등록을 확인하지 못했습니다.";
inline constexpr std::string_view kNewCodeText = "새 코드가 발급됐습니다. 기존 연결은 유지됩니다.";
inline constexpr std::string_view kRenewUnavailableText = "코드를 재발급할 수 없습니다. 잠시 후 다시 시도하세요.";
inline constexpr std::string_view kRelayRecoveredText = "중계 서버 연결이 복구되었습니다.";
inline constexpr std::string_view kServerErrorText = "서버에서 요청을 처리하지 못했습니다.";
inline constexpr std::string_view kAgentLinkFailedLine = "상담원 연결 실패: ";

SignalResult notice_joined(CallState& call, const nlohmann::json& msg);
SignalResult notice_invite(CallState& call, const nlohmann::json& msg);
SignalResult notice_renew_unavailable(CallState& call);
SignalResult notice_ice(CallState& call, const nlohmann::json& msg);
SignalResult notice_error(CallState& call, const nlohmann::json& msg);
Task<SignalResult> notice_signal(CallState& call, const nlohmann::json& msg);

// The relay retry delay after `attempts` consecutive relay errors: 12 s, 24 s, 48 s, 48 s, ...
std::chrono::seconds relay_retry_delay(std::uint8_t attempts) noexcept;

}  // namespace tir
