// The installed host's window sets the device password that the boot host then answers with: a
// `tirnavelohost` window (a private key tree, run folder and machine key, a private Xvfb) saves a
// device password on its settings page, typed through XTest where its test-build state record
// places the fields. The window is then killed and the volatile keys removed as at a restart (no
// window waits, no marker is left), and the boot host, started afterwards, challenges an agent joining by the PC ID the window showed: a
// proof made with a wrong password is answered "auth-failed", one made with the saved password
// is accepted (the host then says its screen provider is not available, as no console session
// exists). Neither program prints the password.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/hex.h"
#include "integration/processes.h"
#include "profile/operator.h"
#include "profile/password.h"
#include "support/eventually.h"
#include "support/join_agent.h"
#include "support/notify_socket.h"
#include "support/x11_client.h"
#include "support/xvfb.h"

// X11's headers last: they define names such as Status as macros.
#include <X11/Xutil.h>

namespace tir::test {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kHostProgram = bin("apps/desktop/tirnavelohost");
constexpr std::string_view kSavedPassword = "window-device-pw-7";
constexpr std::string_view kWrongPassword = "window-device-pw-8";

json read_json(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  auto j = json::parse(text.str(), nullptr, false);
  return j.is_object() ? j : json::object();
}

json control_of(const json& s, int id) {
  for (const json& c : s.value("controls", json::array()))
    if (c.value("id", 0) == id) return c;
  return json::object();
}

class InstalledHostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<testing::Xvfb>("1600x1000x24");
    x_ = std::make_unique<testing::X11Client>(xvfb_->display());
    server_ = std::make_unique<AgentServer>(dir_);
    // The agent's token, read the way the program reads its saved sign-in.
    const std::string profile = dir_ / "agent";
    fs::create_directories(profile);
    server_->sign_in(profile);
    ::setenv("TIR_PROFILE_DIR", profile.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (profile + "-config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (profile + "-data").c_str(), 1);
    std::string origin = server_->url();
    origin.replace(0, 2, "http");
    auto login = operator_load_login(origin);
    if (login && *login) token_ = std::string((*login)->token.view());
    for (const char* name : {"TIR_PROFILE_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::unsetenv(name);
    ASSERT_FALSE(token_.empty());

    // What the installation makes: the key tree with the enrollment key, the run folder and the
    // machine key.
    fs::create_directories(dir_ / "registry/SOFTWARE/Tirnavelo/HostEnrollment");
    fs::create_directories(dir_ / "run/registry");
    auto key = random_bytes(32);
    ASSERT_TRUE(key);
    {
      std::ofstream out(dir_ / "machine.key", std::ios::binary);
      out.write(reinterpret_cast<const char*>(key->data()), 32);
    }
    fs::permissions(dir_ / "machine.key", fs::perms::owner_read | fs::perms::owner_write);
    // No console session: the boot host has no screen to offer, which is enough to tell a
    // proven agent from a refused one.
    fs::create_directories(dir_ / "system");
    std::ofstream(dir_ / "system/console").flush();
    fs::create_directories(dir_ / "host/runtime");
    ::chmod((dir_ / "host/runtime").c_str(), 0700);
  }

  void TearDown() override {
    for (auto* child : {boot_.get(), window_.get()}) {
      if (!child || child->wait_exit(0ms)) continue;
      ::kill(child->pid(), SIGTERM);
      (void)child->wait_exit(30s);
    }
  }

  std::map<std::string, std::string> machine() const {
    return {{"TIR_REGISTRY_ROOT", dir_ / "registry"},
            {"TIR_RUN_DIR", dir_ / "run"},
            {"TIR_MACHINE_KEY_FILE", dir_ / "machine.key"},
            {"TIR_SERVER", server_->url()},
            {"TIR_ICE_LOOPBACK_ONLY", "1"}};
  }

  json state() const { return read_json(dir_ / "host/state.json"); }
  bool wait_state(const std::function<bool(const json&)>& pred) const {
    return testing::eventually(
        [&] {
          if (pred(state())) return true;
          std::this_thread::sleep_for(50ms);
          return false;
        },
        30s);
  }
  std::string diagnostics() const {
    json s = state();
    s.erase("controls");
    std::string t = "window record: " + s.dump() + "\nwindow:\n" + window_->err.text() + window_->out.text();
    if (boot_) t += "boot:\n" + boot_->err.text();
    return t;
  }

  // A left click in the middle of the window's control `id` once it is shown and enabled.
  ::testing::AssertionResult click(int id) const {
    json c;
    if (!wait_state([&](const json& s) {
          c = control_of(s, id);
          return c.value("visible", false) && c.value("enabled", false);
        }))
      return ::testing::AssertionFailure() << "control " << id << " is not shown: " << diagnostics();
    std::optional<Window> w;
    testing::eventually([&] {
      for (Window t : x_->top_level_windows())
        if (x_->wm_class(t) == "Tirnavelo.InstalledHost") w = t;
      return w.has_value();
    });
    if (!w) return ::testing::AssertionFailure() << "no window";
    x_->focus(*w);
    const auto r = x_->rect(*w);
    x_->click(r.x + c.value("x", 0) + c.value("w", 0) / 2, r.y + c.value("y", 0) + c.value("h", 0) / 2);
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult type_into(int id, std::string_view text) const {
    auto clicked = click(id);
    if (!clicked) return clicked;
    std::this_thread::sleep_for(100ms);
    x_->type(std::u32string(text.begin(), text.end()));
    return ::testing::AssertionSuccess();
  }

  // Joins the boot host by PC ID (its session may still be coming online) and answers the
  // challenge with a proof made from `password`; the host's answer.
  json prove(const std::string& pc_id, std::string_view password) const {
    std::unique_ptr<testing::JoinAgent> agent;
    json challenge;
    for (int i = 0; i < 200 && !agent; ++i) {
      try {
        agent = std::make_unique<testing::JoinAgent>(port(), pc_id, token_);
        challenge = agent->read_skipping_heartbeats();
      } catch (const std::exception&) {
        agent.reset();
        std::this_thread::sleep_for(100ms);
      }
    }
    if (!agent) return {{"never joined", pc_id}};
    if (!challenge.is_object() || challenge.value("type", "") != "challenge") return {{"no challenge", challenge}};
    auto salt_bytes = from_hex(challenge.value("salt", ""));
    std::array<unsigned char, kPasswordSaltSize> salt{};
    if (!salt_bytes || salt_bytes->size() != salt.size()) return {{"bad salt", challenge}};
    std::copy(salt_bytes->begin(), salt_bytes->end(), salt.begin());
    auto key = derive_password_key(ByteView(password), salt);
    if (!key) return {{"no key", key.error().text()}};
    agent->send({{"type", "proof"}, {"proof", agent->proof_for(challenge, *key)}});
    return agent->read_skipping_heartbeats();
  }

  std::uint16_t port() const {
    const std::string url = server_->url();
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }

  TempDir dir_;
  std::unique_ptr<testing::Xvfb> xvfb_;
  std::unique_ptr<testing::X11Client> x_;
  std::unique_ptr<AgentServer> server_;
  std::string token_;
  std::unique_ptr<Child> window_, boot_;
};

TEST_F(InstalledHostWindow, ThePasswordSavedOnTheSettingsPageIsTheOneTheBootHostAccepts) {
  auto env = machine();
  env["DISPLAY"] = xvfb_->display();
  env["QT_QPA_PLATFORM"] = "xcb";
  env["HOME"] = dir_ / "host";
  env["XDG_CONFIG_HOME"] = dir_ / "host/config";
  env["XDG_DATA_HOME"] = dir_ / "host/data";
  env["XDG_RUNTIME_DIR"] = dir_ / "host/runtime";
  env["TIR_TEST_UI_STATE"] = dir_ / "host/state.json";
  window_ = std::make_unique<Child>(kHostProgram, std::vector<std::string>{}, env);

  // Not enrolled yet: the window opens on its first page without waiting; the settings page
  // shows this PC's ID.
  ASSERT_TRUE(wait_state([](const json& s) { return s.value("page", -1) == 0 && s.value("visible", false); }))
      << diagnostics();
  ASSERT_TRUE(click(158));
  std::string pc_id;
  ASSERT_TRUE(wait_state([&](const json& s) {
    const std::string line = control_of(s, 165).value("text", std::string());
    const auto at = line.find("D-");
    if (s.value("page", -1) != 4 || at == std::string::npos) return false;
    pc_id = line.substr(at);
    return true;
  })) << diagnostics();
  EXPECT_EQ(pc_id.size(), 26u) << pc_id;

  ASSERT_TRUE(type_into(166, kSavedPassword));
  ASSERT_TRUE(type_into(167, kSavedPassword));
  ASSERT_TRUE(click(168));
  // Saved: both fields were emptied when read, and the window waits with the password.
  ASSERT_TRUE(wait_state([](const json& s) {
    return s.value("page", -1) == 1 && s.value("session", json::object()).value("running", false);
  })) << diagnostics();
  for (int id : {166, 167}) EXPECT_EQ(control_of(state(), id).value("password", std::string()), "empty") << id;

  // The window waited with the password, so it marked the desktop as started: the boot host
  // stands aside while that marker exists. The window goes away without a word, and the volatile
  // keys go as a restart of the machine takes them: nothing waits and no marker is left.
  bool marked = false;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "run/registry"))
    marked = marked || e.path().filename() == "DesktopStarted";
  EXPECT_TRUE(marked);
  ::kill(window_->pid(), SIGKILL);
  (void)window_->wait_exit(10s);
  fs::remove_all(dir_ / "run/registry");
  fs::create_directories(dir_ / "run/registry");

  testing::NotifySocket notify(dir_ / "boot.notify");
  auto boot_env = machine();
  boot_env["TIR_TEST_SYSTEM"] = dir_ / "system";
  boot_env["TIR_LOG"] = "info";
  boot_env["NOTIFY_SOCKET"] = notify.path();
  boot_ = std::make_unique<Child>(kHostProgram, std::vector<std::string>{"--boot-service"}, boot_env);
  ASSERT_EQ(notify.next(), "READY=1\nSTATUS=running") << diagnostics();
  std::ofstream(dir_ / "system/services") << "TirnaveloHost " << boot_->pid() << " " << ::getuid() << "\n";

  const json refused = prove(pc_id, kWrongPassword);
  EXPECT_EQ(refused.value("type", ""), "error") << refused.dump() << diagnostics();
  EXPECT_EQ(refused.value("code", ""), "auth-failed") << refused.dump();
  const json accepted = prove(pc_id, kSavedPassword);
  EXPECT_EQ(accepted.value("type", ""), "host-waiting") << accepted.dump() << diagnostics();
  EXPECT_EQ(accepted.value("providerUnavailable", false), true) << accepted.dump();

  for (const Child* c : {window_.get(), boot_.get()}) {
    for (const std::string& text : {c->out.text(), c->err.text()}) {
      EXPECT_EQ(text.find(kSavedPassword), std::string::npos);
      EXPECT_EQ(text.find(kWrongPassword), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tir::test
