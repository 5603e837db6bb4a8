#include "app/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tir {
namespace {

TEST(ConsoleLaunch, FollowsTheModeTable) {
  struct Case {
    ConsoleMode mode;
    std::vector<std::string> args;
    bool join, fixture;
    std::string target;
  };
  for (const Case& c : {Case{ConsoleMode::Host, {"host"}, false, false, ""},
                        Case{ConsoleMode::Host, {"host", "12345678"}, false, false, "12345678"},
                        Case{ConsoleMode::Fixture, {"fixture"}, false, true, ""},
                        Case{ConsoleMode::Fixture, {"fixture", "x"}, false, true, "x"},
                        Case{ConsoleMode::Join, {"join"}, true, false, ""},
                        Case{ConsoleMode::Join, {"join", "D-0123456789abcdef01234567", "extra"}, true, false,
                             "D-0123456789abcdef01234567"}}) {
    const ConsoleLaunch l = console_launch(c.mode, c.args, "ws://localhost:9");
    EXPECT_EQ(l.join, c.join) << c.args[0];
    EXPECT_EQ(l.fixture, c.fixture) << c.args[0];
    EXPECT_EQ(l.target, c.target) << c.args[0];
    EXPECT_EQ(l.server, "ws://localhost:9");
  }
}

}  // namespace
}  // namespace tir
