// The desktop worker's request handling, over a connected pipe pair with a fake screen and a
// recording injector on a manual clock.
#include "app/desktop_worker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "console/desktop_pipe.h"
#include "support/eventually.h"
#include "support/fake_screen.h"
#include "support/recording_input_injector.h"

namespace tir {
namespace {

using desktop::Capture;
using desktop::Input;

TEST(WorkerPictureSize, ScalesDownToFitEvenAndAtLeastTwo) {
  struct Row {
    std::int32_t w, h;
    std::uint32_t pw, ph;
  };
  const std::vector<Row> rows = {
      {3840, 2160, 1920, 1080}, {2560, 1440, 1920, 1080}, {1920, 1200, 1728, 1080}, {3440, 1440, 1920, 802},
      {1366, 768, 1366, 768},   {1365, 768, 1364, 768},   {3, 3, 2, 2},             {1920, 1080, 1920, 1080},
      {1, 1, 2, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    EXPECT_EQ(worker_picture_size(r.w, r.h), std::make_pair(r.pw, r.ph));
  }
}

TEST(WorkerDesktopAttach, TheDisplayIsTheOnlyDesktop) {
  WorkerDesktop desktop;
  EXPECT_TRUE(attach_input_desktop(desktop));
  EXPECT_FALSE(attach_input_desktop(desktop));
  EXPECT_FALSE(attach_input_desktop(desktop));
}

class WorkerTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto p = LocalPipe::pair(rt_->executor());
    ASSERT_TRUE(p);
    host_ = std::move(p->first);
    worker_end_ = std::move(p->second);
    screen_->fill(0xff102030);
    monitors_ = {Monitor{"DISPLAY1", 8, 6, 0, 0, true}};
  }
  void TearDown() override {
    host_.close();
    if (worker_) (void)worker_.join_blocking();
  }
  void start() {
    WorkerPlatform p;
    p.clock = &clock_;
    p.monitors = [this]() -> Result<std::vector<Monitor>> {
      std::lock_guard lk(mu_);
      if (!list_error_.empty()) return fail(list_error_);
      return monitors_;
    };
    p.capture = screen_;
    p.input = input_;
    worker_ = spawn(rt_->executor(), serve_desktop_worker(worker_end_, std::move(p)));
  }
  Result<ConsoleExchange> exchange(const desktop::Request& r) { return rt_->block_on(console_exchange(host_, r)); }
  Status finish() {
    auto r = worker_.join_blocking();
    EXPECT_TRUE(r);
    return r ? *r : Status{};
  }
  void set_monitors(std::vector<Monitor> m) {
    std::lock_guard lk(mu_);
    monitors_ = std::move(m);
  }
  static nlohmann::json act(std::string type) { return nlohmann::json{{"type", std::move(type)}}; }

  std::unique_ptr<Runtime> rt_ = Runtime::single_threaded();
  ManualClock clock_;
  LocalPipe host_, worker_end_;
  std::shared_ptr<testing::FakeScreen> screen_ = std::make_shared<testing::FakeScreen>(3840, 2160);
  std::shared_ptr<testing::RecordingInputInjector> input_ = std::make_shared<testing::RecordingInputInjector>();
  std::mutex mu_;
  std::vector<Monitor> monitors_;
  std::string list_error_;
  JoinHandle<Status> worker_;
};

TEST_F(WorkerTest, FirstRequestWhateverItIsAnswersGenerationOne) {
  start();
  auto r = exchange(Input{0, act("move")});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->generation, 1u);
  EXPECT_EQ(r->width, 8u);
  EXPECT_EQ(r->height, 6u);
  EXPECT_TRUE(r->pixels.empty());
}

TEST_F(WorkerTest, CaptureSendsTheScaledPrimaryMonitor) {
  set_monitors({Monitor{"DISPLAY2", 100, 100, 3840, 0, false}, Monitor{"DISPLAY1", 3840, 2160, 0, 0, true}});
  for (int x : {3838, 3839})
    for (int y : {2158, 2159}) screen_->at(x, y) = 0xff0000ff;
  start();
  auto r = exchange(Capture{});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->width, 1920u);
  EXPECT_EQ(r->height, 1080u);
  ASSERT_EQ(r->pixels.size(), 1920u * 1080u);
  EXPECT_EQ(r->pixels.front(), 0xff102030u);
  EXPECT_EQ(r->pixels.back(), 0xff0000ffu);
  // The surface is kept for the next capture.
  ASSERT_TRUE(exchange(Capture{}));
  EXPECT_EQ(screen_->surfaces_made, 1);
}

TEST_F(WorkerTest, InputIsAppliedOnlyAtTheCurrentGeneration) {
  start();
  ASSERT_TRUE(exchange(Capture{}));  // generation 1
  struct Row {
    std::string name;
    std::uint64_t generation;
    nlohmann::json action;
    bool applied;
  };
  const nlohmann::json click = {{"type", "click"}, {"x", 0.5}, {"y", 0.5}, {"button", "left"}};
  const nlohmann::json key = {{"type", "key"}, {"key", "a"}};
  const std::vector<Row> rows = {
      {"click now", 1, click, true},
      {"click of the previous generation", 0, click, false},
      {"click of a later generation", 2, click, false},
      {"move", 1, {{"type", "move"}, {"x", 0.5}, {"y", 0.5}}, false},
      {"secure attention", 1, act("secure-attention"), false},
      {"unknown type", 1, act("paint"), false},
      {"type not a string", 1, {{"type", 5}}, false},
      {"not an object", 1, nlohmann::json::array({"click"}), false},
      {"text of one character", 1, {{"type", "text"}, {"text", "가"}}, true},
      {"text of two characters", 1, {{"type", "text"}, {"text", "ab"}}, false},
      {"text of a control character", 1, {{"type", "text"}, {"text", "\t"}}, false},
      {"text of a C1 control", 1, {{"type", "text"}, {"text", "\xc2\x85"}}, false},
      {"text that is empty", 1, {{"type", "text"}, {"text", ""}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = input_->applied().size();
    auto r = exchange(Input{row.generation, row.action});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->generation, 1u);
    EXPECT_TRUE(r->pixels.empty());
    EXPECT_EQ(input_->applied().size(), before + (row.applied ? 1 : 0));
  }
  ASSERT_FALSE(input_->applied().empty());
  EXPECT_EQ(input_->applied().front().display, (Monitor{"DISPLAY1", 8, 6, 0, 0, true}));
}

TEST_F(WorkerTest, UpReleasesWhateverItsGeneration) {
  start();
  ASSERT_TRUE(exchange(Capture{}));
  const int before = input_->releases();
  ASSERT_TRUE(exchange(Input{0, act("up")}));
  ASSERT_TRUE(exchange(Input{1, act("up")}));
  EXPECT_EQ(input_->releases(), before + 2);
}

TEST_F(WorkerTest, AMonitorChangeRaisesTheGenerationAndReleasesTheButton) {
  start();
  ASSERT_EQ(exchange(Capture{})->generation, 1u);
  ASSERT_EQ(exchange(Capture{})->generation, 1u);
  const int before = input_->releases();
  set_monitors({Monitor{"DISPLAY1", 1366, 768, 0, 0, true}});
  auto r = exchange(Capture{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->generation, 2u);
  EXPECT_EQ(r->width, 1366u);
  EXPECT_EQ(input_->releases(), before + 1);
}

TEST_F(WorkerTest, FailuresEndTheWorkerWithTheirText) {
  struct Row {
    std::string name;
    std::function<void(WorkerTest&)> arrange;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"no primary monitor", [](WorkerTest& t) { t.set_monitors({Monitor{"DISPLAY1", 8, 6, 0, 0, false}}); },
       std::string(kNoPrimaryMonitorText)},
      {"monitor changed before the grab", [](WorkerTest& t) { t.screen_->unchanged = false; },
       std::string(kMonitorChangedText)},
      {"grab failed", [](WorkerTest& t) { t.screen_->grab_error = std::string(kCaptureFailedText); },
       std::string(kCaptureFailedText)},
      {"list failed", [](WorkerTest& t) { t.list_error_ = "목록 실패"; }, "목록 실패"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    screen_ = std::make_shared<testing::FakeScreen>(3840, 2160);
    list_error_.clear();
    row.arrange(*this);
    start();
    auto r = exchange(Capture{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kEarlyEofText);  // nothing is written back
    auto ended = finish();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().text(), row.text);
    worker_ = {};
  }
}

TEST_F(WorkerTest, ABrokenFrameEndsTheWorker) {
  start();
  const std::vector<unsigned char> zero_length = {0, 0, 0, 0};
  ASSERT_TRUE(rt_->block_on(host_.write_all(zero_length)));
  auto ended = finish();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(), kBadDesktopMessageText);
  worker_ = {};
}

TEST_F(WorkerTest, FiveSecondsWithoutARequestEndTheWorkerAndReleaseTheButton) {
  start();
  ASSERT_TRUE(exchange(Capture{}));
  const int before = input_->releases();
  // The worker waits for its next request (and for nothing else any more).
  ASSERT_TRUE(testing::eventually(
      [&] { return clock_.sleepers() == 1 && clock_.next_deadline() == clock_.now() + kWorkerRequestLimit; }));
  clock_.advance(std::chrono::milliseconds(4999));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(worker_.is_finished());
  clock_.advance(std::chrono::milliseconds(1));
  auto ended = finish();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(), kPipeTimeoutText);
  EXPECT_GT(input_->releases(), before);
  worker_ = {};
}

}  // namespace
}  // namespace tir
