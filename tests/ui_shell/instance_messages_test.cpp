// Messages between the program's windows: one byte over a seqpacket socket, only the four
// data-free kinds, only from the own user (and root's close for an install), stale sockets
// removed and live ones kept.
#include "platform/instance_messages.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace tir {
namespace {

using testing::eventually;
using testing::TempDir;
namespace fs = std::filesystem;

struct Received {
  std::mutex mu;
  std::vector<int> kinds;
  InstanceListener::Handler handler() {
    return [this](std::uint8_t k) {
      std::lock_guard lk(mu);
      kinds.push_back(k);
    };
  }
  std::vector<int> get() {
    std::lock_guard lk(mu);
    return kinds;
  }
};

// A raw connection to a socket, for sending what a real sender never sends.
int connect_raw(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

InstanceSendOptions own_user() {
  InstanceSendOptions o;
  o.expected_uid = ::geteuid();
  return o;
}

TEST(InstanceMessages, TheFourKindsArriveInSendingOrder) {
  TempDir dir;
  Received got;
  auto listener = InstanceListener::start(dir.path(), kMainWindowClassName, got.handler());
  ASSERT_TRUE(listener) << listener.error().full_text();
  for (std::uint8_t k : {kInstanceRefreshLogin, kInstanceHandOver, kInstanceCloseForInstall, kInstanceReloadLists}) {
    EXPECT_EQ(instance_send(dir.path(), kMainWindowClassName, k, own_user()).reached, 1u);
    // One at a time: each connection is its own stream, so order is kept by waiting for each.
    ASSERT_TRUE(eventually([&] { return !got.get().empty() && got.get().back() == k; }));
  }
  EXPECT_EQ(got.get(), (std::vector<int>{7, 13, 14, 18}));
}

TEST(InstanceMessages, ClassesAreSeparateAndTheSenderSkipsItself) {
  TempDir dir;
  Received main_a, main_b, host;
  auto a = InstanceListener::start(dir.path(), kMainWindowClassName, main_a.handler());
  auto b = InstanceListener::start(dir.path(), kMainWindowClassName, main_b.handler());
  auto h = InstanceListener::start(dir.path(), kInstalledHostClassName, host.handler());
  ASSERT_TRUE(a && b && h);
  EXPECT_EQ(instance_sockets(dir.path(), kMainWindowClassName).size(), 2u);
  EXPECT_EQ(instance_sockets(dir.path(), kInstalledHostClassName).size(), 1u);

  auto options = own_user();
  options.except = (*a)->socket_path();
  EXPECT_EQ(instance_send(dir.path(), kMainWindowClassName, kInstanceReloadLists, options).reached, 1u);
  ASSERT_TRUE(eventually([&] { return main_b.get().size() == 1; }));
  EXPECT_TRUE(main_a.get().empty());
  EXPECT_TRUE(host.get().empty());
}

TEST(InstanceMessages, WrongPacketsAreDroppedAndTheListenerGoesOn) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty packet", {}},
      {"two bytes", {kInstanceHandOver, kInstanceHandOver}},
      {"command message", {1}},
      {"drop message", {6}},
      {"viewer message", {30}},
      {"unknown number", {255}},
  };
  TempDir dir;
  Received got;
  auto listener = InstanceListener::start(dir.path(), kMainWindowClassName, got.handler());
  ASSERT_TRUE(listener);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_raw((*listener)->socket_path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    // The listener closes the connection after the packet, whatever it held.
    char b;
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0);
    ::close(fd);
  }
  EXPECT_EQ(instance_send(dir.path(), kMainWindowClassName, kInstanceRefreshLogin, own_user()).reached, 1u);
  ASSERT_TRUE(eventually([&] { return !got.get().empty(); }));
  EXPECT_EQ(got.get(), std::vector<int>{kInstanceRefreshLogin});
}

TEST(InstanceMessages, SilentConnectionsNeitherBlockNorStay) {
  TempDir dir;
  Received got;
  InstanceListener::Options options;
  options.silent_limit = std::chrono::milliseconds(200);
  options.max_waiting = 4;
  auto listener = InstanceListener::start(dir.path(), kMainWindowClassName, got.handler(), options);
  ASSERT_TRUE(listener);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect_raw((*listener)->socket_path()));
  EXPECT_EQ(instance_send(dir.path(), kMainWindowClassName, kInstanceReloadLists, own_user()).reached, 1u);
  ASSERT_TRUE(eventually([&] { return got.get().size() == 1; }));
  for (int fd : silent) {
    ASSERT_GE(fd, 0);
    char b;
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << "the silent connection is closed by the listener";
    ::close(fd);
  }
}

TEST(InstanceMessages, StaleSocketsGoAndLiveOnesStay) {
  TempDir dir;
  Received got;
  auto live = InstanceListener::start(dir.path(), kMainWindowClassName, got.handler());
  ASSERT_TRUE(live);
  // A window that died: its socket and lock file are left, the lock is free.
  const fs::path dead_socket = dir / "Tirnavelo.Main-0123456789abcdef.sock";
  const fs::path dead_lock = dir / "Tirnavelo.Main-0123456789abcdef.lock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, dead_socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    std::ofstream(dead_lock).put('\0');
  }
  // A socket without any lock file, and names that are not ours.
  const fs::path lockless = dir / "Tirnavelo.Main-fedcba9876543210.sock";
  std::ofstream(lockless).put('\0');
  const fs::path foreign = dir / "Tirnavelo.Main-XYZ.sock";
  std::ofstream(foreign).put('\0');

  const auto sockets = instance_sockets(dir.path(), kMainWindowClassName);
  EXPECT_EQ(sockets, std::vector<fs::path>{(*live)->socket_path()});
  EXPECT_FALSE(fs::exists(dead_socket));
  EXPECT_FALSE(fs::exists(dead_lock));
  EXPECT_FALSE(fs::exists(lockless));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists((*live)->socket_path()));

  // A closed window removes its own files.
  const fs::path own = (*live)->socket_path();
  live->reset();
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(instance_sockets(dir.path(), kMainWindowClassName).empty());
}

TEST(InstanceMessages, TheFolderMustBeOurs) {
  TempDir dir;
  const uid_t me = ::geteuid();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  auto made = checked_instance_dir(dir.path(), me, true);
  ASSERT_TRUE(made) << made.error().full_text();
  EXPECT_EQ(*made, dir / "tirnavelo");
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_FALSE(checked_instance_dir("relative/path", me, true)) << "not absolute";
  EXPECT_FALSE(checked_instance_dir(dir / "missing", me, true)) << "no runtime folder";
  EXPECT_FALSE(checked_instance_dir(dir.path(), me + 1, true)) << "another user's folder";

  ASSERT_EQ(::chmod(made->c_str(), 0755), 0);
  EXPECT_FALSE(checked_instance_dir(dir.path(), me, true)) << "open to others";
  ASSERT_EQ(::chmod(made->c_str(), 0700), 0);

  TempDir other;
  const fs::path link_parent = other / "rt";
  ASSERT_EQ(::mkdir(link_parent.c_str(), 0700), 0);
  fs::create_directory_symlink(*made, link_parent / "tirnavelo");
  EXPECT_FALSE(checked_instance_dir(link_parent, me, true)) << "a link in place of the folder";

  const fs::path deep = dir / std::string(60, 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  EXPECT_FALSE(checked_instance_dir(deep, me, true)) << "too long for a socket address";
}

// Runs `body` in a child process as the unprivileged user 65534; its exit status.
template <class Body>
int as_nobody(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST(InstanceMessages, OtherUsersAreRefusedAndRootMayOnlyClose) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);

  // Root's window: another user's message is dropped unread.
  {
    Received got;
    auto listener = InstanceListener::start(dir.path(), kMainWindowClassName, got.handler());
    ASSERT_TRUE(listener);
    ASSERT_EQ(::chmod((*listener)->socket_path().c_str(), 0777), 0);
    const fs::path socket = (*listener)->socket_path();
    EXPECT_EQ(as_nobody([&] {
                const int fd = connect_raw(socket);
                if (fd < 0) return 1;
                const std::uint8_t b = kInstanceCloseForInstall;
                (void)::send(fd, &b, 1, MSG_NOSIGNAL);
                char r;
                return ::recv(fd, &r, 1, 0) <= 0 ? 0 : 2;  // closed (or reset: the byte was never read)
              }),
              0);
    EXPECT_EQ(instance_send(dir.path(), kMainWindowClassName, kInstanceRefreshLogin, own_user()).reached, 1u);
    ASSERT_TRUE(eventually([&] { return !got.get().empty(); }));
    EXPECT_EQ(got.get(), std::vector<int>{kInstanceRefreshLogin});
  }

  // Another user's window: root's close for an install is taken, root's other kinds are not.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const fs::path user_dir = dir / "user";
  ASSERT_EQ(::mkdir(user_dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(user_dir.c_str(), 65534, 65534), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
    auto listener = InstanceListener::start(user_dir, kInstalledHostClassName, [&](std::uint8_t k) {
      (void)!::write(report[1], &k, 1);
    });
    if (!listener) ::_exit(97);
    (void)!::write(ready[1], "r", 1);
    ::sleep(30);
    ::_exit(0);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  InstanceSendOptions as_root;
  as_root.expected_uid = 65534;
  EXPECT_EQ(instance_send(user_dir, kInstalledHostClassName, kInstanceHandOver, as_root).reached, 1u);
  EXPECT_EQ(instance_send(user_dir, kInstalledHostClassName, kInstanceCloseForInstall, as_root).reached, 1u);
  std::uint8_t first = 0;
  ASSERT_EQ(::read(report[0], &first, 1), 1);
  EXPECT_EQ(first, kInstanceCloseForInstall);
  // The listener must run as the folder's owner: a root sender expecting root reaches nobody.
  EXPECT_EQ(instance_send(user_dir, kInstalledHostClassName, kInstanceCloseForInstall, own_user()).reached, 0u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (int fd : {report[0], report[1], ready[0], ready[1]}) ::close(fd);
}

}  // namespace
}  // namespace tir
