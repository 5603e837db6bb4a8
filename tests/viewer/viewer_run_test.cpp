// The viewer's run loop over a fake window with real VP8 frames: presentation and its gating by
// the customer's monitor list, sync loss and recovery, key-frame requests, minimised draining,
// titles and menus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/vp8_stream.h"
#include "support/viewer_run_harness.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using testing::kSsrc;
using testing::Stream;

constexpr std::uint32_t kRed = 0xFF0000;

DisplayList two_monitors() {
  DisplayList l;
  l.items = {{"DISPLAY1", 1920, 1080, true}, {"DISPLAY2", 1280, 1024, false}};
  l.selected = "DISPLAY1";
  l.since = 0;
  return l;
}

struct Harness : testing::ViewerRunHarness {
  explicit Harness(bool with_list = true, std::optional<DisplayList> list = std::nullopt) {
    start(viewer_base_title("김고객"), std::move(list), with_list);
  }

  std::vector<std::uint32_t> key_frame_requests() {
    std::vector<std::uint32_t> out;
    for (auto& e : take_events()) {
      if (auto* k = std::get_if<ev::KeyFrameRequest>(&e)) out.push_back(k->media_ssrc);
    }
    return out;
  }
};

TEST(ViewerRun, KeyFrameAfterAGapRecoversAndRequestsAreSpaced) {
  Harness h(false);
  Stream s(320, 180);
  h.push(s.next(kRed, true));
  h.push(s.next(kRed, false));
  ASSERT_TRUE(h.step());
  ASSERT_FALSE(h.window.shown.empty());
  EXPECT_EQ(h.window.shown.back().width, 320u);
  const std::uint32_t centre = h.window.shown.back().centre;
  EXPECT_GT((centre >> 16) & 0xFF, 0xC0u) << std::hex << centre;
  EXPECT_LT((centre >> 8) & 0xFF, 0x40u) << std::hex << centre;
  EXPECT_EQ(h.lines, (std::vector<std::string>{"VIDEO 320x180"}));
  EXPECT_TRUE(h.key_frame_requests().empty());

  // A frame after a loss: inter frames are skipped until the next key frame.
  const std::size_t shown_before = h.window.shown.size();
  h.push(s.next(kRed, false, true));
  h.push(s.next(kRed, false));
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.window.shown.size(), shown_before);
  EXPECT_EQ(h.key_frame_requests(), std::vector<std::uint32_t>{kSsrc});

  // Still out of sync: no second request within 300 ms, one at exactly 300 ms.
  h.clock.advance(299ms);
  ASSERT_TRUE(h.step());
  EXPECT_TRUE(h.key_frame_requests().empty());
  h.clock.advance(1ms);
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.key_frame_requests(), std::vector<std::uint32_t>{kSsrc});

  h.push(s.next(0x00FF00, true));
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.window.shown.size(), shown_before + 1);
  EXPECT_EQ(h.lines, (std::vector<std::string>{"VIDEO 320x180", "VIDEO recovered"}));

  // A stall of more than 3 s asks again.
  h.clock.advance(3001ms);
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.key_frame_requests(), std::vector<std::uint32_t>{kSsrc});
}

TEST(ViewerRun, InterFramesFirstShowNothingAndRefreshIsRateLimited) {
  Harness h(true, two_monitors());
  Stream s(320, 180);
  (void)s.next(kRed, true);  // never delivered
  h.push(s.next(kRed, false));
  ASSERT_TRUE(h.step());
  EXPECT_TRUE(h.window.shown.empty());
  EXPECT_EQ(h.key_frame_requests(), std::vector<std::uint32_t>{kSsrc});
  // The refresh item within 300 ms of the last request sends nothing; after, one request.
  h.window.choose(viewer_cmd::kRefresh);
  ASSERT_TRUE(h.step());
  EXPECT_TRUE(h.key_frame_requests().empty());
  h.clock.advance(300ms);
  ASSERT_TRUE(h.step());  // the loop's own request
  h.window.choose(viewer_cmd::kRefresh);
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.key_frame_requests(), std::vector<std::uint32_t>{kSsrc});
}

TEST(ViewerRun, PicturesWaitForTheListsFirstFrameAcrossWrapAround) {
  DisplayList list = two_monitors();
  list.since = 0xFFFFFFF0u;
  Harness h(true, list);
  Stream s(320, 180);
  struct Row {
    std::uint32_t number;
    bool shown;
  };
  const Row rows[] = {{0xFFFFFF00u, false}, {0xFFFFFFF0u, true}, {0xFFFFFFFFu, true}, {5u, true}};
  bool key = true;
  for (const Row& r : rows) {
    auto f = s.next(kRed, key);
    key = false;
    f.rtp_timestamp = r.number;
    h.push(f);
    ASSERT_TRUE(h.step());
    ASSERT_FALSE(h.window.shown.empty());
    EXPECT_EQ(h.window.shown.back().width == 320u, r.shown) << r.number;
    if (!r.shown) {
      EXPECT_EQ(h.window.shown.back().centre, kViewerEmptyColour);
    }
  }
  // A paused list keeps the picture area dark while frames are decoded.
  list.paused = true;
  h.displays.send(list);
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.window.shown.back().width, 1u);
  EXPECT_EQ(h.window.title(), "Tirnavelo · 고객 김고객 · 모니터 1 (주 모니터) · 1920×1080   |   고객이 화면을 잠시 가렸습니다");
}

TEST(ViewerRun, MinimisedWindowDrainsFramesAndWaitsForAKeyFrameAfterRestore) {
  Harness h(true, two_monitors());
  Stream s(320, 180);
  h.push(s.next(kRed, true));
  ASSERT_TRUE(h.step());
  const std::size_t shown = h.window.shown.size();
  h.window.window_facts.minimised = true;
  for (int i = 0; i < 5; ++i) h.push(s.next(kRed, false));
  ASSERT_TRUE(h.step());
  EXPECT_FALSE(h.run->frames_waiting());
  EXPECT_EQ(h.window.shown.size(), shown);
  EXPECT_TRUE(h.key_frame_requests().empty());

  h.window.window_facts.minimised = false;
  h.push(s.next(kRed, false));
  ASSERT_TRUE(h.step());
  // Restored: a dark picture area, the inter frame skipped, a key frame asked for.
  ASSERT_EQ(h.window.shown.size(), shown + 1);
  EXPECT_EQ(h.window.shown.back().centre, kViewerEmptyColour);
  EXPECT_EQ(h.key_frame_requests(), std::vector<std::uint32_t>{kSsrc});
  h.push(s.next(kRed, true));
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.window.shown.back().width, 320u);
}

TEST(ViewerRun, TitlesAndMenusFollowTheList) {
  DisplayList list = two_monitors();
  list.quality = QualityMode::Sharp;
  list.video = VideoInfo{1920, 1080, 2950, 30};
  Harness h(true, list);
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.window.title(),
            "Tirnavelo · 고객 김고객 · 모니터 1 (주 모니터) · 1920×1080   |   선명 · 1920×1080 · 최대 30 FPS · 목표 3.0 Mbps");
  ASSERT_EQ(h.window.menus.size(), 2u);
  EXPECT_EQ(h.window.menus[0].title, "모니터 선택");
  ASSERT_EQ(h.window.menus[0].items.size(), 2u);
  EXPECT_TRUE(h.window.menus[0].items[0].checked);
  EXPECT_EQ(h.window.menus[0].items[1].label, "모니터 2 · 1280×1024");
  EXPECT_EQ(h.window.menus[1].items.front().id, viewer_cmd::kPointer);

  // Choosing the other monitor: SelectMonitor, the switching title, no picture until selected.
  h.window.choose(2);
  ASSERT_TRUE(h.step());
  bool selected = false;
  for (auto& e : h.take_events()) {
    if (auto* m = std::get_if<ev::SelectMonitor>(&e)) selected = m->monitor_id == "DISPLAY2";
  }
  EXPECT_TRUE(selected);
  EXPECT_EQ(h.window.title(), "Tirnavelo · 고객 김고객 · 모니터 전환 중");
  list.selected = "DISPLAY2";
  h.displays.send(list);
  ASSERT_TRUE(h.step());
  EXPECT_TRUE(h.window.menus[0].items[1].checked);

  // Quality: an id outside the current set is ignored.
  struct Row {
    std::optional<QualityMode> quality;
    bool console;
    int id;
    std::optional<std::string> mode;
  };
  const Row rows[] = {{QualityMode::Auto, false, viewer_cmd::kOriginal, "original"},
                      {QualityMode::Auto, true, viewer_cmd::kOriginal, std::nullopt},
                      {QualityMode::Auto, true, viewer_cmd::kEco, "eco"},
                      {std::nullopt, false, viewer_cmd::kEco, std::nullopt},
                      {std::nullopt, false, viewer_cmd::kSharp, "sharp"}};
  for (const Row& r : rows) {
    list.quality = r.quality;
    list.console = r.console;
    h.displays.send(list);
    h.window.choose(r.id);
    ASSERT_TRUE(h.step());
    std::optional<std::string> sent;
    for (auto& e : h.take_events()) {
      if (auto* q = std::get_if<ev::ViewerRequest>(&e)) sent = q->value.at("mode").get<std::string>();
    }
    EXPECT_EQ(sent, r.mode) << r.id;
  }
}

TEST(ViewerRun, ConsoleHostToolMenuHasNoPointerAndOffersSecureAttention) {
  DisplayList list = two_monitors();
  list.console = true;
  list.quality = QualityMode::Auto;
  const ViewerMenu menu = viewer_tool_menu(list);
  std::vector<int> ids;
  for (const auto& i : menu.items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<int>{1006, 1002, 1008, 1004, 1005}));
  list.quality.reset();
  ids.clear();
  for (const auto& i : viewer_tool_menu(list).items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<int>{1002, 1003, 1008, 1004, 1005}));
}

TEST(ViewerRun, EndsWhenTheWindowClosesOrTheSessionDropsThePeer) {
  {
    Harness h(true, two_monitors());
    h.window.window_facts.open = false;
    EXPECT_FALSE(h.step());
  }
  {
    Harness h(true, two_monitors());
    h.displays = WatchSender<std::optional<DisplayList>>();
    EXPECT_FALSE(h.step());
  }
  {
    Harness h(false);
    h.events = Receiver<CallEvent>();
    EXPECT_FALSE(h.step());
  }
}

}  // namespace
}  // namespace tir
