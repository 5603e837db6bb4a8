// The main routine's process-wide start-up choices, run in-process with a given installed-host flag.
#include "app/entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "profile/storage.h"
#include "test_dir.h"

namespace tir {
namespace {

using Args = std::vector<std::string>;

// The installed host keeps its device identity, locks and saved sign-in apart from the ordinary
// program's: the main routine decides the profile's "Host" sub-folder from the executable's flag
// before the role runs, whichever role that is and however it ends. The flags alternate so that a
// value left over from the case before cannot pass.
TEST(MainRoutine, InstalledHostFlagDecidesTheProfileSubFolder) {
  TestDir dir;
  ::setenv("TIR_PROFILE_DIR", dir.path().c_str(), 1);
  ::unsetenv("DISPLAY");
  struct Case {
    bool host;
    Args args;
  };
  const Case cases[] = {
      {true, {"--desktop-worker"}},   // the worker without its pipe name
      {false, {"bogus"}},             // an unknown console mode
      {true, {"--tray"}},             // the tray window without a display
      {false, {"--desktop-worker"}},  // a service switch of the ordinary program: unknown mode
      {true, {"--desktop-service"}},  // the desktop service (not in this build)
      {false, {"host\xff"}},         // refused before any role
      {true, {"host\xff"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(main_routine_as(cases[i].host, cases[i].args));
    EXPECT_EQ(profile_installed_host(), cases[i].host);
    auto profile = profile_dir();
    ASSERT_TRUE(profile) << profile.error().full_text();
    EXPECT_EQ(*profile, cases[i].host ? dir.path() / "Host" : dir.path());
  }
  profile_set_installed_host(false);
  ::unsetenv("TIR_PROFILE_DIR");
}

}  // namespace
}  // namespace tir
