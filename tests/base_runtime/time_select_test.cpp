#include "base/clock.h"
#include "base/interval.h"
#include "base/notify.h"
#include "base/queue.h"
#include "base/select.h"
#include "loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tir {
namespace {

using namespace std::chrono_literals;
using test::Loop;

TEST(ManualClock, WakesDueSleepersInDeadlineOrderAndTheySeeTheNewTime) {
  Loop loop;
  ManualClock clock;
  const auto t0 = clock.now();
  std::vector<std::pair<int, Clock::TimePoint>> woke;
  auto sleeper = [](Clock* c, Clock::Duration d, int id,
                    std::vector<std::pair<int, Clock::TimePoint>>* woke) -> Task<void> {
    co_await c->sleep_for(d);
    woke->push_back({id, c->now()});
  };
  loop.spawn(sleeper(&clock, 30ms, 3, &woke));
  loop.spawn(sleeper(&clock, 10ms, 1, &woke));
  loop.spawn(sleeper(&clock, 20ms, 2, &woke));
  loop.spawn(sleeper(&clock, 50ms, 5, &woke));
  loop.poll();
  EXPECT_EQ(clock.sleepers(), 4u);
  EXPECT_EQ(clock.next_deadline(), t0 + 10ms);
  clock.advance(9ms);
  loop.poll();
  EXPECT_TRUE(woke.empty());
  clock.advance(21ms);
  loop.poll();
  ASSERT_EQ(woke.size(), 3u);
  EXPECT_EQ(woke[0].first, 1);
  EXPECT_EQ(woke[1].first, 2);
  EXPECT_EQ(woke[2].first, 3);
  for (auto& w : woke) EXPECT_EQ(w.second, t0 + 30ms);
  EXPECT_EQ(clock.sleepers(), 1u);

  const auto ms = clock.system_now_ms();
  clock.advance(1s);
  EXPECT_EQ(clock.system_now_ms(), ms + 1000);
}

TEST(ManualClock, CancelledSleepLeavesNoSleeper) {
  Loop loop;
  ManualClock clock;
  auto h = loop.spawn(clock.sleep_for(1s));
  loop.poll();
  EXPECT_EQ(clock.sleepers(), 1u);
  h.abort();
  loop.poll();
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_FALSE(h.join_blocking().has_value());
}

// The deadline passed, but the abort reached the sleeper before it ran again: the sleep counts as
// cancelled, like every other wait.
TEST(ManualClock, SleepDueButCancelledBeforeItRanThrows) {
  Loop loop;
  ManualClock clock;
  auto h = loop.spawn(clock.sleep_for(1s));
  loop.poll();
  h.abort();
  clock.advance(1s);
  loop.poll();
  ASSERT_TRUE(h.is_finished());
  EXPECT_FALSE(h.join_blocking().has_value());
}

TEST(Interval, FirstTickIsImmediateAndMissedTicksAreSkipped) {
  Loop loop;
  ManualClock clock;
  const auto t0 = clock.now();
  Interval iv(clock, 100ms);
  EXPECT_EQ(loop.run(iv.tick()), t0);  // at once, no time passed

  auto h = loop.spawn(iv.tick());
  loop.poll();
  EXPECT_FALSE(h.is_finished());
  clock.advance(100ms);
  loop.poll();
  EXPECT_EQ(h.join_blocking().value(), t0 + 100ms);

  // 350 ms late: one tick for the late deadline, then the next multiple after now, no burst.
  clock.advance(350ms);  // now = t0 + 450ms
  EXPECT_EQ(loop.run(iv.tick()), t0 + 200ms);
  EXPECT_EQ(iv.next_deadline(), t0 + 500ms);
  auto h2 = loop.spawn(iv.tick());
  loop.poll();
  EXPECT_FALSE(h2.is_finished());
  clock.advance(50ms);
  loop.poll();
  EXPECT_EQ(h2.join_blocking().value(), t0 + 500ms);

  // Exactly on a later multiple: that deadline counts as passed.
  clock.advance(200ms);  // now = t0 + 700ms
  EXPECT_EQ(loop.run(iv.tick()), t0 + 600ms);
  EXPECT_EQ(iv.next_deadline(), t0 + 800ms);

  iv.reset();
  EXPECT_EQ(iv.next_deadline(), t0 + 800ms);
  EXPECT_THROW(Interval(clock, 0ms), std::invalid_argument);
}

TEST(Interval, TickThatLosesASelectConsumesNothing) {
  Loop loop;
  ManualClock clock;
  Interval iv(clock, 100ms);
  Notify n;
  loop.run(iv.tick());
  auto h = loop.spawn([](Interval* iv, Notify n) -> Task<std::size_t> {
    co_return (co_await select_from(0, n.notified(), iv->tick())).index();
  }(&iv, n));
  loop.poll();
  n.notify_one();
  clock.advance(100ms);
  loop.poll();
  EXPECT_EQ(h.join_blocking().value(), 0u);
  EXPECT_EQ(loop.run(iv.tick()), clock.now());  // the tick is still due
}

TEST(Select, StartsFromARandomBranch) {
  Loop loop;
  Notify a, b;
  int wins[2] = {0, 0};
  for (int i = 0; i < 64; ++i) {
    a.notify_one();
    b.notify_one();
    auto idx = loop.run(select(a.notified(), b.notified())).index();
    ++wins[idx];
    // Clear the permit the loser left.
    loop.run(idx == 0 ? b.notified() : a.notified());
  }
  EXPECT_GT(wins[0], 0);
  EXPECT_GT(wins[1], 0);
}

TEST(Select, FixedStartPrefersTheFirstReadyBranchAndRethrows) {
  Loop loop;
  Notify a, b;
  a.notify_one();
  b.notify_one();
  EXPECT_EQ(loop.run(select_from(1, a.notified(), b.notified())).index(), 1u);
  auto failing = []() -> Task<int> {
    throw std::runtime_error("branch failed");
    co_return 0;
  };
  Notify never;
  EXPECT_THROW(loop.run(select(never.notified(), failing())), std::runtime_error);
}

TEST(Select, GivesTheWinnersValue) {
  Loop loop;
  auto [tx, rx] = make_queue<std::string>(1);
  Notify never;
  ASSERT_TRUE(tx.try_send("x"));
  auto r = loop.run(select(never.notified(), rx.recv()));
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), "x");
}

TEST(WithTimeout, ValueOrTimedOut) {
  Loop loop;
  ManualClock clock;
  auto [tx, rx] = make_queue<int>(1);
  auto h = loop.spawn(with_timeout(clock, 5s, rx.recv()));
  loop.poll();
  clock.advance(5s);
  loop.poll();
  auto r = h.join_blocking().value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TimedOut{});
  EXPECT_EQ(clock.sleepers(), 0u);

  auto h2 = loop.spawn(with_timeout(clock, 5s, rx.recv()));
  loop.poll();
  ASSERT_TRUE(tx.try_send(6));
  loop.poll();
  auto r2 = h2.join_blocking().value();
  ASSERT_TRUE(r2);
  EXPECT_EQ(**r2, 6);
  EXPECT_EQ(clock.sleepers(), 0u);  // the losing sleep was cancelled

  Notify n;
  n.notify_one();
  EXPECT_TRUE(loop.run(with_timeout(clock, 1s, n.notified())));
}

TEST(SystemClock, SleepsOnTheRealTimer) {
  Loop loop;
  auto& clock = SystemClock::instance();
  const auto before = clock.now();
  auto h = loop.spawn(clock.sleep_for(1ms));
  while (!h.is_finished()) loop.ctx.run_one();
  EXPECT_GE(clock.now(), before + 1ms);
  EXPECT_GT(clock.system_now_ms(), 1'600'000'000'000);
}

}  // namespace
}  // namespace tir
