// What the pages need of the window beyond the session logic's view: control placement and marks,
// the participants drop-down, the book's scroll bar, the history list's rows, dialogs opened
// without a nested event loop, single-shot timers and the profile steps (run as window jobs). The
// program passes the Qt ones (qt_pages.h); tests pass fakes, so the pages' logic needs no Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "profile/contacts.h"
#include "profile/history.h"
#include "ui/control_table.h"

namespace tir {

// One row of the history list as the list shows it: time, PC, agent, event.
struct HistoryRow {
  std::string time;
  std::string pc;
  std::string agent;
  std::string event;
  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

class PageWidgets {
 public:
  virtual ~PageWidgets() = default;
  // Moves a control to a 96-DPI rectangle of the content area (the sidebar width is added) with
  // font `font`, or back to its table rectangle and font (`rect` none).
  virtual void place(int id, std::optional<UiRect> rect, int font) = 0;
  // The selected mark of list rows, cards and tabs (painted by the button painter).
  virtual void set_mark(int id, bool selected) = 0;
  // Repaints the whole window.
  virtual void invalidate() = 0;
  // The drop-down's lines and its chosen line (-1: none); nothing changes when both are equal.
  virtual void set_lines(int id, const std::vector<std::string>& lines, int chosen) = 0;
  // A vertical scroll bar's range, page and position.
  virtual void set_scroll(int id, int maximum, int page, int position) = 0;
  // The history list: its rows (a model; only painted rows are formatted) and the selected row
  // (-1: none), scrolled into view.
  virtual void set_history_rows(std::vector<HistoryRow> rows, int selected) = 0;
  virtual int history_selected() const = 0;
  // The control's own visibility state.
  virtual bool is_shown(int id) const = 0;
};

// The outcome of a file or folder dialog: an error, none (cancelled) or the chosen paths.
using PickResult = Result<std::optional<std::vector<std::string>>>;

// Dialogs and boxes open at once and answer later on the GUI thread; no handler runs inside a
// nested event loop. `on_viewer` makes the viewer window their owner (window-modal), else the main
// window. One file dialog at a time: a second request while one is open is answered `busy`.
class PageDialogs {
 public:
  virtual ~PageDialogs() = default;
  enum class File { OpenMany, Save, Folder };
  virtual void pick(File kind, bool on_viewer, std::string title, std::string proposed_name,
                    std::function<void(PickResult)> done) = 0;
  // Yes/No with No as the default button.
  virtual void ask(bool on_viewer, std::string caption, std::string text, std::function<void(bool yes)> done) = 0;
  // The error box of the window (plain text, caption "Tirnavelo").
  virtual void error_box(std::string text) = 0;
};

// Single-shot timers of the window by number (42: notes autosave, 2: sign-in expiry). Starting a
// running timer restarts it.
class PageTimers {
 public:
  virtual ~PageTimers() = default;
  virtual void start(int timer, std::uint64_t ms, std::function<void()> fire) = 0;
  virtual void stop(int timer) = 0;
};

// The profile steps of the pages. Called from window jobs only (they block on the profile lock).
class PageProfile {
 public:
  virtual ~PageProfile() = default;
  virtual Result<std::vector<History>> load_history() = 0;
  virtual Result<std::vector<Contact>> load_contacts() = 0;
  // Sets alias and memo of the contact (server, address) under one hold of the lock. A contact
  // that is no longer in the file: kContactGoneText, nothing written.
  virtual Status save_alias_memo(const std::string& server, const std::string& address, const std::string& alias,
                                 const std::string& memo) = 0;
  virtual Status toggle_favorite_or_remove(const std::string& server, const std::string& address, bool remove) = 0;
  virtual Status save_note(const HistoryKey& key, const std::string& start, const std::string& note) = 0;
  virtual Status forget_saved_login(const std::string& server, const std::string& address) = 0;
  virtual Status set_show_notes(bool on) = 0;
};

inline constexpr std::string_view kContactGoneText = "다른 창에서 이 PC를 목록에서 삭제했습니다.";

// The program's profile steps (profile/contacts.h, profile/history.h).
class RealPageProfile final : public PageProfile {
 public:
  Result<std::vector<History>> load_history() override;
  Result<std::vector<Contact>> load_contacts() override;
  Status save_alias_memo(const std::string& server, const std::string& address, const std::string& alias,
                         const std::string& memo) override;
  Status toggle_favorite_or_remove(const std::string& server, const std::string& address, bool remove) override;
  Status save_note(const HistoryKey& key, const std::string& start, const std::string& note) override;
  Status forget_saved_login(const std::string& server, const std::string& address) override;
  Status set_show_notes(bool on) override;
};

}  // namespace tir
