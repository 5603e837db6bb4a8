// A private profile folder per test: TIR_PROFILE_DIR and the user key folder point into it.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include "../platform/temp_dir.h"
#include "profile/storage.h"

namespace tir::testing {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TIR_PROFILE_DIR", profile().c_str(), 1);
    ::setenv("TIR_USER_KEY_DIR", (root_ / "keys").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    profile_set_installed_host(false);
  }
  void TearDown() override { profile_set_installed_host(false); }

  std::filesystem::path profile() const { return root_ / "profile"; }
  std::filesystem::path file(std::string_view name) const { return profile() / name; }

  TempDir root_;
};

}  // namespace tir::testing
