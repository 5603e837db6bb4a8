// Child processes for the integration tests: started with their own environment and pipes for
// standard input, output and error, read line by line on threads of their own, and stopped by
// their process id. Also the stand-in server with one agent account, and temporary folders.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tir::test {

using namespace std::chrono_literals;

using TempDir = tir::testing::TempDir;

// Lines written by one stream of a child, collected as they come.
class Lines {
 public:
  void add(std::string line) {
    {
      std::lock_guard lk(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  // A console write: its trailing line feeds are dropped.
  void add_text(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    add(std::string(text));
  }
  void close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // The first line (from `from` on) for which `pred` holds, waiting up to `limit`.
  std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& pred,
                                      std::chrono::milliseconds limit, std::size_t from = 0) {
    std::unique_lock lk(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lk, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i)
        if (pred(lines_[i])) {
          found = lines_[i];
          return true;
        }
      return closed_;
    });
    return found;
  }
  std::optional<std::string> wait_prefix(const std::string& prefix, std::chrono::milliseconds limit = 30s) {
    return wait_for([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, limit);
  }
  // Lines that start with `prefix`.
  std::size_t count_prefix(const std::string& prefix) const {
    std::lock_guard lk(mu_);
    return count_locked(prefix);
  }
  // Waits until at least `n` lines start with `prefix`.
  bool wait_count(const std::string& prefix, std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return count_locked(prefix) >= n || closed_; }) && count_locked(prefix) >= n;
  }
  bool wait_closed(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return closed_; });
  }
  std::vector<std::string> all() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::string text() const {
    std::string t;
    for (auto& l : all()) t += l + "\n";
    return t;
  }

 private:
  std::size_t count_locked(const std::string& prefix) const {
    std::size_t n = 0;
    for (auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int in_fd[2], out_fd[2], err_fd[2];
    if (::pipe2(in_fd, O_CLOEXEC) || ::pipe2(out_fd, O_CLOEXEC) || ::pipe2(err_fd, O_CLOEXEC))
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_fd[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_fd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd[1], 2);
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment: ours without the variables the program reads, then `env`.
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      auto name = kv.substr(0, kv.find('='));
      if (env.contains(name) || name.rfind("TIR_", 0) == 0 || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
          name == "LOCALAPPDATA")
        continue;
      env_s.push_back(kv);
    }
    for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_fd[0]);
    ::close(out_fd[1]);
    ::close(err_fd[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(rc)));
    stdin_ = in_fd[1];
    out_thread_ = std::thread([fd = out_fd[0], this] { pump(fd, out); });
    err_thread_ = std::thread([fd = err_fd[0], this] { pump(fd, err); });
  }
  ~Child() {
    close_stdin();
    if (!exit_status_) {
      ::kill(pid_, SIGKILL);
      (void)wait_exit(10s);
    }
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
  }

  void send_line(const std::string& line) {
    std::string t = line + "\n";
    const char* p = t.data();
    std::size_t n = t.size();
    while (n > 0) {
      auto w = ::write(stdin_, p, n);
      if (w <= 0) return;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // The exit status, waiting up to `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (exit_status_) return exit_status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return exit_status_;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }
  pid_t pid() const { return pid_; }

  Lines out;
  Lines err;

 private:
  static void pump(int fd, Lines& lines) {
    std::string buf;
    char chunk[4096];
    for (;;) {
      auto n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
        lines.add(buf.substr(0, nl));
        buf.erase(0, nl + 1);
      }
    }
    if (!buf.empty()) lines.add(buf);
    ::close(fd);
    lines.close();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> exit_status_;
  std::thread out_thread_;
  std::thread err_thread_;
};

inline std::string bin(const std::string& relative) { return std::string(TIR_BINARY_DIR) + "/" + relative; }

// The stand-in server on 127.0.0.1 (a free port) with one agent account.
class AgentServer {
 public:
  static constexpr const char* kEmail = "agent@example.test";
  static constexpr const char* kPassword = "agent-password-1";
  static constexpr const char* kName = "김상담";

  // `extra`: more arguments of "serve".
  explicit AgentServer(const TempDir& dir, const std::vector<std::string>& extra = {}) {
    const std::string accounts = dir / "accounts.json";
    testing::add_agent_account(accounts, kEmail, kName, kPassword);
    std::vector<std::string> args{"--accounts", accounts};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<testing::ServerProcess>(dir.path(), args);
  }
  std::string url() const { return server_->url(); }

  // Writes the agent's saved sign-in into `profile` with the sign-in tool.
  void sign_in(const std::string& profile) const {
    Child signin(bin("apps/desktop/tools/tirnavelo-signin"), {"--email", kEmail, "--server", url()},
                 {{"TIR_PROFILE_DIR", profile},
                  {"TIR_SERVER", url()},
                  {"XDG_CONFIG_HOME", profile + "-config"},
                  {"XDG_DATA_HOME", profile + "-data"}});
    signin.send_line(kPassword);
    signin.close_stdin();
    if (signin.wait_exit(30s) != 0) throw std::runtime_error("sign-in failed: " + signin.err.text());
  }

  // Signs the agent in into the new folder `profile` and makes that the profile of an agent
  // running in this process, with this server and loopback-only ICE (see forget_in_process_agent).
  void sign_in_in_process_agent(const std::string& profile) const {
    std::filesystem::create_directories(profile);
    sign_in(profile);
    ::setenv("TIR_PROFILE_DIR", profile.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (profile + "-config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (profile + "-data").c_str(), 1);
    ::setenv("TIR_SERVER", url().c_str(), 1);
    ::setenv("TIR_ICE_LOOPBACK_ONLY", "1", 1);
  }
  static void forget_in_process_agent() {
    for (const char* name : {"TIR_PROFILE_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TIR_SERVER", "TIR_ICE_LOOPBACK_ONLY"})
      ::unsetenv(name);
  }

 private:
  std::unique_ptr<testing::ServerProcess> server_;
};

}  // namespace tir::test
