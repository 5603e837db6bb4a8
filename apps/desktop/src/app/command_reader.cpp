#include "app/command_reader.h"

#include "base/utf8.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace tir {

ReaderEnd read_command_lines(int fd, const std::function<bool(std::string)>& send) {
  std::string pending;  // bytes read but not yet handed on
  std::size_t scanned = 0;
  bool at_end = false;
  char buf[4096];
  for (;;) {
    const std::size_t lf = pending.find('\n', scanned);
    std::string line;
    if (lf != std::string::npos) {
      line = pending.substr(0, lf + 1);
      pending.erase(0, lf + 1);
      scanned = 0;
    } else if (at_end) {
      if (pending.empty()) return ReaderEnd::InputEnded;
      line = std::move(pending);
      pending.clear();
    } else {
      scanned = pending.size();
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ReaderEnd::InputEnded;  // a read error ends input; the partial line is dropped
      }
      if (n == 0) at_end = true;
      else pending.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (!is_valid_utf8(line)) return ReaderEnd::InputEnded;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (!send(std::move(line))) return ReaderEnd::ReceiverGone;
  }
}

namespace {

void read_then_exit(int fd, Sender<CallEvent> commands, std::mutex* input_lock) {
  ReaderEnd end;
  {
    std::unique_lock<std::mutex> held;
    if (input_lock) held = std::unique_lock(*input_lock);
    end = read_command_lines(fd, [&](std::string line) {
      return commands.blocking_send(CallEvent(ev::Command{std::move(line)})).has_value();
    });
  }
  if (end == ReaderEnd::InputEnded) (void)commands.blocking_send(CallEvent(ev::Command{"exit"}));
  // The sending end is dropped here.
}

}  // namespace

std::mutex& stdin_lock() {
  static std::mutex lock;
  return lock;
}

void run_stdin_reader(Sender<CallEvent> commands) {
  read_then_exit(STDIN_FILENO, std::move(commands), &stdin_lock());
}

void run_command_reader(int fd, Sender<CallEvent> commands) { read_then_exit(fd, std::move(commands), nullptr); }

}  // namespace tir
