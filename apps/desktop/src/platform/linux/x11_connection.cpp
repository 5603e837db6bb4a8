#include "platform/linux/x11_connection.h"

#include <mutex>

namespace tir::x11 {

namespace {

thread_local ErrorTrap* t_trap = nullptr;
XErrorHandler g_previous_error_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;

std::mutex g_ours_mu;
std::unordered_map<Display*, std::atomic<bool>*> g_ours;  // displays opened here

bool is_ours(Display* d) {
  std::lock_guard lock(g_ours_mu);
  return g_ours.contains(d);
}

int on_io_error(Display* d) {
  // Ours: the per-display exit handler marks the loss and returns; say nothing.
  if (is_ours(d)) return 0;
  return g_previous_io_handler ? g_previous_io_handler(d) : 0;
}

void on_display_lost(Display* d, void*) {
  std::lock_guard lock(g_ours_mu);
  if (auto it = g_ours.find(d); it != g_ours.end() && it->second) it->second->store(true);
}

}  // namespace

int trap_error(Display* d, XErrorEvent* e) {
  for (ErrorTrap* t = t_trap; t; t = t->outer_) {
    if (t->display_ == d) {
      if (t->error_code_ == 0) t->error_code_ = e->error_code;
      return 0;
    }
  }
  if (is_ours(d)) return 0;
  return g_previous_error_handler ? g_previous_error_handler(d, e) : 0;
}

void install_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting null restores Xlib's default and returns what was there: a handler someone else
    // installed is kept and called for displays that are not ours, Xlib's default (which ends
    // the process) is not.
    const XErrorHandler before = XSetErrorHandler(nullptr);
    const XErrorHandler xlib_default = XSetErrorHandler(trap_error);
    g_previous_error_handler = before == xlib_default ? nullptr : before;
    const XIOErrorHandler io_before = XSetIOErrorHandler(nullptr);
    const XIOErrorHandler io_default = XSetIOErrorHandler(on_io_error);
    g_previous_io_handler = io_before == io_default ? nullptr : io_before;
  });
}

Display* open_display(const std::string& name, std::atomic<bool>* lost) {
  install_error_handlers();
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) return nullptr;
  {
    std::lock_guard lock(g_ours_mu);
    g_ours[d] = lost;
  }
  XSetIOErrorExitHandler(d, on_display_lost, nullptr);
  return d;
}

void abandon_display(Display* d) {
  if (!d) return;
  std::lock_guard lock(g_ours_mu);
  g_ours.erase(d);
}

void close_display(Display* d) {
  if (!d) return;
  {
    // Forgotten before closing: a display opened meanwhile at the same address keeps its entry.
    std::lock_guard lock(g_ours_mu);
    g_ours.erase(d);
  }
  XCloseDisplay(d);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(t_trap) { t_trap = this; }

ErrorTrap::~ErrorTrap() { t_trap = outer_; }

bool ErrorTrap::sync() {
  XSync(display_, False);
  return error_code_ == 0;
}

std::shared_ptr<Connection> Connection::get() {
  static std::mutex mu;
  static std::shared_ptr<Connection> current;
  std::lock_guard lock(mu);
  if (current && !current->lost()) return current;
  auto conn = std::shared_ptr<Connection>(new Connection(nullptr));
  conn->display_ = open_display("", &conn->lost_);
  if (!conn->display_) return nullptr;
  current = conn;
  return current;
}

Connection::~Connection() {
  if (!display_) return;
  XCloseDisplay(display_);
  // Another display opened meanwhile may have been given the same address: leave its entry.
  std::lock_guard lock(g_ours_mu);
  if (auto it = g_ours.find(display_); it != g_ours.end() && it->second == &lost_) g_ours.erase(it);
}

const std::string& Connection::atom_name(Atom atom) {
  auto it = atom_names_.find(atom);
  if (it != atom_names_.end()) return it->second;
  std::string name;
  if (atom != None) {
    ErrorTrap trap(display_);
    if (char* text = XGetAtomName(display_, atom)) {
      name = text;
      XFree(text);
    }
  }
  return atom_names_.emplace(atom, std::move(name)).first->second;
}

}  // namespace tir::x11
