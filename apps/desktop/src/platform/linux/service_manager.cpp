// The service manager stand-in over systemd: sd_notify for the status, SIGTERM/SIGINT as the stop
// control, taken with a signalfd on the dispatcher's thread.
#include "platform/service_manager.h"
#include "platform/linux/unique_fd.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace tir {
namespace {


std::string errno_text(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// The text that follows a status report in `systemctl status`.
std::string status_message(const ServiceStatus& s) {
  if (s.current_state == kServiceStateRunning) return "READY=1\nSTATUS=running";
  if (s.current_state == kServiceStateStopped) {
    if (s.win32_exit_code == 0) return "STOPPING=1\nSTATUS=stopped";
    std::string text = "STOPPING=1\nSTATUS=stopped (exit code " + std::to_string(s.win32_exit_code) + ")";
    if (s.win32_exit_code == kErrorNotEnoughMemory) text += "\nERRNO=" + std::to_string(ENOMEM);
    return text;
  }
  return "STATUS=state " + std::to_string(s.current_state);
}

class SystemdServiceManager final : public ServiceManager {
 public:
  Status run_dispatcher(std::string_view name, ServiceMainFn service_main) override {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') return fail("NOTIFY_SOCKET is not set: not started by systemd");
    {
      std::lock_guard lk(mu_);
      if (dispatching_) return fail("the service dispatcher is already running");
      dispatching_ = true;
    }

    // Block the stop signals before any thread exists, so every thread inherits the mask and
    // only the signalfd below ever takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0)
      return fail(errno_text("pthread_sigmask", err));
    UniqueFd sfd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (sfd.get() < 0) return fail(errno_text("signalfd", errno));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) return fail(errno_text("eventfd", errno));
    wake_fd_ = wake.get();

    std::thread service;
    try {
      service = std::thread([this, main = std::move(service_main), n = std::string(name)] {
        main({n});
        {
          std::lock_guard lk(mu_);
          service_done_ = true;
        }
        poke();
      });
    } catch (const std::system_error& e) {
      return fail(Error("cannot start the service thread").with_cause(e.what()));
    }

    for (;;) {
      pollfd fds[2] = {{sfd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) break;  // cannot happen with valid descriptors; join below
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info;
        while (::read(sfd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          std::lock_guard lk(mu_);
          ++pending_stops_;
        }
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t v;
        (void)::read(wake.get(), &v, sizeof v);
      }
      // Deliver the stop requests on this thread, as the manager calls the handler on the
      // dispatcher's thread. A request that came before the handler was registered waits for it.
      for (;;) {
        ServiceControlHandler handler;
        {
          std::lock_guard lk(mu_);
          if (!handler_ || pending_stops_ == 0) break;
          --pending_stops_;
          handler = handler_;
        }
        handler(static_cast<std::uint32_t>(ServiceControl::Stop));
      }
      std::lock_guard lk(mu_);
      if (service_done_) break;
    }
    service.join();
    wake_fd_ = -1;
    std::lock_guard lk(mu_);
    if (!stopped_reported_) return fail("the service ended without reporting that it stopped");
    return {};
  }

  Status register_control_handler(std::string_view, ServiceControlHandler handler) override {
    {
      std::lock_guard lk(mu_);
      handler_ = std::move(handler);
    }
    poke();
    return {};
  }

  Status set_status(const ServiceStatus& status) override {
    {
      std::lock_guard lk(mu_);
      if (!handler_) return fail("set_status before the control handler was registered");
    }
    const std::string message = status_message(status);
    int r = ::sd_notify(0, message.c_str());
    if (status.current_state == kServiceStateStopped) {
      std::lock_guard lk(mu_);
      stopped_reported_ = true;
    }
    if (r < 0) return fail(errno_text("sd_notify", -r));
    if (r == 0) return fail("sd_notify: no service manager socket");
    return {};
  }

 private:
  void poke() {
    int fd = wake_fd_;
    if (fd < 0) return;
    std::uint64_t one = 1;
    (void)::write(fd, &one, sizeof one);
  }

  std::mutex mu_;
  bool dispatching_ = false;
  ServiceControlHandler handler_;
  unsigned pending_stops_ = 0;
  bool service_done_ = false;
  bool stopped_reported_ = false;
  std::atomic<int> wake_fd_{-1};
};

}  // namespace

ServiceManager& system_service_manager() {
  static SystemdServiceManager manager;
  return manager;
}

}  // namespace tir
