// The service host of the installed host's two services, `TirnaveloHost` (the boot host loop) and
// `TirnaveloDesktop` (the desktop service): connects the process to the service manager, registers
// the control handler, reports the service's status, builds the service's single-threaded runtime,
// runs the body until it returns, and turns stop and shutdown requests into the stop signal the
// body waits on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop_signal.h"
#include "base/error.h"
#include "base/runtime.h"
#include "base/task.h"
#include "platform/service_manager.h"

namespace tir {

inline constexpr std::string_view kBootServiceName = "TirnaveloHost";
inline constexpr std::string_view kDesktopServiceName = "TirnaveloDesktop";
inline constexpr std::string_view kStartFromServiceManagerText = "Windows 서비스 관리자에서 시작해야 합니다.";
// Reported when a body ends by an escaped exception (ERROR_EXCEPTION_IN_SERVICE).
inline constexpr std::uint32_t kErrorExceptionInService = 1064;

// A service body: runs on the service's runtime until the stop signal is set, then returns.
using ServiceBody = std::function<Task<void>(StopSignal::Receiver stop, Runtime& runtime)>;

struct ServiceHostConfig {
  // The service manager (the system's when null).
  ServiceManager* manager = nullptr;
  // The process's command-line arguments after the program path: the first one chooses the
  // service, whatever the manager passes as start parameters.
  std::vector<std::string> args;
  // `run_boot_host_loop` for TirnaveloHost (the program's default when empty).
  ServiceBody boot_body;
  // `run_desktop_service` for TirnaveloDesktop (the program's desktop service when empty).
  ServiceBody desktop_body;
  // Builds the service's single-threaded runtime; null or an exception is a build failure.
  std::function<std::unique_ptr<Runtime>()> build_runtime;
};

// One per process. The stop slot is filled at most once and never emptied.
class ServiceHost {
 public:
  explicit ServiceHost(ServiceHostConfig config);
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // `run_service_dispatcher`: blocks the calling (main) thread for the service's whole life.
  // Success once the service has stopped; kStartFromServiceManagerText when the manager cannot
  // run it (the program was not started by the service manager).
  Status run_dispatcher(std::string_view service_name);

  // `service_main`: the start parameters are ignored.
  void service_main(std::vector<std::string> parameters);
  // `service_control_handler`: stop and shutdown set the stop signal; every other code is ignored.
  void control_handler(std::uint32_t control);

 private:
  // Reports a status to the service manager; a refusal goes to the diagnostic log.
  void report(std::string_view name, const ServiceStatus& status);

  ServiceHostConfig config_;
  std::mutex slot_mu_;
  std::optional<StopSignal::Setter> slot_;
};

// The program's dispatcher for `--boot-service` / `--desktop-service`: the system's service
// manager, the boot host loop on the system clock. `args` as for ServiceHostConfig.
Status run_service_dispatcher(std::string_view service_name, std::span<const std::string> args);

}  // namespace tir
