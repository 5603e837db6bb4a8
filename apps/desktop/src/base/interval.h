// A periodic tick on an injectable clock. The first tick completes at once; a tick that comes late
// does not cause a burst: the missed ticks are skipped and the next deadline is the first multiple
// of the period (counted from the start) after the current time.
#pragma once

#include "base/clock.h"

namespace tir {

class Interval {
 public:
  // First tick at clock.now(). `period` must be positive.
  Interval(Clock& clock, Clock::Duration period);
  // First tick at `start`.
  Interval(Clock& clock, Clock::Duration period, Clock::TimePoint start);

  // Waits for the next deadline and returns it (the scheduled time, not the time of waking).
  // Cancel-safe: a tick that loses a select or is aborted consumes nothing.
  Task<Clock::TimePoint> tick();

  // The next deadline becomes now() + period.
  void reset();
  Clock::TimePoint next_deadline() const noexcept { return next_; }
  Clock::Duration period() const noexcept { return period_; }

 private:
  Clock* clock_;
  Clock::Duration period_;
  Clock::TimePoint next_;
};

}  // namespace tir
