#include "ui/test_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "base/signaling_url.h"
#include "platform/env.h"
#include "ui/control_factory.h"
#include "ui/main_window.h"

namespace tir {
namespace {

// Replaces the file so that a reader never sees half of it.
void replace_file(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path tmp = file.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (ok) ::rename(tmp.c_str(), file.c_str());
}

}  // namespace

std::unique_ptr<TestStateWriter> TestStateWriter::from_environment(MainWindow& window) {
  if (!test_server_build()) return nullptr;
  const auto file = env_var("TIR_TEST_UI_STATE");
  if (!file || file->empty()) return nullptr;
  return std::make_unique<TestStateWriter>(window, *file);
}

TestStateWriter::TestStateWriter(MainWindow& window, std::filesystem::path file)
    : window_(window), file_(std::move(file)) {
  window_.on_state_changed = [this] { write(); };
  // Control texts and rectangles change without telling the window: looked at every 100 ms.
  timer_ = new QTimer(&window_);
  QObject::connect(timer_, &QTimer::timeout, timer_, [this] { write(); });
  timer_->start(100);
}

TestStateWriter::~TestStateWriter() {
  window_.on_state_changed = nullptr;
  delete timer_;
}

void TestStateWriter::write() {
  std::string text = state_json(window_, window_.page(), window_.status_text(), window_.controls());
  if (add_state) {
    nlohmann::json j = nlohmann::json::parse(text);
    add_state(j);
    text = j.dump();
  }
  if (text == last_) return;
  replace_file(file_, text);
  last_ = std::move(text);
}

std::string TestStateWriter::state_json(const QWidget& window, int page, const std::string& status,
                                        const UiControls* controls_of) {
  nlohmann::json j;
  j["page"] = page;
  j["title"] = window.windowTitle().toStdString();
  j["status"] = status;
  j["visible"] = window.isVisible();
  j["client"] = {{"w", window.width()}, {"h", window.height()}};
  nlohmann::json controls = nlohmann::json::array();
  for (const QWidget* w : window.findChildren<QWidget*>()) {
    const int id = control_id_of(w);
    if (id == 0) continue;
    nlohmann::json c;
    c["id"] = id;
    const QRect g = w->geometry();
    c["x"] = g.x();
    c["y"] = g.y();
    c["w"] = g.width();
    c["h"] = g.height();
    c["visible"] = w->isVisibleTo(&window);
    c["enabled"] = w->isEnabled();
    if (const auto* edit = qobject_cast<const QLineEdit*>(w); edit && edit->echoMode() != QLineEdit::Normal) {
      // Never the typed password itself.
      c["password"] = edit->text().isEmpty() ? "empty" : "set";
    } else if (controls_of) {
      c["text"] = controls_of->text(id);
    } else if (const auto* plain = qobject_cast<const QLineEdit*>(w)) {
      c["text"] = plain->text().toStdString();
    } else if (const auto* label = qobject_cast<const QLabel*>(w)) {
      c["text"] = label->text().toStdString();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
      c["text"] = button->text().toStdString();
    }
    controls.push_back(std::move(c));
  }
  j["controls"] = std::move(controls);
  return j.dump();
}

}  // namespace tir
