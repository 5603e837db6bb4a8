// A private world for one test: temporary profile, key and registry folders, set through the
// environment variables the program reads, and removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace tir::testing {

class AccountEnv : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Reads a whole file (empty when missing).
  static Bytes read_bytes(const std::filesystem::path& path);
  static void write_bytes(const std::filesystem::path& path, ByteView bytes);

  std::filesystem::path root_;      // everything lives below
  std::filesystem::path profile_;   // TIR_PROFILE_DIR
  std::filesystem::path registry_;  // TIR_REGISTRY_ROOT
  std::filesystem::path run_;       // TIR_RUN_DIR
  std::filesystem::path enrollment_key_;  // <registry>/SOFTWARE/Tirnavelo/HostEnrollment
};

}  // namespace tir::testing
