#include "test_env.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace tir::testing {

void AccountEnv::SetUp() {
  // As in the program: a closed peer is a write error, never a signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (std::filesystem::temp_directory_path() / "tir-account-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  profile_ = root_ / "profile";
  registry_ = root_ / "registry";
  run_ = root_ / "run";
  enrollment_key_ = registry_ / "SOFTWARE" / "Tirnavelo" / "HostEnrollment";
  std::filesystem::create_directories(enrollment_key_);
  std::filesystem::create_directories(run_ / "registry");  // made at boot
  std::filesystem::create_directories(root_ / "keys");
  // The machine key is the installation's: 32 random bytes.
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 3);
  write_bytes(root_ / "keys" / "machine.key", key);

  ::setenv("TIR_PROFILE_DIR", profile_.c_str(), 1);
  ::setenv("TIR_USER_KEY_DIR", (root_ / "keys").c_str(), 1);
  ::setenv("TIR_MACHINE_KEY_FILE", (root_ / "keys" / "machine.key").c_str(), 1);
  ::setenv("TIR_REGISTRY_ROOT", registry_.c_str(), 1);
  ::setenv("TIR_RUN_DIR", run_.c_str(), 1);
  // Loopback requests never go through a proxy of the developer's environment.
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::unsetenv(v);
  ::setenv("no_proxy", "*", 1);
}

void AccountEnv::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  for (const char* v : {"TIR_PROFILE_DIR", "TIR_USER_KEY_DIR", "TIR_MACHINE_KEY_FILE",
                        "TIR_REGISTRY_ROOT", "TIR_RUN_DIR"})
    ::unsetenv(v);
}

Bytes AccountEnv::read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AccountEnv::write_bytes(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tir::testing
