// Agent PC: joining a customer (password challenge, "ready", the installed host's
// "host-waiting", the server's "control" and "interrupted" notices) and the record of a
// successful connection in the agent's history and contacts.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/task.h"
#include "call/signal_common.h"

namespace tir {

struct CallState;

inline constexpr std::string_view kNoFixedIdText = "고정 ID 미제공";
inline constexpr std::string_view kDefaultCustomerName = "고객 PC";
inline constexpr std::string_view kAuthErrorText = "인증 오류";
inline constexpr std::string_view kAuthRequestErrorText = "인증 요청 오류";
inline constexpr std::string_view kPasswordChangedText = "고객 PC의 비밀번호가 변경되었습니다. 새 비밀번호를 입력하세요.";
inline constexpr std::string_view kHostIdUnknownText = "호스트 ID를 확인할 수 없습니다.";
inline constexpr std::string_view kHostWaitingText = "Tirnavelo 호스트 인증 완료 · 고객의 Windows 사용자 화면을 기다립니다.";
inline constexpr std::string_view kHostProviderUnavailableText =
    "호스트 인증 완료 · Tirnavelo 화면 서비스에 연결할 수 없습니다. 고객 PC의 서비스 실행 상태를 확인하세요.";
inline constexpr std::string_view kControlReleasedText = "원격 제어가 해제되었습니다.";
inline constexpr std::string_view kContactSaveFailedPrefix = "접속 정보 저장 실패 · ";

Task<SignalResult> joining_challenge(CallState& call, const nlohmann::json& msg, const std::string& id);
SignalResult joining_ready(CallState& call, const nlohmann::json& msg, const std::string& id);
SignalResult joining_host_waiting(CallState& call, const nlohmann::json& msg);
SignalResult joining_control(CallState& call, const nlohmann::json& msg);

// `record_connection_history`: once the first control channel is open, the agent PC records the
// connection (history line, contact with a key to keep, label). Profile writes run on the call's
// job queue.
void record_connection_history(CallState& call);

}  // namespace tir
