// A service manager for tests: runs the service's main routine on a thread of its own, records the
// registrations and status reports, and delivers control codes from the test's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager.h"

namespace tir::boot_test {

class FakeServiceManager final : public ServiceManager {
 public:
  // Whether the process counts as started by the manager.
  bool from_manager = true;
  // The start parameters the manager passes after the service name.
  std::vector<std::string> extra_parameters;

  Status run_dispatcher(std::string_view name, ServiceMainFn service_main) override {
    if (!from_manager) return fail("ERROR_FAILED_SERVICE_CONTROLLER_CONNECT");
    std::vector<std::string> params{std::string(name)};
    params.insert(params.end(), extra_parameters.begin(), extra_parameters.end());
    std::thread t([&] { service_main(params); });
    t.join();
    std::lock_guard lk(mu_);
    main_returned_ = true;
    cv_.notify_all();
    return {};
  }

  Status register_control_handler(std::string_view name, ServiceControlHandler handler) override {
    std::lock_guard lk(mu_);
    registered_.emplace_back(name);
    handler_ = std::move(handler);
    cv_.notify_all();
    return {};
  }

  Status set_status(const ServiceStatus& status) override {
    std::lock_guard lk(mu_);
    reports_.push_back(status);
    cv_.notify_all();
    return {};
  }

  // Delivers a control code on the calling thread, as the manager does; false without a handler.
  bool control(ServiceControl code) {
    ServiceControlHandler h;
    {
      std::lock_guard lk(mu_);
      h = handler_;
    }
    if (!h) return false;
    h(static_cast<std::uint32_t>(code));
    return true;
  }

  // Waits (bounded) until `n` reports were made.
  bool wait_reports(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(15), [&] { return reports_.size() >= n; });
  }
  bool wait_main_returned() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(15), [&] { return main_returned_; });
  }
  std::vector<ServiceStatus> reports() {
    std::lock_guard lk(mu_);
    return reports_;
  }
  std::vector<std::string> registered() {
    std::lock_guard lk(mu_);
    return registered_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  ServiceControlHandler handler_;
  std::vector<std::string> registered_;
  std::vector<ServiceStatus> reports_;
  bool main_returned_ = false;
};

}  // namespace tir::boot_test
