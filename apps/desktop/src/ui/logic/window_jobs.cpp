#include "ui/logic/window_jobs.h"

namespace tir {

PoolWindowJobs::PoolWindowJobs(BlockingPool& pool, GuiPost post) : pool_(pool), post_(std::move(post)) {}

void PoolWindowJobs::run(std::function<std::function<void()>()> job) {
  {
    std::lock_guard lk(st_->mu);
    st_->jobs.push_back(std::move(job));
    if (st_->running) return;
    st_->running = true;
  }
  pool_.post([st = st_, pool = &pool_, post = post_] { drain(st, pool, post); });
}

bool PoolWindowJobs::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lk(st_->mu);
  return st_->idle.wait_for(lk, limit, [this] { return !st_->running && st_->jobs.empty(); });
}

// One pool thread takes the jobs in order until none is left, so a window's jobs never overlap.
void PoolWindowJobs::drain(std::shared_ptr<State> st, BlockingPool*, GuiPost post) {
  for (;;) {
    std::function<std::function<void()>()> job;
    {
      std::lock_guard lk(st->mu);
      if (st->jobs.empty()) {
        st->running = false;
        st->idle.notify_all();
        return;
      }
      job = std::move(st->jobs.front());
      st->jobs.pop_front();
    }
    auto then = job();
    if (then) post(std::move(then));
  }
}

}  // namespace tir
