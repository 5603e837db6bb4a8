// A test fixture for the main window's pages over the real profile steps in a private folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/signaling_url.h"
#include "support/temp_dir.h"
#include "support/ui_pages_window.h"

namespace tir::test {

// A fixture whose profile folder (TIR_PROFILE_DIR) is a private one, its files written and read
// by name; `server` is the pages' server as contacts and history store it.
class PagesProfileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TIR_PROFILE_DIR", dir.path().c_str(), 1);
    server = validate_signaling_url(kPagesServer)->href;
  }
  void write(std::string_view name, std::string_view bytes) {
    std::ofstream(dir.path() / std::string(name), std::ios::binary) << bytes;
  }
  std::string read(std::string_view name) {
    std::ifstream in(dir.path() / std::string(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testing::TempDir dir;
  std::string server;
};

}  // namespace tir::test
