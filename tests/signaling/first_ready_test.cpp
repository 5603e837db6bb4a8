// Waiting on several queues at once must never lose a value that a losing branch saw.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/queue.h"
#include "base/runtime.h"
#include "base/watch.h"
#include "signaling/first_ready.h"

namespace tir {
namespace {

TEST(FirstReady, TheReadyBranchWinsAndTheOtherKeepsItsValue) {
  auto rt = Runtime::multi_threaded(2);
  auto [a_tx, a_rx] = make_queue<int>(4);
  auto [b_tx, b_rx] = make_queue<int>(4);
  ASSERT_TRUE(b_tx.try_send(7));
  auto r = rt->block_on([](Receiver<int>& a, Receiver<int>& b) -> Task<std::size_t> {
    auto w = co_await first_ready_from(0, a.recv(), b.recv());
    co_return w.index();
  }(a_rx, b_rx));
  EXPECT_EQ(r, 1u);
  ASSERT_TRUE(a_tx.try_send(1));
  ASSERT_TRUE(b_tx.try_send(8));
  // Both ready: one wins, the other's value is still queued.
  auto both = rt->block_on([](Receiver<int>& a, Receiver<int>& b) -> Task<int> {
    auto w = co_await first_ready(a.recv(), b.recv());
    co_return w.index() == 0 ? *std::get<0>(w) : *std::get<1>(w);
  }(a_rx, b_rx));
  EXPECT_TRUE(both == 1 || both == 8);
  EXPECT_EQ(a_rx.len() + b_rx.len(), 1u);
}

Task<std::optional<int>> idle() {
  Notify never;
  co_await never.notified();
  co_return std::nullopt;
}

// Built outside the coroutine: no awaitable temporaries of a conditional inside a co_await.
Task<SelectResult<std::optional<int>, std::optional<int>, bool>> next(Receiver<int>& a, Receiver<int>& b,
                                                                       WatchReceiver<int>& w, bool a_open,
                                                                       bool b_open) {
  return first_ready(a_open ? a.recv() : idle(), b_open ? b.recv() : idle(), w.changed());
}

// Two producers on other threads, one consumer selecting between the queues: every value arrives.
TEST(FirstReady, NothingIsLostUnderConcurrentProducers) {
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

TEST(FirstReady, AbortingTheWaiterCancelsEveryBranch) {
  auto rt = Runtime::multi_threaded(2);
  auto [a_tx, a_rx] = make_queue<int>(4);
  auto [b_tx, b_rx] = make_queue<int>(4);
  auto task = spawn(rt->executor(), [](Receiver<int>& a, Receiver<int>& b) -> Task<void> {
    (void)co_await first_ready(a.recv(), b.recv());
  }(a_rx, b_rx));
  task.abort();
  auto r = task.join_blocking();
  EXPECT_FALSE(r);
  ASSERT_TRUE(a_tx.try_send(1));
  EXPECT_EQ(a_rx.len(), 1u) << "the cancelled branch took nothing";
}

}  // namespace
}  // namespace tir
