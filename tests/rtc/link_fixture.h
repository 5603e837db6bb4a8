// Two peer links in one process over loopback ICE: the sending side (customer) and the viewing
// side (agent), each with a recorder of its events, plus a coturn on 127.0.0.1 for relay tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/queue.h"
#include "base/runtime.h"
#include "base/select.h"
#include "rtc/link_events.h"
#include "rtc/link_setup.h"
#include "rtc/peer_connection.h"
#include "rtc/track_reader.h"
#include "rtc/video.h"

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

std::string text_of(const std::vector<unsigned char>& d);

// Everything one link reported, in order; the viewing side's remote tracks are read into
// `frames` when it is set. Thread-safe.
class LinkRecorder final : public LinkObserver {
 public:
  struct Message {
    std::shared_ptr<MessageChannel> channel;
    bool is_text = false;
    std::vector<unsigned char> data;
  };

  LinkRecorder() = default;
  LinkRecorder(Executor ex, Sender<ReceivedFrame> frames, std::shared_ptr<VideoReceiveStats> stats)
      : ex_(std::move(ex)), frames_(std::move(frames)), stats_(std::move(stats)) {}

  void on_channel_open(const std::shared_ptr<MessageChannel>& channel) override;
  void on_message(const std::shared_ptr<MessageChannel>& channel, bool is_text, std::vector<unsigned char> data) override;
  void on_channel_closed(const std::shared_ptr<MessageChannel>& channel) override;
  void on_remote_track(const std::shared_ptr<RemoteVideoTrack>& track) override;
  void on_state(PeerConnectionState state) override;

  // The channel with `label` that opened (the latest), or null.
  std::shared_ptr<MessageChannel> opened(std::string_view label) const;
  std::size_t opened_count(std::string_view label) const;
  bool closed(std::string_view label) const;
  // The messages received on channels with `label`, in order.
  std::vector<Message> messages(std::string_view label) const;
  bool has_text(std::string_view label, std::string_view text) const;
  std::vector<PeerConnectionState> states() const;
  std::size_t tracks() const;
  // Anything reported at all.
  bool empty() const;
  // A channel's message was reported before the channel was reported open.
  bool message_before_open() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<MessageChannel>> opened_;
  std::vector<std::shared_ptr<MessageChannel>> closed_;
  std::vector<Message> messages_;
  std::vector<PeerConnectionState> states_;
  std::size_t tracks_ = 0;
  bool message_before_open_ = false;
  std::optional<Executor> ex_;
  Sender<ReceivedFrame> frames_;
  std::shared_ptr<VideoReceiveStats> stats_;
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

// A sending link and a viewing link in one process, ICE on loopback only.
class LinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Builds both sides with `servers`; the sending side creates a channel per label in `channels`
  // (before the first offer).
  bool build(const nlohmann::json& servers = nullptr, std::vector<std::string> channels = {"chat"});
  // Negotiates and waits until both report Connected.
  bool connect();

  std::unique_ptr<Runtime> rt_;
  std::pair<Sender<ReceivedFrame>, Receiver<ReceivedFrame>> frames_ = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  std::shared_ptr<VideoReceiveStats> stats_ = std::make_shared<VideoReceiveStats>();
  std::shared_ptr<LinkRecorder> sender_events_;
  std::shared_ptr<LinkRecorder> viewer_events_;
  std::optional<SendingLink> sender_;
  std::shared_ptr<PeerConnection> viewer_;
  // The sending side's channels made by build(), by label.
  std::map<std::string, std::shared_ptr<MessageChannel>> sender_channels_;
};

}  // namespace tir::test
