// Local pipes between the installed host, the desktop service and its worker: Unix stream
// sockets in the run directory, one listener per name at a time, peers known by their kernel
// credentials.
//
// A pipe name "\\.\pipe\Tirnavelo.Desktop.<suffix>" is the socket "<run>/Tirnavelo.Desktop.<suffix>"
// where run is TIR_RUN_DIR when set, else /run/tirnavelo. Only the suffixes "v1" and 32 lowercase
// hexadecimal digits name a pipe; any other name does not exist (ENOENT), so nothing from a
// command line can reach a path outside the run directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/task.h"

namespace tir {

inline constexpr std::string_view kDesktopPipePrefix = "\\\\.\\pipe\\Tirnavelo.Desktop.";
inline constexpr std::string_view kServicePipeName = "\\\\.\\pipe\\Tirnavelo.Desktop.v1";
// A pipe ended before every byte asked for had arrived.
inline constexpr std::string_view kEarlyEofText = "early eof";
// Creating a listener whose name is held by another listener (in any process).
inline constexpr std::string_view kPipeInstanceExistsText = "an instance exists";

// The run directory: TIR_RUN_DIR when set and not empty, else /run/tirnavelo.
std::filesystem::path local_run_dir();
// The socket path of a pipe name; the ENOENT error for a name that is not a desktop pipe.
Result<std::filesystem::path> local_pipe_path(std::string_view name);

// The kernel's record of the process at the other end (taken when it connected or listened).
struct PeerCredentials {
  std::int32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// One connected end. Used by one task at a time; every operation is awaited on that task's
// executor and can be abandoned (a time-out, a stop); an abandoned operation leaves the pipe
// unusable, which is how every caller treats any failure.
class LocalPipe {
 public:
  LocalPipe();
  ~LocalPipe();
  LocalPipe(LocalPipe&&) noexcept;
  LocalPipe& operator=(LocalPipe&&) noexcept;

  bool is_open() const noexcept;
  // Fills `out` completely; "early eof" when the pipe ends first, else the OS error.
  Task<Status> read_exact(std::span<unsigned char> out);
  // Reads what is there (at least one byte); 0 when the pipe has ended.
  Task<Result<std::size_t>> read_some(std::span<unsigned char> out);
  // Writes every byte; the OS error otherwise (a closed peer is EPIPE, never a signal).
  Task<Status> write_all(std::span<const unsigned char> data);
  // The peer's credentials.
  Result<PeerCredentials> peer() const;
  // Hands the pipe to the task running on `ex` (its operations complete there from now on).
  void rebind(const Executor& ex);
  // Closes the socket (and gives up the name's instance when this end was accepted).
  void close() noexcept;

  // Two connected ends (tests and in-process links).
  static Result<std::pair<LocalPipe, LocalPipe>> pair(const Executor& ex);

  struct Impl;
  explicit LocalPipe(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Who may connect to a listener's socket, besides root.
enum class PipeAccess {
  Service,  // the service pipe: root and the group "tirnavelo", mode 0660
  Worker,   // a per-worker pipe: the worker's user alone, mode 0600
};

// A server instance of one pipe name (`create_desktop_pipe`). Creating it takes a lock beside
// the socket ("<path>.lock", mode 0600, never followed when it is a link) without waiting: while
// another listener or its accepted connection holds the name, creation fails with "an instance
// exists". A stale socket left by a process that died is then removed and the name bound anew.
// Accepting one client closes the listener and removes the socket; the accepted end keeps the
// name's lock until it is closed, so the name has one instance at a time.
class PipeListener {
 public:
  PipeListener();
  ~PipeListener();
  PipeListener(PipeListener&&) noexcept;
  PipeListener& operator=(PipeListener&&) noexcept;

  // `owner_uid` is the worker's user for PipeAccess::Worker (the owner set when running as root).
  static Result<PipeListener> create(const Executor& ex, std::string_view name, PipeAccess access,
                                     std::uint32_t owner_uid = 0);
  // Waits for one client without a time limit.
  Task<Result<LocalPipe>> accept();
  const std::filesystem::path& path() const noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A failed open: the OS error number and its error value.
struct PipeOpenFailure {
  int os_error = 0;
  Error error;
  // The name does not exist yet, nobody listens on it, or its backlog is full: worth retrying.
  bool missing_or_busy() const noexcept;
};

// Opens the client end of a pipe by name, without waiting.
std::expected<LocalPipe, PipeOpenFailure> open_local_pipe(const Executor& ex, std::string_view name);

}  // namespace tir
