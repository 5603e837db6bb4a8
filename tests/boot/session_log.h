// Runs the real boot host session for the loop and notes when each session started and ended.
#pragma once

#include <mutex>
#include <vector>

#include "app/boot_session.h"
#include "base/clock.h"

namespace tir::boot_test {

// Counts the sessions the loop runs and notes when each started and ended.
struct SessionLog {
  std::mutex mu;
  std::vector<Clock::TimePoint> starts, ends;
  std::vector<Status> results;

  static Task<Status> run(SessionLog* log, Clock* clock, BootSessionEnv env, StopSignal::Receiver cancel,
                          const Enrollment& e) {
    {
      std::lock_guard lk(log->mu);
      log->starts.push_back(clock->now());
    }
    Status st = co_await run_boot_host_session(std::move(cancel), e, std::move(env));
    std::lock_guard lk(log->mu);
    log->ends.push_back(clock->now());
    log->results.push_back(st);
    co_return st;
  }
  std::size_t started() {
    std::lock_guard lk(mu);
    return starts.size();
  }
  std::size_t ended() {
    std::lock_guard lk(mu);
    return ends.size();
  }
};

}  // namespace tir::boot_test
