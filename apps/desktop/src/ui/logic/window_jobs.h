// The window's job queue: every profile, registry and key-derivation step of the window runs here,
// never on the GUI thread. Jobs of one window run one after another on the blocking pool; each
// job's result comes back as a call queued on the GUI thread. A result whose window (or session)
// is gone by then is dropped: its destructor wipes secrets and closes locks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "base/blocking_pool.h"

namespace tir {

// Where queued GUI calls go: the shell posts them to the GUI thread's event loop.
using GuiPost = std::function<void(std::function<void()>)>;

class WindowJobs {
 public:
  virtual ~WindowJobs() = default;
  // Runs `job` after the jobs queued before it; the continuation it returns is then posted to the
  // GUI thread.
  virtual void run(std::function<std::function<void()>()> job) = 0;
};

// The program's queue: serial on the blocking pool, results through `post`.
class PoolWindowJobs final : public WindowJobs {
 public:
  PoolWindowJobs(BlockingPool& pool, GuiPost post);
  void run(std::function<std::function<void()>()> job) override;
  // Waits up to `limit` until no job is queued or running (the window is closing and the objects
  // its jobs use are about to go); false when one still runs.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable idle;
    std::deque<std::function<std::function<void()>()>> jobs;
    bool running = false;
  };
  static void drain(std::shared_ptr<State> st, BlockingPool* pool, GuiPost post);

  BlockingPool& pool_;
  GuiPost post_;
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

// Submits `work` (pool) and hands its result to `done` (GUI thread) while `alive` still holds;
// otherwise the result is released unused.
template <class R>
void submit_job(WindowJobs& jobs, std::weak_ptr<void> alive, std::function<R()> work,
                std::function<void(R)> done) {
  jobs.run([alive = std::move(alive), work = std::move(work), done = std::move(done)]() mutable
           -> std::function<void()> {
    auto result = std::make_shared<R>(work());
    return [alive = std::move(alive), result, done = std::move(done)]() mutable {
      if (alive.expired()) return;
      done(std::move(*result));
    };
  });
}

}  // namespace tir
