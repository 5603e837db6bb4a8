// One QApplication for a widget test program, made on the main thread before the first test and
// destroyed after the last. Include it in one source file of the test program and call
// install_qt_app() from a namespace-scope initialiser:
//   static const bool qt_ready = tir::testing::install_qt_app();
// The platform is "offscreen"; install_qt_app_on_xvfb() starts a private Xvfb first and uses "xcb".
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

#include "support/xvfb.h"

namespace tir::testing {

class QtAppEnvironment final : public ::testing::Environment {
 public:
  explicit QtAppEnvironment(std::string platform, std::string xvfb_screen = {})
      : platform_(std::move(platform)), xvfb_screen_(std::move(xvfb_screen)) {}

  void SetUp() override {
    if (!xvfb_screen_.empty()) xvfb_ = std::make_unique<Xvfb>(xvfb_screen_);
    ::setenv("QT_QPA_PLATFORM", platform_.c_str(), 1);
    // Sizes are scaled by the window's own rule; Qt's scaling stays off.
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    xvfb_.reset();
  }

 private:
  std::string platform_;
  std::string xvfb_screen_;
  std::unique_ptr<Xvfb> xvfb_;
  int argc_ = 1;
  char name_[16] = "tirnavelo-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

inline bool install_qt_app(std::string platform = "offscreen") {
  ::testing::AddGlobalTestEnvironment(new QtAppEnvironment(std::move(platform)));
  return true;
}

// The same on a private Xvfb of the given screen geometry (DISPLAY is set for the program).
inline bool install_qt_app_on_xvfb(std::string screen = "1280x800x24") {
  ::testing::AddGlobalTestEnvironment(new QtAppEnvironment("xcb", std::move(screen)));
  return true;
}

}  // namespace tir::testing
