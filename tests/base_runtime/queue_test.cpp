#include "base/clock.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "loop.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tir {
namespace {

using namespace std::chrono_literals;
using test::Loop;

TEST(Queue, FullAndClosedAreDistinctAndGiveTheValueBack) {
  auto [tx, rx] = make_queue<std::unique_ptr<int>>(2);
  EXPECT_EQ(tx.capacity(), 2u);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(2)));
  EXPECT_EQ(rx.len(), 2u);

  auto full = tx.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_full());
  EXPECT_EQ(*full.error().value, 3);

  { auto dropped = std::move(rx); }
  auto closed = tx.try_send(std::make_unique<int>(4));
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is_closed());
  EXPECT_EQ(*closed.error().value, 4);
  EXPECT_TRUE(tx.is_closed());

  Loop loop;
  auto r = loop.run([](Sender<std::unique_ptr<int>> tx) -> Task<SendResult<std::unique_ptr<int>>> {
    co_return co_await tx.send(std::make_unique<int>(5));
  }(tx));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SendErrorKind::Closed);
  EXPECT_EQ(*r.error().value, 5);
}

TEST(Queue, AReservedSlotCountsAsTakenAndIsFilledEvenWhenTheQueueFilledUp) {
  auto [tx, rx] = make_queue<int>(2);
  auto slot = tx.try_reserve();
  ASSERT_TRUE(slot);
  ASSERT_TRUE(tx.try_send(1));
  auto full = tx.try_send(2);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().is_full());
  EXPECT_FALSE(tx.try_reserve());
  EXPECT_TRUE(slot->send(9));
  EXPECT_FALSE(slot->send(10)) << "a permit fills one slot only";
  EXPECT_EQ(*rx.try_recv(), 1);
  EXPECT_EQ(*rx.try_recv(), 9);
}

TEST(Queue, ADroppedPermitFreesItsSlotForAWaitingSender) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(1);
  std::optional<SendPermit<int>> slot;
  slot.emplace(*tx.try_reserve());
  auto waiting = loop.spawn([](Sender<int> tx) -> Task<bool> {
    auto r = co_await tx.send(5);
    co_return r.has_value();
  }(tx));
  loop.poll();
  EXPECT_FALSE(waiting.is_finished());
  slot.reset();
  loop.poll();
  ASSERT_TRUE(waiting.is_finished());
  EXPECT_TRUE(*waiting.join_blocking());
  EXPECT_EQ(*rx.try_recv(), 5);
}

TEST(Queue, APermitKeepsTheQueueOpenAndDropsItsValueOnceTheReceiverIsGone) {
  auto [tx, rx] = make_queue<int>(4);
  auto slot = tx.try_reserve();
  ASSERT_TRUE(slot);
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.is_closed()) << "the permit holds a sending end";
  EXPECT_TRUE(slot->send(3));
  EXPECT_EQ(*rx.try_recv(), 3);
  EXPECT_TRUE(rx.is_closed());

  auto [tx2, rx2] = make_queue<int>(4);
  auto slot2 = tx2.try_reserve();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(slot2->send(3));
  EXPECT_EQ(tx2.try_reserve().error(), SendErrorKind::Closed);
}

TEST(Queue, ReceiverDrainsEverythingBeforeClosed) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(8);
  {
    auto tx2 = tx;  // a clone counts as a sender
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(tx.try_send(i));
    for (int i = 4; i <= 5; ++i) ASSERT_TRUE(tx2.try_send(i));
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.is_closed());  // tx2 still alive
  }
  EXPECT_TRUE(rx.is_closed());
  auto got = loop.run([](Receiver<int> rx) -> Task<std::vector<int>> {
    std::vector<int> out;
    for (;;) {
      auto v = co_await rx.recv();
      if (!v) break;
      out.push_back(*v);
    }
    co_return out;
  }(std::move(rx)));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Queue, WaitingReceiverWakesOnLastSenderDrop) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(2);
  auto h = loop.spawn([](Receiver<int> rx) -> Task<std::vector<int>> {
    std::vector<int> out;
    for (;;) {
      auto v = co_await rx.recv();
      if (!v) break;
      out.push_back(*v);
    }
    co_return out;
  }(std::move(rx)));
  loop.poll();
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  { auto gone = std::move(tx); }
  loop.poll();
  ASSERT_TRUE(h.is_finished());
  EXPECT_EQ(h.join_blocking().value(), (std::vector<int>{1, 2}));
}

TEST(Queue, WaitingSendersAreServedInOrderAsSpaceFrees) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(0));
  auto sender = [](Sender<int> tx, int v) -> Task<bool> { co_return (co_await tx.send(v)).has_value(); };
  auto a = loop.spawn(sender(tx, 1));
  loop.poll();
  auto b = loop.spawn(sender(tx, 2));
  loop.poll();
  EXPECT_FALSE(a.is_finished());
  EXPECT_FALSE(b.is_finished());
  // try_send may not overtake waiting senders.
  EXPECT_TRUE(tx.try_send(99).error().is_full());
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) {
    got.push_back(rx.try_recv().value());
    loop.poll();
  }
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(a.join_blocking().value());
  EXPECT_TRUE(b.join_blocking().value());
}

TEST(Queue, CloseReleasesWaitingSendersButKeepsQueuedValues) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  auto h = loop.spawn([](Sender<int> tx) -> Task<SendResult<int>> { co_return co_await tx.send(2); }(tx));
  loop.poll();
  rx.close();
  loop.poll();
  auto r = h.join_blocking().value();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_closed());
  EXPECT_EQ(r.error().value, 2);
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

TEST(Queue, AbortedWaitingSendDoesNotQueueItsValue) {
  Loop loop;
  auto [tx, rx] = make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  auto h = loop.spawn([](Sender<int> tx) -> Task<SendResult<int>> { co_return co_await tx.send(2); }(tx));
  loop.poll();
  h.abort();
  loop.poll();
  EXPECT_FALSE(h.join_blocking().has_value());
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  ASSERT_TRUE(tx.try_send(3));  // the freed waiter slot does not block later sends
  EXPECT_EQ(rx.try_recv().value(), 3);
}

// The receiver made room and took the waiting send's value before the abort reached the sender:
// the value is in the queue, so the send reports it as sent (the task stops at its next wait).
TEST(Queue, SendAcceptedBeforeAnAbortReportsSuccess) {
  Loop loop;
  ManualClock clock;
  auto [tx, rx] = make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  int reported = 0;  // 1 sent, 2 refused
  auto h = loop.spawn([](Sender<int> tx, Clock* clock, int* reported) -> Task<void> {
    auto r = co_await tx.send(2);
    *reported = r ? 1 : 2;
    co_await clock->sleep_for(1h);
  }(tx, &clock, &reported));
  loop.poll();
  EXPECT_EQ(rx.try_recv().value(), 1);  // moves the waiting value in
  h.abort();
  loop.poll();
  EXPECT_FALSE(h.join_blocking().has_value());
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
}

TEST(Queue, BlockingSendFromAForeignThread) {
  auto rt = Runtime::multi_threaded(2);
  auto [tx, rx] = make_queue<int>(1);
  constexpr int kCount = 200;
  std::thread reader([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(tx.blocking_send(i));
    // tx dropped here: the receiver then sees the end after the last value.
  });
  auto got = rt->block_on([](Receiver<int> rx) -> Task<std::vector<int>> {
    std::vector<int> out;
    for (;;) {
      auto v = co_await rx.recv();
      if (!v) break;
      out.push_back(*v);
    }
    co_return out;
  }(std::move(rx)));
  reader.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i], i);
}

TEST(Queue, BlockedSenderIsReleasedWhenTheReceiverGoes) {
  auto [tx, rx] = make_queue<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  std::optional<SendResult<int>> result;
  std::thread t([&, tx]() mutable { result = tx.blocking_send(2); });
  // Usually the thread is blocked by now; if not, its send finds the queue closed. Both must
  // give the value back with Closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  { auto gone = std::move(rx); }
  t.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().is_closed());
  EXPECT_EQ(result->error().value, 2);
}

TEST(Queue, BlockingRecvOnAForeignThread) {
  auto [tx, rx] = make_queue<std::string>(4);
  std::vector<std::string> got;
  std::thread t([&, rx = std::move(rx)]() mutable {
    while (auto v = rx.blocking_recv()) got.push_back(*v);
  });
  ASSERT_TRUE(tx.blocking_send("a"));
  ASSERT_TRUE(tx.blocking_send("b"));
  { auto gone = std::move(tx); }
  t.join();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

// A recv that loses a select must leave its value queued: both the case where the value arrives
// first (recv wins) and the case where the other branch is woken first while the value arrives
// before the recv branch has run.
TEST(Queue, RecvThatLosesASelectKeepsItsValue) {
  for (bool value_first : {false, true}) {
    SCOPED_TRACE(value_first ? "value first" : "timer first");
    Loop loop;
    ManualClock clock;
    auto [tx, rx] = make_queue<int>(4);
    auto h = loop.spawn([](Receiver<int>* rx, Clock* c) -> Task<int> {
      auto r = co_await select_from(0, rx->recv(), c->sleep_for(10ms));
      co_return r.index() == 0 ? *std::get<0>(r) : -1;
    }(&rx, &clock));
    loop.poll();
    ASSERT_EQ(clock.sleepers(), 1u);
    // Both wake-ups are made ready before either branch runs again.
    if (value_first) {
      ASSERT_TRUE(tx.try_send(42));
      clock.advance(10ms);
    } else {
      clock.advance(10ms);
      ASSERT_TRUE(tx.try_send(42));
    }
    loop.poll();
    int winner = h.join_blocking().value();
    if (value_first) {
      EXPECT_EQ(winner, 42);
      EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
    } else {
      EXPECT_EQ(winner, -1);
      EXPECT_EQ(rx.try_recv().value(), 42);
    }
  }
}

TEST(Queue, TwoReadyQueuesInASelectLoseNothing) {
  Loop loop;
  auto [tx1, rx1] = make_queue<int>(64);
  auto [tx2, rx2] = make_queue<int>(64);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(tx1.try_send(i));
    ASSERT_TRUE(tx2.try_send(100 + i));
  }
  auto got = loop.run([](Receiver<int>* a, Receiver<int>* b) -> Task<std::vector<int>> {
    std::vector<int> out;
    for (int i = 0; i < 100; ++i) {
      auto r = co_await select(a->recv(), b->recv());
      out.push_back(r.index() == 0 ? *std::get<0>(r) : *std::get<1>(r));
    }
    co_return out;
  }(&rx1, &rx2));
  std::sort(got.begin(), got.end());
  std::vector<int> want;
  for (int i = 0; i < 50; ++i) want.push_back(i);
  for (int i = 0; i < 50; ++i) want.push_back(100 + i);
  EXPECT_EQ(got, want);
}

TEST(Queue, RecvRacedWithAwaitableOrOperatorKeepsItsValue) {
  using namespace asio::experimental::awaitable_operators;
  Loop loop;
  auto [tx1, rx1] = make_queue<int>(4);
  auto [tx2, rx2] = make_queue<int>(4);
  ASSERT_TRUE(tx1.try_send(1));
  ASSERT_TRUE(tx2.try_send(2));
  auto r = loop.run([](Receiver<int>* a, Receiver<int>* b) -> Task<int> {
    auto v = co_await (a->recv() || b->recv());
    co_return v.index() == 0 ? *std::get<0>(v) : *std::get<1>(v);
  }(&rx1, &rx2));
  int other = r == 1 ? rx2.try_recv().value() : rx1.try_recv().value();
  EXPECT_EQ(r + other, 3);
}

TEST(Queue, ValuesCrossRuntimeThreadsInOrderPerSender) {
  auto rt = Runtime::multi_threaded(4);
  auto [tx, rx] = make_queue<std::pair<int, int>>(3);
  constexpr int kSenders = 4, kEach = 300;
  auto sender = [](Sender<std::pair<int, int>> tx, int id) -> Task<void> {
    for (int i = 0; i < kEach; ++i) {
      auto r = co_await tx.send({id, i});
      EXPECT_TRUE(r);
    }
  };
  for (int s = 0; s < kSenders; ++s) spawn(rt->executor(), sender(tx, s));
  { auto gone = std::move(tx); }
  auto last = rt->block_on([](Receiver<std::pair<int, int>> rx) -> Task<std::vector<int>> {
    std::vector<int> next(kSenders, 0);
    for (;;) {
      auto v = co_await rx.recv();
      if (!v) break;
      EXPECT_EQ(v->second, next[v->first]);
      next[v->first] = v->second + 1;
    }
    co_return next;
  }(std::move(rx)));
  EXPECT_EQ(last, std::vector<int>(kSenders, kEach));
}

}  // namespace
}  // namespace tir
