#include "base/blocking_pool.h"
#include "base/queue.h"
#include "base/runtime.h"

#include <gtest/gtest.h>

#include <future>

#include <stdexcept>
#include <thread>

namespace tir {
namespace {

TEST(WorkerCount, ProcessorRuleAndEnvironmentOverride) {
  struct Row {
    unsigned processors;
    const char* env;
    int expected;
  };
  const Row rows[] = {
      {0, nullptr, 1},    {1, nullptr, 1},   {2, nullptr, 2},   {4, nullptr, 4},
      {5, nullptr, 4},    {128, nullptr, 4}, {8, "1", 1},       {8, "64", 64},
      {2, "16", 16},      {8, "0", 4},       {8, "65", 4},      {2, "-3", 2},
      {2, "+3", 2},       {2, " 3", 2},      {2, "3 ", 2},      {2, "3x", 2},
      {2, "", 2},         {2, "abc", 2},     {2, "007", 7},     {3, "99999999999999999999", 3},
      {0, "0", 1},        {6, "4.5", 4},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(worker_count(r.processors, r.env), r.expected)
        << "processors=" << r.processors << " env=" << (r.env ? r.env : "(unset)");
  }
}

TEST(Runtime, WorkerThreadsAsAsked) {
  EXPECT_EQ(Runtime::multi_threaded(3)->worker_threads(), 3);
  EXPECT_EQ(Runtime::multi_threaded(0)->worker_threads(), 1);
  EXPECT_EQ(Runtime::single_threaded()->worker_threads(), 1);
  auto rt = Runtime::multi_threaded();
  EXPECT_GE(rt->worker_threads(), 1);
}

Task<int> add_later(int a, int b) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return a + b;
}

Task<void> throws_later() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("boom");
}

TEST(Runtime, BlockOnReturnsValueAndPropagatesException) {
  std::vector<std::unique_ptr<Runtime>> rts;
  rts.push_back(Runtime::multi_threaded(2));
  rts.push_back(Runtime::single_threaded());
  for (auto& rt : rts) {
    EXPECT_EQ(rt->block_on(add_later(2, 3)), 5);
    EXPECT_THROW(rt->block_on(throws_later()), std::runtime_error);
    EXPECT_FALSE(rt->on_worker_thread());
  }
}

TEST(Runtime, BlockOnFromWorkerThreadIsRefused) {
  auto rt = Runtime::multi_threaded(2);
  Runtime* r = rt.get();
  auto body = [](Runtime* r) -> Task<bool> {
    try {
      r->block_on(add_later(1, 1));
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  };
  EXPECT_TRUE(rt->block_on(body(r)));
}

TEST(BlockingPool, RunsOffTheRuntimeAndResumesOnCallersStrand) {
  auto rt = Runtime::multi_threaded(2);
  auto body = [](Runtime* r) -> Task<bool> {
    auto ex = co_await asio::this_coro::executor;
    auto caller = std::this_thread::get_id();
    auto [id, on_worker] = co_await blocking(r->blocking_pool(), [r] {
      return std::pair{std::this_thread::get_id(), r->on_worker_thread()};
    });
    EXPECT_NE(id, caller);
    EXPECT_FALSE(on_worker);
    auto* strand = ex.target<asio::strand<Executor>>();
    co_return strand != nullptr && strand->running_in_this_thread() && r->on_worker_thread();
  };
  EXPECT_TRUE(rt->block_on(body(rt.get())));

  auto failing = [](Runtime* r) -> Task<int> {
    co_return co_await blocking(r->blocking_pool(), []() -> int { throw std::runtime_error("x"); });
  };
  EXPECT_THROW(rt->block_on(failing(rt.get())), std::runtime_error);
}

TEST(BlockingPool, AbortedCallerStopsAfterTheJob) {
  auto rt = Runtime::multi_threaded(2);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> release_f = release.get_future().share();
  bool after = false;
  auto h = spawn(rt->executor(), [](Runtime* r, std::promise<void>* started,
                                    std::shared_future<void> release, bool* after) -> Task<int> {
    auto job = [started, release] {
      started->set_value();
      release.wait();
      return 1;
    };
    int v = co_await blocking(r->blocking_pool(), std::move(job));
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    *after = true;
    co_return v;
  }(rt.get(), &started, release_f, &after));
  auto started_f = started.get_future();
  started_f.wait();
  h.abort();
  release.set_value();
  EXPECT_FALSE(h.join_blocking().has_value());
  EXPECT_FALSE(after);
}

// Tasks still waiting when the runtime goes away are destroyed with it, holding queue ends.
TEST(Runtime, DestroyedWithWaitingTasks) {
  auto [tx, rx] = make_queue<int>(1);
  {
    auto rt = Runtime::multi_threaded(2);
    auto waiter = [](Receiver<int> rx) -> Task<void> { (void)co_await rx.recv(); };
    auto h = spawn(rt->executor(), waiter(std::move(rx)));
    auto sender = [](Sender<int> tx) -> Task<void> {
      (void)co_await tx.send(1);
      (void)co_await tx.send(2);
      (void)co_await tx.send(3);  // waits for space forever
    };
    spawn(rt->executor(), sender(tx));
    rt->block_on(add_later(0, 0));
  }
  EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace tir
