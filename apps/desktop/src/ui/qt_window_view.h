// The session logic's view of a MainWindow: pages, control texts and states by id through the
// window's controls, the footer status line, title, tray tooltip, the 150 ms poll timer, questions
// as window-modal boxes answered later, the clipboard and the messages to this and the other
// main windows. GUI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/logic/window_view.h"

class QTimer;

namespace tir {

class MainWindow;
class PageDialogs;
class SupportViewers;
class Tray;

class QtWindowView final : public WindowView {
 public:
  // `window` must have built its controls; it outlives this view.
  explicit QtWindowView(MainWindow& window);
  ~QtWindowView() override;
  QtWindowView(const QtWindowView&) = delete;
  QtWindowView& operator=(const QtWindowView&) = delete;

  // The parts made after the view (each may stay unset: the call then does nothing).
  void set_tray(Tray* tray) { tray_ = tray; }
  void set_viewers(SupportViewers* viewers) { viewers_ = viewers; }
  void set_dialogs(PageDialogs* dialogs) { dialogs_ = dialogs; }
  // This window's own instance socket: skipped when the others are told of changed notes.
  void set_own_socket(std::optional<std::filesystem::path> socket) { own_socket_ = std::move(socket); }
  // The poll timer's tick (the logic's poll).
  std::function<void()> on_poll;

  void show_page(int page) override;
  void set_text(int id, std::string_view text) override;
  std::string text(int id) const override;
  bool is_empty(int id) const override;
  SecretString take_secret(int id) override;
  void set_enabled(int id, bool enabled) override;
  void set_visible(int id, bool visible) override;
  bool checked(int id) const override;
  void set_checked(int id, bool checked) override;
  void focus(int id) override;
  int selected_line(int id) const override;

  void set_title(std::string_view title) override;
  void set_tooltip(std::string_view text, bool balloon) override;
  void restore_window() override;
  void hide_window() override;
  void show_viewer() override;
  void close_window() override;
  void accept_drops(bool on) override;

  bool start_poll_timer() override;
  void stop_poll_timer() override;
  bool poll_timer_running() const;

  void ask(Question question, std::function<void(bool yes)> answer) override;
  Status copy_to_clipboard(std::string_view text) override;

  void post_command(int id) override;
  void broadcast_sign_in_changed() override;
  void broadcast_notes_changed() override;

 private:
  MainWindow& window_;
  Tray* tray_ = nullptr;
  SupportViewers* viewers_ = nullptr;
  PageDialogs* dialogs_ = nullptr;
  std::optional<std::filesystem::path> own_socket_;
  std::unique_ptr<QTimer> poll_;
};

}  // namespace tir
