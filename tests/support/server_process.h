// The stand-in signaling server (tirnavelo-server) as a child process of the test: accounts added
// through its own command, then `serve` on a free loopback port that it reports in a port file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace tir::testing {

inline const std::filesystem::path kServerProgram =
    std::filesystem::path(TIR_BINARY_DIR) / "apps/server/tirnavelo-server";

// Adds an agent account to `accounts`; the password goes on standard input, never on the command
// line. A small iteration count keeps the tests fast.
inline void add_agent_account(const std::filesystem::path& accounts, const std::string& email,
                              const std::string& name, const std::string& password) {
  const std::string command = kServerProgram.string() + " add-agent --accounts '" + accounts.string() +
                              "' --email '" + email + "' --name '" + name + "' --iterations 1000";
  FILE* p = ::popen(command.c_str(), "w");
  if (!p) throw std::runtime_error("cannot run add-agent");
  std::fputs((password + "\n").c_str(), p);
  if (::pclose(p) != 0) throw std::runtime_error("add-agent failed");
}

class ServerProcess {
 public:
  // Runs `serve --port 0 --port-file <dir>/port` followed by `args`, with standard output and error
  // in <dir>/server.log, and waits until the port is known. The server is stopped with the object,
  // and also when the test process dies.
  ServerProcess(const std::filesystem::path& dir, const std::vector<std::string>& args) : dir_(dir) {
    const auto port_file = dir_ / "port";
    std::vector<std::string> all{kServerProgram.string(), "serve", "--port", "0", "--port-file", port_file.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = log_path().string();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start the server");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null >= 0) ::dup2(null, 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (!eventually([&] {
          std::ifstream in(port_file);
          unsigned p = 0;
          if (!(in >> p) || p == 0 || p > 65535) return false;
          port_ = static_cast<std::uint16_t>(p);
          return true;
        })) {
      stop();
      throw std::runtime_error("the server did not start: " + log_text());
    }
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return pid_; }
  std::filesystem::path log_path() const { return dir_ / "server.log"; }
  std::string log_text() const {
    std::ifstream in(log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tir::testing
