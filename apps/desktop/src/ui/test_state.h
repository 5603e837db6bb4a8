// The test build's record of what a window shows, for the UI tests: with TIR_TEST_UI_STATE=<file>
// each main window writes its page, title, status line and control rectangles as JSON whenever
// they change (password fields only as empty or not). Nothing in a production build.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

class QTimer;
class QWidget;

namespace tir {

class MainWindow;
class UiControls;

class TestStateWriter {
 public:
  // The writer the environment asks for, or none (production build, variable unset or empty).
  static std::unique_ptr<TestStateWriter> from_environment(MainWindow& window);

  TestStateWriter(MainWindow& window, std::filesystem::path file);
  ~TestStateWriter();

  // Writes the state when it differs from what was written last.
  void write();
  // Adds what the session logic and the pages show (the session, rows of lists) to the record.
  std::function<void(nlohmann::json& state)> add_state;
  // The state as JSON text.
  // The state as JSON text; control texts come from `controls_of` when given.
  static std::string state_json(const QWidget& window, int page, const std::string& status,
                                const UiControls* controls_of = nullptr);

 private:
  MainWindow& window_;
  std::filesystem::path file_;
  std::string last_;
  QTimer* timer_ = nullptr;
};

}  // namespace tir
