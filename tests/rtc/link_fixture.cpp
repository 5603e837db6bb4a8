#include "link_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

std::string text_of(const std::vector<unsigned char>& d) { return std::string(d.begin(), d.end()); }

void LinkRecorder::on_channel_open(const std::shared_ptr<MessageChannel>& channel) {
  std::lock_guard lk(mu_);
  opened_.push_back(channel);
}

void LinkRecorder::on_message(const std::shared_ptr<MessageChannel>& channel, bool is_text,
                              std::vector<unsigned char> data) {
  std::lock_guard lk(mu_);
  if (std::find(opened_.begin(), opened_.end(), channel) == opened_.end()) message_before_open_ = true;
  messages_.push_back(Message{channel, is_text, std::move(data)});
}

void LinkRecorder::on_channel_closed(const std::shared_ptr<MessageChannel>& channel) {
  std::lock_guard lk(mu_);
  closed_.push_back(channel);
}

void LinkRecorder::on_remote_track(const std::shared_ptr<RemoteVideoTrack>& track) {
  std::lock_guard lk(mu_);
  ++tracks_;
  if (ex_ && stats_) spawn(*ex_, rtc_track_reader(track, frames_, stats_));
}

void LinkRecorder::on_state(PeerConnectionState state) {
  std::lock_guard lk(mu_);
  states_.push_back(state);
}

std::shared_ptr<MessageChannel> LinkRecorder::opened(std::string_view label) const {
  std::lock_guard lk(mu_);
  for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
    if ((*it)->label() == label) return *it;
  }
  return nullptr;
}

std::size_t LinkRecorder::opened_count(std::string_view label) const {
  std::lock_guard lk(mu_);
  return static_cast<std::size_t>(
      std::count_if(opened_.begin(), opened_.end(), [&](const auto& c) { return c->label() == label; }));
}

bool LinkRecorder::closed(std::string_view label) const {
  std::lock_guard lk(mu_);
  return std::any_of(closed_.begin(), closed_.end(), [&](const auto& c) { return c->label() == label; });
}

std::vector<LinkRecorder::Message> LinkRecorder::messages(std::string_view label) const {
  std::lock_guard lk(mu_);
  std::vector<Message> out;
  for (const auto& m : messages_) {
    if (m.channel->label() == label) out.push_back(m);
  }
  return out;
}

bool LinkRecorder::has_text(std::string_view label, std::string_view text) const {
  for (const auto& m : messages(label)) {
    if (text_of(m.data) == text) return true;
  }
  return false;
}

std::vector<PeerConnectionState> LinkRecorder::states() const {
  std::lock_guard lk(mu_);
  return states_;
}

std::size_t LinkRecorder::tracks() const {
  std::lock_guard lk(mu_);
  return tracks_;
}

bool LinkRecorder::empty() const {
  std::lock_guard lk(mu_);
  return opened_.empty() && closed_.empty() && messages_.empty() && states_.empty() && tracks_ == 0;
}

bool LinkRecorder::message_before_open() const {
  std::lock_guard lk(mu_);
  return message_before_open_;
}

void LinkTest::SetUpTestSuite() {
  ::setenv("TIR_ICE_LOOPBACK_ONLY", "1", 1);
  ::unsetenv("TIR_RELAY_ONLY");
}

void LinkTest::SetUp() { rt_ = Runtime::multi_threaded(2); }

void LinkTest::TearDown() {
  rt_->block_on([&]() -> Task<void> {
    if (sender_) co_await sender_->pc->close();
    if (viewer_) co_await viewer_->close();
  }());
  sender_channels_.clear();
  sender_.reset();
  viewer_.reset();
  // The viewing recorder holds an executor of the runtime: it goes before the runtime does.
  sender_events_.reset();
  viewer_events_.reset();
  rt_.reset();
}

bool LinkTest::build(const nlohmann::json& servers, std::vector<std::string> channels) {
  rt_->block_on([&]() -> Task<void> {
    auto ex = co_await asio::this_coro::executor;
    sender_events_ = std::make_shared<LinkRecorder>();
    viewer_events_ = std::make_shared<LinkRecorder>(ex, frames_.first, stats_);
    auto s = co_await rtc_build_sending_link(servers, sender_events_);
    CO_ASSERT_OK(s);
    sender_ = std::move(*s);
    for (const auto& label : channels) {
      auto ch = co_await sender_->pc->create_data_channel(label);
      CO_ASSERT_OK(ch);
      sender_channels_[label] = *ch;
    }
    auto v = co_await rtc_build_viewing_link(servers, viewer_events_);
    CO_ASSERT_OK(v);
    viewer_ = std::move(*v);
  }());
  return sender_ && viewer_;
}

bool LinkTest::connect() {
  bool up = false;
  rt_->block_on([&]() -> Task<void> {
    auto st = co_await connect_links(sender_->pc, viewer_);
    CO_ASSERT_OK(st);
    up = co_await eventually([&] {
      return sender_->pc->connection_state() == PeerConnectionState::Connected &&
             viewer_->connection_state() == PeerConnectionState::Connected;
    }, 15s);
  }());
  return up;
}

}  // namespace tir::test
