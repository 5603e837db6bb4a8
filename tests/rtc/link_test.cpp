// Two peer links in one process, ICE on 127.0.0.1 only: channels both ways with the events the
// links report, video frames through the packetiser and reader, key-frame requests,
// renegotiation, relay-only through coturn, the gathering bound, and bad input.
#include "link_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

#include "rtc/test_hooks.h"

namespace tir::test {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

// Up to `n` frames, each within 10 s of the previous one.
Task<std::vector<ReceivedFrame>> take_frames(Receiver<ReceivedFrame>& rx, std::size_t n) {
  std::vector<ReceivedFrame> got;
  while (got.size() < n) {
    auto f = co_await with_timeout(SystemClock::instance(), 10s, rx.recv());
    if (!f || !*f) break;
    got.push_back(std::move(**f));
  }
  co_return got;
}

// A packetiser for the sending side's track.
Vp8Packetizer packetizer_for(const VideoTrack& track) {
  Vp8Packetizer::Options o;
  o.ssrc = track.ssrc();
  o.first_seq = random_seq_start();
  o.twcc_extension_id = kTwccExtensionId;
  return Vp8Packetizer(o);
}

TEST_F(LinkTest, ChannelsOpenAndCarryMessagesBothWays) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  rt_->block_on([&]() -> Task<void> {
    // Both sides see the channel open: the viewer through the peer's announcement.
    CO_ASSERT_TRUE(co_await eventually([&] { return sender_events_->opened("chat") && viewer_events_->opened("chat"); }));
    auto s_chat = sender_channels_.at("chat");
    auto v_chat = viewer_events_->opened("chat");
    EXPECT_EQ(sender_events_->opened("chat"), s_chat);
    EXPECT_TRUE(s_chat->is_open());
    EXPECT_EQ(v_chat->label(), "chat");

    // Text, binary, empty, the size limit.
    CO_ASSERT_TRUE(s_chat->send_text(R"({"type":"hello"})"));
    const Bytes8 bin = {0, 1, 2, 0xFF};
    CO_ASSERT_TRUE(s_chat->send_binary(bin));
    // An empty send would fail the whole channel inside the transport: refused, channel kept.
    EXPECT_FALSE(s_chat->send_text(""));
    EXPECT_FALSE(s_chat->send_binary(Bytes8{}));
    CO_ASSERT_TRUE(s_chat->send_text(std::string(kMaxChannelMessageBytes + 1, 'y')));  // dropped at the viewer
    CO_ASSERT_TRUE(s_chat->send_text(std::string(kMaxChannelMessageBytes, 'x')));
    CO_ASSERT_TRUE(v_chat->send_text("from-viewer"));
    const std::string limit_text(kMaxChannelMessageBytes, 'x');
    EXPECT_TRUE(co_await eventually([&] { return viewer_events_->has_text("chat", limit_text); }));
    EXPECT_TRUE(co_await eventually([&] { return sender_events_->has_text("chat", "from-viewer"); }));
    auto got = viewer_events_->messages("chat");
    CO_ASSERT_EQ(got.size(), 3u);  // the oversized one never reached the observer
    EXPECT_EQ(text_of(got[0].data), R"({"type":"hello"})");
    EXPECT_TRUE(got[0].is_text);
    EXPECT_EQ(Bytes8(got[1].data.begin(), got[1].data.end()), bin);
    EXPECT_FALSE(got[1].is_text);
    EXPECT_EQ(got[2].data.size(), kMaxChannelMessageBytes);
    EXPECT_EQ(got[2].channel, v_chat);
    EXPECT_FALSE(viewer_events_->message_before_open());

    // Pacing: a burst, then the wait for the buffered amount to drain.
    for (int i = 0; i < 64; ++i) CO_ASSERT_TRUE(s_chat->send_binary(Bytes8(kMaxChannelMessageBytes, 7)));
    EXPECT_TRUE(co_await s_chat->wait_buffered_amount_low(0, SystemClock::instance(), 10s));
    EXPECT_EQ(s_chat->buffered_amount(), 0u);

    // A channel created after the link is up opens without renegotiation.
    auto late = co_await sender_->pc->create_data_channel("late");
    CO_ASSERT_OK(late);
    CO_ASSERT_TRUE(co_await eventually([&] { return viewer_events_->opened("late") && (*late)->is_open(); }));
    EXPECT_EQ(sender_->pc->signaling_state(), SignalingState::Stable);
    CO_ASSERT_TRUE(viewer_events_->opened("late")->send_text("late-answer"));
    EXPECT_TRUE(co_await eventually([&] { return sender_events_->has_text("late", "late-answer"); }));
    // Open is reported once per channel on each side.
    EXPECT_EQ(viewer_events_->opened_count("late"), 1u);
    EXPECT_EQ(sender_events_->opened_count("late"), 1u);

    // Closing one side closes the other; the channel refuses sends afterwards.
    co_await (*late)->close();
    EXPECT_FALSE((*late)->is_open());
    EXPECT_FALSE((*late)->send_text("after close"));
    EXPECT_TRUE(co_await eventually([&] { return viewer_events_->closed("late"); }));
    EXPECT_TRUE(s_chat->is_open());

    // The connection states on the way.
    const auto states = viewer_events_->states();
    EXPECT_NE(std::find(states.begin(), states.end(), PeerConnectionState::Connected), states.end());
  }());
}

TEST_F(LinkTest, VideoFramesArriveWholeWithTheirFrameNumbers) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  constexpr int kFrames = 300;
  constexpr std::uint32_t kStep = 900;                        // 10 ms of the 90 kHz clock
  constexpr std::uint32_t kFirst = 0xFFFFFFFFu - 150 * kStep;  // the frame numbers wrap half way
  std::map<std::uint32_t, Bytes8> sent;
  auto& track = *sender_->track;
  EXPECT_EQ(track.id(), "screen");
  EXPECT_EQ(track.stream_id(), "tirnavelo");
  auto packetizer = packetizer_for(track);

  rt_->block_on([&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto reader = spawn(ex, take_frames(frames_.second, kFrames));
    packetizer.set_timestamp(kFirst);
    for (int i = 0; i < kFrames; ++i) {
      const std::size_t size = i % 100 == 0 ? 60000 : 1500 + (i * 397) % 9000;
      Bytes8 frame(size);
      for (std::size_t k = 0; k < size; ++k) frame[k] = static_cast<std::uint8_t>(i * 31 + k * 7);
      sent[packetizer.timestamp()] = frame;
      auto pkts = packetizer.packetize(frame);
      EXPECT_TRUE(pkts);
      for (const auto& p : *pkts) {
        auto w = track.write_rtp(p);
        EXPECT_TRUE(w) << w.error().full_text();
      }
      packetizer.advance_timestamp(kStep);
      co_await SystemClock::instance().sleep_for(10ms);
    }
    auto got = co_await reader.join();
    CO_ASSERT_TRUE(got);
    CO_ASSERT_EQ(got->size(), static_cast<std::size_t>(kFrames));
    std::uint32_t expected = kFirst;
    for (const auto& f : *got) {
      EXPECT_EQ(f.rtp_timestamp, expected);
      EXPECT_EQ(f.ssrc, track.ssrc());
      EXPECT_FALSE(f.after_loss);
      auto it = sent.find(f.rtp_timestamp);
      CO_ASSERT_TRUE(it != sent.end());
      EXPECT_TRUE(*f.data == it->second) << "frame " << f.rtp_timestamp;
      expected += kStep;
    }
    EXPECT_GT(stats_->packets_received.load(), static_cast<std::uint64_t>(kFrames));
    EXPECT_EQ(stats_->packets_lost.load(), 0u);
    EXPECT_GT(stats_->payload_bytes.load(), 300'000u);
    EXPECT_EQ(viewer_events_->tracks(), 1u);
  }());
}

// The transport's start-up running on its own thread (the DTLS certificate above all) while links
// are built: both sides wait for it and connect; asking again while it is kept gives the same
// preparation, and dropping it waits for the thread.
TEST_F(LinkTest, LinksBuiltWhileTheTransportIsPreparedConnect) {
  TransportPreparation prepared = rtc_prepare_transport();
  ASSERT_TRUE(prepared);
  EXPECT_EQ(rtc_prepare_transport(), prepared);
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  rt_->block_on([&]() -> Task<void> {
    CO_ASSERT_TRUE(co_await eventually([&] { return viewer_events_->opened("chat") != nullptr; }));
  }());
  prepared.reset();
}

TEST_F(LinkTest, KeyFrameRequestReachesTheSender) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  auto& track = *sender_->track;
  auto& feedback = *sender_->feedback;
  auto packetizer = packetizer_for(track);
  rt_->block_on([&]() -> Task<void> {
    // Video must flow before the viewer has a stream to ask about.
    std::optional<ReceivedFrame> first;
    for (int i = 0; i < 100 && !first; ++i) {
      auto pkts = packetizer.packetize(Bytes8(3000, static_cast<std::uint8_t>(i)));
      for (const auto& p : *pkts) (void)track.write_rtp(p);
      packetizer.advance_timestamp(3000);
      auto f = co_await with_timeout(SystemClock::instance(), 50ms, frames_.second.recv());
      if (f && *f) first = std::move(**f);
    }
    CO_ASSERT_TRUE(first);
    EXPECT_FALSE(feedback.key_frame_requested.load());
    EXPECT_FALSE(viewer_->request_key_frame(first->ssrc + 1));  // no such stream
    CO_ASSERT_TRUE(viewer_->request_key_frame(first->ssrc));
    EXPECT_TRUE(co_await eventually([&] { return feedback.key_frame_requested.load(); }, 5s));
    EXPECT_TRUE(feedback.key_frame_requested.exchange(false));

    // The same through one RTCP packet (a PLI for the media SSRC).
    Bytes8 pli = {0x81, 206, 0, 2, 0, 0, 0, 1};
    for (int s = 24; s >= 0; s -= 8) pli.push_back(static_cast<std::uint8_t>(first->ssrc >> s));
    CO_ASSERT_TRUE(viewer_->write_rtcp(pli));
    EXPECT_TRUE(co_await eventually([&] { return feedback.key_frame_requested.load(); }, 5s));
  }());
}

TEST_F(LinkTest, BrokenVideoPayloadsOnTheWireAreSkipped) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  auto& track = *sender_->track;
  const std::uint32_t ssrc = track.ssrc();
  auto raw = [&](std::uint16_t seq, std::uint32_t ts, bool marker, Bytes8 payload) {
    Bytes8 p = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | kVp8PayloadType),
                static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
    for (std::uint32_t v : {ts, ssrc}) {
      for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<std::uint8_t>(v >> s));
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  };
  rt_->block_on([&]() -> Task<void> {
    std::uint16_t seq = 1000;
    std::uint32_t ts = 90000;
    // Empty, one-byte, descriptor-only, descriptor past the end, a start without its end.
    for (Bytes8 payload : {Bytes8{}, Bytes8{0x10}, Bytes8{0x90, 0x80, 0x85, 0x01}, Bytes8{0x90, 0xF0, 0x85},
                           Bytes8{0x10, 1, 2, 3}}) {
      CO_ASSERT_TRUE(track.write_rtp(raw(seq++, ts, payload.size() != 4, payload)));
      ts += 3000;
    }
    // Then ordinary frames, continuing the sequence.
    Vp8Packetizer::Options o;
    o.ssrc = ssrc;
    o.first_seq = seq;
    o.first_timestamp = ts;
    o.twcc_extension_id = kTwccExtensionId;
    Vp8Packetizer p(o);
    std::optional<ReceivedFrame> got;
    for (int i = 0; i < 50 && !got; ++i) {
      auto pkts = p.packetize(Bytes8(5000, static_cast<std::uint8_t>(i)));
      for (const auto& pkt : *pkts) (void)track.write_rtp(pkt);
      p.advance_timestamp(3000);
      auto f = co_await with_timeout(SystemClock::instance(), 50ms, frames_.second.recv());
      if (f && *f) got = std::move(**f);
    }
    CO_ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(rtp_ts_newer(got->rtp_timestamp, ts - 1));  // only the good frames arrive
    EXPECT_EQ(got->data->size(), 5000u);
    EXPECT_TRUE(got->after_loss);  // the broken ones before it were discarded
  }());
}

TEST_F(LinkTest, RenegotiationCarriesCandidatesAndKeepsTheLink) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  rt_->block_on([&]() -> Task<void> {
    auto ufrag = [](const std::string& sdp) {
      auto p = sdp.find("a=ice-ufrag:");
      return p == std::string::npos ? std::string() : sdp.substr(p, sdp.find('\n', p) - p);
    };
    auto before = sender_->pc->local_description();
    CO_ASSERT_TRUE(before);
    auto offer = co_await rtc_negotiate_local_description(sender_->pc, true, true);
    CO_ASSERT_OK(offer);
    EXPECT_EQ(offer->type, SessionDescription::Type::Offer);
    // webrtcbin 1.22 has no ICE restart: the credentials stay, and so does the selected pair.
    EXPECT_EQ(ufrag(offer->sdp), ufrag(before->sdp));
    EXPECT_EQ(ice_credentials(offer->sdp), ice_credentials(before->sdp));
    EXPECT_NE(offer->sdp.find("a=candidate:"), std::string::npos);
    EXPECT_EQ(offer->sdp.find(" typ relay"), std::string::npos);
    CO_ASSERT_TRUE(co_await viewer_->set_remote_description(*offer));
    auto applied = viewer_->remote_description();
    CO_ASSERT_TRUE(applied);
    EXPECT_EQ(ice_credentials(applied->sdp), ice_credentials(offer->sdp));
    auto answer = co_await rtc_negotiate_local_description(viewer_, false, false);
    CO_ASSERT_OK(answer);
    CO_ASSERT_TRUE(co_await sender_->pc->set_remote_description(*answer));
    EXPECT_TRUE(co_await eventually([&] {
      return sender_->pc->connection_state() == PeerConnectionState::Connected &&
             sender_->pc->signaling_state() == SignalingState::Stable;
    }));
    // Still carrying messages.
    CO_ASSERT_TRUE(co_await eventually([&] { return sender_channels_.at("chat")->is_open(); }));
    CO_ASSERT_TRUE(sender_channels_.at("chat")->send_text("after-restart"));
    EXPECT_TRUE(co_await eventually([&] { return viewer_events_->has_text("chat", "after-restart"); }));
    auto pair = co_await sender_->pc->selected_candidate_pair();
    CO_ASSERT_OK(pair);
    EXPECT_FALSE(pair->relayed());
  }());
}

TEST_F(LinkTest, RelayOnlyThroughCoturn) {
  Coturn turn;
  if (!turn.available()) GTEST_SKIP() << "turnserver is not installed";
  ASSERT_TRUE(turn.ok()) << "coturn did not start";
  ::setenv("TIR_RELAY_ONLY", "1", 1);
  const bool built = build(turn.servers());
  ::unsetenv("TIR_RELAY_ONLY");
  ASSERT_TRUE(built);
  ASSERT_TRUE(connect());
  rt_->block_on([&]() -> Task<void> {
    auto local = sender_->pc->local_description();
    CO_ASSERT_TRUE(local);
    EXPECT_NE(local->sdp.find(" typ relay"), std::string::npos);
    EXPECT_EQ(local->sdp.find(" typ host"), std::string::npos);
    for (auto* pc : {sender_->pc.get(), viewer_.get()}) {
      auto pair = co_await pc->selected_candidate_pair();
      CO_ASSERT_OK(pair);
      EXPECT_TRUE(pair->relayed());
      EXPECT_EQ(pair->local, IceCandidateType::Relay);
    }
    CO_ASSERT_TRUE(co_await eventually([&] { return viewer_events_->opened("chat") != nullptr; }));
    CO_ASSERT_TRUE(sender_channels_.at("chat")->send_text("via-relay"));
    EXPECT_TRUE(co_await eventually([&] { return viewer_events_->has_text("chat", "via-relay"); }));
  }());
  EXPECT_EQ(turn.log().find(Coturn::kPassword), std::string::npos);
}

TEST_F(LinkTest, GatheringThatNeverCompletesTimesOut) {
  SilentUdp silent;
  ASSERT_GT(silent.port(), 0);
  const auto servers = nlohmann::json::array(
      {{{"urls", {"turn:127.0.0.1:" + std::to_string(silent.port())}}, {"username", "u"}, {"credential", "p"}}});
  ASSERT_TRUE(build(servers));
  ManualClock clock;
  rt_->block_on([&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto task = spawn(ex, rtc_negotiate_local_description(sender_->pc, true, false, clock, kIceGatheringLimit));
    // Gathering against a server that never answers takes seconds; the bound is what ends it here.
    CO_ASSERT_TRUE(co_await eventually([&] { return clock.sleepers() > 0; }, 5s));
    clock.advance(kIceGatheringLimit);
    auto r = co_await task.join();
    CO_ASSERT_TRUE(r);
    CO_ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().text(), kIceGatheringTimeoutText);
    // The local description stays set in the stack.
    EXPECT_TRUE(sender_->pc->local_description());
  }());
}

TEST_F(LinkTest, BadInputIsRefused) {
  ASSERT_TRUE(build());
  rt_->block_on([&]() -> Task<void> {
    // An answer without a remote offer: the stack's error, nothing else.
    auto answer = co_await rtc_negotiate_local_description(viewer_, false, false);
    EXPECT_FALSE(answer);
    // Descriptions that do not parse.
    // (Named values: g++ 12 destroys braced temporaries in a co_await expression twice.)
    for (const char* sdp : {"not sdp at all", "",
                            "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"}) {
      SessionDescription bad{SessionDescription::Type::Offer, sdp};
      EXPECT_FALSE(co_await viewer_->set_remote_description(std::move(bad))) << sdp;
    }
    EXPECT_FALSE(viewer_->remote_description());
    for (const char* j : {R"(null)", R"({"type":"offer"})", R"({"type":"bogus","sdp":""})", R"({"type":1,"sdp":""})",
                          R"({"sdp":"v=0"})", R"(["offer","v=0"])"}) {
      EXPECT_FALSE(session_description_from_json(nlohmann::json::parse(j))) << j;
    }
    auto ok = session_description_from_json(nlohmann::json::parse(R"({"type":"answer","sdp":"v=0","x":1})"));
    CO_ASSERT_TRUE(ok);
    EXPECT_EQ(to_json(*ok), nlohmann::json::parse(R"({"type":"answer","sdp":"v=0"})"));
    // RTCP the link cannot write, RTP the track refuses.
    EXPECT_FALSE(viewer_->write_rtcp(Bytes8{1, 2, 3}));
    EXPECT_FALSE(viewer_->write_rtcp(Bytes8{0x80, 200, 0, 1, 0, 0, 0, 1}));
    auto& track = *sender_->track;
    EXPECT_FALSE(track.write_rtp(Bytes8{0x80, 96, 0}));
    Bytes8 other = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0x10, 1, 2, 3};
    EXPECT_FALSE(track.write_rtp(other));  // another SSRC
    // The link still negotiates afterwards.
    EXPECT_TRUE(co_await rtc_negotiate_local_description(sender_->pc, true, false));
  }());
  EXPECT_TRUE(connect());
}

// A peer that vanished mid-transfer leaves the sending side's transport with a full send buffer
// that no acknowledgement will ever empty; closing the link must still end.
TEST_F(LinkTest, ClosingWithAFullSendBufferToADeadPeerEnds) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  rt_->block_on([&]() -> Task<void> {
    CO_ASSERT_TRUE(co_await eventually([&] { return viewer_events_->opened("chat") != nullptr; }));
    auto viewer_sdp = viewer_->local_description();
    CO_ASSERT_TRUE(viewer_sdp);
    auto cut = rtc_test_cut_traffic(viewer_sdp->sdp);
    CO_ASSERT_OK(cut);
    // Far more than the transport's send buffer and the peer's window take without answers.
    auto chat = sender_channels_.at("chat");
    for (int i = 0; i < 1024; ++i) CO_ASSERT_TRUE(chat->send_binary(Bytes8(kMaxChannelMessageBytes, 3)));
    // The channel's sending thread is stuck on the full buffer well before 1 s.
    co_await SystemClock::instance().sleep_for(1s);
    EXPECT_GT(chat->buffered_amount(), 0u);
  }());
  // Closed from a thread of its own, so that a close that never returns fails the test.
  std::promise<void> closed;
  auto done = closed.get_future();
  std::thread closer([&, pc = sender_->pc] {
    rt_->block_on(pc->close());
    closed.set_value();
  });
  if (done.wait_for(120s) != std::future_status::ready) {
    std::fprintf(stderr, "closing the link did not end\n");
    std::abort();
  }
  closer.join();
}

TEST_F(LinkTest, ServersThatAreNotAListOfUrlsFailTheSetUp) {
  rt_->block_on([&]() -> Task<void> {
    const auto servers = nlohmann::json::parse(R"([{"urls":"stun:x"}])");
    auto observer = std::make_shared<LinkRecorder>();
    auto s = co_await rtc_build_sending_link(servers, observer);
    CO_ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "ICE 서버 목록을 읽을 수 없습니다.");
    auto v = co_await rtc_build_viewing_link(servers, observer);
    CO_ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "ICE 서버 목록을 읽을 수 없습니다.");
    EXPECT_TRUE(observer->empty());  // nothing reported
  }());
}

}  // namespace
}  // namespace tir::test
