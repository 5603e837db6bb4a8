// A machine as the installation leaves it, inside a test's folder, and a host enrollment stored
// on it the way the enrollment tool stores one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/crypto.h"
#include "base/hex.h"
#include "platform/data_protection.h"
#include "platform/registry.h"
#include "profile/enrollment.h"

namespace tir::testing {

// The variables that point the host program at the machine in `dir`.
inline std::map<std::string, std::string> machine_variables(const std::filesystem::path& dir) {
  return {{"TIR_REGISTRY_ROOT", dir / "registry"},
          {"TIR_RUN_DIR", dir / "run"},
          {"TIR_MACHINE_KEY_FILE", dir / "machine.key"}};
}

// The key tree, the volatile root and a machine key that only its owner reads.
inline void install_machine(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "registry/SOFTWARE/Tirnavelo/HostEnrollment");
  std::filesystem::create_directories(dir / "run/registry");
  {
    auto key = random_bytes(32);
    ASSERT_TRUE(key);
    std::ofstream out(dir / "machine.key", std::ios::binary);
    out.write(reinterpret_cast<const char*>(key->data()), 32);
  }
  std::filesystem::permissions(dir / "machine.key",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Seals `record` with the machine key of `dir` and stores it as the host's enrollment (the
// machine's variables are set for this alone).
inline void store_enrollment(const std::filesystem::path& dir, const Enrollment& record) {
  const auto machine = machine_variables(dir);
  for (const auto& [k, v] : machine) ::setenv(k.c_str(), v.c_str(), 1);
  [&] {
    auto sealed = dpapi_protect(enrollment_to_json(record), ProtectDirection::Protect, ProtectScope::Machine);
    ASSERT_TRUE(sealed);
    auto key = RegistryKey::open_machine(kHostEnrollmentKeyPath, kKeySetValue);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_binary(kEnrollmentValueName, ByteView(*sealed)));
  }();
  for (const auto& [k, v] : machine) ::unsetenv(k.c_str());
}

// The PC ID of an enrollment: "D-" and the hex of the first 12 bytes of SHA-256 over its
// credential.
inline std::string enrollment_pc_id(const Enrollment& record) {
  const auto digest = sha256(ByteView(record.credential.view()));
  return "D-" + to_hex(ByteView(digest.data(), 12));
}

}  // namespace tir::testing
