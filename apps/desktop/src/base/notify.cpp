#include "base/notify.h"

namespace tir {

namespace {
struct NotifyNode : detail::WaitNode {
  bool notified = false;  // chosen by notify_one (under the state's mutex)
};
}  // namespace

struct Notify::State {
  std::mutex mu;
  bool permit = false;
  detail::WaitList waiters;
};

Notify::Notify() : st_(std::make_shared<State>()) {}

void Notify::notify_one() const {
  std::shared_ptr<detail::WaitNode> n;
  {
    std::lock_guard lk(st_->mu);
    n = st_->waiters.pop();
    if (n) {
      static_cast<NotifyNode&>(*n).notified = true;
    } else {
      st_->permit = true;
    }
  }
  if (n) n->complete();
}

void Notify::notify_waiters() const {
  std::vector<std::shared_ptr<detail::WaitNode>> w;
  {
    std::lock_guard lk(st_->mu);
    w = st_->waiters.take_all();
  }
  detail::complete_all(w);
}

Task<void> Notify::notified() const {
  auto st = st_;
  auto node = std::make_shared<NotifyNode>();
  std::exception_ptr cancelled;
  try {
    co_await detail::suspend(st, st->mu, st->waiters, node, [&] {
      if (!st->permit) return false;
      st->permit = false;
      node->notified = true;
      return true;
    });
  } catch (...) {
    cancelled = std::current_exception();
  }
  if (cancelled) {
    // Chosen (or given the permit) before the cancellation arrived: hand the notification on.
    bool pass_on;
    {
      std::lock_guard lk(st->mu);
      pass_on = node->notified;
    }
    if (pass_on) notify_one();
    std::rethrow_exception(cancelled);
  }
}

}  // namespace tir
