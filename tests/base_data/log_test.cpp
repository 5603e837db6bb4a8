// The diagnostic log: which TIR_LOG values turn it on, what a line looks like, and that nothing is
// written below the level in force.
#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace tir {
namespace {

TEST(LogLevel, NamesFromTheEnvironment) {
  struct Row {
    const char* text;
    std::optional<LogLevel> level;
  } rows[] = {
      {"error", LogLevel::Error}, {"warn", LogLevel::Warn},   {"info", LogLevel::Info},
      {"debug", LogLevel::Debug}, {"DEBUG", LogLevel::Debug}, {"Info", LogLevel::Info},
      {"", std::nullopt},         {"off", std::nullopt},      {"verbose", std::nullopt},
      {"debug ", std::nullopt},   {"4", std::nullopt},        {"warning", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(log_level_from_text(row.text), row.level) << row.text;
}

TEST(LogLevel, EachLevelIncludesTheOnesBeforeIt) {
  log_set_level(LogLevel::Info);
  EXPECT_TRUE(log_enabled(LogLevel::Error));
  EXPECT_TRUE(log_enabled(LogLevel::Warn));
  EXPECT_TRUE(log_enabled(LogLevel::Info));
  EXPECT_FALSE(log_enabled(LogLevel::Debug));
  log_set_level(std::nullopt);
  EXPECT_FALSE(log_enabled(LogLevel::Error));
}

TEST(LogLine, ControlCharactersCannotForgeLines) {
  const std::string prefix = "tirnavelo[" + std::to_string(::getpid()) + "] ";
  struct Row {
    const char* text;
    const char* shown;
  } rows[] = {
      {"plain", "plain"},
      {"two\nlines", "two\\x0alines"},
      {"\r\x1b[31mred\x7f", "\\x0d\\x1b[31mred\\x7f"},
      {"a\\x0ab", "a\\\\x0ab"},
      {"고객 PC 연결", "고객 PC 연결"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(log_format_line(LogLevel::Warn, "boot", row.text), prefix + "warn boot: " + row.shown + "\n")
        << row.text;
}

TEST(LogLine, LongLinesAreCutOnACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "가";  // three bytes each
  const auto line = log_format_line(LogLevel::Debug, "x", text);
  EXPECT_LE(line.size(), kLogLineLimit);
  ASSERT_GE(line.size(), 5u);
  EXPECT_EQ(line.substr(line.size() - 4), "...\n");
  const std::string body = line.substr(0, line.size() - 4);
  const std::size_t start = body.find(": ") + 2;
  EXPECT_EQ((body.size() - start) % 3, 0u) << "a character was cut in two";
}

// Standard error, redirected to a pipe while a block runs.
std::string captured_stderr(const std::function<void()>& run) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  run();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  return out;
}

TEST(LogWrite, WritesOnlyAtTheLevelInForce) {
  const std::string prefix = "tirnavelo[" + std::to_string(::getpid()) + "] ";
  auto out = captured_stderr([] {
    log_set_level(LogLevel::Warn);
    log_info("link", "not written");
    log_warn("link", "peer ", "A1", ": ", 3, " tries, relayed ", true, ", ",
             Error("연결 실패").with_cause("ice failed"));
    log_set_level(std::nullopt);
    log_error("link", "not written either");
  });
  EXPECT_EQ(out, prefix + "warn link: peer A1: 3 tries, relayed true, " +
                     Error("연결 실패").with_cause("ice failed").full_text() + "\n");
}

}  // namespace
}  // namespace tir
