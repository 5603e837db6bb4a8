// select: the first branch to end decides, every other branch is cancelled in that same turn, and
// a branch that loses takes nothing from where it waited.
#include "base/interval.h"
#include "base/notify.h"
#include "base/oneshot.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "base/watch.h"
#include "loop.h"

#include <boost/asio/dispatch.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tir {
namespace {

using namespace std::chrono_literals;
using test::Loop;

// Runs `t` on `loop`: true when it ends at once without an error (a probe that consumes).
bool completes_at_once(Loop& loop, Task<void> t) {
  auto h = loop.spawn(std::move(t));
  loop.poll();
  if (!h.is_finished()) {
    h.abort();
    loop.poll();
    return false;
  }
  try {
    return h.join_blocking().has_value();
  } catch (...) {
    return false;
  }
}

Task<int> finish_when(Notify go) {
  co_await go.notified();
  co_return 7;
}

// One source of each waiting kind. The task the join waits for runs on a loop of its own, so that
// it can finish without the select's loop running.
struct Sources {
  Loop loop;
  Loop worker_loop;
  ManualClock clock;
  Sender<int> tx;
  Receiver<int> rx;
  WatchSender<int> watch_tx;
  WatchReceiver<int> watch_rx;
  Notify notify;
  OneshotSender<int> oneshot_tx;
  OneshotReceiver<int> oneshot_rx;
  Notify worker_go;
  JoinHandle<int> worker;
  Interval interval{clock, 100ms};

  Sources() {
    auto q = make_queue<int>(4);
    tx = std::move(q.first);
    rx = std::move(q.second);
    auto w = make_watch<int>(0);
    watch_tx = std::move(w.first);
    watch_rx = std::move(w.second);
    auto o = make_oneshot<int>();
    oneshot_tx = std::move(o.first);
    oneshot_rx = std::move(o.second);
    worker = worker_loop.spawn(finish_when(worker_go));
    worker_loop.poll();
    loop.run(interval.tick());  // the first tick is due at once; the next one 100 ms later
  }
};

Task<void> wait_recv(Sources& s) { (void)co_await s.rx.recv(); }
Task<void> wait_changed(Sources& s) { (void)co_await s.watch_rx.changed(); }
Task<void> wait_notified(Sources& s) { co_await s.notify.notified(); }
Task<void> wait_oneshot(Sources& s) { (void)co_await s.oneshot_rx.recv(); }
Task<void> wait_tick(Sources& s) { (void)co_await s.interval.tick(); }
Task<void> wait_join(Sources& s) {
  auto r = co_await s.worker.join();
  if (!r || *r != 7) throw std::logic_error("unexpected join result");
}

// A waiting kind: the wait as a select branch, what makes it ready, and whether what it would take
// is still there afterwards.
struct WaitKind {
  const char* name;
  Task<void> (*wait)(Sources&);
  void (*make_ready)(Sources&);
  bool (*still_there)(Sources&);
};

const WaitKind kWaitKinds[] = {
    {"queue recv", wait_recv, [](Sources& s) { ASSERT_TRUE(s.tx.try_send(7)); },
     [](Sources& s) { return s.rx.len() == 1; }},
    {"watch changed", wait_changed, [](Sources& s) { s.watch_tx.send(1); },
     [](Sources& s) { return s.watch_rx.has_changed(); }},
    {"notify notified", wait_notified, [](Sources& s) { s.notify.notify_one(); },
     [](Sources& s) { return completes_at_once(s.loop, s.notify.notified()); }},
    {"oneshot recv", wait_oneshot, [](Sources& s) { ASSERT_TRUE(std::move(s.oneshot_tx).send(7)); },
     [](Sources& s) { return !s.oneshot_rx.is_terminated(); }},
    {"join", wait_join,
     [](Sources& s) {
       s.worker_go.notify_one();
       s.worker_loop.poll();
     },
     [](Sources& s) { return completes_at_once(s.loop, wait_join(s)); }},
    {"interval tick", wait_tick, [](Sources& s) { s.clock.advance(100ms); },
     [](Sources& s) { return completes_at_once(s.loop, wait_tick(s)); }},
};

Task<int> ends_at_once() { co_return 1; }

Task<int> ends_after_an_inline_resume() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::dispatch(ex, asio::use_awaitable);  // on our own strand: resumes inline
  co_return 2;
}

Task<int> throws_at_once() {
  throw std::runtime_error("step failed");
  co_return 0;
}

// A branch that ends without waiting (a unit of work, like handling one message) decides before a
// wait that is already satisfied gets to run again. That wait must then take nothing, whichever
// branch started first. The select used to record such a winner first and cancel the others only
// a turn later, so a wait started before it resumed in between, took its value (a queued message,
// a stop change) and had it dropped.
TEST(SelectLoser, ASatisfiedWaitThatLosesToAStepTakesNothing) {
  for (const auto& kind : kWaitKinds) {
    for (std::size_t start : {0u, 1u}) {
      SCOPED_TRACE(std::string(kind.name) + ", start " + std::to_string(start));
      Sources s;
      kind.make_ready(s);
      auto r = s.loop.run(select_from(start, ends_at_once(), kind.wait(s)));
      EXPECT_EQ(r.index(), 0u);
      EXPECT_TRUE(kind.still_there(s));
    }
  }
}

// The abort reaches the select before a wait that was satisfied meanwhile has run: it takes nothing.
TEST(SelectLoser, AWaitSatisfiedAfterAnAbortTakesNothing) {
  for (const auto& kind : kWaitKinds) {
    SCOPED_TRACE(kind.name);
    Sources s;
    Notify never;
    auto h = s.loop.spawn(select(kind.wait(s), never.notified()));
    s.loop.poll();
    h.abort();           // queued on the task's strand
    kind.make_ready(s);  // the wait is chosen before the abort has run
    s.loop.poll();
    ASSERT_TRUE(h.is_finished());
    EXPECT_FALSE(h.join_blocking().has_value());
    EXPECT_TRUE(kind.still_there(s));
  }
}

// A wait that had already taken its value when the abort came: the select hands it over (the task
// stops at its next wait) instead of dropping it.
TEST(SelectLoser, ADecisionMadeBeforeAnAbortKeepsItsValue) {
  Loop loop;
  ManualClock clock;
  auto [tx, rx] = make_queue<int>(4);
  int got = 0;
  auto h = loop.spawn([](Receiver<int>* rx, Clock* clock, int* got) -> Task<void> {
    auto r = co_await select(rx->recv(), clock->sleep_for(1h));
    if (r.index() == 0) *got = std::get<0>(r).value_or(-1);
    co_await clock->sleep_for(1h);
  }(&rx, &clock, &got));
  loop.poll();
  ASSERT_TRUE(tx.try_send(5));  // the recv resumes first ...
  h.abort();                    // ... and the abort comes after it
  loop.poll();
  ASSERT_TRUE(h.is_finished());
  EXPECT_FALSE(h.join_blocking().has_value());
  EXPECT_EQ(got, 5);
  EXPECT_EQ(clock.sleepers(), 0u);
}

// A branch that has ended before the others started waiting still ends the select; the others are
// then not started or cancelled, and leave nothing waiting behind (no sleeper, no notify waiter
// that would swallow a notification).
TEST(Select, EndsWhenABranchEndsBeforeTheOthersWait) {
  struct Step {
    const char* name;
    Task<int> (*run)();
    int value;  // 0: throws
  };
  const Step steps[] = {
      {"ends at once", ends_at_once, 1},
      {"ends after an inline resume", ends_after_an_inline_resume, 2},
      {"throws at once", throws_at_once, 0},
  };
  for (const auto& step : steps) {
    for (std::size_t start : {0u, 1u, 2u}) {
      SCOPED_TRACE(std::string(step.name) + ", start " + std::to_string(start));
      Loop loop;
      ManualClock clock;
      Notify n;
      auto h = loop.spawn(select_from(start, step.run(), clock.sleep_for(1h), n.notified()));
      loop.poll();
      ASSERT_TRUE(h.is_finished());
      if (step.value == 0) {
        EXPECT_THROW(h.join_blocking(), std::runtime_error);
      } else {
        auto r = h.join_blocking().value();
        ASSERT_EQ(r.index(), 0u);
        EXPECT_EQ(std::get<0>(r), step.value);
      }
      EXPECT_EQ(clock.sleepers(), 0u);
      n.notify_one();
      EXPECT_TRUE(completes_at_once(loop, n.notified()));
    }
  }
}

// A waiting select destroyed with its io_context: its branches and the task are destroyed too.
TEST(Select, DestroyedWithItsContext) {
  struct SetOnDestroy {
    bool* flag;
    ~SetOnDestroy() { *flag = true; }
  };
  bool task_gone = false;
  bool branch_gone = false;
  auto [tx, rx] = make_queue<int>(1);
  {
    Loop loop;
    ManualClock clock;
    auto branch = [](Receiver<int>* rx, bool* gone) -> Task<std::optional<int>> {
      SetOnDestroy guard{gone};
      co_return co_await rx->recv();
    };
    auto body = [](Task<std::optional<int>> b, Clock* clock, bool* gone) -> Task<void> {
      SetOnDestroy guard{gone};
      (void)co_await select(std::move(b), clock->sleep_for(1h));
    };
    loop.spawn(body(branch(&rx, &branch_gone), &clock, &task_gone));
    loop.poll();
    EXPECT_FALSE(task_gone);
  }
  EXPECT_TRUE(branch_gone);
  EXPECT_TRUE(task_gone);
}

TEST(Select, TheReadyBranchWinsAndTheOtherKeepsItsValue) {
  auto rt = Runtime::multi_threaded(2);
  auto [a_tx, a_rx] = make_queue<int>(4);
  auto [b_tx, b_rx] = make_queue<int>(4);
  ASSERT_TRUE(b_tx.try_send(7));
  auto r = rt->block_on([](Receiver<int>& a, Receiver<int>& b) -> Task<std::size_t> {
    auto w = co_await select_from(0, a.recv(), b.recv());
    co_return w.index();
  }(a_rx, b_rx));
  EXPECT_EQ(r, 1u);
  ASSERT_TRUE(a_tx.try_send(1));
  ASSERT_TRUE(b_tx.try_send(8));
  // Both ready: one wins, the other's value is still queued.
  auto both = rt->block_on([](Receiver<int>& a, Receiver<int>& b) -> Task<int> {
    auto w = co_await select(a.recv(), b.recv());
    co_return w.index() == 0 ? *std::get<0>(w) : *std::get<1>(w);
  }(a_rx, b_rx));
  EXPECT_TRUE(both == 1 || both == 8);
  EXPECT_EQ(a_rx.len() + b_rx.len(), 1u);
}

TEST(Select, AbortingTheWaiterCancelsEveryBranch) {
  auto rt = Runtime::multi_threaded(2);
  auto [a_tx, a_rx] = make_queue<int>(4);
  auto [b_tx, b_rx] = make_queue<int>(4);
  auto task = spawn(rt->executor(), [](Receiver<int>& a, Receiver<int>& b) -> Task<void> {
    (void)co_await select(a.recv(), b.recv());
  }(a_rx, b_rx));
  task.abort();
  auto r = task.join_blocking();
  EXPECT_FALSE(r);
  ASSERT_TRUE(a_tx.try_send(1));
  EXPECT_EQ(a_rx.len(), 1u) << "the cancelled branch took nothing";
}

// ---- under load: a multi-threaded runtime and producers on other threads ----

Task<std::optional<int>> idle() {
  Notify never;
  co_await never.notified();
  co_return std::nullopt;
}

// Built outside the coroutine: no awaitable temporaries of a conditional inside a co_await.
Task<SelectResult<std::optional<int>, std::optional<int>, bool>> next(Receiver<int>& a, Receiver<int>& b,
                                                                       WatchReceiver<int>& w, bool a_open,
                                                                       bool b_open) {
  return select(a_open ? a.recv() : idle(), b_open ? b.recv() : idle(), w.changed());
}

// Two producers on other threads, one consumer selecting between the queues: every value arrives.
TEST(SelectStress, NothingIsLostUnderConcurrentProducers) {
  auto rt = Runtime::multi_threaded(4);
  auto [a_tx, a_rx] = make_queue<int>(8);
  auto [b_tx, b_rx] = make_queue<int>(8);
  auto [w_tx, w_rx] = make_watch<int>(0);
  constexpr int kEach = 3000;
  std::thread pa([tx = a_tx]() mutable {
    for (int i = 0; i < kEach; ++i) (void)tx.blocking_send(i);
  });
  std::thread pb([tx = b_tx]() mutable {
    for (int i = 0; i < kEach; ++i) (void)tx.blocking_send(i);
  });
  std::thread pw([tx = w_tx]() mutable {
    for (int i = 1; i <= kEach; ++i) tx.send(i);
  });
  a_tx = Sender<int>();
  b_tx = Sender<int>();
  auto counts = rt->block_on([](Receiver<int>& a, Receiver<int>& b, WatchReceiver<int>& w) -> Task<std::array<int, 3>> {
    std::array<int, 3> got{};
    int last_a = -1;
    int last_b = -1;
    bool a_open = true;
    bool b_open = true;
    while (a_open || b_open) {
      auto r = co_await next(a, b, w, a_open, b_open);
      if (r.index() == 0) {
        auto v = std::get<0>(r);
        if (!v) {
          a_open = false;
          continue;
        }
        EXPECT_EQ(*v, last_a + 1);
        last_a = *v;
        ++got[0];
      } else if (r.index() == 1) {
        auto v = std::get<1>(r);
        if (!v) {
          b_open = false;
          continue;
        }
        EXPECT_EQ(*v, last_b + 1);
        last_b = *v;
        ++got[1];
      } else {
        ++got[2];
      }
    }
    co_return got;
  }(a_rx, b_rx, w_rx));
  pa.join();
  pb.join();
  pw.join();
  EXPECT_EQ(counts[0], kEach);
  EXPECT_EQ(counts[1], kEach);
  EXPECT_GT(counts[2], 0);
}

Task<int> handle(int v) { co_return v + 1; }

struct StopOutcome {
  bool seen = false;     // a select returned the stop branch
  bool pending = false;  // the stop is still unseen at the end
};

// As a session loop does: waits for a message or the stop, then races the handling of the message
// (a step that ends without waiting) against the stop. The stop is set from another thread while
// messages flow; it must be seen by a select or still be pending at the end, never taken by a
// losing branch. (It used to be: the session then never ended.)
TEST(SelectStress, AStepRacedAgainstAStopNeverHidesTheStop) {
  auto rt = Runtime::multi_threaded(4);
  constexpr int kRounds = 300;
  constexpr int kMessages = 32;
  int seen = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto [tx, rx] = make_queue<int>(4);
    auto [stop_tx, stop_rx] = make_watch<bool>(false);
    const int stop_at = round % kMessages;
    std::thread producer([tx = std::move(tx), &stop_tx, stop_at]() mutable {
      for (int i = 0; i < kMessages; ++i) {
        if (i == stop_at) stop_tx.send(true);
        if (!tx.blocking_send(i)) break;  // the consumer stopped
      }
    });
    auto outcome = rt->block_on([](Receiver<int> rx, WatchReceiver<bool>& stop) -> Task<StopOutcome> {
      StopOutcome out;
      for (;;) {
        auto r = co_await select(rx.recv(), stop.changed());
        if (r.index() == 1) {
          out.seen = true;
          break;
        }
        auto& msg = std::get<0>(r);
        if (!msg) break;
        auto handled = co_await select(handle(*msg), stop.changed());
        if (handled.index() == 1) {
          out.seen = true;
          break;
        }
      }
      out.pending = stop.has_changed();
      co_return out;
    }(std::move(rx), stop_rx));
    producer.join();
    ASSERT_TRUE(outcome.seen || outcome.pending) << "round " << round << ": the stop was lost";
    seen += outcome.seen ? 1 : 0;
  }
  EXPECT_GT(seen, 0);
}

// Aborting a task in the middle of its selects loses nothing: every value was either handed to the
// task by a select or is still queued, in order.
TEST(SelectStress, AbortInTheMiddleLosesNothing) {
  auto rt = Runtime::multi_threaded(4);
  constexpr int kRounds = 20;
  constexpr int kEach = 400;
  for (int round = 0; round < kRounds; ++round) {
    auto [a_tx, a_rx] = make_queue<int>(4);
    auto [b_tx, b_rx] = make_queue<int>(4);
    std::thread pa([tx = std::move(a_tx)]() mutable {
      for (int i = 0; i < kEach; ++i) (void)tx.blocking_send(i);
    });
    std::thread pb([tx = std::move(b_tx)]() mutable {
      for (int i = 0; i < kEach; ++i) (void)tx.blocking_send(i);
    });
    std::array<std::vector<int>, 2> got;
    std::atomic<int> count{0};
    auto task = spawn(rt->executor(), [](Receiver<int>& a, Receiver<int>& b, std::array<std::vector<int>, 2>& got,
                                         std::atomic<int>& count) -> Task<void> {
      for (;;) {
        auto r = co_await select(a.recv(), b.recv());
        auto& v = r.index() == 0 ? std::get<0>(r) : std::get<1>(r);
        if (!v) co_return;
        got[r.index()].push_back(*v);
        count.fetch_add(1);
      }
    }(a_rx, b_rx, got, count));
    const int abort_after = (round * 37) % kEach;
    while (count.load() < abort_after && !task.is_finished()) std::this_thread::yield();
    task.abort();
    (void)task.join_blocking();
    // Drain what is left (the producers finish once there is room).
    std::array<Receiver<int>*, 2> rxs{&a_rx, &b_rx};
    for (std::size_t q = 0; q < 2; ++q)
      while (auto v = rxs[q]->blocking_recv()) got[q].push_back(*v);
    pa.join();
    pb.join();
    for (std::size_t q = 0; q < 2; ++q) {
      ASSERT_EQ(got[q].size(), static_cast<std::size_t>(kEach)) << "round " << round << ", queue " << q;
      for (int i = 0; i < kEach; ++i) ASSERT_EQ(got[q][i], i) << "round " << round << ", queue " << q;
    }
  }
}

}  // namespace
}  // namespace tir
