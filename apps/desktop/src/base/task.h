// Tasks on the runtime: the coroutine vocabulary (`Task<T>`, `Executor`), `spawn` with a join
// handle that can abort, and the abort-on-drop owners used for tables of spawned tasks.
//
// Every spawned task runs on a strand of its own, so a task and the branches of its selects never
// run at the same time on two threads. Spawn tasks with `tir::spawn` (or `Runtime::block_on`), not
// with a bare `asio::co_spawn` on a multi-threaded executor.
//
// Abort: `abort()` delivers a terminal cancellation on the task's strand. The operation the task is
// waiting on ends with operation_aborted (thrown as boost::system::system_error), every later
// co_await throws the same, the coroutine unwinds and its destructors run. A task that catches the
// exception cannot wait again (unless it resets its cancellation state on purpose).
//
// Two g++ 12 coroutine miscompilations to keep clear of in every coroutine:
// - `if (co_await x)` or `if (f(co_await x))`: a co_await inside an `if` condition crashes.
//   Await into a local first: `auto r = co_await x; if (r) ...`.
// - An aggregate temporary with a non-trivial destructor in a co_await expression is destroyed
//   twice: lambdas with such captures, `Event{...}` braces. Name it first:
//   `auto job = [s] {...}; co_await blocking(pool, std::move(job));`
//   `Event ev{...}; co_await tx.send(std::move(ev));`
#pragma once

#include "base/wait_list.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tir {

namespace asio = boost::asio;

using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;

// The join result of a task that was aborted before it finished.
struct TaskAborted {
  friend bool operator==(TaskAborted, TaskAborted) = default;
};

template <class T>
using JoinResult = std::expected<T, TaskAborted>;

// True for the exception an aborted/cancelled wait throws (system_error with operation_aborted).
bool is_aborted(const std::exception_ptr& e) noexcept;

// A fresh strand over the executor underneath `ex` (a strand given is unwrapped first).
Executor make_task_strand(const Executor& ex);
// The executor underneath a strand (`ex` itself when it is none). Handles that may outlive the
// runtime hold this one: a strand must not be released after its io_context.
Executor unstranded(const Executor& ex);

namespace detail {

// What every handle of one task shares: its strand, its cancellation signal, whether it finished.
class TaskControl : public std::enable_shared_from_this<TaskControl> {
 public:
  explicit TaskControl(Executor strand) : strand_(std::move(strand)) {}
  virtual ~TaskControl() = default;

  void abort();
  bool is_finished() const;
  bool abort_requested() const;  // locks mu
  const Executor& strand() const noexcept { return strand_; }
  asio::cancellation_slot slot() { return signal_.slot(); }

  // Marks the task finished (its result stored by the derived state) and wakes joiners.
  void finish(std::exception_ptr error);
  // Blocks the OS thread until finished.
  void wait_blocking();

  mutable std::mutex mu;
  WaitList joiners;
  bool finished = false;
  std::exception_ptr error;
  bool abort_flag = false;  // under mu

 private:
  Executor strand_;
  asio::cancellation_signal signal_;  // emitted only on strand_
  std::condition_variable cv_;
};

template <class T>
struct TaskState : TaskControl {
  using TaskControl::TaskControl;
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Stored> value;  // set on the strand before finish()
  bool taken = false;
};

template <class T>
Task<void> run_task(std::shared_ptr<TaskState<T>> st, Task<T> body) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
    st->value.emplace();
  } else {
    st->value.emplace(co_await std::move(body));
  }
}

// Moves the outcome out of a finished state: value, TaskAborted, or rethrows the task's exception.
template <class T>
JoinResult<T> take_result(TaskState<T>& st) {
  std::unique_lock lk(st.mu);
  if (st.taken) throw std::logic_error("task result already taken");
  st.taken = true;
  if (st.value) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return JoinResult<T>(std::move(*st.value));
    }
  }
  if (st.error && is_aborted(st.error) && st.abort_flag) return std::unexpected(TaskAborted{});
  std::rethrow_exception(st.error);
}

}  // namespace detail

// Aborts a task without owning its result. Copyable; any thread.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskControl> c) : c_(std::move(c)) {}
  // Requests the task to stop at its current/next await point. No effect once it finished.
  void abort() const {
    if (c_) c_->abort();
  }
  bool is_finished() const { return !c_ || c_->is_finished(); }
  explicit operator bool() const noexcept { return c_ != nullptr; }

 private:
  std::shared_ptr<detail::TaskControl> c_;
};

// Owns the result of a spawned task. Move-only. Dropping it detaches the task (it keeps running).
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> st) : st_(std::move(st)) {}

  // Waits until the task ends: its value, or TaskAborted when `abort` stopped it; an exception the
  // task let escape is rethrown here. A task that finished before the abort took effect gives its
  // value. Join once. The wait itself can be cancelled (the task is then unaffected).
  Task<JoinResult<T>> join();
  // Blocks the calling OS thread (never a runtime thread) until the task ends; like `join`.
  JoinResult<T> join_blocking();

  void abort() const {
    if (st_) st_->abort();
  }
  bool is_finished() const { return !st_ || st_->is_finished(); }
  AbortHandle abort_handle() const { return AbortHandle(st_); }
  explicit operator bool() const noexcept { return st_ != nullptr; }

 private:
  std::shared_ptr<detail::TaskState<T>> st_;
};

// Runs `body` as a new task on its own strand over `ex`. The task starts at once (it does not wait
// for `join`).
template <class T>
JoinHandle<T> spawn(const Executor& ex, Task<T> body) {
  auto st = std::make_shared<detail::TaskState<T>>(make_task_strand(ex));
  asio::co_spawn(st->strand(), detail::run_task<T>(st, std::move(body)),
                 asio::bind_cancellation_slot(
                     st->slot(), [st](std::exception_ptr e) { st->finish(std::move(e)); }));
  return JoinHandle<T>(std::move(st));
}

// A JoinHandle that aborts its task when dropped.
template <class T>
class AbortOnDrop {
 public:
  AbortOnDrop() = default;
  explicit AbortOnDrop(JoinHandle<T> h) : h_(std::move(h)) {}
  AbortOnDrop(AbortOnDrop&&) noexcept = default;
  AbortOnDrop& operator=(AbortOnDrop&& o) noexcept {
    if (this != &o) {
      h_.abort();
      h_ = std::move(o.h_);
    }
    return *this;
  }
  ~AbortOnDrop() { h_.abort(); }

  JoinHandle<T>& handle() noexcept { return h_; }
  Task<JoinResult<T>> join() { return h_.join(); }
  void abort() const { h_.abort(); }
  bool is_finished() const { return h_.is_finished(); }
  // Gives the handle back without aborting.
  JoinHandle<T> release() && { return std::move(h_); }

 private:
  JoinHandle<T> h_;
};

// A table of spawned tasks that are all aborted when the set is dropped (or on `abort_all`).
// Results are not kept: tasks report through queues. Thread-safe.
class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { abort_all(); }

  template <class T>
  AbortHandle spawn(const Executor& ex, Task<T> body) {
    auto h = tir::spawn(ex, std::move(body)).abort_handle();
    add(h);
    return h;
  }
  // Adopts a task spawned elsewhere (finished entries are pruned on each add).
  void add(AbortHandle h);
  void abort_all();
  // Tasks not yet finished.
  std::size_t len() const;

 private:
  mutable std::mutex mu_;
  std::vector<AbortHandle> tasks_;
};

// ---- implementation ----

template <class T>
Task<JoinResult<T>> JoinHandle<T>::join() {
  if (!st_) throw std::logic_error("join on an empty JoinHandle");
  auto node = std::make_shared<detail::WaitNode>();
  co_await detail::suspend(st_, st_->mu, st_->joiners, node, [&] { return st_->finished; });
  co_return detail::take_result(*st_);
}

template <class T>
JoinResult<T> JoinHandle<T>::join_blocking() {
  if (!st_) throw std::logic_error("join on an empty JoinHandle");
  st_->wait_blocking();
  return detail::take_result(*st_);
}

}  // namespace tir
