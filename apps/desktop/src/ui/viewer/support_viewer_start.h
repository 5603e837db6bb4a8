// The agent's support viewer as the main window starts it for each session: the viewer window
// (GUI thread) with its toolbar and tool panel, the viewer thread running the support-mode run
// loop on the session's video, the session's view followed into the toolbar, the panel and the
// title, the memo kept in the session's history line, and the notices to the main window (the
// first picture, end of support, commands, dropped files). The window outlives the viewer thread:
// it is destroyed on the GUI thread once the thread has ended.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "profile/history.h"
#include "screen/viewer_decoder.h"
#include "signaling/session_view.h"
#include "ui/logic/real_window_driver.h"
#include "ui/logic/window_driver.h"
#include "ui/logic/window_jobs.h"
#include "viewer/viewer_toolbar.h"

class QTimer;
class QWidget;

namespace tir {

class SupportViewerWindow;

// What the memo page of the panel shows for one session's history line.
struct PanelNoteEntry {
  std::string heading;   // two short lines: the PC's display name and the line's time
  std::string previous;  // "이전 상담   " and the PC's previous noted consultation
  std::string note;      // the line's note
};

// The memo's profile steps; each runs as a window job (blocking pool).
struct PanelNoteStore {
  std::function<Result<PanelNoteEntry>(const HistoryKey& key)> load;
  // Saves `text` over `start` (the note as last loaded or saved), with the history's conflict rule.
  std::function<Status(const HistoryKey& key, const std::string& start, const std::string& text)> save;
  // Stores (true) or removes (false) the "show-notes" setting.
  std::function<Status(bool on)> set_show_notes;
  // Whether the "show-notes" setting is stored.
  std::function<bool()> show_notes;

  // The profile's history, contacts and setting.
  static PanelNoteStore profile();
};

inline constexpr std::string_view kNoteEntryMissingText = "상담 이력을 찾을 수 없습니다.";
inline constexpr std::string_view kNoPreviousNoteText = "작성된 메모 없음";
inline constexpr std::string_view kMemoReleaseFailedText = "메모를 저장하지 못했습니다. 내용을 복사해 보관하세요.";

// The memo page's texts for the history line `key` of `lines` (oldest first) with the contacts
// known; an error when no line has the key.
Result<PanelNoteEntry> panel_note_entry(const std::vector<History>& lines, const std::vector<Contact>& contacts,
                                        const HistoryKey& key);

// The facts of the session's view that the viewer's toolbar and panel read (agent side: the
// customer's line is the first admitted one).
ViewerSessionFacts viewer_session_facts(const SessionView& view);
// The history line of the session's note, once the session recorded it.
std::optional<HistoryKey> viewer_note_key(const SessionView& view);

// What the main window gives its support viewers. Every hook runs on the GUI thread.
struct SupportViewerHost {
  // Queues a call on the GUI thread; callable from any thread.
  GuiPost post;
  // The window's job queue: the memo's reads and writes.
  WindowJobs* jobs = nullptr;
  Clock* clock = &SystemClock::instance();
  // The run loop's console lines ("VIDEO …"); empty: dropped.
  LineSink lines;
  PanelNoteStore notes = PanelNoteStore::profile();

  // A command for the main window (106, 139, 140, 141, 142, 203, 204, 269).
  std::function<void(int id)> post_command;
  // The first picture of a video session is shown in `viewer` (the main window then steps aside).
  std::function<void(QWidget* viewer)> viewer_opened;
  // The viewer of a session has ended and its window is gone.
  std::function<void()> viewer_gone;
  // Files dropped on the viewer window, for the main window to send.
  std::function<void(std::vector<std::string> paths)> files_dropped;
  // A note was saved: every main window reloads what shows notes.
  std::function<void()> notes_changed;
};

class SupportViewers {
 public:
  explicit SupportViewers(SupportViewerHost host);
  // Asks every viewer still running to end and waits a little for each; a thread still blocked
  // after that keeps its window (the process is ending).
  ~SupportViewers();
  SupportViewers(const SupportViewers&) = delete;
  SupportViewers& operator=(const SupportViewers&) = delete;

  // Starts the viewer of a new agent session (GUI thread): the window is built hidden and opens
  // with the session's first video; the link goes to the session side.
  AgentViewerLink start(SessionStart& start);
  // `start` as RealDriverSetup.start_viewer; valid while this object lives.
  std::function<AgentViewerLink(SessionStart&)> starter();

  // The newest viewer window whose thread still runs (null: none).
  SupportViewerWindow* current();
  // Brings the current viewer window forward; false without one.
  bool show_current();
  // Viewers whose thread still runs or whose window is not yet released.
  std::size_t count() const;
  // The current viewer window as the test build records it (TIR_TEST_UI_STATE, with ".viewer"
  // appended to the file name): the window's state record, its title, visibility and the picture
  // area's place on the screen; {"open":false} without a viewer.
  std::string state_json();

 private:
  struct Viewer;
  struct Shared;
  void follow_views();
  void apply_view(const std::shared_ptr<Viewer>& v);
  void load_note(const std::shared_ptr<Viewer>& v);
  void save_note(const std::shared_ptr<Viewer>& v, std::string text,
                 std::function<void(std::optional<std::string>)> done);
  void first_picture(const std::shared_ptr<Viewer>& v);
  void finished(std::uint64_t id);
  void write_state();

  SupportViewerHost host_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_ptr<Viewer>> viewers_;
  std::uint64_t next_id_ = 1;
  // Looks for new session views of the running viewers.
  std::unique_ptr<QTimer> view_timer_;
  std::string state_file_;
  std::string state_last_;
  std::unique_ptr<QTimer> state_timer_;
};

}  // namespace tir
