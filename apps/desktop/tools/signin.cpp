// tirnavelo-signin: a developer tool that signs an agent in and writes the saved sign-in file
// ("operator-<sha256 of the sign-in origin>.bin") into the profile folder with the program's own
// writer, so that console `join` and the demo can run without the window.
//
//   tirnavelo-signin --email EMAIL [--server ADDRESS] < password-file
//
// The password is the first line of standard input (never an argument, so it stays out of the
// process list and shell history). The server is --server, else TIR_SERVER, else the built-in
// address. The profile folder follows the program's rule (TIR_PROFILE_DIR, LOCALAPPDATA, ...).
// The token is never printed.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/signaling_url.h"
#include "base/secret.h"
#include "platform/env.h"
#include "profile/operator.h"

namespace {

int usage() {
  std::fputs("usage: tirnavelo-signin --email EMAIL [--server ADDRESS] < password\n", stderr);
  return 2;
}

// The first line of standard input, without its line break.
bool read_password(tir::SecretString& out) {
  char c = 0;
  while (true) {
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0 || c == '\n') break;
    out.push_back(c);
  }
  c = 0;
  if (!out.empty() && out.view().back() == '\r') out.resize(out.size() - 1);
  return true;
}

int report(const tir::Error& e) {
  std::fprintf(stderr, "Error: %s\n", e.full_text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed peer must give a write error, not end the process (TLS writes use plain write()).
  ::signal(SIGPIPE, SIG_IGN);
  std::string email;
  std::optional<std::string> server;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--email" && i + 1 < argc) {
      email = argv[++i];
    } else if (a == "--server" && i + 1 < argc) {
      server = argv[++i];
    } else {
      return usage();
    }
  }
  if (email.empty()) return usage();
  if (!server) server = tir::env_var("TIR_SERVER");
  std::string address = server ? *server : tir::builtin_signaling_url();

  auto origin = tir::operator_login_origin(address);
  if (!origin) return report(origin.error());

  tir::SecretString password;
  if (!read_password(password)) {
    std::fputs("Error: cannot read the password from standard input\n", stderr);
    return 1;
  }
  auto login = tir::operator_login_task(*origin, email, std::move(password));
  if (!login) return report(login.error());
  if (auto st = tir::operator_store_login(*login); !st) return report(st.error());
  std::printf("signed in: %s <%s> at %s\n", login->name.c_str(), login->email.c_str(),
              login->origin.c_str());
  return 0;
}
