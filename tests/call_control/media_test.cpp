// The customer side's media step with scripted links: frames written through the link's
// packetiser, frame numbers, the "monitors" message, monitor changes, key-frame requests,
// hidden viewers and the idle rule of "pong", on the manual clock with the fixture picture.
// With two and three viewers: shared sources and shared captures, controller priority, the
// multi-viewer hold and its caps, pacing of large key frames, slow writes, the capture budget,
// and the console picture through the desktop service's seam.
#include <chrono>
#include <random>
#include <stop_token>
#include <thread>

#include "call/host_media.h"
#include "control_fixture.h"
#include "rtc/rtp.h"
#include "support/fake_screen.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

class MediaTest : public ControlFixture {
 protected:
  // The capture sources hold surfaces of the fake screen: they go before it does.
  ~MediaTest() override { call.media = HostMediaState{}; }

  // A fixture customer with connected agents that have video.
  void start(std::initializer_list<std::string> agents) {
    host(agents, /*fixture=*/true);
    call.monitors = fixture_monitors();
    install_media_hooks(call);
    for (const auto& id : agents) {
      participant(id).monitor = "DISPLAY1";
      links.at(id)->give_video();
    }
  }

  Status step() { return run(host_media_step(call)); }
  // Runs steps 10 ms apart for `d`.
  void steps_for(Clock::Duration d) {
    for (auto end = clock.now() + d; clock.now() < end;) {
      ASSERT_TRUE(step());
      clock.advance(10ms);
    }
  }

  // The timestamps of the frames written to the agent since the last look (one per frame).
  std::vector<std::uint32_t> frame_stamps(const std::string& id) {
    std::vector<std::uint32_t> out;
    for (const Bytes& p : std::exchange(links.at(id)->packets, {})) {
      auto rtp = rtp_parse(p);
      EXPECT_TRUE(rtp);
      if (rtp && rtp->marker) out.push_back(rtp->timestamp);
    }
    return out;
  }
  // The first written frame since the last look is a key frame.
  bool first_is_key_frame(const std::string& id) {
    const auto& packets = links.at(id)->packets;
    if (packets.empty()) return false;
    auto rtp = rtp_parse(packets.front());
    if (!rtp) return false;
    auto chunk = vp8_depacketize(rtp->payload);
    return chunk && is_vp8_key_frame(chunk->data);
  }
  // The "monitors" messages sent to the agent since the last look.
  std::vector<nlohmann::json> monitor_messages(const std::string& id) {
    std::vector<nlohmann::json> out;
    for (const auto& text : take(id)) {
      auto v = J(text);
      if (v.value("type", "") == "monitors") out.push_back(v);
    }
    return out;
  }

  // A customer whose picture is grabbed from a scripted screen (not the fixture pictures); the
  // monitor list is the one given and is never listed again.
  void start_on_screen(std::initializer_list<std::string> agents, std::vector<Monitor> monitors,
                       std::uint32_t screen_width, std::uint32_t screen_height) {
    host(agents, /*fixture=*/false);
    screen = std::make_shared<tir::testing::FakeScreen>(screen_width, screen_height);
    for (std::uint32_t y = 0; y < screen_height; ++y)
      for (std::uint32_t x = 0; x < screen_width; ++x) screen->at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)) = (x * 3) << 8 | y;
    call.env.platform.screen = screen;
    call.monitors = std::move(monitors);
    install_media_hooks(call);
    for (const auto& id : agents) {
      participant(id).monitor = call.monitors.front().id;
      links.at(id)->give_video();
    }
  }
  // Changes one pixel of the scripted screen, at another place each time.
  void move_screen() {
    ++moves;
    screen->at(moves * 7 % 300, moves * 3 % 170) ^= 0x00FFFFFF;
  }
  void set_level(const std::string& id, std::uint32_t level) {
    links.at(id)->sending->feedback->congestion_level = level;
  }
  ScreenSource& source_of(const std::string& id) {
    ScreenSource* s = viewer_source(call, participant(id));
    EXPECT_NE(s, nullptr) << id;
    return *s;
  }

  std::shared_ptr<tir::testing::FakeScreen> screen;
  int moves = 0;
};

TEST_F(MediaTest, FirstStepSendsAKeyFrameAndTheMonitorListWithItsFrameNumber) {
  start({"A1"});
  ASSERT_TRUE(links.at("A1")->packets.empty());
  ASSERT_TRUE(step());
  EXPECT_TRUE(first_is_key_frame("A1"));
  const auto stamps = frame_stamps("A1");
  ASSERT_EQ(stamps, std::vector<std::uint32_t>{1000}) << "the first frame is stamped without advancing";
  EXPECT_EQ(participant("A1").first_frame, 1000u);
  EXPECT_EQ(participant("A1").last_frame, 1000u);
  EXPECT_TRUE(participant("A1").first_frame_sent);

  const auto sent = take("A1");
  ASSERT_EQ(sent.size(), 1u);
  // Keys in sorted order, every key written.
  EXPECT_EQ(sent[0].rfind(R"({"console":false,"items":[{"height":180,"id":"DISPLAY1","primary":true,"width":320},)"
                          R"({"height":320,"id":"DISPLAY2","primary":false,"width":180}],"oneStep":false,"paused":false,)"
                          R"("quality":"auto","selected":"DISPLAY1","sharp":false,"since":1000,"supportMinimized":null,)"
                          R"("tools":true,"type":"monitors","video":{"fps":)",
                          0),
            0u)
      << sent[0];
  auto list = read_display_list(J(sent[0]));
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->video);
  EXPECT_EQ(list->video->width, 320u);
  EXPECT_EQ(list->video->height, 180u);
  EXPECT_FALSE(participant("A1").refresh);
}

TEST_F(MediaTest, FrameNumbersAdvanceByTheElapsedTimeInNinetyKilohertzTicks) {
  start({"A1"});
  const auto t0 = clock.now();
  std::vector<std::pair<Clock::TimePoint, std::uint32_t>> seen;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(step());
    for (auto ts : frame_stamps("A1")) seen.emplace_back(clock.now(), ts);
    clock.advance(10ms);
  }
  ASSERT_GE(seen.size(), 3u);
  for (const auto& [at, ts] : seen) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - t0).count();
    EXPECT_EQ(ts, 1000u + static_cast<std::uint32_t>(us * 90 / 1000));
  }
  // A still fixture picture: after the first burst unchanged frames go out about every 2.1 s.
  EXPECT_LT(seen.size(), 60u);
}

TEST_F(MediaTest, WithoutAConnectedViewerEverySourceIsDropped) {
  start({"A1"});
  ASSERT_TRUE(step());
  EXPECT_EQ(call.media.sources.size(), 1u);
  links.at("A1")->state = PeerConnectionState::Disconnected;
  ASSERT_TRUE(step());
  EXPECT_TRUE(call.media.sources.empty());
  EXPECT_TRUE(frame_stamps("A1").size() == 1u);
}

TEST_F(MediaTest, AnUnpluggedMonitorMovesTheViewerToTheFirstWithANewPicture) {
  start({"A1"});
  std::vector<Monitor> listed = fixture_monitors();
  call.env.platform.monitors = [&]() -> Result<std::vector<Monitor>> { return listed; };
  participant("A1").monitor = "DISPLAY2";
  ASSERT_TRUE(step());
  auto first = monitor_messages("A1");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["selected"], "DISPLAY2");
  (void)frame_stamps("A1");

  listed.pop_back();
  steps_for(1s);  // the list is read again within a second
  EXPECT_EQ(call.monitors.size(), 1u);
  EXPECT_EQ(participant("A1").monitor, "DISPLAY1");
  auto after = monitor_messages("A1");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back()["selected"], "DISPLAY1");
  EXPECT_EQ(after.back()["items"].size(), 1u);
  EXPECT_FALSE(after.back()["since"].is_null()) << "the new picture's first frame went out";
  EXPECT_EQ(call.media.sources.size(), 1u) << "the other monitor's source is gone";
  EXPECT_EQ(call.media.sources.begin()->first.monitor_id, "DISPLAY1");
}

TEST_F(MediaTest, AListingErrorKeepsTheList) {
  start({"A1"});
  call.env.platform.monitors = []() -> Result<std::vector<Monitor>> { return fail("Windows 모니터 목록을 읽을 수 없습니다."); };
  ASSERT_TRUE(step());
  EXPECT_EQ(call.monitors, fixture_monitors());
}

TEST_F(MediaTest, AFailedMonitorsSendIsRepeatedOnALaterStep) {
  start({"A1"});
  control.at("A1")->fail_sends = true;
  ASSERT_TRUE(step());
  EXPECT_TRUE(participant("A1").refresh);
  control.at("A1")->fail_sends = false;
  clock.advance(10ms);
  ASSERT_TRUE(step());
  EXPECT_FALSE(participant("A1").refresh);
  EXPECT_EQ(monitor_messages("A1").size(), 1u);
}

TEST_F(MediaTest, AKeyFrameRequestFromTheViewerIsTakenAndAnswered) {
  start({"A1"});
  steps_for(3s);
  (void)frame_stamps("A1");
  auto& feedback = *links.at("A1")->sending->feedback;
  feedback.key_frame_requested = true;
  ASSERT_TRUE(step());
  EXPECT_FALSE(feedback.key_frame_requested.load()) << "the request is taken";
  EXPECT_TRUE(first_is_key_frame("A1"));
}

TEST_F(MediaTest, AHiddenViewerGetsOneFrameASecondAndANewPicture) {
  start({"A1"});
  ASSERT_TRUE(step());
  (void)take("A1");
  ASSERT_TRUE(dispatch("A1", R"({"type":"viewer-visibility","hidden":true})"));
  clock.advance(10ms);
  ASSERT_TRUE(step());
  ASSERT_TRUE(participant("A1").media.target);
  EXPECT_EQ(participant("A1").media.target->fps, 1u);
  auto sent = monitor_messages("A1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["video"]["fps"], 1);
  EXPECT_EQ(sent[0]["since"], participant("A1").first_frame.value()) << "a new picture started";
}

TEST_F(MediaTest, PongIsQuietOnceTheViewersPictureStaysStill) {
  start({"A1"});
  ASSERT_TRUE(step());
  (void)take("A1");
  ASSERT_TRUE(dispatch("A1", R"({"type":"ping","n":1})"));
  EXPECT_EQ(take("A1"), std::vector<std::string>{R"({"n":1,"quiet":false,"type":"pong"})"});
  steps_for(2500ms);
  (void)take("A1");
  ASSERT_TRUE(dispatch("A1", R"({"type":"ping","n":2})"));
  EXPECT_EQ(take("A1"), std::vector<std::string>{R"({"n":2,"quiet":true,"type":"pong"})"});
}

TEST_F(MediaTest, AFailedTrackWriteEndsTheStep) {
  start({"A1"});
  links.at("A1")->fail_writes = true;
  EXPECT_FALSE(step());
}


// ---- several viewers ----

TEST_F(MediaTest, ViewersWithEqualTargetsShareOneSourceUntilOneChangesItsQuality) {
  start({"A1", "A2"});
  ASSERT_TRUE(step());
  ASSERT_EQ(call.media.sources.size(), 1u);
  const ScreenSource* shared = call.media.sources.begin()->second.get();
  // Each viewer gets the frame through its own packetiser.
  EXPECT_EQ(frame_stamps("A1").size(), 1u);
  EXPECT_EQ(frame_stamps("A2").size(), 1u);

  ASSERT_TRUE(dispatch("A2", R"({"type":"quality","mode":"eco"})"));
  clock.advance(10ms);
  ASSERT_TRUE(step());
  ASSERT_EQ(call.media.sources.size(), 2u);
  EXPECT_EQ(viewer_source(call, participant("A1")), shared) << "the first viewer keeps its source";
  EXPECT_NE(viewer_source(call, participant("A2")), shared);
  EXPECT_TRUE(first_is_key_frame("A2")) << "a new source starts with a key frame";
  EXPECT_TRUE(frame_stamps("A1").empty()) << "nothing new for the viewer whose source stayed";
}

TEST_F(MediaTest, TwoRequestsForOneMonitorAndSizeShareOneGrabWhileTheScreenMoves) {
  // "auto" and "sharp" differ in size class but give a 320 × 180 monitor the same output size.
  start_on_screen({"A1", "A2"}, {Monitor{"DISPLAY1", 320, 180, 0, 0, true}}, 320, 180);
  participant("A2").quality = QualityMode::Sharp;
  ASSERT_TRUE(step());
  ASSERT_EQ(call.media.sources.size(), 2u);
  EXPECT_EQ(screen->grabs.size(), 1u) << "the second request encodes the first one's capture";
  ScreenSource& first = source_of("A1");
  ScreenSource& second = source_of("A2");
  EXPECT_FALSE(first.borrowed_frame);
  EXPECT_TRUE(second.borrowed_frame);
  EXPECT_EQ(second.previous, first.previous);
  EXPECT_EQ(second.y_plane, first.y_plane);
  EXPECT_EQ(second.u_plane, first.u_plane);
  EXPECT_EQ(second.v_plane, first.v_plane);
  EXPECT_EQ(frame_stamps("A2").size(), 1u);

  // While the screen moves both stay due together and one grab serves both.
  for (int i = 0; i < 10; ++i) {
    clock.advance(100ms);
    move_screen();
    const auto grabs = screen->grabs.size();
    ASSERT_TRUE(step());
    EXPECT_EQ(screen->grabs.size(), grabs + 1);
    EXPECT_TRUE(second.borrowed_frame);
    EXPECT_EQ(second.previous, first.previous);
  }
  // A resting screen is not offered: each source probes on its own.
  clock.advance(3s);
  ASSERT_TRUE(step());
  EXPECT_FALSE(second.borrowed_frame);
}

TEST_F(MediaTest, RightAfterAGrantAmongThreeViewersOnlyTheControllersRequestIsServed) {
  start({"A1", "A2", "A3"});
  ASSERT_TRUE(step());
  for (const char* id : {"A1", "A2", "A3"}) (void)frame_stamps(id);
  ASSERT_EQ(call.media.sources.size(), 1u) << "three viewers without control share one request";

  granted_to("A1");
  const auto granted_at = clock.now();
  auto& wish = links.at("A2")->sending->feedback->key_frame_requested;
  wish = true;
  while (clock.now() < granted_at + 340ms) {
    ASSERT_TRUE(step());
    clock.advance(10ms);
  }
  EXPECT_FALSE(frame_stamps("A1").empty()) << "the controller's new target is served";
  EXPECT_TRUE(frame_stamps("A2").empty());
  EXPECT_TRUE(frame_stamps("A3").empty());
  EXPECT_TRUE(wish.load()) << "the others' key-frame requests wait";
  EXPECT_EQ(call.media.sources.size(), 2u) << "the controller's request and the others' shared one";

  ASSERT_TRUE(step());  // 340 ms after the grant
  EXPECT_FALSE(wish.load());
  EXPECT_TRUE(first_is_key_frame("A2"));
  EXPECT_TRUE(first_is_key_frame("A3")) << "the viewers of one request get the same frames";
}

TEST_F(MediaTest, MultiViewerHoldStartsWhenTheControllerOrTwoViewersAreCongested) {
  struct Case {
    const char* what;
    bool a1_controls;
    std::uint32_t a1_level, a2_level;
    bool a1_slow_round_trip;
    bool a2_hidden;
    bool hold;
  };
  const Case cases[] = {
      {"the controller is congested", true, 2, 0, false, false, true},
      {"one viewer without control is congested", false, 0, 1, false, false, false},
      {"the viewer without control is congested", true, 0, 1, false, false, false},
      {"two viewers are congested", false, 1, 3, false, false, true},
      {"a slow round trip counts as congestion", false, 0, 1, true, false, true},
      {"a hidden viewer does not count", false, 1, 1, false, true, false},
  };
  start({"A1", "A2"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    call.media.hold_until.reset();
    files->media_windows.clear();
    call.control_holder = c.a1_controls ? std::optional<std::string>("A1") : std::nullopt;
    set_level("A1", c.a1_level);
    set_level("A2", c.a2_level);
    links.at("A1")->sending->viewer_feedback.congested_until =
        c.a1_slow_round_trip ? std::optional(clock.now() + 1s) : std::nullopt;
    participant("A2").hidden = c.a2_hidden;
    clock.advance(10ms);
    ASSERT_TRUE(step());
    EXPECT_EQ(call.media.hold_until, c.hold ? std::optional(clock.now() + 25s) : std::nullopt);

    const EncoderTarget a1 = participant("A1").media.target.value();
    const EncoderTarget a2 = participant("A2").media.target.value();
    if (c.hold) {
      if (c.a1_controls) {
        EXPECT_LE(a1.bitrate, 2'240'000u);
        EXPECT_TRUE(a1.constant_bitrate);
      }
      for (const EncoderTarget& t : c.a1_controls ? std::vector{a2} : std::vector{a1, a2}) {
        EXPECT_LE(t.bitrate, 420'000u);
        EXPECT_EQ(t.fps, 6u);
        EXPECT_TRUE(t.constant_bitrate);
        EXPECT_FALSE(t.refine_allowed);
      }
    }
    // File traffic yields to the video of every viewer that is held or congested.
    std::vector<std::pair<std::string, bool>> windows;
    if (c.hold || c.a1_level != 0 || c.a1_slow_round_trip) windows.emplace_back("A1", true);
    if (c.hold || c.a2_level != 0) windows.emplace_back("A2", true);
    EXPECT_EQ(files->media_windows, windows);
  }
}

TEST_F(MediaTest, TheHoldLasts25SecondsAfterTheLastCongestionAndEndsWithOneViewer) {
  start({"A1", "A2"});
  call.control_holder = "A1";
  set_level("A1", 2);
  ASSERT_TRUE(step());
  const auto held_until = clock.now() + 25s;
  ASSERT_EQ(call.media.hold_until, held_until);
  set_level("A1", 0);
  clock.advance_to(held_until - 10ms);
  ASSERT_TRUE(step());
  EXPECT_EQ(participant("A2").media.target->bitrate, 420'000u) << "still held";
  EXPECT_EQ(call.media.hold_until, held_until) << "not extended without congestion";

  clock.advance(10ms);
  ASSERT_TRUE(step());
  // Two viewers, the other one without control: 90 % of its bitrate, at most 15 fps.
  EXPECT_EQ(participant("A2").media.target->fps, 15u);
  EXPECT_GT(participant("A2").media.target->bitrate, 420'000u);

  set_level("A1", 2);
  clock.advance(10ms);
  ASSERT_TRUE(step());
  ASSERT_TRUE(call.media.hold_until);
  participant("A2").hidden = true;
  clock.advance(10ms);
  ASSERT_TRUE(step());
  EXPECT_FALSE(call.media.hold_until) << "fewer than two visible viewers";
}

// Lets the media step's short pauses pass: while it sleeps, the manual clock moves on by 1 ms.
class PauseServer {
 public:
  explicit PauseServer(ManualClock& clock)
      : thread_([&clock](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (clock.sleepers() > 0) clock.advance(1ms);
            std::this_thread::yield();
          }
        }) {}

 private:
  std::jthread thread_;
};

TEST_F(MediaTest, LargeKeyFramesPauseBeforeEveryFortiethPacketWhileTheyLeaveQuickly) {
  struct Case {
    const char* what;
    Clock::Duration per_packet;  // time each write takes
    bool paused;
  };
  for (const Case& c : {Case{"written at once", 0ms, true}, Case{"written slowly", 1ms, false}}) {
    SCOPED_TRACE(c.what);
    links.clear();
    call.peers.clear();
    call.media.sources.clear();
    // A picture of noise: its key frame needs many packets.
    start_on_screen({"A1"}, {Monitor{"DISPLAY1", 1280, 720, 0, 0, true}}, 1280, 720);
    std::mt19937 rng(9);
    for (std::int32_t y = 0; y < 720; ++y)
      for (std::int32_t x = 0; x < 1280; ++x) screen->at(x, y) = rng() & 0xFFFFFF;
    std::vector<Clock::TimePoint> written;
    links.at("A1")->on_write = [&] {
      written.push_back(clock.now());
      clock.advance(c.per_packet);
    };
    {
      PauseServer pauses(clock);
      ASSERT_TRUE(step());
    }
    ASSERT_TRUE(first_is_key_frame("A1"));
    ASSERT_GE(written.size(), 100u) << "the picture must give a large key frame";
    // A pause before packets 40, 80, ... as long as no more than 6 ms have passed since the first.
    std::size_t pauses = 0;
    for (std::size_t i = 1; i < written.size(); ++i) {
      const bool pause_here = i % 40 == 0 && written[i - 1] + c.per_packet - written[0] <= 6ms;
      if (pause_here) ++pauses;
      EXPECT_EQ(written[i] - written[i - 1], c.per_packet + (pause_here ? 1ms : 0ms)) << "packet " << i;
    }
    EXPECT_EQ(pauses, c.paused ? std::min<std::size_t>((written.size() - 1) / 40, 7) : 0u);
    EXPECT_EQ(files->interactive, std::vector<std::string>{"A1"}) << "a large frame makes file traffic yield";
    files->interactive.clear();
  }
}

TEST_F(MediaTest, ThreeSlowFrameWritesInARowCongestTheViewerFor4Seconds) {
  struct Case {
    const char* what;
    std::vector<int> write_ms;  // how long each frame's write takes
    std::uint8_t score;
    bool congested;
  };
  const Case cases[] = {
      {"three slow writes", {36, 36, 36}, 3, true},
      {"35 ms is not slow", {35, 35, 35, 35}, 0, false},
      {"a quick write lowers the score", {36, 36, 10, 36}, 2, false},
      {"congestion stays after a quick write", {36, 36, 36, 10}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    links.clear();
    call.peers.clear();
    call.media.sources.clear();
    start_on_screen({"A1"}, {Monitor{"DISPLAY1", 320, 180, 0, 0, true}}, 320, 180);
    bool first_packet = true;
    Clock::Duration write_time{};
    links.at("A1")->on_write = [&] {
      if (std::exchange(first_packet, false)) clock.advance(write_time);
    };
    std::optional<Clock::TimePoint> congested_at;
    for (int ms : c.write_ms) {
      move_screen();
      first_packet = true;
      write_time = std::chrono::milliseconds(ms);
      const auto frames_before = links.at("A1")->packets.size();
      ASSERT_TRUE(step());
      ASSERT_GT(links.at("A1")->packets.size(), frames_before) << "every step writes a frame";
      if (participant("A1").media.slow_writes >= 3 && ms > 35) congested_at = clock.now();
      clock.advance(100ms);
    }
    EXPECT_EQ(participant("A1").media.slow_writes, c.score);
    const auto& until = links.at("A1")->sending->viewer_feedback.congested_until;
    if (c.congested) {
      ASSERT_TRUE(congested_at);
      EXPECT_EQ(until, *congested_at + 4s);
    } else {
      EXPECT_FALSE(until);
    }
  }
}

TEST_F(MediaTest, CapturesOfAllRequestsAreSpacedByTheirCost) {
  // Two viewers on two monitors: two requests, no shared grab; each grab takes 40 ms.
  start_on_screen({"A1", "A2"}, {Monitor{"DISPLAY1", 320, 180, 0, 0, true}, Monitor{"DISPLAY2", 320, 180, 320, 0, false}},
                  640, 180);
  participant("A2").monitor = "DISPLAY2";
  screen->on_grab = [&] { clock.advance(40ms); };
  const auto t1 = clock.now();
  ASSERT_TRUE(step());
  // 15 fps would allow one every 67 ms; 1.25 × 2 requests × 40 ms + 5 ms = 105 ms.
  EXPECT_EQ(source_of("A1").next_due, t1 + 105ms);
  EXPECT_EQ(source_of("A2").next_due, t1 + 40ms + 105ms) << "the second request began after the first grab";
}

// ---- the console picture through the desktop service ----

class ConsoleMediaTest : public MediaTest {
 protected:
  void SetUp() override {
    host({"A1"}, /*fixture=*/false);
    call.console_bound = true;
    console = std::make_shared<FakeConsole>();
    console->state = {true, 320, 180, 7};
    console->paint(320, 180, 0x336699);
    call.console_source = console;
    install_media_hooks(call);
    links.at("A1")->give_video();
  }

 public:
  std::shared_ptr<FakeConsole> console;
};

TEST_F(ConsoleMediaTest, TheConsolePictureIsEncodedOnTheConsoleMonitor) {
  ASSERT_TRUE(step());
  EXPECT_EQ(call.monitors, (std::vector<Monitor>{Monitor{"CONSOLE-7", 320, 180, 0, 0, true}}));
  EXPECT_EQ(console->releases, 1) << "the changed list releases held input through the console queue";
  EXPECT_EQ(participant("A1").monitor, "CONSOLE-7");
  EXPECT_TRUE(first_is_key_frame("A1"));
  EXPECT_EQ(source_of("A1").previous, console->pixels);
  const auto sent = monitor_messages("A1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["console"], true);
  EXPECT_EQ(sent[0]["oneStep"], false);
  EXPECT_EQ(sent[0]["selected"], "CONSOLE-7");
}

TEST_F(ConsoleMediaTest, AConsolePictureOfAnotherSizeSendsNothingThisStep) {
  console->paint(300, 180, 0x336699);
  ASSERT_TRUE(step());
  EXPECT_TRUE(links.at("A1")->packets.empty());
  EXPECT_EQ(call.media.sources.size(), 1u);
  console->paint(320, 180, 0x336699);
  clock.advance(10ms);
  ASSERT_TRUE(step());
  EXPECT_TRUE(first_is_key_frame("A1"));
}

TEST_F(ConsoleMediaTest, AnEndedOrVanishedConsoleEndsTheStep) {
  struct Case {
    const char* what;
    std::function<void(ConsoleMediaTest&)> arrange;
    std::optional<ErrorKind> kind;
    std::string text;
  };
  const Case cases[] = {
      {"the console capture ended", [](ConsoleMediaTest& t) { t.console->ended = true; }, ErrorKind::NetworkLost, ""},
      {"the console screen is one pixel wide", [](ConsoleMediaTest& t) { t.console->state.width = 1; },
       ErrorKind::NetworkLost, ""},
      {"no console source", [](ConsoleMediaTest& t) { t.call.console_source.reset(); }, std::nullopt,
       "로컬 콘솔 연결이 종료되었습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console->ended = false;
    console->state = {true, 320, 180, 7};
    call.console_source = console;
    c.arrange(*this);
    clock.advance(10ms);
    auto r = step();
    ASSERT_FALSE(r);
    if (c.kind) {
      EXPECT_TRUE(r.error().is(*c.kind));
    }
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
}

}  // namespace
}  // namespace tir::test
