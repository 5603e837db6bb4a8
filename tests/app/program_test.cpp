// Runs the built program and its installed-host copy with a few command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/notices.h"
#include "app/roles.h"
#include "base/signaling_url.h"
#include "test_dir.h"

extern char** environ;

namespace tir {
namespace {

const std::filesystem::path kProgram = std::filesystem::path(TIR_BINARY_DIR) / "apps/desktop/tirnavelo";
const std::filesystem::path kHostProgram = std::filesystem::path(TIR_BINARY_DIR) / "apps/desktop/tirnavelohost";

struct Outcome {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunOptions {
  std::map<std::string, std::string> env;  // set on top of the test's environment
  bool stderr_closed_pipe = false;          // stderr is a pipe whose reader is gone
};

// Runs `program args...` with standard input from /dev/null and the outputs in files.
// TIR_SERVER is removed from the environment unless `opts.env` sets it.
Outcome run(const std::filesystem::path& program, const std::vector<std::string>& args,
            const RunOptions& opts = {}) {
  TestDir dir;
  const auto out_path = dir.path() / "out", err_path = dir.path() / "err";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (key == "TIR_SERVER" || opts.env.contains(key)) continue;
    env.push_back(kv);
  }
  for (const auto& [k, v] : opts.env) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s{program.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  int err_pipe[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (opts.stderr_closed_pipe) {
    EXPECT_EQ(::pipe(err_pipe), 0);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
    posix_spawn_file_actions_addclose(&fa, err_pipe[1]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // The child starts with the default SIGPIPE action, whatever the test runner has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  Outcome o;
  if (opts.stderr_closed_pipe) {
    ::close(err_pipe[0]);  // the reader is gone before the program writes
    ::close(err_pipe[1]);
  }
  EXPECT_EQ(rc, 0) << "cannot start " << program;
  if (rc != 0) return o;
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) o.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  o.out = slurp(out_path);
  if (!opts.stderr_closed_pipe) o.err = slurp(err_path);
  return o;
}

std::string error_line(std::string_view text) { return "Error: " + std::string(text) + "\n"; }

TEST(Program, InstalledHostCopyExists) {
  ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram;
  ASSERT_TRUE(std::filesystem::exists(kHostProgram)) << kHostProgram;
}

TEST(Program, UnknownModesAreRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bogus"}, {"--boot-service"}, {"--desktop-worker"}, {"--tray"},
        {"--close-for-install"}, {"HOST"}}) {
    const Outcome o = run(kProgram, args);
    EXPECT_EQ(o.exit_status, 1) << args[0];
    EXPECT_EQ(o.err, error_line(kUnknownModeText)) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
  }
}

TEST(Program, NonUtf8ArgumentIsRefused) {
  const Outcome o = run(kProgram, {"host\xff"});
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: ")) << o.err;
}

TEST(Program, LicensesWritesTheArchive) {
  TestDir dir;
  const auto path = dir.path() / "licenses.zip";
  for (const auto& env : {std::map<std::string, std::string>{}, {{"TIR_SERVER", "not a url"}}}) {
    std::filesystem::remove(path);
    const Outcome o = run(kProgram, {"licenses", path.string()}, {.env = env});
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    const auto embedded = open_source_notices_archive();
    EXPECT_EQ(slurp(path), std::string(embedded.begin(), embedded.end()));
  }
}

TEST(Program, LicensesReportsTheFileSystemError) {
  TestDir dir;
  const Outcome o = run(kProgram, {"licenses", (dir.path() / "missing" / "x.zip").string()});
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_EQ(o.err, error_line("No such file or directory"));
}

TEST(Program, WorkerNeedsItsPipeName) {
  const Outcome none = run(kHostProgram, {"--desktop-worker"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.err, error_line(kNoWorkerPipeText));

  const Outcome bad = run(kHostProgram, {"--desktop-worker", R"(\\.\pipe\Other.Desktop.1)"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: Condition failed: ")) << bad.err;

  const Outcome too_long =
      run(kHostProgram, {"--desktop-worker", std::string(kWorkerPipePrefix) + std::string(73, 'x')});
  EXPECT_EQ(too_long.exit_status, 1);
  EXPECT_TRUE(too_long.err.starts_with("Error: Condition failed: ")) << too_long.err;
}

TEST(Program, InstalledHostDoesNotReachTheConsoleModes) {
  // The installed host opens the window for every other first argument.
  const Outcome o = run(kHostProgram, {"host"}, {.env = {{"TIR_SERVER", "ws://localhost:9"}}});
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_EQ(o.err.find(std::string(kUnknownModeText)), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("TIR_SERVER"), std::string::npos) << o.err;
}

TEST(Program, TirServerRule) {
  const Outcome o = run(kProgram, {"host"}, {.env = {{"TIR_SERVER", "http://localhost:9"}}});
  EXPECT_EQ(o.exit_status, 1);
  if (test_server_build()) {
    EXPECT_EQ(o.err, error_line(kUrlNeedsWssText));
  } else {
    EXPECT_EQ(o.err, error_line(kTirServerRefusalText));
  }

  const Outcome empty = run(kProgram, {"join", "12345678"}, {.env = {{"TIR_SERVER", ""}}});
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_TRUE(empty.err.starts_with(test_server_build() ? "Error: " + std::string(kUrlUnreadableText)
                                                         : error_line(kTirServerRefusalText)))
      << empty.err;

  const Outcome unknown = run(kProgram, {"bogus"}, {.env = {{"TIR_SERVER", "ws://localhost:9"}}});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.err, error_line(test_server_build() ? kUnknownModeText : kTirServerRefusalText));
}

TEST(Program, ClosedErrorOutputDoesNotKillTheProcess) {
  const Outcome o = run(kProgram, {"bogus"}, {.env = {}, .stderr_closed_pipe = true});
  EXPECT_EQ(o.signal, 0) << "killed by signal " << o.signal;
  EXPECT_EQ(o.exit_status, 1);
}

}  // namespace
}  // namespace tir
