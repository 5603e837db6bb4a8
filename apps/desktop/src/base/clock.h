// Injectable time. Code that waits takes a `Clock&`: the program passes `SystemClock`, tests a
// `ManualClock` they advance by hand instead of sleeping.
#pragma once

#include "base/task.h"
#include "base/wait_list.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tir {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  // Monotonic time, for deadlines and intervals.
  virtual TimePoint now() const = 0;
  // Wall-clock Unix time in milliseconds, for expiries that are stored or sent.
  virtual std::int64_t system_now_ms() const = 0;
  // Completes once now() >= tp (at once, through the executor, when it already is). Cancellable:
  // a cancelled sleep throws operation_aborted.
  virtual Task<void> sleep_until(TimePoint tp) = 0;
  Task<void> sleep_for(Duration d) { return sleep_until(now() + d); }
};

// The real clocks: steady_clock, system_clock and asio::steady_timer on the caller's executor.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  std::int64_t system_now_ms() const override;
  Task<void> sleep_until(TimePoint tp) override;

  // One shared instance for the program.
  static SystemClock& instance();
};

// A clock that moves only when told. Thread-safe.
class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary fixed steady time point and at Unix time `system_start_ms`.
  explicit ManualClock(std::int64_t system_start_ms = 1'700'000'000'000);

  TimePoint now() const override;
  std::int64_t system_now_ms() const override;
  Task<void> sleep_until(TimePoint tp) override;

  // Moves time forward by `d` (both now() and system_now_ms()), then wakes every sleeper whose
  // deadline has passed, earliest deadline first. Woken sleepers see the new now(). Their
  // coroutines resume when their executor runs next (a test then polls its io_context).
  void advance(Duration d);
  // Moves now() to `tp` (if later) and wakes as `advance` does.
  void advance_to(TimePoint tp);
  // Sets the wall clock alone (steady time unchanged, no sleeper woken).
  void set_system_now_ms(std::int64_t ms);
  // Number of sleepers waiting.
  std::size_t sleepers() const;
  // Earliest pending deadline, if any.
  std::optional<TimePoint> next_deadline() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace tir
