// The main window's session logic: command handling and page switching, connecting and starting
// to wait, the 150 ms session poll and session end, sign-in and sign-out jobs, and the device
// password page. It runs on the GUI thread only, drives the widgets through `WindowView`, and never
// waits on the network, a file, a file lock or the key derivation: those steps run as window jobs
// and come back as queued calls. A routine that reaches the profile is split: checks without I/O,
// then the profile steps as one job in their order, then the rest, its controls disabled between.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/oneshot.h"
#include "base/queue.h"
#include "base/stop_signal.h"
#include "base/watch.h"
#include "signaling/call_event.h"
#include "signaling/session_view.h"
#include "ui/logic/command_senders.h"
#include "ui/logic/page_hooks.h"
#include "ui/logic/window_driver.h"
#include "ui/logic/window_jobs.h"
#include "ui/logic/window_view.h"

namespace tir {

inline constexpr std::string_view kInstalledHostAgentText = "설치형 호스트에서는 고객 연결만 받습니다.";
inline constexpr std::string_view kAccountJobPendingText = "진행 중인 계정 작업을 먼저 완료하세요.";
inline constexpr std::string_view kBadPcIdText = "고정 PC ID를 확인하세요. D-로 시작하는 전체 ID를 입력합니다.";
inline constexpr std::string_view kBadCodeText = "고객의 8자리 접속 코드를 확인하세요.";
inline constexpr std::string_view kNotEnrolledText = "이 설치에서 비밀번호 접속을 먼저 설정하세요.";
inline constexpr std::string_view kNoPasswordAccessText = "먼저 비밀번호 접속을 설정하세요.";
inline constexpr std::string_view kPollTimerText = "상담 상태를 갱신할 수 없습니다.";
inline constexpr std::string_view kConnectionEndedText = "연결이 종료되었습니다.";
inline constexpr std::string_view kOfflineCodeNotSavedText = "오프라인 코드 표시를 저장하지 못했습니다.";
inline constexpr std::string_view kEmailMissingText = "등록 이메일을 입력하세요.";
inline constexpr std::string_view kPasswordMissingText = "상담원 비밀번호를 입력하세요.";
inline constexpr std::string_view kCheckingAccountText = "계정을 확인하고 있습니다…";
inline constexpr std::string_view kSigningOutText = "로그아웃 중입니다.";
inline constexpr std::string_view kPasswordTooShortText = "비밀번호를 12자 이상 입력하세요.";
inline constexpr std::string_view kPasswordsDifferText = "비밀번호가 서로 다릅니다.";
inline constexpr std::string_view kPasswordOffText = "비밀번호 접속을 껐습니다.";
inline constexpr std::string_view kIdleWindowTitle = "Tirnavelo · 원격 지원";

// Pages of the main window.
namespace page {
inline constexpr int kWaiting = 0;
inline constexpr int kSession = 1;
inline constexpr int kConnect = 2;
inline constexpr int kBook = 3;
inline constexpr int kSettings = 4;
inline constexpr int kHistory = 5;
inline constexpr int kDiagnostics = 6;
inline constexpr int kReceive = 7;
inline constexpr int kSignIn = 8;
inline constexpr int kBookEdit = 9;
inline constexpr int kNotes = 10;
}  // namespace page

// The normalised target of the connect edit: trimmed; "D-"/"d-" texts as they stand; otherwise
// without white space, and "1234-5678" becomes "12345678".
std::string read_connect_target(std::string_view text);
// An agent's connect target: 8 ASCII digits or "D-" and 24 lowercase hex digits.
bool is_agent_target(std::string_view target) noexcept;
// A device password long enough: at least 12 Unicode scalar values, not only white space.
bool device_password_acceptable(std::string_view password) noexcept;

// The sign-in as the window last read it from the profile; checked against the clock at each use.
struct SignInCache {
  bool present = false;
  std::string origin;
  std::string name;
  std::string email;
  std::uint64_t expires = 0;  // Unix milliseconds
};

// This PC's device as the window last read it.
struct DeviceCache {
  std::optional<std::string> pc_id;
  bool has_password = false;
};

struct WindowSetup {
  bool tray = false;            // the installed host's window
  std::string server;           // the signaling server address of the window
  Clock* clock = &SystemClock::instance();
};

// The window's handle on its running session: closing it releases the listener lock, drops the
// queue's sending end, the stop setter and the view reader.
struct RunningSession {
  std::unique_ptr<HeldLock> listener_lock;
  std::optional<std::string> pc_id;  // customer: this PC's PC ID
  Sender<CallEvent> commands;
  StopSignal::Setter stop;
  WatchReceiver<SessionView> view;
  bool password_access = false;
  bool customer = false;
  std::shared_ptr<std::atomic<int>> open_dialogs;
};

class WindowLogic {
 public:
  enum class Outcome { Keep, Stop };

  WindowLogic(WindowSetup setup, WindowView& view, WindowDriver& driver, WindowJobs& jobs, PageHooks& pages);
  ~WindowLogic();
  WindowLogic(const WindowLogic&) = delete;
  WindowLogic& operator=(const WindowLogic&) = delete;

  // The window has opened: the caches are filled by a job, then `page` is shown (and waiting
  // starts when asked).
  void open(int first_page, bool auto_start);

  // A click, edit change or list selection (WM_APP+1); an error's text goes to the status line.
  Outcome command(int id, UiNotify code = UiNotify::Clicked);
  // `ui_handle_command`: the error is returned for the caller to show.
  Result<Outcome> handle_command(int id, UiNotify code);
  void show_page(int page);
  // `ui_start_session`.
  Status start_session(bool customer);

  // Timer 1.
  void poll();
  // WM_APP+5.
  void take_job_result();
  // WM_APP+7: the sign-in may have changed elsewhere.
  void sign_in_changed();
  // WM_APP+30: the agent's viewer has opened.
  void viewer_opened();
  // The viewer window has gone.
  void viewer_closed();
  // SIGTERM, SIGINT: end the session as a confirmed close, waiting at most 5 s for its end.
  void shutdown_requested();
  // The tray's "호스트 종료" and WM_APP+14.
  void confirm_ending();

  // A modal file dialog of this PC is about to open (customer side): see LocalDialogGuard.
  Result<LocalDialogGuard> begin_local_dialog();
  // `ui_send_session_command` with the selected participant.
  Status send_session_command(std::string_view word);
  // Files dropped on the window or the agent's viewer: sent to the selected participant when it
  // takes files (the session's queue full: "파일 요청을 전달할 수 없습니다.").
  Status files_dropped(std::vector<std::string> paths);
  // Held weakly by the window's own jobs made outside the logic: expired once the logic is gone.
  std::weak_ptr<void> alive_token() const { return alive_; }

  bool operator_session_valid() const;

  // State read by the pages and by tests.
  int page() const noexcept { return page_; }
  int home_page() const noexcept { return home_page_; }
  bool session_running() const noexcept { return session_.has_value(); }
  bool start_pending() const noexcept { return start_pending_; }
  bool customer_session() const noexcept { return session_ && session_->customer; }
  bool job_pending() const noexcept { return job_.has_value(); }
  bool stopped_by_user() const noexcept { return stopped_by_user_; }
  bool pc_id_tab() const noexcept { return pc_id_tab_; }
  bool invite_mode() const noexcept { return invite_mode_; }
  bool clipboard_off_choice() const noexcept { return clipboard_off_; }
  const SessionView& status() const noexcept { return status_; }
  const std::optional<std::string>& selected_participant() const noexcept { return selected_; }
  const std::optional<std::string>& offline_code() const noexcept { return offline_code_; }
  const std::shared_ptr<const PeerLabel>& last_label() const noexcept { return last_label_; }
  const SignInCache& sign_in_cache() const noexcept { return sign_in_; }
  const DeviceCache& device_cache() const noexcept { return device_; }
  // The session's command queue (null without a session), for the file actions.
  const Sender<CallEvent>* session_commands() const noexcept;
  bool ending() const noexcept { return ending_; }
  bool ending_confirmed() const noexcept { return ending_confirmed_; }
  bool password_access_session() const noexcept { return session_ && session_->password_access; }
  bool tray() const noexcept { return setup_.tray; }
  bool viewer_open() const noexcept { return viewer_; }
  const std::string& server() const noexcept { return setup_.server; }
  Clock& clock() const noexcept { return *setup_.clock; }
  // Counts sessions: a dialog opened for one session can tell whether it still runs.
  std::uint64_t session_generation() const noexcept { return session_generation_; }
  // The participant list's choice (the pages' refill keeps or replaces it).
  void set_selected_participant(std::optional<std::string> key) { selected_ = std::move(key); }
  // The PC connected last is forgotten (its contact was deleted, or the sign-in has gone).
  void forget_last_label() noexcept { last_label_.reset(); }
  void set_from_book(bool on) noexcept { from_book_ = on; }
  void set_pc_id_tab(bool on) noexcept { pc_id_tab_ = on; }

 private:
  struct Prepared;

  Result<Outcome> handle_click(int id);
  Status leave_empty_waiting_session(int id);
  Result<Outcome> close_clicked();
  Status copy_code_clicked();
  Status renew_clicked();
  Status approve_clicked();
  Status refuse_clicked();
  Status history_show_page(int wanted);
  Status show_sign_in(std::string origin, bool connect_after);
  Status start_sign_in();
  Status start_sign_out();
  void start_account_job(std::function<JobResult()> work);
  void abandon_job();
  Status open_settings();
  Status save_device_password();
  Status turn_password_off();
  void back_to_home_page();
  Status start_prepared(Prepared prepared);
  void release_session();
  void session_ended(SessionView copy);
  void finish_session_end(std::string text, bool agent, bool had_label);
  void write_offline_code(const std::string& pc_id, const std::string& code);
  void refresh_caches(std::function<void()> then = {});
  void set_settings_busy(bool busy);
  void show_error(const Error& error);
  std::string normalized_server() const;
  const ParticipantView* selected_line() const;
  std::string selected_key() const;

  WindowSetup setup_;
  WindowView& view_;
  WindowDriver& driver_;
  WindowJobs& jobs_;
  PageHooks& pages_;
  // Results of jobs hold this weakly: once the window is gone they are dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  int page_ = page::kWaiting;
  int home_page_ = page::kWaiting;
  bool stopped_by_user_ = false;
  std::optional<RunningSession> session_;
  // Counts sessions; a job result for an earlier session is dropped.
  std::uint64_t session_generation_ = 0;
  bool start_pending_ = false;
  SessionView status_;
  std::optional<std::string> selected_;
  std::optional<std::string> offline_code_;
  bool viewer_ = false;
  bool ending_ = false;
  bool ending_confirmed_ = false;
  std::optional<Clock::TimePoint> shutdown_deadline_;
  bool invite_mode_ = false;
  std::shared_ptr<const PeerLabel> last_label_;
  bool from_book_ = false;
  bool connect_after_sign_in_ = false;
  int page_after_sign_in_ = page::kConnect;
  bool pc_id_tab_ = false;
  std::optional<OneshotReceiver<JobResult>> job_;
  std::string sign_in_origin_;
  bool clipboard_off_ = false;
  SignInCache sign_in_;
  DeviceCache device_;
};

}  // namespace tir
