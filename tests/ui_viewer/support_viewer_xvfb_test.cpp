// The support viewer started the way the main window starts it, on a private Xvfb: a fixture
// customer (a process, through the stand-in server) approves an agent session run in this process
// with the support viewer as its viewer. The viewer window shows the customer's picture; in
// screenshots its red and green halves cover exactly the rectangle the canvas rules give for the
// picture at fit, 100 %, 200 % and full screen (within 2 px), and the test build's record of the
// viewer window (TIR_TEST_UI_STATE) says the same.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

// Before Qt's headers: the session's records have a member named like Qt's "signals" keyword.
#include "app/platform.h"
#include "base/runtime.h"
#include "base/stop_signal.h"
#include "call/session_control_impl.h"
#include "signaling/session_driver.h"
#include "ui/logic/window_jobs.h"
#include "ui/viewer/support_viewer_start.h"
#include "ui/viewer/support_viewer_window.h"
#include "viewer/viewer_panel_layout.h"

#include <QApplication>
#include <QTest>

#include "support/console_pair.h"
#include "support/picture_check.h"
#include "support/xvfb.h"
#include "support/x11_client.h"

namespace tir {
namespace {

// The private X server: it stays until the process ends (it goes with it), since the session's
// clipboard thread keeps its own connection to the display until then. Held by a global, so the
// object is still reachable at exit.
testing::Xvfb* g_xvfb = nullptr;

// The QApplication on the private Xvfb.
class XvfbQtApp final : public ::testing::Environment {
 public:
  void SetUp() override {
    g_xvfb = new testing::Xvfb("1600x1000x24");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "ui-viewer-xvfb";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
static const bool qt_ready = (::testing::AddGlobalTestEnvironment(new XvfbQtApp), true);

using json = nlohmann::json;
using testing::ColourArea;
using testing::XRect;

constexpr std::uint32_t kRed = 0xE03030, kGreen = 0x30B060;

bool gui_eventually(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    if (pred()) return true;
    QTest::qWait(5);
  }
  return pred();
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Where the canvas rules put a `pw` × `ph` picture (centred, no panning) in a canvas of
// `cw` × `ch` with the strips of the record, clipped to the picture area; canvas coordinates.
Rect expected_picture(const json& state, int pw, int ph) {
  const int cw = state["canvas"][2], ch = state["canvas"][3];
  const int left = state["strips"][0], reserved = state["strips"][1], panel = state["strips"][2];
  const int zoom = state["zoom"];
  const int area_w = std::max(0, cw - reserved - left);
  int dw = 0, dh = 0;
  if (zoom > 0) {
    dw = zoom * pw / 100;
    dh = zoom * ph / 100;
  } else if (static_cast<long>(ch) * pw < static_cast<long>(area_w) * ph) {
    dh = ch;
    dw = ch * pw / ph;
  } else {
    dw = area_w;
    dh = area_w * ph / pw;
  }
  const auto place = [](int free, int size) {
    const int f = free - size;
    return f >= 0 ? f / 2 : std::clamp(f / 2, f, 0);
  };
  const int x = left + place(area_w, dw), y = place(ch, dh);
  // Clipped to [left, W - panel) × [0, H).
  const int x0 = std::max(x, left), y0 = std::max(y, 0);
  const int x1 = std::min(x + dw, cw - panel), y1 = std::min(y + dh, ch);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

class SupportViewerOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    customer_name_ = "회계팀-PC";
    ASSERT_TRUE(pair_.open_customer("fixture", {{"COMPUTERNAME", customer_name_}})) << pair_.diagnostics();
    // This process is the agent: its profile, server and loopback ICE.
    for (const auto& [k, v] : pair_.env("agent")) ::setenv(k.c_str(), v.c_str(), 1);
    state_file_ = pair_.file("ui-state.json");
    ::setenv("TIR_TEST_UI_STATE", state_file_.c_str(), 1);
    runtime_ = Runtime::multi_threaded(4);
    post_ = [](std::function<void()> f) { QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection); };
    jobs_ = std::make_unique<PoolWindowJobs>(runtime_->blocking_pool(), post_);

    SupportViewerHost host;
    host.post = post_;
    host.jobs = jobs_.get();
    host.lines = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    host.post_command = [this](int id) { posted_.push_back(id); };
    host.viewer_opened = [this](QWidget*) { ++opened_; };
    viewers_ = std::make_unique<SupportViewers>(std::move(host));
  }
  void TearDown() override {
    if (stop_) stop_->set(true);
    if (session_.joinable()) session_.join();
    link_ = AgentViewerLink{};
    viewers_.reset();
    jobs_.reset();
    runtime_.reset();
    ::unsetenv("TIR_TEST_UI_STATE");
  }

  // Starts the agent's session with its support viewer, as the window's driver does.
  void start_agent() {
    auto [commands, command_rx] = make_queue<CallEvent>(128);
    auto [stop, stop_rx] = StopSignal::create();
    auto [view_tx, view_rx] = make_watch(SessionView{});
    SessionStart start;
    start.viewer = true;
    start.title_label = pair_.code();
    start.commands = commands;
    start.viewer_stop = stop.clone();
    start.viewer_view = view_tx.subscribe();
    link_ = viewers_->start(start);
    stop_.emplace(std::move(stop));
    session_ = std::thread([this, commands, command_rx = std::move(command_rx), stop_rx = std::move(stop_rx),
                            view_tx = std::move(view_tx), events = link_.events,
                            display_list = link_.display_list]() mutable {
      SessionLaunch launch;
      launch.role = SessionRole::Join;
      launch.server = pair_.server().url();
      launch.target = pair_.code();
      CallEnv call_env;
      call_env.platform = desktop_platform();
      call_env.blocking = &runtime_->blocking_pool();
      call_env.target = pair_.code();
      call_env.display_list = std::move(display_list);
      call_env.console.out = [](std::string_view) {};
      call_env.console.err = [](std::string_view) {};
      SessionEnv env;
      env.call_state_new = make_call_state_factory(std::move(call_env));
      env.blocking = &runtime_->blocking_pool();
      env.write_stdout = [](std::string_view) {};
      (void)runtime_->block_on(signaling_run_session(std::move(launch), std::move(stop_rx),
                                                     StatusPublisher{std::move(view_tx), 1}, commands, command_rx,
                                                     events.get(), std::move(env)));
    });
  }

  // The record once it has stayed the same for a while (the slides have ended and the record,
  // written every 100 ms, has caught up with the screen).
  json settled_state() {
    json last = state();
    for (int i = 0; i < 100; ++i) {
      QTest::qWait(250);
      QCoreApplication::processEvents();
      json now = state();
      if (now == last) return now;
      last = std::move(now);
    }
    return last;
  }
  json state() const {
    std::ifstream in(state_file_.string() + ".viewer");
    std::stringstream text;
    text << in.rdbuf();
    auto j = json::parse(text.str(), nullptr, false);
    return j.is_discarded() ? json{} : j;
  }
  std::optional<std::pair<int, int>> picture_size() {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_) {
      int w = 0, h = 0;
      if (std::sscanf(l.c_str(), "VIDEO %dx%d", &w, &h) == 2) return std::pair(w, h);
    }
    return std::nullopt;
  }

  testing::ConsolePair pair_;
  std::string customer_name_;
  std::filesystem::path state_file_;
  std::unique_ptr<Runtime> runtime_;
  GuiPost post_;
  std::unique_ptr<PoolWindowJobs> jobs_;
  std::unique_ptr<SupportViewers> viewers_;
  AgentViewerLink link_;
  std::optional<StopSignal::Setter> stop_;
  std::thread session_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<int> posted_;
  int opened_ = 0;
};

TEST_F(SupportViewerOnXvfb, PictureCoversTheCanvasRectangleAtEachZoomAndFullScreen) {
  start_agent();
  auto request = pair_.customer().out.wait_prefix("REQUEST ", std::chrono::seconds(60));
  ASSERT_TRUE(request) << pair_.diagnostics();
  pair_.customer().send_line("approve " + testing::ConsolePair::word(*request, 1));
  ASSERT_TRUE(gui_eventually([&] { return opened_ == 1 && picture_size(); }, std::chrono::seconds(60)))
      << pair_.diagnostics();
  const auto [pw, ph] = *picture_size();
  // The title takes the customer's computer name from the session's view.
  ASSERT_TRUE(gui_eventually([&] {
    const json s = state();
    return s.value("title", std::string()).rfind("Tirnavelo · 고객 " + customer_name_ + " · ", 0) == 0;
  })) << state().dump();

  testing::X11Client x(::getenv("DISPLAY"));
  struct Mode {
    const char* name;
    int command;
    int zoom;
    bool full_screen;
  };
  const Mode modes[] = {
      {"fit", 1020, 0, false},
      {"100 %", 1021, 100, false},
      {"200 %", 1024, 200, false},
      {"full screen", viewer_ctl::kFullScreen, 200, true},
      {"full screen at fit", 1020, 0, true},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    viewers_->current()->command(m.command);
    json s;
    Rect want;
    // Settled: the record shows the mode, the slides have ended and the picture sits where the
    // rules put it.
    ASSERT_TRUE(gui_eventually([&] {
      s = settled_state();
      if (!s.contains("picture") || s["picture"].is_null() || s["zoom"] != m.zoom || s["full_screen"] != m.full_screen)
        return false;
      want = expected_picture(s, pw, ph);
      const json& p = s["picture"];
      const int px = p[0], py = p[1], pwid = p[2], phei = p[3];
      const int left = s["strips"][0];
      const int clip_r = static_cast<int>(s["canvas"][2]) - static_cast<int>(s["strips"][2]);
      const int x0 = std::max(px, left), x1 = std::min(px + pwid, clip_r);
      const int y0 = std::max(py, 0), y1 = std::min(py + phei, static_cast<int>(s["canvas"][3]));
      return x0 == want.x && y0 == want.y && x1 - x0 == want.w && y1 - y0 == want.h;
    })) << s.dump() << " want " << want.x << "," << want.y << " " << want.w << "x" << want.h;
    if (m.full_screen) {
      EXPECT_EQ(static_cast<int>(s["canvas"][2]), 1600);
      EXPECT_EQ(static_cast<int>(s["canvas"][3]), 1000);
    }
    const int ox = s["canvas"][0], oy = s["canvas"][1];
    const XRect canvas{ox, oy, s["canvas"][2], s["canvas"][3]};
    const std::vector<std::uint32_t> shot = x.grab(canvas);
    const ColourArea red = testing::colour_area(shot, canvas.width, kRed);
    const ColourArea green = testing::colour_area(shot, canvas.width, kGreen);
    ASSERT_GT(red.count, 0u);
    ASSERT_GT(green.count, 0u);
    const int left = std::min(red.left, green.left), right = std::max(red.right, green.right);
    const int top = std::min(red.top, green.top), bottom = std::max(red.bottom, green.bottom);
    EXPECT_NEAR(left, want.x, 2);
    EXPECT_NEAR(top, want.y, 2);
    EXPECT_NEAR(right + 1, want.x + want.w, 2);
    EXPECT_NEAR(bottom + 1, want.y + want.h, 2);
    // Red on the left, green on the right, each a solid block.
    EXPECT_LT(red.centre_x(), green.centre_x());
    EXPECT_GT(red.fill(), 0.95);
    EXPECT_GT(green.fill(), 0.95);
  }
  EXPECT_TRUE(posted_.empty());
}

}  // namespace
}  // namespace tir
