// An Xvfb on a display number of its own choosing, started the way a display manager starts its
// X server: with a lock file /tmp/.X<n>-lock and an authority file (-auth) holding one
// MIT-MAGIC-COOKIE-1 entry, so that clients need the cookie. (Servers started with -displayfd,
// as tests/support/xvfb.h does, write no lock file.) Sets DISPLAY; stopped by its PID.
#pragma once

#include <X11/Xauth.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tir::testing {

class NumberedXvfb {
 public:
  // `auth_file` is written anew; the cookie is 16 fixed-pattern bytes unless given.
  NumberedXvfb(const std::string& screen, const std::filesystem::path& auth_file) : auth_file_(auth_file) {
    for (int n = 140; n < 400 && pid_ <= 0; ++n) {
      if (exists("/tmp/.X" + std::to_string(n) + "-lock") || exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      write_cookie(n);
      start(n, screen);
    }
    if (pid_ <= 0) throw std::runtime_error("no display number for Xvfb");
    display_ = ":" + std::to_string(number_);
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  NumberedXvfb(const NumberedXvfb&) = delete;
  NumberedXvfb& operator=(const NumberedXvfb&) = delete;
  ~NumberedXvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& display() const { return display_; }
  int number() const { return number_; }
  pid_t pid() const { return pid_; }

 private:
  static bool exists(const std::string& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
  }

  static bool accepts(const std::string& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  // The PID in the display's lock file (the server writes it whole before the file appears).
  static pid_t lock_holder(int n) {
    FILE* f = std::fopen(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), "r");
    if (!f) return -1;
    long pid = -1;
    if (std::fscanf(f, " %ld", &pid) != 1) pid = -1;
    std::fclose(f);
    return static_cast<pid_t>(pid);
  }

  void write_cookie(int n) {
    std::filesystem::remove(auth_file_);
    FILE* f = std::fopen(auth_file_.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write the X authority file");
    std::string number = std::to_string(n);
    char name[] = "MIT-MAGIC-COOKIE-1";
    char data[16];
    for (int i = 0; i < 16; ++i) data[i] = static_cast<char>(0x5a ^ (i * 37));
    char address[] = "";
    Xauth entry{};
    entry.family = FamilyWild;
    entry.address = address;
    entry.address_length = 0;
    entry.number = number.data();
    entry.number_length = static_cast<unsigned short>(number.size());
    entry.name = name;
    entry.name_length = sizeof name - 1;
    entry.data = data;
    entry.data_length = sizeof data;
    const bool ok = XauWriteAuth(f, &entry) == 1;
    std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write the X authority entry");
  }

  void start(int n, const std::string& screen) {
    std::vector<std::string> args{"Xvfb", ":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp",
                                  "-noreset", "-auth", auth_file_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // taken meanwhile: try another number
      // Another process may have started its server on the same free number a moment earlier:
      // the socket then answers and the lock exists while this server is still on its way to
      // giving up. The display is ours only when the lock names our server.
      if (lock_holder(n) == pid && accepts("/tmp/.X11-unix/X" + std::to_string(n))) {
        pid_ = pid;
        number_ = n;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  std::filesystem::path auth_file_;
  pid_t pid_ = -1;
  int number_ = -1;
  std::string display_;
};

}  // namespace tir::testing
