// Waiting on several things at once.
//
//   auto r = co_await select(stop.changed(), server_rx.recv(), media.tick(), clock.sleep_for(15s));
//   switch (r.index()) { case 0: ...; case 1: auto& msg = std::get<1>(r); ... }
//
// Every branch starts; the first to complete wins and the others are cancelled and awaited (their
// destructors have run when select returns). A branch of type Task<void> gives std::monostate.
// The branches are started from a random one on each call, so a branch that is always ready cannot
// starve the others. An exception from the winning branch is rethrown; cancelling the select (abort)
// cancels every branch.
//
// No data is lost by the branches that lose, provided each branch is a single waiting call of this
// library (Receiver::recv, WatchReceiver::changed, Notify::notified, OneshotReceiver::recv,
// Interval::tick, Clock::sleep_*, JoinHandle::join): these take nothing until they have resumed and
// checked that they were not cancelled. Do not pass a branch that takes a value and then awaits
// something else before returning.
//
// The awaitable operators of asio (`a || b`) are fine for a timeout around a single operation; use
// `select` where fairness between ready branches matters, or `with_timeout`.
#pragma once

#include "base/clock.h"
#include "base/task.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <array>
#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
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

template <std::size_t I, class R, class T>
Task<void> select_branch(std::optional<R>* out, Task<T> branch) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(branch);
    if (!*out) out->emplace(std::in_place_index<I>);
  } else {
    auto v = co_await std::move(branch);
    if (!*out) out->emplace(std::in_place_index<I>, std::move(v));
  }
}

template <class R, class... Ts, std::size_t... Is>
Task<R> select_impl(std::size_t start, std::index_sequence<Is...>, Task<Ts>... branches) {
  constexpr std::size_t n = sizeof...(Ts);
  std::optional<R> out;
  auto ex = co_await asio::this_coro::executor;
  std::array<Task<void>, n> wrapped{select_branch<Is, R, Ts>(&out, std::move(branches))...};
  using Op = decltype(asio::co_spawn(ex, Task<void>{}, asio::deferred));
  std::vector<Op> ops;
  ops.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    ops.push_back(asio::co_spawn(ex, std::move(wrapped[(start + k) % n]), asio::deferred));
  auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(ops))
                             .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  if (out) co_return std::move(*out);
  std::rethrow_exception(errors[order[0]]);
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
