// The window's job queue on a real blocking pool: jobs run one after another in their order, each
// result goes to the poster, and waiting for the queue to be idle ends once the last job has run
// (and not before: a job still blocked keeps it busy).
#include "ui/logic/window_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace tir {
namespace {

using namespace std::chrono_literals;

TEST(PoolWindowJobs, JobsRunInOrderOneAtATimeAndWaitIdleFollowsTheLast) {
  BlockingPool pool(4);
  std::mutex mu;
  std::vector<int> ran, results;
  GuiPost post = [&](std::function<void()> fn) { fn(); };
  PoolWindowJobs jobs(pool, post);
  EXPECT_TRUE(jobs.wait_idle(0ms)) << "an empty queue is idle";

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 20; ++i) {
    jobs.run([&, i, released]() -> std::function<void()> {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (i == 0) released.wait();
      {
        std::lock_guard lk(mu);
        ran.push_back(i);
      }
      running.fetch_sub(1);
      return [&, i] {
        std::lock_guard lk(mu);
        results.push_back(i);
      };
    });
  }
  // The first job is held: the queue is busy.
  EXPECT_FALSE(jobs.wait_idle(50ms));
  release.set_value();
  ASSERT_TRUE(jobs.wait_idle(30s));
  std::lock_guard lk(mu);
  std::vector<int> want(20);
  for (int i = 0; i < 20; ++i) want[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(ran, want);
  EXPECT_EQ(results, want);
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace tir
