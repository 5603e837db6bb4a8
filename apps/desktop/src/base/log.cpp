#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/utf8.h"

namespace tir {
namespace {

// 0: off; 1 to 4: the level; kUnread until TIR_LOG has been read.
constexpr int kUnread = -1;
std::atomic<int> g_level{kUnread};

int level_value(std::optional<LogLevel> level) { return level ? static_cast<int>(*level) : 0; }

int level_in_force() noexcept {
  int v = g_level.load(std::memory_order_relaxed);
  if (v != kUnread) return v;
  const char* text = std::getenv("TIR_LOG");
  int read = level_value(text ? log_level_from_text(text) : std::nullopt);
  // A level set meanwhile wins over the environment.
  if (g_level.compare_exchange_strong(v, read, std::memory_order_relaxed)) return read;
  return v;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != b[i]) return false;
  return true;
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
  }
  return "?";
}

// Appends `text` with every control byte written as \xNN.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      out += '\\';
      if (c == '\\') {
        out += '\\';
        continue;
      }
      out += 'x';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::optional<LogLevel> log_level_from_text(std::string_view text) noexcept {
  for (auto level : {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug})
    if (equal_ignoring_case(text, level_name(level))) return level;
  return std::nullopt;
}

bool log_enabled(LogLevel level) noexcept { return static_cast<int>(level) <= level_in_force(); }

void log_set_level(std::optional<LogLevel> level) noexcept {
  g_level.store(level_value(level), std::memory_order_relaxed);
}

std::string log_format_line(LogLevel level, std::string_view where, std::string_view text) {
  std::string line = "tirnavelo[" + std::to_string(::getpid()) + "] ";
  line += level_name(level);
  line += ' ';
  append_escaped(line, where);
  line += ": ";
  append_escaped(line, text);
  if (line.size() > kLogLineLimit - 1) {
    // Cut on a character boundary: never inside a UTF-8 sequence.
    line.resize(utf8_cut_length(line, kLogLineLimit - 4));
    line += "...";
  }
  line += '\n';
  return line;
}

void log_write(LogLevel level, std::string_view where, std::string_view text) {
  if (!log_enabled(level)) return;
  const std::string line = log_format_line(level, where, text);
  // One write per line; the lock keeps lines of several threads whole even where a write to a
  // pipe is split.
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::string_view rest = line;
  while (!rest.empty()) {
    auto n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;  // standard error is gone: nothing to do about it
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tir
