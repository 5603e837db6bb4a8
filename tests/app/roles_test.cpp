#include "app/roles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host_exe.h"
#include "base/signaling_url.h"

namespace tir {
namespace {

using Args = std::vector<std::string>;

TEST(InstalledHostFileName, ComparesAsciiWithoutCase) {
  struct Case {
    const char* name;
    bool host;
  };
  for (const Case& c : {Case{"tirnavelohost", true}, Case{"TIRNAVELOHOST", true}, Case{"TirnaveloHost", true},
                        Case{"tirnavelohost.exe", true}, Case{"TIRNAVELOHOST.EXE", true},
                        Case{"TirnaveloHost.exe", true}, Case{"tirnavelohost.exe.bak", false},
                        Case{"tirnavelo-host.exe", false}, Case{"tirnavelo-host", false}, Case{"tirnavelo", false},
                        Case{"tirnavelohost ", false}, Case{" tirnavelohost", false}, Case{"tirnavelohost.", false},
                        Case{"", false}, Case{"xtirnavelohost", false},
                        // only ASCII letters fold: a dotless capital I (U+0130) is another character
                        Case{"t\xc4\xb0rnavelohost", false}}) {
    EXPECT_EQ(is_installed_host_file_name(c.name), c.host) << c.name;
  }
}

TEST(InstalledHostFileName, TestProgramIsNotTheHost) {
  EXPECT_FALSE(is_installed_host_exe());
  EXPECT_FALSE(is_installed_host_exe());  // computed once, same answer
}

struct RoleCase {
  bool host;
  Args args;
  Role role;
};

class RoleSelection : public testing::TestWithParam<RoleCase> {};

TEST_P(RoleSelection, FollowsFlagAndFirstArgument) {
  const auto& c = GetParam();
  EXPECT_EQ(select_role(c.host, c.args), c.role);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, RoleSelection,
    testing::Values(
        RoleCase{true, {"--desktop-service"}, Role::DesktopService},
        RoleCase{true, {"--desktop-service", "extra"}, Role::DesktopService},
        RoleCase{true, {"--desktop-worker", R"(\\.\pipe\Tirnavelo.Desktop.1)"}, Role::DesktopWorker},
        RoleCase{true, {"--desktop-worker"}, Role::DesktopWorker},
        RoleCase{true, {"--boot-service"}, Role::BootService},
        // exact and case-sensitive on the whole argument
        RoleCase{true, {"--Desktop-Service"}, Role::Interactive},
        RoleCase{true, {"--DESKTOP-WORKER"}, Role::Interactive},
        RoleCase{true, {"--boot-service "}, Role::Interactive},
        RoleCase{true, {"--boot-service=1"}, Role::Interactive},
        // only the first argument counts
        RoleCase{true, {"--tray", "--boot-service"}, Role::Interactive},
        RoleCase{true, {}, Role::Interactive}, RoleCase{true, {"--tray"}, Role::Interactive},
        RoleCase{true, {"--close-for-install"}, Role::Interactive},
        // an ordinary executable never honours the service switches
        RoleCase{false, {"--desktop-service"}, Role::Interactive},
        RoleCase{false, {"--desktop-worker", R"(\\.\pipe\Tirnavelo.Desktop.1)"}, Role::Interactive},
        RoleCase{false, {"--boot-service"}, Role::Interactive}, RoleCase{false, {}, Role::Interactive}));

TEST(WorkerPipeName, NeedsThePrefixAndFewerThan100Bytes) {
  const std::string prefix(kWorkerPipePrefix);
  ASSERT_EQ(prefix.size(), 27u);
  const std::string at99 = prefix + std::string(99 - prefix.size(), 'x');
  const std::string at100 = prefix + std::string(100 - prefix.size(), 'x');

  for (const std::string& ok : {prefix, prefix + "v1", at99}) {
    auto name = worker_pipe_name(Args{"--desktop-worker", ok});
    ASSERT_TRUE(name.has_value()) << ok;
    EXPECT_EQ(*name, ok);
  }
  for (const std::string& bad : {at100, std::string(R"(\\.\pipe\Other.Desktop.x)"),
                                 std::string(R"(\\.\pipe\tirnavelo.desktop.x)"), std::string(),
                                 prefix.substr(0, 26)}) {
    auto name = worker_pipe_name(Args{"--desktop-worker", bad});
    ASSERT_FALSE(name.has_value()) << bad;
    EXPECT_TRUE(name.error().text().starts_with("Condition failed: ")) << name.error().text();
  }
  auto missing = worker_pipe_name(Args{"--desktop-worker"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), kNoWorkerPipeText);
}

// ---- interactive branches ----------------------------------------------------------

AppBranch window(bool load_device, bool tray) {
  AppBranch b;
  b.kind = AppBranch::Kind::Window;
  b.load_device = load_device;
  b.tray = tray;
  return b;
}
AppBranch notices(std::optional<std::string> path) {
  AppBranch b;
  b.kind = AppBranch::Kind::Notices;
  b.notices_path = std::move(path);
  return b;
}
AppBranch console(ConsoleMode mode) {
  AppBranch b;
  b.kind = AppBranch::Kind::Console;
  b.mode = mode;
  return b;
}
AppBranch close_for_install() {
  AppBranch b;
  b.kind = AppBranch::Kind::CloseForInstall;
  return b;
}

struct BranchCase {
  bool host;
  Args args;
  std::optional<std::string> tir_server;
  bool test_build;
  std::expected<AppBranch, std::string_view> expected;
};

class InteractiveBranch : public testing::TestWithParam<BranchCase> {};

TEST_P(InteractiveBranch, IsChosenInOrder) {
  const auto& c = GetParam();
  std::optional<std::string_view> tir;
  if (c.tir_server) tir = *c.tir_server;
  auto got = choose_app_branch(c.host, c.args, tir, c.test_build);
  if (c.expected) {
    ASSERT_TRUE(got.has_value()) << got.error().full_text();
    EXPECT_EQ(*got, *c.expected);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.expected.error());
  }
}

const std::nullopt_t no_env = std::nullopt;
std::unexpected<std::string_view> err(std::string_view t) { return std::unexpected(t); }

INSTANTIATE_TEST_SUITE_P(
    Interactive, InteractiveBranch,
    testing::Values(
        // no arguments: the window, loading the device identity
        BranchCase{false, {}, no_env, false, window(true, false)},
        BranchCase{false, {}, "ws://localhost:1", false, window(true, false)},
        // the installed host always gets the window; the tray only with --tray
        BranchCase{true, {}, no_env, false, window(true, false)},
        BranchCase{true, {"--tray"}, no_env, false, window(true, true)},
        BranchCase{true, {"licenses"}, no_env, false, window(false, false)},
        BranchCase{true, {"host"}, no_env, false, window(false, false)},
        BranchCase{true, {"--support"}, no_env, false, window(false, false)},
        BranchCase{true, {"--close-for-install"}, no_env, false, close_for_install()},
        BranchCase{true, {"--close-for-install"}, "x", false, close_for_install()},
        // an ordinary executable does not know the host's switches
        BranchCase{false, {"--tray"}, no_env, false, err(kUnknownModeText)},
        BranchCase{false, {"--close-for-install"}, no_env, false, err(kUnknownModeText)},
        BranchCase{false, {"--boot-service"}, no_env, false, err(kUnknownModeText)},
        BranchCase{false, {"--tray"}, "", false, err(kTirServerRefusalText)},
        // notices archive and support window, with or without TIR_SERVER
        BranchCase{false, {"licenses"}, no_env, false, notices(std::nullopt)},
        BranchCase{false, {"licenses", "/tmp/x.zip"}, no_env, false, notices("/tmp/x.zip")},
        BranchCase{false, {"licenses", "/tmp/x.zip", "more"}, "", false, notices("/tmp/x.zip")},
        BranchCase{false, {"--support"}, no_env, false, window(false, false)},
        BranchCase{false, {"--support"}, "wss://x.example", false, window(false, false)},
        BranchCase{false, {"--support"}, "not a url", true, window(false, false)},
        // console modes
        BranchCase{false, {"host"}, no_env, false, console(ConsoleMode::Host)},
        BranchCase{false, {"fixture", "x"}, no_env, false, console(ConsoleMode::Fixture)},
        BranchCase{false, {"join"}, no_env, false, console(ConsoleMode::Join)},
        BranchCase{false, {"join", "12345678"}, no_env, false, console(ConsoleMode::Join)},
        BranchCase{false, {"Host"}, no_env, false, err(kUnknownModeText)},
        BranchCase{false, {""}, no_env, false, err(kUnknownModeText)},
        BranchCase{false, {"license"}, no_env, false, err(kUnknownModeText)},
        // production build: TIR_SERVER present, whatever its value, refuses
        BranchCase{false, {"host"}, "ws://localhost:1", false, err(kTirServerRefusalText)},
        BranchCase{false, {"host"}, "", false, err(kTirServerRefusalText)},
        BranchCase{false, {"bogus"}, "ws://localhost:1", false, err(kTirServerRefusalText)},
        // test-server build: TIR_SERVER is the address, checked by the address rules
        BranchCase{false, {"host"}, "ws://localhost:1", true, console(ConsoleMode::Host)},
        BranchCase{false, {"join", "D-0"}, " ws://127.0.0.1:9/ ", true, console(ConsoleMode::Join)},
        BranchCase{false, {"host"}, "http://localhost:1", true, err(kUrlNeedsWssText)},
        BranchCase{false, {"host"}, "", true, err(kUrlUnreadableText)},
        BranchCase{false, {"fixture"}, "ws://localhost:1/path", true, err(kUrlExtraPartsText)},
        BranchCase{false, {"bogus"}, "ws://localhost:1", true, err(kUnknownModeText)},
        BranchCase{false, {"bogus"}, "http://x", true, err(kUrlNeedsWssText)}));

}  // namespace
}  // namespace tir
