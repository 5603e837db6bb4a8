// The console join's viewer window end to end: the stand-in server, a customer and an agent as
// processes, the agent's Qt window on a private Xvfb. The test looks at the window as a user
// would (screenshots of the display, the window title) and works it through XTest (clicks, typed
// text, the menus). The fixture customer keeps a record of the input events it admitted
// (TIR_FIXTURE_INPUT_RECORD); a "host" customer shows its own private Xvfb with two RandR
// monitors and is let in through its question box.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/console_pair.h"
#include "support/eventually.h"
#include "support/picture_check.h"
#include "support/x11_client.h"
#include "support/xvfb.h"

namespace tir::test {
namespace {

using testing::ColourArea;
using testing::X11Client;
using testing::XRect;
using json = nlohmann::json;

constexpr std::uint32_t kRed = 0xE03030, kGreen = 0x30B060, kBlue = 0x3050E0;
constexpr const char* kViewerTitle = "Tirnavelo · 고객 ";
constexpr const char* kPointerSuffix = " · 고객에게 가리킬 위치를 클릭하세요";

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The agent's viewer window on its display, and what it shows.
class ViewerScreen {
 public:
  explicit ViewerScreen(const std::string& display) : x_(display) {}

  X11Client& x() { return x_; }

  std::optional<Window> window() const {
    return x_.find_window([](const std::string& t) { return starts_with(t, kViewerTitle); });
  }
  std::string title() const {
    auto w = window();
    return w ? x_.title(*w) : std::string();
  }
  XRect rect() const {
    auto w = window();
    return w ? x_.rect(*w) : XRect{};
  }
  // The colour's area inside the window, in root coordinates.
  ColourArea area(std::uint32_t colour) const {
    const XRect r = rect();
    if (r.width <= 0) return {};
    ColourArea a = testing::colour_area(x_.grab(r), r.width, colour);
    if (a.count) {
      a.left += r.x;
      a.right += r.x;
      a.top += r.y;
      a.bottom += r.y;
    }
    return a;
  }
  // Waits until the window shows a solid `colour` area of `ratio` (width / height, ± 4 %)
  // bigger than 2000 pixels.
  bool wait_shows(std::uint32_t colour, double ratio, ColourArea& seen, std::chrono::milliseconds limit = 30s) {
    return testing::eventually(
        [&] {
          seen = area(colour);
          const double r = seen.count ? static_cast<double>(seen.width()) / seen.height() : 0.0;
          return seen.count > 2000 && seen.fill() > 0.9 && std::abs(r / ratio - 1.0) < 0.04;
        },
        limit);
  }

  // Gives the window the focus (there is no window manager) and clicks at a root point.
  void click(int x, int y, unsigned button = 1) {
    if (auto w = window()) x_.focus(*w);
    x_.click(x, y, button);
  }

  // Opens the `menu`th menu of the window's menu bar (0 the first) and chooses its `item`th item of
  // `count`. The first title is clicked; later menus are reached with the Right key. Items are
  // found by dividing the popup's height evenly (the frame is a pixel or two).
  bool choose(int menu, int item, const std::function<bool(int)>& count_ok = {}) {
    std::optional<XRect> popup = open_first_menu();
    if (!popup) return false;
    for (int i = 0; i < menu; ++i) {
      const int left = popup->x;
      x_.key(XK_Right);
      if (!testing::eventually([&] { return (popup = one_popup()) && popup->x > left; }, 5s)) return false;
    }
    const int n = item_count(*popup);
    if (count_ok && !count_ok(n)) {
      x_.key(XK_Escape);
      x_.key(XK_Escape);
      return false;
    }
    const int y = popup->y + static_cast<int>((item + 0.5) * popup->height / n);
    x_.click(popup->x + popup->width / 2, y);
    return testing::eventually([&] { return !one_popup(); }, 5s);
  }
  // How many items a popup of this height holds, from the height of one item (measured on the
  // two-item monitor menu).
  int item_count(const XRect& popup) const {
    return item_height_ > 0 ? static_cast<int>(std::lround(static_cast<double>(popup.height) / item_height_)) : 0;
  }
  // Measures the item height on the monitor menu (two items): opens and closes it.
  bool measure_items() {
    const std::optional<XRect> popup = open_first_menu();
    if (!popup) return false;
    item_height_ = popup->height / 2.0;
    x_.key(XK_Escape);
    return testing::eventually([&] { return !one_popup(); }, 5s);
  }

 private:
  // Focuses the window and clicks the first title of its menu bar; the popup that opens.
  std::optional<XRect> open_first_menu() {
    auto w = window();
    if (!w) return std::nullopt;
    x_.focus(*w);
    const XRect r = x_.rect(*w);
    x_.click(r.x + 20, r.y + 10);
    std::optional<XRect> popup;
    if (!testing::eventually([&] { return (popup = one_popup()).has_value(); }, 5s)) return std::nullopt;
    return popup;
  }
  std::optional<XRect> one_popup() const {
    auto p = x_.popups();
    if (p.size() != 1) return std::nullopt;
    return x_.rect(p.front());
  }

  X11Client x_;
  double item_height_ = 0;
};

// The fixture customer's record of admitted input events.
std::vector<json> read_record(const std::filesystem::path& file) {
  std::vector<json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line));
  return out;
}

bool is_press(const json& m) { return m.value("type", "") == "click" || m.value("type", "") == "down"; }

class ViewerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_display_ = std::make_unique<testing::Xvfb>("1280x800x24");
    screen_ = std::make_unique<ViewerScreen>(agent_display_->display());
  }

  testing::ConsolePair::Env agent_env() const {
    return {{"DISPLAY", agent_display_->display()}, {"QT_QPA_PLATFORM", "xcb"}};
  }

  // A fixture customer that records the input it admits, and the agent with its window.
  void start_fixture() {
    record_ = pair_.file("input.jsonl");
    pair_.start_customer("fixture", {{"TIR_FIXTURE_INPUT_RECORD", record_.string()}});
    pair_.start_agent(agent_env());
    ASSERT_TRUE(pair_.approve()) << pair_.diagnostics();
    ASSERT_TRUE(pair_.agent().out.wait_prefix("VIDEO 320x180", 30s)) << pair_.diagnostics();
  }

  std::vector<json> record() const { return read_record(record_); }
  // Waits until the record holds at least `n` messages that satisfy `pred`.
  bool wait_record(const std::function<bool(const json&)>& pred, std::size_t n = 1,
                   std::chrono::milliseconds limit = 15s) {
    return testing::eventually(
        [&] {
          auto r = record();
          return static_cast<std::size_t>(std::count_if(r.begin(), r.end(), pred)) >= n;
        },
        limit);
  }

  // Clicks at the point until the customer records a press there (the viewer forwards input once
  // it knows the control epoch, a moment after the grant); the record's size before the first
  // click.
  std::size_t click_until_recorded(int x, int y, bool left_half) {
    const std::size_t before = record().size();
    for (int i = 0; i < 30; ++i) {
      screen_->click(x, y);
      if (testing::eventually(
              [&] {
                auto r = record();
                for (std::size_t k = before; k < r.size(); ++k)
                  if (is_press(r[k]) && (r[k].at("x").get<double>() < 0.5) == left_half) return true;
                return false;
              },
              1s))
        return before;
    }
    return before;
  }

  std::unique_ptr<testing::Xvfb> agent_display_;
  std::unique_ptr<ViewerScreen> screen_;
  testing::ConsolePair pair_;
  std::filesystem::path record_;
};

// The fixture picture (red left half, green right half, 16:9) fills the window's letterbox;
// clicks, typed text (Hangul included) and the wheel reach the customer with the current control
// epoch and the number of a frame the customer sent (its RTP timestamp, which the customer's
// frame window admits); nothing arrives while control is revoked, and a new grant brings a new
// epoch.
TEST_F(ViewerSession, ShowsTheFixturePictureAndForwardsInputUnderControl) {
  start_fixture();
  ColourArea red, green;
  ASSERT_TRUE(testing::eventually(
      [&] {
        red = screen_->area(kRed);
        green = screen_->area(kGreen);
        return red.count > 2000 && green.count > 2000 && red.fill() > 0.9 && green.fill() > 0.9;
      },
      30s))
      << "red " << red.count << " green " << green.count << "\n" << pair_.diagnostics();
  // Side by side, the same height, together 16:9.
  EXPECT_NEAR(red.top, green.top, 2);
  EXPECT_NEAR(red.bottom, green.bottom, 2);
  EXPECT_NEAR(red.right + 1, green.left, 3);
  EXPECT_NEAR(static_cast<double>(green.right - red.left + 1) / red.height(), 16.0 / 9.0, 0.07);
  // The picture is as wide or as high as the client area (the menu bar aside).
  const XRect window = screen_->rect();
  EXPECT_TRUE(green.right - red.left + 1 >= window.width - 2 || red.height() >= window.height - 40)
      << window.width << "x" << window.height;

  ASSERT_TRUE(pair_.grant()) << pair_.diagnostics();
  ASSERT_TRUE(pair_.agent().out.wait_prefix("원격 제어 허용됨")) << pair_.diagnostics();
  const std::size_t first = click_until_recorded(red.centre_x(), red.centre_y(), true);
  ASSERT_TRUE(wait_record([](const json& m) { return is_press(m) && m.at("x").get<double>() < 0.5; }))
      << pair_.diagnostics();
  const std::size_t typed_from = record().size();
  screen_->click(green.centre_x(), green.centre_y());
  screen_->x().type(U"a한글");
  screen_->x().key(XK_Return);
  // One notch of the wheel towards the user (button 5).
  screen_->x().click(green.centre_x(), green.centre_y(), 5);
  ASSERT_TRUE(wait_record([](const json& m) { return m.value("type", "") == "wheel"; })) << pair_.diagnostics();

  const auto granted = record();
  std::vector<json> presses, typed;
  for (std::size_t i = typed_from; i < granted.size(); ++i) {
    const std::string type = granted[i].value("type", "");
    if (is_press(granted[i])) presses.push_back(granted[i]);
    if (type == "text" || type == "key") typed.push_back(granted[i]);
  }
  ASSERT_EQ(presses.size(), 1u) << granted.size();
  EXPECT_GT(presses[0].at("x").get<double>(), 0.5);
  ASSERT_EQ(typed.size(), 4u);
  EXPECT_EQ(typed[0].value("text", ""), "a");
  EXPECT_EQ(typed[1].value("text", ""), "한");
  EXPECT_EQ(typed[2].value("text", ""), "글");
  EXPECT_EQ(typed[3].value("key", ""), "Enter");
  const auto wheel =
      std::find_if(granted.begin(), granted.end(), [](const json& m) { return m.value("type", "") == "wheel"; });
  ASSERT_NE(wheel, granted.end());
  EXPECT_EQ(wheel->at("delta"), -120);
  EXPECT_GT(wheel->at("x").get<double>(), 0.5);
  // One epoch for everything under this grant; every event but "up" names a frame.
  const json epoch = granted[first].at("epoch");
  ASSERT_TRUE(epoch.is_number_unsigned()) << epoch;
  for (std::size_t i = first; i < granted.size(); ++i) {
    EXPECT_EQ(granted[i].at("epoch"), epoch) << granted[i];
    if (granted[i].value("type", "") != "up") {
      EXPECT_TRUE(granted[i].at("frame").is_number_unsigned()) << granted[i];
    }
  }

  // Revoked: the viewer learns it and its clicks are not admitted; granted again: a new epoch.
  pair_.customer().send_line("revoke");
  ASSERT_TRUE(pair_.customer().out.wait_prefix("REVOKED")) << pair_.diagnostics();
  ASSERT_TRUE(pair_.agent().out.wait_prefix("CONTROL null")) << pair_.diagnostics();
  const std::size_t revoked_at = record().size();
  screen_->click(red.centre_x(), red.centre_y());
  ASSERT_TRUE(pair_.grant()) << pair_.diagnostics();
  click_until_recorded(green.centre_x(), green.centre_y(), false);
  const auto after = record();
  ASSERT_GT(after.size(), revoked_at);
  // The first message admitted after the revoke is the new grant's click on the green half.
  EXPECT_TRUE(is_press(after[revoked_at]) && after[revoked_at].at("x").get<double>() > 0.5) << after[revoked_at];
  ASSERT_TRUE(after[revoked_at].at("epoch").is_number_unsigned());
  EXPECT_GT(after[revoked_at].at("epoch").get<std::uint64_t>(), epoch.get<std::uint64_t>());

  EXPECT_EQ(pair_.end_agent(), 0) << pair_.diagnostics();
}

// The window's menus: pointer mode (the next click becomes a "pointer" request the customer
// shows, without control), a quality choice the customer follows, and a switch to the second
// fixture monitor (blue, 180×320) with the switch noted in the title.
TEST_F(ViewerSession, MenusPointQualityAndSwitchMonitors) {
  start_fixture();
  ColourArea red;
  ASSERT_TRUE(screen_->wait_shows(kRed, 160.0 / 180.0, red)) << pair_.diagnostics();
  ASSERT_TRUE(testing::eventually([&] { return screen_->title().find("모니터 1 (주 모니터) · 320×180") != std::string::npos; }))
      << screen_->title();
  ASSERT_TRUE(screen_->measure_items());

  // The tool menu's first item arms pointer mode; the next click points.
  ASSERT_TRUE(screen_->choose(1, 0)) << pair_.diagnostics();
  ASSERT_TRUE(testing::eventually([&] { return ends_with(screen_->title(), kPointerSuffix); })) << screen_->title();
  screen_->click(red.centre_x(), red.centre_y());
  ASSERT_TRUE(wait_record([](const json& m) { return m.value("type", "") == "pointer"; })) << pair_.diagnostics();
  const json pointer = record().back();
  EXPECT_LT(pointer.at("x").get<double>(), 0.5);
  EXPECT_TRUE(pointer.at("frame").is_number_unsigned()) << pointer;
  EXPECT_TRUE(testing::eventually([&] { return !ends_with(screen_->title(), kPointerSuffix); })) << screen_->title();

  // Quality: the sharp item is the third of five (a customer that reports no quality) or the
  // fourth of seven.
  int sharp = -1;
  (void)screen_->choose(1, 0, [&](int n) {
    sharp = n == 5 ? 2 : n == 7 ? 3 : -1;
    return false;  // only counted: the menu is closed again
  });
  ASSERT_NE(sharp, -1);
  ASSERT_EQ(screen_->title().find("선명"), std::string::npos) << screen_->title();
  ASSERT_TRUE(screen_->choose(1, sharp)) << pair_.diagnostics();
  EXPECT_TRUE(testing::eventually([&] { return screen_->title().find("선명") != std::string::npos; }, 20s))
      << screen_->title();

  // The second monitor.
  ASSERT_TRUE(screen_->choose(0, 1)) << pair_.diagnostics();
  ColourArea blue;
  ASSERT_TRUE(screen_->wait_shows(kBlue, 180.0 / 320.0, blue)) << blue.count << "\n" << pair_.diagnostics();
  EXPECT_EQ(screen_->area(kRed).count, 0u);
  EXPECT_TRUE(testing::eventually([&] { return screen_->title().find("모니터 2 · 180×320") != std::string::npos; }))
      << screen_->title();

  EXPECT_EQ(pair_.end_agent(), 0) << pair_.diagnostics();
}

// A "host" customer shares its real screen, on its own display: a 1920×1080 primary RandR monitor (red left half, green
// right half) and a 1280×1024 one beside it (blue); the agent is let in through the customer's
// question box, answered Yes on that display.
class HostSession : public ViewerSession {
 protected:
  void start_host() {
    customer_display_ = std::make_unique<testing::Xvfb>("3200x1080x24");
    desk_ = std::make_unique<X11Client>(customer_display_->display());
    desk_->set_monitor("MON1", {0, 0, 1920, 1080}, true, true);
    desk_->set_monitor("MON2", {1920, 0, 1280, 1024}, false);
    ASSERT_EQ(desk_->monitor_count(), 2);
    desk_->fill({0, 0, 960, 1080}, kRed);
    desk_->fill({960, 0, 960, 1080}, kGreen);
    desk_->fill({1920, 0, 1280, 1080}, kBlue);

    pair_.start_customer("host", {{"DISPLAY", customer_display_->display()}, {"QT_QPA_PLATFORM", "xcb"}});
    pair_.start_agent(agent_env());
    ASSERT_TRUE(answer_yes("READY " + pair_.agent_id())) << pair_.diagnostics();
    ASSERT_TRUE(pair_.wait_ready()) << pair_.diagnostics();
    ASSERT_TRUE(pair_.agent().out.wait_prefix("VIDEO 1920x1080", 30s)) << pair_.diagnostics();
  }

  // Answers the customer's question box ("Tirnavelo · 고객 승인"; "y" chooses Yes) until the
  // customer prints a line starting with `line`.
  bool answer_yes(const std::string& line) {
    for (int i = 0; i < 60; ++i) {
      (void)desk_->key_in_window("Tirnavelo · 고객 승인", XK_y);
      if (pair_.customer().out.wait_prefix(line, 500ms)) return true;
    }
    return false;
  }

  std::unique_ptr<testing::Xvfb> customer_display_;
  std::unique_ptr<X11Client> desk_;
};

TEST_F(HostSession, SharesItsRandRMonitorsAfterTheQuestionBox) {
  start_host();

  ColourArea red, green;
  ASSERT_TRUE(testing::eventually(
      [&] {
        red = screen_->area(kRed);
        green = screen_->area(kGreen);
        return red.count > 2000 && green.count > 2000 && red.fill() > 0.9 && green.fill() > 0.9 &&
               std::abs(red.width() - green.width()) <= 3;
      },
      30s))
      << "red " << red.count << " green " << green.count << "\n" << pair_.diagnostics();
  EXPECT_NEAR(static_cast<double>(green.right - red.left + 1) / red.height(), 16.0 / 9.0, 0.07);
  EXPECT_EQ(screen_->area(kBlue).count, 0u);
  EXPECT_NE(screen_->title().find("모니터 1 (주 모니터) · 1920×1080"), std::string::npos) << screen_->title();

  // The second monitor from the menu: blue, 1280×1024.
  ASSERT_TRUE(screen_->measure_items());
  ASSERT_TRUE(screen_->choose(0, 1)) << pair_.diagnostics();
  ColourArea blue;
  ASSERT_TRUE(screen_->wait_shows(kBlue, 1280.0 / 1024.0, blue)) << blue.count << "\n" << pair_.diagnostics();
  EXPECT_NE(screen_->title().find("모니터 2 · 1280×1024"), std::string::npos) << screen_->title();

  EXPECT_EQ(pair_.end_agent(), 0) << pair_.diagnostics();
  pair_.customer().close_stdin();
  EXPECT_EQ(pair_.customer().wait_exit(30s), 0) << pair_.diagnostics();
}

// F2 in the viewer asks the customer for control; the customer's question box grants it, the
// viewer's click moves the pointer of the customer's display to the matching point (XTest on
// the customer's side), and the customer's revoke reaches the agent.
TEST_F(HostSession, ControlAskedFromTheViewerIsGrantedAndRevoked) {
  start_host();
  ColourArea red;
  ASSERT_TRUE(screen_->wait_shows(kRed, 960.0 / 1080.0, red)) << pair_.diagnostics();

  // F2 again does no harm: a request already pending is not sent twice.
  bool granted = false;
  for (int i = 0; i < 60 && !granted; ++i) {
    if (auto w = screen_->window()) screen_->x().focus(*w);
    screen_->x().key(XK_F2);
    (void)desk_->key_in_window("Tirnavelo · 고객 승인", XK_y);
    granted = pair_.customer().out.wait_prefix("GRANTED " + pair_.agent_id(), 500ms).has_value();
  }
  ASSERT_TRUE(granted) << pair_.diagnostics();
  ASSERT_TRUE(pair_.agent().out.wait_prefix("원격 제어 허용됨")) << pair_.diagnostics();

  // The middle of the red half is (480, 540) on the customer's screen.
  desk_->move_pointer(3000, 1000);
  bool moved = false;
  for (int i = 0; i < 30 && !moved; ++i) {
    screen_->click(red.centre_x(), red.centre_y());
    moved = testing::eventually(
        [&] {
          const auto [x, y] = desk_->pointer();
          return std::abs(x - 480) <= 4 && std::abs(y - 540) <= 4;
        },
        1s);
  }
  const auto [px, py] = desk_->pointer();
  EXPECT_TRUE(moved) << px << "," << py << "\n" << pair_.diagnostics();

  pair_.customer().send_line("revoke");
  ASSERT_TRUE(pair_.customer().out.wait_prefix("REVOKED")) << pair_.diagnostics();
  ASSERT_TRUE(pair_.agent().out.wait_prefix("CONTROL null")) << pair_.diagnostics();
  EXPECT_EQ(pair_.end_agent(), 0) << pair_.diagnostics();
}

}  // namespace
}  // namespace tir::test
