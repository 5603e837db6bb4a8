#include "base/task.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tir {

bool is_aborted(const std::exception_ptr& e) noexcept {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    return err.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

Executor unstranded(const Executor& ex) {
  if (auto* s = ex.target<asio::strand<Executor>>()) return s->get_inner_executor();
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  return ex;
}

Executor make_task_strand(const Executor& ex) { return asio::make_strand(unstranded(ex)); }

namespace detail {

void TaskControl::abort() {
  {
    std::lock_guard lk(mu);
    if (finished) return;
    abort_flag = true;
  }
  // The signal belongs to the task's strand: emit it there.
  asio::post(strand_, [self = shared_from_this()] {
    {
      std::lock_guard lk(self->mu);
      if (self->finished) return;
    }
    self->signal_.emit(asio::cancellation_type::terminal);
  });
}

bool TaskControl::is_finished() const {
  std::lock_guard lk(mu);
  return finished;
}

bool TaskControl::abort_requested() const {
  std::lock_guard lk(mu);
  return abort_flag;
}

void TaskControl::finish(std::exception_ptr e) {
  std::vector<std::shared_ptr<WaitNode>> w;
  {
    std::lock_guard lk(mu);
    finished = true;
    error = std::move(e);
    w = joiners.take_all();
  }
  cv_.notify_all();
  complete_all(w);
}

void TaskControl::wait_blocking() {
  std::unique_lock lk(mu);
  cv_.wait(lk, [&] { return finished; });
}

}  // namespace detail

void TaskSet::add(AbortHandle h) {
  std::lock_guard lk(mu_);
  std::erase_if(tasks_, [](const AbortHandle& t) { return t.is_finished(); });
  tasks_.push_back(std::move(h));
}

void TaskSet::abort_all() {
  std::vector<AbortHandle> tasks;
  {
    std::lock_guard lk(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.abort();
}

std::size_t TaskSet::len() const {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (auto& t : tasks_) n += t.is_finished() ? 0 : 1;
  return n;
}

}  // namespace tir
