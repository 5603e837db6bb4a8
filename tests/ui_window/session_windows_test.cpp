// A customer window (no arguments) and an agent window (`--support`) as two processes, each on a
// private Xvfb of its own, through the stand-in server on 127.0.0.1 with loopback ICE. XTest
// clicks and types on the controls where the windows' test-build state records (TIR_TEST_UI_STATE)
// place them, and the records tell what each window shows:
//   1. the agent signs in with the stand-in's account on the sign-in page, types the waiting
//      customer's code (as the server lists it) and presses 123;
//   2. the customer approves with 136; both windows show the session, the agent's viewer opens;
//   3. the agent closes the viewer and answers "예": the agent's window comes back with the book
//      showing the customer's PC (the session had its label), the customer waits on page 1 and
//      reaches page 0 after its own 142;
//   4. the agent's history page lists the session.
// Both windows then end on SIGTERM with status 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "integration/processes.h"
#include "support/x11_client.h"
#include "support/xvfb.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::X11Client;
namespace fs = std::filesystem;

const std::string kProgram = test::bin("apps/desktop/tirnavelo");

// GET on the stand-in server's test interface; the JSON body, or null.
json server_get(std::uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto body = reply.find("\r\n\r\n");
  if (body == std::string::npos) return nullptr;
  auto j = json::parse(reply.substr(body + 4), nullptr, false);
  return j.is_discarded() ? json(nullptr) : j;
}

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

std::u32string ascii32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// One window process on its own display, with its profile, runtime folder and state record.
class Side {
 public:
  // `user`: the folder of the user's profile, home and runtime folders, when the side shares them
  // with another (two windows of one user on one PC); else the side's own.
  Side(const fs::path& dir, const std::string& server, std::vector<std::string> args,
       std::optional<fs::path> user = std::nullopt)
      : dir_(dir), xvfb_(std::make_unique<testing::Xvfb>("1600x1000x24")), x_(xvfb_->display()) {
    const fs::path home = user.value_or(dir_);
    fs::create_directories(dir_);
    fs::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
    state_file_ = dir_ / "state.json";
    std::map<std::string, std::string> env{{"DISPLAY", xvfb_->display()},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"TIR_SERVER", server},
                                           {"TIR_ICE_LOOPBACK_ONLY", "1"},
                                           {"TIR_PROFILE_DIR", (home / "profile").string()},
                                           {"XDG_CONFIG_HOME", (home / "config").string()},
                                           {"XDG_DATA_HOME", (home / "data").string()},
                                           {"HOME", home.string()},
                                           {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                                           {"TIR_TEST_UI_STATE", state_file_.string()}};
    child_ = std::make_unique<test::Child>(kProgram, std::move(args), env);
  }

  json state() const { return read(state_file_); }
  json viewer_state() const { return read(state_file_.string() + ".viewer"); }

  // Waits until `pred` holds for the window's record.
  bool wait(const std::function<bool(const json&)>& pred, std::chrono::seconds limit = 60s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(state())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return pred(state());
  }

  static json control(const json& s, int id) {
    if (s.is_object() && s.contains("controls"))
      for (const json& c : s["controls"])
        if (c.value("id", 0) == id) return c;
    return json::object();
  }
  static json session(const json& s) { return s.is_object() ? s.value("session", json::object()) : json::object(); }
  static json parties(const json& s) { return session(s).value("participants", json::array()); }

  // The program's main window (viewable).
  std::optional<Window> main_window() const {
    for (Window w : x_.top_level_windows())
      if (x_.wm_class(w) == "Tirnavelo.Main") return w;
    return std::nullopt;
  }

  // A left click in the middle of control `id` once it is shown and enabled.
  ::testing::AssertionResult click(int id) const {
    json c;
    if (!wait([&](const json& s) {
          c = control(s, id);
          return c.value("visible", false) && c.value("enabled", false);
        }, 30s))
      return ::testing::AssertionFailure() << "control " << id << " is not shown and enabled: " << state().dump();
    std::optional<Window> w;
    for (int i = 0; i < 200 && !(w = main_window()); ++i) std::this_thread::sleep_for(50ms);
    if (!w) return ::testing::AssertionFailure() << "no main window on " << xvfb_->display();
    x_.focus(*w);
    const auto r = x_.rect(*w);
    x_.click(r.x + c.value("x", 0) + c.value("w", 0) / 2, r.y + c.value("y", 0) + c.value("h", 0) / 2);
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult type_into(int id, const std::u32string& text) const {
    auto clicked = click(id);
    if (!clicked) return clicked;
    std::this_thread::sleep_for(100ms);
    x_.type(text);
    return ::testing::AssertionSuccess();
  }

  const X11Client& x() const { return x_; }
  test::Child& child() { return *child_; }
  // The record without its control list, and what the program printed.
  std::string diagnostics() const {
    json s = state();
    s.erase("controls");
    return "record: " + s.dump() + "\nstderr: " + child_->err.text() + "\nstdout: " + child_->out.text();
  }

 private:
  static json read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto j = json::parse(text.str(), nullptr, false);
    return j.is_object() ? j : json::object();
  }

  fs::path dir_;
  std::unique_ptr<testing::Xvfb> xvfb_;
  X11Client x_;
  fs::path state_file_;
  std::unique_ptr<test::Child> child_;
};

// Asks a top-level window to close as a window manager's close button does.
void request_close(const X11Client& x, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.get(), w, False, NoEventMask, &e);
  XSync(x.get(), False);
}

class SessionWindows : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  std::unique_ptr<test::AgentServer> server_;
};

TEST_F(SessionWindows, AgentConnectsByCodeCustomerApprovesAgentEndsFromTheViewer) {
  server_ = std::make_unique<test::AgentServer>(tmp_, std::vector<std::string>{"--test-controls"});
  const std::uint16_t port = port_of(server_->url());
  Side customer(tmp_ / "customer", server_->url(), {});
  Side agent(tmp_ / "agent", server_->url(), {"--support"});

  // The customer's window waits at once with a code the server knows.
  ASSERT_TRUE(customer.wait([](const json& s) {
    return s.value("page", -1) == 1 && Side::session(s).value("code", std::string()).size() == 8;
  })) << customer.diagnostics();
  std::string code;
  ASSERT_TRUE(testing::eventually([&] {
    const json st = server_get(port, "/_test/state");
    if (!st.is_object()) return false;
    for (const json& p : st.value("peers", json::array()))
      if (p.value("role", "") == "host" && p.contains("code")) code = p["code"];
    if (code.empty()) std::this_thread::sleep_for(50ms);
    return !code.empty();
  }, 30s)) << "the server lists no waiting customer";
  EXPECT_EQ(code, Side::session(customer.state()).value("code", std::string()));

  // 1. The agent signs in on the sign-in page and connects by the code.
  // Not signed in yet: the sidebar offers the sign-in.
  ASSERT_TRUE(agent.click(121)) << agent.diagnostics();
  ASSERT_TRUE(agent.wait([](const json& s) { return s.value("page", -1) == 8; })) << agent.diagnostics();
  ASSERT_TRUE(agent.type_into(223, ascii32(test::AgentServer::kEmail)));
  ASSERT_TRUE(agent.type_into(225, ascii32(test::AgentServer::kPassword)));
  ASSERT_TRUE(agent.click(226));
  ASSERT_TRUE(agent.wait([](const json& s) {
    return s.value("page", -1) == 2 && Side::session(s).value("signed_in", false);
  })) << agent.diagnostics();
  // The password field was emptied when it was read.
  EXPECT_EQ(Side::control(agent.state(), 225).value("password", std::string()), "empty");
  ASSERT_TRUE(agent.type_into(122, ascii32(code)));
  ASSERT_TRUE(agent.click(123));
  ASSERT_TRUE(agent.wait([](const json& s) {
    return s.value("page", -1) == 1 && Side::session(s).value("running", false);
  })) << agent.diagnostics();

  // 2. The customer approves; both windows show the session and the agent's viewer opens.
  ASSERT_TRUE(customer.wait([](const json& s) {
    const json p = Side::parties(s);
    return p.size() == 1 && p[0].value("join_requested", false);
  })) << customer.diagnostics();
  ASSERT_TRUE(customer.click(136));
  ASSERT_TRUE(customer.wait([](const json& s) {
    const json p = Side::parties(s);
    return s.value("page", -1) == 1 && p.size() == 1 && !p[0].value("join_requested", true);
  })) << customer.diagnostics();
  ASSERT_TRUE(agent.wait([](const json& s) {
    const json session = Side::session(s);
    return session.value("running", false) && session.value("viewer_open", false) && Side::parties(s).size() == 1;
  })) << agent.diagnostics();

  // 3. The agent closes the viewer and answers "예".
  std::string viewer_title;
  ASSERT_TRUE(testing::eventually([&] {
    const json v = agent.viewer_state();
    if (!v.is_object() || !v.value("open", false)) return false;
    viewer_title = v.value("title", std::string());
    if (viewer_title.empty()) std::this_thread::sleep_for(50ms);
    return !viewer_title.empty();
  }, 30s)) << agent.viewer_state().dump();
  std::optional<Window> viewer;
  ASSERT_TRUE(testing::eventually([&] {
    viewer = agent.x().find_window([&](const std::string& t) { return t == viewer_title; });
    if (!viewer) std::this_thread::sleep_for(50ms);
    return viewer.has_value();
  }, 30s)) << viewer_title;
  request_close(agent.x(), *viewer);
  std::optional<Window> question;
  ASSERT_TRUE(testing::eventually([&] {
    question = agent.x().find_window([](const std::string& t) { return t == "지원 종료 확인"; });
    if (!question) std::this_thread::sleep_for(50ms);
    return question.has_value();
  }, 30s)) << agent.diagnostics();
  agent.x().focus(*question);
  agent.x().key(XK_y);
  // The session had the customer's PC as its label: the window comes back showing the book with
  // that PC selected.
  ASSERT_TRUE(agent.wait([](const json& s) {
    const json book = s.value("rows", json::object()).value("book", json::object());
    return s.value("page", -1) == 3 && !Side::session(s).value("running", true) && s.value("visible", false) &&
           !book.value("selected", std::string()).empty();
  })) << agent.diagnostics();
  const std::string pc_id = agent.state()["rows"]["book"]["selected"];
  EXPECT_EQ(pc_id.rfind("D-", 0), 0u) << pc_id;
  // The customer keeps waiting for the next agent on the session page.
  ASSERT_TRUE(customer.wait([](const json& s) {
    return s.value("page", -1) == 1 && Side::session(s).value("running", false) && Side::parties(s).empty();
  })) << customer.diagnostics();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(customer.state().value("page", -1), 1);
  ASSERT_TRUE(customer.click(142));
  ASSERT_TRUE(customer.wait([](const json& s) {
    return s.value("page", -1) == 0 && !Side::session(s).value("running", true);
  })) << customer.diagnostics();

  // 4. The agent's history lists the session.
  ASSERT_TRUE(agent.click(185));
  ASSERT_TRUE(agent.wait([](const json& s) {
    if (s.value("page", -1) != 5) return false;
    const json rows = s.value("rows", json::object()).value("history", json::object());
    return !rows.value("lines", json::array()).empty();
  })) << agent.diagnostics();

  // Both windows end on SIGTERM; neither printed the agent's password.
  for (Side* side : {&customer, &agent}) {
    ::kill(side->child().pid(), SIGTERM);
    EXPECT_EQ(side->child().wait_exit(15s), 0) << side->diagnostics();
    EXPECT_EQ(side->child().out.text().find(test::AgentServer::kPassword), std::string::npos);
    EXPECT_EQ(side->child().err.text().find(test::AgentServer::kPassword), std::string::npos);
  }
}

TEST_F(SessionWindows, ASecondWindowOfThePcWaitsOnlyOnceTheFirstHasStopped) {
  server_ = std::make_unique<test::AgentServer>(tmp_);
  const fs::path user = tmp_ / "user";
  Side first(tmp_ / "first", server_->url(), {}, user);
  ASSERT_TRUE(first.wait([](const json& s) {
    return s.value("page", -1) == 1 && Side::session(s).value("code", std::string()).size() == 8;
  })) << first.diagnostics();

  // The second window of the same PC and user finds the first one waiting.
  Side second(tmp_ / "second", server_->url(), {}, user);
  ASSERT_TRUE(second.wait([](const json& s) {
    return s.value("page", -1) == 0 &&
           s.value("status", std::string()) == "다른 창에서 이 PC의 접속을 받고 있습니다. 해당 창의 지원을 먼저 종료하세요.";
  })) << second.diagnostics();
  EXPECT_FALSE(Side::session(second.state()).value("running", true));

  // Once the first stops waiting, the second may start.
  ASSERT_TRUE(first.click(142));
  ASSERT_TRUE(first.wait([](const json& s) { return s.value("page", -1) == 0; })) << first.diagnostics();
  ASSERT_TRUE(second.click(120));
  ASSERT_TRUE(second.wait([](const json& s) {
    return s.value("page", -1) == 1 && Side::session(s).value("code", std::string()).size() == 8;
  })) << second.diagnostics();

  // SIGTERM ends the waiting window's session first, then the window, with status 0.
  ::kill(second.child().pid(), SIGTERM);
  EXPECT_EQ(second.child().wait_exit(15s), 0) << second.diagnostics();
  EXPECT_TRUE(second.child().out.text().find("지원 종료") != std::string::npos) << second.diagnostics();
}

}  // namespace
}  // namespace tir
