// Local pipes: names, one instance per name, socket modes, opening, peer checks.
#include "platform/local_pipe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/runtime.h"
#include "console/desktop_pipe.h"
#include "platform/os_error.h"
#include "support/temp_dir.h"

namespace tir {
namespace {

const std::string kWorkerName = std::string(kDesktopPipePrefix) + "0123456789abcdef0123456789abcdef";

class LocalPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TIR_RUN_DIR", dir_.path().c_str(), 1);
    ::unsetenv("TIR_TEST_SYSTEM");
  }
  void TearDown() override {
    ::unsetenv("TIR_RUN_DIR");
    ::unsetenv("TIR_TEST_SYSTEM");
  }
  template <class T>
  T run(Task<T> t) {
    return rt_->block_on(std::move(t));
  }
  void write_services(const std::string& lines) {
    std::ofstream(system_.path() / "services") << lines;
    ::setenv("TIR_TEST_SYSTEM", system_.path().c_str(), 1);
  }

  testing::TempDir dir_;
  testing::TempDir system_;
  std::unique_ptr<Runtime> rt_ = Runtime::single_threaded();
};

TEST_F(LocalPipeTest, OnlyDesktopPipeNamesMapToSocketsInTheRunDirectory) {
  struct Row {
    std::string name;
    std::string file;  // empty: the name does not exist
  };
  const std::string p(kDesktopPipePrefix);
  const std::vector<Row> rows = {
      {p + "v1", "Tirnavelo.Desktop.v1"},
      {kWorkerName, "Tirnavelo.Desktop.0123456789abcdef0123456789abcdef"},
      {p + "0123456789ABCDEF0123456789abcdef", ""},
      {p + "0123456789abcdef0123456789abcde", ""},
      {p + "0123456789abcdef0123456789abcdef0", ""},
      {p + "v2", ""},
      {p + "../../etc/passwd", ""},
      {p + "v1/x", ""},
      {p, ""},
      {"Tirnavelo.Desktop.v1", ""},
      {"\\\\.\\pipe\\Other.v1", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto path = local_pipe_path(row.name);
    if (row.file.empty()) {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error(), os_error(ENOENT));
    } else {
      ASSERT_TRUE(path);
      EXPECT_EQ(*path, dir_.path() / row.file);
    }
  }
}

TEST_F(LocalPipeTest, ANameHasOneInstanceUntilItsConnectionCloses) {
  auto ex = rt_->executor();
  auto first = PipeListener::create(ex, kServicePipeName, PipeAccess::Service);
  ASSERT_TRUE(first) << first.error().full_text();
  auto second = PipeListener::create(ex, kServicePipeName, PipeAccess::Service);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), kPipeInstanceExistsText);

  auto client = open_local_pipe(ex, kServicePipeName);
  ASSERT_TRUE(client) << client.error().error.full_text();
  auto server = run(first->accept());
  ASSERT_TRUE(server) << server.error().full_text();
  // Accepting removes the socket: nobody else connects, and the name stays taken.
  struct stat st{};
  EXPECT_NE(::lstat(first->path().c_str(), &st), 0);
  auto refused = open_local_pipe(ex, kServicePipeName);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().missing_or_busy());
  EXPECT_FALSE(PipeListener::create(ex, kServicePipeName, PipeAccess::Service));

  server->close();
  EXPECT_TRUE(PipeListener::create(ex, kServicePipeName, PipeAccess::Service));
}

TEST_F(LocalPipeTest, AStaleSocketIsReplacedAndModesFollowTheAccess) {
  auto ex = rt_->executor();
  {
    auto listener = PipeListener::create(ex, kWorkerName, PipeAccess::Worker, ::getuid());
    ASSERT_TRUE(listener);
    struct stat st{};
    ASSERT_EQ(::stat(listener->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
  }
  // A socket file left behind by a process that died.
  auto path = local_pipe_path(kServicePipeName);
  ASSERT_TRUE(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path->string().copy(addr.sun_path, path->string().size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  auto listener = PipeListener::create(ex, kServicePipeName, PipeAccess::Service);
  ASSERT_TRUE(listener) << listener.error().full_text();
  struct stat st{};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(::stat((path->string() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(open_local_pipe(ex, kServicePipeName));
}

TEST_F(LocalPipeTest, ALinkedLockFileIsNotFollowed) {
  auto path = local_pipe_path(kServicePipeName);
  ASSERT_TRUE(path);
  const auto target = dir_.path() / "elsewhere";
  ASSERT_EQ(::symlink(target.c_str(), (path->string() + ".lock").c_str()), 0);
  EXPECT_FALSE(PipeListener::create(rt_->executor(), kServicePipeName, PipeAccess::Service));
  struct stat st{};
  EXPECT_NE(::lstat(target.c_str(), &st), 0);
}

TEST_F(LocalPipeTest, OpeningAMissingNameIsWorthRetrying) {
  auto missing = open_local_pipe(rt_->executor(), kServicePipeName);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing_or_busy());
  auto not_a_pipe = open_local_pipe(rt_->executor(), "\\\\.\\pipe\\Tirnavelo.Desktop.zz");
  ASSERT_FALSE(not_a_pipe);
  EXPECT_EQ(not_a_pipe.error().os_error, ENOENT);
}

TEST_F(LocalPipeTest, PeerIsTheRunningServiceByPidAndUser) {
  auto pair = LocalPipe::pair(rt_->executor());
  ASSERT_TRUE(pair);
  const std::string me = std::to_string(::getpid());
  const std::string uid = std::to_string(::getuid());
  struct Row {
    std::string name;
    std::string services;
    std::string error;  // empty: success
  };
  const std::vector<Row> rows = {
      {"this process", "Other 1 0\nTirnaveloDesktop " + me + " " + uid + "\n", ""},
      {"another process", "TirnaveloDesktop 1 " + uid + "\n", std::string(kServiceProcessUnknownText)},
      {"another user", "TirnaveloDesktop " + me + " " + std::to_string(::getuid() + 1) + "\n",
       std::string(kServiceProcessUnknownText)},
      {"not running", "TirnaveloHost " + me + " " + uid + "\n", "the service is running"},
      {"no main process", "TirnaveloDesktop 0 " + uid + "\n", "the service is running"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    write_services(row.services);
    auto r = verify_pipe_peer_is_service(pair->first, kDesktopServiceUnitName);
    if (row.error.empty()) {
      EXPECT_TRUE(r) << r.error().full_text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text().find(row.error), std::string::npos) << r.error().text();
    }
  }
  EXPECT_TRUE(verify_pipe_peer_is_worker(pair->first, ::getpid(), ::getuid()));
  EXPECT_FALSE(verify_pipe_peer_is_worker(pair->first, ::getpid() + 1, ::getuid()));
  EXPECT_FALSE(verify_pipe_peer_is_worker(pair->first, ::getpid(), ::getuid() + 1));
}

}  // namespace
}  // namespace tir
