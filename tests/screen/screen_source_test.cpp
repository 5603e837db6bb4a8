// Capture sources: fixture and blank pictures, the surface and its size rule, the monitor
// check, still-screen probes, input notes, the encode step's timing (least gaps, key frames,
// refinement, long runs), console pictures, labels and pruning.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "screen/screen_source.h"
#include "support/fake_screen.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using testing::FakeScreen;
using Grab = FakeScreen::Grab;

bool is_key(const EncodedPackets& p) { return !p.empty() && !p.front().empty() && (p.front()[0] & 1) == 0; }

struct SourceTest : ::testing::Test {
  Clock::TimePoint now = Clock::TimePoint{} + 1000h;
  FakeScreen screen{3200, 1080};
  std::unique_ptr<ScreenSource> s;

  void make(Monitor m, EncoderTarget t, bool fixture = false) {
    auto made = create_screen_source(EncoderRequest(m.id, t), m, fixture);
    ASSERT_TRUE(made) << made.error().full_text();
    s = std::move(*made);
  }
  // A 320 × 180 source encoding at its own size, pictures set in `frame`.
  void make_small(std::uint32_t fps = 10, std::uint32_t bitrate = 1'000'000, bool refine = true, bool cbr = false) {
    make(Monitor{"DISPLAY1", 320, 180, 0, 0, true}, EncoderTarget{fps, bitrate, 0, refine, cbr});
    s->frame.assign(320 * 180, 0x202020);
  }
  Result<EncodedPackets> step(bool force = false, bool requested = false, bool blank = false) {
    return screen_encode_step(*s, force, requested, s->bitrate, now, blank, nullptr);
  }
  Result<EncodedPackets> capture(bool force = false, bool requested = false, bool blank = false) {
    return screen_capture_frame(*s, screen, force, requested, s->bitrate, now, blank);
  }
  // Gives the source another encoded size (its encoder stays: encoding then fails).
  void resize(std::uint32_t w, std::uint32_t h) {
    s->width = w;
    s->height = h;
    s->previous.assign(std::size_t{w} * h, 0);
    s->y_plane.assign(std::size_t{w} * h, 0);
    s->u_plane.assign(std::size_t{w} * h / 4, 0);
    s->v_plane.assign(std::size_t{w} * h / 4, 0);
  }
  // Changes one tile of the source's own picture.
  void touch(std::uint32_t x = 0, std::uint32_t y = 0) { s->frame[y * 320 + x] ^= 0x00FFFFFF; }
  void touch_much() {
    for (auto& px : s->frame) px += 0x010101;
  }
};

// ---- pictures this layer makes itself ----

TEST_F(SourceTest, FixturePicturesNeverTouchTheScreen) {
  screen.unchanged = false;
  screen.surface_error = "must not be called";
  make(Monitor{"DISPLAY1", 320, 180, 0, 0, true}, EncoderTarget{10, 1'000'000, 0, true, false}, true);
  auto r = capture();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_TRUE(is_key(*r));
  EXPECT_EQ(s->frame[0], kFixturePrimaryLeftColour);
  EXPECT_EQ(s->frame[159], kFixturePrimaryLeftColour);
  EXPECT_EQ(s->frame[160], kFixturePrimaryRightColour);
  EXPECT_EQ(s->frame[179 * 320 + 319], kFixturePrimaryRightColour);

  make(Monitor{"DISPLAY2", 180, 320, -180, -70, false}, EncoderTarget{10, 1'000'000, 0, true, false}, true);
  ASSERT_TRUE(capture());
  EXPECT_EQ(s->frame.front(), kFixtureOtherColour);
  EXPECT_EQ(s->frame.back(), kFixtureOtherColour);
  EXPECT_EQ(screen.monitor_checks, 0);
  EXPECT_EQ(screen.surfaces_made, 0);
  EXPECT_TRUE(screen.grabs.empty());
}

TEST_F(SourceTest, PauseShowsTheBlankPictureOnceAndFreesTheSurface) {
  make(Monitor{"DISPLAY1", 320, 180, 0, 0, true}, EncoderTarget{10, 1'000'000, 0, true, false});
  ASSERT_TRUE(capture());
  EXPECT_EQ(screen.surfaces_alive, 1);

  now += 100ms;
  auto first = capture(false, false, true);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->empty()) << "the blank picture is sent";
  EXPECT_EQ(screen.surfaces_alive, 0);
  EXPECT_EQ(s->frame.front(), kBlankColour);
  EXPECT_EQ(s->previous.front(), kBlankColour);
  EXPECT_EQ(s->encoder.rate().max_quantizer, 63u) << "normal quantizers";
  EXPECT_FALSE(s->refine_at) << "no refinement while paused";

  s->frame.front() = 1;  // later paused steps leave the picture alone and convert nothing
  const auto grabs = screen.grabs.size();
  for (int i = 0; i < 3; ++i) {
    now += 100ms;
    ASSERT_TRUE(capture(false, false, true));
  }
  EXPECT_EQ(s->frame.front(), 1u);
  EXPECT_EQ(s->previous.front(), kBlankColour);
  EXPECT_EQ(screen.grabs.size(), grabs);

  now += 100ms;
  ASSERT_TRUE(capture());
  EXPECT_EQ(screen.surfaces_made, 2) << "the first capture after the pause builds a new surface";
}

// ---- surface and monitor check ----

TEST_F(SourceTest, SurfaceSizeRule) {
  struct Row {
    std::uint32_t w, h;
    bool ok;
  };
  for (const Row& r : {Row{2, 2, true}, Row{3840, 2160, true}, Row{3841, 2, false}, Row{1, 100, false},
                       Row{3840, 2161, false}, Row{2160, 3840, true}, Row{3840, 3840, false}}) {
    make(Monitor{"DISPLAY1", 320, 180, 0, 0, true}, EncoderTarget{10, 1'000'000, 0, true, false});
    resize(r.w, r.h);
    const int made = screen.surfaces_made;
    auto result = capture();
    if (r.ok) {
      EXPECT_EQ(screen.surfaces_made, made + 1) << r.w << "x" << r.h;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(),
                "Condition failed: `(2..=3840).contains(&width) && (2..=3840).contains(&height) && width * height\n"
                "<= 3840 * 2160`");
      EXPECT_EQ(screen.surfaces_made, made) << "nothing made for a refused size";
      EXPECT_FALSE(s->surface);
    }
  }
}

TEST_F(SourceTest, CaptureFailuresKeepTheEncodeStateAndTheSurface) {
  make(Monitor{"DISPLAY1", 320, 180, 0, 0, true}, EncoderTarget{10, 1'000'000, 0, true, false});
  screen.surface_error = std::string(kCaptureSurfaceFailedText);
  auto r = capture();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kCaptureSurfaceFailedText);
  screen.surface_error.clear();

  ASSERT_TRUE(capture());
  const auto encoded = s->last_encoded;
  screen.unchanged = false;  // moved, resized, renamed, gone or no longer primary
  now += 100ms;
  r = capture();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "모니터 구성이 변경되었습니다.");
  EXPECT_TRUE(s->surface) << "surface kept";

  screen.unchanged = true;
  screen.grab_error = std::string(kCaptureFailedText);
  r = capture();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "화면 캡처 실패");
  EXPECT_EQ(s->last_encoded, encoded) << "no encode state changes";
  EXPECT_TRUE(s->surface);
}

TEST_F(SourceTest, StillScreenProbesAlternateHalvesUntilAChange) {
  make(Monitor{"DISPLAY1", 1920, 1080, 0, 0, true}, EncoderTarget{20, 4'500'000, 1, false, false});
  screen.fill(0x336699);
  ASSERT_TRUE(capture());
  EXPECT_EQ(screen.grabs, (std::vector<Grab>{{true, 0, 1080}}));
  now += 2s;  // still from now on (no refinement: not allowed for this request)
  screen.grabs.clear();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(capture());
    now += 200ms;
  }
  EXPECT_EQ(screen.grabs, (std::vector<Grab>{{false, 0, 540}, {false, 540, 540}, {false, 0, 540}, {false, 540, 540}}));

  screen.grabs.clear();
  screen.at(100, 1000) = 0xFFFFFF;  // bottom half
  ASSERT_TRUE(capture());           // top probe: unchanged
  ASSERT_TRUE(capture());           // bottom probe: changed, then the whole monitor
  EXPECT_EQ(screen.grabs, (std::vector<Grab>{{false, 0, 540}, {false, 540, 540}, {true, 0, 1080}}));
  EXPECT_EQ(s->previous[1000 * 1920 + 100], 0xFFFFFFu);
}

TEST_F(SourceTest, KeyFrameWishesAndScalingAlwaysGrabTheWholeMonitor) {
  make(Monitor{"DISPLAY1", 1920, 1080, 0, 0, true}, EncoderTarget{20, 4'500'000, 1, false, false});
  ASSERT_TRUE(capture());
  now += 3s;
  screen.grabs.clear();
  ASSERT_TRUE(capture(true, false));
  ASSERT_TRUE(capture(false, true));
  s->key_frame_pending = true;
  ASSERT_TRUE(capture());
  s->key_frame_pending = false;
  s->borrowed_frame = true;
  ASSERT_TRUE(capture());
  EXPECT_EQ(screen.grabs, (std::vector<Grab>(4, Grab{true, 0, 1080})));

  make(Monitor{"DISPLAY1", 1920, 1080, 0, 0, true}, EncoderTarget{10, 1'600'000, 0, false, false});
  ASSERT_EQ(s->width, 1280u);
  screen.grabs.clear();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(capture());
    now += 3s;
  }
  EXPECT_EQ(screen.grabs, (std::vector<Grab>(3, Grab{true, 0, 720}))) << "a scaled surface is never probed";
}

TEST_F(SourceTest, InputNotesKeepTheSourceAwake) {
  make_small(10, 1'000'000, /*refine=*/false);
  ASSERT_TRUE(step());
  now += 3s;
  EXPECT_TRUE(screen_source_still(*s, now));
  s->next_due.reset();
  screen_note_input_activity(*s, now);
  EXPECT_EQ(s->next_due, now) << "a new burst pulls the capture to now";
  EXPECT_FALSE(screen_source_still(*s, now));
  s->next_due.reset();
  now += 100ms;
  screen_note_input_activity(*s, now);
  EXPECT_FALSE(s->next_due) << "inside the burst";
  now += 449ms;
  EXPECT_FALSE(screen_source_still(*s, now));
  EXPECT_TRUE(screen_capture_wanted(*s, now));
  now += 1ms;
  EXPECT_TRUE(screen_source_still(*s, now));
  EXPECT_FALSE(screen_capture_wanted(*s, now));
  screen_note_input_activity(*s, now);
  EXPECT_EQ(s->next_due, now) << "450 ms without notes: a new burst";

  make_small(1, 1'000'000, false);
  ASSERT_TRUE(step());
  screen_note_input_activity(*s, now);
  EXPECT_FALSE(s->next_due) << "never for 1 fps";
}

// ---- encode step ----

TEST_F(SourceTest, FirstStepConvertsEverythingAndMakesAKeyFrame) {
  make_small();
  auto r = step();
  ASSERT_TRUE(r);
  EXPECT_TRUE(is_key(*r));
  EXPECT_EQ(s->previous, s->frame);
  EXPECT_EQ(s->changed_since_refine, 320u * 180u);
  EXPECT_EQ(s->change_run_start, now);
  EXPECT_TRUE(s->last_dirty);
  EXPECT_EQ(s->last_key_frame, now);
}

TEST_F(SourceTest, UnchangedPicturesWaitForTheLeastGap) {
  make_small(10, 1'000'000, /*refine=*/false);
  ASSERT_TRUE(step());
  now += 100ms;
  auto second = step();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->empty()) << "the step after a change encodes once more";
  EXPECT_FALSE(s->last_dirty);
  now += 199ms;
  EXPECT_TRUE(step()->empty());
  now += 1ms;
  EXPECT_FALSE(step()->empty()) << "200 ms after the last one";
  // Still (2 s without change): 2100 ms after the last frame.
  const auto last = *s->last_encoded;
  now = *s->last_change + 2s;
  ASSERT_TRUE(screen_source_still(*s, now));
  EXPECT_TRUE(step()->empty());
  now = last + 2099ms;
  EXPECT_TRUE(step()->empty());
  now = last + 2100ms;
  EXPECT_FALSE(step()->empty());
}

TEST_F(SourceTest, LeastGapDependsOnRestAndTheLastKeyFrame) {
  struct Case {
    const char* what;
    bool refine_allowed;
    Clock::Duration key_age;  // age of the last key frame when the step runs
    bool still;
    Clock::Duration gap;
  };
  const Case cases[] = {
      {"refinement allowed, recent key frame", true, 1499ms, false, 90ms},
      {"refinement allowed, key frame 1.5 s old", true, 1500ms, false, 200ms},
      {"no refinement", false, 100ms, false, 200ms},
      {"still", true, 100ms, true, 2100ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_small(10, 1'000'000, c.refine_allowed);
    ASSERT_TRUE(step());
    now += 10ms;
    ASSERT_FALSE(step()->empty()) << "the step after a change encodes once more";
    s->refine_at.reset();  // no refinement in the way
    const auto last = *s->last_encoded;
    auto probe = [&](Clock::Duration after) {
      now = last + after;
      s->last_key_frame = now - c.key_age;
      if (c.still) s->last_change = now - 2s;
      auto r = step();
      EXPECT_TRUE(r);
      return r ? r->size() : 0u;
    };
    EXPECT_EQ(probe(c.gap - 1ms), 0u);
    EXPECT_GT(probe(c.gap), 0u);
  }
}

TEST_F(SourceTest, NextCaptureFollowsTheFrameRateRestAndTheCaptureBudget) {
  struct Case {
    const char* what;
    std::function<void(ScreenSource&, Clock::TimePoint)> arrange;
    Clock::Duration spent;
    std::size_t requests;
    Clock::Duration next;
  };
  const Case cases[] = {
      {"moving: the frame interval", [](ScreenSource& x, auto t) { x.last_dirty = true; x.last_change = t; }, 0ms, 1, 50ms},
      {"150 ms without change: 10 fps", [](ScreenSource& x, auto t) { x.last_change = t - 150ms; }, 0ms, 1, 100ms},
      {"149 ms without change", [](ScreenSource& x, auto t) { x.last_change = t - 149ms; }, 0ms, 1, 50ms},
      {"refined encoder: 10 fps", [](ScreenSource& x, auto t) { x.refine_configured = true; x.last_change = t; }, 0ms, 1,
       100ms},
      {"resting, grabbed at the monitor's size", [](ScreenSource& x, auto t) { x.last_change = t - 2s; }, 0ms, 1, 180ms},
      {"resting, no surface", [](ScreenSource& x, auto t) { x.last_change = t - 2s; x.surface.reset(); }, 0ms, 1, 360ms},
      {"resting with a refinement waiting", [](ScreenSource& x, auto t) { x.last_change = t - 2s; x.refine_at = t + 300ms; },
       0ms, 1, 100ms},
      {"a refinement due sooner pulls it in",
       [](ScreenSource& x, auto t) { x.last_change = t - 150ms; x.refine_at = t + 30ms; }, 0ms, 1, 30ms},
      {"remote input keeps the frame interval",
       [](ScreenSource& x, auto t) { x.last_change = t - 2s; x.input_quiet_until = t + 100ms; }, 0ms, 1, 50ms},
      {"a pending key frame keeps the frame interval",
       [](ScreenSource& x, auto t) { x.last_change = t - 2s; x.key_frame_pending = true; }, 0ms, 1, 50ms},
      {"a late capture counts from its due time",
       [](ScreenSource& x, auto t) { x.last_dirty = true; x.next_due = t - 30ms; }, 0ms, 1, 20ms},
      {"budget: 2 requests of 30 ms", [](ScreenSource& x, auto) { x.last_dirty = true; }, 30ms, 2, 80ms},
      {"budget below a resting interval", [](ScreenSource& x, auto t) { x.last_change = t - 2s; x.surface.reset(); }, 10ms,
       3, 360ms},
      {"one frame a second", [](ScreenSource& x, auto) { x.fps = 1; x.last_dirty = true; }, 0ms, 1, 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_small(20);
    s->surface = *screen.create_surface(320, 180);
    c.arrange(*s, now);
    screen_schedule_next(*s, now, c.spent, c.requests);
    EXPECT_EQ(s->next_due, now + c.next);
  }
}

TEST_F(SourceTest, RequestedKeyFramesComeAtLeast300msAfterTheLastOne) {
  make_small(10, 1'000'000, false);
  const auto key_time = now;
  ASSERT_TRUE(step());
  now = key_time + 100ms;
  EXPECT_FALSE(is_key(*step(false, true)));
  EXPECT_TRUE(s->key_frame_pending);
  now = key_time + 200ms;
  EXPECT_FALSE(is_key(*step()));
  now = key_time + 300ms;
  EXPECT_TRUE(is_key(*step()));
  EXPECT_FALSE(s->key_frame_pending);

  // While paused and unchanged a request still forces an encode.
  now += 100ms;
  ASSERT_TRUE(step(false, false, true));
  for (int i = 0; i < 5; ++i) {
    now += 100ms;
    step(false, false, true);
  }
  now += 100ms;
  auto r = step(false, true, true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(is_key(*r));
}

TEST_F(SourceTest, PeriodicKeyFrames) {
  struct Row {
    const char* what;
    std::uint32_t fps;
    bool cbr;
    bool moving;
    Clock::Duration every;
  };
  for (const Row& r : {Row{"moving, CBR, 10 fps", 10, true, true, 13s}, Row{"moving, CBR, 15 fps", 15, true, true, 9s},
                       Row{"moving, VBR", 10, false, true, 5s}, Row{"still", 10, false, false, 60s}}) {
    make_small(r.fps, 1'000'000, false, r.cbr);
    const auto start = now;
    ASSERT_TRUE(step());
    std::vector<Clock::Duration> keys;
    const Clock::Duration tick = r.moving ? 100ms : 1s;
    while (now - start < r.every * 2 + 500ms) {
      now += tick;
      if (r.moving) touch(static_cast<std::uint32_t>((now - start) / tick % 300));
      // The step's own decisions (libvpx may add key frames of its own: its key-frame
      // distance stays at the default).
      const auto before = s->last_key_frame;
      ASSERT_TRUE(step());
      if (s->last_key_frame != before) keys.push_back(now - start);
    }
    EXPECT_EQ(keys, (std::vector<Clock::Duration>{r.every, r.every * 2})) << r.what;
  }
}

TEST_F(SourceTest, RefinementRepaintsARestingScreenOnce) {
  make_small(10, 1'000'000, true);
  const auto start = now;
  ASSERT_TRUE(step());  // everything changed: at least one eighth of the picture
  EXPECT_EQ(s->refine_at, start + 350ms);
  now = start + 100ms;
  touch_much();
  ASSERT_TRUE(step());
  EXPECT_EQ(s->refine_at, start + 450ms) << "a further change pushes it back";
  now = start + 449ms;
  EXPECT_FALSE(is_key(*step()));
  now = start + 450ms;
  auto refined = step();
  ASSERT_TRUE(refined);
  EXPECT_TRUE(is_key(*refined)) << "the refinement is a key frame";
  EXPECT_EQ(s->encoder.rate().max_quantizer, 12u);
  EXPECT_TRUE(s->refine_configured);
  EXPECT_FALSE(s->refine_at);
  EXPECT_EQ(s->last_refine, now);
  EXPECT_EQ(s->changed_since_refine, 0u);

  // Small changes afterwards: below one eighth in total, still refined, nothing scheduled.
  for (int i = 0; i < 5; ++i) {
    now += 100ms;
    touch(64 * static_cast<std::uint32_t>(i));
    ASSERT_TRUE(step());
    EXPECT_EQ(s->encoder.rate().max_quantizer, 12u);
    EXPECT_FALSE(s->refine_at);
  }
  // Enough change: back to the normal quantizers, a new refinement no sooner than 2 s after the last.
  now += 100ms;
  touch_much();
  ASSERT_TRUE(step());
  EXPECT_EQ(s->encoder.rate().max_quantizer, 63u);
  EXPECT_EQ(s->refine_at, start + 450ms + 2s);
}

TEST_F(SourceTest, LongRunDropsADueRefinementWhoseLastFrameFitTheBudget) {
  for (bool fits : {true, false}) {
    // The budget is bitrate / (fps × 8) bytes: 12,500 bytes, or 125 bytes.
    make_small(10, fits ? 1'000'000 : 10'000, true);
    const auto start = now;
    ASSERT_TRUE(step());
    for (int i = 1; i <= 20; ++i) {  // a 2-second scroll of small changes
      now = start + i * 100ms;
      touch(64 * static_cast<std::uint32_t>(i % 5), 16 * static_cast<std::uint32_t>(i % 11));
      ASSERT_TRUE(step());
    }
    now = start + 2000ms + 350ms;
    auto r = step();
    ASSERT_TRUE(r);
    if (fits) {
      EXPECT_FALSE(is_key(*r)) << "dropped";
      EXPECT_FALSE(s->refine_at);
      EXPECT_EQ(s->last_refine, now);
      EXPECT_EQ(s->changed_since_refine, 0u);
    } else {
      EXPECT_GT(s->last_frame_bytes, 125u);
      EXPECT_TRUE(is_key(*r)) << "stays due and is made";
      EXPECT_EQ(s->encoder.rate().max_quantizer, 12u);
    }
  }
}

TEST_F(SourceTest, ReconfiguresOnlyWhenTheTargetOrRefinementChanges) {
  make_small(10, 1'000'000, false);
  ASSERT_TRUE(step());
  EXPECT_EQ(s->encoder.rate().target_kbps, 1000u);
  now += 100ms;
  touch();
  ASSERT_TRUE(screen_encode_step(*s, false, false, 700'999, now, false, nullptr));
  EXPECT_EQ(s->configured_bitrate, 700'999u);
  EXPECT_EQ(s->encoder.rate().target_kbps, 700u);
}

TEST_F(SourceTest, DonorPictureIsTakenWithItsPlanes) {
  make_small();
  auto donor = std::move(s);
  donor->frame.assign(320 * 180, 0x445566);
  s = std::move(donor);
  ASSERT_TRUE(step());
  donor = std::move(s);
  make_small();
  auto r = screen_encode_step(*s, false, false, s->bitrate, now, false, donor.get());
  ASSERT_TRUE(r);
  EXPECT_TRUE(s->borrowed_frame);
  EXPECT_EQ(s->previous, donor->previous);
  EXPECT_EQ(s->y_plane, donor->y_plane);
  EXPECT_EQ(s->u_plane, donor->u_plane);

  make(Monitor{"DISPLAY1", 640, 360, 0, 0, true}, EncoderTarget{10, 1'000'000, 0, true, false});
  EXPECT_FALSE(screen_encode_step(*s, false, false, s->bitrate, now, false, donor.get())) << "another size";
}

// ---- console pictures ----

TEST_F(SourceTest, ConsolePicturesAreCopiedOrScaledByNearestNeighbour) {
  make(Monitor{"CONSOLE-1", 1024, 768, 0, 0, true}, EncoderTarget{10, 1'600'000, 1, false, false});
  ASSERT_EQ(s->width, 1024u);
  std::vector<std::uint32_t> picture(1024 * 768);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint32_t>(i) & 0xFFFFFF;
  ASSERT_TRUE(screen_encode_external_frame(*s, picture, false, false, s->bitrate, now));
  EXPECT_EQ(s->frame, picture);

  // An 800 × 600 source of the same console.
  make(Monitor{"CONSOLE-1", 1024, 768, 0, 0, true}, EncoderTarget{10, 1'600'000, 0, false, false});
  resize(800, 600);
  s->encoder = *Vp8Encoder::create(vp8_config_for(800, 600, 10, 1'600'000, false));
  ASSERT_TRUE(screen_encode_external_frame(*s, picture, false, false, s->bitrate, now));
  for (std::uint32_t y : {0u, 1u, 299u, 599u}) {
    for (std::uint32_t x : {0u, 3u, 799u}) {
      EXPECT_EQ(s->frame[y * 800 + x], picture[(768 * y / 600) * 1024 + x * 1024 / 800]) << x << "," << y;
    }
  }

  const auto frame = s->frame;
  const auto encoded = s->last_encoded;
  picture.pop_back();
  auto r = screen_encode_external_frame(*s, picture, false, false, s->bitrate, now + 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "화면 크기가 변경되었습니다.");
  EXPECT_EQ(s->frame, frame);
  EXPECT_EQ(s->last_encoded, encoded);
}

// ---- labels and pruning ----

TEST(MonitorLabel, Templates) {
  struct Row {
    Monitor m;
    const char* label;
  };
  for (const Row& r : {Row{{"DISPLAY1", 1920, 1080, 0, 0, true}, "모니터 1 (주 모니터) · 1920×1080"},
                       Row{{"DISPLAY12", 1280, 1024, 1920, 0, false}, "모니터 12 · 1280×1024"},
                       Row{{"DISPLAY", 800, 600, 0, 0, false}, "모니터  · 800×600"},
                       Row{{"CONSOLE-3", 1024, 768, 0, 0, true}, "Windows 화면 · 1024×768"},
                       Row{{"CONSOLE-", 1024, 768, 0, 0, false}, "Windows 화면 · 1024×768"},
                       Row{{"CONSOLE", 640, 480, 0, 0, false}, "모니터 CONSOLE · 640×480"},
                       Row{{"DISPLAYDISPLAY2", 640, 480, 0, 0, false}, "모니터 DISPLAY2 · 640×480"},
                       Row{{"MON1", 640, 480, 0, 0, true}, "모니터 MON1 (주 모니터) · 640×480"}}) {
    EXPECT_EQ(screen_monitor_label(r.m), r.label) << r.m.id;
  }
}

TEST(PruneSources, RemovesSourcesOfMovedOrVanishedMonitors) {
  const Monitor one{"DISPLAY1", 320, 180, 0, 0, true};
  const Monitor two{"DISPLAY2", 320, 180, 320, 0, false};
  CaptureSources sources;
  const EncoderTarget t{10, 1'000'000, 0, true, false};
  for (const Monitor& m : {one, two}) sources.emplace(EncoderRequest(m.id, t), *create_screen_source(EncoderRequest(m.id, t), m, false));
  prune_monitor_capture_states(sources, {one, two});
  EXPECT_EQ(sources.size(), 2u);
  Monitor moved = two;
  moved.left = 640;
  prune_monitor_capture_states(sources, {one, moved});
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources.begin()->second->monitor, one);
  prune_monitor_capture_states(sources, {});
  EXPECT_TRUE(sources.empty());
}

}  // namespace
}  // namespace tir
