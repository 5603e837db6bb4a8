#include "base/notify.h"
#include "base/oneshot.h"
#include "base/select.h"
#include "base/watch.h"
#include "loop.h"

#include <gtest/gtest.h>

#include <thread>

namespace tir {
namespace {

using test::Loop;

TEST(Watch, ChangedCompletesAtOnceForAnUnseenVersion) {
  Loop loop;
  auto [tx, rx] = make_watch<int>(1);
  EXPECT_FALSE(rx.has_changed());
  tx.send(2);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(*rx.borrow(), 2);
  EXPECT_TRUE(rx.has_changed());  // borrow does not mark seen
  EXPECT_TRUE(loop.run(rx.changed()));
  EXPECT_FALSE(rx.has_changed());

  auto h = loop.spawn(rx.changed());
  loop.poll();
  EXPECT_FALSE(h.is_finished());
  EXPECT_EQ(tx.replace(3), 2);
  loop.poll();
  EXPECT_TRUE(h.join_blocking().value());
  EXPECT_EQ(rx.get_and_update(), 3);
}

TEST(Watch, SameValueStillCountsAndUnmodifiedDoesNot) {
  Loop loop;
  auto [tx, rx] = make_watch<int>(5);
  EXPECT_FALSE(tx.send_if_modified([](int&) { return false; }));
  EXPECT_FALSE(rx.has_changed());
  tx.send(5);
  EXPECT_TRUE(rx.has_changed());
  rx.mark_seen();
  tx.send_modify([](int& v) { v += 1; });
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.get_and_update(), 6);
}

TEST(Watch, ClosedWhenTheLastSenderGoes) {
  Loop loop;
  auto [tx, rx] = make_watch<int>(0);
  auto h = loop.spawn(rx.changed());
  loop.poll();
  {
    auto tx2 = tx;
    { auto gone = std::move(tx); }
    loop.poll();
    EXPECT_FALSE(h.is_finished());
    tx2.send(1);
  }
  loop.poll();
  EXPECT_TRUE(h.join_blocking().value());  // the change first
  EXPECT_TRUE(rx.is_closed());
  EXPECT_FALSE(loop.run(rx.changed()));  // then closed
}

TEST(Watch, CancelledChangedMarksNothing) {
  Loop loop;
  auto [tx, rx] = make_watch<int>(0);
  Notify n;
  auto h = loop.spawn([](WatchReceiver<int>* rx, Notify n) -> Task<std::size_t> {
    auto r = co_await select_from(0, n.notified(), rx->changed());
    co_return r.index();
  }(&rx, n));
  loop.poll();
  n.notify_one();  // the notify branch is woken first ...
  tx.send(1);      // ... and the change arrives before either branch ran
  loop.poll();
  EXPECT_EQ(h.join_blocking().value(), 0u);
  EXPECT_TRUE(rx.has_changed());
}

TEST(Watch, ReceiverClonesKeepTheirOwnVersion) {
  auto [tx, rx] = make_watch<int>(0);
  tx.send(1);
  auto clone = rx;
  rx.mark_seen();
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(clone.has_changed());
  auto sub = tx.subscribe();
  EXPECT_FALSE(sub.has_changed());
}

TEST(Notify, PermitIsStoredOnceAndWaitersAreWoken) {
  Loop loop;
  Notify n;
  n.notify_one();
  n.notify_one();  // permits do not add up
  loop.run(n.notified());
  auto h = loop.spawn(n.notified());
  loop.poll();
  EXPECT_FALSE(h.is_finished());
  n.notify_one();
  loop.poll();
  EXPECT_TRUE(h.is_finished());

  auto a = loop.spawn(n.notified());
  auto b = loop.spawn(n.notified());
  loop.poll();
  n.notify_waiters();
  loop.poll();
  EXPECT_TRUE(a.is_finished());
  EXPECT_TRUE(b.is_finished());
  auto c = loop.spawn(n.notified());  // notify_waiters left no permit
  loop.poll();
  EXPECT_FALSE(c.is_finished());
  c.abort();
  loop.poll();
}

// `notify_one` picks the oldest waiter; if that waiter's select is decided by another branch
// before it runs, the notification goes to the next waiter instead of being lost.
TEST(Notify, CancelledWaiterPassesItsNotificationOn) {
  Loop loop;
  Notify n, other;
  auto first = loop.spawn([](Notify n, Notify other) -> Task<std::size_t> {
    co_return (co_await select_from(0, other.notified(), n.notified())).index();
  }(n, other));
  loop.poll();
  auto second = loop.spawn(n.notified());
  loop.poll();
  other.notify_one();  // first's other branch is woken ...
  n.notify_one();      // ... and `n` chooses first's n branch before it runs
  loop.poll();
  EXPECT_EQ(first.join_blocking().value(), 0u);
  EXPECT_TRUE(second.is_finished());
}

TEST(Notify, LosingBranchGivesBackTheStoredPermit) {
  Loop loop;
  Notify a, b;
  a.notify_one();
  b.notify_one();
  auto idx = loop.run(select_from(1, a.notified(), b.notified())).index();
  EXPECT_EQ(idx, 1u);
  loop.run(a.notified());  // a's permit is still there
}

TEST(Notify, WakesFromAForeignThread) {
  Loop loop;
  Notify n;
  auto h = loop.spawn(n.notified());
  loop.poll();
  std::thread([n] { n.notify_one(); }).join();
  loop.poll();
  EXPECT_TRUE(h.is_finished());
}

TEST(Oneshot, ValueSenderDroppedAndReceiverGone) {
  Loop loop;
  {
    auto [tx, rx] = make_oneshot<std::string>();
    auto h = loop.spawn([](OneshotReceiver<std::string> rx) -> Task<std::optional<std::string>> {
      co_return co_await rx.recv();
    }(std::move(rx)));
    loop.poll();
    EXPECT_FALSE(h.is_finished());
    ASSERT_TRUE(std::move(tx).send("hello"));
    loop.poll();
    EXPECT_EQ(h.join_blocking().value(), "hello");
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.is_terminated());
    EXPECT_EQ(loop.run(rx.recv()), std::nullopt);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto r = std::move(tx).send(4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), 4);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    std::thread t([tx = std::move(tx)]() mutable { (void)std::move(tx).send(8); });
    EXPECT_EQ(rx.blocking_recv(), 8);
    t.join();
  }
}

TEST(Oneshot, CancelledRecvLeavesTheValue) {
  Loop loop;
  auto [tx, rx] = make_oneshot<int>();
  Notify n;
  auto h = loop.spawn([](OneshotReceiver<int>* rx, Notify n) -> Task<std::size_t> {
    co_return (co_await select_from(0, n.notified(), rx->recv())).index();
  }(&rx, n));
  loop.poll();
  n.notify_one();
  ASSERT_TRUE(std::move(tx).send(1));
  loop.poll();
  EXPECT_EQ(h.join_blocking().value(), 0u);
  EXPECT_EQ(rx.try_recv(), 1);
}

}  // namespace
}  // namespace tir
