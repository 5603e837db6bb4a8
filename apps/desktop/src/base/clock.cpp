#include "base/clock.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>

namespace tir {

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

std::int64_t SystemClock::system_now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Task<void> SystemClock::sleep_until(TimePoint tp) {
  asio::steady_timer timer(co_await asio::this_coro::executor, tp);
  co_await timer.async_wait(asio::use_awaitable);
  // Expired, but cancelled before this coroutine ran again: a cancelled sleep always throws.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (detail::is_cancelled(cs)) detail::throw_aborted();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

namespace {
struct SleepNode : detail::WaitNode {
  explicit SleepNode(Clock::TimePoint d) : deadline(d) {}
  Clock::TimePoint deadline;
};
}  // namespace

struct ManualClock::State {
  mutable std::mutex mu;
  TimePoint now{std::chrono::hours(1000)};
  std::int64_t system_ms = 0;
  detail::WaitList sleepers;
};

ManualClock::ManualClock(std::int64_t system_start_ms) : st_(std::make_shared<State>()) {
  st_->system_ms = system_start_ms;
}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lk(st_->mu);
  return st_->now;
}

std::int64_t ManualClock::system_now_ms() const {
  std::lock_guard lk(st_->mu);
  return st_->system_ms;
}

Task<void> ManualClock::sleep_until(TimePoint tp) {
  auto st = st_;
  auto node = std::make_shared<SleepNode>(tp);
  co_await detail::suspend(st, st->mu, st->sleepers, node, [&] { return st->now >= tp; });
}

void ManualClock::advance(Duration d) {
  std::vector<std::shared_ptr<SleepNode>> due;
  {
    std::lock_guard lk(st_->mu);
    if (d > Duration::zero()) {
      st_->now += d;
      st_->system_ms += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    for (auto& n : st_->sleepers.nodes()) {
      auto s = std::static_pointer_cast<SleepNode>(n);
      if (s->deadline <= st_->now) due.push_back(std::move(s));
    }
    for (auto& s : due) st_->sleepers.unlink(*s);
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
  for (auto& s : due) s->complete();
}

void ManualClock::advance_to(TimePoint tp) {
  Duration d{};
  {
    std::lock_guard lk(st_->mu);
    if (tp > st_->now) d = tp - st_->now;
  }
  advance(d);
}

void ManualClock::set_system_now_ms(std::int64_t ms) {
  std::lock_guard lk(st_->mu);
  st_->system_ms = ms;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lk(st_->mu);
  return st_->sleepers.size();
}

std::optional<Clock::TimePoint> ManualClock::next_deadline() const {
  std::lock_guard lk(st_->mu);
  std::optional<TimePoint> best;
  for (auto& n : st_->sleepers.nodes()) {
    auto d = static_cast<SleepNode&>(*n).deadline;
    if (!best || d < *best) best = d;
  }
  return best;
}

}  // namespace tir
