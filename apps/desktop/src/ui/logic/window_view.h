// What the window's session logic needs of the main window's widgets: pages, control texts and
// states addressed by control id, the footer status line, title and tooltip, message boxes as
// asynchronous questions and the 150 ms poll timer. The shell's widgets implement it; the logic's
// tests use a recording fake, so no test of the logic needs Qt.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace tir {

// Control ids of the main window that the session logic addresses.
namespace wid {
inline constexpr int kHeaderSide = 101;
inline constexpr int kHeaderStatus = 102;
inline constexpr int kStatusLine = 103;
inline constexpr int kNotices = 105;
inline constexpr int kNewSupportWindow = 106;
inline constexpr int kCodeTab = 111;
inline constexpr int kPageZeroTitle = 110;
inline constexpr int kPageZeroIdCaption = 112;
inline constexpr int kPageZeroId = 113;
inline constexpr int kPageZeroHint = 114;
inline constexpr int kAccountLine = 116;
inline constexpr int kStartWaiting = 120;
inline constexpr int kSignInSide = 121;
inline constexpr int kConnectTarget = 122;
inline constexpr int kConnect = 123;
inline constexpr int kSessionFirst = 130;
inline constexpr int kCopyCode = 132;
inline constexpr int kParticipants = 133;
inline constexpr int kApprove = 136;
inline constexpr int kRefuse = 137;
inline constexpr int kSendFiles = 139;
inline constexpr int kReceiveFiles = 140;
inline constexpr int kCancelTransfer = 141;
inline constexpr int kEndSupport = 142;
inline constexpr int kConnectPassword = 156;
inline constexpr int kRecent = 157;
inline constexpr int kSettings = 158;
inline constexpr int kDeviceIdLine = 165;
inline constexpr int kNewPassword = 166;
inline constexpr int kConfirmPassword = 167;
inline constexpr int kSavePassword = 168;
inline constexpr int kPasswordOff = 169;
inline constexpr int kSettingsBack = 170;
inline constexpr int kCopyPcId = 171;
inline constexpr int kDeviceState = 172;
inline constexpr int kPasswordLabel = 173;
inline constexpr int kRememberPassword = 179;
inline constexpr int kPause = 180;
inline constexpr int kBookSearch = 181;
inline constexpr int kAliasEdit = 182;
inline constexpr int kHistory = 185;
inline constexpr int kHistoryList = 186;
inline constexpr int kHistoryBack = 187;
inline constexpr int kDiagnostics = 188;
inline constexpr int kCopyDiagnostics = 194;
inline constexpr int kBackToSession = 195;
inline constexpr int kClose = 199;
inline constexpr int kSignOut = 202;
inline constexpr int kSendFolder = 203;
inline constexpr int kRetry = 204;
inline constexpr int kReceiveFirst = 206;
inline constexpr int kReceiveAll = 207;
inline constexpr int kReceiveBack = 208;
inline constexpr int kInstalledHint = 216;
inline constexpr int kEmail = 223;
inline constexpr int kSignInPassword = 225;
inline constexpr int kSignIn = 226;
inline constexpr int kSignInCancel = 227;
inline constexpr int kAccountName = 228;
inline constexpr int kGetSupport = 250;
inline constexpr int kGiveSupport = 251;
inline constexpr int kAgentHeader = 252;
inline constexpr int kHeaderTitle = 253;
inline constexpr int kCurrentSession = 254;
inline constexpr int kFileTransfer = 255;
inline constexpr int kComputerName = 256;
inline constexpr int kPcIdTab = 259;
inline constexpr int kClipboardSwitch = 269;
inline constexpr int kHistoryDetail = 270;
inline constexpr int kReconnectCard = 271;
inline constexpr int kSessionNotes = 272;
inline constexpr int kLastNotes = 273;
inline constexpr int kWriteNote = 274;
inline constexpr int kMemoEdit = 275;
inline constexpr int kNotesBack = 276;
inline constexpr int kRenew = 281;
}  // namespace wid

// Notification codes the shell passes with a control id.
enum class UiNotify { Clicked, Changed, SelectionChanged, Other };

// A question box: caption, text, Yes/No with No as the default button.
struct Question {
  std::string caption;
  std::string text;
};

class WindowView {
 public:
  virtual ~WindowView() = default;

  // Shows the controls of `page` and hides those of the other pages (controls tied to no page are
  // left to `set_visible`).
  virtual void show_page(int page) = 0;
  // Control text, set only when it differs.
  virtual void set_text(int id, std::string_view text) = 0;
  virtual std::string text(int id) const = 0;
  // The edit holds no text (without copying it).
  virtual bool is_empty(int id) const = 0;
  // Reads a password edit into a wiped buffer, then empties the field and its undo history at once.
  virtual SecretString take_secret(int id) = 0;
  virtual void set_enabled(int id, bool enabled) = 0;
  virtual void set_visible(int id, bool visible) = 0;
  virtual bool checked(int id) const = 0;
  virtual void set_checked(int id, bool checked) = 0;
  virtual void focus(int id) = 0;
  // The selected line of the participants drop-down; -1: none.
  virtual int selected_line(int id) const = 0;

  virtual void set_title(std::string_view title) = 0;
  // The tray icon's tooltip (installed host); a balloon is shown only when the text changes.
  virtual void set_tooltip(std::string_view text, bool balloon) = 0;
  virtual void restore_window() = 0;
  virtual void hide_window() = 0;
  // The main window is being closed while the agent's viewer is open: bring the viewer forward.
  virtual void show_viewer() = 0;
  // Destroys the main window and ends the event loop.
  virtual void close_window() = 0;
  // Files may be dropped on the window (session page only).
  virtual void accept_drops(bool on) = 0;

  // Timer 1, the 150 ms session poll. false: it could not be started.
  virtual bool start_poll_timer() = 0;
  virtual void stop_poll_timer() = 0;

  // A modal Yes/No question, answered later on the GUI thread (true: "예").
  virtual void ask(Question question, std::function<void(bool yes)> answer) = 0;
  virtual Status copy_to_clipboard(std::string_view text) = 0;

  // Posts a command id to this window (as a click arriving later).
  virtual void post_command(int id) = 0;
  // Tells every main window of the user to refresh its sign-in state (WM_APP+7).
  virtual void broadcast_sign_in_changed() = 0;
  // Tells every other main window that notes, contacts or history changed (WM_APP+18).
  virtual void broadcast_notes_changed() = 0;
};

}  // namespace tir
