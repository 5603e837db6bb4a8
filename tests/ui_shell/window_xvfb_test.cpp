// The program's window on a private Xvfb without a window manager, fresh profile: the window of a
// start without arguments (size, colours, class, process), the installed host in the tray (with a
// fake notification area), its hand-over and its close for an install, the save dialog of the
// notices archive, and the start without a display.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/fake_tray_host.h"
#include "support/temp_dir.h"
#include "support/x11_client.h"
#include "support/xvfb.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TempDir;
using testing::X11Client;
using testing::XRect;
namespace fs = std::filesystem;

const fs::path kProgram = fs::path(TIR_BINARY_DIR) / "apps/desktop/tirnavelo";
const fs::path kHostProgram = fs::path(TIR_BINARY_DIR) / "apps/desktop/tirnavelohost";
constexpr const char* kTitle = "Tirnavelo · 원격 지원";

// A started program with its own environment; killed at the end if still running.
class Child {
 public:
  Child(const fs::path& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        const fs::path& log) {
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv, envp;
      for (auto& a : argv_s) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env_s) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended within `limit`, else none.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const bool ended = eventually(
        [&] {
          int st = 0;
          if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return true;
        },
        limit);
    if (!ended) return std::nullopt;
    return status_;
  }
  bool running() {
    if (status_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<std::string> window_class(const X11Client& x, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(x.get(), w, &hint)) return std::nullopt;
  std::string cls = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return cls;
}

std::optional<long> window_pid(const X11Client& x, Window w) {
  const Atom pid_atom = XInternAtom(x.get(), "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> pid;
  if (XGetWindowProperty(x.get(), w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      data && n == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

// The X resources' DPI for the Qt programs started afterwards.
void set_xft_dpi(const X11Client& x, int dpi) {
  const std::string value = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(x.get(), x.root(), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  XSync(x.get(), False);
}

void save_screenshot(const X11Client& x, const XRect& r, const std::string& name) {
  const auto pixels = x.grab(r);
  QImage img(r.width, r.height, QImage::Format_RGB32);
  for (int yy = 0; yy < r.height; ++yy)
    for (int xx = 0; xx < r.width; ++xx)
      img.setPixel(xx, yy, 0xFF000000u | pixels[static_cast<std::size_t>(yy) * r.width + xx]);
  const fs::path dir = fs::path(TIR_BINARY_DIR) / "test-artifacts";
  fs::create_directories(dir);
  img.save(QString::fromStdString((dir / name).string()), "PNG");
}

class WindowOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<testing::Xvfb>("1920x1080x24");
    x_ = std::make_unique<X11Client>(xvfb_->display());
    runtime_ = tmp_ / "runtime";
    ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
    profile_ = tmp_ / "profile";
    log_ = tmp_ / "program.log";
  }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> e{{"DISPLAY", xvfb_->display()},
                                         {"XDG_RUNTIME_DIR", runtime_.string()},
                                         {"TIR_PROFILE_DIR", profile_.string()},
                                         {"HOME", tmp_.path().string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         // A window without arguments starts waiting at once: on
                                         // loopback, where nothing answers.
                                         {"TIR_SERVER", "ws://127.0.0.1:9"}};
    // The sanitized run's checker settings and its dead session-bus address reach the program
    // as they reach every other process the tests start.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* value = std::getenv(name)) e[name] = value;
    }
    return e;
  }

  std::optional<Window> main_window() const {
    return x_->find_window([](const std::string& t) { return t == kTitle; });
  }

  std::string log() const { return read_text(log_); }

  TempDir tmp_;
  std::unique_ptr<testing::Xvfb> xvfb_;
  std::unique_ptr<X11Client> x_;
  fs::path runtime_, profile_, log_;
};

TEST_F(WindowOnXvfb, WithoutArgumentsTheWindowShows) {
  struct Case {
    int dpi;
    int width, height;
  };
  for (const Case c : {Case{96, 920, 480}, Case{120, 1150, 600}}) {
    SCOPED_TRACE(c.dpi);
    set_xft_dpi(*x_, c.dpi);
    Child program(kProgram, {}, env(), log_);
    std::optional<Window> w;
    ASSERT_TRUE(eventually([&] { return (w = main_window()).has_value(); }, 20s)) << log();
    const XRect r = x_->rect(*w);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    // Centred in the screen (no window manager: the work area is the screen).
    EXPECT_EQ(r.x, (1920 - c.width) / 2);
    EXPECT_EQ(r.y, (1080 - c.height) / 2);
    EXPECT_EQ(window_class(*x_, *w), "Tirnavelo.Main");
    EXPECT_EQ(window_pid(*x_, *w), program.pid());

    const auto s = [&](int v) { return (v * c.dpi + 48) / 96; };
    const auto at = [&](int px, int py) { return x_->pixel(r.x + px, r.y + py); };
    // Painting follows the first expose: wait for the sidebar.
    ASSERT_TRUE(eventually([&] { return at(s(5), s(200)) == 0x192F56u; }, 10s)) << std::hex << at(s(5), s(200));
    EXPECT_EQ(at(s(14), s(358)), 0x3A5077u) << "sidebar rule";
    EXPECT_EQ(at(s(500), s(68)), 0xCAD5E7u) << "header rule";
    EXPECT_EQ(at(s(500), s(67)), 0xFFFFFFu) << "above the header rule";
    EXPECT_EQ(at(s(500), s(416)), 0xCAD5E7u) << "footer rule";
    EXPECT_EQ(at(s(900), s(470)), 0xF3F6FBu) << "footer";
    EXPECT_EQ(at(s(220), s(160)), 0xE8F0FFu) << "page 0's card";
    EXPECT_EQ(at(s(880), s(140)), 0xFFFFFFu) << "outside the card's round corner";
    save_screenshot(*x_, r, "main-window-" + std::to_string(c.dpi) + "dpi.png");
  }
}

TEST_F(WindowOnXvfb, TheTestBuildWritesWhatTheWindowShows) {
  const fs::path state = tmp_ / "ui-state.json";
  auto e = env();
  e["TIR_TEST_UI_STATE"] = state.string();
  Child program(kProgram, {}, e, log_);
  nlohmann::json j;
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = read_text(state);
        if (text.empty()) return false;
        j = nlohmann::json::parse(text, nullptr, false);
        return !j.is_discarded() && j.value("visible", false);
      },
      20s))
      << log();
  EXPECT_EQ(j["page"], 0);
  EXPECT_EQ(j["title"], kTitle);
  EXPECT_EQ(j["client"]["w"], 920);
  EXPECT_EQ(j["client"]["h"], 480);
  std::map<int, nlohmann::json> controls;
  for (const auto& c : j["controls"]) controls[c["id"].get<int>()] = c;
  EXPECT_GE(controls.size(), 150u);
  ASSERT_TRUE(controls.contains(103)) << "the status line";
  EXPECT_TRUE(controls[103]["visible"].get<bool>());
  int passwords = 0;
  for (const auto& [id, c] : controls) {
    if (!c.contains("password")) continue;
    ++passwords;
    EXPECT_FALSE(c.contains("text")) << id;
    EXPECT_EQ(c["password"], "empty") << id;
  }
  EXPECT_GE(passwords, 1);
  // Page 0's controls show with their page, the other pages' do not.
  bool some_page0_shown = false;
  for (const auto& [id, c] : controls)
    if (c["visible"].get<bool>() && c["w"].get<int>() > 0 && id != 103) some_page0_shown = true;
  EXPECT_TRUE(some_page0_shown);
}

TEST_F(WindowOnXvfb, InstalledHostDocksInTheTrayHandsOverAndClosesForAnInstall) {
  auto tray = std::make_unique<testing::FakeTrayHost>(xvfb_->display());
  Child host(kHostProgram, {"--tray"}, env(), log_);
  ASSERT_TRUE(eventually([&] { return !tray->docked().empty(); }, 20s)) << log();
  EXPECT_FALSE(main_window()) << "in the tray the window starts hidden";

  // A second start with --tray ends at once; without it, it hands over and the window shows.
  Child second_tray(kHostProgram, {"--tray"}, env(), log_);
  EXPECT_EQ(second_tray.wait_exit(20s), 0) << log();
  EXPECT_FALSE(main_window());
  Child second(kHostProgram, {}, env(), log_);
  EXPECT_EQ(second.wait_exit(20s), 0) << log();
  ASSERT_TRUE(eventually([&] { return main_window().has_value(); }, 10s)) << log();
  EXPECT_EQ(window_class(*x_, *main_window()), "Tirnavelo.InstalledHost");
  EXPECT_TRUE(host.running());

  // The close for an install ends the host and returns once it has gone.
  Child closer(kHostProgram, {"--close-for-install"}, env(), log_);
  EXPECT_EQ(closer.wait_exit(20s), 0) << log();
  EXPECT_EQ(host.wait_exit(1s), 0) << "ended before the closer returned\n" << log();
}

TEST_F(WindowOnXvfb, InstalledHostShowsItsWindowWithoutOrAfterTheTray) {
  {
    Child host(kHostProgram, {"--tray"}, env(), log_);
    ASSERT_TRUE(eventually([&] { return main_window().has_value(); }, 20s)) << "no notification area\n" << log();
  }
  auto tray = std::make_unique<testing::FakeTrayHost>(xvfb_->display());
  ASSERT_TRUE(eventually([&] { return !main_window(); }, 10s));
  Child host(kHostProgram, {"--tray"}, env(), log_);
  ASSERT_TRUE(eventually([&] { return !tray->docked().empty(); }, 20s)) << log();
  EXPECT_FALSE(main_window());
  tray.reset();  // the notification area goes away
  ASSERT_TRUE(eventually([&] { return main_window().has_value(); }, 10s)) << log();

  // A new notification area takes the icon again; the window stays where the user can see it.
  tray = std::make_unique<testing::FakeTrayHost>(xvfb_->display());
  ASSERT_TRUE(eventually([&] { return !tray->docked().empty(); }, 10s)) << log();
  EXPECT_TRUE(main_window().has_value());
  EXPECT_TRUE(host.running());
}

TEST_F(WindowOnXvfb, CloseForInstallWithoutAHostReturnsAtOnce) {
  Child closer(kHostProgram, {"--close-for-install"}, env(), log_);
  EXPECT_EQ(closer.wait_exit(5s), 0) << log();
}

TEST_F(WindowOnXvfb, LicensesWithoutAPathAsksWhereToSave) {
  const fs::path target = tmp_ / "notices.zip";
  const std::string expected = read_text(fs::path(TIR_BINARY_DIR) / "notices/Tirnavelo-licenses.zip");
  {
    Child program(kProgram, {"licenses"}, env(), log_);
    std::optional<Window> dialog;
    ASSERT_TRUE(eventually([&] { return (dialog = x_->find_window([](const std::string& t) { return t == "받을 파일 저장"; })).has_value(); }, 20s))
        << log();
    x_->focus(*dialog);
    std::u32string typed;
    for (char ch : target.string()) typed.push_back(static_cast<char32_t>(ch));
    // The name field starts with the focus; a full path there chooses the file.
    std::this_thread::sleep_for(50ms);
    x_->key(XK_a, {XK_Control_L});
    x_->type(typed);
    x_->key(XK_Return);
    EXPECT_EQ(program.wait_exit(20s), 0) << log();
  }
  ASSERT_TRUE(fs::exists(target)) << log();
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(read_text(target) == expected) << "the embedded archive, byte for byte";

  const fs::path untouched = tmp_ / "escape.zip";
  Child program(kProgram, {"licenses"}, env(), log_);
  std::optional<Window> dialog;
  ASSERT_TRUE(eventually([&] { return (dialog = x_->find_window([](const std::string& t) { return t == "받을 파일 저장"; })).has_value(); }, 20s));
  x_->focus(*dialog);
  std::this_thread::sleep_for(50ms);
  x_->key(XK_Escape);
  EXPECT_EQ(program.wait_exit(20s), 0) << log();
  EXPECT_FALSE(fs::exists(untouched));
}

TEST(WindowWithoutDisplay, FailsWithTheWindowErrorAndNoBox) {
  TempDir tmp;
  const fs::path log = tmp / "log";
  Child program(kProgram, {}, {{"TIR_PROFILE_DIR", (tmp / "p").string()}, {"HOME", tmp.path().string()}}, log);
  EXPECT_EQ(program.wait_exit(20s), 1);
  const std::string text = read_text(log);
  EXPECT_TRUE(text.starts_with("Error: 원격지원 창을 열 수 없습니다.: ")) << text;
  EXPECT_EQ(text.find("could not connect"), std::string::npos) << "Qt never tried: " << text;
}

}  // namespace
}  // namespace tir
