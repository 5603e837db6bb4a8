#include "platform/x_authority.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "platform/os_error.h"

namespace tir {

namespace {

constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) break;
  }
  ::close(fd);
  return out;
}

struct AuthEntry {
  Xauth* p = nullptr;
  ~AuthEntry() {
    if (p) {
      if (p->data) wipe(p->data, p->data_length);
      XauDisposeAuth(p);
    }
  }
};

}  // namespace

Result<XServerAuthority> find_x_server(std::uint32_t display_number, std::uint32_t session_uid,
                                       const std::filesystem::path& lock_dir) {
  const std::string number = std::to_string(display_number);
  auto lock = read_small_file(lock_dir / (".X" + number + "-lock"), 64);
  if (!lock) return fail(Error("the X server of the console display is not known").with_cause(lock.error()));
  std::string_view text = *lock;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint32_t pid = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || pid > 100000000) return fail("the X server's lock file is not valid");
    pid = pid * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (pid == 0) return fail("the X server's lock file is not valid");

  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  struct stat st{};
  if (::stat(proc.c_str(), &st) != 0) return fail(Error("the X server is not running").with_cause(last_os_error()));
  if (st.st_uid != 0 && st.st_uid != session_uid) return fail("the X server belongs to another user");
  auto cmdline = read_small_file(proc / "cmdline", 1 << 16);
  if (!cmdline) return fail(std::move(cmdline.error()));
  std::vector<std::string> args;
  for (std::size_t at = 0; at < cmdline->size();) {
    const std::size_t end = cmdline->find('\0', at);
    args.push_back(cmdline->substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  bool serves_display = false;
  XServerAuthority out{pid, std::nullopt};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == ":" + number) serves_display = true;
    if (args[i] == "-auth" && i + 1 < args.size()) out.auth_file = std::filesystem::path(args[i + 1]);
  }
  if (!serves_display) return fail("the process holding the display's lock does not serve it");
  return out;
}

Status copy_x_cookie(const std::filesystem::path& auth_file, std::uint32_t display_number,
                     const std::filesystem::path& out, std::uint32_t uid, std::uint32_t gid) {
  const int in_fd = ::open(auth_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in_fd < 0) return fail(Error("the X authority file cannot be read").with_cause(last_os_error()));
  FILE* in = ::fdopen(in_fd, "rb");
  if (!in) {
    ::close(in_fd);
    return fail(last_os_error());
  }
  const std::string number = std::to_string(display_number);
  AuthEntry found;
  for (;;) {
    AuthEntry e{XauReadAuth(in)};
    if (!e.p) break;
    const std::string_view n(e.p->number, e.p->number_length);
    const std::string_view name(e.p->name, e.p->name_length);
    if (n == number && name == kCookieName) {
      found.p = e.p;
      e.p = nullptr;
      break;
    }
  }
  std::fclose(in);
  if (!found.p) return fail("the X authority file has no cookie for the display");

  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out_fd < 0) return fail(last_os_error());
  const auto give_up = [&](int err) {
    ::unlink(out.c_str());
    return fail(os_error(err));
  };
  if (::fchmod(out_fd, 0600) != 0 || (::geteuid() == 0 && ::fchown(out_fd, uid, gid) != 0)) {
    const int err = errno;
    ::close(out_fd);
    return give_up(err);
  }
  FILE* o = ::fdopen(out_fd, "wb");
  if (!o) {
    const int err = errno;
    ::close(out_fd);
    return give_up(err);
  }
  Xauth wild = *found.p;
  wild.family = FamilyWild;
  wild.address = const_cast<char*>("");
  wild.address_length = 0;
  const bool written = XauWriteAuth(o, &wild) == 1;
  const bool flushed = std::fflush(o) == 0 && ::fsync(out_fd) == 0;
  const bool closed = std::fclose(o) == 0;
  if (!written || !flushed || !closed) return give_up(EIO);
  return {};
}

}  // namespace tir
