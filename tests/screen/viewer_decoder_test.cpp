// The agent's decoding core: key frames, gaps and recovery, key-frame requests on the manual
// clock, the counters and console lines, the RGB conversion, and a run without a window.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "screen/picture_diff.h"
#include "screen/viewer_decoder.h"
#include "screen/vp8_encoder.h"

namespace tir {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSsrc = 0x1234;

// Encodes solid-colour pictures into VP8 frames.
class Stream {
 public:
  Stream(std::uint32_t w, std::uint32_t h)
      : w_(w), h_(h), enc_(*Vp8Encoder::create(vp8_config_for(w, h, 10, 1'000'000, false))), pixels_(std::size_t{w} * h),
        previous_(pixels_.size()), y_(pixels_.size()), u_(pixels_.size() / 4), v_(pixels_.size() / 4) {}

  ReceivedFrame next(std::uint32_t colour, bool key, bool after_loss = false) {
    std::fill(pixels_.begin(), pixels_.end(), colour);
    detect_and_convert(pixels_, previous_, Planes{y_, u_, v_}, w_, h_, false, nullptr, detected_simd_path());
    auto packets = enc_.encode(I420View{y_, u_, v_}, key);
    EXPECT_TRUE(packets && packets->size() == 1);
    ReceivedFrame f;
    f.data = std::make_shared<const std::vector<std::uint8_t>>(packets->front().begin(), packets->front().end());
    f.rtp_timestamp = ++number_ * 9000;
    f.ssrc = kSsrc;
    f.after_loss = after_loss;
    return f;
  }

 private:
  std::uint32_t w_, h_;
  Vp8Encoder enc_;
  std::vector<std::uint32_t> pixels_, previous_;
  std::vector<std::uint8_t> y_, u_, v_;
  std::uint32_t number_ = 0;
};

ReceivedFrame raw_frame(std::vector<std::uint8_t> bytes, bool after_loss = false) {
  ReceivedFrame f;
  f.data = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  f.ssrc = kSsrc;
  f.after_loss = after_loss;
  return f;
}

struct DecoderFixture : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<VideoReceiveStats> stats = std::make_shared<VideoReceiveStats>();
  std::vector<std::string> lines;
  std::unique_ptr<ViewerDecoder> decoder;

  void SetUp() override {
    auto made = ViewerDecoder::create(stats, [this](std::string_view l) { lines.emplace_back(l); }, clock, {});
    ASSERT_TRUE(made) << made.error().full_text();
    decoder = std::move(*made);
  }
  // One batch of the given frames.
  bool batch(std::vector<ReceivedFrame> frames) {
    decoder->begin_batch(frames.size());
    for (const auto& f : frames) EXPECT_TRUE(decoder->take(f));
    return decoder->end_batch();
  }
};

TEST_F(DecoderFixture, InterFramesBeforeTheFirstKeyFrameAskForOneAtMostEvery300ms) {
  Stream s(320, 180);
  const ReceivedFrame key = s.next(0xFF0000, true);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt) << "no SSRC seen yet";
  EXPECT_FALSE(batch({s.next(0xFF0000, false)}));
  EXPECT_EQ(decoder->key_frame_request_due(), kSsrc);
  clock.advance(299ms);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt);
  clock.advance(1ms);
  EXPECT_EQ(decoder->key_frame_request_due(), kSsrc) << "exactly 300 ms later";
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(stats->frames_decoded.load(), 0u);

  EXPECT_TRUE(batch({key}));
  EXPECT_EQ(lines, std::vector<std::string>{"VIDEO 320x180"});
  EXPECT_EQ(decoder->shown_frame(), key.rtp_timestamp);
  EXPECT_EQ(stats->frames_decoded.load(), 1u);
  clock.advance(1s);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt) << "synced and a picture less than 3 s ago";
}

TEST_F(DecoderFixture, GapSkipsInterFramesUntilTheNextKeyFrameThenRecovers) {
  Stream s(320, 180);
  batch({s.next(0x00FF00, true), s.next(0x00FF00, false)});
  EXPECT_EQ(stats->frames_decoded.load(), 2u);
  const ReceivedFrame lost = s.next(0x0000FF, false, /*after_loss=*/true);
  const ReceivedFrame next = s.next(0x0000FF, false);
  batch({lost, next});
  EXPECT_FALSE(decoder->synced());
  EXPECT_EQ(stats->frames_decoded.load(), 2u) << "inter frames after a gap are not decoded";
  EXPECT_EQ(decoder->key_frame_request_due(), kSsrc);
  const ReceivedFrame key = s.next(0x0000FF, true);
  batch({key});
  EXPECT_TRUE(decoder->synced());
  EXPECT_EQ(lines, (std::vector<std::string>{"VIDEO 320x180", "VIDEO recovered"}));
  EXPECT_EQ(decoder->shown_frame(), key.rtp_timestamp);
}

TEST_F(DecoderFixture, BadOrEmptyFramesUnsyncWithoutEndingTheRun) {
  Stream s(320, 180);
  batch({s.next(0x808080, true)});
  ASSERT_TRUE(decoder->synced());
  batch({raw_frame({})});
  EXPECT_FALSE(decoder->synced()) << "empty frame";

  batch({s.next(0x808080, true)});
  // Key-frame headers announcing 0 or 4097 in either dimension, a short one, a wrong start code.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x00, 0x00, 0xB4, 0x00},
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x01, 0x10, 0xB4, 0x00},
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0x01, 0x10},
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01},
      {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2B, 0x40, 0x01, 0xB4, 0x00},
  };
  for (const auto& bytes : bad) {
    batch({s.next(0x808080, true)});
    ASSERT_TRUE(decoder->synced());
    batch({raw_frame(bytes)});
    EXPECT_FALSE(decoder->synced());
  }
  // An undecodable key frame with a valid header.
  batch({s.next(0x808080, true)});
  batch({raw_frame({0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xB4, 0x00, 0xFF, 0xFF})});
  EXPECT_FALSE(decoder->synced());
  // A two-byte inter frame is dropped and leaves the sync as it was.
  batch({s.next(0x808080, true)});
  batch({raw_frame({0x01, 0x00})});
  EXPECT_TRUE(decoder->synced());
}

TEST_F(DecoderFixture, LargestPictureIsDecoded) {
  Stream s(4096, 4096);
  EXPECT_TRUE(batch({s.next(0x204060, true)}));
  EXPECT_EQ(lines, std::vector<std::string>{"VIDEO 4096x4096"});
}

TEST_F(DecoderFixture, StalledPictureAsksForAKeyFrameAfterMoreThanThreeSeconds) {
  Stream s(320, 180);
  batch({s.next(0x808080, true)});
  clock.advance(3s);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt) << "exactly 3 s";
  clock.advance(1ns);
  EXPECT_EQ(decoder->key_frame_request_due(), kSsrc);
  batch({s.next(0x808080, false)});
  clock.advance(300ms);
  EXPECT_EQ(decoder->key_frame_request_due(), std::nullopt) << "a picture came";
}

TEST_F(DecoderFixture, CountersAndPicture) {
  Stream s(320, 180);
  std::vector<ReceivedFrame> frames{s.next(0xFF0000, true), s.next(0xFF0000, false), s.next(0xFF0000, false)};
  decoder->begin_batch(5);
  for (const auto& f : frames) ASSERT_TRUE(decoder->take(f));
  clock.advance(3ms);
  EXPECT_TRUE(decoder->end_batch());
  EXPECT_EQ(stats->frames_decoded.load(), 3u);
  EXPECT_EQ(stats->peak_backlog.load(), 5u);
  EXPECT_EQ(stats->peak_decode_us.load(), 1000u) << "3 ms over 3 pictures";
  decoder->begin_batch(2);
  EXPECT_FALSE(decoder->end_batch()) << "an empty batch converts nothing";
  EXPECT_EQ(stats->peak_backlog.load(), 5u) << "a peak only rises";

  const RgbPicture& pic = decoder->picture();
  ASSERT_EQ(pic.width, 320u);
  ASSERT_EQ(pic.height, 180u);
  const std::uint32_t px = pic.pixels[90 * 320 + 160];
  EXPECT_GE((px >> 16) & 0xFF, 240u);
  EXPECT_LE((px >> 8) & 0xFF, 15u);
  EXPECT_LE(px & 0xFF, 15u);
}

TEST(RgbConversion, LimitedRangeEndsAndClamping) {
  struct Row {
    std::uint8_t y, u, v;
    std::uint32_t rgb;
  };
  for (const Row& r : {Row{16, 128, 128, 0x000000}, Row{235, 128, 128, 0xFFFFFF}, Row{0, 128, 128, 0x000000},
                       Row{255, 128, 128, 0xFFFFFF}, Row{82, 90, 240, 0xFF0100}, Row{126, 128, 128, 0x808080}}) {
    const std::uint8_t y[2] = {r.y, r.y};
    std::uint32_t out[2] = {1, 1};
    i420_to_rgb(y, 2, &r.u, 1, &r.v, 1, 2, 1, out);
    EXPECT_EQ(out[0], r.rgb) << int(r.y) << " " << int(r.u) << " " << int(r.v);
    EXPECT_EQ(out[1], r.rgb) << "two pixels share one chroma sample";
  }
}

TEST(FrameOrder, WrapsAroundThirtyTwoBits) {
  EXPECT_TRUE(frame_at_or_after(10, 10));
  EXPECT_TRUE(frame_at_or_after(11, 10));
  EXPECT_FALSE(frame_at_or_after(9, 10));
  EXPECT_TRUE(frame_at_or_after(0, 4294967295u));
  EXPECT_FALSE(frame_at_or_after(4294967295u, 0));
}

// ---- a run without a window ----

struct HeadlessRun {
  ManualClock clock;
  std::shared_ptr<VideoReceiveStats> stats = std::make_shared<VideoReceiveStats>();
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> requests;

  HeadlessViewerIo io(Receiver<ReceivedFrame> rx, std::function<bool(std::uint32_t)> request = nullptr) {
    HeadlessViewerIo io;
    io.frames = std::move(rx);
    io.stats = stats;
    io.lines = [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
    io.request_key_frame = request ? std::move(request) : [this](std::uint32_t ssrc) {
      std::lock_guard lock(mu);
      requests.push_back(ssrc);
      return true;
    };
    return io;
  }
};

TEST(HeadlessViewer, DecodesUntilTheSessionDropsTheQueue) {
  HeadlessRun run;
  auto [tx, rx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  Stream s(320, 180);
  std::atomic<bool> stop{false};
  Status result;
  std::thread viewer([&] { result = run_headless_viewer(run.io(std::move(rx)), run.clock, stop); });
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(tx.blocking_send(s.next(0x102030 + i, i % 10 == 0)));
    run.stats->wake_viewer();
  }
  tx = Sender<ReceivedFrame>();  // the session drops the peer
  viewer.join();
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_EQ(run.lines, std::vector<std::string>{"VIDEO 320x180"});
  EXPECT_EQ(run.stats->frames_decoded.load(), 40u) << "every frame queued before the end is decoded";
  EXPECT_TRUE(run.requests.empty());
}

TEST(HeadlessViewer, AsksForKeyFramesAndEndsWhenTheSessionStopsListening) {
  HeadlessRun run;
  auto [tx, rx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  Stream s(320, 180);
  ASSERT_TRUE(tx.try_send(s.next(1, true)));  // taken by the encoder, never sent
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  auto io = run.io(std::move(rx), [&](std::uint32_t ssrc) {
    EXPECT_EQ(ssrc, kSsrc);
    return ++asked < 3;
  });
  // Drop the key frame: the run starts with an inter frame.
  (void)io.frames.try_recv();
  ASSERT_TRUE(tx.try_send(s.next(2, false)));
  Status result;
  std::thread viewer([&] { result = run_headless_viewer(std::move(io), run.clock, stop); });
  while (asked.load() < 3) {
    run.clock.advance(300ms);
    std::this_thread::sleep_for(2ms);
  }
  viewer.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(asked.load(), 3) << "the third refused request ended the run";
  EXPECT_TRUE(run.lines.empty());
}

TEST(HeadlessViewer, StopsOnRequest) {
  HeadlessRun run;
  auto [tx, rx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  std::atomic<bool> stop{false};
  Status result = fail("not run");
  std::thread viewer([&] { result = run_headless_viewer(run.io(std::move(rx)), run.clock, stop); });
  stop = true;
  viewer.join();
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace tir
