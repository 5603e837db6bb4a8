// A support session between two processes through the stand-in server on 127.0.0.1 with
// loopback ICE: a "fixture" customer (console, its two synthetic monitors, COMPUTERNAME set,
// driven through standard input) and a signed-in agent window (`--support`, its own Xvfb, a book
// of 1,000 contacts, one of them the customer's PC). XTest clicks and types on the controls where
// the window's and the viewer's test-build records (TIR_TEST_UI_STATE) place them; the records,
// screenshots, the profile's files and the customer's output tell what happened. The console
// modes carry no device, so the fixture is joined by its code; the join by PC ID is made to a
// customer window instead.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/signaling_url.h"
#include "integration/processes.h"
#include "profile/contacts.h"
#include "profile/device.h"
#include "profile/password.h"
#include "profile/history.h"
#include "support/console_pair.h"
#include "support/eventually.h"
#include "support/picture_check.h"
#include "support/window_process.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::WindowProcess;
namespace fs = std::filesystem;

// The fixture's pictures: its first monitor red on the left half and green on the right, its
// second one blue, 180 × 320.
constexpr std::uint32_t kRed = 0xE03030, kGreen = 0x30B060, kBlue = 0x3050E0;

// The name the fixture PC reports, and the book's entry for it.
const std::string kComputerName = "회계팀 결산 PC";
const std::string kFixturePcId = "D-0123456789abcdef01234567";

std::string file_sha256(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return sha256_hex(ByteView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::u32string ascii32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// The PC ID of the `i`th filler contact.
std::string filler_pc_id(int i) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%024x", i + 1);
  return "D-" + std::string(hex);
}

class PagesSessionOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override { server_ = std::make_unique<test::AgentServer>(tmp_); }

  // The fixture customer, waiting with its code.
  void start_fixture() {
    fs::create_directories(tmp_ / "customer");
    customer_ = std::make_unique<test::Child>(
        test::bin("apps/desktop/tirnavelo"), std::vector<std::string>{"fixture"},
        std::map<std::string, std::string>{{"TIR_SERVER", server_->url()},
                                           {"TIR_ICE_LOOPBACK_ONLY", "1"},
                                           {"TIR_PROFILE_DIR", tmp_ / "customer" / "profile"},
                                           {"XDG_CONFIG_HOME", tmp_ / "customer" / "config"},
                                           {"XDG_DATA_HOME", tmp_ / "customer" / "data"},
                                           {"COMPUTERNAME", kComputerName},
                                           {"TIR_LOG", "debug"}});
    auto session = customer_->out.wait_prefix("SESSION ", 90s);
    ASSERT_TRUE(session) << customer_->err.text();
    code_ = testing::ConsolePair::word(*session, 1);
  }

  // The agent window, signed in with the stand-in's account, its book 1,000 PCs of this server
  // of which the 501st is `pc_id`, named `name`.
  void start_agent(const std::string& pc_id, const std::string& name) {
    const fs::path agent_dir = tmp_ / "agent";
    profile_ = agent_dir / "profile";
    fs::create_directories(profile_);
    server_->sign_in(profile_.string());
    const auto href = validate_signaling_url(server_->url());
    ASSERT_TRUE(href);
    std::vector<Contact> book;
    for (int i = 0; i < 1000; ++i) {
      Contact c;
      c.server = href->href;
      if (i == 500) {
        c.address = pc_id;
        c.name = name;
      } else {
        c.address = filler_pc_id(i);
        c.name = "영업부 PC " + std::to_string(i);
      }
      book.push_back(std::move(c));
    }
    std::ofstream(profile_ / std::string(kContactsFileName), std::ios::binary) << profile_contacts_to_json(book);
    agent_ = std::make_unique<WindowProcess>(agent_dir, server_->url(), std::vector<std::string>{"--support"},
                                             WindowProcess::Env{{"TIR_PROFILE_DIR", profile_.string()},
                                                                {"XDG_CONFIG_HOME", profile_.string() + "-config"},
                                                                {"XDG_DATA_HOME", profile_.string() + "-data"}});
  }

  void TearDown() override {
    for (WindowProcess* w : {agent_.get(), customer_window_.get()}) {
      if (!w) continue;
      ::kill(w->child().pid(), SIGTERM);
      (void)w->child().wait_exit(20s);
    }
    agent_.reset();
    customer_window_.reset();
    customer_.reset();
  }

  std::string diagnostics() const {
    std::string t = agent_ ? agent_->diagnostics() : std::string();
    if (customer_) t += "\ncustomer out:\n" + customer_->out.text() + "customer err:\n" + customer_->err.text();
    if (customer_window_) t += "\ncustomer window: " + customer_window_->diagnostics();
    return t;
  }

  // The agent types the fixture's code on the connect page and presses 123; the fixture lets it
  // in; the viewer opens and shows the fixture's first monitor.
  void join() {
    ASSERT_NO_FATAL_FAILURE(start_fixture());
    ASSERT_NO_FATAL_FAILURE(start_agent(kFixturePcId, kComputerName));
    ASSERT_TRUE(agent_->wait([](const json& s) {
      return s.value("page", -1) == 2 && WindowProcess::session(s).value("signed_in", false);
    })) << diagnostics();
    ASSERT_TRUE(agent_->type_into(122, ascii32(code_)));
    ASSERT_TRUE(agent_->click(123));
    auto request = customer_->out.wait_prefix("REQUEST ", 90s);
    ASSERT_TRUE(request) << diagnostics();
    agent_id_ = testing::ConsolePair::word(*request, 1);
    customer_->send_line("approve " + agent_id_);
    ASSERT_TRUE(agent_->wait_viewer([](const json& v) {
      return v.value("open", false) && v.value("visible", false) && v.contains("picture") && !v["picture"].is_null();
    })) << diagnostics();
  }

  // The viewer's canvas as the screen shows it, in `colour`: the area's bounding box in canvas
  // coordinates, once it has one.
  testing::ColourArea shown(std::uint32_t colour, std::chrono::seconds limit = 60s) {
    testing::ColourArea area;
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      const json v = agent_->viewer_state();
      if (v.contains("canvas")) {
        const testing::XRect canvas{v["canvas"][0], v["canvas"][1], v["canvas"][2], v["canvas"][3]};
        if (canvas.width > 0 && canvas.height > 0) {
          area = testing::colour_area(agent_->x().grab(canvas), canvas.width, colour);
          if (area.count > 0) return area;
        }
      }
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return area;
  }

  std::size_t key_frame_requests() const {
    std::size_t n = 0;
    const std::string err = customer_->err.text();
    for (std::size_t at = err.find("key frame requested on"); at != std::string::npos;
         at = err.find("key frame requested on", at + 1))
      ++n;
    return n;
  }

  test::TempDir tmp_;
  std::unique_ptr<test::AgentServer> server_;
  std::unique_ptr<test::Child> customer_;
  std::unique_ptr<WindowProcess> agent_;
  std::unique_ptr<WindowProcess> customer_window_;
  fs::path profile_;
  std::string code_;
  std::string agent_id_;
};

TEST_F(PagesSessionOnXvfb, ViewerShowsThePictureAndItsToolsReachTheCustomer) {
  ASSERT_NO_FATAL_FAILURE(join());
  // The picture: red left of green, each a solid block, on a canvas titled with the customer.
  const testing::ColourArea red = shown(kRed), green = shown(kGreen);
  ASSERT_GT(red.count, 0u) << diagnostics();
  ASSERT_GT(green.count, 0u) << diagnostics();
  EXPECT_LT(red.centre_x(), green.centre_x());
  EXPECT_GT(red.fill(), 0.95);
  EXPECT_GT(green.fill(), 0.95);
  EXPECT_EQ(agent_->viewer_state().value("title", std::string()).rfind("Tirnavelo · 고객 " + kComputerName, 0), 0u)
      << diagnostics();

  // 1011: the quality menu; its first item is "절약". The title's status then names it.
  ASSERT_TRUE(agent_->wait_viewer([](const json& v) {
    return v.value("title", std::string()).find("   |   ") != std::string::npos;
  })) << diagnostics();
  ASSERT_TRUE(agent_->click_viewer(1011));
  ASSERT_TRUE(testing::eventually([&] {
    if (agent_->x().popups().empty()) std::this_thread::sleep_for(50ms);
    return !agent_->x().popups().empty();
  }, 30s)) << diagnostics();
  std::this_thread::sleep_for(200ms);
  agent_->x().key(XK_Down);
  agent_->x().key(XK_Return);
  EXPECT_TRUE(agent_->wait_viewer([](const json& v) {
    return v.value("title", std::string()).find("   |   절약 · ") != std::string::npos &&
           WindowProcess::viewer_control(v, 1011).value("text", std::string()).rfind("절약 · ", 0) == 0;
  })) << diagnostics();

  // 1010: with two monitors it switches to the other one at once: the blue 180 × 320 picture.
  ASSERT_TRUE(agent_->click_viewer(1010));
  const testing::ColourArea blue = shown(kBlue, 90s);
  ASSERT_GT(blue.count, 0u) << diagnostics();
  EXPECT_GT(blue.fill(), 0.95);
  EXPECT_NEAR(static_cast<double>(blue.width()) / blue.height(), 180.0 / 320.0, 0.03);
  EXPECT_TRUE(agent_->wait_viewer([](const json& v) {
    const json& p = v.value("picture", json());
    return p.is_array() && std::abs(p[2].get<double>() / p[3].get<double>() - 180.0 / 320.0) < 0.03;
  })) << diagnostics();

  // 1008: a key-frame request reaches the customer (its debug log says so).
  std::this_thread::sleep_for(500ms);
  const std::size_t before = key_frame_requests();
  ASSERT_TRUE(agent_->click_viewer(1008));
  EXPECT_TRUE(testing::eventually([&] {
    if (key_frame_requests() <= before) std::this_thread::sleep_for(100ms);
    return key_frame_requests() > before;
  }, 60s)) << diagnostics();
}

TEST_F(PagesSessionOnXvfb, PanelSendsAFileWhileTheSessionPageShowsItsProgress) {
  ASSERT_NO_FATAL_FAILURE(join());
  const fs::path source = tmp_ / "send" / "ledger-2026.bin";
  fs::create_directories(source.parent_path());
  {
    std::mt19937 gen(19);
    std::string bytes(20u << 20, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen());
    std::ofstream(source, std::ios::binary) << bytes;
  }
  const fs::path target = tmp_ / "received" / "ledger-2026.bin";
  fs::create_directories(target.parent_path());

  // 1013 opens the panel's file page; its 139 opens the file dialog, and the path typed into it
  // is sent.
  ASSERT_TRUE(agent_->click_viewer(1013));
  ASSERT_TRUE(agent_->click_viewer(139));
  ASSERT_TRUE(agent_->focus_window("보낼 파일 선택")) << diagnostics();
  std::this_thread::sleep_for(500ms);
  agent_->x().type(ascii32(source.string()));
  agent_->x().key(XK_Return);
  ASSERT_TRUE(customer_->out.wait_prefix("FILE " + agent_id_ + " ", 90s)) << diagnostics();
  customer_->send_line("receive " + agent_id_ + " " + target.string());

  // Meanwhile the session page lists the customer and shows the transfer's progress in 138, and
  // the panel's 1013 its percentage.
  bool customer_listed = false, page_progress = false, panel_percentage = false;
  const std::regex percentage("^파일 전송 [0-9]{1,3}%$");
  const auto end = std::chrono::steady_clock::now() + 180s;
  while (!customer_->out.wait_prefix("파일 저장 완료", 1ms) && std::chrono::steady_clock::now() < end) {
    const json s = agent_->state();
    const json rows = s.value("rows", json::object());
    for (const json& l : rows.value("participants", json::object()).value("lines", json::array()))
      if (l.get<std::string>().find(kComputerName) != std::string::npos) customer_listed = true;
    if (WindowProcess::control(s, 138).value("text", std::string()).find('%') != std::string::npos)
      page_progress = true;
    const json v = agent_->viewer_state();
    const std::string files = WindowProcess::viewer_control(v, 1013).value("text", std::string());
    if (std::regex_match(files, percentage)) panel_percentage = true;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(customer_->out.wait_prefix("파일 저장 완료", 1s)) << diagnostics();
  EXPECT_TRUE(customer_listed) << diagnostics();
  EXPECT_TRUE(page_progress) << diagnostics();
  EXPECT_TRUE(panel_percentage) << diagnostics();
  EXPECT_EQ(file_sha256(target), file_sha256(source));
}

// True when a string anywhere in `j` contains `text`.
bool holds_text(const json& j, const std::string& text) {
  if (j.is_string()) return j.get<std::string>().find(text) != std::string::npos;
  if (j.is_structured())
    for (const json& item : j)
      if (holds_text(item, text)) return true;
  return false;
}

TEST_F(PagesSessionOnXvfb, PanelMemoReachesTheHistoryAndTheBookFindsThePcByAWordOfItsName) {
  ASSERT_NO_FATAL_FAILURE(join());
  const std::string memo = "결산 자료 확인, 다음 주 재점검";
  const std::u32string memo32 = U"결산 자료 확인, 다음 주 재점검";

  // 1027 opens the panel's memo page; the memo is typed into its edit and saved to the history.
  ASSERT_TRUE(agent_->click_viewer(1027));
  // Keys typed while the panel is still sliding in can miss the edit: the edit is emptied and
  // the memo typed again until the viewer's record holds it whole.
  bool typed = false;
  for (int i = 0; i < 3 && !typed; ++i) {
    ASSERT_TRUE(agent_->click_viewer(275)) << diagnostics();
    std::this_thread::sleep_for(200ms);
    agent_->x().key(XK_a, {XK_Control_L});
    agent_->x().key(XK_BackSpace);
    agent_->x().type(memo32);
    typed = agent_->wait_viewer(
        [&](const json& v) { return WindowProcess::viewer_control(v, 275).value("text", std::string()) == memo; },
        std::chrono::seconds(20));
  }
  ASSERT_TRUE(typed) << diagnostics();
  const fs::path history = profile_ / std::string(kHistoryFileName);
  const auto history_holds_memo = [&] {
    std::ifstream in(history, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return holds_text(json::parse(text, nullptr, false), memo);
  };
  // 1014 saves the memo first, then ends the support through the main window.
  ASSERT_TRUE(agent_->click_viewer(1014));
  // The window may ask first ("지원 종료 확인"); it is answered "예".
  bool asked = false;
  ASSERT_TRUE(agent_->wait([&](const json& s) {
    if (!asked) {
      if (auto q = agent_->x().find_window([](const std::string& t) { return t == "지원 종료 확인"; })) {
        agent_->x().focus(*q);
        agent_->x().key(XK_y);
        asked = true;
      }
    }
    return !WindowProcess::session(s).value("running", true) && s.value("visible", false);
  })) << diagnostics();
  EXPECT_TRUE(history_holds_memo()) << diagnostics();

  // The window has just come back: a click can land before the window is mapped where its
  // record says, so a button is pressed again until its page shows.
  const auto click_until = [&](int id, const std::function<bool(const json&)>& shown) {
    for (int i = 0; i < 10; ++i) {
      if (!agent_->click(id)) return false;
      if (agent_->wait(shown, 5s)) return true;
    }
    return false;
  };

  // Page 5 lists the session; selected, its detail line shows the memo.
  ASSERT_TRUE(click_until(185, [](const json& s) {
    return s.value("page", -1) == 5 &&
           !s.value("rows", json::object()).value("history", json::object()).value("lines", json::array()).empty();
  })) << diagnostics();
  const json list = WindowProcess::control(agent_->state(), 186);
  const auto window = agent_->main_window();
  ASSERT_TRUE(window);
  const auto where = agent_->x().rect(*window);
  // The first row, below the column headers.
  for (int dy = 20; dy <= 80; dy += 6) {
    agent_->x().click(where.x + list.value("x", 0) + list.value("w", 0) / 2, where.y + list.value("y", 0) + dy);
    if (agent_->wait([](const json& s) { return s["rows"]["history"].value("chosen", -1) >= 0; }, 2s)) break;
  }
  EXPECT_TRUE(agent_->wait([&](const json& s) {
    return WindowProcess::control(s, 198).value("text", std::string()).find(memo) != std::string::npos;
  })) << diagnostics();

  // Page 3 finds the PC by one word of its name among the 1,000.
  ASSERT_TRUE(click_until(157, [](const json& s) { return s.value("page", -1) == 3; })) << diagnostics();
  ASSERT_TRUE(agent_->type_into(181, U"결산"));
  EXPECT_TRUE(agent_->wait([](const json& s) {
    const json rows = s["rows"]["book"].value("rows", json::array());
    return !rows.empty() && rows[0] == kFixturePcId &&
           std::all_of(rows.begin() + 1, rows.end(), [](const json& r) { return r.is_null(); });
  })) << diagnostics();
}

// The PC ID of the window whose folder is `dir` (its profile and configuration as WindowProcess
// lays them out) on the stand-in server `server`.
std::string window_pc_id(const fs::path& dir, const std::string& server) {
  const char* names[] = {"TIR_PROFILE_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  const std::string values[] = {(dir / "profile").string(), (dir / "config").string(), (dir / "data").string()};
  for (int i = 0; i < 3; ++i) ::setenv(names[i], values[i].c_str(), 1);
  auto device = profile_device_store(DeviceUpdate::load_only());
  for (const char* name : names) ::unsetenv(name);
  const auto url = validate_signaling_url(server);
  if (!device || !url) return device ? "no address" : device.error().text();
  return derive_pc_id(device->secret.view(), url->origin);
}

// A customer with a PC ID (a customer window, since the console modes carry no device) is
// reached by its PC ID from the agent window's PC-ID tab; the customer approves and the viewer
// shows its screen.
TEST_F(PagesSessionOnXvfb, AgentWindowJoinsACustomerWindowByItsPcId) {
  customer_window_ = std::make_unique<WindowProcess>(tmp_ / "customer-window", server_->url(),
                                                     std::vector<std::string>{},
                                                     WindowProcess::Env{{"COMPUTERNAME", kComputerName}});
  ASSERT_TRUE(customer_window_->wait([](const json& s) {
    return s.value("page", -1) == 1 && WindowProcess::session(s).value("code", std::string()).size() == 8;
  })) << diagnostics();
  // The customer's PC ID, from the device record its window keeps (read as the window reads it).
  const std::string pc_id = window_pc_id(tmp_ / "customer-window", server_->url());
  ASSERT_TRUE(is_pc_id(pc_id)) << pc_id;
  ASSERT_NO_FATAL_FAILURE(start_agent(pc_id, kComputerName));
  ASSERT_TRUE(agent_->wait([](const json& s) {
    return s.value("page", -1) == 2 && WindowProcess::session(s).value("signed_in", false);
  })) << diagnostics();
  ASSERT_TRUE(agent_->click(259));
  ASSERT_TRUE(agent_->type_into(122, ascii32(pc_id)));
  ASSERT_TRUE(agent_->click(123));
  ASSERT_TRUE(customer_window_->wait([](const json& s) {
    const json p = WindowProcess::parties(s);
    return p.size() == 1 && p[0].value("join_requested", false);
  })) << diagnostics();
  ASSERT_TRUE(customer_window_->click(136));
  ASSERT_TRUE(agent_->wait_viewer([](const json& v) {
    return v.value("open", false) && v.value("visible", false) && v.contains("picture") && !v["picture"].is_null();
  })) << diagnostics();
  // The session is the book's PC: its label comes from the contact, and the view names its PC ID.
  EXPECT_TRUE(agent_->wait([&](const json& s) {
    return WindowProcess::session(s).value("pc_id", std::string()) == pc_id;
  })) << diagnostics();
  // The picture is the customer's 1600 × 1000 screen, fitted.
  const json v = agent_->viewer_state();
  EXPECT_NEAR(v["picture"][2].get<double>() / v["picture"][3].get<double>(), 1600.0 / 1000.0, 0.02) << v.dump();
}

}  // namespace
}  // namespace tir
