#include "base/stop_signal.h"
#include "loop.h"

#include <gtest/gtest.h>

#include <thread>

namespace tir {
namespace {

using test::Loop;

TEST(StopSignal, StartsFalseAndUnchanged) {
  auto [set, rx] = StopSignal::create();
  EXPECT_FALSE(rx.read());
  EXPECT_FALSE(rx.has_changed());
  EXPECT_FALSE(rx.is_closed());
}

TEST(StopSignal, SetBeforeTheFirstWaitIsNotLost) {
  Loop loop;
  auto [set, rx] = StopSignal::create();
  set.set(true);
  EXPECT_TRUE(loop.run(rx.changed()).has_value());  // at once, nothing else happens
  EXPECT_TRUE(rx.read());
}

TEST(StopSignal, TwoSetsWakeAWaiterAndItReadsTrue) {
  Loop loop;
  auto [set, rx] = StopSignal::create();
  auto h = loop.spawn([](StopSignal::Receiver rx) -> Task<std::pair<int, bool>> {
    int wakes = 0;
    for (;;) {
      auto r = co_await rx.changed();
      if (!r) break;
      ++wakes;
      if (rx.read()) break;
    }
    co_return std::pair{wakes, rx.read()};
  }(rx.clone()));
  loop.poll();
  set.set(true);
  set.set(true);
  loop.poll();
  auto [wakes, value] = h.join_blocking().value();
  EXPECT_GE(wakes, 1);
  EXPECT_LE(wakes, 2);
  EXPECT_TRUE(value);
}

TEST(StopSignal, SettingTheSameValueCountsAsAChange) {
  Loop loop;
  auto [set, rx] = StopSignal::create();
  set.set(false);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(loop.run(rx.changed()).has_value());
  EXPECT_FALSE(rx.read());
}

TEST(StopSignal, DroppingEverySettingEndWakesWithAnError) {
  Loop loop;
  auto [set, rx] = StopSignal::create();
  auto h = loop.spawn(rx.changed());
  loop.poll();
  {
    auto clone = set.clone();
    { auto gone = std::move(set); }
    loop.poll();
    EXPECT_FALSE(h.is_finished());  // a clone still holds it open
  }
  loop.poll();
  auto r = h.join_blocking().value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kStopSignalClosedText);
  EXPECT_TRUE(rx.is_closed());
  EXPECT_FALSE(loop.run(rx.changed()).has_value());  // stays closed
}

TEST(StopSignal, ReceiverCloneKeepsTheSeenVersion) {
  Loop loop;
  auto [set, rx] = StopSignal::create();
  set.set(true);
  auto clone = rx.clone();
  EXPECT_TRUE(rx.read());
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(clone.has_changed());
  EXPECT_TRUE(loop.run(clone.changed()).has_value());
}

TEST(StopSignal, SetFromAnotherThreadWakesTheTask) {
  Loop loop;
  auto [set, rx] = StopSignal::create();
  auto h = loop.spawn(rx.changed());
  loop.poll();
  std::thread([s = set.clone()]() mutable { s.set(true); }).join();
  loop.poll();
  EXPECT_TRUE(h.join_blocking().value().has_value());
  EXPECT_TRUE(rx.read());
}

}  // namespace
}  // namespace tir
