// Threads for work that blocks (file and registry access, libcurl, waiting sends to foreign
// consumers), so runtime threads never block.
//
//   auto job = [path] { return read_file(path); };   // named: see the g++ 12 note in task.h
//   auto bytes = co_await blocking(rt.blocking_pool(), std::move(job));
#pragma once

#include "base/task.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace tir {

class BlockingPool {
 public:
  static constexpr std::size_t kDefaultThreads = 16;
  explicit BlockingPool(std::size_t threads = kDefaultThreads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();  // waits for the jobs already started

  Executor executor();
  // Runs `fn` on a pool thread, detached (nobody waits for it).
  void post(std::function<void()> fn);
  // Stops taking jobs and joins the threads.
  void shutdown();

 private:
  asio::thread_pool pool_;
};

namespace detail {
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F fn) {
  co_return fn();
}
}  // namespace detail

// Runs `fn()` on a pool thread and resumes the caller on its own executor with the result (an
// exception from fn is rethrown to the caller). fn itself cannot be interrupted: an abort of the
// caller takes effect when fn has returned.
template <class F>
Task<std::invoke_result_t<F&>> blocking(BlockingPool& pool, F fn) {
  // No cancellation is forwarded to the pool job (it could not act on it, and asio would deliver
  // it on a pool thread); an abort of the caller is recorded and takes effect at its next await.
  co_return co_await asio::co_spawn(
      pool.executor(), detail::run_blocking(std::move(fn)),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace tir
