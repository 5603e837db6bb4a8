// The main window's pages behind the session logic's page hooks: the session page's status and
// buttons, the participants list and the file actions, the contact book, the history page, the
// sign-in block and connect-page fields, and the consultation notes. Everything runs on the GUI
// thread; profile reads and writes run as window jobs, dialogs answer through callbacks, and a
// page keeps what it shows until a job's result arrives.
//
// Hosting: make the ports (qt_pages.h makes the Qt ones for a MainWindow), construct `Pages`,
// pass it as the PageHooks of the WindowLogic, then call attach() with that logic before the
// window opens. History list selections and the book's scroll bar reach the pages through
// history_selection_changed() and book_scrolled().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/logic/page_hooks.h"
#include "ui/logic/window_jobs.h"
#include "ui/logic/window_view.h"
#include "signaling/call_event.h"
#include "ui/pages/book.h"
#include "ui/pages/page_ports.h"

namespace tir {

class LocalDialogGuard;
class WindowLogic;

inline constexpr std::string_view kPausedText = "일시정지 중입니다.";
inline constexpr std::string_view kNothingToReceiveText = "받을 파일이 없습니다.";
inline constexpr std::string_view kFileRequestNotDeliveredText = "파일 요청을 전달할 수 없습니다.";
inline constexpr std::string_view kSessionEndedText = "연결이 종료되었습니다.";
inline constexpr std::string_view kHistoryEntryMissingText = "상담 이력을 찾을 수 없습니다.";

struct PagesPorts {
  WindowView& view;
  PageWidgets& widgets;
  PageDialogs& dialogs;
  PageTimers& timers;
  WindowJobs& jobs;
  PageProfile& profile;
};

// The consultation a note belongs to, and the label of its PC.
struct NoteKey {
  std::string server;
  std::string address;
  std::string session;
  std::string label;
};

// A note whose save failed, kept in this window until the note is opened again.
struct NoteDraft {
  NoteKey key;
  std::string base;
  std::string text;
};

class Pages final : public PageHooks {
 public:
  explicit Pages(PagesPorts ports);
  ~Pages() override;
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  void attach(WindowLogic& logic);

  // Session page and participants.
  void refresh_status() override;
  void fill_participants() override;
  Status file_actions(int id) override;
  Status receive_files() override;
  void drop_pending_batch_offer() override;

  // Sign-in block and connect page.
  void refresh_login_state() override;
  void enable_login_form(bool enabled) override;
  Status update_password_field(bool force) override;
  void set_connect_hint(bool pc_id_tab) override;
  Status refresh_connect_page() override;
  Status forget_saved_password() override;

  // Book.
  Status book_open() override;
  Status book_handle_command(int id) override;
  Status book_search_changed() override;
  void book_update_save_button() override;
  Status book_save_alias_memo(int id) override;
  bool book_editing() override { return book_.editing.has_value(); }
  Status book_after_edit() override;
  Status book_reload() override;
  Status book_refresh(const std::shared_ptr<const PeerLabel>& selected) override;
  // The book's scroll bar moved (code: kSbLineUp ... kSbBottom of control_factory.h).
  void book_scrolled(int code, int position);

  // History.
  Status history_open() override;
  bool history_detail() override { return history_detail_; }
  Status history_toggle_detail() override;
  Status history_reload() override;
  Status history_write_note() override;
  // The user chose another row of the history list.
  void history_selection_changed();

  // Notes.
  void notes_schedule_autosave() override;
  void notes_flush() override;
  Status notes_save() override;
  Status notes_open(const std::shared_ptr<const PeerLabel>& label, int origin_page) override;
  int notes_origin_page() override { return note_ ? notes_origin_ : -1; }
  Status notes_show_session(const std::shared_ptr<const PeerLabel>& label) override;
  Status set_show_notes(bool on) override;

  // State read by tests and the test build's state record.
  bool approval_layout() const { return approval_layout_; }
  const Book& book() const { return book_; }
  const std::vector<History>& history_entries() const { return history_; }
  const std::optional<NoteKey>& open_note() const { return note_; }
  const std::string& note_saved_text() const { return note_saved_; }
  const std::vector<NoteDraft>& note_drafts() const { return drafts_; }
  const std::optional<std::string>& pending_batch_key() const { return pending_batch_key_; }

 private:
  void report(const Error& error);
  Status send_file_request(std::uint64_t generation, ev::FileRequest request);
  // On the customer's side of a running session, the guard that announces a file dialog of this
  // PC until it closes; null otherwise.
  Result<std::shared_ptr<LocalDialogGuard>> customer_dialog_guard();
  // Opens a file dialog; `chosen` gets the paths when something was picked and the pages are
  // still there, a failed dialog is reported. `guard` is held until the dialog has answered.
  void pick_paths(PageDialogs::File kind, bool on_viewer, std::string title, std::string proposed,
                  std::shared_ptr<LocalDialogGuard> guard, std::function<void(std::vector<std::string>)> chosen);
  // Whether the session a dialog was opened for still runs.
  bool same_session(std::uint64_t generation) const;
  // The signaling server as contacts and history store it.
  std::string server() const;
  void apply(const std::map<int, PageControl>& controls);
  void apply_book(const BookModel& model);
  // Loads contacts and history for the book, then `then` on the GUI thread.
  void load_book(std::function<void(Result<std::pair<std::vector<Contact>, std::vector<History>>>)> then);
  // Loads them and builds the book anew in place, then `then`; a load error is reported instead.
  void rebuild_book(std::function<void()> then);
  void book_start_refresh(bool favourites_only, std::optional<std::string> selected);
  void book_fill_list();
  void book_fill_connect_page(std::vector<Contact> contacts);
  Status book_connect(const Contact& contact, bool start, bool from_book);
  void book_open_history(const Contact& contact);
  void history_fill(int wanted);
  void history_show_selection();
  Status open_note(NoteKey key, int origin);
  // Saves the open note's editor text; `done` gets the result on the GUI thread.
  void save_note_now(std::function<void(Status)> done);

  PagesPorts ports_;
  WindowLogic* logic_ = nullptr;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  bool approval_layout_ = false;
  std::optional<std::string> pending_batch_key_;
  std::shared_ptr<const BatchOffer> pending_batch_;
  // The consultation of the running (or last) session: its label's PC and its history session.
  std::optional<NoteKey> session_note_;

  // Connect page.
  std::optional<std::pair<std::string, std::string>> password_pair_;
  std::uint64_t password_generation_ = 0;
  // Book.
  Book book_;
  // History.
  std::vector<History> history_;
  std::map<std::pair<std::string, std::string>, std::string> history_labels_;
  bool history_detail_ = false;
  // Notes.
  std::optional<NoteKey> note_;
  std::string note_saved_;
  int notes_origin_ = -1;
  std::vector<NoteDraft> drafts_;
  std::uint64_t note_generation_ = 0;

};

}  // namespace tir
