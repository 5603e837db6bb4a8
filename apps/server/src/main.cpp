// tirnavelo-server: "serve" (the default) runs the signaling server and sign-in API;
// "add-agent" adds an agent account, reading the password from standard input.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/secret.h"
#include "server/accounts.h"
#include "server/config.h"
#include "server/server.h"

namespace {

using tir::server::ServerConfig;

// Reads one line from standard input into a secret buffer, without echo on a terminal.
tir::SecretString read_password() {
  bool tty = ::isatty(STDIN_FILENO) == 1;
  termios old{};
  if (tty) {
    std::cerr << "password: " << std::flush;
    ::tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  tir::SecretString out;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n <= 0 || c == '\n') break;
    out.push_back(c);
  }
  if (!out.empty() && out[out.size() - 1] == '\r') out.resize(out.size() - 1);
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << "\n";
  }
  return out;
}

int add_agent(const std::vector<std::string>& args) {
  std::string accounts, email, name;
  std::uint32_t iterations = tir::server::kDefaultPasswordIterations;
  bool replace = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (args[i] == "--accounts" && value(accounts)) continue;
    if (args[i] == "--email" && value(email)) continue;
    if (args[i] == "--name" && value(name)) continue;
    if (args[i] == "--replace") {
      replace = true;
      continue;
    }
    if (args[i] == "--iterations" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), iterations);
      if (ec == std::errc() && p == v.data() + v.size() && iterations > 0) continue;
    }
    if (args[i] == "--password") {
      std::cerr << "add-agent: the password is read from standard input, never from the command line\n";
      return 2;
    }
    std::cerr << tir::server::server_usage();
    return 2;
  }
  if (accounts.empty() || email.empty() || name.empty()) {
    std::cerr << tir::server::server_usage();
    return 2;
  }
  tir::SecretString password = read_password();
  auto st = tir::server::add_account(accounts, email, name, password, iterations, replace);
  if (!st) {
    std::cerr << "add-agent: " << st.error().full_text() << "\n";
    return 1;
  }
  std::cout << "added " << tir::server::normalize_email(email) << "\n";
  return 0;
}

int serve(const std::vector<std::string>& args) {
  auto config = tir::server::parse_server_args(args);
  if (!config) {
    std::cerr << "tirnavelo-server: " << config.error().full_text() << "\n" << tir::server::server_usage();
    return 2;
  }
  // The main thread waits for SIGINT/SIGTERM; every other thread inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string listen = config->listen;
  tir::server::Server server(std::move(*config));
  if (auto st = server.start(); !st) {
    std::cerr << "tirnavelo-server: " << st.error().full_text() << "\n";
    return 1;
  }
  std::cout << "tirnavelo-server listening on " << (server.tls() ? "https/wss" : "http/ws") << " "
            << listen << ":" << server.port() << std::endl;
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << tir::server::server_usage();
    return 0;
  }
  if (!args.empty() && args[0] == "add-agent") return add_agent({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "serve") args.erase(args.begin());
  return serve(args);
}
