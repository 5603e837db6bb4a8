// Waiting on several sources at once without losing what a losing source took.
//
// Like base's `select`, every branch starts (from a random one) and the first to complete wins.
// The difference is when the others are cancelled: here the winner cancels them in the same strand
// turn in which it finishes, before any of them can resume. A branch whose wait had already been
// satisfied (a queued value, a watch change) but had not yet run therefore still sees the
// cancellation and leaves its value in place, instead of taking it after the decision and having
// it dropped. The session loop needs that: its branches are the server's messages, the command
// channel and the stop signal, and none of them may be lost.
//
// Must be awaited from a task (a strand), like every task of this program; each branch must be a
// single cancel-safe waiting call of the base library.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/notify.h"
#include "base/select.h"
#include "base/task.h"

namespace tir {

namespace first_ready_detail {

template <class R, std::size_t N>
struct State {
  std::optional<R> out;
  std::exception_ptr error;
  std::array<asio::cancellation_signal, N> signals;
  std::array<bool, N> ended{};  // the branch's wrapper has finished
  std::size_t running = N;      // completion handlers not yet run
  bool decided = false;
  Notify all_done;

  // On the strand: cancels every branch still running except `winner`.
  void decide(std::size_t winner) {
    decided = true;
    for (std::size_t j = 0; j < N; ++j)
      if (j != winner && !ended[j]) signals[j].emit(asio::cancellation_type::terminal);
  }
  void cancel_all() {
    for (std::size_t j = 0; j < N; ++j)
      if (!ended[j]) signals[j].emit(asio::cancellation_type::terminal);
  }
};

template <std::size_t I, class R, std::size_t N, class T>
Task<void> branch(std::shared_ptr<State<R, N>> st, Task<T> body) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      if (!st->decided) {
        st->out.emplace(std::in_place_index<I>);
        st->decide(I);
      }
    } else {
      auto v = co_await std::move(body);
      if (!st->decided) {
        st->out.emplace(std::in_place_index<I>, std::move(v));
        st->decide(I);
      }
    }
  } catch (...) {
    if (!st->decided) {
      st->error = std::current_exception();
      st->decide(I);
    }
  }
  st->ended[I] = true;
}

template <class R, class... Ts, std::size_t... Is>
Task<R> first_ready_impl(std::size_t start, std::index_sequence<Is...>, Task<Ts>... bodies) {
  constexpr std::size_t n = sizeof...(Ts);
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<State<R, n>>();
  std::array<Task<void>, n> wrapped{branch<Is, R, n, Ts>(st, std::move(bodies))...};
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t idx = (start + k) % n;
    asio::co_spawn(ex, std::move(wrapped[idx]),
                   asio::bind_cancellation_slot(st->signals[idx].slot(), [st](std::exception_ptr) {
                     if (--st->running == 0) st->all_done.notify_one();
                   }));
  }
  // A branch may have run to its end while the others were still being started: their signals
  // had no handler then, so cancel them now.
  if (st->decided) st->cancel_all();
  std::exception_ptr aborted;
  try {
    co_await st->all_done.notified();
  } catch (...) {
    // The waiter itself is cancelled (its task is aborted): stop every branch, let them end.
    aborted = std::current_exception();
  }
  if (aborted) {
    st->cancel_all();
    co_await asio::this_coro::reset_cancellation_state();
    co_await st->all_done.notified();
    std::rethrow_exception(aborted);
  }
  if (st->out) co_return std::move(*st->out);
  std::rethrow_exception(st->error);
}

}  // namespace first_ready_detail

// Races the branches from `start % n`.
template <class... Ts>
Task<SelectResult<Ts...>> first_ready_from(std::size_t start, Task<Ts>... branches) {
  static_assert(sizeof...(Ts) >= 1);
  return first_ready_detail::first_ready_impl<SelectResult<Ts...>>(
      start % sizeof...(Ts), std::index_sequence_for<Ts...>{}, std::move(branches)...);
}

// Races the branches from a random start.
template <class... Ts>
Task<SelectResult<Ts...>> first_ready(Task<Ts>... branches) {
  return first_ready_from(random_start(sizeof...(Ts)), std::move(branches)...);
}

}  // namespace tir
