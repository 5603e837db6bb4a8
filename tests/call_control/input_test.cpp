// Input admission on the customer side: holder and epoch, the frame rule, the console route, the
// local route, the support window and the pointer.
#include "control_fixture.h"

#include "base/task.h"
#include "call/input.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

// ---- the frame rule as a table ----

struct FrameCase {
  const char* name;
  std::optional<std::uint32_t> first, last;
  bool picture_ready;
  const char* frame;  // JSON text of the "frame" member, or nullptr for none
  bool in_window;
  bool rule;
};

class FrameRuleTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameRuleTest, Holds) {
  const auto& c = GetParam();
  Participant p;
  p.first_frame = c.first;
  p.last_frame = c.last;
  p.picture_ready = c.picture_ready;
  nlohmann::json msg = {{"type", "click"}};
  if (c.frame) msg["frame"] = J(c.frame);
  EXPECT_EQ(frame_in_window(p, msg), c.in_window);
  EXPECT_EQ(frame_rule(p, msg), c.rule);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRuleTest,
    ::testing::Values(
        FrameCase{"equal_first", 100, 200, true, "100", true, true},
        FrameCase{"equal_last", 100, 200, true, "200", true, true},
        FrameCase{"one_after_last", 100, 200, true, "201", false, false},
        FrameCase{"one_before_first", 100, 200, true, "99", false, false},
        FrameCase{"wrapped_window", 4294967290u, 5, true, "2", true, true},
        FrameCase{"wrapped_window_top", 4294967290u, 5, true, "4294967295", true, true},
        FrameCase{"wrapped_outside", 4294967290u, 5, true, "6", false, false},
        FrameCase{"two_pow_32_refused", 0, 10, true, "4294967298", false, false},
        FrameCase{"no_frames_sent", std::nullopt, std::nullopt, true, "5", false, false},
        FrameCase{"missing_with_picture", 1, 2, true, nullptr, false, true},
        FrameCase{"missing_after_monitor_change", 1, 2, false, nullptr, false, false},
        FrameCase{"missing_before_first_frame", std::nullopt, std::nullopt, true, nullptr, false, false},
        FrameCase{"negative_counts_as_missing", 1, 2, true, "-1", false, true},
        FrameCase{"fraction_counts_as_missing", 1, 2, false, "1.5", false, false},
        FrameCase{"string_counts_as_missing", 1, 2, true, "\"1\"", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct GenerationCase {
  const char* id;
  std::uint64_t generation;
};
class ConsoleGenerationTest : public ::testing::TestWithParam<GenerationCase> {};
TEST_P(ConsoleGenerationTest, Reads) { EXPECT_EQ(console_generation(GetParam().id), GetParam().generation); }
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleGenerationTest,
                         ::testing::Values(GenerationCase{"CONSOLE-5", 5}, GenerationCase{"CONSOLE-+42", 42},
                                           GenerationCase{"CONSOLE-18446744073709551615", 18446744073709551615ull},
                                           GenerationCase{"CONSOLE-18446744073709551616", 0},
                                           GenerationCase{"CONSOLE-", 0}, GenerationCase{"CONSOLE-+", 0},
                                           GenerationCase{"CONSOLE--1", 0}, GenerationCase{"CONSOLE-1a", 0},
                                           GenerationCase{"console-5", 0}, GenerationCase{"DISPLAY1", 0}));

// ---- admission ----

class AdmissionTest : public ControlFixture {
 protected:
  void SetUp() override {
    host({"A", "B"});
    granted_to("A");  // epoch 1
    frames("A", 10, 20);
    frames("B", 10, 20);
  }
};

struct RefusalCase {
  const char* name;
  const char* sender;
  const char* message;
};
class RefusalTest : public AdmissionTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, NothingIsInjected) {
  ASSERT_TRUE(dispatch(GetParam().sender, GetParam().message));
  EXPECT_TRUE(injector->applied().empty());
  EXPECT_TRUE(take("A").empty());
  EXPECT_TRUE(take("B").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"not_holder", "B", R"({"type":"click","epoch":1,"frame":15,"x":0.5,"y":0.5})"},
        RefusalCase{"previous_epoch", "A", R"({"type":"click","epoch":0,"frame":15,"x":0.5,"y":0.5})"},
        RefusalCase{"future_epoch", "A", R"({"type":"click","epoch":2,"frame":15,"x":0.5,"y":0.5})"},
        RefusalCase{"missing_epoch", "A", R"({"type":"click","frame":15,"x":0.5,"y":0.5})"},
        RefusalCase{"string_epoch", "A", R"({"type":"click","epoch":"1","frame":15,"x":0.5,"y":0.5})"},
        RefusalCase{"fraction_epoch", "A", R"({"type":"click","epoch":1.0,"frame":15,"x":0.5,"y":0.5})"},
        RefusalCase{"frame_past_window", "A", R"({"type":"click","epoch":1,"frame":21,"x":0.5,"y":0.5})"},
        RefusalCase{"unknown_type", "A", R"({"type":"explode","epoch":1,"frame":15})"},
        RefusalCase{"no_type", "A", R"({"epoch":1,"frame":15})"},
        RefusalCase{"not_an_object", "A", R"([1,2,3])"},
        RefusalCase{"secure_attention_local", "A", R"({"type":"secure-attention","epoch":1,"frame":15})"},
        RefusalCase{"invalid_point", "A", R"({"type":"click","epoch":1,"frame":15,"x":2,"y":0.5})"},
        // A wheel whose turn is bad never reaches the injector, so the pointer does not move.
        RefusalCase{"wheel_fraction_delta", "A", R"({"type":"wheel","epoch":1,"frame":15,"x":0.5,"y":0.5,"delta":1.5})"},
        RefusalCase{"wheel_delta_past_signed_range", "A",
                    R"({"type":"wheel","epoch":1,"frame":15,"x":0.5,"y":0.5,"delta":9223372036854775808})"},
        RefusalCase{"wheel_without_delta", "A", R"({"type":"wheel","epoch":1,"frame":15,"x":0.5,"y":0.5})"},
        RefusalCase{"unknown_key_name", "A", R"({"type":"key","epoch":1,"frame":15,"key":"F1"})"},
        RefusalCase{"chord_without_modifier", "A", R"({"type":"chord","epoch":1,"frame":15,"key":"C"})"},
        RefusalCase{"unknown_sender", "Z", R"({"type":"click","epoch":1,"frame":15,"x":0.5,"y":0.5})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdmissionTest, HolderInCurrentEpochIsInjectedOnItsMonitorAndGetsTheReply) {
  injector->set_reply(AppliedAt{{959, 540}});
  ASSERT_TRUE(dispatch("A", R"({"type":"click","epoch":1,"frame":15,"x":0.5,"y":0.5,"button":"left"})"));
  auto applied = injector->applied();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].event, InputEvent(ClickEvent{MouseButton::Left, {0.5, 0.5}}));
  EXPECT_EQ(applied[0].display, (Monitor{"DISPLAY1", 1920, 1080, 0, 0, true}));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"type":"applied","x":959,"y":540})"});
  EXPECT_EQ(files->interactive, std::vector<std::string>{"A"}) << "input moves the interactive deadline";
}

TEST_F(AdmissionTest, EventWithoutFrameIsAdmittedOnlyUntilTheFirstMonitorChange) {
  ASSERT_TRUE(dispatch("A", R"({"type":"key","epoch":1,"key":"Enter"})"));
  EXPECT_EQ(injector->applied().size(), 1u);
  ASSERT_TRUE(dispatch("A", R"({"type":"select-monitor","id":"DISPLAY2"})"));
  frames("A", 30, 40);
  ASSERT_TRUE(dispatch("A", R"({"type":"key","epoch":1,"key":"Enter"})"));
  EXPECT_EQ(injector->applied().size(), 1u) << "picture_ready stays false for the rest of the call";
  ASSERT_TRUE(dispatch("A", R"({"type":"key","epoch":1,"key":"Enter","frame":35})"));
  ASSERT_EQ(injector->applied().size(), 2u);
  EXPECT_EQ(injector->applied()[1].display.id, "DISPLAY2");
}

TEST_F(AdmissionTest, UpIsAdmittedWithoutFrameAndAnsweredOnlyInFixtureMode) {
  injector->set_held(true);
  call.control.drag = DragState{true, 1, 2};
  ASSERT_TRUE(dispatch("A", R"({"type":"up","epoch":1})"));
  EXPECT_FALSE(injector->held());
  EXPECT_FALSE(call.control.drag.dragging);
  EXPECT_TRUE(take("A").empty());
  call.fixture = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"up","epoch":1})"));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"type":"released"})"});
}

TEST_F(AdmissionTest, FixtureModeAnswersRefusedClicksWithDenied) {
  call.fixture = true;
  ASSERT_TRUE(dispatch("B", R"({"type":"click","epoch":1,"frame":15})"));
  EXPECT_EQ(take("B"), std::vector<std::string>{R"({"type":"denied"})"});
  ASSERT_TRUE(dispatch("A", R"({"type":"click","epoch":1,"frame":99})"));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"type":"denied"})"}) << "frame rule failed";
  ASSERT_TRUE(dispatch("B", R"({"type":"move","epoch":1,"frame":15})"));
  EXPECT_TRUE(take("B").empty()) << "only a click is answered";
}

TEST_F(AdmissionTest, SyncedPasteNeedsTheSyncedClipboard) {
  ASSERT_TRUE(dispatch("A", R"({"type":"chord","epoch":1,"frame":15,"ctrl":true,"key":"V","syncedPaste":true})"));
  EXPECT_TRUE(injector->applied().empty());
  call.control.text_clipboard.synced = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"chord","epoch":1,"frame":15,"ctrl":true,"key":"V","syncedPaste":true})"));
  EXPECT_EQ(injector->applied().size(), 1u);
  call.clipboard_off = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"chord","epoch":1,"frame":15,"ctrl":true,"key":"V","syncedPaste":true})"));
  EXPECT_EQ(injector->applied().size(), 1u) << "clipboard sharing off drops synced pastes";
}

TEST_F(AdmissionTest, ClipboardReadyMakesTheHolderTheClipboardPeer) {
  files->sequence = 42;
  ASSERT_TRUE(dispatch("A", R"({"type":"clipboard-ready","epoch":1})"));
  EXPECT_EQ(call.clipboard_peer, "A");
  EXPECT_EQ(call.control.text_clipboard.baseline, 42u);
  ASSERT_TRUE(dispatch("B", R"({"type":"clipboard-ready","epoch":1})"));
  EXPECT_EQ(call.clipboard_peer, "A") << "only from the holder";
}

TEST_F(AdmissionTest, ConsoleBoundWithoutConsoleQueueIgnoresEverything) {
  call.console_bound = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"click","epoch":1,"frame":15})"));
  EXPECT_TRUE(injector->applied().empty());
}

// ---- the console route ----

class ConsoleRouteTest : public AdmissionTest {
 public:
  void SetUp() override {
    AdmissionTest::SetUp();
    console = std::make_shared<FakeConsole>();
    call.console_source = console;
    call.monitors = {Monitor{"CONSOLE-5", 1920, 1080, 0, 0, true}};
    participant("A").monitor = "CONSOLE-5";
  }
  std::shared_ptr<FakeConsole> console;
};

TEST_F(ConsoleRouteTest, ForwardsTheWholeMessageAndWaitsForTheAcknowledgement) {
  ASSERT_TRUE(dispatch("A", R"({"type":"key","epoch":1,"frame":15,"key":"A"})"));
  ASSERT_EQ(console->inputs.size(), 1u);
  EXPECT_EQ(to_json_text(console->inputs[0]), R"({"epoch":1,"frame":15,"key":"A","type":"key"})");
  EXPECT_TRUE(injector->applied().empty());
  EXPECT_TRUE(take("A").empty());
}

struct ConsoleIgnoreCase {
  const char* name;
  std::function<void(ConsoleRouteTest&)> arrange;
  const char* message;
};

TEST_F(ConsoleRouteTest, StaleOrUnreadyConsoleScreensRefuseEvents) {
  const std::vector<ConsoleIgnoreCase> cases = {
      {"missing_frame", [](auto&) {}, R"({"type":"key","epoch":1,"key":"A"})"},
      {"generation_changed", [](auto& t) { t.console->state.generation = 6; }, R"({"type":"key","epoch":1,"frame":15})"},
      {"size_changed", [](auto& t) { t.console->state.width = 1280; }, R"({"type":"key","epoch":1,"frame":15})"},
      {"not_active", [](auto& t) { t.console->state.active = false; }, R"({"type":"key","epoch":1,"frame":15})"},
      {"no_monitors", [](auto& t) { t.call.monitors.clear(); }, R"({"type":"key","epoch":1,"frame":15})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console->state = ConsoleSource::Screen{true, 1920, 1080, 5};
    call.monitors = {Monitor{"CONSOLE-5", 1920, 1080, 0, 0, true}};
    c.arrange(*this);
    ASSERT_TRUE(dispatch("A", c.message));
    EXPECT_TRUE(console->inputs.empty());
  }
}

TEST_F(ConsoleRouteTest, UpReleasesThroughTheQueueAndAClosedQueueIsAnError) {
  ASSERT_TRUE(dispatch("A", R"({"type":"up","epoch":1})"));
  EXPECT_EQ(console->releases, 1);
  console->queue_closed = true;
  EXPECT_FALSE(dispatch("A", R"({"type":"up","epoch":1})"));
  EXPECT_FALSE(dispatch("A", R"({"type":"key","epoch":1,"frame":15})"));
}

TEST_F(ConsoleRouteTest, MissingAcknowledgementEndsTheDispatchAfterThreeSeconds) {
  console->auto_ack = false;
  const std::string peer = "A";
  const nlohmann::json msg = J(R"({"type":"key","epoch":1,"frame":15})");
  auto task = spawn(rt_->executor(), control_channel_dispatch(call, peer, msg));
  for (int i = 0; i < 5000 && clock.sleepers() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(clock.sleepers(), 1u);
  clock.advance(2999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clock.sleepers(), 1u) << "still waiting before 3 s";
  clock.advance(1ms);
  auto r = task.join_blocking();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
}

TEST_F(ConsoleRouteTest, DroppedAcknowledgementSlotIsAnError) {
  console->auto_ack = false;
  const std::string peer = "A";
  const nlohmann::json msg = J(R"({"type":"key","epoch":1,"frame":15})");
  auto task = spawn(rt_->executor(), control_channel_dispatch(call, peer, msg));
  for (int i = 0; i < 5000 && console->held_acks.empty(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(console->held_acks.size(), 1u);
  console->held_acks.clear();
  auto r = task.join_blocking();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

// ---- support window ----

class SupportWindowTest : public AdmissionTest {
 protected:
  void SetUp() override {
    AdmissionTest::SetUp();
    window = std::make_shared<FakeWindow>();
    call.env.platform.support_window = window;
  }
  std::shared_ptr<FakeWindow> window;
};

TEST_F(SupportWindowTest, PressOnTheCaptionStartsADragThatIsNeverInjected) {
  ASSERT_TRUE(dispatch("A", R"({"type":"down","epoch":1,"frame":15,"x":0.1,"y":0.1,"button":"left"})"));
  EXPECT_TRUE(injector->applied().empty());
  EXPECT_TRUE(call.control.drag.dragging);
  // The point is (round(0.1 × 1919), round(0.1 × 1079)) = (192, 108); the window is at (100, 100).
  EXPECT_EQ(call.control.drag.dx, 92);
  EXPECT_EQ(call.control.drag.dy, 8);
  ASSERT_TRUE(dispatch("A", R"({"type":"drag","epoch":1,"frame":15,"x":0.5,"y":0.5})"));
  ASSERT_EQ(window->moves.size(), 1u);
  EXPECT_EQ(window->moves[0], (ScreenPoint{960 - 92, 540 - 8}));
  ASSERT_TRUE(dispatch("A", R"({"type":"drag","epoch":1,"frame":15,"x":1.0,"y":1.0})"));
  EXPECT_EQ(window->moves[1], (ScreenPoint{1920 - 400, 1040 - 300})) << "clamped to the work area";
  ASSERT_TRUE(dispatch("A", R"({"type":"up","epoch":1})"));
  EXPECT_FALSE(call.control.drag.dragging);
  EXPECT_TRUE(injector->applied().empty());
}

TEST_F(SupportWindowTest, RightPressIsInjectedLikeAnyOther) {
  ASSERT_TRUE(dispatch("A", R"({"type":"down","epoch":1,"frame":15,"x":0.1,"y":0.1,"button":"right"})"));
  EXPECT_EQ(injector->applied().size(), 1u);
}

TEST_F(SupportWindowTest, MinimizeRequestActsOnTheWindowOnly) {
  ASSERT_TRUE(dispatch("A", R"({"type":"support-window","epoch":1,"frame":15,"minimize":true})"));
  EXPECT_EQ(window->shows, std::vector<bool>{true});
  ASSERT_TRUE(dispatch("A", R"({"type":"support-window","epoch":1,"frame":15,"minimize":false})"));
  EXPECT_EQ(window->shows.size(), 1u) << "already restored";
  EXPECT_TRUE(injector->applied().empty());
}

TEST_F(SupportWindowTest, WaitingJoinRequestTakesTheRouteAway) {
  peer("X").agent.request = JoinRequest{"대기", std::nullopt};
  ASSERT_TRUE(dispatch("A", R"({"type":"down","epoch":1,"frame":15,"x":0.1,"y":0.1,"button":"left"})"));
  EXPECT_EQ(injector->applied().size(), 1u);
  EXPECT_FALSE(call.control.drag.dragging);
}

// ---- pointer ----

class PointerTest : public AdmissionTest {};

TEST_F(PointerTest, AtMostOnePer120MsFromAnyAdmittedAgent) {
  auto window = std::make_shared<FakeWindow>();
  call.env.platform.support_window = window;
  ASSERT_TRUE(dispatch("B", R"({"type":"pointer","frame":15,"x":0,"y":1})"));
  ASSERT_EQ(window->pointers.size(), 1u);
  EXPECT_EQ(window->pointers[0], (ScreenPoint{0, 1079}));
  clock.advance(100ms);
  ASSERT_TRUE(dispatch("B", R"({"type":"pointer","frame":15,"x":0.5,"y":0.5})"));
  EXPECT_EQ(window->pointers.size(), 1u);
  clock.advance(20ms);
  ASSERT_TRUE(dispatch("B", R"({"type":"pointer","frame":15,"x":0.5,"y":0.5})"));
  EXPECT_EQ(window->pointers.size(), 2u);
  clock.advance(200ms);
  for (const char* bad : {R"({"type":"pointer","x":0.5,"y":0.5})", R"({"type":"pointer","frame":15,"x":1.5,"y":0.5})",
                          R"({"type":"pointer","frame":15,"x":"0.5","y":0.5})", R"({"type":"pointer","frame":99,"x":0,"y":0})"}) {
    ASSERT_TRUE(dispatch("B", bad));
  }
  EXPECT_EQ(window->pointers.size(), 2u);
}

TEST_F(PointerTest, FixtureModeAnswersPointedAndPausedRefuses) {
  call.fixture = true;
  call.monitors[0].left = -1920;
  ASSERT_TRUE(dispatch("B", R"({"type":"pointer","frame":15,"x":1,"y":0})"));
  EXPECT_EQ(take("B"), std::vector<std::string>{R"({"type":"pointed","x":-1,"y":0})"});
  clock.advance(1s);
  call.paused = true;
  ASSERT_TRUE(dispatch("B", R"({"type":"pointer","frame":15,"x":1,"y":0})"));
  EXPECT_EQ(take("B"), std::vector<std::string>{R"({"type":"denied"})"});
}

}  // namespace
}  // namespace tir::test
