// The boot host loop: the body of the boot host service. Pass by pass it reads the enrollment,
// runs one boot host session for it, compares the stored value once a second while the session
// runs, cancels the session when the value changes or the service stops (giving it at most 3 s),
// and spaces its attempts: 1, 2, 4, … 60 s after sessions that end by themselves, 3 s after
// anything else. With nothing to serve (no enrollment, or the "DesktopStarted" marker) it goes idle
// until the service stops. It logs nothing and reports no failure: failures only choose the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/boot_session.h"
#include "profile/enrollment.h"
#include "base/stop_signal.h"
#include "base/blocking_pool.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/secret.h"
#include "base/task.h"

namespace tir {

inline constexpr std::chrono::seconds kBootCheckPeriod{1};
inline constexpr std::chrono::seconds kBootRetryDelay{3};
inline constexpr std::chrono::seconds kBootCancelLimit{3};
inline constexpr std::uint64_t kBootBackOffLimitSeconds = 60;

// One session for an enrollment; the loop sets `cancel` to ask it to end.
using BootSessionRunner = std::function<Task<Status>(StopSignal::Receiver cancel, const Enrollment& enrollment)>;

// What the loop works with. Empty members take the program's defaults.
struct BootLoopEnv {
  Clock* clock = &SystemClock::instance();
  // The service runtime's blocking pool (for the sessions' profile work).
  BlockingPool* blocking = nullptr;
  // `read_boot_enrollment`: none (nothing to serve), the stored bytes, or an error.
  std::function<Result<std::optional<SecretBytes>>()> read_enrollment;
  // Unprotects the stored bytes and reads the record (the plaintext is wiped).
  std::function<Result<Enrollment>(ByteView stored)> open_enrollment;
  // The origin of the built-in signaling address (`builtin_signaling_url`).
  std::function<std::string()> builtin_server;
  // `run_boot_host_session` on the loop's clock.
  BootSessionRunner run_session;
};

// `run_boot_host_loop`: runs until the stop signal is raised (or every setting end is gone).
Task<void> run_boot_host_loop(StopSignal::Receiver stop, BootLoopEnv env = {});

}  // namespace tir
