// The routines of the session page, the book, the history, the sign-in block and the notes that
// the window's session logic calls. Until those pages exist every routine does nothing and
// succeeds; the pages override what they own.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "signaling/session_view.h"

namespace tir {

class PageHooks {
 public:
  virtual ~PageHooks() = default;

  // Session page (status block and buttons; participants list).
  virtual void refresh_status() {}
  virtual void fill_participants() {}
  // Sign-in block of the sidebar.
  virtual void refresh_login_state() {}
  virtual void enable_login_form(bool /*enabled*/) {}
  // Page 2: the password field for the current target, the tab hint, favourites and card.
  virtual Status update_password_field(bool /*force*/) { return {}; }
  virtual void set_connect_hint(bool /*pc_id_tab*/) {}
  virtual Status refresh_connect_page() { return {}; }
  // Book (page 3 and 9) and history (page 5).
  virtual Status book_open() { return {}; }
  virtual Status book_handle_command(int /*id*/) { return {}; }
  virtual Status book_search_changed() { return {}; }
  virtual void book_update_save_button() {}
  virtual Status book_save_alias_memo(int /*id*/) { return {}; }
  virtual bool book_editing() { return false; }
  virtual Status book_after_edit() { return {}; }
  virtual Status book_reload() { return {}; }
  virtual Status book_refresh(const std::shared_ptr<const PeerLabel>& /*selected*/) { return {}; }
  virtual Status history_open() { return {}; }
  virtual bool history_detail() { return false; }
  virtual Status history_toggle_detail() { return {}; }
  virtual Status history_reload() { return {}; }
  virtual Status history_write_note() { return {}; }
  // Notes (page 10).
  virtual void notes_schedule_autosave() {}
  virtual void notes_flush() {}
  virtual Status notes_save() { return {}; }
  virtual Status notes_open(const std::shared_ptr<const PeerLabel>& /*label*/, int /*origin_page*/) {
    return {};
  }
  virtual int notes_origin_page() { return -1; }
  virtual Status notes_show_session(const std::shared_ptr<const PeerLabel>& /*label*/) { return {}; }
  virtual Status set_show_notes(bool /*on*/) { return {}; }
  // File actions of the session page and page 7.
  virtual Status file_actions(int /*id*/) { return {}; }
  virtual Status receive_files() { return {}; }
  virtual void drop_pending_batch_offer() {}
  // The open-source notices archive (save dialog, then the archive).
  virtual Status save_notices() { return {}; }
  // The password field's remembered PC ID target was unchecked: forget its saved password.
  virtual Status forget_saved_password() { return {}; }
};

}  // namespace tir
