// Waiting on several things at once.
//
//   auto r = co_await select(stop.changed(), server_rx.recv(), media.tick(), clock.sleep_for(15s));
//   switch (r.index()) { case 0: ...; case 1: auto& msg = std::get<1>(r); ... }
//
// The branches are started one after the other, from a random one on each call, so a branch that
// is always ready cannot starve the others. The first branch to end decides: with its value, or
// with its exception, which select then rethrows. In the same turn of the strand it cancels every
// other branch that has started, and the branches not started yet never start. select returns once
// every started branch has ended (their destructors have run). A wait that is ready at once still
// resumes through the executor, so a branch that ends without waiting (a step of work) decides
// before any wait branch can. A branch of type Task<void> gives
// std::monostate. Cancelling the select (abort) cancels every branch; it then throws
// operation_aborted, unless a branch had decided before the cancellation came (its value is then
// returned, as the wait did end with it).
//
// No data is lost by the branches that lose, provided each branch is a single waiting call of this
// library (Receiver::recv, WatchReceiver::changed, Notify::notified, OneshotReceiver::recv,
// Interval::tick, Clock::sleep_*, JoinHandle::join) or a step that takes nothing from anywhere
// until its last wait. These waits take their value in the turn in which they resume, after
// checking that they were not cancelled, and the branch decides in that same turn; so a wait that
// resumes after the decision sees its cancellation and leaves the value in place (a notify_one
// permit is handed on). Do not pass a branch that takes a value and then awaits something else
// before returning: what it took would be dropped when it loses.
//
// Await select from a task (its strand): the branches run on the caller's executor, which must not
// run two of them at once.
//
// The awaitable operators of asio (`a || b`) are fine for a timeout around a single operation; use
// `select` where fairness between ready branches matters, or `with_timeout`.
#pragma once

#include "base/clock.h"
#include "base/task.h"

#include <boost/asio/cancellation_signal.hpp>

#include <array>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tir {

template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class... Ts>
using SelectResult = std::variant<SelectValue<Ts>...>;

// A random start index in [0, n) (thread-local generator).
std::size_t random_start(std::size_t n);

namespace detail {

// What a select shares with its branches, apart from the result. Used only on the select's strand.
class SelectCore : public std::enable_shared_from_this<SelectCore> {
 public:
  explicit SelectCore(std::size_t n);
  SelectCore(const SelectCore&) = delete;
  SelectCore& operator=(const SelectCore&) = delete;

  bool decided() const noexcept { return decided_; }
  // Starts branch `i` on `ex` with its own cancellation signal.
  void start(const Executor& ex, std::size_t i, Task<void> branch);
  // Branch `winner` ended first: cancels every other running branch now.
  void decide(std::size_t winner);
  // Waits until every started branch has ended. Cancelling this wait does not end it: it cancels
  // the branches, which then end.
  Task<void> wait_all();

 private:
  void cancel_running(std::size_t except);
  void ended(std::size_t i);

  std::unique_ptr<asio::cancellation_signal[]> signals_;
  std::vector<bool> running_;
  std::size_t n_;
  std::size_t live_ = 0;
  bool decided_ = false;
  std::shared_ptr<WaitNode> waiter_;  // the select waiting in wait_all
};

template <class R>
struct SelectState : SelectCore {
  using SelectCore::SelectCore;
  std::optional<R> out;
  std::exception_ptr error;
};

template <std::size_t I, class R, class T>
Task<void> select_branch(std::shared_ptr<SelectState<R>> st, Task<T> branch) {
  std::exception_ptr error;
  try {
    // The branch decides in the turn in which it ends, so no other branch can take a value after
    // the decision without seeing its cancellation.
    if constexpr (std::is_void_v<T>) {
      co_await std::move(branch);
      if (!st->decided()) {
        st->out.emplace(std::in_place_index<I>);
        st->decide(I);
      }
    } else {
      auto v = co_await std::move(branch);
      if (!st->decided()) {
        st->out.emplace(std::in_place_index<I>, std::move(v));
        st->decide(I);
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error && !st->decided()) {
    st->error = std::move(error);
    st->decide(I);
  }
}

template <class R, class... Ts, std::size_t... Is>
Task<R> select_impl(std::size_t start, std::index_sequence<Is...>, Task<Ts>... branches) {
  constexpr std::size_t n = sizeof...(Ts);
  // Already cancelled: start nothing. From here to the wait below nothing suspends, so no
  // cancellation can come in between.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (is_cancelled(cs)) throw_aborted();
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<SelectState<R>>(n);
  std::array<Task<void>, n> wrapped{select_branch<Is, R, Ts>(st, std::move(branches))...};
  for (std::size_t k = 0; k < n && !st->decided(); ++k) {
    const std::size_t i = (start + k) % n;
    st->start(ex, i, std::move(wrapped[i]));
  }
  co_await st->wait_all();
  if (st->error) std::rethrow_exception(st->error);
  co_return std::move(*st->out);
}

}  // namespace detail

// Races the branches; starts them from `start % n` (for tests that need a fixed order).
template <class... Ts>
Task<SelectResult<Ts...>> select_from(std::size_t start, Task<Ts>... branches) {
  static_assert(sizeof...(Ts) >= 1);
  return detail::select_impl<SelectResult<Ts...>>(start % sizeof...(Ts),
                                                  std::index_sequence_for<Ts...>{},
                                                  std::move(branches)...);
}

// Races the branches from a random start.
template <class... Ts>
Task<SelectResult<Ts...>> select(Task<Ts>... branches) {
  return select_from(random_start(sizeof...(Ts)), std::move(branches)...);
}

// The result of an operation that did not complete in time.
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

// Runs `op` for at most `d` on `clock`: its value, or TimedOut (the operation is then cancelled
// and has ended). Exceptions from `op` are rethrown.
template <class T>
Task<std::expected<T, TimedOut>> with_timeout(Clock& clock, Clock::Duration d, Task<T> op) {
  auto r = co_await select_from(0, std::move(op), clock.sleep_for(d));
  if (r.index() == 1) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<T, TimedOut>{};
  } else {
    co_return std::move(std::get<0>(r));
  }
}

}  // namespace tir
