// Running code on a single-threaded runtime while the test thread moves a manual clock and waits
// for what the code does. Waits are bounded in real time (a hang fails the test, it never blocks).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>

#include "base/clock.h"
#include "support/eventually.h"
#include "base/runtime.h"
#include "base/task.h"

namespace tir::boot_test {

using tir::testing::eventually;

// The clock's earliest sleeper is due `d` after now (the code under test is waiting for it).
inline bool next_wait_is(const ManualClock& clock, Clock::Duration d) {
  auto next = clock.next_deadline();
  return next && *next - clock.now() == d;
}

}  // namespace tir::boot_test

namespace tir::boot_test {

// A clock that runs on a ManualClock and notes every sleep the code asks for (its deadline, and
// its length from the time it was asked), so a test can see which wait the code is in.
class RecordingClock final : public Clock {
 public:
  explicit RecordingClock(ManualClock& base) : base_(base) {}

  TimePoint now() const override { return base_.now(); }
  std::int64_t system_now_ms() const override { return base_.system_now_ms(); }
  Task<void> sleep_until(TimePoint tp) override {
    {
      std::lock_guard lk(mu_);
      sleeps_.push_back({tp, tp - base_.now()});
    }
    co_await base_.sleep_until(tp);
  }

  std::size_t sleep_count() const {
    std::lock_guard lk(mu_);
    return sleeps_.size();
  }
  Duration sleep_at(std::size_t i) const {
    std::lock_guard lk(mu_);
    return sleeps_.at(i).length;
  }
  // Waits until more than `count` sleeps were asked for; the length of the first of them.
  std::optional<Duration> next_sleep_after(std::size_t count) const {
    if (!eventually([&] { return sleep_count() > count; })) return std::nullopt;
    return sleep_at(count);
  }
  // How many sleeps with this deadline were asked for so far.
  int deadline_count(TimePoint tp) const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& s : sleeps_) n += s.deadline == tp;
    return n;
  }
  // Waits until at least `times` sleeps with this deadline were asked for.
  bool deadline_asked(TimePoint tp, int times = 1) const {
    return eventually([&] {
      std::lock_guard lk(mu_);
      int n = 0;
      for (const auto& s : sleeps_) n += s.deadline == tp;
      return n >= times;
    });
  }

 private:
  struct Sleep {
    TimePoint deadline;
    Duration length;
  };
  ManualClock& base_;
  mutable std::mutex mu_;
  std::vector<Sleep> sleeps_;
};

}  // namespace tir::boot_test
