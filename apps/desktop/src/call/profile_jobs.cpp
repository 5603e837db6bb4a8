#include "call/profile_jobs.h"

#include <deque>
#include <exception>
#include <mutex>

namespace tir {

struct ProfileJobs::State {
  State(BlockingPool& p, Sender<CallEvent> e) : pool(p), events(std::move(e)) {}
  BlockingPool& pool;
  Sender<CallEvent> events;
  mutable std::mutex mu;
  std::deque<Job> queue;
  std::size_t pending = 0;
  bool running = false;
  Notify idle;
};

namespace {

Task<void> deliver(Sender<CallEvent> events, CallEvent event) { (void)co_await events.send(std::move(event)); }

Task<void> worker(std::shared_ptr<ProfileJobs::State> st);

}  // namespace

ProfileJobs::ProfileJobs(BlockingPool& pool, Sender<CallEvent> events)
    : st_(std::make_shared<State>(pool, std::move(events))) {}

ProfileJobs::~ProfileJobs() = default;

void ProfileJobs::post(const Executor& ex, Job job) {
  bool start = false;
  {
    std::lock_guard lk(st_->mu);
    st_->queue.push_back(std::move(job));
    ++st_->pending;
    if (!st_->running) start = st_->running = true;
  }
  if (start) spawn(ex, worker(st_));
}

Task<void> ProfileJobs::drain() {
  for (;;) {
    {
      std::lock_guard lk(st_->mu);
      if (st_->pending == 0) co_return;
    }
    co_await st_->idle.notified();
  }
}

std::size_t ProfileJobs::pending() const {
  std::lock_guard lk(st_->mu);
  return st_->pending;
}

namespace {

Task<void> worker(std::shared_ptr<ProfileJobs::State> st) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    ProfileJobs::Job job;
    {
      std::lock_guard lk(st->mu);
      if (st->queue.empty()) {
        st->running = false;
        break;
      }
      job = std::move(st->queue.front());
      st->queue.pop_front();
    }
    std::optional<ProfileJobFailure> failure;
    try {
      failure = co_await blocking(st->pool, std::move(job));
    } catch (const std::exception& e) {
      failure = ProfileJobFailure{e.what(), std::nullopt};
    }
    if (failure) {
      CallEvent event{ev::ProfileJobFailed{std::move(failure->notice), std::move(failure->end_error)}};
      // Never wait here for room in the call's queue: close() drains this worker while nobody
      // reads that queue any more.
      auto sent = st->events.try_send(std::move(event));
      if (!sent && sent.error().is_full()) spawn(ex, deliver(st->events, std::move(sent.error().value)));
    }
    {
      std::lock_guard lk(st->mu);
      --st->pending;
    }
    st->idle.notify_one();
  }
  st->idle.notify_one();
}

}  // namespace

}  // namespace tir
