// Wakes waiting tasks without passing data. `notify_one` wakes one waiter, or stores a single
// permit when nobody waits so the next `notified()` completes at once (permits do not add up).
// `notify_waiters` wakes everyone waiting now and stores nothing. Copies share one state; any
// thread may notify.
#pragma once

#include "base/task.h"
#include "base/wait_list.h"

#include <memory>
#include <mutex>

namespace tir {

class Notify {
 public:
  Notify();

  void notify_one() const;
  void notify_waiters() const;
  // Completes on a notification. A cancelled wait that had already been chosen by `notify_one`
  // passes that notification on, so none is lost.
  Task<void> notified() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace tir
