// Two peer links in one process, ICE on 127.0.0.1 only: data channels both ways, video frames
// through the packetiser and reader, key-frame requests, ICE restart, relay-only through coturn,
// the gathering bound, and bad input.
#include "link_fixture.h"

#include <map>

namespace tir::test {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

std::string text_of(const std::vector<unsigned char>& d) { return std::string(d.begin(), d.end()); }

// Events taken so far from one side's command channel.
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
    auto ev = co_await next_event(rx, std::chrono::duration_cast<Clock::Duration>(deadline - now));
    if (!ev) co_return done(log);
    log.events.push_back(std::move(*ev));
  }
  co_return true;
}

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

TEST_F(LinkTest, ChannelsOpenAndCarryMessagesBothWays) {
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

    // "input-v1" both ways: text, binary, empty, the size limit.
    auto s_input = s.ready(false)->channel;
    auto v_input = v.ready(false)->channel;
    EXPECT_EQ(s_input->ready_state(), DataChannel::State::Open);
    CO_ASSERT_TRUE(s_input->send_text(R"({"type":"hello"})"));
    const Bytes8 bin = {0, 1, 2, 0xFF};
    CO_ASSERT_TRUE(s_input->send_binary(bin));
    // An empty send would fail the whole channel inside the transport: refused, channel kept.
    EXPECT_FALSE(s_input->send_text(""));
    EXPECT_FALSE(s_input->send_binary(Bytes8{}));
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
    CO_ASSERT_EQ(got.size(), 3u);  // the oversized one never reached session control
    EXPECT_EQ(text_of(got[0]->data), R"({"type":"hello"})");
    EXPECT_TRUE(got[0]->is_string);
    EXPECT_EQ(Bytes8(got[1]->data.begin(), got[1]->data.end()), bin);
    EXPECT_FALSE(got[1]->is_string);
    EXPECT_EQ(got[2]->data.size(), kMaxChannelMessageBytes);
    EXPECT_EQ(got[2]->peer_id, "host-1");

    // "clipboard-files-v1", created after the link is up, without renegotiation.
    auto clip = co_await sender_.pc()->create_data_channel(std::string(kClipboardFilesChannelLabel));
    CO_ASSERT_OK(clip);
    co_await rtc_attach_channel_handlers("viewer-1", *clip, sender_.events.first);
    const std::string hello(kClipHelloText);
    auto clip_done = [&](const EventLog& l) {
      return l.count<ev::ClipboardChannelReady>([](auto&) { return true; }) == 1 && l.clip_message(hello);
    };
    EXPECT_TRUE(co_await collect(sender_.events.second, s, clip_done));
    EXPECT_TRUE(co_await collect(viewer_.events.second, v, clip_done));
    EXPECT_EQ(sender_.pc()->signaling_state(), SignalingState::Stable);
    // The viewer answers on the weak handle its message carried.
    const auto* vm = v.clip_message(hello);
    CO_ASSERT_TRUE(vm);
    auto answer_on = vm->channel.lock();
    CO_ASSERT_TRUE(answer_on);
    CO_ASSERT_TRUE(answer_on->send_text(R"({"type":"clip-ack"})"));
    EXPECT_TRUE(co_await collect(sender_.events.second, s, [](const EventLog& l) { return l.clip_message(R"({"type":"clip-ack"})"); }));

    // An unknown label is closed by the receiving side and produces no event there.
    auto odd = co_await sender_.pc()->create_data_channel("Input-v1");
    CO_ASSERT_TRUE(odd);
    EXPECT_TRUE(co_await eventually([&] { return (*odd)->ready_state() == DataChannel::State::Closed; }));
    const std::size_t before = v.events.size();
    (void)co_await collect(viewer_.events.second, v, [](const EventLog&) { return false; }, 300ms);
    for (std::size_t i = before; i < v.events.size(); ++i) {
      if (auto* r = std::get_if<ev::ChannelReady>(&v.events[i])) ADD_FAILURE() << r->channel->label();
    }
  }());
}

TEST_F(LinkTest, SetUpDoesNotWaitOnAFullCommandChannel) {
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(sender_.events.first.try_send(ev::Command{std::to_string(i)}));
  ASSERT_TRUE(build(nullptr, /*file_channel_wanted=*/false));  // returns although nothing drains the queue yet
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
    EXPECT_FALSE(sender_.peer->files_channel);  // slots stay empty until session control fills them
  }());
}

TEST_F(LinkTest, VideoFramesArriveWholeWithTheirFrameNumbers) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  constexpr int kFrames = 300;
  constexpr std::uint32_t kStep = 900;                        // 10 ms of the 90 kHz clock
  constexpr std::uint32_t kFirst = 0xFFFFFFFFu - 150 * kStep;  // the frame numbers wrap half way
  std::map<std::uint32_t, Bytes8> sent;
  auto& video = *sender_.peer->video;
  EXPECT_EQ(video.selected_monitor, "\\\\.\\DISPLAY1");
  EXPECT_EQ(video.track->id(), "screen");
  EXPECT_EQ(video.track->stream_id(), "tirnavelo");

  rt_->block_on([&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    auto reader = spawn(ex, take_frames(frames_.second, kFrames));
    video.packetizer.set_timestamp(kFirst);
    for (int i = 0; i < kFrames; ++i) {
      const std::size_t size = i % 100 == 0 ? 60000 : 1500 + (i * 397) % 9000;
      Bytes8 frame(size);
      for (std::size_t k = 0; k < size; ++k) frame[k] = static_cast<std::uint8_t>(i * 31 + k * 7);
      sent[video.packetizer.timestamp()] = frame;
      auto pkts = video.packetizer.packetize(frame);
      EXPECT_TRUE(pkts);
      for (const auto& p : *pkts) {
        auto w = video.track->write_rtp(p);
        EXPECT_TRUE(w) << w.error().full_text();
      }
      video.packetizer.advance_timestamp(kStep);
      co_await SystemClock::instance().sleep_for(10ms);
    }
    auto got = co_await reader.join();
    CO_ASSERT_TRUE(got);
    CO_ASSERT_EQ(got->size(), static_cast<std::size_t>(kFrames));
    std::uint32_t expected = kFirst;
    for (const auto& f : *got) {
      EXPECT_EQ(f.rtp_timestamp, expected);
      EXPECT_EQ(f.ssrc, video.track->ssrc());
      EXPECT_FALSE(f.after_loss);
      auto it = sent.find(f.rtp_timestamp);
      CO_ASSERT_TRUE(it != sent.end());
      EXPECT_TRUE(*f.data == it->second) << "frame " << f.rtp_timestamp;
      expected += kStep;
    }
    EXPECT_GT(stats_->packets_received.load(), static_cast<std::uint64_t>(kFrames));
    EXPECT_EQ(stats_->packets_lost.load(), 0u);
    EXPECT_GT(stats_->payload_bytes.load(), 300'000u);
  }());
}

TEST_F(LinkTest, KeyFrameRequestReachesTheSender) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  auto& video = *sender_.peer->video;
  rt_->block_on([&]() -> Task<void> {
    // Video must flow before the viewer has a stream to ask about.
    std::optional<ReceivedFrame> first;
    for (int i = 0; i < 100 && !first; ++i) {
      auto pkts = video.packetizer.packetize(Bytes8(3000, static_cast<std::uint8_t>(i)));
      for (const auto& p : *pkts) (void)video.track->write_rtp(p);
      video.packetizer.advance_timestamp(3000);
      auto f = co_await with_timeout(SystemClock::instance(), 50ms, frames_.second.recv());
      if (f && *f) first = std::move(**f);
    }
    CO_ASSERT_TRUE(first);
    EXPECT_FALSE(video.feedback->key_frame_requested.load());
    EXPECT_FALSE(viewer_.pc()->request_key_frame(first->ssrc + 1));  // no such stream
    CO_ASSERT_TRUE(viewer_.pc()->request_key_frame(first->ssrc));
    EXPECT_TRUE(co_await eventually([&] { return video.feedback->key_frame_requested.load(); }, 5s));
    EXPECT_TRUE(video.feedback->key_frame_requested.exchange(false));

    // The same through one RTCP packet (a PLI for the media SSRC).
    Bytes8 pli = {0x81, 206, 0, 2, 0, 0, 0, 1};
    for (int s = 24; s >= 0; s -= 8) pli.push_back(static_cast<std::uint8_t>(first->ssrc >> s));
    CO_ASSERT_TRUE(viewer_.pc()->write_rtcp(pli));
    EXPECT_TRUE(co_await eventually([&] { return video.feedback->key_frame_requested.load(); }, 5s));
  }());
}

TEST_F(LinkTest, BrokenVideoPayloadsOnTheWireAreSkipped) {
  ASSERT_TRUE(build());
  ASSERT_TRUE(connect());
  auto& video = *sender_.peer->video;
  const std::uint32_t ssrc = video.track->ssrc();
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
    std::uint16_t seq = video.packetizer.next_seq();
    std::uint32_t ts = 90000;
    // Empty, one-byte, descriptor-only, descriptor past the end, a start without its end.
    for (Bytes8 payload : {Bytes8{}, Bytes8{0x10}, Bytes8{0x90, 0x80, 0x85, 0x01}, Bytes8{0x90, 0xF0, 0x85},
                           Bytes8{0x10, 1, 2, 3}}) {
      CO_ASSERT_TRUE(video.track->write_rtp(raw(seq++, ts, payload.size() != 4, payload)));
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
      for (const auto& pkt : *pkts) (void)video.track->write_rtp(pkt);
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
    auto before = sender_.pc()->local_description();
    CO_ASSERT_TRUE(before);
    auto offer = co_await rtc_negotiate_local_description(sender_.pc(), true, true);
    CO_ASSERT_OK(offer);
    EXPECT_EQ(offer->type, SessionDescription::Type::Offer);
    // webrtcbin 1.22 has no ICE restart: the credentials stay, and so does the selected pair.
    EXPECT_EQ(ufrag(offer->sdp), ufrag(before->sdp));
    EXPECT_NE(offer->sdp.find("a=candidate:"), std::string::npos);
    EXPECT_EQ(offer->sdp.find(" typ relay"), std::string::npos);
    CO_ASSERT_TRUE(co_await viewer_.pc()->set_remote_description(*offer));
    auto answer = co_await rtc_negotiate_local_description(viewer_.pc(), false, false);
    CO_ASSERT_OK(answer);
    CO_ASSERT_TRUE(co_await sender_.pc()->set_remote_description(*answer));
    EXPECT_TRUE(co_await eventually([&] {
      return sender_.pc()->connection_state() == PeerConnectionState::Connected &&
             sender_.pc()->signaling_state() == SignalingState::Stable;
    }));
    // Still carrying messages.
    EventLog s, v;
    EXPECT_TRUE(co_await collect(sender_.events.second, s, [](const EventLog& l) { return l.ready(false) != nullptr; }));
    EXPECT_TRUE(co_await collect(viewer_.events.second, v, [](const EventLog& l) { return l.ready(false) != nullptr; }));
    CO_ASSERT_TRUE(s.ready(false)->channel->send_text("after-restart"));
    EXPECT_TRUE(co_await collect(viewer_.events.second, v, [](const EventLog& l) { return l.message(false, "after-restart"); }));
    auto pair = co_await sender_.pc()->selected_candidate_pair();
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
    auto local = sender_.pc()->local_description();
    CO_ASSERT_TRUE(local);
    EXPECT_NE(local->sdp.find(" typ relay"), std::string::npos);
    EXPECT_EQ(local->sdp.find(" typ host"), std::string::npos);
    for (auto* side : {&sender_, &viewer_}) {
      auto pair = co_await side->pc()->selected_candidate_pair();
      CO_ASSERT_OK(pair);
      EXPECT_TRUE(pair->relayed());
      EXPECT_EQ(pair->local, IceCandidateType::Relay);
    }
    EventLog s, v;
    EXPECT_TRUE(co_await collect(sender_.events.second, s, [](const EventLog& l) { return l.ready(false) != nullptr; }));
    EXPECT_TRUE(co_await collect(viewer_.events.second, v, [](const EventLog& l) { return l.ready(false) != nullptr; }));
    CO_ASSERT_TRUE(s.ready(false)->channel->send_text("via-relay"));
    EXPECT_TRUE(co_await collect(viewer_.events.second, v, [](const EventLog& l) { return l.message(false, "via-relay"); }));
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
    auto task = spawn(ex, rtc_negotiate_local_description(sender_.pc(), true, false, clock, kIceGatheringLimit));
    // Gathering against a server that never answers takes seconds; the bound is what ends it here.
    CO_ASSERT_TRUE(co_await eventually([&] { return clock.sleepers() > 0; }, 5s));
    clock.advance(kIceGatheringLimit);
    auto r = co_await task.join();
    CO_ASSERT_TRUE(r);
    CO_ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().text(), kIceGatheringTimeoutText);
    // The local description stays set in the stack.
    EXPECT_TRUE(sender_.pc()->local_description());
  }());
}

TEST_F(LinkTest, BadInputIsRefused) {
  ASSERT_TRUE(build());
  rt_->block_on([&]() -> Task<void> {
    // An answer without a remote offer: the stack's error, nothing else.
    auto answer = co_await rtc_negotiate_local_description(viewer_.pc(), false, false);
    EXPECT_FALSE(answer);
    // Descriptions that do not parse.
    // (Named values: g++ 12 destroys braced temporaries in a co_await expression twice.)
    for (const char* sdp : {"not sdp at all", "",
                            "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"}) {
      SessionDescription bad{SessionDescription::Type::Offer, sdp};
      EXPECT_FALSE(co_await viewer_.pc()->set_remote_description(std::move(bad))) << sdp;
    }
    for (const char* j : {R"(null)", R"({"type":"offer"})", R"({"type":"bogus","sdp":""})", R"({"type":1,"sdp":""})",
                          R"({"sdp":"v=0"})", R"(["offer","v=0"])"}) {
      EXPECT_FALSE(session_description_from_json(nlohmann::json::parse(j))) << j;
    }
    auto ok = session_description_from_json(nlohmann::json::parse(R"({"type":"answer","sdp":"v=0","x":1})"));
    CO_ASSERT_TRUE(ok);
    EXPECT_EQ(to_json(*ok), nlohmann::json::parse(R"({"type":"answer","sdp":"v=0"})"));
    // RTCP the link cannot write, RTP the track refuses.
    EXPECT_FALSE(viewer_.pc()->write_rtcp(Bytes8{1, 2, 3}));
    EXPECT_FALSE(viewer_.pc()->write_rtcp(Bytes8{0x80, 200, 0, 1, 0, 0, 0, 1}));
    auto& track = *sender_.peer->video->track;
    EXPECT_FALSE(track.write_rtp(Bytes8{0x80, 96, 0}));
    Bytes8 other = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0x10, 1, 2, 3};
    EXPECT_FALSE(track.write_rtp(other));  // another SSRC
    // The link still negotiates afterwards.
    EXPECT_TRUE(co_await rtc_negotiate_local_description(sender_.pc(), true, false));
  }());
  EXPECT_TRUE(connect());
}

TEST_F(LinkTest, ServersThatAreNotAListOfUrlsFailTheSetUp) {
  rt_->block_on([&]() -> Task<void> {
    const auto servers = nlohmann::json::parse(R"([{"urls":"stun:x"}])");
    std::optional<std::string> monitor = std::string();
    auto r = co_await rtc_build_peer_connection("p", servers, sender_.events.first, std::nullopt, monitor, true);
    CO_ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ICE 서버 목록을 읽을 수 없습니다.");
    EXPECT_EQ(sender_.events.first.len(), 0u);  // nothing queued
  }());
}

}  // namespace
}  // namespace tir::test
