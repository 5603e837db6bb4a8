// The platform sets the program builds: the desktop's for the console and boot sessions, and the
// fixture environment of the test mode.
#include "app/platform.h"

#include "platform/monitor_list.h"

#include <stdlib.h>

#include <array>
#include <utility>

#include <gtest/gtest.h>

#include "support/xvfb.h"

// After Google Test: Xlib defines macros (None, Bool) that its headers use as names.
#include <X11/Xlib.h>

namespace tir {
namespace {

// Nothing reaches a display: every event is refused and no button is ever held.
void expect_refuses_every_event(InputInjector& input) {
  const Monitor display{"DISPLAY1", 320, 180, 0, 0, true};
  for (const InputEvent& event : {InputEvent(ClickEvent{MouseButton::Left, {0.5, 0.5}}), InputEvent(UpEvent{}),
                                  InputEvent(KeyEvent{13, "Enter"}), InputEvent(MoveEvent{{0, 0}})}) {
    EXPECT_FALSE(input.apply(event, display)) << input_event_type(event);
  }
  EXPECT_FALSE(input.release_held_button());
}

// The fixture's injector answers as the desktop's would without touching a display.
void expect_answers_without_a_display(InputInjector& input) {
  const Monitor display{"DISPLAY1", 320, 180, 0, 0, true};
  input.release_held_button();
  EXPECT_EQ(input.apply(ClickEvent{MouseButton::Left, {1, 1}}, display), InputReply(AppliedAt{{319, 179}}));
  EXPECT_EQ(input.apply(KeyEvent{13, "Enter"}, display), InputReply(AppliedKey{"Enter"}));
  EXPECT_EQ(input.apply(DownEvent{MouseButton::Left, {0, 0}}, display), InputReply(AppliedAt{{0, 0}}));
  EXPECT_EQ(input.apply(UpEvent{}, display), InputReply(Released{}));
  EXPECT_FALSE(input.release_held_button());
}

void expect_system_basics(const PlatformSet& set) {
  EXPECT_EQ(set.clock, &SystemClock::instance());
  ASSERT_TRUE(set.random);
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(set.random(a));
  ASSERT_TRUE(set.random(b));
  EXPECT_NE(a, b);
}

TEST(FixturePlatform, ServesTheTwoTestDisplaysAndTouchesNoDisplay) {
  ::setenv("DISPLAY", ":65000", 1);  // no display server there
  const PlatformSet set = fixture_platform();
  expect_system_basics(set);
  ASSERT_TRUE(set.monitors);
  auto listed = set.monitors();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, fixture_monitors());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_TRUE((*listed)[0].primary);
  ASSERT_TRUE(set.input);
  expect_answers_without_a_display(*set.input);
  EXPECT_FALSE(set.questions) << "the fixture mode never asks the customer";
  EXPECT_FALSE(set.support_window);
  EXPECT_FALSE(set.screen) << "fixture pictures are drawn, not grabbed";
}

TEST(DesktopPlatform, AsksThroughTheQuestionBoxAndListsNoDisplaysWithoutADisplay) {
  ::unsetenv("DISPLAY");
  const PlatformSet set = desktop_platform();
  expect_system_basics(set);
  ASSERT_TRUE(set.monitors);
  auto listed = set.monitors();
  ASSERT_TRUE(listed) << "no display named: nothing to offer, no failure";
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(set.screen);
  ASSERT_TRUE(set.input);
  expect_refuses_every_event(*set.input);
  EXPECT_TRUE(set.questions);
  EXPECT_FALSE(set.support_window) << "the console modes have no window";
}

TEST(DesktopPlatform, InjectsIntoTheNamedDisplay) {
  testing::Xvfb xvfb("640x480x24");
  const PlatformSet set = desktop_platform();
  auto listed = set.monitors();
  ASSERT_TRUE(listed && listed->size() == 1u);
  ASSERT_TRUE(set.input);
  // The bare root is no protected window: the click is made and answered with its pixel.
  EXPECT_EQ(set.input->apply(ClickEvent{MouseButton::Left, {1, 1}}, listed->front()),
            InputReply(AppliedAt{{639, 479}}));
}

TEST(DesktopPlatform, ANamedDisplayThatCannotBeReachedFailsTheListing) {
  ::setenv("DISPLAY", ":65000", 1);  // no display server there
  const PlatformSet set = desktop_platform();
  ASSERT_TRUE(set.monitors);
  auto listed = set.monitors();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), kMonitorListFailedText);
}

// Where the display's pointer is, in root coordinates.
std::pair<int, int> pointer_on(const char* display) {
  Display* d = XOpenDisplay(display);
  if (!d) return {-1, -1};
  Window root = DefaultRootWindow(d), r = 0, child = 0;
  int rx = -1, ry = -1, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(d);
  return {rx, ry};
}

TEST(ConsoleBoundPlatform, TouchesNoDisplayEvenWhenOneIsNamed) {
  // The boot service's environment names a live display: the console-bound session still lists,
  // grabs, injects and asks nothing there (the desktop service's worker does that).
  testing::Xvfb xvfb("640x480x24");
  const auto before = pointer_on(::getenv("DISPLAY"));
  ASSERT_NE(before.first, -1);
  const PlatformSet set = console_bound_platform();
  expect_system_basics(set);
  ASSERT_TRUE(set.monitors);
  auto listed = set.monitors();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  ASSERT_TRUE(set.input) << "a host session needs an injector, even one that acts nowhere";
  const Monitor display{"DISPLAY1", 640, 480, 0, 0, true};
  EXPECT_FALSE(set.input->apply(ClickEvent{MouseButton::Left, {1, 1}}, display));
  expect_refuses_every_event(*set.input);
  EXPECT_EQ(pointer_on(::getenv("DISPLAY")), before);
  EXPECT_FALSE(set.screen);
  EXPECT_FALSE(set.clipboard);
  EXPECT_FALSE(set.questions);
  EXPECT_FALSE(set.support_window);
  EXPECT_FALSE(set.input_record);
}

}  // namespace
}  // namespace tir
