// The boot host loop with a scripted registry and scripted sessions, on a manual clock: which
// session runs when, how long the loop waits, and when it goes idle or ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/boot_loop.h"
#include "async_harness.h"
#include "base/notify.h"
#include "base/runtime.h"
#include "base/select.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using boot_test::eventually;
using boot_test::RecordingClock;

constexpr const char* kServer = "wss://signal.example.com";

// The registry as the loop reads it: a stored value, the marker, or a read error.
struct FakeRegistry {
  std::mutex mu;
  std::optional<std::string> value;
  std::atomic<bool> marker{false};
  std::atomic<bool> error{false};
  std::atomic<int> reads{0};

  Result<std::optional<SecretBytes>> read() {
    std::lock_guard lk(mu);
    ++reads;
    if (error) return fail("registry: access denied");
    if (marker || !value) return std::optional<SecretBytes>{};
    return std::optional<SecretBytes>(SecretBytes(ByteView(*value)));
  }
  void set(std::optional<std::string> v) {
    std::lock_guard lk(mu);
    value = std::move(v);
  }
  int read_count() { return reads.load(); }
};

// A stored value "<server>#<anything>" opens as a record for <server>; "corrupt" does not open.
Result<Enrollment> open_fake(ByteView stored) {
  std::string text(stored.as_text());
  if (text == "corrupt") return fail("Windows 사용자 보호 저장소를 열 수 없습니다.");
  Enrollment e;
  e.server = text.substr(0, text.find('#'));
  e.credential = SecretString(ByteView(std::string(64, 'a')));
  return e;
}

// Sessions that run until the test ends them or (unless told otherwise) until they are cancelled.
struct FakeSessions {
  struct Entry {
    std::string server;
    Clock::TimePoint started;
    Notify end;
    std::mutex mu;
    Status result;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};  // the session is gone (ended, or dropped)
  };

  std::mutex mu;
  std::vector<std::shared_ptr<Entry>> entries;
  bool obey_cancel = true;

  static Task<Status> run(std::shared_ptr<Entry> e, StopSignal::Receiver cancel, bool obey) {
    struct Done {
      Entry& e;
      ~Done() { e.finished = true; }
    } done{*e};
    if (obey) {
      auto r = co_await select(cancel.changed(), e->end.notified());
      if (r.index() == 0) {
        e->cancelled = true;
        co_return Status{};
      }
    } else {
      co_await e->end.notified();
    }
    std::lock_guard lk(e->mu);
    co_return std::move(e->result);
  }

  BootSessionRunner runner(Clock& clock) {
    return [this, &clock](StopSignal::Receiver cancel, const Enrollment& enrollment) {
      auto e = std::make_shared<Entry>();
      e->server = enrollment.server;
      e->started = clock.now();
      bool obey;
      {
        std::lock_guard lk(mu);
        entries.push_back(e);
        obey = obey_cancel;
      }
      return run(e, std::move(cancel), obey);
    };
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return entries.size();
  }
  std::shared_ptr<Entry> at(std::size_t i) {
    std::lock_guard lk(mu);
    return entries.at(i);
  }
  void end(std::size_t i, Status result = {}) {
    auto e = at(i);
    {
      std::lock_guard lk(e->mu);
      e->result = std::move(result);
    }
    e->end.notify_one();
  }
};

class BootLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { registry_.set(std::string(kServer) + "#1"); }
  void TearDown() override {
    finish_loop();
    // Handles first, then the runtime (its tasks may still reach the fakes).
    loop_ = {};
    rt_.reset();
  }

  // Stops the loop and waits for its end.
  void finish_loop() {
    stop_.set(true);
    if (loop_) {
      // A session that ignores its cancel keeps the loop for the 3 s bound: let time pass.
      EXPECT_TRUE(eventually([&] {
        if (!loop_.is_finished()) manual_.advance(kBootCancelLimit);
        return loop_.is_finished();
      }));
    }
  }

  // A new stop signal for the next start().
  void reset_stop() {
    auto [s, r] = StopSignal::create();
    stop_ = std::move(s);
    stop_rx_ = std::move(r);
  }

  void start() {
    BootLoopEnv env;
    env.clock = &clock_;
    env.read_enrollment = [this] { return registry_.read(); };
    env.open_enrollment = open_fake;
    env.builtin_server = [] { return std::string(kServer); };
    env.run_session = sessions_.runner(clock_);
    loop_ = spawn(rt_->executor(), run_boot_host_loop(std::move(stop_rx_), std::move(env)));
  }

  // Session `i` has started and the loop is waiting in its once-a-second check.
  void serving(std::size_t i) {
    ASSERT_TRUE(eventually([&] { return sessions_.count() > i; })) << "session " << i << " never started";
    ASSERT_TRUE(eventually([&] { return manual_.sleepers() >= 1; }));
  }

  // The next wait the loop asks for after the sleeps noted so far.
  std::optional<Clock::Duration> next_wait() { return clock_.next_sleep_after(mark_); }
  void mark() { mark_ = clock_.sleep_count(); }

  ManualClock manual_;
  RecordingClock clock_{manual_};
  FakeRegistry registry_;
  FakeSessions sessions_;
  std::pair<StopSignal::Setter, StopSignal::Receiver> fresh_ = StopSignal::create();
  StopSignal::Setter stop_ = std::move(fresh_.first);
  StopSignal::Receiver stop_rx_ = std::move(fresh_.second);
  JoinHandle<void> loop_;
  std::size_t mark_ = 0;
  // Last, so that it stops (and drops what is left of its tasks) before the fakes go.
  std::unique_ptr<Runtime> rt_ = Runtime::single_threaded();
};

TEST_F(BootLoopTest, SessionsThatEndByThemselvesBackOffUpToSixtySeconds) {
  start();
  const Clock::Duration expected[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    serving(i);
    EXPECT_EQ(sessions_.at(i)->server, kServer);
    mark();
    // Success and errors alike.
    sessions_.end(i, i % 2 ? Status{} : Status(fail("연결 서버에 접속할 수 없습니다.")));
    auto wait = next_wait();
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, expected[i]) << "after session " << i;
    manual_.advance(*wait);
  }
  serving(std::size(expected));
}

TEST_F(BootLoopTest, NothingToServeIdlesUntilStopped) {
  for (bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "marker present" : "no enrollment");
    finish_loop();
    registry_.set(marker ? std::optional<std::string>(std::string(kServer) + "#1") : std::nullopt);
    registry_.marker = marker;
    registry_.reads = 0;
    reset_stop();
    start();
    ASSERT_TRUE(eventually([&] { return registry_.read_count() == 1; }));
    // An enrollment written meanwhile changes nothing: the registry is not read again.
    registry_.set(std::string(kServer) + "#2");
    registry_.marker = false;
    manual_.advance(3600s);
    EXPECT_EQ(manual_.sleepers(), 0u);
    EXPECT_EQ(sessions_.count(), 0u);
    EXPECT_FALSE(loop_.is_finished());
    stop_.set(true);
    EXPECT_TRUE(eventually([&] { return loop_.is_finished(); }));
    EXPECT_EQ(registry_.read_count(), 1);
  }
}

TEST_F(BootLoopTest, IdenticalBytesKeepTheSessionRunning) {
  start();
  serving(0);
  for (int i = 0; i < 5; ++i) {
    int reads = registry_.read_count();
    registry_.set(std::string(kServer) + "#1");  // written again, same bytes
    mark();
    manual_.advance(1s);
    ASSERT_TRUE(eventually([&] { return registry_.read_count() == reads + 1; }));
    auto wait = next_wait();
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, 1s);  // the next once-a-second check
  }
  EXPECT_EQ(sessions_.count(), 1u);
  EXPECT_FALSE(sessions_.at(0)->cancelled);
}

TEST_F(BootLoopTest, NewBytesCancelTheSessionAndRestartAfterThreeSeconds) {
  start();
  serving(0);
  // Two sessions that ended by themselves raise the back-off to 4 s.
  for (std::size_t i = 0; i < 2; ++i) {
    mark();
    sessions_.end(i);
    manual_.advance(*next_wait());
    serving(i + 1);
  }
  registry_.set(std::string(kServer) + "#2");
  mark();
  manual_.advance(1s);
  ASSERT_TRUE(eventually([&] { return sessions_.at(2)->finished.load(); }));
  EXPECT_TRUE(sessions_.at(2)->cancelled);
  // The cancel bound (3 s), then the 3 s delay.
  EXPECT_EQ(clock_.next_sleep_after(mark_), 3s);
  auto delay = clock_.next_sleep_after(mark_ + 1);
  ASSERT_TRUE(delay);
  EXPECT_EQ(*delay, 3s);
  manual_.advance(2999ms);
  EXPECT_EQ(sessions_.count(), 3u);
  manual_.advance(1ms);
  serving(3);
  // The cancellation reset the back-off.
  mark();
  sessions_.end(3);
  EXPECT_EQ(next_wait(), 1s);
}

TEST_F(BootLoopTest, SessionThatIgnoresTheCancelIsDroppedAfterThreeSeconds) {
  sessions_.obey_cancel = false;
  start();
  serving(0);
  registry_.set(std::string(kServer) + "#2");
  mark();
  manual_.advance(1s);
  EXPECT_EQ(next_wait(), 3s);  // the cancel bound
  manual_.advance(2999ms);
  EXPECT_FALSE(sessions_.at(0)->finished);
  manual_.advance(1ms);
  EXPECT_TRUE(eventually([&] { return sessions_.at(0)->finished.load(); }));
  auto delay = clock_.next_sleep_after(mark_ + 1);
  ASSERT_TRUE(delay);
  EXPECT_EQ(*delay, 3s);
  manual_.advance(3s);
  serving(1);
}

TEST_F(BootLoopTest, MarkerOrRemovalDuringASessionCancelsItAndGoesIdle) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "marker created" : "enrollment removed");
    finish_loop();
    reset_stop();
    registry_.set(std::string(kServer) + "#1");
    registry_.marker = false;
    const std::size_t first = sessions_.count();
    start();
    serving(first);
    if (variant == 0) registry_.marker = true;
    else registry_.set(std::nullopt);
    mark();
    manual_.advance(1s);
    ASSERT_TRUE(eventually([&] { return sessions_.at(first)->finished.load(); }));
    EXPECT_TRUE(sessions_.at(first)->cancelled);
    ASSERT_EQ(clock_.next_sleep_after(mark_ + 1), 3s);
    int reads = registry_.read_count();
    manual_.advance(3s);
    ASSERT_TRUE(eventually([&] { return registry_.read_count() == reads + 1; }));
    // Idle: no sleeper, no new session, and it stays so.
    EXPECT_TRUE(eventually([&] { return manual_.sleepers() == 0; }));
    manual_.advance(600s);
    EXPECT_EQ(sessions_.count(), first + 1);
    EXPECT_EQ(registry_.read_count(), reads + 1);
  }
}

TEST_F(BootLoopTest, ReadErrorDuringASessionCancelsIt) {
  start();
  serving(0);
  registry_.error = true;
  mark();
  manual_.advance(1s);
  ASSERT_TRUE(eventually([&] { return sessions_.at(0)->finished.load(); }));
  EXPECT_TRUE(sessions_.at(0)->cancelled);
  ASSERT_EQ(clock_.next_sleep_after(mark_ + 1), 3s);
  // Errors at the start of a pass: every 3 s, no session.
  for (int i = 0; i < 3; ++i) {
    mark();
    manual_.advance(3s);
    EXPECT_EQ(next_wait(), 3s);
  }
  EXPECT_EQ(sessions_.count(), 1u);
  registry_.error = false;
  manual_.advance(3s);
  serving(1);
}

TEST_F(BootLoopTest, RegistryErrorResetsTheBackOff) {
  start();
  for (std::size_t i = 0; i < 3; ++i) {  // back-off now 8 s
    serving(i);
    mark();
    sessions_.end(i);
    manual_.advance(*next_wait());
  }
  serving(3);
  mark();
  registry_.error = true;
  sessions_.end(3);
  ASSERT_EQ(next_wait(), 8s);
  mark();
  manual_.advance(8s);
  ASSERT_EQ(next_wait(), 3s);  // the pass found an error
  registry_.error = false;
  manual_.advance(3s);
  serving(4);
  mark();
  sessions_.end(4);
  EXPECT_EQ(next_wait(), 1s);
}

TEST_F(BootLoopTest, ForeignOrUnreadableEnrollmentIsRetriedEveryThreeSeconds) {
  for (const char* stored : {"wss://other.example.com#1", "corrupt", "wss://signal.example.com/#1"}) {
    SCOPED_TRACE(stored);
    finish_loop();
    reset_stop();
    registry_.set(std::string(stored));
    registry_.reads = 0;
    start();
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(eventually([&] { return registry_.read_count() == i; }));
      ASSERT_TRUE(eventually([&] { return boot_test::next_wait_is(manual_, 3s); }));
      manual_.advance(3s);
    }
    EXPECT_EQ(sessions_.count(), 0u);
  }
}

TEST_F(BootLoopTest, StopEndsTheLoopFromEveryState) {
  // During a session: the session is cancelled and the loop ends.
  start();
  serving(0);
  stop_.set(true);
  EXPECT_TRUE(eventually([&] { return loop_.is_finished(); }));
  EXPECT_TRUE(sessions_.at(0)->cancelled);

  // During a wait: at once.
  reset_stop();
  registry_.error = true;
  start();
  ASSERT_TRUE(eventually([&] { return boot_test::next_wait_is(manual_, 3s); }));
  stop_.set(true);
  EXPECT_TRUE(eventually([&] { return loop_.is_finished(); }));

  // Raised before the loop starts: it never reads the registry.
  reset_stop();
  stop_.set(true);
  int reads = registry_.read_count();
  start();
  EXPECT_TRUE(eventually([&] { return loop_.is_finished(); }));
  EXPECT_EQ(registry_.read_count(), reads);
}

TEST_F(BootLoopTest, StopDuringACancelThatIsIgnoredEndsAfterTheBound) {
  sessions_.obey_cancel = false;
  start();
  serving(0);
  mark();
  stop_.set(true);
  EXPECT_EQ(next_wait(), 3s);
  EXPECT_FALSE(loop_.is_finished());
  manual_.advance(3s);
  EXPECT_TRUE(eventually([&] { return loop_.is_finished(); }));
  EXPECT_TRUE(eventually([&] { return sessions_.at(0)->finished.load(); }));
}

}  // namespace
}  // namespace tir
