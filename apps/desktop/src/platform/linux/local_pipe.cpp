#include "platform/local_pipe.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/env.h"
#include "platform/os_error.h"

namespace tir {

namespace {

using asio::local::stream_protocol;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kSocketPrefix = "Tirnavelo.Desktop.";
constexpr std::string_view kServiceGroup = "tirnavelo";

bool is_lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Error asio_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error(ec.value());
  return Error(ec.message());
}

// The lock that makes a name's instance unique; closed (and so released) when dropped.
class NameLock {
 public:
  explicit NameLock(int fd) noexcept : fd_(fd) {}
  ~NameLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

 private:
  int fd_;
};

Result<std::shared_ptr<NameLock>> take_name_lock(const std::filesystem::path& socket_path) {
  const std::string lock_path = socket_path.string() + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(last_os_error());
  auto lock = std::make_shared<NameLock>(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(os_error(EINVAL));
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return fail(last_os_error());
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail(std::string(kPipeInstanceExistsText));
    return fail(last_os_error());
  }
}

std::optional<gid_t> group_id(std::string_view name) {
  std::vector<char> buf(16384);
  group gr{};
  group* found = nullptr;
  const std::string n(name);
  if (::getgrnam_r(n.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return found->gr_gid;
}

std::optional<gid_t> primary_group_of(uid_t uid);

}  // namespace

std::filesystem::path local_run_dir() {
  if (auto v = env_var("TIR_RUN_DIR"); v && !v->empty()) return std::filesystem::path(*v);
  return "/run/tirnavelo";
}

Result<std::filesystem::path> local_pipe_path(std::string_view name) {
  if (!name.starts_with(kDesktopPipePrefix)) return fail(os_error(ENOENT));
  const std::string_view suffix = name.substr(kDesktopPipePrefix.size());
  if (suffix != "v1" && !(suffix.size() == 32 && is_lower_hex(suffix))) return fail(os_error(ENOENT));
  auto path = local_run_dir() / (std::string(kSocketPrefix) + std::string(suffix));
  if (path.string().size() >= sizeof(sockaddr_un{}.sun_path)) return fail(os_error(ENAMETOOLONG));
  return path;
}

// ---- LocalPipe ----

struct LocalPipe::Impl {
  explicit Impl(stream_protocol::socket s) : socket(std::move(s)) {}
  stream_protocol::socket socket;
  std::shared_ptr<NameLock> name_lock;  // held by an accepted end
};

LocalPipe::LocalPipe() = default;
LocalPipe::LocalPipe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalPipe::~LocalPipe() { close(); }
LocalPipe::LocalPipe(LocalPipe&&) noexcept = default;
LocalPipe& LocalPipe::operator=(LocalPipe&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

bool LocalPipe::is_open() const noexcept { return impl_ && impl_->socket.is_open(); }

Task<Status> LocalPipe::read_exact(std::span<unsigned char> out) {
  if (!is_open()) co_return fail(os_error(EBADF));
  if (out.empty()) co_return Status{};
  auto [ec, n] = co_await asio::async_read(impl_->socket, asio::buffer(out.data(), out.size()), kTuple);
  if (n == out.size()) co_return Status{};
  if (!ec || ec == asio::error::eof || ec == asio::error::connection_reset) co_return fail(std::string(kEarlyEofText));
  co_return fail(asio_error(ec));
}

Task<Result<std::size_t>> LocalPipe::read_some(std::span<unsigned char> out) {
  if (!is_open()) co_return fail(os_error(EBADF));
  if (out.empty()) co_return std::size_t{0};
  auto [ec, n] = co_await impl_->socket.async_read_some(asio::buffer(out.data(), out.size()), kTuple);
  if (ec == asio::error::eof || ec == asio::error::connection_reset) co_return std::size_t{0};
  if (ec) co_return fail(asio_error(ec));
  co_return n;
}

Task<Status> LocalPipe::write_all(std::span<const unsigned char> data) {
  if (!is_open()) co_return fail(os_error(EBADF));
  if (data.empty()) co_return Status{};
  auto [ec, n] = co_await asio::async_write(impl_->socket, asio::buffer(data.data(), data.size()), kTuple);
  if (!ec && n == data.size()) co_return Status{};
  if (!ec) co_return fail(os_error(EPIPE));
  co_return fail(asio_error(ec));
}

Result<PeerCredentials> LocalPipe::peer() const {
  if (!is_open()) return fail(os_error(EBADF));
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return fail(last_os_error());
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

void LocalPipe::rebind(const Executor& ex) {
  if (!is_open()) return;
  boost::system::error_code ec;
  const int fd = impl_->socket.release(ec);
  if (ec) {
    impl_->socket.close(ec);
    return;
  }
  stream_protocol::socket moved(ex);
  moved.assign(stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  impl_->socket = std::move(moved);
}

void LocalPipe::close() noexcept {
  if (!impl_) return;
  boost::system::error_code ec;
  impl_->socket.shutdown(stream_protocol::socket::shutdown_both, ec);
  impl_->socket.close(ec);
  impl_->name_lock.reset();
}

Result<std::pair<LocalPipe, LocalPipe>> LocalPipe::pair(const Executor& ex) {
  stream_protocol::socket a(ex), b(ex);
  boost::system::error_code ec;
  asio::local::connect_pair(a, b, ec);
  if (ec) return fail(asio_error(ec));
  return std::pair<LocalPipe, LocalPipe>(LocalPipe(std::make_unique<Impl>(std::move(a))),
                                         LocalPipe(std::make_unique<Impl>(std::move(b))));
}

// ---- PipeListener ----

struct PipeListener::Impl {
  Impl(const Executor& ex, std::filesystem::path p) : acceptor(ex), path(std::move(p)) {}
  ~Impl() { remove_socket(); }
  void remove_socket() {
    boost::system::error_code ec;
    if (acceptor.is_open()) {
      acceptor.close(ec);
      ::unlink(path.c_str());
    }
  }
  stream_protocol::acceptor acceptor;
  std::filesystem::path path;
  std::shared_ptr<NameLock> name_lock;
};

PipeListener::PipeListener() = default;
PipeListener::~PipeListener() = default;
PipeListener::PipeListener(PipeListener&&) noexcept = default;
PipeListener& PipeListener::operator=(PipeListener&&) noexcept = default;

const std::filesystem::path& PipeListener::path() const noexcept {
  static const std::filesystem::path none;
  return impl_ ? impl_->path : none;
}

Result<PipeListener> PipeListener::create(const Executor& ex, std::string_view name, PipeAccess access,
                                          std::uint32_t owner_uid) {
  auto path = local_pipe_path(name);
  if (!path) return fail(std::move(path.error()));
  auto lock = take_name_lock(*path);
  if (!lock) return fail(std::move(lock.error()));
  // The lock is ours, so a socket file still there was left by a listener that is gone.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(last_os_error());

  auto impl = std::make_unique<Impl>(ex, *path);
  impl->name_lock = std::move(*lock);
  boost::system::error_code ec;
  impl->acceptor.open(stream_protocol(), ec);
  if (ec) return fail(asio_error(ec));
  // Nobody may connect before the owner and mode are right: bind under a mask that leaves
  // only the owner's bits, then widen them.
  const mode_t old_mask = ::umask(0177);
  impl->acceptor.bind(stream_protocol::endpoint(path->string()), ec);
  ::umask(old_mask);
  if (ec) return fail(asio_error(ec));
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl->remove_socket();
    return fail(asio_error(ec));
  }
  if (::geteuid() == 0) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (access == PipeAccess::Service) {
      if (auto g = group_id(kServiceGroup)) gid = *g;
    } else {
      uid = owner_uid;
      if (auto g = primary_group_of(owner_uid)) gid = *g;
    }
    if (::chown(path->c_str(), uid, gid) != 0) {
      const int err = errno;
      impl->remove_socket();
      return fail(os_error(err));
    }
  }
  if (::chmod(path->c_str(), access == PipeAccess::Service ? 0660 : 0600) != 0) {
    const int err = errno;
    impl->remove_socket();
    return fail(os_error(err));
  }
  PipeListener listener;
  listener.impl_ = std::move(impl);
  return listener;
}

Task<Result<LocalPipe>> PipeListener::accept() {
  if (!impl_ || !impl_->acceptor.is_open()) co_return fail(os_error(EBADF));
  auto [ec, socket] = co_await impl_->acceptor.async_accept(kTuple);
  if (ec) co_return fail(asio_error(ec));
  // One client per instance: nobody else reaches the name until the next listener.
  impl_->remove_socket();
  auto pipe_impl = std::make_unique<LocalPipe::Impl>(std::move(socket));
  pipe_impl->name_lock = std::move(impl_->name_lock);
  co_return LocalPipe(std::move(pipe_impl));
}

// ---- client ----

bool PipeOpenFailure::missing_or_busy() const noexcept {
  return os_error == ENOENT || os_error == ECONNREFUSED || os_error == EAGAIN;
}

std::expected<LocalPipe, PipeOpenFailure> open_local_pipe(const Executor& ex, std::string_view name) {
  auto path = local_pipe_path(name);
  if (!path) return std::unexpected(PipeOpenFailure{ENOENT, std::move(path.error())});
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(PipeOpenFailure{err, os_error(err)});
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path->string();
  p.copy(addr.sun_path, p.size());
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(PipeOpenFailure{err, os_error(err)});
  }
  stream_protocol::socket socket(ex);
  boost::system::error_code ec;
  socket.assign(stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(PipeOpenFailure{ec.value(), asio_error(ec)});
  }
  return LocalPipe(std::make_unique<LocalPipe::Impl>(std::move(socket)));
}

namespace {

std::optional<gid_t> primary_group_of(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return found->pw_gid;
}

}  // namespace

}  // namespace tir
