#include "link_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace tir::test {

namespace {

int bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

int bind_loopback(int type, int port) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A port free for both UDP and TCP on 127.0.0.1 right now.
int free_port() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int u = bind_loopback(SOCK_DGRAM, 0);
    if (u < 0) continue;
    const int port = bound_port(u);
    int t = bind_loopback(SOCK_STREAM, port);
    ::close(u);
    if (t >= 0) {
      ::close(t);
      return port;
    }
  }
  return 0;
}

bool tcp_connects(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string find_turnserver() {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/usr/sbin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    auto p = std::filesystem::path(dir) / "turnserver";
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  for (const char* p : {"/usr/bin/turnserver", "/usr/sbin/turnserver"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

}  // namespace

Coturn::Coturn() {
  const std::string exe = find_turnserver();
  if (exe.empty()) return;
  available_ = true;
  char tmpl[] = "/tmp/tir-coturn-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  port_ = free_port();
  if (port_ == 0) return;
  std::mt19937 rng{std::random_device{}()};
  const int relay_base = 50000 + static_cast<int>(rng() % 90) * 100;
  const auto conf = dir_ / "turnserver.conf";
  {
    std::ofstream c(conf);
    c << "listening-ip=127.0.0.1\n"
      << "relay-ip=127.0.0.1\n"
      << "listening-port=" << port_ << "\n"
      << "min-port=" << relay_base << "\n"
      << "max-port=" << relay_base + 99 << "\n"
      << "lt-cred-mech\n"
      << "user=" << kUser << ":" << kPassword << "\n"
      << "realm=tirnavelo.test\n"
      << "fingerprint\nno-tls\nno-dtls\nno-cli\nno-tcp-relay\nallow-loopback-peers\nno-multicast-peers\n"
      << "userdb=" << (dir_ / "turndb").string() << "\n"
      << "pidfile=" << (dir_ / "turnserver.pid").string() << "\n"
      << "log-file=" << (dir_ / "turn.log").string() << "\n"
      << "simple-log\n";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open((dir_ / "stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execl(exe.c_str(), "turnserver", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return;
  pid_ = pid;
  for (int i = 0; i < 500; ++i) {
    if (tcp_connects(port_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Coturn::~Coturn() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 150; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

nlohmann::json Coturn::servers() const {
  return nlohmann::json::array({{{"urls", {"turn:127.0.0.1:" + std::to_string(port_)}},
                                 {"username", kUser},
                                 {"credential", kPassword}}});
}

std::string Coturn::log() const {
  std::ifstream f(dir_ / "turn.log");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

SilentUdp::SilentUdp() {
  fd_ = bind_loopback(SOCK_DGRAM, 0);
  if (fd_ >= 0) port_ = bound_port(fd_);
}

SilentUdp::~SilentUdp() {
  if (fd_ >= 0) ::close(fd_);
}

void LinkTest::SetUpTestSuite() {
  ::setenv("TIR_ICE_LOOPBACK_ONLY", "1", 1);
  ::unsetenv("TIR_RELAY_ONLY");
}

void LinkTest::SetUp() { rt_ = Runtime::multi_threaded(2); }

void LinkTest::TearDown() {
  rt_->block_on([&]() -> Task<void> {
    if (sender_.peer && sender_.peer->pc) co_await sender_.peer->pc->close();
    if (viewer_.peer && viewer_.peer->pc) co_await viewer_.peer->pc->close();
  }());
  sender_.peer.reset();
  viewer_.peer.reset();
  rt_.reset();
}

bool LinkTest::build(const nlohmann::json& servers, bool file_channel_wanted) {
  rt_->block_on([&]() -> Task<void> {
    // Arguments as named values: g++ 12 destroys braced temporaries in a co_await expression twice.
    std::optional<std::string> monitor = std::string("\\\\.\\DISPLAY1");
    auto s = co_await rtc_build_peer_connection("viewer-1", servers, sender_.events.first, std::nullopt, monitor,
                                                file_channel_wanted);
    CO_ASSERT_OK(s);
    sender_.peer = std::move(*s);
    std::optional<ReceivedVideoOutputs> outputs = ReceivedVideoOutputs{frames_.first, stats_};
    auto v = co_await rtc_build_peer_connection("host-1", servers, viewer_.events.first, outputs, std::nullopt, true);
    CO_ASSERT_OK(v);
    viewer_.peer = std::move(*v);
  }());
  return sender_.peer && viewer_.peer;
}

bool LinkTest::connect() {
  bool up = false;
  rt_->block_on([&]() -> Task<void> {
    auto st = co_await connect_links(sender_.pc(), viewer_.pc());
    CO_ASSERT_OK(st);
    up = co_await eventually([&] {
      return sender_.pc()->connection_state() == PeerConnectionState::Connected &&
             viewer_.pc()->connection_state() == PeerConnectionState::Connected;
    }, 15s);
  }());
  return up;
}

}  // namespace tir::test
