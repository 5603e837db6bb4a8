// A check that state owned by one task is used only on that task's strand. The owner binds the
// strand it runs on; every use then asks `on_owner()` (inside `assert`, so release builds pay
// nothing). State that was never bound passes: tests that drive it step by step from several
// strands, one after another, stay valid.
#pragma once

#include <optional>

#include "base/task.h"

namespace tir {

class StrandCheck {
 public:
  // From now on `ex` owns the state; an executor that is not a strand binds nothing.
  void bind(const Executor& ex) noexcept;
  // True when nothing is bound, or when the calling thread is running a handler of the bound
  // strand (a task on it, or a branch of a select that such a task awaits).
  bool on_owner() const noexcept;

 private:
  std::optional<Executor> strand_;
};

}  // namespace tir
