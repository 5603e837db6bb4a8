#include "platform/instance_messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "base/log.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/linux/unique_fd.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace tir {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kFolderName = "tirnavelo";
constexpr std::size_t kHexLength = 16;
constexpr std::string_view kSocketSuffix = ".sock";
constexpr std::string_view kLockSuffix = ".lock";
// The longest name a socket of ours gets: the longer class, "-", the hex tag and ".sock".
constexpr std::size_t kLongestSocketName = kInstalledHostClassName.size() + 1 + kHexLength + kSocketSuffix.size();

Status check_folder(const fs::path& path, uid_t uid, bool private_only) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(Error("cannot read the folder " + path.string()).with_cause(last_os_error()));
  if (!S_ISDIR(st.st_mode)) return fail("not a plain folder: " + path.string());
  if (st.st_uid != uid) return fail("the folder belongs to another user: " + path.string());
  const mode_t open_bits = private_only ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
  if ((st.st_mode & open_bits) != 0) return fail("the folder is open to other users: " + path.string());
  return {};
}

bool fits_socket_address(const fs::path& dir) {
  return dir.native().size() + 1 + kLongestSocketName < sizeof(sockaddr_un{}.sun_path);
}

bool set_address(sockaddr_un& addr, const fs::path& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "<class>-<16 hex>.sock" of `class_name`: the tag, else none.
std::optional<std::string> socket_tag(std::string_view name, std::string_view class_name) {
  if (name.size() != class_name.size() + 1 + kHexLength + kSocketSuffix.size()) return std::nullopt;
  if (!name.starts_with(class_name) || name[class_name.size()] != '-' || !name.ends_with(kSocketSuffix)) return std::nullopt;
  const std::string_view tag = name.substr(class_name.size() + 1, kHexLength);
  if (!is_lower_hex(tag)) return std::nullopt;
  return std::string(tag);
}

fs::path lock_path_for(const fs::path& socket) {
  fs::path p = socket;
  p.replace_extension(kLockSuffix);
  return p;
}

// Whether some process holds the lock file's lock. A missing lock file, or one that can be
// locked, means no live window. Never creates the file.
bool lock_is_held(const fs::path& lock) {
  UniqueFd fd(::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_SETLK, &fl) == 0) return false;  // free: released when fd closes
  return errno == EAGAIN || errno == EACCES;
}

std::optional<ucred> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred;
}

class LinuxInstanceListener final : public InstanceListener {
 public:
  LinuxInstanceListener(FileLock lock, fs::path lock_path, fs::path socket_path, UniqueFd listen_fd, UniqueFd wake_read,
                        UniqueFd wake_write, Handler handler, Options options)
      : lock_(std::move(lock)),
        lock_path_(std::move(lock_path)),
        socket_path_(std::move(socket_path)),
        listen_fd_(std::move(listen_fd)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        handler_(std::move(handler)),
        options_(options) {}

  ~LinuxInstanceListener() override {
    if (thread_.joinable()) {
      const char b = 0;
      (void)!::write(wake_write_.get(), &b, 1);
      thread_.join();
    }
    // The socket goes first, so that a sender never finds a socket whose lock is free while this
    // window still listens.
    ::unlink(socket_path_.c_str());
    ::unlink(lock_path_.c_str());
  }

  const fs::path& socket_path() const override { return socket_path_; }

  void begin() { thread_ = std::thread([this] { run(); }); }

 private:
  struct Waiting {
    UniqueFd fd;
    SteadyClock::time_point deadline;
    bool from_root_only;  // the peer is root and this window runs as another user
  };

  void run() {
    const uid_t self = ::geteuid();
    std::vector<Waiting> waiting;
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({wake_read_.get(), POLLIN, 0});
      const bool accepting = waiting.size() < options_.max_waiting;
      fds.push_back({accepting ? listen_fd_.get() : -1, POLLIN, 0});
      for (const auto& w : waiting) fds.push_back({w.fd.get(), POLLIN, 0});
      int timeout = -1;
      const auto now = SteadyClock::now();
      for (const auto& w : waiting) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(w.deadline - now).count();
        const int ms = static_cast<int>(std::max<long long>(left, 0));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) {
        log_error("instance", "poll failed: ", last_os_error());
        return;
      }
      if (fds[0].revents != 0) return;
      // Messages first, then time-outs, then new connections.
      std::vector<Waiting> kept;
      const auto after = SteadyClock::now();
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        const short re = fds[i + 2].revents;
        if (re & POLLIN) {
          take_message(waiting[i]);
          continue;  // one message per connection; closing drops the rest
        }
        if (re & (POLLHUP | POLLERR | POLLNVAL)) continue;
        if (after >= waiting[i].deadline) continue;  // said nothing in time
        kept.push_back(std::move(waiting[i]));
      }
      waiting = std::move(kept);
      if (accepting && (fds[1].revents & POLLIN)) {
        while (waiting.size() < options_.max_waiting) {
          UniqueFd conn(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
          if (!conn) break;
          const auto cred = peer_credentials(conn.get());
          if (!cred) continue;
          const bool ours = cred->uid == self;
          const bool root = cred->uid == 0;
          if (!ours && !root) continue;  // another user: closed unread
          waiting.push_back({std::move(conn), SteadyClock::now() + options_.silent_limit, !ours});
        }
      }
    }
  }

  void take_message(const Waiting& w) {
    std::array<std::uint8_t, 2> buf{};
    // MSG_TRUNC gives the packet's real length, so a longer packet is seen and dropped.
    const ssize_t n = ::recv(w.fd.get(), buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n != 1) return;
    const std::uint8_t kind = buf[0];
    if (!is_instance_message(kind)) return;
    if (w.from_root_only && kind != kInstanceCloseForInstall) return;
    handler_(kind);
  }

  FileLock lock_;
  fs::path lock_path_;
  fs::path socket_path_;
  UniqueFd listen_fd_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  Handler handler_;
  Options options_;
  std::thread thread_;
};

std::string random_tag() {
  std::array<unsigned char, kHexLength / 2> bytes{};
  (void)system_random_fill(bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace

bool is_instance_message(std::uint8_t kind) noexcept {
  return kind == kInstanceRefreshLogin || kind == kInstanceHandOver || kind == kInstanceCloseForInstall ||
         kind == kInstanceReloadLists;
}

Result<fs::path> checked_instance_dir(const fs::path& runtime_dir, uid_t uid, bool create) {
  if (!runtime_dir.is_absolute()) return fail("the runtime folder is not an absolute path");
  if (auto ok = check_folder(runtime_dir, uid, false); !ok) return fail(std::move(ok.error()));
  const fs::path dir = runtime_dir / kFolderName;
  if (!fits_socket_address(dir)) return fail("the runtime folder's path is too long for a socket address");
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(Error("cannot create " + dir.string()).with_cause(last_os_error()));
  if (auto ok = check_folder(dir, uid, true); !ok) return fail(std::move(ok.error()));
  return dir;
}

Result<fs::path> instance_dir() {
  const auto runtime = env_var("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return fail("XDG_RUNTIME_DIR is not set");
  return checked_instance_dir(fs::path(*runtime), ::geteuid(), true);
}

Result<std::unique_ptr<InstanceListener>> InstanceListener::start(const fs::path& dir, std::string_view class_name,
                                                                  Handler on_message, Options options) {
  const std::string base = std::string(class_name) + "-" + random_tag();
  const fs::path lock_path = dir / (base + std::string(kLockSuffix));
  const fs::path socket_path = dir / (base + std::string(kSocketSuffix));

  auto lock = FileLock::open(lock_path);
  if (!lock) return fail(std::move(lock.error()));
  auto held = lock->try_lock();
  if (!held || !*held) {
    ::unlink(lock_path.c_str());
    return fail("cannot lock " + lock_path.string());
  }
  auto cleanup_lock = [&] { ::unlink(lock_path.c_str()); };

  sockaddr_un addr{};
  if (!set_address(addr, socket_path)) {
    cleanup_lock();
    return fail("the socket path is too long");
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    cleanup_lock();
    return fail(last_os_error());
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const Error e = last_os_error();
    cleanup_lock();
    return fail(Error("cannot bind " + socket_path.string()).with_cause(e));
  }
  if (::listen(fd.get(), static_cast<int>(options.max_waiting)) != 0) {
    const Error e = last_os_error();
    ::unlink(socket_path.c_str());
    cleanup_lock();
    return fail(e);
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const Error e = last_os_error();
    ::unlink(socket_path.c_str());
    cleanup_lock();
    return fail(e);
  }
  auto listener = std::make_unique<LinuxInstanceListener>(std::move(*lock), lock_path, socket_path, std::move(fd),
                                                          UniqueFd(pipe_fds[0]), UniqueFd(pipe_fds[1]), std::move(on_message),
                                                          options);
  try {
    listener->begin();
  } catch (const std::system_error& e) {
    return fail(Error("cannot start the instance listener").with_cause(e.what()));
  }
  return std::unique_ptr<InstanceListener>(std::move(listener));
}

std::vector<fs::path> instance_sockets(const fs::path& dir, std::string_view class_name) {
  std::vector<fs::path> live;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return live;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (socket_tag(e->d_name, class_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const fs::path socket = dir / name;
    const fs::path lock = lock_path_for(socket);
    if (lock_is_held(lock)) {
      live.push_back(socket);
      continue;
    }
    // No window holds it: the socket is stale. Removed while the lock is free; its owner, if one
    // starts with the same tag, takes the lock before binding, so a live socket is never removed.
    ::unlink(socket.c_str());
    ::unlink(lock.c_str());
  }
  return live;
}

InstanceSendResult instance_send(const fs::path& dir, std::string_view class_name, std::uint8_t kind,
                                 const InstanceSendOptions& options) {
  InstanceSendResult result;
  for (const auto& socket : instance_sockets(dir, class_name)) {
    if (options.except && socket == *options.except) continue;
    sockaddr_un addr{};
    if (!set_address(addr, socket)) continue;
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) continue;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      log_info("instance", "cannot reach ", socket.string(), ": ", last_os_error());
      continue;
    }
    const auto cred = peer_credentials(fd.get());
    if (!cred || cred->uid != options.expected_uid) continue;
    UniqueFd pidfd;
    if (options.keep_pidfds) pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, cred->pid, 0)));
    const std::uint8_t byte = kind;
    if (::send(fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) continue;
    ++result.reached;
    if (pidfd) result.pidfds.push_back(pidfd.release());
  }
  return result;
}

std::size_t instance_broadcast(std::string_view class_name, std::uint8_t kind, const std::optional<fs::path>& except) {
  auto dir = instance_dir();
  if (!dir) return 0;
  InstanceSendOptions options;
  options.except = except;
  options.expected_uid = ::geteuid();
  return instance_send(*dir, class_name, kind, options).reached;
}

void instance_close_installed_host(std::chrono::milliseconds limit) {
  std::vector<std::pair<fs::path, uid_t>> dirs;
  if (::geteuid() == 0) {
    // Root asks every user's installed host: each /run/user/<uid> with its tirnavelo folder owned
    // by that user.
    const fs::path users = "/run/user";
    if (DIR* d = ::opendir(users.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (name.size() > 9) continue;
        const uid_t uid = static_cast<uid_t>(std::stoul(std::string(name)));
        if (auto dir = checked_instance_dir(users / name, uid, false)) dirs.emplace_back(*dir, uid);
      }
      ::closedir(d);
    }
    // Root's own desktop, when its runtime folder is elsewhere.
    if (auto own = instance_dir(); own && std::none_of(dirs.begin(), dirs.end(), [&](const auto& p) { return p.first == *own; }))
      dirs.emplace_back(*own, 0);
  } else if (auto dir = instance_dir()) {
    dirs.emplace_back(*dir, ::geteuid());
  }

  std::vector<UniqueFd> processes;
  for (const auto& [dir, uid] : dirs) {
    InstanceSendOptions options;
    options.expected_uid = uid;
    options.keep_pidfds = true;
    for (int fd : instance_send(dir, kInstalledHostClassName, kInstanceCloseForInstall, options).pidfds)
      processes.emplace_back(fd);
  }

  // Wait for every reached process to end, within the one limit.
  const auto deadline = SteadyClock::now() + limit;
  while (!processes.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return;
    std::vector<pollfd> fds;
    for (const auto& p : processes) fds.push_back({p.get(), POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (n < 0 && errno != EINTR) return;
    std::vector<UniqueFd> still;
    for (std::size_t i = 0; i < processes.size(); ++i)
      if (fds[i].revents == 0) still.push_back(std::move(processes[i]));
    processes = std::move(still);
  }
}

}  // namespace tir
