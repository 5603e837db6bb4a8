// The boot host loop on the real registry stand-in and machine-scope protection (in a private
// folder), serving standby sessions against the stand-in server, on a manual clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"
#include "app/boot_loop.h"
#include "profile/enrollment.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/runtime.h"
#include "platform/data_protection.h"
#include "platform/registry.h"
#include "server_harness.h"
#include "session_log.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using boot_test::eventually;
using boot_test::RecordingClock;
using boot_test::SessionLog;
using boot_test::TestServer;

class BootRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // What the installation makes: the key tree, the volatile root and the machine key.
    std::filesystem::create_directories(dir_ / "registry/SOFTWARE/Tirnavelo/HostEnrollment");
    std::filesystem::create_directories(dir_ / "run/registry");
    {
      auto key = random_bytes(32);
      std::ofstream out(dir_ / "machine.key", std::ios::binary);
      out.write(reinterpret_cast<const char*>(key->data()), 32);
    }
    ::chmod((dir_ / "machine.key").c_str(), 0600);
    ::setenv("TIR_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    ::setenv("TIR_RUN_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("TIR_MACHINE_KEY_FILE", (dir_ / "machine.key").c_str(), 1);
    ::unsetenv("TIR_PROFILE_DIR");

    record_.server = server_.url();
    auto cred = random_bytes(32);
    record_.credential = SecretString(ByteView(to_hex(ByteView(*cred))));
    for (std::size_t i = 0; i < 16; ++i) record_.verifier.salt[i] = static_cast<unsigned char>(i);
    for (std::size_t i = 0; i < 32; ++i) record_.verifier.key[i] = static_cast<unsigned char>(255 - i);
    record_.desktop = false;
  }
  void TearDown() override {
    stop_.set(true);
    if (loop_) {
      EXPECT_TRUE(eventually([&] { return loop_.is_finished(); }));
    }
    loop_ = {};
    rt_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static RegistryKey key(std::uint32_t access) {
    auto k = RegistryKey::open_machine(kHostEnrollmentKeyPath, access);
    EXPECT_TRUE(k);
    return std::move(*k);
  }
  void write_raw(ByteView bytes) { ASSERT_TRUE(key(kKeySetValue).set_binary(kEnrollmentValueName, bytes)); }
  // Protected anew: new bytes every time, even for the same record.
  void write_record() {
    auto sealed = dpapi_protect(enrollment_to_json(record_), ProtectDirection::Protect, ProtectScope::Machine);
    ASSERT_TRUE(sealed);
    write_raw(*sealed);
  }
  SecretBytes read_raw() { return std::move(*key(kKeyQueryValue).get_binary(kEnrollmentValueName, 8192)); }
  void remove_record() { ASSERT_TRUE(key(kKeySetValue).delete_value(kEnrollmentValueName)); }

  void start() {
    BootLoopEnv env;
    env.clock = &clock_;
    env.read_enrollment = [this] {
      ++reads_;
      return read_boot_enrollment();
    };
    env.builtin_server = [this] { return server_.url(); };
    env.run_session = [this](StopSignal::Receiver cancel, const Enrollment& e) {
      BootSessionEnv se;
      se.clock = &clock_;
      se.computer_name = [] { return std::string("REG-PC"); };
      return SessionLog::run(&log_, &clock_, std::move(se), std::move(cancel), e);
    };
    loop_ = spawn(rt_->executor(), run_boot_host_loop(std::move(stop_rx_), std::move(env)));
  }

  // The loop went idle: it read the registry `reads` times in all and waits for nothing but the stop.
  void expect_idle(int reads) {
    ASSERT_TRUE(eventually([&] { return reads_ == reads; }));
    EXPECT_TRUE(eventually([&] { return manual_.sleepers() == 0; }));
    manual_.advance(600s);
    EXPECT_EQ(reads_, reads);
    EXPECT_FALSE(loop_.is_finished());
  }

  // Changes the registry while a session serves, and checks that the session is cancelled within
  // the next check and that the loop's next pass comes 3 s later.
  // Returns the number of reads once the loop's next pass has read the registry.
  int change_and_expect_cancel(const std::function<void()>& change) {
    const auto t = manual_.now();
    const int reads = reads_;
    change();
    manual_.advance(1s);
    EXPECT_TRUE(eventually([&] { return log_.ended() == log_.started(); }));
    {
      std::lock_guard lk(log_.mu);
      EXPECT_TRUE(!log_.results.empty() && log_.results.back());  // a cancelled session ends with success
    }
    EXPECT_TRUE(eventually([&] { return server_.standby_ids().empty(); }));
    // The 3 s cancel bound, then the 3 s delay, both from the check.
    EXPECT_TRUE(clock_.deadline_asked(t + 1s + 3s, 2));
    manual_.advance_to(t + 1s + 3s - 1ms);
    EXPECT_EQ(reads_, reads + 1);
    manual_.advance_to(t + 1s + 3s);
    return reads + 2;
  }

  tir::testing::TempDir tmp_;

  std::filesystem::path dir_;
  TestServer server_;
  ManualClock manual_;
  RecordingClock clock_{manual_};
  Enrollment record_;
  SessionLog log_;
  std::atomic<int> reads_{0};
  std::pair<StopSignal::Setter, StopSignal::Receiver> signal_ = StopSignal::create();
  StopSignal::Setter& stop_ = signal_.first;
  StopSignal::Receiver stop_rx_ = signal_.second.clone();
  JoinHandle<void> loop_;
  std::unique_ptr<Runtime> rt_ = Runtime::single_threaded();
};

TEST_F(BootRegistryTest, ServesAStandbyEnrollment) {
  write_record();
  start();
  auto peer = server_.wait_standby();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->value("name", ""), "REG-PC");
  EXPECT_EQ(peer->value("pcid", ""), boot_test::pc_id_for(record_.credential.view()));
}

TEST_F(BootRegistryTest, MarkerAtStartMeansIdle) {
  write_record();
  ASSERT_TRUE(mark_desktop_started());
  start();
  expect_idle(1);
  EXPECT_TRUE(server_.standby_ids().empty());
  stop_.set(true);
  EXPECT_TRUE(eventually([&] { return loop_.is_finished(); }));
}

TEST_F(BootRegistryTest, NoEnrollmentMeansIdleAndALaterOneChangesNothing) {
  start();
  expect_idle(1);
  write_record();
  manual_.advance(600s);
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(log_.started(), 0u);
}

TEST_F(BootRegistryTest, MarkerCreatedWhileServingCancelsAndGoesIdle) {
  write_record();
  start();
  ASSERT_TRUE(server_.wait_standby());
  expect_idle(change_and_expect_cancel([] { ASSERT_TRUE(mark_desktop_started()); }));
  EXPECT_EQ(log_.started(), 1u);
}

TEST_F(BootRegistryTest, RemovedEnrollmentCancelsAndGoesIdle) {
  write_record();
  start();
  ASSERT_TRUE(server_.wait_standby());
  expect_idle(change_and_expect_cancel([this] { remove_record(); }));
  EXPECT_EQ(log_.started(), 1u);
}

TEST_F(BootRegistryTest, NewBytesRestartTheSessionIdenticalBytesDoNot) {
  write_record();
  start();
  auto first = server_.wait_standby();
  ASSERT_TRUE(first);
  const std::string first_id = first->at("id").get<std::string>();

  // The same bytes written again: the session runs on.
  for (int i = 0; i < 3; ++i) {
    const int reads = reads_;
    SecretBytes same = read_raw();
    write_raw(same);
    // The loop sets its next check a second after the last one has read: the clock moves only once
    // that check waits, or the check would be set from the moved clock and never come.
    ASSERT_TRUE(clock_.deadline_asked(manual_.now() + 1s));
    manual_.advance(1s);
    ASSERT_TRUE(eventually([&] { return reads_ == reads + 1; }));
  }
  EXPECT_EQ(log_.started(), 1u);
  EXPECT_EQ(server_.standby_ids(), std::vector<std::string>{first_id});

  // The same record protected again gives new bytes: cancelled, and served again after 3 s.
  ASSERT_TRUE(clock_.deadline_asked(manual_.now() + 1s));
  change_and_expect_cancel([this] { write_record(); });
  auto second = server_.wait_standby(first_id);
  ASSERT_TRUE(second);
  EXPECT_EQ(log_.started(), 2u);
}

TEST_F(BootRegistryTest, UnreadableValuesAreRetriedEveryThreeSeconds) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not protected", "garbage"},
      {"too large", std::string(8193, 'x')},
      {"protected, not JSON", ""},
  };
  write_raw(ByteView(std::string_view(cases[0].bytes)));
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes.empty()) {
      auto sealed = dpapi_protect(ByteView(std::string_view("{\"server\":")), ProtectDirection::Protect,
                                  ProtectScope::Machine);
      write_raw(*sealed);
    } else {
      write_raw(ByteView(std::string_view(c.bytes)));
    }
    for (int i = 0; i < 2; ++i) {
      const int reads = reads_;
      ASSERT_TRUE(eventually([&] { return boot_test::next_wait_is(manual_, 3s); }));
      manual_.advance(3s);
      ASSERT_TRUE(eventually([&] { return reads_ == reads + 1; }));
    }
  }
  EXPECT_EQ(log_.started(), 0u);
  // A readable record is served at the next pass.
  write_record();
  ASSERT_TRUE(eventually([&] { return boot_test::next_wait_is(manual_, 3s); }));
  manual_.advance(3s);
  EXPECT_TRUE(server_.wait_standby());
}

}  // namespace
}  // namespace tir
