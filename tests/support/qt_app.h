// One QApplication for a widget test program, made on the main thread before the first test and
// destroyed after the last. Include it in one source file of the test program and call
// install_qt_app() from a namespace-scope initialiser:
//   static const bool qt_ready = tir::testing::install_qt_app();
// The platform is "offscreen" unless the program asks for another (e.g. "xcb" on a private Xvfb).
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

namespace tir::testing {

class QtAppEnvironment final : public ::testing::Environment {
 public:
  explicit QtAppEnvironment(std::string platform) : platform_(std::move(platform)) {}

  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", platform_.c_str(), 1);
    // Sizes are scaled by the window's own rule; Qt's scaling stays off.
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::string platform_;
  int argc_ = 1;
  char name_[16] = "tirnavelo-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

inline bool install_qt_app(std::string platform = "offscreen") {
  ::testing::AddGlobalTestEnvironment(new QtAppEnvironment(std::move(platform)));
  return true;
}

}  // namespace tir::testing
