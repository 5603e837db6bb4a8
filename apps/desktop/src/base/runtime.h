// The asynchronous runtime: an io_context driven by worker threads, plus a blocking pool.
// The interactive process uses `multi_threaded`, the services and the desktop worker
// `single_threaded`. The main thread enters it with `block_on`.
#pragma once

#include "base/blocking_pool.h"
#include "base/task.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tir {

// Environment variable that sets the interactive runtime's worker count.
inline constexpr const char* kWorkerThreadsEnv = "TIR_WORKER_THREADS";

// The interactive runtime's worker count: `env_value` when it is a decimal integer 1..64 (digits
// only), else one per processor clamped to 1..4 (0 processors = unknown = 1).
int worker_count(unsigned processors, const char* env_value);

class Runtime {
 public:
  // `workers` given: that many threads (at least 1). Otherwise worker_count() of the machine's
  // processors and TIR_WORKER_THREADS.
  static std::unique_ptr<Runtime> multi_threaded(std::optional<int> workers = std::nullopt);
  // One worker thread.
  static std::unique_ptr<Runtime> single_threaded();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the runtime: unfinished tasks are destroyed (their destructors run), threads joined.
  ~Runtime();

  Executor executor();
  BlockingPool& blocking_pool() noexcept { return pool_; }
  int worker_threads() const noexcept { return static_cast<int>(threads_.size()); }
  // True on one of this runtime's worker threads.
  bool on_worker_thread() const noexcept;

  // Runs `body` as a task on the runtime and blocks the calling thread (the main thread; never a
  // worker thread: that throws std::logic_error) until it ends; returns its value or rethrows its
  // exception.
  template <class T>
  T block_on(Task<T> body);

  // Stops and joins the workers and the blocking pool (also done by the destructor).
  void shutdown();

 private:
  explicit Runtime(int workers);

  mutable asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  BlockingPool pool_;
  std::vector<std::thread> threads_;
};

template <class T>
T Runtime::block_on(Task<T> body) {
  if (on_worker_thread()) throw std::logic_error("block_on called on a runtime worker thread");
  auto h = spawn(executor(), std::move(body));
  auto r = h.join_blocking();
  if (!r) throw std::logic_error("block_on task aborted");
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return std::move(*r);
  }
}

}  // namespace tir
