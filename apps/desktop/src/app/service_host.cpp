#include "app/service_host.h"

#include <exception>

#include "app/boot_loop.h"
#include "app/desktop_service.h"
#include "base/log.h"

namespace tir {
namespace {

ServiceStatus running_report() {
  ServiceStatus s;
  s.current_state = kServiceStateRunning;
  s.controls_accepted = kServiceAcceptStop | kServiceAcceptShutdown;
  return s;
}

ServiceStatus stopped_report(std::uint32_t exit_code) {
  ServiceStatus s;
  s.current_state = kServiceStateStopped;
  s.win32_exit_code = exit_code;
  return s;
}

}  // namespace

ServiceHost::ServiceHost(ServiceHostConfig config) : config_(std::move(config)) {
  if (!config_.manager) config_.manager = &system_service_manager();
  if (!config_.boot_body) {
    config_.boot_body = [](StopSignal::Receiver stop, Runtime& runtime) {
      BootLoopEnv env;
      env.blocking = &runtime.blocking_pool();
      return run_boot_host_loop(std::move(stop), std::move(env));
    };
  }
  if (!config_.desktop_body) {
    config_.desktop_body = [](StopSignal::Receiver stop, Runtime&) { return run_desktop_service(std::move(stop)); };
  }
  if (!config_.build_runtime) config_.build_runtime = [] { return Runtime::single_threaded(); };
}

Status ServiceHost::run_dispatcher(std::string_view service_name) {
  auto st = config_.manager->run_dispatcher(
      service_name, [this](std::vector<std::string> parameters) { service_main(std::move(parameters)); });
  if (!st) {
    log_debug("service", service_name, ": not started by the service manager: ", st.error());
    return fail(std::string(kStartFromServiceManagerText));
  }
  return {};
}

void ServiceHost::service_main(std::vector<std::string> /*parameters*/) {
  // 1, 2. The stop signal; its setting end goes into the slot, once per process.
  auto [setter, stop] = StopSignal::create();
  {
    std::lock_guard lk(slot_mu_);
    if (slot_) return;
    slot_.emplace(std::move(setter));
  }

  // The service comes from the process's own command line.
  const bool desktop = !config_.args.empty() && config_.args.front() == "--desktop-service";
  const std::string_view name = desktop ? kDesktopServiceName : kBootServiceName;

  // The control handler; without it nothing is reported.
  if (!config_.manager->register_control_handler(name, [this](std::uint32_t c) { control_handler(c); })) {
    log_error("service", name, ": the control handler could not be registered; not started");
    return;
  }

  // The single-threaded runtime.
  std::unique_ptr<Runtime> runtime;
  try {
    runtime = config_.build_runtime();
  } catch (const std::exception& e) {
    log_error("service", name, ": the runtime could not be built: ", e.what());
    runtime.reset();
  }
  if (!runtime) {
    report(name, stopped_report(kErrorNotEnoughMemory));
    return;
  }

  // 6, 7. Running until the body returns (it returns once the stop signal was set).
  report(name, running_report());
  log_info("service", name, ": running");
  std::uint32_t exit_code = 0;
  try {
    ServiceBody& body = desktop ? config_.desktop_body : config_.boot_body;
    runtime->block_on(body(std::move(stop), *runtime));
  } catch (const std::exception& e) {
    log_error("service", name, ": the service body failed: ", e.what());
    exit_code = kErrorExceptionInService;
  } catch (...) {
    log_error("service", name, ": the service body failed");
    exit_code = kErrorExceptionInService;
  }

  // 8, 9. Stopped, then the runtime goes down.
  report(name, stopped_report(exit_code));
  log_info("service", name, ": stopped");
  runtime->shutdown();
}

void ServiceHost::report(std::string_view name, const ServiceStatus& status) {
  auto st = config_.manager->set_status(status);
  if (!st) log_warn("service", name, ": the service manager did not take the status: ", st.error());
}

void ServiceHost::control_handler(std::uint32_t control) {
  if (control != static_cast<std::uint32_t>(ServiceControl::Stop) &&
      control != static_cast<std::uint32_t>(ServiceControl::Shutdown)) {
    return;
  }
  std::lock_guard lk(slot_mu_);
  if (!slot_) return;
  slot_->set(true);
}

Status run_service_dispatcher(std::string_view service_name, std::span<const std::string> args) {
  ServiceHostConfig config;
  config.args.assign(args.begin(), args.end());
  static ServiceHost host(std::move(config));
  return host.run_dispatcher(service_name);
}

}  // namespace tir
