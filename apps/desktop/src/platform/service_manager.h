// The service control manager as a service process sees it: the dispatcher that runs the
// service's main routine, the control handler it delivers stop and shutdown requests to, and the
// status reports the service makes.
//
// Linux form (`system_service_manager`): the service is a systemd unit of Type=notify.
// - The dispatcher refuses to run outside the service manager (no NOTIFY_SOCKET in the
//   environment): a program started by hand gets an error.
// - SIGTERM and SIGINT stand for the stop request. They are blocked in every thread (the
//   dispatcher blocks them before it creates any thread) and taken by the dispatcher's own
//   thread, which calls the control handler with `ServiceControl::Stop`, the way the Windows
//   manager calls the handler on the dispatcher's thread.
// - Status reports go out with sd_notify: running is "READY=1", stopped is "STOPPING=1" (sent
//   only once the body has returned: there is no stop-pending state), each with a "STATUS=" text.
//   The dispatcher returns once the service has reported that it stopped and its main routine
//   has returned.
// Tests use a fake manager that implements the same interface and drives the control codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tir {

// Control codes, with the values of the Windows service controls.
enum class ServiceControl : std::uint32_t {
  Stop = 1,
  Pause = 2,
  Continue = 3,
  Interrogate = 4,
  Shutdown = 5,
  ParamChange = 6,
};

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceStateStopped = 1;
inline constexpr std::uint32_t kServiceStateRunning = 4;
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptShutdown = 0x4;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;

// One status report, field for field as the manager takes it.
struct ServiceStatus {
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t current_state = kServiceStateStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// The service's main routine, called by the manager on a thread of its own with the start
// parameters.
using ServiceMainFn = std::function<void(std::vector<std::string> parameters)>;
// The control handler, called by the manager with each control code.
using ServiceControlHandler = std::function<void(std::uint32_t control)>;

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // Connects the process to the manager and runs `service_main` for the service `name` on a
  // thread of its own; blocks until the service has reported that it stopped (and its main
  // routine returned). An error when the process was not started by the manager.
  virtual Status run_dispatcher(std::string_view name, ServiceMainFn service_main) = 0;

  // Registers the control handler of the service `name`. Called from the service's main routine.
  virtual Status register_control_handler(std::string_view name, ServiceControlHandler handler) = 0;

  // Reports the service's status. Called from the service's main routine after registration.
  virtual Status set_status(const ServiceStatus& status) = 0;
};

// The manager of this system (systemd through sd_notify). One per process.
ServiceManager& system_service_manager();

}  // namespace tir
