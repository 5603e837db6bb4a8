// Two peer links in one process over loopback ICE: the sending side (customer) and the viewing
// side (agent), each with its own command channel, plus a coturn on 127.0.0.1 for relay tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "rtc/peer.h"

// Assertions inside coroutines (the gtest ones use `return`).
#define CO_ASSERT_TRUE(c)                                  \
  do {                                                     \
    if (!(c)) {                                            \
      ADD_FAILURE() << "expected true: " #c;               \
      co_return;                                           \
    }                                                      \
  } while (0)
#define CO_ASSERT_FALSE(c)                                 \
  do {                                                     \
    if (c) {                                               \
      ADD_FAILURE() << "expected false: " #c;              \
      co_return;                                           \
    }                                                      \
  } while (0)
#define CO_ASSERT_EQ(a, b)                                 \
  do {                                                     \
    EXPECT_EQ(a, b);                                       \
    if (!((a) == (b))) co_return;                          \
  } while (0)
#define CO_ASSERT_OK(r)                                    \
  do {                                                     \
    if (!(r)) {                                            \
      ADD_FAILURE() << #r ": " << (r).error().full_text(); \
      co_return;                                           \
    }                                                      \
  } while (0)

namespace tir::test {

using namespace std::chrono_literals;

// The next event within `limit`, or nullopt.
inline Task<std::optional<CallEvent>> next_event(Receiver<CallEvent>& rx, Clock::Duration limit = 10s) {
  auto r = co_await with_timeout(SystemClock::instance(), limit, rx.recv());
  if (!r) co_return std::nullopt;
  co_return std::move(*r);
}

// Polls `cond` every 10 ms for at most `limit`.
template <class F>
Task<bool> eventually(F cond, Clock::Duration limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await SystemClock::instance().sleep_for(10ms);
  }
  co_return true;
}

// Offer from `offerer`, answer from `answerer`, both applied.
inline Task<Status> connect_links(std::shared_ptr<PeerConnection> offerer, std::shared_ptr<PeerConnection> answerer,
                                  bool ice_restart = false) {
  auto offer = co_await rtc_negotiate_local_description(offerer, true, ice_restart);
  if (!offer) co_return std::unexpected(offer.error());
  auto applied = co_await answerer->set_remote_description(*offer);
  if (!applied) co_return std::unexpected(applied.error());
  auto answer = co_await rtc_negotiate_local_description(answerer, false, false);
  if (!answer) co_return std::unexpected(answer.error());
  co_return co_await offerer->set_remote_description(*answer);
}

struct Side {
  std::pair<Sender<CallEvent>, Receiver<CallEvent>> events = make_queue<CallEvent>(128);
  std::optional<RtcPeer> peer;
  std::shared_ptr<PeerConnection> pc() const { return peer->pc; }
};

// A coturn started for one test on free loopback ports; stopped by its PID.
class Coturn {
 public:
  static constexpr const char* kUser = "tirtest";
  static constexpr const char* kPassword = "s3cret@p/ss";
  // Starts it, or leaves ok() false when turnserver is missing or does not come up.
  Coturn();
  ~Coturn();
  bool available() const { return available_; }
  bool ok() const { return pid_ > 0; }
  int port() const { return port_; }
  nlohmann::json servers() const;
  std::string log() const;

 private:
  bool available_ = false;
  int pid_ = -1;
  int port_ = 0;
  std::filesystem::path dir_;
};

// A loopback UDP port that never answers (a TURN server that stays silent).
class SilentUdp {
 public:
  SilentUdp();
  ~SilentUdp();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class LinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Builds both sides with `servers`; the sending side gets "input-v1" and, when wanted, "files-v1".
  bool build(const nlohmann::json& servers = nullptr, bool file_channel_wanted = true);
  // Negotiates and waits until both report Connected.
  bool connect();

  std::unique_ptr<Runtime> rt_;
  Side sender_;
  Side viewer_;
  std::pair<Sender<ReceivedFrame>, Receiver<ReceivedFrame>> frames_ = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  std::shared_ptr<VideoReceiveStats> stats_ = std::make_shared<VideoReceiveStats>();
};

}  // namespace tir::test
