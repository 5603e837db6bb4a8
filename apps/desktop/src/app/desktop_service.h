// The desktop service (`--desktop-service`, the service TirnaveloDesktop): serves one installed
// host connection at a time on the service pipe. For each connection it starts a worker in the
// console session as that session's user, with only that display's X authority, and relays every
// request and reply between host and worker, checking the host before each request and the
// console session before each forwarded request.
//
// One thread: everything runs on the service's single-threaded runtime; every wait can be cut by
// the stop signal, and dropping a session stops its worker before the host's pipe closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/stop_signal.h"
#include "base/task.h"
#include "platform/random.h"
#include "platform/system_services.h"

namespace tir {

inline constexpr std::chrono::milliseconds kDesktopServicePause{250};
inline constexpr std::chrono::seconds kHostRequestLimit{5};
inline constexpr std::chrono::seconds kWorkerConnectLimit{8};
inline constexpr std::chrono::seconds kWorkerReplyLimit{3};
inline constexpr std::chrono::seconds kPixelRelayLimit{3};

inline constexpr std::string_view kConsoleNotReadyText = "Windows 콘솔 세션을 준비하는 중입니다.";
inline constexpr std::string_view kNoServicePrivilegeText = "화면 서비스 권한이 없습니다.";
inline constexpr std::string_view kSecureAttentionUnavailableText = "Windows 보안 키 기능을 사용할 수 없습니다.";

struct DesktopServiceEnv {
  Clock* clock = nullptr;  // the system clock when null
  // The program the worker runs (this program when empty).
  std::filesystem::path worker_program;
  // The console session (the login manager's when empty).
  std::function<Result<std::optional<ConsoleSession>>()> console;
  // Sends the secure attention sequence to the session (the Linux stand-in, which has none and
  // fails with kSecureAttentionUnavailableText, when empty).
  std::function<Status(const ConsoleSession&)> secure_attention;
  // Random bytes for the per-worker pipe names (the system's when empty).
  RandomSource random;
  // Where the display's lock files are ("/tmp" when empty).
  std::filesystem::path x_lock_dir;
};

// `run_desktop_service`: sessions one after the other, 250 ms apart, until the stop signal.
Task<void> run_desktop_service(StopSignal::Receiver stop, DesktopServiceEnv env = {});

// `desktop_service_session`: serves one host connection until an error, which it returns (the
// caller discards it).
Task<Status> desktop_service_session(DesktopServiceEnv& env);

// The stand-in for the secure attention sequence: Linux has none.
Status secure_attention_unavailable(const ConsoleSession& session);

}  // namespace tir
