// Messages between the program's own windows of one user, across processes: the four private
// window messages that carry no data (refresh the sign-in state, hand over to the running
// installed host, close for an install, reload the lists). Each is one byte over a Unix
// SOCK_SEQPACKET connection.
//
// Every window that listens holds a lock on "<class>-<16 random hex>.lock" in the user's
// folder ($XDG_RUNTIME_DIR/tirnavelo, mode 0700, ours) and binds "<class>-<same hex>.sock"
// beside it. "The windows of class X" are the sockets whose lock is held; a socket whose lock
// can be taken belongs to no live window and is removed by the next sender.
//
// A listener accepts a message only from a process of its own user (SO_PEERCRED), and the close
// for an install also from root. Other senders, other kinds and packets of 0 or 2+ bytes are
// dropped unread; at most 16 connections wait, and one that says nothing for a second is closed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tir {

// The message numbers (the low byte of WM_APP + n) that may cross processes.
inline constexpr std::uint8_t kInstanceRefreshLogin = 7;
inline constexpr std::uint8_t kInstanceHandOver = 13;
inline constexpr std::uint8_t kInstanceCloseForInstall = 14;
inline constexpr std::uint8_t kInstanceReloadLists = 18;

bool is_instance_message(std::uint8_t kind) noexcept;

// The window class names that listen.
inline constexpr std::string_view kMainWindowClassName = "Tirnavelo.Main";
inline constexpr std::string_view kInstalledHostClassName = "Tirnavelo.InstalledHost";

// The user's folder of instance sockets: $XDG_RUNTIME_DIR/tirnavelo, created with mode 0700
// when missing. Refused (the error says why, for one log line): the variable unset or not
// absolute, the runtime folder or ours not a plain folder of this user, open to group or others,
// or a path too long for a socket address.
Result<std::filesystem::path> instance_dir();

// Checks an existing or new folder as instance_dir does, for the user `uid`.
Result<std::filesystem::path> checked_instance_dir(const std::filesystem::path& runtime_dir, uid_t uid,
                                                   bool create);

class InstanceListener {
 public:
  using Handler = std::function<void(std::uint8_t kind)>;

  struct Options {
    // A connection that sends nothing for this long is closed.
    std::chrono::milliseconds silent_limit{1000};
    // Connections accepted and waiting for their byte at one time.
    std::size_t max_waiting = 16;
  };

  // Takes the lock and binds the socket in `dir`, then listens on a thread of its own; every
  // accepted message is handed to `on_message` on that thread (the handler must not block).
  // Failures: the lock, bind or thread error.
  static Result<std::unique_ptr<InstanceListener>> start(const std::filesystem::path& dir, std::string_view class_name,
                                                         Handler on_message, Options options);
  static Result<std::unique_ptr<InstanceListener>> start(const std::filesystem::path& dir, std::string_view class_name,
                                                         Handler on_message) {
    return start(dir, class_name, std::move(on_message), Options{});
  }

  virtual ~InstanceListener() = default;
  virtual const std::filesystem::path& socket_path() const = 0;
};

// The live sockets of `class_name` in `dir`; stale ones (their lock free) are removed on the way.
std::vector<std::filesystem::path> instance_sockets(const std::filesystem::path& dir, std::string_view class_name);

struct InstanceSendOptions {
  // The socket of the sending window itself, skipped.
  std::optional<std::filesystem::path> except;
  // The listener must run as this user (the folder's owner).
  uid_t expected_uid = 0;
  // Keep a pidfd of each reached listener's process (opened before the byte is sent).
  bool keep_pidfds = false;
};

struct InstanceSendResult {
  std::size_t reached = 0;
  std::vector<int> pidfds;  // owned by the caller when keep_pidfds was set
};

// Sends `kind` to every live window of `class_name` in `dir`. A listener that cannot be reached
// at once (gone, backlog full) is skipped; nothing here waits.
InstanceSendResult instance_send(const std::filesystem::path& dir, std::string_view class_name, std::uint8_t kind,
                                 const InstanceSendOptions& options);

// Sends `kind` to every live window of `class_name` of this user; nothing when the folder cannot
// be used. Returns how many were reached.
std::size_t instance_broadcast(std::string_view class_name, std::uint8_t kind,
                               const std::optional<std::filesystem::path>& except = std::nullopt);

// Asks the installed host's window to close (the close for an install) and waits up to `limit`
// for its process to end. Run as root, it asks the installed host of every user whose
// /run/user/<uid>/tirnavelo folder that user owns. Nothing is an error: no window, a process that
// cannot be watched and a time-out all end quietly.
void instance_close_installed_host(std::chrono::milliseconds limit);

}  // namespace tir
