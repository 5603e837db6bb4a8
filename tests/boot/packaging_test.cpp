// The installation script, run into a private root: the tree it makes is the one the program
// expects (the enrollment key opens, the machine key protects), with the rights the installation
// promises, and the units start the program in its service roles.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"
#include "profile/enrollment.h"
#include "platform/data_protection.h"

namespace tir {
namespace {

const std::filesystem::path kScript = std::filesystem::path(TIR_SOURCE_DIR) / "packaging/install.sh";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class PackagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    // The script only copies the program: any file stands in for it.
    binary_ = root_ / "fake-host";
    std::ofstream(binary_) << "#!/bin/sh\n";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  int install(const std::string& extra = "") {
    const std::string cmd = "bash " + kScript.string() + " --binary " + binary_.string() + " --root " +
                            (root_ / "sys").string() + " --no-system --prefix /opt/tirnavelo " + extra +
                            " >" + (root_ / "log").string() + " 2>&1";
    return std::system(cmd.c_str());
  }
  std::filesystem::path sys(const std::string& rel) const { return root_ / "sys" / rel; }

  tir::testing::TempDir tmp_;

  std::filesystem::path root_;
  std::filesystem::path binary_;
};

TEST_F(PackagingTest, MakesTheTreeTheProgramExpects) {
  ASSERT_EQ(install(), 0) << slurp(root_ / "log");

  EXPECT_EQ(mode_of(sys("opt/tirnavelo/lib/tirnavelo/tirnavelohost")), 0755u);
  EXPECT_EQ(mode_of(sys("var/lib/tirnavelo")), 0750u);
  EXPECT_EQ(mode_of(sys("var/lib/tirnavelo/machine.key")), 0640u);
  EXPECT_EQ(std::filesystem::file_size(sys("var/lib/tirnavelo/machine.key")), 32u);
  EXPECT_EQ(mode_of(sys("var/lib/tirnavelo/registry")), 02750u);
  EXPECT_EQ(mode_of(sys("var/lib/tirnavelo/registry/SOFTWARE/Tirnavelo")), 02750u);
  EXPECT_EQ(mode_of(sys("var/lib/tirnavelo/registry/SOFTWARE/Tirnavelo/HostEnrollment")), 02770u);

  // The program finds the key (no enrollment yet: nothing to serve) and protects with the key.
  ::setenv("TIR_REGISTRY_ROOT", sys("var/lib/tirnavelo/registry").c_str(), 1);
  ::setenv("TIR_RUN_DIR", sys("run/tirnavelo").c_str(), 1);
  ::setenv("TIR_MACHINE_KEY_FILE", sys("var/lib/tirnavelo/machine.key").c_str(), 1);
  auto read = read_boot_enrollment();
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_FALSE(*read);
  auto sealed = dpapi_protect(ByteView(std::string_view("record")), ProtectDirection::Protect, ProtectScope::Machine);
  ASSERT_TRUE(sealed);
  auto opened = dpapi_protect(*sealed, ProtectDirection::Unprotect);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->view(), "record");

  // The units run the installed program in its two service roles, under the service manager.
  const std::string host = slurp(sys("etc/systemd/system/TirnaveloHost.service"));
  EXPECT_NE(host.find("ExecStart=/opt/tirnavelo/lib/tirnavelo/tirnavelohost --boot-service\n"), std::string::npos);
  EXPECT_NE(host.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(host.find("SupplementaryGroups=tirnavelo\n"), std::string::npos);
  const std::string desktop = slurp(sys("etc/systemd/system/TirnaveloDesktop.service"));
  EXPECT_NE(desktop.find("ExecStart=/opt/tirnavelo/lib/tirnavelo/tirnavelohost --desktop-service\n"),
            std::string::npos);
  // The worker shares /tmp and System V IPC with the X server.
  EXPECT_EQ(desktop.find("PrivateTmp="), std::string::npos);
  EXPECT_EQ(desktop.find("PrivateIPC="), std::string::npos);
  EXPECT_EQ(host.find("@HOST_EXE@"), std::string::npos);
  // The volatile tree is made at boot, with the enrollment key writable by the group.
  const std::string tmpfiles = slurp(sys("etc/tmpfiles.d/tirnavelo.conf"));
  // Others pass through the sockets' folder (a worker reaches its own socket) but cannot list it.
  EXPECT_NE(tmpfiles.find("/run/tirnavelo                                          0751 root tirnavelo"),
            std::string::npos);
  EXPECT_NE(tmpfiles.find("/run/tirnavelo/registry/SOFTWARE/Tirnavelo/HostEnrollment 2770 root tirnavelo"),
            std::string::npos);
  // The tray window starts with every desktop sign-in.
  const std::string autostart = slurp(sys("etc/xdg/autostart/tirnavelohost.desktop"));
  EXPECT_NE(autostart.find("\nExec=/opt/tirnavelo/lib/tirnavelo/tirnavelohost --tray\n"), std::string::npos) << autostart;
  EXPECT_EQ(mode_of(sys("etc/xdg/autostart/tirnavelohost.desktop")), 0644u);
}

TEST_F(PackagingTest, AnExistingMachineKeyIsKept) {
  ASSERT_EQ(install(), 0) << slurp(root_ / "log");
  const std::string key = slurp(sys("var/lib/tirnavelo/machine.key"));
  ASSERT_EQ(install(), 0) << slurp(root_ / "log");
  EXPECT_EQ(slurp(sys("var/lib/tirnavelo/machine.key")), key);
}

TEST_F(PackagingTest, RefusesBadInput) {
  EXPECT_NE(install("--prefix relative/path"), 0);
  EXPECT_NE(install("--bogus"), 0);
  // A key of the wrong size is not taken for a key.
  std::filesystem::create_directories(sys("var/lib/tirnavelo"));
  std::ofstream(sys("var/lib/tirnavelo/machine.key")) << "short";
  EXPECT_NE(install(), 0);
  EXPECT_EQ(slurp(sys("var/lib/tirnavelo/machine.key")), "short");
}

}  // namespace
}  // namespace tir
