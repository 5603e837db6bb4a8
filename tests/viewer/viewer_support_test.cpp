// The support-mode run loop: commands from the window's toolbar through the 32-entry queue, the
// key-frame refresh spacing, the customer-window request's repeats, monitor buttons, the sharp
// toggle, control hand-over, viewer visibility, the published toolbar and the first-picture
// notice. A fake window and a manual clock; real VP8 frames.
#include <gtest/gtest.h>

#include "screen/vp8_stream.h"
#include "support/viewer_run_harness.h"
#include "viewer/viewer_panel_layout.h"
#include "viewer/viewer_support.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using testing::kSsrc;
using testing::Stream;
namespace ctl = viewer_ctl;

DisplayList list_of(std::size_t monitors) {
  DisplayList l;
  for (std::size_t k = 0; k < monitors; ++k) l.items.push_back({"DISPLAY" + std::to_string(k + 1), 320, 180, k == 0});
  l.selected = "DISPLAY1";
  l.since = 0;
  l.quality = QualityMode::Auto;
  return l;
}

struct SupportHarness : testing::ViewerRunHarness {
  explicit SupportHarness(std::optional<DisplayList> list, std::optional<std::uint64_t> epoch = std::nullopt) {
    start("T", list, true, epoch ? ViewerStatus::control(*epoch) : ViewerStatus::none());
    link->first_picture = [this] { ++first_pictures; };
    run->attach_support(link);
  }

  // A picture is shown and the window is quiet.
  void show_picture() {
    push(stream.next(0x808080, true));
    ASSERT_TRUE(step());
    (void)take();
  }
  std::vector<nlohmann::json> take() {
    std::vector<nlohmann::json> out;
    for (auto& e : take_events()) {
      if (auto* i = std::get_if<ev::ViewerInput>(&e)) out.push_back(i->value);
      if (auto* r = std::get_if<ev::ViewerRequest>(&e)) out.push_back(r->value);
      if (auto* c = std::get_if<ev::Command>(&e)) out.push_back({{"command", c->line}});
      if (auto* m = std::get_if<ev::SelectMonitor>(&e)) out.push_back({{"monitor", m->monitor_id}});
      if (auto* k = std::get_if<ev::KeyFrameRequest>(&e)) out.push_back({{"keyframe", k->media_ssrc}});
    }
    return out;
  }
  std::vector<nlohmann::json> command(int id, std::string line = {}) {
    EXPECT_TRUE(link->commands.push({id, std::move(line)}));
    EXPECT_TRUE(step());
    return take();
  }

  std::shared_ptr<ViewerSupportLink> link = std::make_shared<ViewerSupportLink>();
  Stream stream{320, 180};
  int first_pictures = 0;
};

TEST(ViewerSupport, CommandRoutes) {
  struct Case {
    int id;
    ViewerCommandRoute route;
  };
  using R = ViewerCommandRoute;
  const Case cases[] = {
      {1020, R::Window},     {1024, R::Window},     {ctl::kZoom, R::Window},         {ctl::kFullScreen, R::Window},
      {ctl::kMemo, R::Window}, {ctl::kDiagnostics, R::Window}, {ctl::kPanelClose, R::Window}, {ctl::kCopy, R::Window},
      {ctl::kControl, R::Window}, {ctl::kQuality, R::Window},  {ctl::kToolbarToggle, R::Window},
      {ctl::kNewWindow, R::MainWindow}, {ctl::kSendFiles, R::MainWindow}, {ctl::kClipboard, R::MainWindow},
      {ctl::kRetryTransfer, R::MainWindow}, {ctl::kEndSupport, R::EndSupport},
      {ctl::kRefresh, R::RunLoop}, {ctl::kSharp, R::RunLoop},  {ctl::kMonitor, R::RunLoop},
      {ctl::kMonitor3, R::RunLoop}, {ctl::kCustomerWindow, R::RunLoop}, {1001, R::RunLoop}, {1003, R::RunLoop},
      {1005, R::RunLoop},    {2, R::RunLoop},       {1030, R::Ignored},  {1040, R::Ignored},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer_command_route(c.id), c.route) << c.id;
}

TEST(ViewerSupport, ThirtyTwoClicksQueueAndTheNextIsDropped) {
  SupportHarness h(list_of(1));
  int wakes = 0;
  h.link->commands.set_wake([&] { ++wakes; });
  for (int k = 0; k < 32; ++k) EXPECT_TRUE(h.link->commands.push({ctl::kRefresh, {}}));
  EXPECT_FALSE(h.link->commands.push({ctl::kRefresh, {}}));
  EXPECT_EQ(wakes, 32);
  // The loop takes one command per iteration.
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.link->commands.size(), 31u);
  EXPECT_TRUE(h.link->commands.push({ctl::kRefresh, {}}));
}

TEST(ViewerSupport, RefreshTwiceWithin300MsAsksOnce) {
  SupportHarness h(list_of(1));
  h.show_picture();
  EXPECT_EQ(h.command(ctl::kRefresh), (std::vector<nlohmann::json>{{{"keyframe", kSsrc}}}));
  h.clock.advance(299ms);
  EXPECT_TRUE(h.command(ctl::kRefresh).empty());
  h.clock.advance(1ms);
  EXPECT_EQ(h.command(ctl::kRefresh), (std::vector<nlohmann::json>{{{"keyframe", kSsrc}}}));
}

TEST(ViewerSupport, CustomerWindowRequestRepeatsThreeTimesUntilReported) {
  DisplayList l = list_of(1);
  l.support_minimized = true;
  l.control_epoch = 4;
  SupportHarness h(l, 4);
  h.show_picture();
  const nlohmann::json restore{{"type", "support-window"}, {"minimize", false}, {"epoch", 4}, {"frame", 9000}};
  EXPECT_EQ(h.command(ctl::kCustomerWindow), std::vector<nlohmann::json>{restore});
  h.clock.advance(549ms);
  ASSERT_TRUE(h.step());
  EXPECT_TRUE(h.take().empty());
  h.clock.advance(1ms);
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.take(), std::vector<nlohmann::json>{restore});
  h.clock.advance(550ms);
  ASSERT_TRUE(h.step());
  EXPECT_EQ(h.take(), std::vector<nlohmann::json>{restore});
  h.clock.advance(550ms);
  ASSERT_TRUE(h.step());
  EXPECT_TRUE(h.take().empty());

  // The customer reports the window restored after the first send: no repeat.
  EXPECT_EQ(h.command(ctl::kCustomerWindow).size(), 1u);
  l.support_minimized = false;
  h.displays.send(l);
  h.clock.advance(550ms);
  ASSERT_TRUE(h.step());
  EXPECT_TRUE(h.take().empty());
}

TEST(ViewerSupport, CustomerWindowNeedsControlAndAReportedState) {
  struct Case {
    const char* name;
    std::optional<bool> minimized;
    bool control, console, paused;
  };
  const Case cases[] = {
      {"no control", true, false, false, false},
      {"console host", true, true, true, false},
      {"paused", true, true, false, true},
      {"state not reported", std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayList l = list_of(1);
    l.support_minimized = c.minimized;
    l.console = c.console;
    l.paused = c.paused;
    if (c.control) l.control_epoch = 1;
    SupportHarness h(l, c.control ? std::optional<std::uint64_t>(1) : std::nullopt);
    h.show_picture();
    EXPECT_TRUE(h.command(ctl::kCustomerWindow).empty());
  }
}

TEST(ViewerSupport, MonitorButtons) {
  {
    SupportHarness two(list_of(2));
    two.show_picture();
    EXPECT_EQ(two.command(ctl::kMonitor), (std::vector<nlohmann::json>{{{"monitor", "DISPLAY2"}}}));
    EXPECT_EQ(two.window.title(), "T · 모니터 전환 중");
  }
  {
    SupportHarness three(list_of(3));
    three.show_picture();
    // The popup's choice arrives as the monitor's menu id; the button alone does nothing.
    EXPECT_TRUE(three.command(ctl::kMonitor).empty());
    EXPECT_TRUE(three.command(ctl::kMonitor1).empty());  // already shown
    EXPECT_EQ(three.command(ctl::kMonitor3), (std::vector<nlohmann::json>{{{"monitor", "DISPLAY3"}}}));
  }
  {
    SupportHarness four(list_of(4));
    four.show_picture();
    EXPECT_TRUE(four.command(ctl::kMonitor2).empty());
    EXPECT_EQ(four.command(4), (std::vector<nlohmann::json>{{{"monitor", "DISPLAY4"}}}));
  }
}

TEST(ViewerSupport, SharpToggleQualityChoiceAndSessionCommands) {
  DisplayList l = list_of(1);
  SupportHarness h(l);
  h.show_picture();
  EXPECT_EQ(h.command(ctl::kSharp), (std::vector<nlohmann::json>{{{"type", "quality"}, {"mode", "sharp"}}}));
  l.quality = QualityMode::Sharp;
  h.displays.send(l);
  EXPECT_EQ(h.command(ctl::kSharp), (std::vector<nlohmann::json>{{{"type", "quality"}, {"mode", "auto"}}}));
  EXPECT_EQ(h.command(1006), (std::vector<nlohmann::json>{{{"type", "quality"}, {"mode", "eco"}}}));
  EXPECT_EQ(h.command(kViewerSessionCommand, "request"), (std::vector<nlohmann::json>{{{"command", "request"}}}));
  EXPECT_EQ(h.command(kViewerSessionCommand, "pass peer-b"),
            (std::vector<nlohmann::json>{{{"command", "pass peer-b"}}}));
  // Window-only ids that reach the loop by mistake do nothing.
  EXPECT_TRUE(h.command(1021).empty());
}

TEST(ViewerSupport, VisibilityFollowsMinimisingOnlyForHostsWithQuality) {
  for (bool quality : {true, false}) {
    SCOPED_TRACE(quality);
    DisplayList l = list_of(1);
    if (!quality) l.quality.reset();
    SupportHarness h(l);
    h.show_picture();
    h.window.window_facts.minimised = true;
    ASSERT_TRUE(h.step());
    ASSERT_TRUE(h.step());
    const auto hidden = h.take();
    h.window.window_facts.minimised = false;
    ASSERT_TRUE(h.step());
    // Restoring also asks for a key frame (the picture was dropped); only the visibility counts.
    auto shown = h.take();
    std::erase_if(shown, [](const nlohmann::json& j) { return j.contains("keyframe"); });
    if (quality) {
      EXPECT_EQ(hidden, (std::vector<nlohmann::json>{{{"type", "viewer-visibility"}, {"hidden", true}}}));
      EXPECT_EQ(shown, (std::vector<nlohmann::json>{{{"type", "viewer-visibility"}, {"hidden", false}}}));
    } else {
      EXPECT_TRUE(hidden.empty());
      EXPECT_TRUE(shown.empty());
    }
  }
}

TEST(ViewerSupport, ToolbarIsPublishedLatestWinsAndFirstPictureToldOnce) {
  int changes = 0;
  SupportHarness h(std::nullopt);
  h.link->toolbar_changed = [&] { ++changes; };
  auto first = h.link->toolbar.take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_list);
  h.displays.send(list_of(2));
  ASSERT_TRUE(h.step());
  h.displays.send(list_of(3));
  ASSERT_TRUE(h.step());
  auto latest = h.link->toolbar.take();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->monitor_count, 3u);
  EXPECT_FALSE(h.link->toolbar.take());
  EXPECT_EQ(changes, 2);
  ASSERT_TRUE(h.step());
  EXPECT_EQ(changes, 2);  // nothing new, nothing published

  EXPECT_EQ(h.first_pictures, 0);
  h.show_picture();
  h.show_picture();
  EXPECT_EQ(h.first_pictures, 1);
}

TEST(ViewerSupport, ANewBaseTitleReplacesTheOldOneAtOnceKeepingWhatFollowsIt) {
  struct Case {
    const char* name;
    bool list;
    int command;  // 0: none
  };
  const Case cases[] = {
      {"monitor and status", true, 0},
      {"pointer armed", true, viewer_cmd::kPointer},
      {"no list yet", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupportHarness h(std::nullopt);
    if (c.list) {
      h.displays.send(list_of(2));
      ASSERT_TRUE(h.step());
    }
    if (c.command) (void)h.command(c.command);
    const std::string before = h.window.title();
    h.link->base_title.set("Tirnavelo · 고객 새 이름");
    ASSERT_TRUE(h.step());
    if (c.list) {
      ASSERT_EQ(before.rfind("T", 0), 0u) << before;
      EXPECT_EQ(h.window.title(), "Tirnavelo · 고객 새 이름" + before.substr(1));
    } else {
      EXPECT_EQ(h.window.title(), "Tirnavelo · 고객 새 이름" + std::string(kViewerConnectingSuffix));
    }
    // Taken once: a later step leaves the title alone.
    ASSERT_TRUE(h.step());
    EXPECT_EQ(h.link->base_title.version(), 1u);
  }
}

}  // namespace
}  // namespace tir
