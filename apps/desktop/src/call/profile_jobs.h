// The session's profile writes (history lines, contacts, labels): run one after another on the
// blocking pool, so the session loop never waits for the profile lock. A failed job reports its
// notice (and, where the failure ends the session, its error) as a call event.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/blocking_pool.h"
#include "base/error.h"
#include "base/notify.h"
#include "base/queue.h"
#include "base/task.h"
#include "signaling/call_event.h"

namespace tir {

// What a job tells the call when it failed: the notice for the status text, and the error that
// ends the session when the failure must end it.
struct ProfileJobFailure {
  std::string notice;
  std::optional<Error> end_error;
};

class ProfileJobs {
 public:
  using Job = std::function<std::optional<ProfileJobFailure>()>;

  ProfileJobs(BlockingPool& pool, Sender<CallEvent> events);
  ~ProfileJobs();
  ProfileJobs(const ProfileJobs&) = delete;
  ProfileJobs& operator=(const ProfileJobs&) = delete;

  // Queues a job behind the others (the worker starts with the first job, on `ex`).
  void post(const Executor& ex, Job job);
  // Waits until every job posted so far has run.
  Task<void> drain();
  // Jobs queued or running.
  std::size_t pending() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace tir
