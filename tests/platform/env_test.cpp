#include "platform/env.h"

#include <stdlib.h>
#include <unistd.h>

#include <climits>

#include <gtest/gtest.h>

#include "platform/random.h"

namespace tir {
namespace {

TEST(Env, LocalAppDataStandsInForTheWindowsVariable) {
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("LOCALAPPDATA", "/win/appdata", 1);
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/win/appdata"));
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/xdg/data"));
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // XDG paths must be absolute
  EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/home/someone/.local/share"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(local_app_data_dir(), std::filesystem::path("/home/someone/.local/share"));
}

TEST(Env, UserConfigDir) {
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  EXPECT_EQ(user_config_dir(), std::filesystem::path("/xdg/config"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(user_config_dir(), std::filesystem::path("/home/someone/.config"));
}

TEST(Env, ComputerNameFallsBackToTheHostName) {
  ::setenv("COMPUTERNAME", "DESK-01", 1);
  EXPECT_EQ(computer_name(), std::optional<std::string>("DESK-01"));
  // Set but empty is a name (the empty one), not a reason to look further.
  ::setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(computer_name(), std::optional<std::string>(""));
  ::unsetenv("COMPUTERNAME");
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  ASSERT_NE(host[0], '\0');
  EXPECT_EQ(computer_name(), std::optional<std::string>(host));
}

TEST(Env, SetButEmptyIsSet) {
  ::setenv("TIR_EMPTY_FOR_TEST", "", 1);
  EXPECT_EQ(env_var("TIR_EMPTY_FOR_TEST"), std::optional<std::string>(""));
  ::unsetenv("TIR_EMPTY_FOR_TEST");
  EXPECT_EQ(env_var("TIR_EMPTY_FOR_TEST"), std::nullopt);
}

TEST(SystemRandom, FillsTheWholeBuffer) {
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(system_random_fill(a).has_value());
  ASSERT_TRUE(system_random_fill(b).has_value());
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<unsigned char, 32>{}));
}

}  // namespace
}  // namespace tir
