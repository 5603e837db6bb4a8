// The call's peer links over rtc/ in one process, ICE on 127.0.0.1 only: the sending side's
// channels and the viewing side's reach the call as ready events, announce themselves, carry
// messages both ways; the clipboard-files channel opens on a link that is up; unknown channels
// are closed; set-up never waits on a full event queue; video reaches the frame queue.
#include <gtest/gtest.h>

#include "call/peer_link.h"
#include "rtc/link_fixture.h"

namespace tir::test {
namespace {

// Events taken so far from one side's event queue.
struct EventLog {
  std::vector<CallEvent> events;

  template <class T, class P>
  const T* find(P pred) const {
    for (const auto& e : events) {
      if (const T* t = std::get_if<T>(&e); t && pred(*t)) return t;
    }
    return nullptr;
  }
  template <class T, class P>
  std::size_t count(P pred) const {
    std::size_t n = 0;
    for (const auto& e : events) {
      if (const T* t = std::get_if<T>(&e); t && pred(*t)) ++n;
    }
    return n;
  }
  const ev::ChannelReady* ready(bool is_files) const {
    return find<ev::ChannelReady>([&](const auto& r) { return r.is_files == is_files; });
  }
  const ev::ChannelMessage* message(bool is_files, std::string_view text) const {
    return find<ev::ChannelMessage>([&](const auto& m) { return m.is_files == is_files && text_of(m.data) == text; });
  }
  const ev::ClipboardChannelMessage* clip_message(std::string_view text) const {
    return find<ev::ClipboardChannelMessage>([&](const auto& m) { return text_of(m.data) == text; });
  }
};

// Takes events into `log` until `done(log)` holds or `limit` passes.
template <class P>
Task<bool> collect(Receiver<CallEvent>& rx, EventLog& log, P done, Clock::Duration limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(log)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return false;
    auto ev = co_await with_timeout(SystemClock::instance(), std::chrono::duration_cast<Clock::Duration>(deadline - now),
                                    rx.recv());
    if (!ev || !*ev) co_return done(log);
    log.events.push_back(std::move(**ev));
  }
  co_return true;
}

struct Side {
  std::pair<Sender<CallEvent>, Receiver<CallEvent>> events = make_queue<CallEvent>(128);
  std::shared_ptr<PeerLink> link;
};

class CallLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TIR_ICE_LOOPBACK_ONLY", "1", 1);
    ::unsetenv("TIR_RELAY_ONLY");
  }
  void SetUp() override { rt_ = Runtime::multi_threaded(2); }
  void TearDown() override {
    rt_->block_on([&]() -> Task<void> {
      if (sender_.link) co_await sender_.link->close();
      if (viewer_.link) co_await viewer_.link->close();
    }());
    sender_.link.reset();
    viewer_.link.reset();
    rt_.reset();
  }

  bool build(bool files_channel = true) {
    rt_->block_on([&]() -> Task<void> {
      LinkSpec s;
      s.peer_id = "viewer-1";
      s.sending = true;
      s.initial_monitor = "\\\\.\\DISPLAY1";
      s.files_channel = files_channel;
      auto built = co_await make_rtc_peer_links(sender_.events.first, std::nullopt)->build(s);
      CO_ASSERT_OK(built);
      sender_.link = *built;
      LinkSpec v;
      v.peer_id = "host-1";
      // The factory is made in a statement of its own: inside the co_await expression, g++ 12
      // released the temporary's shared pointer once too often (AddressSanitizer: use after
      // free of the counters).
      auto viewing_links = make_rtc_peer_links(viewer_.events.first, ReceivedVideoOutputs{frames_.first, stats_});
      auto viewing = co_await viewing_links->build(v);
      CO_ASSERT_OK(viewing);
      viewer_.link = *viewing;
    }());
    return sender_.link && viewer_.link;
  }

  bool connect() {
    bool up = false;
    rt_->block_on([&]() -> Task<void> {
      auto offer = co_await sender_.link->negotiate(true, false);
      CO_ASSERT_OK(offer);
      CO_ASSERT_OK(co_await viewer_.link->set_remote_description(*offer));
      auto answer = co_await viewer_.link->negotiate(false, false);
      CO_ASSERT_OK(answer);
      CO_ASSERT_OK(co_await sender_.link->set_remote_description(*answer));
      up = co_await eventually([&] {
        return sender_.link->connection_state() == PeerConnectionState::Connected &&
               viewer_.link->connection_state() == PeerConnectionState::Connected;
      }, 15s);
    }());
    return up;
  }

  std::unique_ptr<Runtime> rt_;
  Side sender_;
  Side viewer_;
  std::pair<Sender<ReceivedFrame>, Receiver<ReceivedFrame>> frames_ = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  std::shared_ptr<VideoReceiveStats> stats_ = std::make_shared<VideoReceiveStats>();
};

TEST_F(CallLinkTest, ChannelsOpenAndCarryMessagesBothWays) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  rt_->block_on([&]() -> Task<void> {
    EventLog s, v;
    const std::string batch_cap(kBatchCapText);
    // Both sides: the two ready events and the peer's "files-v1" announcement.
    auto ready_and_cap = [&](const EventLog& l) {
      return l.ready(false) && l.ready(true) && l.message(true, batch_cap);
    };
    EXPECT_TRUE(co_await collect(sender_.events.second, s, ready_and_cap));
    EXPECT_TRUE(co_await collect(viewer_.events.second, v, ready_and_cap));
    CO_ASSERT_TRUE(s.ready(false) && v.ready(false) && s.ready(true) && v.ready(true));
    EXPECT_EQ(s.ready(false)->peer_id, "viewer-1");
    EXPECT_EQ(v.ready(false)->peer_id, "host-1");
    EXPECT_EQ(v.ready(false)->channel->label(), kInputChannelLabel);
    EXPECT_EQ(s.count<ev::ChannelMessage>([](auto&) { return true; }), 1u);  // only the announcement

    // "input-v1" both ways.
    auto s_input = s.ready(false)->channel;
    auto v_input = v.ready(false)->channel;
    EXPECT_TRUE(s_input->is_open());
    CO_ASSERT_TRUE(s_input->send_text(R"({"type":"hello"})"));
    CO_ASSERT_TRUE(s_input->send_text(std::string(kMaxChannelMessageBytes + 1, 'y')));  // dropped at the viewer
    CO_ASSERT_TRUE(s_input->send_text(std::string(kMaxChannelMessageBytes, 'x')));
    CO_ASSERT_TRUE(v_input->send_text("from-viewer"));
    const std::string limit_text(kMaxChannelMessageBytes, 'x');
    EXPECT_TRUE(co_await collect(viewer_.events.second, v, [&](const EventLog& l) { return l.message(false, limit_text); }));
    EXPECT_TRUE(co_await collect(sender_.events.second, s, [&](const EventLog& l) { return l.message(false, "from-viewer"); }));
    std::vector<const ev::ChannelMessage*> got;
    for (const auto& e : v.events) {
      if (auto* m = std::get_if<ev::ChannelMessage>(&e); m && !m->is_files) got.push_back(m);
    }
    CO_ASSERT_EQ(got.size(), 2u);  // the oversized one never reached the call
    EXPECT_EQ(text_of(got[0]->data), R"({"type":"hello"})");
    EXPECT_TRUE(got[0]->is_string);
    EXPECT_EQ(got[1]->data.size(), kMaxChannelMessageBytes);
    EXPECT_EQ(got[1]->peer_id, "host-1");

    // "clipboard-files-v1", opened after the link is up, without renegotiation.
    CO_ASSERT_OK(co_await sender_.link->open_channel(std::string(kClipboardFilesChannelLabel)));
    const std::string hello(kClipHelloText);
    auto clip_done = [&](const EventLog& l) {
      return l.count<ev::ClipboardChannelReady>([](auto&) { return true; }) == 1 && l.clip_message(hello);
    };
    EXPECT_TRUE(co_await collect(sender_.events.second, s, clip_done));
    EXPECT_TRUE(co_await collect(viewer_.events.second, v, clip_done));
    EXPECT_EQ(sender_.link->signaling_state(), SignalingState::Stable);
    // The viewer answers on the weak handle its message carried.
    const auto* vm = v.clip_message(hello);
    CO_ASSERT_TRUE(vm);
    auto answer_on = vm->channel.lock();
    CO_ASSERT_TRUE(answer_on);
    CO_ASSERT_TRUE(answer_on->send_text(R"({"type":"clip-ack"})"));
    EXPECT_TRUE(co_await collect(sender_.events.second, s, [](const EventLog& l) { return l.clip_message(R"({"type":"clip-ack"})"); }));

  }());
}

TEST_F(CallLinkTest, TheViewingSideClosesAChannelOfAnUnknownLabelWithoutAnEvent) {
  rt_->block_on([&]() -> Task<void> {
    // A sending side that announces whatever it is told to.
    auto raw = co_await rtc_build_sending_link(nullptr, nullptr);
    CO_ASSERT_OK(raw);
    auto odd = co_await raw->pc->create_data_channel("Input-v1");
    CO_ASSERT_OK(odd);
    auto input = co_await raw->pc->create_data_channel(std::string(kInputChannelLabel));
    CO_ASSERT_OK(input);
    LinkSpec v;
    v.peer_id = "host-1";
    auto viewing = co_await make_rtc_peer_links(viewer_.events.first, std::nullopt)->build(v);
    CO_ASSERT_OK(viewing);
    viewer_.link = *viewing;
    auto offer = co_await rtc_negotiate_local_description(raw->pc, true, false);
    CO_ASSERT_OK(offer);
    CO_ASSERT_OK(co_await viewer_.link->set_remote_description(*offer));
    auto answer = co_await viewer_.link->negotiate(false, false);
    CO_ASSERT_OK(answer);
    CO_ASSERT_OK(co_await raw->pc->set_remote_description(*answer));
    EXPECT_TRUE(co_await eventually([&] { return (*input)->is_open(); }));
    EXPECT_TRUE(co_await eventually([&] { return !(*odd)->is_open() && !(*odd)->send_text("x"); }));
    EventLog v_log;
    (void)co_await collect(viewer_.events.second, v_log, [](const EventLog&) { return false; }, 500ms);
    EXPECT_EQ(v_log.events.size(), 1u);  // the ready event of "input-v1" only
    CO_ASSERT_TRUE(v_log.ready(false));
    EXPECT_EQ(v_log.ready(false)->channel->label(), kInputChannelLabel);
    co_await raw->pc->close();
  }());
}

TEST_F(CallLinkTest, SetUpDoesNotWaitOnAFullEventQueue) {
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(sender_.events.first.try_send(ev::Command{std::to_string(i)}));
  ASSERT_TRUE(build(/*files_channel=*/false));  // returns although nothing drains the queue yet
  ASSERT_TRUE(connect());
  rt_->block_on([&]() -> Task<void> {
    EventLog s, v;
    EXPECT_TRUE(co_await collect(sender_.events.second, s, [](const EventLog& l) { return l.ready(false) != nullptr; }));
    CO_ASSERT_TRUE(s.events.size() >= 129u);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(std::get<ev::Command>(s.events[i]).line, std::to_string(i));
    EXPECT_TRUE(std::holds_alternative<ev::ChannelReady>(s.events[128]));  // order kept
    // Without a files channel the viewer gets "input-v1" only.
    EXPECT_TRUE(co_await collect(viewer_.events.second, v, [](const EventLog& l) { return l.ready(false) != nullptr; }));
    (void)co_await collect(viewer_.events.second, v, [](const EventLog&) { return false; }, 300ms);
    EXPECT_EQ(v.ready(true), nullptr);
  }());
}

TEST_F(CallLinkTest, TheSendingSideCarriesItsVideoStateAndTheViewerGetsTheFrames) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  VideoSendState* video = sender_.link->video();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(viewer_.link->video(), nullptr);
  EXPECT_EQ(video->selected_monitor, "\\\\.\\DISPLAY1");
  EXPECT_EQ(video->packetizer.ssrc(), video->track->ssrc());
  EXPECT_EQ(video->feedback->congestion_level.load(), 0u);
  rt_->block_on([&]() -> Task<void> {
    std::optional<ReceivedFrame> got;
    for (int i = 0; i < 100 && !got; ++i) {
      auto pkts = video->packetizer.packetize(std::vector<std::uint8_t>(3000, static_cast<std::uint8_t>(i)));
      for (const auto& p : *pkts) (void)video->track->write_rtp(p);
      video->packetizer.advance_timestamp(3000);
      auto f = co_await with_timeout(SystemClock::instance(), 50ms, frames_.second.recv());
      if (f && *f) got = std::move(**f);
    }
    CO_ASSERT_TRUE(got);
    EXPECT_EQ(got->ssrc, video->track->ssrc());
    EXPECT_TRUE(viewer_.link->request_key_frame(got->ssrc));
    EXPECT_TRUE(co_await eventually([&] { return video->feedback->key_frame_requested.load(); }, 5s));
  }());
}

}  // namespace
}  // namespace tir::test
