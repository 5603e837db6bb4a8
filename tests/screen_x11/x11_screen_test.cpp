// The X11 monitor list and capture against a private Xvfb with RandR virtual monitors.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>

#include "base/clock.h"
#include "platform/monitor_list.h"
#include "platform/screen_capture.h"
#include "screen/screen_source.h"
#include "support/xvfb.h"
// Last: the X11 headers define macros (None, Bool, True) that other headers use as names.
#include "screen_x11/test_display.h"

namespace tir {
namespace {

using testing::TestDisplay;
using testing::Xvfb;

// Two monitors side by side on a 3200 × 1080 screen: MON1 1920 × 1080 at (0, 0) on the
// server's output, MON2 1280 × 1024 at (1920, 0) without one.
struct TwoMonitors : ::testing::Test {
  Xvfb xvfb;
  TestDisplay client;

  void SetUp() override {
    client.set_monitor("MON1", 0, 0, 1920, 1080, true);
    client.set_monitor("MON2", 1920, 0, 1280, 1024);
  }
  std::vector<Monitor> list() {
    auto listed = x11_monitor_lister()();
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().full_text());
    return listed ? *listed : std::vector<Monitor>{};
  }
  Monitor monitor(const std::string& id) {
    for (const Monitor& m : list()) {
      if (m.id == id) return m;
    }
    ADD_FAILURE() << "no monitor " << id;
    return {};
  }
};

std::uint32_t id_number(const std::string& id) { return static_cast<std::uint32_t>(std::stoul(id.substr(7))); }

TEST_F(TwoMonitors, ListsRandrMonitorsWithIdsThatNeverChangeMeaning) {
  auto first = list();
  ASSERT_EQ(first.size(), 2u);
  // Nobody is RandR's primary: the monitor containing (0, 0) is.
  EXPECT_EQ(first[0].width, 1920);
  EXPECT_EQ(first[0].height, 1080);
  EXPECT_EQ(first[0].left, 0);
  EXPECT_TRUE(first[0].primary);
  EXPECT_EQ(first[1].width, 1280);
  EXPECT_EQ(first[1].left, 1920);
  EXPECT_FALSE(first[1].primary);
  const std::uint32_t mon1 = id_number(first[0].id);
  const std::uint32_t mon2 = id_number(first[1].id);
  EXPECT_EQ(mon2, mon1 + 1) << "numbered in the server's order the first time they are seen";

  // MON2 goes, MON3 comes, MON2 comes back at another place: it keeps its id.
  client.delete_monitor("MON2");
  client.set_monitor("MON3", 1920, 0, 640, 480);
  auto second = list();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(id_number(second[1].id), mon2 + 1);
  client.set_monitor("MON2", 2560, 0, 640, 480);
  auto third = list();
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[1].id, "DISPLAY" + std::to_string(mon2)) << "sorted by id after the primary";
  EXPECT_EQ(third[1].left, 2560);
  EXPECT_EQ(id_number(third[2].id), mon2 + 1);
}

TEST_F(TwoMonitors, RandrPrimaryWinsOverTheOrigin) {
  client.delete_monitor("MON1");
  client.delete_monitor("MON2");
  client.set_monitor("MON1", 0, 0, 1920, 1080);
  client.set_monitor("MON2", 1920, 0, 1280, 1024, true, true);
  auto listed = list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].left, 1920);
  EXPECT_TRUE(listed[0].primary);
  EXPECT_FALSE(listed[1].primary);
}

// (That the fixture mode lists its monitors without a display is the fixture environment's
// test, tests/app/platform_test.cpp.)
TEST(MonitorLister, UnreachableDisplayFailsWithTheListText) {
  ::setenv("DISPLAY", ":65000", 1);
  auto real = x11_monitor_lister()();
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error().text(), "Windows 모니터 목록을 읽을 수 없습니다.");
}

// Each capture path: shared memory and plain image requests.
class Capture : public TwoMonitors, public ::testing::WithParamInterface<bool> {
 protected:
  std::shared_ptr<ScreenCapture> capture = x11_screen_capture(X11CaptureOptions{GetParam()});
};

TEST_P(Capture, GrabsTheMonitorRectangleAsBlueGreenRedAndZero) {
  const Monitor mon2 = monitor("DISPLAY2").id.empty() ? Monitor{} : monitor("DISPLAY2");
  client.fill(0, 0, 3200, 1080, 0x000000);
  client.fill(1920, 0, 640, 1024, 0xFF0000);      // MON2, left half red
  client.fill(2560, 0, 640, 1024, 0x00FF00);      // right half green
  client.fill(1920, 1000, 1280, 24, 0x0000FF);    // bottom rows blue
  client.fill(1919, 0, 1, 1080, 0xFFFFFF);        // MON1's last column, outside MON2
  auto surface = capture->create_surface(1280, 1024);
  ASSERT_TRUE(surface) << surface.error().full_text();
  auto grabbed = (*surface)->grab(mon2);
  ASSERT_TRUE(grabbed) << grabbed.error().full_text();
  auto px = (*surface)->pixels();
  ASSERT_EQ(px.size(), 1280u * 1024u);
  EXPECT_EQ(px[0], 0x00FF0000u) << "bytes B, G, R, 0";
  EXPECT_EQ(px[639], 0x00FF0000u);
  EXPECT_EQ(px[640], 0x0000FF00u);
  EXPECT_EQ(px[1023 * 1280 + 5], 0x000000FFu);

  // One half of rows only.
  client.fill(1920, 0, 1280, 1024, 0x123456);
  ASSERT_TRUE((*surface)->grab_rows(mon2, 512, 512));
  px = (*surface)->pixels();
  EXPECT_EQ(px[0], 0x00FF0000u) << "the top half was not grabbed";
  EXPECT_EQ(px[512 * 1280], 0x00123456u);
  EXPECT_EQ(px[1023 * 1280 + 1279], 0x00123456u);
}

TEST_P(Capture, ScaledGrabAveragesAreas) {
  const Monitor mon2 = monitor("DISPLAY2");
  client.fill(1920, 0, 1280, 1024, 0xFFFFFF);
  for (int x = 1920; x < 3200; x += 2) client.fill(x, 0, 1, 512, 0x000000);  // top half: 1-pixel stripes
  auto surface = capture->create_surface(640, 512);
  ASSERT_TRUE(surface);
  ASSERT_TRUE((*surface)->grab(mon2));
  auto px = (*surface)->pixels();
  const std::uint32_t grey = px[100 * 640 + 100] & 0xFF;
  EXPECT_TRUE(grey == 127 || grey == 128) << "two columns into one: " << grey;
  EXPECT_EQ(px[100 * 640 + 100] & 0xFFFFFF, grey * 0x010101u);
  EXPECT_EQ(px[400 * 640 + 100] & 0xFFFFFF, 0xFFFFFFu);
}

TEST_P(Capture, MonitorCheckComparesAllSixFields) {
  Monitor mon2 = monitor("DISPLAY2");
  EXPECT_TRUE(capture->monitor_unchanged(mon2));
  for (auto change : {+[](Monitor& m) { m.left += 1; }, +[](Monitor& m) { m.width -= 2; },
                      +[](Monitor& m) { m.primary = !m.primary; }, +[](Monitor& m) { m.id = "DISPLAY9"; }}) {
    Monitor other = mon2;
    change(other);
    EXPECT_FALSE(capture->monitor_unchanged(other));
  }
  client.set_monitor("MON2", 1920, 0, 1024, 768);
  EXPECT_FALSE(capture->monitor_unchanged(mon2)) << "resized";
}

TEST_P(Capture, ProtocolErrorsFailTheGrabAndTheProcessGoesOn) {
  auto surface = capture->create_surface(640, 480);
  ASSERT_TRUE(surface);
  const Monitor outside{"DISPLAY7", 640, 480, 3000, 900, false};
  auto r = (*surface)->grab(outside);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "화면 캡처 실패");
  EXPECT_TRUE((*surface)->grab(Monitor{"DISPLAY7", 640, 480, 0, 0, false})) << "the connection still works";
}

TEST_P(Capture, LostServerFailsCapturesWithoutEndingTheProcess) {
  auto surface = capture->create_surface(640, 480);
  ASSERT_TRUE(surface);
  const Monitor m{"DISPLAY7", 640, 480, 0, 0, false};
  ASSERT_TRUE((*surface)->grab(m));
  xvfb.stop();
  EXPECT_FALSE((*surface)->grab(m));
  auto again = (*surface)->grab(m);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "GetDC failed");
  EXPECT_FALSE(capture->monitor_unchanged(m));
  auto listed = x11_monitor_lister()();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().text(), "Windows 모니터 목록을 읽을 수 없습니다.");
  auto made = capture->create_surface(64, 64);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(), "GetDC failed");
}

INSTANTIATE_TEST_SUITE_P(Paths, Capture, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("shm") : std::string("image_requests"); });

// A server that cannot reach this process's shared memory refuses the attach: plain image
// requests take over.
TEST(CaptureWithoutSharedMemory, FallsBackToImageRequests) {
  std::optional<Xvfb> xvfb;
  try {
    xvfb.emplace("640x480x24", /*private_ipc=*/true);
  } catch (const std::exception&) {
    GTEST_SKIP() << "no private IPC namespace here";
  }
  TestDisplay client;
  client.fill(0, 0, 64, 64, 0x0A0B0C);
  auto surface = x11_screen_capture()->create_surface(64, 64);
  ASSERT_TRUE(surface) << surface.error().full_text();
  ASSERT_TRUE((*surface)->grab(Monitor{"X", 64, 64, 0, 0, true}));
  EXPECT_EQ((*surface)->pixels()[0], 0x000A0B0Cu);
}

// The capture source on the real screen: full grab, then still-screen probes that notice a
// change in the bottom half.
TEST_F(TwoMonitors, CaptureSourceOnTheScreen) {
  const Monitor mon2 = monitor("DISPLAY2");
  client.fill(1920, 0, 1280, 1024, 0x224466);
  auto made = create_screen_source(EncoderRequest(mon2.id, EncoderTarget{20, 4'500'000, 1, false, false}), mon2, false);
  ASSERT_TRUE(made);
  ScreenSource& s = **made;
  auto screen = x11_screen_capture();
  Clock::TimePoint now{};
  auto first = screen_capture_frame(s, *screen, false, false, s.bitrate, now, false);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_FALSE(first->empty());
  EXPECT_EQ(s.previous[0], 0x224466u);
  now += std::chrono::seconds(3);
  ASSERT_TRUE(screen_capture_frame(s, *screen, false, false, s.bitrate, now, false));  // top probe
  client.fill(1920, 1000, 10, 10, 0xFFFFFF);
  now += std::chrono::milliseconds(200);
  auto seen = screen_capture_frame(s, *screen, false, false, s.bitrate, now, false);  // bottom probe
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->empty());
  EXPECT_EQ(s.previous[1000 * 1280], 0xFFFFFFu);
}

}  // namespace
}  // namespace tir
