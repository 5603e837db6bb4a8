// Input capture: the queue's merging, the letterbox mapping, key messages, and the drain that
// turns the agent's mouse and keyboard into input events with the control epoch and the shown
// frame number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/vp8_stream.h"
#include "support/viewer_run_harness.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using R = ViewerInputRecord;
using testing::Stream;

TEST(ViewerInputQueue, MergesMovesAndWheelTurnsAtPush) {
  ViewerInputQueue q;
  int wakes = 0;
  q.set_wake([&] { ++wakes; });
  q.push(R::move(1, 1));
  q.push(R::move(5, 6));
  for (int i = 0; i < 11; ++i) q.push(R::wheel(120, 10, 10));
  q.push(R::wheel(-120, 10, 10));
  q.push(R::wheel(-120, 11, 10));
  auto got = q.take_all();
  EXPECT_EQ(got, (std::vector<R>{R::move(5, 6), R::wheel(1200, 10, 10), R::wheel(120, 10, 10),
                                 R::wheel(-120, 10, 10), R::wheel(-120, 11, 10)}));
  EXPECT_EQ(wakes, 15);
  EXPECT_TRUE(q.take_all().empty());

  // Past 4096 records the queue becomes a single cancel.
  for (std::size_t i = 0; i < kViewerInputQueueLimit; ++i) q.push(R::character(U'a'));
  q.push(R::character(U'b'));
  EXPECT_EQ(q.take_all(), std::vector<R>{R::cancel()});
}

TEST(ViewerInputMapping, LetterboxAndPoints) {
  struct Row {
    std::uint32_t pw, ph, cw, ch;
    std::optional<Letterbox> box;
  };
  const Row rows[] = {
      {1920, 1080, 960, 540, Letterbox{0, 0, 960, 540}},
      {1920, 1080, 960, 700, Letterbox{0, 80, 960, 540}},
      {1080, 1920, 960, 540, Letterbox{328, 0, 303, 540}},
      {1920, 1080, 1, 540, std::nullopt},
      {0, 1080, 960, 540, std::nullopt},
  };
  for (const Row& r : rows) {
    auto box = letterbox(r.pw, r.ph, r.cw, r.ch);
    ASSERT_EQ(box.has_value(), r.box.has_value()) << r.pw << "x" << r.ph << " in " << r.cw << "x" << r.ch;
    if (box) {
      EXPECT_EQ(box->left, r.box->left);
      EXPECT_EQ(box->top, r.box->top);
      EXPECT_EQ(box->width, r.box->width);
      EXPECT_EQ(box->height, r.box->height);
    }
  }
  const Letterbox box{0, 80, 960, 540};
  EXPECT_EQ(letterbox_point(box, 0, 80), (PicturePoint{0.0, 0.0}));
  EXPECT_EQ(letterbox_point(box, 959, 619), (PicturePoint{1.0, 1.0}));
  EXPECT_FALSE(letterbox_point(box, 10, 79));
  EXPECT_FALSE(letterbox_point(box, 960, 100));
}

TEST(ViewerInputKeys, KeyMessages) {
  using nlohmann::json;
  struct Row {
    std::uint16_t vk;
    bool ctrl, alt, shift, chords;
    std::optional<json> msg;
  };
  const json tab_chord = {{"type", "chord"}, {"ctrl", false}, {"alt", false}, {"shift", true}, {"key", "Tab"}};
  const json ctrl_c = {{"type", "chord"}, {"ctrl", true}, {"alt", false}, {"shift", false}, {"key", "C"}};
  const Row rows[] = {
      {37, false, false, false, false, json{{"type", "key"}, {"key", "ArrowLeft"}}},
      {9, false, false, true, true, tab_chord},
      {9, false, false, true, false, std::nullopt},
      {46, true, false, false, true, std::nullopt},
      {116, true, false, false, true, std::nullopt},
      {'C', true, false, false, true, ctrl_c},
      {'A', false, false, true, true, std::nullopt},
      {'Q', false, false, false, true, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(viewer_key_message(r.vk, r.ctrl, r.alt, r.shift, r.chords), r.msg) << r.vk;
}

// A run showing a 320×180 picture in a 320×240 client area (30 pixels of bars above and below).
struct InputHarness : testing::ViewerRunHarness {
  DisplayList list;
  Stream stream{320, 180};

  explicit InputHarness(bool tools, std::optional<std::uint64_t> epoch, bool console = false) {
    list.items = {{"DISPLAY1", 320, 180, true}};
    list.selected = "DISPLAY1";
    list.since = 0xFFFFFF00u;
    list.tools = tools;
    list.console = console;
    list.control_epoch = epoch;
    window.window_facts.client_height = 240;
    start("T", list, true, epoch ? ViewerStatus::control(*epoch) : ViewerStatus::none());
    auto f = stream.next(0x808080, true);
    f.rtp_timestamp = 0xFFFFFFF0u;
    EXPECT_TRUE(frames.try_send(f));
    EXPECT_TRUE(*run->step());
    (void)take();
  }

  // The input, requests and commands among the events.
  std::vector<nlohmann::json> take() {
    std::vector<nlohmann::json> out;
    for (auto& e : take_events()) {
      if (auto* i = std::get_if<ev::ViewerInput>(&e)) out.push_back(i->value);
      if (auto* r = std::get_if<ev::ViewerRequest>(&e)) out.push_back(r->value);
      if (auto* c = std::get_if<ev::Command>(&e)) out.push_back({{"command", c->line}});
    }
    return out;
  }
  std::vector<nlohmann::json> drain(std::vector<R> records) {
    for (const R& r : records) window.input().push(r);
    EXPECT_TRUE(*run->step());
    return take();
  }
};

TEST(ViewerInputDrain, PressDragReleaseWithToolsCarryEpochAndFrame) {
  InputHarness h(true, 7);
  auto got = h.drain({R::down(false, 0, 30), R::move(100, 100), R::move(319, 209), R::up(false, 319, 209)});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (nlohmann::json{{"type", "down"}, {"button", "left"}, {"x", 0.0}, {"y", 0.0}, {"epoch", 7},
                                    {"frame", 0xFFFFFFF0u}}));
  EXPECT_EQ(got[1], (nlohmann::json{{"type", "drag"}, {"x", 1.0}, {"y", 1.0}, {"epoch", 7}, {"frame", 0xFFFFFFF0u}}));
  EXPECT_EQ(got[2], (nlohmann::json{{"type", "up"}, {"epoch", 7}}));
  // A click on the bars sends nothing.
  EXPECT_TRUE(h.drain({R::down(false, 100, 10), R::up(false, 100, 10)}).empty());
}

TEST(ViewerInputDrain, WithoutToolsOnlyClicksKeysAndText) {
  InputHarness h(false, 3);
  auto got = h.drain({R::move(5, 40), R::down(true, 160, 120), R::up(true, 160, 120), R::wheel(120, 160, 120),
                      R::key(13, false, false, false), R::character(U'한'), R::character(U'\x1F600'),
                      R::character(U'\x07')});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].at("type"), "click");
  EXPECT_EQ(got[0].at("button"), "right");
  EXPECT_EQ(got[1], (nlohmann::json{{"type", "key"}, {"key", "Enter"}, {"epoch", 3}, {"frame", 0xFFFFFFF0u}}));
  EXPECT_EQ(got[2].at("text"), "한");
  EXPECT_EQ(got[3].at("text"), "\xF0\x9F\x98\x80");
}

TEST(ViewerInputDrain, WithoutControlF2AsksAndOnlyCtrlCPasses) {
  InputHarness h(true, std::nullopt);
  auto got = h.drain({R::key(113, false, false, false), R::key(114, false, false, false), R::key('C', true, false, false),
                      R::key(13, false, false, false), R::character(U'a'), R::down(false, 50, 50)});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (nlohmann::json{{"command", "request"}}));
  EXPECT_EQ(got[1], (nlohmann::json{{"command", "send"}}));
  EXPECT_EQ(got[2].at("key"), "C");
  EXPECT_TRUE(got[2].at("epoch").is_null());

  // With control on a normal host F3 goes to the customer; on a console host F2 still asks.
  InputHarness held(true, 9);
  got = held.drain({R::key(114, false, false, false)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("key"), "F3");
  InputHarness console(true, 9, true);
  got = console.drain({R::key(113, false, false, false), R::key(114, false, false, false)});
  EXPECT_EQ(got, (std::vector<nlohmann::json>{{{"command", "request"}}}));
}

TEST(ViewerInputDrain, LostFocusReleasesAHeldButtonAndMovesArePaced) {
  InputHarness h(true, 7);
  auto got = h.drain({R::down(false, 10, 40), R::move(20, 40)});
  ASSERT_EQ(got.size(), 2u);  // down, and the first drag at once
  got = h.drain({R::move(30, 40)});
  EXPECT_TRUE(got.empty());  // within 16 ms of the last move: pending
  h.clock.advance(16ms);
  got = h.drain({});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at("type"), "drag");
  h.window.window_facts.active = false;
  got = h.drain({R::move(40, 40)});
  EXPECT_EQ(got, (std::vector<nlohmann::json>{{{"type", "up"}, {"epoch", 7}}}));
}

TEST(ViewerInputDrain, PointerModeSendsOnePointerRequest) {
  InputHarness h(true, std::nullopt);
  h.window.choose(viewer_cmd::kPointer);
  ASSERT_TRUE(*h.run->step());
  EXPECT_EQ(h.window.title(), "T · 고객에게 가리킬 위치를 클릭하세요");
  auto got = h.drain({R::down(false, 0, 30), R::down(false, 0, 30)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (nlohmann::json{{"type", "pointer"}, {"frame", 0xFFFFFFF0u}, {"x", 0.0}, {"y", 0.0}}));
  EXPECT_EQ(h.window.title(), "T");
}

}  // namespace
}  // namespace tir
