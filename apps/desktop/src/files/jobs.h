// Blocking jobs of the file transfers: each runs once on the blocking pool and hands back exactly
// one result through a one-shot slot. Releasing a job's handle raises its cancel flag and closes
// the slot, so a result stored afterwards is dropped at once (its file closed, its writer released).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/blocking_pool.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/notify.h"
#include "base/task.h"

namespace tir {

// What the transfers need of the session around them.
struct FilesContext {
  Clock* clock = nullptr;
  BlockingPool* pool = nullptr;
  // Where data tasks run (each on a strand of its own).
  Executor executor;
  // Notified whenever a job stores its result.
  std::optional<Notify> wake;
  std::function<void(std::string_view)> out;  // a status line (without line feed)
  std::function<void(std::string_view)> err;  // a failure line (without line feed)
};

// One blocking job's result slot: at most one result; releasing the handle cancels the job and
// drops a result stored afterwards.
template <class T>
struct JobSlot {
  std::atomic<bool> cancel{false};
  std::mutex mu;
  bool done = false;
  bool closed = false;
  std::optional<Result<T>> value;
};

template <class T>
class Job {
 public:
  Job() = default;
  explicit Job(std::shared_ptr<JobSlot<T>> s) : slot_(std::move(s)) {}
  Job(Job&&) noexcept = default;
  Job& operator=(Job&& o) noexcept {
    if (this != &o) {
      release();
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  ~Job() { release(); }
  bool done() const {
    std::lock_guard lk(slot_->mu);
    return slot_->done;
  }
  // The result; none when the job ended without one.
  std::optional<Result<T>> take() {
    std::lock_guard lk(slot_->mu);
    return std::exchange(slot_->value, std::nullopt);
  }

 private:
  void release() {
    if (!slot_) return;
    slot_->cancel.store(true);
    std::optional<Result<T>> dropped;
    {
      std::lock_guard lk(slot_->mu);
      slot_->closed = true;
      dropped = std::exchange(slot_->value, std::nullopt);
    }
    slot_.reset();
  }
  std::shared_ptr<JobSlot<T>> slot_;
};

// Runs `fn(cancel_flag)` on the pool; its result goes into the job's slot.
template <class T, class F>
Job<T> start_job(FilesContext& ctx, F fn) {
  auto slot = std::make_shared<JobSlot<T>>();
  auto wake = ctx.wake;
  ctx.pool->post([slot, wake, fn = std::move(fn)]() mutable {
    std::optional<Result<T>> r;
    try {
      r.emplace(fn(slot->cancel));
    } catch (...) {
    }
    std::optional<Result<T>> dropped;
    {
      std::lock_guard lk(slot->mu);
      slot->done = true;
      if (slot->closed) dropped = std::move(r);
      else slot->value = std::move(r);
    }
    if (wake) wake->notify_one();
  });
  return Job<T>(std::move(slot));
}

}  // namespace tir
