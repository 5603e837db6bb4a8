// A private Xvfb for tests that need an X server: started on a free display number chosen by
// the server itself (-displayfd), with -noreset so that RandR monitors and drawings survive
// their clients, and stopped by its PID at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace tir::testing {

class Xvfb {
 public:
  // `screen` is the -screen 0 geometry, e.g. "3200x1080x24". Sets DISPLAY for this process.
  // With `private_ipc` the server runs in an IPC namespace of its own, so it cannot reach this
  // process's shared memory (throws where namespaces cannot be made).
  explicit Xvfb(const std::string& screen = "3200x1080x24", bool private_ipc = false) {
    const std::string program = find_program("Xvfb");
    if (program.empty()) throw std::runtime_error("Xvfb is not installed");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args{"Xvfb", "-displayfd", "9", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // The server goes with the test process, even when the test dies.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      if (private_ipc && ::unshare(CLONE_NEWIPC) != 0) ::_exit(126);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::dup2(fds[1], 9);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.empty() || number.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n') {
      stop();
      throw std::runtime_error("Xvfb did not report its display");
    }
    number.pop_back();
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() {
    end_server(SIGTERM);
    if (held_ >= 0) {
      // The killed server's file-system socket is its leftover while its number is held here.
      if (held_own_) ::unlink(("/tmp/.X11-unix/X" + display_.substr(1)).c_str());
      ::close(held_);
    }
  }

  const std::string& display() const { return display_; }
  // The server's process (a benchmark reads its CPU time).
  pid_t pid() const { return pid_; }

  // Stops the server now (a test of a lost display). Afterwards DISPLAY names a display that no
  // server answers, until this object goes: servers of tests running beside this one would
  // otherwise take the lost number at once, and a new client of the lost display would reach
  // theirs. A server started with -displayfd takes the first number whose abstract socket it
  // can bind, so this process binds that name (never listening, so clients are refused): the
  // lost server's own number, or, where a neighbour was quicker, a spare one DISPLAY then names.
  void stop() {
    if (pid_ <= 0) return;
    end_server(SIGKILL);
    if (display_.empty()) return;
    held_ = hold_number(std::stoi(display_.substr(1)));
    held_own_ = held_ >= 0;
    for (int spare = 1000; held_ < 0 && spare < 2000; ++spare) {
      held_ = hold_number(spare);
      if (held_ >= 0) ::setenv("DISPLAY", (":" + std::to_string(spare)).c_str(), 1);
    }
  }

 private:
  void end_server(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Binds display `number`'s abstract socket name; -1 when another process has it.
  static int hold_number(int number) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static std::string find_program(const std::string& name) {
    const char* path = ::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
      const std::size_t end = std::min(dirs.find(':', at), dirs.size());
      const std::string candidate = dirs.substr(at, end - at) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      at = end + 1;
    }
    return {};
  }

  pid_t pid_ = -1;
  std::string display_;
  int held_ = -1;  // the socket that keeps the display DISPLAY names after stop() unserved
  bool held_own_ = false;
};

}  // namespace tir::testing
