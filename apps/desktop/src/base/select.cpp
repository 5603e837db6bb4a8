#include "base/select.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <random>

namespace tir {

std::size_t random_start(std::size_t n) {
  if (n <= 1) return 0;
  thread_local std::minstd_rand gen{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
}

namespace detail {

SelectCore::SelectCore(std::size_t n)
    : signals_(std::make_unique<asio::cancellation_signal[]>(n)), running_(n, false), n_(n) {}

void SelectCore::start(const Executor& ex, std::size_t i, Task<void> branch) {
  running_[i] = true;
  ++live_;
  // The handler has no executor of its own, so co_spawn passes a cancellation on to the branch at
  // once (no hop through an executor) and completes on `ex`: both stay in the select's turn.
  asio::co_spawn(ex, std::move(branch),
                 asio::bind_cancellation_slot(signals_[i].slot(), [self = shared_from_this(), i](std::exception_ptr) {
                   self->ended(i);
                 }));
}

void SelectCore::decide(std::size_t winner) {
  decided_ = true;
  cancel_running(winner);
}

void SelectCore::cancel_running(std::size_t except) {
  for (std::size_t i = 0; i < n_; ++i)
    if (i != except && running_[i]) signals_[i].emit(asio::cancellation_type::terminal);
}

void SelectCore::ended(std::size_t i) {
  running_[i] = false;
  if (--live_ == 0 && waiter_) {
    auto w = std::move(waiter_);
    w->complete();
  }
}

Task<void> SelectCore::wait_all() {
  // This wait ends only when the branches have: a cancellation is passed on to them instead of
  // being thrown here (asio would throw it when the wait starts).
  const bool throw_before = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto cs = co_await asio::this_coro::cancellation_state;
  if (is_cancelled(cs)) cancel_running(n_);
  auto fallback = co_await asio::this_coro::executor;
  auto node = std::make_shared<WaitNode>();
  auto init = [&](auto handler) {
    auto ex = asio::get_associated_executor(handler, fallback);
    asio::any_completion_handler<void(boost::system::error_code)> h(std::move(handler));
    auto slot = asio::get_associated_cancellation_slot(h);
    // Registered with the io_context while armed: destroying the context destroys the waiting
    // select (and so its branches' shared state) instead of leaving it owned by that state.
    node->arm(std::move(h), ex);
    if (live_ == 0) {
      node->complete();
      return;
    }
    if (slot.is_connected()) {
      slot.assign([w = weak_from_this(), n = n_](asio::cancellation_type) {
        if (auto self = w.lock()) self->cancel_running(n);
      });
    }
    waiter_ = node;
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      init, asio::use_awaitable);
  co_await asio::this_coro::throw_if_cancelled(throw_before);
}

}  // namespace detail
}  // namespace tir
