#include "app/desktop_service.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "base/log.h"
#include "base/select.h"
#include "console/desktop_pipe.h"
#include "platform/local_pipe.h"
#include "platform/os_error.h"
#include "platform/x_authority.h"

namespace tir {

namespace {

constexpr std::string_view kFirstCaptureCondition = "the first request is a capture";
constexpr std::string_view kSessionUnchangedCondition = "the console session is unchanged";
constexpr std::string_view kEveryByteCondition = "every byte copied";
constexpr std::string_view kWorkerPath = "/usr/local/bin:/usr/bin:/bin";

// The account a worker runs as.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

Result<Account> account_of(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return fail(os_error(rc));
  if (!found) return fail(os_error(ENOENT));
  return Account{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir};
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// One launched worker: its process (by pidfd), its pipe once it connected, and its copy of the
// X authority. Dropping it is the teardown: the pipe closes, the worker gets 500 ms to end on its
// own, then it is killed and given 1 s more; it is always reaped, and the copy removed.
class LaunchedWorker {
 public:
  LaunchedWorker(pid_t pid, int pidfd, std::optional<std::filesystem::path> xauth)
      : pid_(pid), pidfd_(pidfd), xauth_(std::move(xauth)) {}
  LaunchedWorker(const LaunchedWorker&) = delete;
  LaunchedWorker& operator=(const LaunchedWorker&) = delete;
  ~LaunchedWorker() {
    pipe.close();
    if (pid_ > 0) {
      bool ended = pidfd_ >= 0 && wait_readable(pidfd_, 500);
      if (!ended) {
        if (pidfd_ >= 0) (void)pidfd_kill(pidfd_);
        else ::kill(pid_, SIGKILL);
        ended = pidfd_ >= 0 && wait_readable(pidfd_, 1000);
      }
      // A killed process ends; the reaping wait is short even when the poll above gave up.
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (xauth_) ::unlink(xauth_->c_str());
  }
  pid_t pid() const noexcept { return pid_; }

  LocalPipe pipe;

 private:
  pid_t pid_;
  int pidfd_;
  std::optional<std::filesystem::path> xauth_;
};

// What the child does between fork and exec, and how it failed if it did.
enum class ChildStage : int { Privileges = 1, Exec = 2 };
struct ChildFailure {
  int stage = 0;
  int err = 0;
};

[[noreturn]] void child_fail(int fd, ChildStage stage) {
  const ChildFailure f{static_cast<int>(stage), errno};
  [[maybe_unused]] const ssize_t n = ::write(fd, &f, sizeof f);
  ::_exit(127);
}

// Starts this program as the worker of `pipe_name` for the session's user: fork, drop to the
// user (when running as root; otherwise only the own user can be served), die with the service,
// /dev/null as standard streams, no other descriptors, exec with a fixed environment.
Result<std::unique_ptr<LaunchedWorker>> launch_worker(const std::filesystem::path& program, const std::string& pipe_name,
                                                      const ConsoleSession& session,
                                                      std::optional<std::filesystem::path> xauth) {
  auto guard_xauth = [&] {
    if (xauth) ::unlink(xauth->c_str());
  };
  auto account = account_of(session.uid);
  if (!account) {
    guard_xauth();
    return fail(std::move(account.error()));
  }
  const bool as_root = ::geteuid() == 0;
  if (!as_root && account->uid != ::geteuid()) {
    guard_xauth();
    return fail(std::string(kNoServicePrivilegeText));
  }

  std::vector<std::string> args{program.string(), "--desktop-worker", pipe_name};
  std::vector<std::string> envs{"DISPLAY=" + session.display, "HOME=" + account->home, "USER=" + account->name,
                                "LOGNAME=" + account->name, "PATH=" + std::string(kWorkerPath)};
  if (xauth) envs.push_back("XAUTHORITY=" + xauth->string());
  for (const char* name : {"TIR_RUN_DIR", "TIR_TEST_SYSTEM"})
    if (const char* v = ::getenv(name)) envs.push_back(std::string(name) + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    guard_xauth();
    return fail(last_os_error());
  }
  const pid_t parent = ::getpid();
  const uid_t uid = account->uid;
  const gid_t gid = account->gid;
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    guard_xauth();
    return fail(os_error(err));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (as_root) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        child_fail(report[1], ChildStage::Privileges);
      uid_t r = 0, e = 0, s = 0;
      gid_t rg = 0, eg = 0, sg = 0;
      if (::getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid || ::getresgid(&rg, &eg, &sg) != 0 ||
          rg != gid || eg != gid || sg != gid) {
        errno = EPERM;
        child_fail(report[1], ChildStage::Privileges);
      }
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) child_fail(report[1], ChildStage::Exec);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Every other descriptor goes, except the report pipe, which closes itself at exec.
    const unsigned keep = static_cast<unsigned>(report[1]);
    if (keep > 3) ::syscall(SYS_close_range, 3u, keep - 1, 0u);
    ::syscall(SYS_close_range, keep + 1, ~0u, 0u);
    ::execve(argv[0], argv.data(), envp.data());
    child_fail(report[1], ChildStage::Exec);
  }
  ::close(report[1]);
  const int pidfd = pidfd_open(pid);
  auto worker = std::make_unique<LaunchedWorker>(pid, pidfd, std::move(xauth));
  ChildFailure failure;
  ssize_t n;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    if (failure.stage == static_cast<int>(ChildStage::Privileges)) return fail(std::string(kNoServicePrivilegeText));
    return fail(Error("the worker could not be started").with_cause(os_error(failure.err)));
  }
  if (pidfd < 0) return fail(last_os_error());
  return worker;
}

// The worker's copy of the display's X authority, when the server checks cookies.
Result<std::optional<std::filesystem::path>> worker_x_authority(const DesktopServiceEnv& env,
                                                                const ConsoleSession& session) {
  auto server = find_x_server(session.display_number, session.uid, env.x_lock_dir.empty() ? "/tmp" : env.x_lock_dir);
  if (!server) return fail(std::move(server.error()));
  if (!server->auth_file) return std::optional<std::filesystem::path>();
  auto account = account_of(session.uid);
  if (!account) return fail(std::move(account.error()));
  std::array<unsigned char, 16> id{};
  const RandomSource& random = env.random;
  if (auto ok = random ? random(id) : system_random_fill(id); !ok) return fail(std::move(ok.error()));
  const auto out = local_run_dir() / ("xauth." + to_hex(ByteView(id.data(), id.size())));
  if (auto ok = copy_x_cookie(*server->auth_file, session.display_number, out, account->uid, account->gid); !ok)
    return fail(std::move(ok.error()));
  return std::optional<std::filesystem::path>(out);
}

Result<ConsoleSession> current_console(const DesktopServiceEnv& env) {
  auto session = env.console ? env.console() : active_console_session();
  if (!session) return fail(std::move(session.error()));
  if (!*session) return fail(std::string(kConsoleNotReadyText));
  return std::move(**session);
}

template <class T>
Task<Result<T>> bounded(Clock& clock, Clock::Duration limit, Task<Result<T>> op) {
  auto r = co_await with_timeout(clock, limit, std::move(op));
  if (!r) co_return fail(std::string(kPipeTimeoutText));
  co_return std::move(*r);
}

Task<Status> bounded_status(Clock& clock, Clock::Duration limit, Task<Status> op) {
  auto r = co_await with_timeout(clock, limit, std::move(op));
  if (!r) co_return fail(std::string(kPipeTimeoutText));
  co_return std::move(*r);
}

// Copies exactly `count` bytes from the worker to the host, piece by piece as they arrive.
Task<Status> relay_pixels(LocalPipe& from, LocalPipe& to, std::uint64_t count) {
  std::vector<unsigned char> buf(65536);
  std::uint64_t copied = 0;
  while (copied < count) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), count - copied));
    auto n = co_await from.read_some(std::span(buf.data(), want));
    if (!n) co_return fail(std::move(n.error()));
    if (*n == 0) break;
    if (auto ok = co_await to.write_all(std::span<const unsigned char>(buf.data(), *n)); !ok) co_return ok;
    copied += *n;
  }
  if (copied != count) co_return fail(Error::condition_failed(kEveryByteCondition));
  co_return Status{};
}

bool asks_secure_attention(const desktop::Request& request) {
  const auto* input = std::get_if<desktop::Input>(&request);
  if (!input || !input->action.is_object()) return false;
  auto type = input->action.find("type");
  return type != input->action.end() && type->is_string() && type->get_ref<const std::string&>() == "secure-attention";
}

}  // namespace

Status secure_attention_unavailable(const ConsoleSession&) { return fail(std::string(kSecureAttentionUnavailableText)); }

Task<Status> desktop_service_session(DesktopServiceEnv& env) {
  Clock& clock = env.clock ? *env.clock : SystemClock::instance();
  auto ex = co_await asio::this_coro::executor;

  // Declared in the reverse order of teardown: the worker goes first, the host's pipe last, so
  // the host sees its pipe close only after the worker has been stopped.
  LocalPipe host;
  std::optional<PipeListener> worker_listener;
  std::unique_ptr<LaunchedWorker> worker;
  std::optional<desktop::Request> pending;

  {
    auto listener = PipeListener::create(ex, kServicePipeName, PipeAccess::Service);
    if (!listener) co_return fail(std::move(listener.error()));
    auto accepted = co_await listener->accept();
    if (!accepted) co_return fail(std::move(accepted.error()));
    host = std::move(*accepted);
  }
  if (auto ok = verify_pipe_peer_is_service(host, kHostServiceUnitName); !ok) co_return ok;
  {
    auto first = co_await bounded(clock, kHostRequestLimit, desktop_read_request(host));
    if (!first) co_return fail(std::move(first.error()));
    if (!std::holds_alternative<desktop::Capture>(*first)) co_return fail(Error::condition_failed(kFirstCaptureCondition));
    pending = std::move(*first);
  }

  // The worker's pipe name, its session and its pipe.
  std::array<unsigned char, 16> id{};
  if (auto ok = env.random ? env.random(id) : system_random_fill(id); !ok) co_return fail(std::move(ok.error()));
  const std::string pipe_name = std::string(kDesktopPipePrefix) + to_hex(ByteView(id.data(), id.size()));
  auto session = current_console(env);
  if (!session) co_return fail(std::move(session.error()));
  {
    auto listener = PipeListener::create(ex, pipe_name, PipeAccess::Worker, session->uid);
    if (!listener) co_return fail(std::move(listener.error()));
    worker_listener.emplace(std::move(*listener));
  }
  {
    auto xauth = worker_x_authority(env, *session);
    if (!xauth) co_return fail(std::move(xauth.error()));
    const auto program = env.worker_program.empty() ? std::filesystem::path("/proc/self/exe") : env.worker_program;
    auto launched = launch_worker(program, pipe_name, *session, std::move(*xauth));
    if (!launched) co_return fail(std::move(launched.error()));
    worker = std::move(*launched);
  }
  {
    auto connected = co_await bounded(clock, kWorkerConnectLimit, worker_listener->accept());
    if (!connected) co_return fail(std::move(connected.error()));
    if (auto ok = verify_pipe_peer_is_worker(*connected, worker->pid(), session->uid); !ok) co_return ok;
    worker->pipe = std::move(*connected);
    worker_listener.reset();
  }

  for (;;) {
    auto now = current_console(env);
    if (!now) co_return fail(std::move(now.error()));
    if (now->id != session->id) co_return fail(Error::condition_failed(kSessionUnchangedCondition));
    if (auto ok = verify_pipe_peer_is_service(host, kHostServiceUnitName); !ok) co_return ok;
    const bool secure_attention = asks_secure_attention(*pending);
    if (auto ok = co_await desktop_write_request(worker->pipe, *pending); !ok) co_return ok;
    auto reply = co_await bounded(clock, kWorkerReplyLimit, desktop_read_reply(worker->pipe));
    if (!reply) co_return fail(std::move(reply.error()));
    if (auto ok = check_reply_at_service(*reply); !ok) co_return ok;
    if (secure_attention && reply->generation == std::get<desktop::Input>(*pending).generation) {
      // A failed sequence keeps the link: ending every agent's session for one menu choice would
      // be worse than the choice doing nothing.
      auto sent = env.secure_attention ? env.secure_attention(*session) : secure_attention_unavailable(*session);
      if (!sent) log_debug("desktop", "secure attention: ", sent.error());
    }
    if (auto ok = co_await desktop_write_reply(host, *reply); !ok) co_return ok;
    if (reply->pixels != 0) {
      const std::uint64_t bytes = std::uint64_t{reply->pixels} * 4;
      if (auto ok = co_await bounded_status(clock, kPixelRelayLimit, relay_pixels(worker->pipe, host, bytes)); !ok)
        co_return ok;
    }
    pending.reset();
    auto next = co_await bounded(clock, kHostRequestLimit, desktop_read_request(host));
    if (!next) co_return fail(std::move(next.error()));
    pending = std::move(*next);
  }
}

Task<void> run_desktop_service(StopSignal::Receiver stop, DesktopServiceEnv env) {
  Clock& clock = env.clock ? *env.clock : SystemClock::instance();
  for (;;) {
    if (stop.read()) co_return;
    auto served = co_await select(desktop_service_session(env), stop.changed());
    if (served.index() == 1) co_return;
    if (const auto& r = std::get<0>(served); !r) log_debug("desktop", "session ended: ", r.error());
    auto paused = co_await select(clock.sleep_for(kDesktopServicePause), stop.changed());
    if (paused.index() == 1) co_return;
  }
}

}  // namespace tir
