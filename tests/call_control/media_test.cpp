// The customer side's media step with scripted links: frames written through the link's
// packetiser, frame numbers, the "monitors" message, monitor changes, key-frame requests,
// hidden viewers and the idle rule of "pong", on the manual clock with the fixture picture.
#include <chrono>

#include "call/host_media.h"
#include "control_fixture.h"
#include "rtc/rtp.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

class MediaTest : public ControlFixture {
 protected:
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

}  // namespace
}  // namespace tir::test
