// The X server connection the screen code of this process shares (monitor list and capture),
// and the error handling every X11 user here relies on: Xlib's default handlers end the
// process on a protocol error or a lost server, ours never do.
//
// Only platform/linux includes this header.
#pragma once

#include "platform/linux/x11_headers.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tir::x11 {

// Installs, once per process, an X error handler that records errors for an active ErrorTrap
// and an I/O error handler that says nothing. Errors of displays not opened here go to a
// handler someone installed before, if any; Xlib's own defaults (which end the process) are
// never called.
void install_error_handlers();

// Opens a display (the DISPLAY of the environment when `name` is empty) whose loss never ends
// the process: after an I/O error `*lost` becomes true and every later request on it returns
// at once. Null when the display cannot be opened.
Display* open_display(const std::string& name, std::atomic<bool>* lost);
// Closes a display opened by open_display; its `lost` flag is no longer written afterwards.
void close_display(Display* display);
// Forgets a lost display opened by open_display without closing it (Xlib may still hold its
// lock after the loss, so closing it could wait for ever); its `lost` flag is no longer written.
void abandon_display(Display* display);

// Records the protocol errors of one display raised on this thread while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Sends what is buffered and waits for the server; true when no error arrived so far.
  bool sync();
  bool failed() const noexcept { return error_code_ != 0; }
  int error_code() const noexcept { return error_code_; }

 private:
  friend int trap_error(Display*, XErrorEvent*);
  Display* display_;
  ErrorTrap* outer_;
  int error_code_ = 0;
};

// The shared connection. Every use of `display()` holds `lock()`.
class Connection {
 public:
  // The process's connection: opened on first use, and opened anew when the previous one was
  // lost. Null when the display cannot be opened.
  static std::shared_ptr<Connection> get();

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const noexcept { return display_; }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }
  bool lost() const noexcept { return lost_.load(); }
  Window root() const noexcept { return DefaultRootWindow(display_); }

  // The text of an atom (cached: an atom keeps its name for the server's lifetime). Under lock.
  const std::string& atom_name(Atom atom);

  // Shared-memory images are refused by the server (set after a failed attach). Under lock.
  bool shm_refused = false;
  // The server offers RandR 1.5 or later: unknown until first asked. Under lock.
  std::optional<bool> randr_monitors;

 private:
  explicit Connection(Display* display) : display_(display) {}
  Display* display_;
  std::atomic<bool> lost_{false};
  std::mutex mu_;
  std::unordered_map<Atom, std::string> atom_names_;
};

}  // namespace tir::x11
