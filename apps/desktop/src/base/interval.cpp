#include "base/interval.h"

#include <stdexcept>

namespace tir {

Interval::Interval(Clock& clock, Clock::Duration period) : Interval(clock, period, clock.now()) {}

Interval::Interval(Clock& clock, Clock::Duration period, Clock::TimePoint start)
    : clock_(&clock), period_(period), next_(start) {
  if (period <= Clock::Duration::zero()) throw std::invalid_argument("interval period must be positive");
}

Task<Clock::TimePoint> Interval::tick() {
  const auto deadline = next_;
  co_await clock_->sleep_until(deadline);
  auto cs = co_await asio::this_coro::cancellation_state;
  if (detail::is_cancelled(cs)) detail::throw_aborted();
  const auto now = clock_->now();
  // The first multiple of the period after `now`: late ticks are skipped, not burst.
  const auto missed = now > deadline ? (now - deadline) / period_ : 0;
  next_ = deadline + period_ * (missed + 1);
  co_return deadline;
}

void Interval::reset() { next_ = clock_->now() + period_; }

}  // namespace tir
