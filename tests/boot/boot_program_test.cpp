// The installed host started as the boot service: by hand it refuses; under a stand-in for the
// service manager's notification socket it reports running, stops on SIGTERM or SIGINT and reports
// stopping once, then exits with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/notify_socket.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tir {
namespace {

const std::filesystem::path kHostProgram = std::filesystem::path(TIR_BINARY_DIR) / "apps/desktop/tirnavelohost";

using tir::testing::TempDir;

// The host program with its environment: the test's, without the variables that would reach the
// real machine-wide state, plus `env`; `unset` names removed. Standard error goes to `err`.
pid_t start_host(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& unset, const std::filesystem::path& err) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool drop = env.contains(key) || key == "NOTIFY_SOCKET" || key == "TIR_SERVER";
    for (const auto& u : unset) drop = drop || key == u;
    if (!drop) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<std::string> argv_s{kHostProgram.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string err_path = err.string();
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Waits up to 15 s for the process to end; its exit status, or none (it is then killed).
std::optional<int> wait_exit(pid_t pid) {
  for (int i = 0; i < 1500; ++i) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using tir::testing::NotifySocket;

TEST(BootProgram, StartedByHandItRefuses) {
  TempDir dir;
  pid_t pid = start_host({"--boot-service"}, {}, {}, dir.path() / "err");
  EXPECT_EQ(wait_exit(pid), 1);
  EXPECT_EQ(slurp(dir.path() / "err"), "Error: Windows 서비스 관리자에서 시작해야 합니다.\n");
}

TEST(BootProgram, UnderTheServiceManagerItRunsUntilSignalled) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    NotifySocket notify(dir.path() / "notify");
    // An empty registry: the loop finds no key and retries every 3 s until stopped.
    std::filesystem::create_directories(dir.path() / "registry");
    pid_t pid = start_host({"--boot-service"},
                           {{"NOTIFY_SOCKET", notify.path().string()},
                            {"TIR_REGISTRY_ROOT", (dir.path() / "registry").string()},
                            {"TIR_RUN_DIR", (dir.path() / "run").string()},
                            {"TIR_MACHINE_KEY_FILE", (dir.path() / "machine.key").string()}},
                           {"TIR_PROFILE_DIR"}, dir.path() / "err");
    EXPECT_EQ(notify.next(), "READY=1\nSTATUS=running");
    ::kill(pid, sig);
    ::kill(pid, sig);  // a second request changes nothing
    EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=stopped");
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_EQ(notify.poll(100), std::nullopt);
    EXPECT_EQ(slurp(dir.path() / "err"), "");
  }
}

}  // namespace
}  // namespace tir
