// The call tick's timing rules: ICE server re-request, link watch and the rebuild of a broken link, the agent's
// connection sample and keepalive ping, and the text-clipboard steps.
#include "control_fixture.h"

#include "call/tick.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

class TickTest : public ControlFixture {
 protected:
  void tick() { run(call_tick_step(call)); }
};

TEST_F(TickTest, IceIsRequestedAgainEvery20SecondsWhileAPeerIsReady) {
  host({"A"});
  call.relay_retry_at = clock.now() + 5s;
  tick();
  EXPECT_TRUE(signals().empty());
  clock.advance(5s);
  tick();
  EXPECT_EQ(signals(), std::vector<std::string>{R"({"type":"ice"})"});
  EXPECT_TRUE(call.ice_requested);
  EXPECT_EQ(call.relay_retry_at, clock.now() + 20s);
  clock.advance(19s);
  tick();
  EXPECT_TRUE(signals().empty());
  clock.advance(1s);
  tick();
  EXPECT_EQ(signals().size(), 1u);
  only(&RemotePeer::ready, {});
  clock.advance(30s);
  tick();
  EXPECT_TRUE(signals().empty());
}

TEST_F(TickTest, ClosedQueueDropsTheIceRequestAndChangesNothing) {
  host({"A"});
  const auto at = clock.now();
  call.relay_retry_at = at;
  signals_rx = SignalReceiver{};
  tick();
  EXPECT_FALSE(call.ice_requested);
  EXPECT_EQ(call.relay_retry_at, at);
}

TEST_F(TickTest, ABrokenCustomerLinkIsBuiltAgainAtMostOncePer12Seconds) {
  for (auto broken : {PeerConnectionState::Disconnected, PeerConnectionState::Failed}) {
    SCOPED_TRACE(static_cast<int>(broken));
    call.peers.clear();
    link_factory->specs.clear();
    host({"A", "B"});
    Participant& a = participant("A");
    participant_set_monitor(a, "DISPLAY2");
    frames("A", 10, 20);
    a.quality = QualityMode::Sharp;
    add_files_channel("A");
    add_clip_channel("A");
    a.clipboard_files_requested = true;
    peer("A").clipboard_announced = true;
    call.control_holder = "A";
    call.control_epoch = 7;
    files->calls.clear();
    auto old = links["A"];
    old->state = broken;
    tick();
    EXPECT_TRUE(call.reconnecting);
    ASSERT_EQ(link_factory->specs.size(), 1u);
    const LinkSpec& spec = link_factory->specs[0];
    EXPECT_EQ(spec.peer_id, "A");
    EXPECT_TRUE(spec.sending);
    EXPECT_EQ(spec.initial_monitor, "DISPLAY2") << "the new video track starts on the monitor viewed";
    EXPECT_EQ(rec("A").agent.ice_restart_at, clock.now());
    // A new link in place; the participant, control and transfers stay.
    auto fresh = links["A"];
    ASSERT_NE(fresh, old);
    const Participant& now = *rec("A").link;
    EXPECT_EQ(now.peer, fresh);
    EXPECT_EQ(now.monitor, "DISPLAY2");
    EXPECT_EQ(now.quality, QualityMode::Sharp);
    EXPECT_EQ(call.control_holder, "A");
    EXPECT_EQ(call.control_epoch, 7u);
    for (const auto& c : files->calls) EXPECT_TRUE(c != "removed A" && c != "cancel A") << c;
    // The channels and what they announced come again; the first frame is a key frame again.
    EXPECT_FALSE(now.control_channel);
    EXPECT_FALSE(now.files_channel);
    EXPECT_FALSE(now.clipboard_files_channel);
    EXPECT_FALSE(now.clipboard_files_requested);
    EXPECT_FALSE(rec("A").clipboard_announced);
    EXPECT_FALSE(now.first_frame);
    EXPECT_TRUE(now.refresh);
    // The old link is closed; the new one offers.
    for (int i = 0; i < 2000 && (old->closes.load() == 0 || fresh->negotiations.load() == 0); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(old->closes.load(), 1);
    EXPECT_EQ(fresh->negotiations.load(), 1);
    EXPECT_TRUE(rec("A").description_task);
    EXPECT_EQ(rec("B").link->peer, links["B"]) << "the other agent's link is left alone";
    EXPECT_TRUE(signals().empty()) << "no offer on the broken link";

    // The new link breaks too: the next attempt waits strictly more than 12 s.
    fresh->state = PeerConnectionState::Failed;
    clock.advance(12s);
    tick();
    EXPECT_EQ(link_factory->specs.size(), 1u) << "exactly 12 s is not enough";
    clock.advance(1ms);
    tick();
    EXPECT_EQ(link_factory->specs.size(), 2u);
    links["A"]->state = PeerConnectionState::Connected;
    tick();
    EXPECT_FALSE(call.reconnecting);
    call.tasks.abort_all();
  }
}

TEST_F(TickTest, ALinkThatCannotBeBuiltAgainStaysAndIsTriedAfterTheHoldOff) {
  host({"A"});
  auto old = links["A"];
  old->state = PeerConnectionState::Failed;
  link_factory->build_error = Error("빌드 실패");
  tick();
  EXPECT_EQ(rec("A").link->peer, old);
  EXPECT_EQ(old->closes.load(), 0);
  EXPECT_TRUE(rec("A").link->control_channel);
  link_factory->build_error.reset();
  clock.advance(12s + 1ms);
  tick();
  EXPECT_NE(rec("A").link->peer, old);
}

TEST_F(TickTest, DirectOnlyOrUnstableLinksAreNeverRestarted) {
  host({"A", "B"});
  links["A"]->state = PeerConnectionState::Failed;
  links["B"]->state = PeerConnectionState::Disconnected;
  links["B"]->signaling = SignalingState::HaveLocalOffer;
  only(&RemotePeer::AgentPart::direct_only, {"A"});
  tick();
  EXPECT_TRUE(link_factory->specs.empty());
  EXPECT_TRUE(call.reconnecting);
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.agent.ice_restart_at.has_value(); }));
  links["A"]->state = PeerConnectionState::Connected;
  tick();
  EXPECT_FALSE(rec("A").agent.direct_only) << "a connected link leaves the direct-only set";
}

TEST_F(TickTest, AgentMarksTheInterruptionButNeverRestarts) {
  agent("C1", /*has_view=*/false);
  links["C1"]->state = PeerConnectionState::Failed;
  tick();
  EXPECT_TRUE(call.reconnecting);
  EXPECT_TRUE(link_factory->specs.empty());
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.agent.ice_restart_at.has_value(); }));
}

// ---- the agent's sample and ping ----

class SampleTest : public TickTest {
 protected:
  void SetUp() override {
    agent("C1");
    links["C1"]->pair = CandidatePairTypes{IceCandidateType::Host, IceCandidateType::Host};
    stats = std::make_shared<VideoReceiveStats>();
    call.video_stats = stats;
    peer("C1").clipboard_announced = true;  // the clipboard setting went out already
  }
  void counters(std::uint64_t received, std::uint64_t lost, std::uint64_t decoded, std::uint64_t bytes) {
    stats->packets_received = received;
    stats->packets_lost = lost;
    stats->frames_decoded = decoded;
    stats->payload_bytes = bytes;
  }
  std::shared_ptr<VideoReceiveStats> stats;
};

TEST_F(SampleTest, FirstSampleIsABaselineAndTheSecondMakesALineAndThePing) {
  counters(100, 0, 10, 1000);
  tick();
  EXPECT_TRUE(take("C1").empty()) << "no ping on the baseline";
  EXPECT_EQ(call.diagnostics, "");
  EXPECT_EQ(call.path_kind, 1);
  clock.advance(1999ms);
  tick();
  EXPECT_TRUE(take("C1").empty()) << "fewer than 2 s";
  clock.advance(1ms);
  counters(200, 0, 60, 251000);
  tick();
  EXPECT_EQ(call.diagnostics, "0초 전   직접 연결  ·  측정 중  ·  손실 0.0%  ·  25.0 FPS  ·  1.00 Mbps");
  EXPECT_EQ(take("C1"), std::vector<std::string>{R"({"decodeBusy":false,"n":1,"rttMs":null,"type":"ping"})"});
  ASSERT_TRUE(call.control.pending_ping);
  EXPECT_EQ(call.control.pending_ping->n, 1u);
}

TEST_F(SampleTest, APongBeforeTheSampleShowsItsRoundTripOnce) {
  tick();
  clock.advance(2s);
  tick();
  take("C1");
  clock.advance(37ms);
  ASSERT_TRUE(dispatch("C1", R"({"type":"pong","n":1,"quiet":false})"));
  clock.advance(2s);
  counters(90, 10, 0, 0);
  links["C1"]->pair = CandidatePairTypes{IceCandidateType::Host, IceCandidateType::Relay};
  tick();
  EXPECT_EQ(take("C1"), std::vector<std::string>{R"({"decodeBusy":false,"n":2,"rttMs":37,"type":"ping"})"});
  EXPECT_TRUE(call.diagnostics.starts_with("0초 전   TURN 중계  ·  37 ms  ·  손실 10.0%  ·  0.0 FPS"));
  clock.advance(2s);
  tick();
  EXPECT_EQ(take("C1"), std::vector<std::string>{R"({"decodeBusy":false,"n":3,"rttMs":null,"type":"ping"})"});
}

TEST_F(SampleTest, NoPacketsShowsADashAsLoss) {
  tick();
  clock.advance(2s);
  tick();
  EXPECT_NE(call.diagnostics.find("손실 —  ·  "), std::string::npos) << call.diagnostics;
}

TEST_F(SampleTest, HistoryKeepsSamplesYoungerThan30SecondsNewestFirst) {
  tick();
  for (int i = 0; i < 15; ++i) {
    clock.advance(2s);
    tick();
  }
  // Samples at 2, 4, ..., 30 s; now is 30 s: the one taken at 0 s was only a baseline.
  auto lines = call.diagnostics;
  EXPECT_TRUE(lines.starts_with("0초 전   ")) << lines;
  EXPECT_NE(lines.find("28초 전   "), std::string::npos);
  clock.advance(2s);  // 32 s: the sample of 2 s is exactly 30 s old
  tick();
  EXPECT_EQ(call.diagnostics.find("30초 전"), std::string::npos);
  EXPECT_NE(call.diagnostics.find("28초 전   "), std::string::npos);
  EXPECT_EQ(std::count(call.diagnostics.begin(), call.diagnostics.end(), '\r'), 14);
}

TEST_F(SampleTest, DecodeBusyThresholds) {
  struct Case {
    std::uint64_t decode_us, backlog;
    bool busy;
  };
  tick();
  int n = 0;
  for (const Case c : {Case{45000, 3, false}, Case{45001, 0, true}, Case{0, 4, true}, Case{0, 0, false}}) {
    stats->peak_decode_us = c.decode_us;
    stats->peak_backlog = c.backlog;
    clock.advance(2s);
    tick();
    auto sent = take("C1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(J(sent[0])["decodeBusy"], c.busy) << c.decode_us << " " << c.backlog;
    EXPECT_EQ(J(sent[0])["n"], ++n);
    EXPECT_EQ(stats->peak_decode_us.load(), 0u) << "each peak counts in one ping";
  }
}

TEST_F(SampleTest, LostLinkResetsTheDiagnosticsAndForgetsThePendingPing) {
  tick();
  clock.advance(2s);
  tick();
  ASSERT_TRUE(call.control.pending_ping);
  take("C1");
  links["C1"]->state = PeerConnectionState::Disconnected;
  tick();
  EXPECT_FALSE(call.control.pending_ping);
  EXPECT_EQ(call.path_kind, 0);
  EXPECT_FALSE(call.control.diag.last_sample);
  links["C1"]->state = PeerConnectionState::Connected;
  clock.advance(10ms);
  tick();
  EXPECT_TRUE(take("C1").empty()) << "the first sample after the link is back is a baseline";
  EXPECT_TRUE(call.control.diag.last_sample) << "a new baseline";
}

TEST_F(SampleTest, ConsoleModesAndMissingChannelsSkipTheSample) {
  call.has_view = false;
  tick();
  clock.advance(2s);
  tick();
  EXPECT_TRUE(take("C1").empty());
  call.has_view = true;
  participant("C1").control_channel.reset();
  tick();
  EXPECT_FALSE(call.control.diag.last_sample);
}

// ---- text clipboard ----

class ClipboardTickTest : public TickTest {};

TEST_F(ClipboardTickTest, AgentBaselineFollowsTheClipboardUnlessOurWindowIsInFront) {
  agent("C1", false);
  auto window = std::make_shared<testing::FakeClipboard>();
  call.env.platform.clipboard = window;
  call.clipboard_peer = "C1";
  call.control.text_clipboard = TextClipboardState{std::string("half"), 1, true};
  files->sequence = 9;
  tick();
  EXPECT_EQ(call.control.text_clipboard.baseline, 1u) << "frozen while our own window is in front";
  EXPECT_TRUE(call.control.text_clipboard.synced);
  window->own_foreground = false;
  tick();
  EXPECT_EQ(call.control.text_clipboard.baseline, 9u);
  EXPECT_FALSE(call.control.text_clipboard.pending);
  EXPECT_FALSE(call.control.text_clipboard.synced);
}

class TextWatchFiles final : public FileServices {
 public:
  int sends = 0;
  std::uint64_t epoch = 0;
  Status send_local_text(TextClipboardState&, std::uint64_t e, const std::shared_ptr<MessageChannel>&,
                         bool force) override {
    EXPECT_FALSE(force);
    ++sends;
    epoch = e;
    return fail("ignored");
  }
};

TEST_F(ClipboardTickTest, CustomerSendsTheClipboardOnlyToTheHoldingClipboardPeer) {
  host({"A", "B"});
  auto watch = std::make_shared<TextWatchFiles>();
  call.control.files = watch;
  call.env.platform.clipboard = std::make_shared<testing::FakeClipboard>();
  granted_to("A");
  tick();
  EXPECT_EQ(watch->sends, 0) << "no clipboard peer yet";
  call.clipboard_peer = "A";
  tick();
  EXPECT_EQ(watch->sends, 1);
  EXPECT_EQ(watch->epoch, 1u);
  only(&RemotePeer::clipboard_blocked, {"A"});
  tick();
  EXPECT_EQ(watch->sends, 1);
  only(&RemotePeer::clipboard_blocked, {});
  call.paused = true;
  tick();
  EXPECT_EQ(watch->sends, 1);
  call.paused = false;
  call.clipboard_peer = "B";
  tick();
  EXPECT_EQ(watch->sends, 1) << "the clipboard peer must be the holder";
}

}  // namespace
}  // namespace tir::test
