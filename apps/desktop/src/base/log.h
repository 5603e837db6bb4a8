// The diagnostic log: levelled lines on standard error for developers, off unless the TIR_LOG
// environment variable names a level ("error", "warn", "info" or "debug"; each includes the ones
// before it). The program keeps no log file and writes no system log, and the console modes'
// status lines are not log lines: with TIR_LOG unset nothing here writes anything.
//
//   log_warn("boot", "cannot read the enrollment: ", error);
//
// A line is "tirnavelo[<pid>] <level> <where>: <text>"; control characters in the text are written
// as \xNN, so a peer's text cannot forge lines, and a line is cut at kLogLineLimit bytes.
//
// What goes in a line is the caller's choice and responsibility: never a token, password, key,
// proof, nonce, salt, TURN credential, session description or file content. Errors may go in
// whole (`Error` texts never carry secrets), peer ids and states may; values received from a
// peer or the server, beyond those, may not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/error.h"

namespace tir {

enum class LogLevel : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4 };

inline constexpr std::size_t kLogLineLimit = 2048;

// The level a TIR_LOG value names (ASCII case ignored); none for an empty, "off" or unknown value.
std::optional<LogLevel> log_level_from_text(std::string_view text) noexcept;

// Lines of this level are written: the level TIR_LOG named at the first use, or the one set by
// log_set_level.
bool log_enabled(LogLevel level) noexcept;

// Replaces the level in force (none: off).
void log_set_level(std::optional<LogLevel> level) noexcept;

// The line as written, with its line feed.
std::string log_format_line(LogLevel level, std::string_view where, std::string_view text);

// Writes one line on standard error in a single write when `level` is enabled.
void log_write(LogLevel level, std::string_view where, std::string_view text);

namespace detail {

inline void log_append(std::ostringstream& out, const Error& e) { out << e.full_text(); }
inline void log_append(std::ostringstream& out, const std::error_code& ec) { out << ec.message(); }
template <class T>
  requires(std::is_convertible_v<const T&, std::string_view> || std::is_arithmetic_v<T>)
void log_append(std::ostringstream& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out << std::string_view(value);
  } else if constexpr (sizeof(T) == 1) {
    out << static_cast<int>(value);
  } else {
    out << value;
  }
}

template <class... Parts>
void log_parts(LogLevel level, std::string_view where, const Parts&... parts) {
  if (!log_enabled(level)) return;
  std::ostringstream out;
  (log_append(out, parts), ...);
  log_write(level, where, out.view());
}

}  // namespace detail

// One line from the parts (texts, numbers, `Error`s, error codes), built only when enabled.
template <class... Parts>
void log_error(std::string_view where, const Parts&... parts) {
  detail::log_parts(LogLevel::Error, where, parts...);
}
template <class... Parts>
void log_warn(std::string_view where, const Parts&... parts) {
  detail::log_parts(LogLevel::Warn, where, parts...);
}
template <class... Parts>
void log_info(std::string_view where, const Parts&... parts) {
  detail::log_parts(LogLevel::Info, where, parts...);
}
template <class... Parts>
void log_debug(std::string_view where, const Parts&... parts) {
  detail::log_parts(LogLevel::Debug, where, parts...);
}

}  // namespace tir
