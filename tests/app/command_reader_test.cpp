#include "app/command_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tir {
namespace {

using namespace std::string_literals;

// Feeds `input` through a pipe (written by a thread, so any size works) and collects the
// lines handed on.
struct ReadRun {
  std::vector<std::string> lines;
  ReaderEnd end;
};

ReadRun read_all(const std::string& input, std::size_t accept = SIZE_MAX, std::size_t chunk = 0) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&, wfd = fds[1]] {
    const std::size_t step = chunk ? chunk : input.size();
    for (std::size_t i = 0; i < input.size(); i += step) {
      const std::size_t n = std::min(step, input.size() - i);
      std::size_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(wfd, input.data() + i + done, n - done);
        if (w <= 0) break;  // reader ended early
        done += static_cast<std::size_t>(w);
      }
    }
    ::close(wfd);
  });
  ReadRun r;
  r.end = read_command_lines(fds[0], [&](std::string line) {
    if (r.lines.size() >= accept) return false;
    r.lines.push_back(std::move(line));
    return true;
  });
  ::close(fds[0]);
  writer.join();
  return r;
}

struct LineCase {
  std::string name;
  std::string input;
  std::vector<std::string> lines;
};

class LineRules : public testing::TestWithParam<LineCase> {};

TEST_P(LineRules, SplitAndStrip) {
  const auto& c = GetParam();
  for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
    ReadRun r = read_all(c.input, SIZE_MAX, chunk);
    EXPECT_EQ(r.lines, c.lines) << c.name << " chunk " << chunk;
    EXPECT_EQ(r.end, ReaderEnd::InputEnded) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandReader, LineRules,
    testing::Values(
        LineCase{"no_input", "", {}},
        LineCase{"crlf", "exit\r\n", {"exit"}},
        LineCase{"lf", "exit\n", {"exit"}},
        LineCase{"two_cr_keep_one", "exit\r\r\n", {"exit\r"}},
        LineCase{"last_line_without_lf_unchanged", "a\nlast", {"a", "last"}},
        LineCase{"last_line_cr_kept", "last\r", {"last\r"}},
        LineCase{"empty_lines_sent", "\n\r\nb\n", {"", "", "b"}},
        LineCase{"cr_inside_kept", "a\rb\n", {"a\rb"}},
        LineCase{"korean", "send 상담.txt\n", {"send 상담.txt"}},
        LineCase{"nul_is_text", "a\0b\n"s, {"a\0b"s}},
        LineCase{"invalid_utf8_ends", "ok\n\xff\nnext\n", {"ok"}},
        LineCase{"overlong_ends", "\xc0\xaf\n", {}},
        LineCase{"surrogate_ends", "ok\n\xed\xa0\x80\n", {"ok"}},
        LineCase{"truncated_sequence_at_end_ends", "ok\n\xea\xb0", {"ok"}},
        LineCase{"long_line", std::string(10000, 'x') + "\n", {std::string(10000, 'x')}}),
    [](const auto& info) { return info.param.name; });

TEST(CommandReader, StopsWhenTheReceiverIsGone) {
  ReadRun r = read_all("one\ntwo\nthree\n", 1);
  EXPECT_EQ(r.lines, std::vector<std::string>{"one"});
  EXPECT_EQ(r.end, ReaderEnd::ReceiverGone);
}

TEST(CommandReader, ReadErrorEndsInput) {
  int calls = 0;
  EXPECT_EQ(read_command_lines(-1, [&](std::string) { return ++calls, true; }), ReaderEnd::InputEnded);
  EXPECT_EQ(calls, 0);
}

TEST(Utf8, WellFormedOnly) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("abc\x7f"));
  EXPECT_TRUE(is_valid_utf8("\xc2\x80\xdf\xbf"));
  EXPECT_TRUE(is_valid_utf8("\xe0\xa0\x80\xef\xbf\xbf\xed\x9f\xbf"));
  EXPECT_TRUE(is_valid_utf8("\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(is_valid_utf8("\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc1\xbf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xe0\x9f\xbf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xf5\x80\x80\x80"));
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\xe2\x28\xa1"));
}

}  // namespace
}  // namespace tir
