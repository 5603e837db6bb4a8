// One boot host session: serves one enrollment for as long as its connection lasts.
//
// With the enrollment's desktop flag set, the session is the ordinary host session of the session
// driver, bound to the console. Without it, the session keeps a standby WebSocket at the boot-host
// path and answers agents' password requests itself: a challenge with a fresh nonce and the
// verifier's salt, then a check of the agent's HMAC proof against the verifier's key. The device
// password never travels and nothing is derived here; the enrollment holds only the verifier.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/standby_auth.h"
#include "profile/enrollment.h"
#include "base/stop_signal.h"
#include "base/blocking_pool.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"

namespace tir {

class ConsoleSource;

inline constexpr std::string_view kBootHostPath = "/v1/boot-host";
// The "name" of the standby connection when the computer has no usable name.
inline constexpr std::string_view kDefaultBootHostName = "Tirnavelo 호스트";
inline constexpr std::string_view kBootPingTimeoutText = "호스트 연결 확인 시간이 초과되었습니다.";

// Largest message and largest frame accepted on the standby connection.
inline constexpr std::size_t kStandbyMessageLimit = 16384;
inline constexpr std::chrono::seconds kStandbyConnectLimit{12};
inline constexpr std::chrono::seconds kStandbyPingPeriod{60};
inline constexpr std::chrono::seconds kStandbySendLimit{5};
// Path and query of the standby request: /v1/boot-host?auth=password&name=<form-encoded name>;
// no name or one that is not UTF-8 gives "Tirnavelo 호스트" (an empty name is sent empty).
std::string standby_request_target(std::optional<std::string_view> computer_name);

// Runs the console-bound host session for a desktop enrollment; its result is the session's.
using DesktopSessionFn = std::function<Task<Status>(StopSignal::Receiver cancel, const Enrollment& enrollment)>;

struct BootSessionEnv {
  Clock* clock = &SystemClock::instance();
  // The runtime's blocking pool for desktop mode (a small pool of the session's own when null).
  BlockingPool* blocking = nullptr;
  // The computer's name for the standby request (COMPUTERNAME, else the host name; none when
  // neither is known).
  std::function<std::optional<std::string>()> computer_name;
  // The nonce source (system randomness when empty).
  StandbyAuth::RandomFill random;
  // Desktop mode (the session driver as the console-bound host when empty).
  DesktopSessionFn run_desktop;
  // The desktop service's client for desktop mode (the service pipe when empty).
  std::function<Task<Result<std::shared_ptr<ConsoleSource>>>()> connect_console;
};

// `run_boot_host_session`: runs until the connection ends or the cancel signal changes (success),
// or fails with the error that ended it. The caller discards the error.
Task<Status> run_boot_host_session(StopSignal::Receiver cancel, const Enrollment& enrollment, BootSessionEnv env = {});

// The program's desktop mode: the session driver with the host role, the enrollment's server and a
// copy of the enrollment, session control's call state, a command channel on which nothing is
// sent, and `cancel` as its stop signal. Session control serves the password admission and reaches
// the console's screen through the desktop service; when that fails, a correct proof is answered
// "boot-authenticated" with "providerUnavailable".
// Uses the env's clock, blocking pool and computer name.
Task<Status> run_console_bound_session(StopSignal::Receiver cancel, const Enrollment& enrollment, BootSessionEnv env);

}  // namespace tir
