#include "base/notify.h"
#include "base/queue.h"
#include "base/select.h"
#include "base/strand_check.h"
#include "base/task.h"
#include "loop.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <stdexcept>

namespace tir {
namespace {

using test::Loop;

struct SetOnDestroy {
  bool* flag;
  ~SetOnDestroy() { *flag = true; }
};

Task<int> wait_for_value(Receiver<int>& rx, bool* destroyed, int* steps) {
  SetOnDestroy guard{destroyed};
  ++*steps;
  auto v = co_await rx.recv();
  ++*steps;
  co_return v.value_or(-1);
}

TEST(Spawn, AbortStopsAtAwaitPointAndRunsDestructors) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(4);
  bool destroyed = false;
  int steps = 0;
  auto h = loop.spawn(wait_for_value(rx, &destroyed, &steps));
  loop.poll();
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(h.is_finished());

  h.abort();
  loop.poll();
  EXPECT_TRUE(h.is_finished());
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(steps, 1);  // never passed the await
  auto r = h.join_blocking();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TaskAborted{});
  // The queue is untouched: a later value is still received.
  ASSERT_TRUE(tx.try_send(7));
  EXPECT_EQ(rx.try_recv().value(), 7);
}

TEST(Spawn, JoinGivesValueOrRethrows) {
  Loop loop;
  auto value = []() -> Task<std::string> { co_return "done"; };
  auto failing = []() -> Task<void> {
    throw std::runtime_error("bad");
    co_return;
  };
  auto joiner = [](JoinHandle<std::string> a, JoinHandle<void> b) -> Task<std::string> {
    auto ra = co_await a.join();
    try {
      (void)co_await b.join();
    } catch (const std::runtime_error& e) {
      co_return *ra + "/" + e.what();
    }
    co_return "no exception";
  };
  auto a = loop.spawn(value());
  auto b = loop.spawn(failing());
  EXPECT_EQ(loop.run(joiner(std::move(a), std::move(b))), "done/bad");
}

TEST(Spawn, AbortAfterFinishKeepsTheValue) {
  Loop loop;
  auto h = loop.spawn([]() -> Task<int> { co_return 3; }());
  loop.poll();
  h.abort();
  loop.poll();
  EXPECT_EQ(h.join_blocking().value(), 3);
}

TEST(Spawn, AbortBeforeFirstRunStopsAtFirstAwait) {
  Loop loop;
  Notify never;
  int steps = 0;
  auto body = [](Notify n, int* steps) -> Task<void> {
    ++*steps;
    co_await n.notified();
    ++*steps;
  };
  auto h = loop.spawn(body(never, &steps));
  h.abort();
  loop.poll();
  EXPECT_FALSE(h.join_blocking().has_value());
  EXPECT_LE(steps, 1);
}

// An operation that cannot be cancelled (here a post) completes; the abort then takes effect at
// the next await.
TEST(Spawn, AbortDuringAnUncancellableOperationStopsAtTheNextAwait) {
  Loop loop;
  Notify never;
  int steps = 0;
  auto body = [](Notify n, int* steps) -> Task<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    ++*steps;
    co_await n.notified();
    ++*steps;
  };
  auto h = loop.spawn(body(never, &steps));
  h.abort();
  loop.poll();
  EXPECT_FALSE(h.join_blocking().has_value());
  EXPECT_LE(steps, 1);
}

TEST(Spawn, DroppedHandleDetaches) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(1);
  int got = 0;
  auto body = [](Receiver<int> rx, int* got) -> Task<void> { *got = (co_await rx.recv()).value_or(-1); };
  { auto h = loop.spawn(body(std::move(rx), &got)); }
  loop.poll();
  ASSERT_TRUE(tx.try_send(9));
  loop.poll();
  EXPECT_EQ(got, 9);
}

TEST(Spawn, AbortOnDropAndTaskSetAbortTheirTasks) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(1);
  auto forever = [](Receiver<int>* rx, bool* destroyed) -> Task<void> {
    SetOnDestroy guard{destroyed};
    (void)co_await rx->recv();
  };
  bool d1 = false;
  {
    AbortOnDrop<void> guard(loop.spawn(forever(&rx, &d1)));
    loop.poll();
    EXPECT_FALSE(d1);
  }
  loop.poll();
  EXPECT_TRUE(d1);

  Notify never;
  auto sleeper = [](Notify n, bool* destroyed) -> Task<void> {
    SetOnDestroy guard{destroyed};
    co_await n.notified();
  };
  bool d2 = false, d3 = false;
  {
    TaskSet set;
    set.spawn(loop.ctx.get_executor(), sleeper(never, &d2));
    set.spawn(loop.ctx.get_executor(), sleeper(never, &d3));
    loop.poll();
    EXPECT_EQ(set.len(), 2u);
  }
  loop.poll();
  EXPECT_TRUE(d2);
  EXPECT_TRUE(d3);
}

TEST(Spawn, AbortReachesEveryBranchOfASelect) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(1);
  Notify n;
  bool destroyed = false;
  auto body = [](Receiver<int>* rx, Notify n, bool* destroyed) -> Task<void> {
    SetOnDestroy guard{destroyed};
    (void)co_await select(rx->recv(), n.notified());
  };
  auto h = loop.spawn(body(&rx, n, &destroyed));
  loop.poll();
  h.abort();
  loop.poll();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(h.join_blocking().has_value());
  // Neither branch consumed anything: a permit and a value given now are still there.
  ASSERT_TRUE(tx.try_send(1));
  EXPECT_EQ(rx.try_recv().value(), 1);
}

// Tasks still waiting on a queue, a notify or a manual clock when their io_context goes away are
// destroyed with it, as tasks waiting on asio's own operations are.
TEST(Spawn, DestroyingTheContextDestroysWaitingTasks) {
  bool d1 = false, d2 = false;
  auto [tx, rx] = make_queue<int>(1);
  {
    Loop loop;
    Notify n;
    loop.spawn([](Receiver<int>* rx, bool* d) -> Task<void> {
      SetOnDestroy guard{d};
      (void)co_await rx->recv();
    }(&rx, &d1));
    loop.spawn([](Notify n, bool* d) -> Task<void> {
      SetOnDestroy guard{d};
      co_await n.notified();
    }(n, &d2));
    loop.poll();
    EXPECT_FALSE(d1);
  }
  EXPECT_TRUE(d1);
  EXPECT_TRUE(d2);
}

TEST(Spawn, JoinWaitIsCancellableWithoutTouchingTheTask) {
  Loop loop;
  Notify n;
  auto target = loop.spawn([](Notify n) -> Task<int> {
    co_await n.notified();
    co_return 5;
  }(n));
  auto joiner = loop.spawn([](JoinHandle<int>* h) -> Task<int> {
    co_return (co_await h->join()).value_or(-1);
  }(&target));
  loop.poll();
  joiner.abort();
  loop.poll();
  EXPECT_FALSE(joiner.join_blocking().has_value());
  EXPECT_FALSE(target.is_finished());
  n.notify_one();
  loop.poll();
  EXPECT_EQ(target.join_blocking().value(), 5);
}

// The owner check of state that lives on one strand: only handlers of the bound strand pass,
// whichever kind of strand it is; nothing bound (or a plain executor) passes everywhere.
TEST(StrandCheck, OnlyHandlersOfTheBoundStrandAreTheOwner) {
  Loop loop;
  StrandCheck check;
  EXPECT_TRUE(check.on_owner()) << "unbound";
  check.bind(loop.ctx.get_executor());
  EXPECT_TRUE(check.on_owner()) << "a plain executor binds nothing";

  const Executor plain = loop.ctx.get_executor();
  for (const Executor& owner : {Executor(asio::make_strand(loop.ctx)), Executor(asio::make_strand(plain))}) {
    check.bind(owner);
    EXPECT_FALSE(check.on_owner()) << "the test thread";
    int on_owner = -1, other_strand = -1, plain_handler = -1;
    asio::post(owner, [&] { on_owner = check.on_owner(); });
    asio::post(asio::make_strand(plain), [&] { other_strand = check.on_owner(); });
    asio::post(plain, [&] { plain_handler = check.on_owner(); });
    loop.poll();
    EXPECT_EQ(on_owner, 1);
    EXPECT_EQ(other_strand, 0);
    EXPECT_EQ(plain_handler, 0);
  }
}

// A task binds its own strand: its code and the branches of its selects are the owner, another
// task is not.
TEST(StrandCheck, ATaskAndTheBranchesOfItsSelectsAreTheOwner) {
  Loop loop;
  StrandCheck check;
  auto branch = [](StrandCheck& c) -> Task<bool> { co_return c.on_owner(); };
  Notify never;
  auto owner = [&](StrandCheck& c) -> Task<std::pair<bool, bool>> {
    c.bind(co_await asio::this_coro::executor);
    const bool in_task = c.on_owner();
    auto r = co_await select(branch(c), never.notified());
    co_return std::pair{in_task, r.index() == 0 && std::get<0>(r)};
  };
  auto [in_task, in_branch] = loop.run(owner(check));
  EXPECT_TRUE(in_task);
  EXPECT_TRUE(in_branch);
  EXPECT_FALSE(loop.run(branch(check))) << "another task's strand";
}

}  // namespace
}  // namespace tir
