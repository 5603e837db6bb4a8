// A hand-driven io_context for runtime tests: tasks run only when the test polls.
#pragma once

#include "base/task.h"

#include <boost/asio/io_context.hpp>

namespace tir::test {

struct Loop {
  asio::io_context ctx;

  // Runs every handler that is ready, including those they make ready, then returns.
  void poll() {
    ctx.restart();
    ctx.poll();
  }
  template <class T>
  JoinHandle<T> spawn(Task<T> t) {
    return tir::spawn(ctx.get_executor(), std::move(t));
  }
  // Spawns `t`, polls, and returns its result (the task must finish without outside help).
  template <class T>
  T run(Task<T> t) {
    auto h = spawn(std::move(t));
    poll();
    if (!h.is_finished()) throw std::runtime_error("task did not finish");
    auto r = h.join_blocking();
    if (!r) throw std::runtime_error("task aborted");
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }
};

}  // namespace tir::test
