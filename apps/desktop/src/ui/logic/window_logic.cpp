#include "ui/logic/window_logic.h"

#include <algorithm>
#include <utility>

#include "base/signaling_url.h"
#include "base/utf8.h"

namespace tir {

namespace {

constexpr std::string_view kVersionLine = "내 PC  ·  v0.9.1";
constexpr std::string_view kNoPcIdText = "PC ID를 확인할 수 없습니다.";
constexpr auto kShutdownWait = std::chrono::seconds(5);
constexpr std::string_view kDropWithoutSessionText = "지원 세션에서 파일을 보내세요.";
constexpr std::string_view kDropPausedText = "일시정지 중입니다.";
constexpr std::string_view kDropNotDeliveredText = "파일 요청을 전달할 수 없습니다.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::string remove_white_space(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto ch = utf8_decode(text, at);
    if (ch.size == 0) {
      out += text[at];
      ++at;
      continue;
    }
    if (!is_unicode_white_space(ch.code_point)) out.append(text.substr(at, ch.size));
    at += ch.size;
  }
  return out;
}

bool mentions_password(std::string_view text) { return text.find("비밀번호") != std::string_view::npos; }

// The participant state tag the list comparison uses.
std::string_view state_tag(const ParticipantView& p, bool paused) {
  if (p.join_requested) return "참여 요청";
  if (p.control_requested) return "제어 요청";
  if (p.file_offer || p.batch_offer) return "파일 도착";
  if (paused && p.viewing) return "화면 가림";
  if (p.controlling) return "제어 중";
  if (p.viewing) return "보기 중";
  return "연결 중";
}

bool same_participants(const SessionView& a, const SessionView& b) {
  if (a.participants.size() != b.participants.size()) return false;
  for (std::size_t i = 0; i < a.participants.size(); ++i) {
    const auto& x = a.participants[i];
    const auto& y = b.participants[i];
    if (x.key != y.key || x.name != y.name || state_tag(x, a.paused) != state_tag(y, b.paused)) return false;
  }
  return true;
}

bool any_join_request(const SessionView& v) {
  return std::any_of(v.participants.begin(), v.participants.end(),
                     [](const ParticipantView& p) { return p.join_requested; });
}

// The tray tooltip for a view, and whether it may show a balloon.
std::pair<std::string, bool> tray_tooltip(const SessionView& v) {
  std::size_t viewing = 0;
  const ParticipantView* controlling = nullptr;
  for (const auto& p : v.participants) {
    if (p.viewing) ++viewing;
    if (p.controlling && !controlling) controlling = &p;
  }
  const bool join = any_join_request(v);
  const bool balloon = viewing > 0 || join;
  if (v.server_unanswered) return {"서버 연결 확인 중", balloon};
  if (v.paused) return {"원격지원 일시정지", balloon};
  if (controlling) return {controlling->name + " 님이 조작 중 · " + std::to_string(viewing) + "명", balloon};
  if (viewing > 0) return {"상담원 " + std::to_string(viewing) + "명 연결 중", balloon};
  if (join) return {"참가 요청 · 호스트 관리에서 확인", balloon};
  if (!v.code.empty()) return {"상담원 대기 중", balloon};
  return {"서버 연결 중", balloon};
}

std::string_view header_title(int p, bool tray, bool customer) {
  switch (p) {
    case page::kWaiting: return tray ? "설치형 호스트" : "지원받기";
    case page::kSession: return customer ? "지원받기" : "원격 상담";
    case page::kConnect: return "고객 PC에 연결";
    case page::kBook: return "최근 접속 · 즐겨찾기";
    case page::kSettings: return "접속 설정";
    case page::kHistory: return "상담 이력";
    case page::kDiagnostics: return "연결 진단";
    case page::kReceive: return "파일 받기";
    case page::kSignIn: return "상담원 로그인";
    case page::kBookEdit: return "고객 PC 관리";
    case page::kNotes: return "상담 메모";
    default: return "";
  }
}

int focus_of(int p, int previous) {
  switch (p) {
    case page::kWaiting: return previous == page::kSettings ? wid::kSettings : wid::kStartWaiting;
    case page::kSession: return wid::kSessionFirst;
    case page::kConnect: return wid::kConnectTarget;
    case page::kBook: return wid::kBookSearch;
    case page::kSettings: return wid::kNewPassword;
    case page::kHistory: return wid::kHistoryList;
    case page::kDiagnostics: return wid::kBackToSession;
    case page::kReceive: return wid::kReceiveFirst;
    case page::kSignIn: return wid::kEmail;
    case page::kBookEdit: return wid::kAliasEdit;
    case page::kNotes: return wid::kMemoEdit;
    default: return -1;
  }
}

bool is_book_control(int id) {
  return id == 160 || id == 164 || (id >= 231 && id <= 233) || (id >= 263 && id <= 266) || (id >= 300 && id <= 369);
}

// What the agent's preparation job found.
struct AgentFound {
  bool signed_in = false;
  std::optional<std::string> label;
  std::optional<Password> saved;
};

// What the customer's preparation job found; the lock closes when the record is released.
struct CustomerFound {
  std::unique_ptr<HeldLock> lock;
  std::optional<Device> device;
  std::optional<std::string> pc_id;
  std::optional<std::string> offline_code;
};

}  // namespace

std::string read_connect_target(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.starts_with("D-") || trimmed.starts_with("d-")) return std::string(trimmed);
  std::string out = remove_white_space(trimmed);
  if (out.size() == 9 && out[4] == '-' && all_digits(std::string_view(out).substr(0, 4)) &&
      all_digits(std::string_view(out).substr(5)))
    out.erase(4, 1);
  return out;
}

bool is_agent_target(std::string_view target) noexcept {
  if (target.size() == 8 && all_digits(target)) return true;
  return is_pc_id(target);
}

bool device_password_acceptable(std::string_view password) noexcept {
  std::size_t count = 0;
  bool only_white = true;
  std::size_t at = 0;
  while (at < password.size()) {
    const auto ch = utf8_decode(password, at);
    const std::size_t step = ch.size == 0 ? 1 : ch.size;
    if (ch.size == 0 || !is_unicode_white_space(ch.code_point)) only_white = false;
    ++count;
    at += step;
  }
  return count >= 12 && !only_white;
}

struct WindowLogic::Prepared {
  ConnectRequest request;
  std::unique_ptr<HeldLock> lock;
  std::optional<std::string> pc_id;
  bool password_access = false;
  std::string title_label;
};

WindowLogic::WindowLogic(WindowSetup setup, WindowView& view, WindowDriver& driver, WindowJobs& jobs,
                         PageHooks& pages)
    : setup_(std::move(setup)), view_(view), driver_(driver), jobs_(jobs), pages_(pages) {}

WindowLogic::~WindowLogic() {
  // Results still under way find the window gone and are dropped.
  alive_.reset();
  if (session_) session_->stop.set(true);
}

void WindowLogic::open(int first_page, bool auto_start) {
  refresh_caches([this, first_page, auto_start] {
    show_page(first_page);
    if (auto_start && first_page == page::kWaiting) {
      auto started = start_session(true);
      if (!started) show_error(started.error());
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Commands

WindowLogic::Outcome WindowLogic::command(int id, UiNotify code) {
  auto r = handle_command(id, code);
  if (!r) {
    show_error(r.error());
    return Outcome::Keep;
  }
  return *r;
}

Result<WindowLogic::Outcome> WindowLogic::handle_command(int id, UiNotify code) {
  if (code == UiNotify::Changed) {
    if (id == wid::kMemoEdit && page_ == page::kNotes) pages_.notes_schedule_autosave();
    if (id == wid::kBookSearch && page_ == page::kBook) {
      auto r = pages_.book_search_changed();
      if (!r) return std::unexpected(r.error());
    }
    if ((id == wid::kAliasEdit || id == 183) && page_ == page::kBookEdit) pages_.book_update_save_button();
    if (id == wid::kConnectTarget && page_ == page::kConnect) {
      auto r = pages_.update_password_field(false);
      if (!r) return std::unexpected(r.error());
    }
    return Outcome::Keep;
  }
  if (code == UiNotify::SelectionChanged) {
    if (id == wid::kParticipants) {
      const int line = view_.selected_line(wid::kParticipants);
      if (line >= 0 && static_cast<std::size_t>(line) < status_.participants.size()) {
        selected_ = status_.participants[static_cast<std::size_t>(line)].key;
      } else {
        selected_.reset();
      }
      pages_.refresh_status();
    }
    return Outcome::Keep;
  }
  if (code != UiNotify::Clicked) return Outcome::Keep;

  if (id == wid::kCodeTab || id == wid::kPcIdTab) {
    const bool want_pc_id = id == wid::kPcIdTab;
    if (want_pc_id != pc_id_tab_) {
      view_.set_text(wid::kConnectTarget, "");
      (void)view_.take_secret(wid::kConnectPassword);
      view_.set_text(wid::kStatusLine, "");
      pc_id_tab_ = want_pc_id;
      pages_.set_connect_hint(pc_id_tab_);
      auto r = pages_.update_password_field(true);
      if (!r) return std::unexpected(r.error());
    }
    view_.focus(wid::kConnectTarget);
    return Outcome::Keep;
  }
  if (id == wid::kClose) return close_clicked();

  if (page_ == page::kSession && !setup_.tray && status_.participants.empty() &&
      (id == wid::kRecent || id == wid::kSettings || id == wid::kHistory || id == wid::kGiveSupport ||
       id == wid::kSignInSide)) {
    auto r = leave_empty_waiting_session(id);
    if (!r) return std::unexpected(r.error());
  }
  if (page_ == page::kSignIn && (id == wid::kRecent || id == wid::kSettings || id == wid::kHistory ||
                                  id == wid::kGetSupport || id == wid::kGiveSupport)) {
    abandon_job();
    connect_after_sign_in_ = false;
  }
  return handle_click(id);
}

Status WindowLogic::leave_empty_waiting_session(int) {
  if (!session_ || !customer_view_empty(session_->view, session_->customer)) return {};
  session_->stop.set(true);
  release_session();
  view_.stop_poll_timer();
  view_.set_title(kIdleWindowTitle);
  status_ = SessionView{};
  show_page(page::kWaiting);
  return {};
}

Result<WindowLogic::Outcome> WindowLogic::close_clicked() {
  if (viewer_) {
    view_.hide_window();
    view_.show_viewer();
    return Outcome::Keep;
  }
  if (page_ == page::kNotes) {
    auto r = pages_.notes_save();
    if (!r) return std::unexpected(r.error());
  }
  if (!ending_confirmed_ && setup_.tray) {
    view_.hide_window();
    return Outcome::Keep;
  }
  if (!session_) {
    view_.close_window();
    return Outcome::Stop;
  }
  ending_confirmed_ = true;
  session_->stop.set(true);
  return Outcome::Keep;
}

Result<WindowLogic::Outcome> WindowLogic::handle_click(int id) {
  const bool running = session_.has_value();
  const bool on_session_page = page_ == page::kSession;
  auto done = [](Status s) -> Result<Outcome> {
    if (!s) return std::unexpected(s.error());
    return Outcome::Keep;
  };
  // A click on a session-page control from pages 6, 7 and 10: back to page 1, then the click.
  auto via_session_page = [&](int again) -> Result<Outcome> {
    show_page(page::kSession);
    pages_.refresh_status();
    return handle_click(again);
  };

  switch (id) {
    case wid::kNotices:
      return done(pages_.save_notices());
    case wid::kNewSupportWindow:
      if (running && !session_->customer) return done(driver_.start_support_window());
      return Outcome::Keep;
    case wid::kStartWaiting:
      if (page_ == page::kWaiting) return done(start_session(true));
      return Outcome::Keep;
    case wid::kSignInSide:
    case wid::kGiveSupport:
      if (!running && !setup_.tray && !job_) return done(history_show_page(page::kConnect));
      return Outcome::Keep;
    case wid::kConnect: {
      if (page_ != page::kConnect) return Outcome::Keep;
      if (read_connect_target(view_.text(wid::kConnectTarget)).empty()) return Outcome::Keep;
      return done(start_session(false));
    }
    case wid::kCopyCode:
      if (on_session_page) return done(copy_code_clicked());
      return Outcome::Keep;
    case wid::kRenew:
      if (on_session_page) return done(renew_clicked());
      return Outcome::Keep;
    case wid::kApprove:
      if (on_session_page) return done(approve_clicked());
      return Outcome::Keep;
    case wid::kRefuse:
      if (on_session_page) return done(refuse_clicked());
      return Outcome::Keep;
    case wid::kSendFiles:
    case wid::kReceiveFiles:
    case wid::kSendFolder:
      if (on_session_page) return done(pages_.file_actions(id));
      return Outcome::Keep;
    case wid::kCancelTransfer:
      if (on_session_page) return done(send_session_command("cancel"));
      return Outcome::Keep;
    case wid::kEndSupport:
      if (!running) return Outcome::Keep;
      stopped_by_user_ = session_->customer;
      session_->stop.set(true);
      ending_ = true;
      pages_.refresh_status();
      return Outcome::Keep;
    case wid::kRecent:
      if (!running && !setup_.tray && !job_) return done(history_show_page(page::kBook));
      return Outcome::Keep;
    case wid::kHistory:
      if (!running && !setup_.tray && !job_) return done(history_show_page(page::kHistory));
      return Outcome::Keep;
    case wid::kSettings:
      if (!running) return done(open_settings());
      return Outcome::Keep;
    case 162:
    case 184:
    case 239:
      if (page_ == page::kBookEdit) return done(pages_.book_save_alias_memo(id));
      return Outcome::Keep;
    case wid::kSavePassword:
      if (page_ == page::kSettings) return done(save_device_password());
      return Outcome::Keep;
    case wid::kPasswordOff:
      if (page_ == page::kSettings) return done(turn_password_off());
      return Outcome::Keep;
    case wid::kSettingsBack:
      if (page_ == page::kSettings) back_to_home_page();
      return Outcome::Keep;
    case wid::kCopyPcId:
      if (on_session_page && running && !status_.server_unanswered && !status_.code.empty() && session_->pc_id) {
        auto r = view_.copy_to_clipboard(*session_->pc_id);
        if (!r) return std::unexpected(r.error());
        view_.set_text(wid::kStatusLine, "고정 PC ID를 복사했습니다.");
      }
      return Outcome::Keep;
    case wid::kRememberPassword:
      if (page_ == page::kConnect && !view_.checked(wid::kRememberPassword)) return done(pages_.forget_saved_password());
      return Outcome::Keep;
    case wid::kPause:
      if (on_session_page) return done(send_session_command("pause"));
      return Outcome::Keep;
    case wid::kHistoryBack:
      if (page_ != page::kHistory) return Outcome::Keep;
      if (pages_.history_detail()) return done(pages_.history_toggle_detail());
      if (pages_.book_editing()) return done(pages_.book_after_edit());
      show_page(home_page_);
      return Outcome::Keep;
    case wid::kDiagnostics:
      if ((on_session_page || page_ == page::kNotes) && running && !session_->customer) {
        show_page(page::kDiagnostics);
        pages_.refresh_status();
      }
      return Outcome::Keep;
    case wid::kCopyDiagnostics:
      if (page_ == page::kDiagnostics && !status_.diagnostics.empty()) {
        auto r = view_.copy_to_clipboard(status_.diagnostics);
        if (!r) return std::unexpected(r.error());
        view_.set_text(wid::kStatusLine, "최근 30초의 진단 기록을 복사했습니다.");
      }
      return Outcome::Keep;
    case wid::kBackToSession:
      if (page_ == page::kDiagnostics) {
        show_page(page::kSession);
        pages_.refresh_status();
        view_.focus(wid::kDiagnostics);
      }
      return Outcome::Keep;
    case wid::kSignOut:
      if (!running && !job_) return done(start_sign_out());
      return Outcome::Keep;
    case wid::kRetry:
      if (on_session_page) return done(send_session_command("retry"));
      return Outcome::Keep;
    case wid::kReceiveAll:
      if (page_ == page::kReceive) return done(pages_.receive_files());
      return Outcome::Keep;
    case wid::kReceiveBack:
      if (page_ == page::kReceive) {
        show_page(page::kSession);
        pages_.refresh_status();
      }
      return Outcome::Keep;
    case wid::kSignIn:
      if (page_ == page::kSignIn && !job_) return done(start_sign_in());
      return Outcome::Keep;
    case wid::kSignInCancel:
      if (page_ != page::kSignIn) return Outcome::Keep;
      abandon_job();
      connect_after_sign_in_ = false;
      back_to_home_page();
      return Outcome::Keep;
    case wid::kGetSupport:
      if (running) return Outcome::Keep;
      show_page(page::kWaiting);
      if (!stopped_by_user_) return done(start_session(true));
      return Outcome::Keep;
    case wid::kCurrentSession:
      if (on_session_page) {
        view_.focus(wid::kParticipants);
      } else if (running && (page_ == page::kDiagnostics || page_ == page::kReceive || page_ == page::kNotes)) {
        return via_session_page(id);
      }
      return Outcome::Keep;
    case wid::kFileTransfer:
      if (on_session_page) {
        const auto* line = selected_line();
        view_.focus(line && (line->file_offer || line->batch_offer) ? wid::kReceiveFiles : wid::kSendFiles);
      } else if (running && (page_ == page::kDiagnostics || page_ == page::kReceive || page_ == page::kNotes)) {
        return via_session_page(id);
      }
      return Outcome::Keep;
    case wid::kClipboardSwitch:
      if (on_session_page) return done(send_session_command(status_.clipboard_off ? "clipboard-on" : "clipboard-off"));
      return Outcome::Keep;
    case wid::kHistoryDetail:
      if (page_ == page::kHistory) return done(pages_.history_toggle_detail());
      return Outcome::Keep;
    case wid::kReconnectCard: {
      if (page_ != page::kConnect || !last_label_ || last_label_->server != normalized_server() ||
          !is_pc_id(last_label_->address))
        return Outcome::Keep;
      (void)view_.take_secret(wid::kConnectPassword);
      view_.set_text(wid::kConnectTarget, last_label_->address);
      auto r = pages_.update_password_field(true);
      if (!r) return std::unexpected(r.error());
      return done(start_session(false));
    }
    case wid::kSessionNotes:
      if (page_ == page::kNotes) {
        view_.focus(wid::kMemoEdit);
      } else if ((on_session_page || page_ == page::kDiagnostics || page_ == page::kReceive) && status_.peer_label) {
        auto r = pages_.notes_open(status_.peer_label, page::kSession);
        if (!r) return std::unexpected(r.error());
        return done(pages_.set_show_notes(true));
      }
      return Outcome::Keep;
    case wid::kLastNotes:
      if ((page_ == page::kConnect || page_ == page::kBook) && operator_session_valid() && last_label_)
        return done(pages_.notes_open(last_label_, page_));
      return Outcome::Keep;
    case wid::kWriteNote:
      if (page_ == page::kHistory && operator_session_valid()) return done(pages_.history_write_note());
      return Outcome::Keep;
    case wid::kNotesBack: {
      if (page_ != page::kNotes) return Outcome::Keep;
      auto saved = pages_.notes_save();
      if (!saved) return std::unexpected(saved.error());
      const int origin = pages_.notes_origin_page();
      const int target = origin >= 0 ? origin : home_page_;
      if (target == page::kSession) {
        auto off = pages_.set_show_notes(false);
        if (!off) return std::unexpected(off.error());
        show_page(page::kSession);
        pages_.refresh_status();
        return Outcome::Keep;
      }
      show_page(target);
      if (target == page::kHistory) return done(pages_.history_reload());
      if (target == page::kBook) return done(pages_.book_reload());
      return Outcome::Keep;
    }
    default:
      if (is_book_control(id) && (page_ == page::kConnect || page_ == page::kBook))
        return done(pages_.book_handle_command(id));
      return Outcome::Keep;
  }
}

const ParticipantView* WindowLogic::selected_line() const {
  if (!selected_) return nullptr;
  for (const auto& p : status_.participants)
    if (p.key == *selected_) return &p;
  return nullptr;
}

std::string WindowLogic::selected_key() const {
  const auto* line = selected_line();
  return line ? line->key : std::string();
}

const Sender<CallEvent>* WindowLogic::session_commands() const noexcept {
  return session_ ? &session_->commands : nullptr;
}

Status WindowLogic::send_session_command(std::string_view word) {
  return ui_send_session_command(session_commands(), word, selected_key());
}

Status WindowLogic::files_dropped(std::vector<std::string> paths) {
  if (!session_) return fail(std::string(kDropWithoutSessionText));
  const ParticipantView* line = selected_line();
  if (paths.empty() || !line || !line->files_ready) return {};
  if (status_.paused) return fail(std::string(kDropPausedText));
  ev::FileRequest request;
  request.peer_id = line->key;
  request.kind = ev::FileRequest::Kind::Send;
  request.paths = std::move(paths);
  Sender<CallEvent> tx = session_->commands;
  if (!tx.try_send(CallEvent{std::move(request)})) return fail(std::string(kDropNotDeliveredText));
  return {};
}

Result<LocalDialogGuard> WindowLogic::begin_local_dialog() {
  if (!session_) return fail(std::string(kDialogNoRoomText));
  return ui_begin_local_dialog(session_->commands, session_->open_dialogs);
}

Status WindowLogic::copy_code_clicked() {
  const bool anyone_viewing = std::any_of(status_.participants.begin(), status_.participants.end(),
                                          [](const ParticipantView& p) { return p.viewing; });
  if (!invite_mode_ && customer_session() && anyone_viewing) {
    // "추가 초대": the code block comes back instead of a copy.
    if (!status_.server_unanswered) {
      invite_mode_ = true;
      pages_.refresh_status();
    }
    return {};
  }
  if (status_.server_unanswered || status_.code.empty()) return {};
  if (status_.code_left && *status_.code_left == 0) return send_session_command("renew");
  auto r = view_.copy_to_clipboard(status_.code);
  if (!r) return r;
  view_.set_text(wid::kStatusLine, "접속 코드를 복사했습니다.");
  return {};
}

Status WindowLogic::renew_clicked() {
  if (!status_.renew_offered || status_.renewing || status_.server_unanswered || any_join_request(status_)) return {};
  Question q{"접속 코드 재발급",
             "이전 번호로 새로 접속할 수 없게 됩니다.\n진행 중인 상담과 상담원이 저장한 PC 기록은 유지됩니다.\n"
             "새 코드를 발급할까요?"};
  const auto generation = session_generation_;
  std::weak_ptr<int> alive = alive_;
  view_.ask(std::move(q), [this, alive, generation](bool yes) {
    // The answer counts only while the session it was asked for still runs.
    if (!yes || alive.expired() || !session_ || session_generation_ != generation) return;
    auto r = send_session_command("renew");
    if (!r) show_error(r.error());
  });
  return {};
}

Status WindowLogic::approve_clicked() {
  const auto* line = selected_line();
  if (line && line->join_requested) return send_session_command("approve");
  if (!customer_session()) return send_session_command("request");
  if (!line) return {};
  if (line->control_requested) return send_session_command("control");
  if (line->can_take_control && !line->controlling) return send_session_command("control");
  return {};
}

Status WindowLogic::refuse_clicked() {
  const auto* line = selected_line();
  if (line && line->screen_wait) return send_session_command("cancel-connect");
  if (line && line->join_requested) return send_session_command("reject");
  if (line && line->control_requested) return send_session_command("deny-control");
  return send_session_command("revoke");
}

void WindowLogic::back_to_home_page() {
  show_page(home_page_);
  if (home_page_ == page::kWaiting && !stopped_by_user_ && !setup_.tray) {
    auto r = start_session(true);
    if (!r) show_error(r.error());
  }
}

// ---------------------------------------------------------------------------------------------
// Pages

bool WindowLogic::operator_session_valid() const {
  if (setup_.tray || !sign_in_.present) return false;
  auto origin = operator_login_origin(setup_.server);
  if (!origin || *origin != sign_in_.origin) return false;
  const auto now = setup_.clock->system_now_ms();
  return now >= 0 && static_cast<std::uint64_t>(now) < sign_in_.expires;
}

void WindowLogic::show_page(int p) {
  const int previous = page_;
  if (previous == page::kNotes && p != page::kNotes) pages_.notes_flush();
  if (p != page::kReceive) pages_.drop_pending_batch_offer();
  view_.accept_drops(p == page::kSession);
  if (previous == page::kSettings && p != page::kSettings) {
    (void)view_.take_secret(wid::kNewPassword);
    (void)view_.take_secret(wid::kConfirmPassword);
  }
  if (previous == page::kSignIn && p != page::kSignIn) {
    (void)view_.take_secret(wid::kSignInPassword);
    view_.set_text(wid::kEmail, "");
  }
  page_ = p;
  if (p == page::kWaiting || p == page::kConnect) home_page_ = p;
  view_.show_page(p);

  const bool running = session_.has_value();
  const bool customer = running && session_->customer;
  const bool agent_here = running && !customer && !setup_.tray;
  view_.set_visible(wid::kGetSupport, !running);
  view_.set_visible(wid::kSettings, !running);
  for (int id : {wid::kAgentHeader, wid::kGiveSupport, wid::kRecent, wid::kHistory})
    view_.set_visible(id, !running && !setup_.tray);
  for (int id : {wid::kCurrentSession, wid::kFileTransfer, wid::kEndSupport}) view_.set_visible(id, running);
  view_.set_visible(wid::kSessionNotes, agent_here);
  view_.set_enabled(wid::kSessionNotes, status_.peer_label != nullptr);
  view_.set_visible(wid::kLastNotes, (p == page::kConnect || p == page::kBook) && last_label_ != nullptr);
  view_.set_visible(wid::kNewSupportWindow, agent_here);
  view_.set_visible(wid::kDiagnostics, agent_here);

  view_.set_text(wid::kHeaderSide, running ? "현재 상담" : kVersionLine);
  view_.set_text(wid::kCurrentSession, customer ? "지원 상태" : "원격 상담");
  view_.set_visible(wid::kNotices,
                    p == page::kWaiting || p == page::kConnect || p == page::kSettings || p == page::kSignIn);
  view_.set_text(wid::kHeaderTitle, header_title(p, setup_.tray, customer));
  view_.set_text(wid::kHeaderStatus, p == page::kWaiting && !running ? "연결 전" : "");
  view_.set_text(wid::kStatusLine, "");

  if (p == page::kWaiting) {
    std::string name = driver_.computer_name().value_or("내 PC");
    view_.set_text(wid::kComputerName, name + "    ·    현재 사용 중인 PC");
    view_.set_visible(wid::kInstalledHint, setup_.tray);
    if (setup_.tray) {
      view_.set_text(wid::kPageZeroTitle, "설치형 호스트");
      view_.set_text(wid::kPageZeroHint, "장치 비밀번호를 설정하면 이 PC에서 상담원의 접속을 기다립니다.");
      view_.set_text(wid::kPageZeroIdCaption, "고정 PC ID");
      view_.set_text(wid::kPageZeroId, device_.pc_id ? std::string_view(*device_.pc_id) : kNoPcIdText);
      view_.set_text(wid::kStartWaiting, "접속 대기 시작");
      view_.set_text(wid::kInstalledHint, "접속 설정에서 장치 비밀번호를 관리하세요.");
    }
  }
  pages_.refresh_login_state();
  if (page_ != p) return;
  if (p == page::kConnect) {
    pages_.set_connect_hint(pc_id_tab_);
    view_.set_visible(wid::kReconnectCard, false);
    auto r = pages_.refresh_connect_page();
    if (!r) view_.set_text(wid::kStatusLine, r.error().text());
  }
  view_.focus(focus_of(p, previous));
}

Status WindowLogic::history_show_page(int wanted) {
  if (operator_session_valid()) {
    if (wanted == page::kBook) {
      show_page(page::kBook);
      return pages_.book_open();
    }
    if (wanted == page::kHistory) {
      show_page(page::kHistory);
      return pages_.history_open();
    }
    show_page(page::kConnect);
    return {};
  }
  page_after_sign_in_ = wanted;
  auto origin = operator_login_origin(setup_.server);
  if (!origin) return std::unexpected(origin.error());
  return show_sign_in(*origin, false);
}

Status WindowLogic::show_sign_in(std::string origin, bool connect_after) {
  view_.set_text(221, "로그인 서버   " + origin);
  sign_in_origin_ = std::move(origin);
  connect_after_sign_in_ = connect_after;
  pages_.enable_login_form(true);
  show_page(page::kSignIn);
  return {};
}

std::string WindowLogic::normalized_server() const {
  auto url = validate_signaling_url(setup_.server);
  return url ? url->href : setup_.server;
}

void WindowLogic::show_error(const Error& error) { view_.set_text(wid::kStatusLine, error.text()); }

// ---------------------------------------------------------------------------------------------
// Caches

void WindowLogic::refresh_caches(std::function<void()> then) {
  struct Found {
    std::optional<SignInCache> sign_in;
    std::optional<DeviceCache> device;
  };
  const std::string server = setup_.server;
  const bool tray = setup_.tray;
  WindowDriver* driver = &driver_;
  submit_job<Found>(
      jobs_, alive_,
      [server, tray, driver]() {
        Found f;
        SignInCache c;
        if (auto origin = operator_login_origin(server)) {
          c.origin = *origin;
          auto login = driver->load_login(*origin);
          if (login && *login) {
            c.present = true;
            c.name = (*login)->name;
            c.email = (*login)->email;
            c.expires = (*login)->expires;
          }
        }
        f.sign_in = std::move(c);
        if (tray) {
          DeviceCache d;
          auto device = driver->device_store(DeviceUpdate::load_only());
          auto url = validate_signaling_url(server);
          if (device && url) {
            d.pc_id = derive_pc_id(device->secret.view(), url->origin);
            d.has_password = device->password.has_value();
          }
          f.device = std::move(d);
        }
        return f;
      },
      [this, then = std::move(then)](Found f) {
        if (f.sign_in) sign_in_ = std::move(*f.sign_in);
        if (f.device) device_ = std::move(*f.device);
        if (then) then();
      });
}

void WindowLogic::sign_in_changed() {
  refresh_caches([this] { pages_.refresh_login_state(); });
}

// ---------------------------------------------------------------------------------------------
// Connect and start waiting

Status WindowLogic::start_session(bool customer) {
  if (!customer && setup_.tray) return fail(std::string(kInstalledHostAgentText));
  if (!customer && job_) return fail(std::string(kAccountJobPendingText));
  if (session_ || start_pending_) return {};
  const std::string target = read_connect_target(view_.text(wid::kConnectTarget));
  if (!customer && !is_agent_target(target)) {
    view_.focus(wid::kConnectTarget);
    return fail(std::string(pc_id_tab_ ? kBadPcIdText : kBadCodeText));
  }
  auto url = validate_signaling_url(setup_.server);
  if (!url) return std::unexpected(url.error());
  const std::string server = url->href;
  const std::string id_origin = url->origin;
  WindowDriver* driver = &driver_;

  if (!customer) {
    auto origin = operator_login_origin(server);
    if (!origin) return std::unexpected(origin.error());
    const bool typed = !view_.is_empty(wid::kConnectPassword);
    const bool save = view_.checked(wid::kRememberPassword);
    start_pending_ = true;
    view_.set_enabled(wid::kConnect, false);
    const std::string login_origin = *origin;
    submit_job<Result<AgentFound>>(
        jobs_, alive_,
        [driver, login_origin, target, server, typed, save]() -> Result<AgentFound> {
          AgentFound found;
          auto login = driver->load_login(login_origin);
          if (!login) return std::unexpected(login.error());
          if (!*login) return found;
          found.signed_in = true;
          if (is_pc_id(target)) {
            auto contacts = driver->load_contacts();
            if (!contacts) return std::unexpected(contacts.error());
            for (const auto& c : *contacts) {
              if (c.address != target || c.server != server) continue;
              found.label = profile_contact_label(c, *contacts, 44);
              if (save && !typed) {
                auto saved = driver->open_saved_password(c);
                if (!saved) return std::unexpected(saved.error());
                found.saved = std::move(*saved);
              }
              break;
            }
          }
          return found;
        },
        [this, target, server, login_origin](Result<AgentFound> found) {
          start_pending_ = false;
          view_.set_enabled(wid::kConnect, true);
          if (!found) return show_error(found.error());
          if (!found->signed_in) {
            page_after_sign_in_ = page::kConnect;
            auto r = show_sign_in(login_origin, true);
            if (!r) show_error(r.error());
            return;
          }
          auto field = pages_.update_password_field(false);
          if (!field) return show_error(field.error());
          Prepared p;
          p.request.target = target;
          p.request.server = server;
          // The typed password goes into the request; the edit and its undo history are emptied.
          SecretString typed_password = view_.take_secret(wid::kConnectPassword);
          p.request.password = SecretBytes(ByteView(
              reinterpret_cast<const unsigned char*>(typed_password.view().data()), typed_password.view().size()));
          p.request.customer = false;
          p.request.saved_password = std::move(found->saved);
          p.request.save_password = view_.checked(wid::kRememberPassword) && !p.request.password.empty();
          p.title_label = found->label ? *found->label : target;
          offline_code_.reset();
          stopped_by_user_ = false;
          auto started = start_prepared(std::move(p));
          if (!started) show_error(started.error());
        });
    return {};
  }

  const bool tray = setup_.tray;
  start_pending_ = true;
  view_.set_enabled(wid::kStartWaiting, false);
  submit_job<Result<CustomerFound>>(
      jobs_, alive_,
      [driver, server, id_origin, tray]() -> Result<CustomerFound> {
        CustomerFound found;
        auto lock = driver->take_listener_lock();
        if (!lock) return std::unexpected(lock.error());
        found.lock = std::move(*lock);
        // From here every return drops `found`, and with it the lock.
        auto device = driver->device_store(DeviceUpdate::load_only());
        if (!device) return std::unexpected(device.error());
        if (tray) {
          auto enrolled = driver->host_enrolled(server, *device);
          if (!enrolled) return std::unexpected(enrolled.error());
          if (!*enrolled) return fail(std::string(kNotEnrolledText));
        }
        found.pc_id = derive_pc_id(device->secret.view(), id_origin);
        found.offline_code = driver->read_offline_code(*found.pc_id);
        found.device = std::move(*device);
        return found;
      },
      [this, target, server](Result<CustomerFound> found) {
        start_pending_ = false;
        view_.set_enabled(wid::kStartWaiting, true);
        if (!found) return show_error(found.error());
        offline_code_ = found->offline_code;
        stopped_by_user_ = false;
        const bool password_access = found->device && found->device->password.has_value();
        device_.pc_id = found->pc_id;
        device_.has_password = password_access;
        if (setup_.tray && !password_access) return show_error(Error(std::string(kNoPasswordAccessText)));
        Prepared p;
        p.request.target = target;
        p.request.server = server;
        p.request.device = std::move(found->device);
        p.request.customer = true;
        p.lock = std::move(found->lock);
        p.pc_id = found->pc_id;
        p.password_access = password_access;
        auto started = start_prepared(std::move(p));
        if (!started) show_error(started.error());
      });
  return {};
}

Status WindowLogic::start_prepared(Prepared prepared) {
  const bool customer = prepared.request.customer;
  (void)view_.take_secret(wid::kConnectPassword);
  auto [commands, command_rx] = make_queue<CallEvent>(kSessionCommandCapacity);
  auto [stop, stop_rx] = StopSignal::create();
  SessionView initial;
  if (!customer) initial.code = prepared.request.target;
  // The clipboard choice carries over from the window's earlier sessions.
  initial.clipboard_off = clipboard_off_;
  auto [view_tx, view_rx] = make_watch<SessionView>(initial);
  status_ = initial;
  if (!view_.start_poll_timer()) return fail(std::string(kPollTimerText));

  auto open_dialogs = std::make_shared<std::atomic<int>>(0);
  SessionStart start;
  start.request = std::move(prepared.request);
  start.password_access = prepared.password_access;
  start.stop = std::move(stop_rx);
  start.commands = commands;
  start.command_rx = std::move(command_rx);
  start.open_dialogs = open_dialogs;
  if (!customer) {
    start.viewer = true;
    start.title_label = prepared.title_label;
    start.viewer_stop = stop.clone();
    start.viewer_view = view_tx.subscribe();
  }
  start.view = std::move(view_tx);

  session_.emplace(RunningSession{std::move(prepared.lock), std::move(prepared.pc_id), std::move(commands),
                                  std::move(stop), std::move(view_rx), prepared.password_access, customer,
                                  std::move(open_dialogs)});
  ++session_generation_;
  selected_.reset();
  ending_ = false;
  invite_mode_ = false;
  driver_.spawn_session(std::move(start));

  view_.set_title(customer ? std::string("Tirnavelo · 지원받기")
                           : "Tirnavelo · " + prepared.title_label + " · 지원하기");
  view_.set_text(wid::kEndSupport, "지원 종료");
  show_page(page::kSession);
  pages_.fill_participants();
  pages_.refresh_status();
  return {};
}

void WindowLogic::release_session() {
  session_.reset();
  ++session_generation_;
  viewer_ = false;
  invite_mode_ = false;
}

void WindowLogic::viewer_opened() {
  if (!session_ || session_->customer) return;
  viewer_ = true;
  if (page_ != page::kSession) show_page(page::kSession);
  view_.hide_window();
}

void WindowLogic::viewer_closed() { viewer_ = false; }

void WindowLogic::shutdown_requested() {
  ending_confirmed_ = true;
  if (!session_) {
    view_.close_window();
    return;
  }
  session_->stop.set(true);
  shutdown_deadline_ = setup_.clock->now() + kShutdownWait;
}

void WindowLogic::confirm_ending() {
  if (!setup_.tray) return;
  ending_confirmed_ = true;
  view_.post_command(wid::kClose);
}

// ---------------------------------------------------------------------------------------------
// The poll and the session's end

void WindowLogic::poll() {
  if (shutdown_deadline_ && setup_.clock->now() >= *shutdown_deadline_) {
    // The session did not end in time: the window closes anyway.
    shutdown_deadline_.reset();
    release_session();
    view_.stop_poll_timer();
    view_.close_window();
    return;
  }
  if (!session_) {
    view_.stop_poll_timer();
    return;
  }
  auto& s = *session_;
  const bool closed = s.view.is_closed();
  if (!closed && !s.view.has_changed()) return;
  SessionView copy = s.view.get_and_update();
  if (closed || copy.ended) {
    session_ended(std::move(copy));
    return;
  }
  clipboard_off_ = copy.clipboard_off;

  if (s.customer && copy.renew_offered && !copy.code.empty() && s.pc_id &&
      (!offline_code_ || *offline_code_ != copy.code)) {
    offline_code_ = copy.code;
    write_offline_code(*s.pc_id, copy.code);
  }
  if (s.customer && page_ == page::kSession && !any_join_request(status_)) {
    for (const auto& p : copy.participants) {
      if (!p.join_requested) continue;
      selected_ = p.key;
      view_.restore_window();
      break;
    }
  }
  const bool same = same_participants(status_, copy);
  const auto previous_label = status_.peer_label;
  status_ = std::move(copy);
  if (status_.peer_label && !status_record_equal(status_.peer_label, previous_label)) {
    view_.set_title("Tirnavelo · " + status_.peer_label->label + " · 지원하기");
    view_.set_enabled(wid::kSessionNotes, true);
    view_.broadcast_notes_changed();
    if (page_ == page::kNotes) {
      auto r = pages_.notes_show_session(status_.peer_label);
      if (!r) show_error(r.error());
    }
  }
  if (setup_.tray) {
    auto [text, balloon] = tray_tooltip(status_);
    view_.set_tooltip(text, balloon);
  }
  if (!same) {
    if (session_->customer) {
      const bool controlled = std::any_of(status_.participants.begin(), status_.participants.end(),
                                          [](const ParticipantView& p) { return p.controlling; });
      view_.set_title(controlled ? "Tirnavelo · 원격 제어 중 · 열어서 중지" : "Tirnavelo · 지원받기");
    }
    pages_.fill_participants();
  }
  pages_.refresh_status();
}

void WindowLogic::write_offline_code(const std::string& pc_id, const std::string& code) {
  WindowDriver* driver = &driver_;
  const auto generation = session_generation_;
  submit_job<Status>(
      jobs_, alive_, [driver, pc_id, code]() { return driver->write_offline_code(pc_id, code); },
      [this, generation](Status written) {
        if (session_generation_ != generation) return;  // its session has ended
        if (!written) view_.set_text(wid::kStatusLine, kOfflineCodeNotSavedText);
      });
}

void WindowLogic::session_ended(SessionView copy) {
  std::string text = copy.notice.empty() ? std::string(kConnectionEndedText) : copy.notice;
  const bool agent = !session_->customer;
  if (agent) view_.broadcast_notes_changed();
  auto label = copy.peer_label ? copy.peer_label : status_.peer_label;
  release_session();
  view_.stop_poll_timer();
  if (ending_confirmed_) {
    shutdown_deadline_.reset();
    view_.post_command(wid::kClose);
    return;
  }
  if (agent) {
    if (label || ending_) {
      pc_id_tab_ = false;
      view_.set_text(wid::kConnectTarget, "");
    }
    if (label) last_label_ = label;
  }
  (void)view_.take_secret(wid::kConnectPassword);
  status_ = SessionView{};
  selected_.reset();
  // The sign-in decides the page: read it again first.
  const auto generation = session_generation_;
  refresh_caches([this, text = std::move(text), agent, label, generation] {
    if (session_ || session_generation_ != generation) return;  // a new session has started
    view_.set_title(kIdleWindowTitle);
    const bool valid = operator_session_valid();
    show_page(agent && valid ? page::kConnect : page::kWaiting);
    if (agent) view_.restore_window();
    if (setup_.tray) view_.set_tooltip("접속 대기 중지", false);
    auto field = pages_.update_password_field(false);
    if (!field) return show_error(field.error());
    if (agent && valid && !mentions_password(text)) {
      Status r;
      if (from_book_) {
        r = pages_.book_reload();
        if (r) show_page(page::kBook);
      } else if (label) {
        r = pages_.book_refresh(label);
      }
      from_book_ = false;
      if (!r) return show_error(r.error());
    }
    from_book_ = false;
    view_.set_text(wid::kStatusLine, text);
  });
}

// ---------------------------------------------------------------------------------------------
// Sign-in and sign-out

Status WindowLogic::start_sign_in() {
  const std::string typed_email = view_.text(wid::kEmail);
  const std::string email(trim_white_space(typed_email));
  if (email.empty()) return fail(std::string(kEmailMissingText));
  SecretString password = view_.take_secret(wid::kSignInPassword);
  if (password.empty()) {
    view_.focus(wid::kSignInPassword);
    return fail(std::string(kPasswordMissingText));
  }
  pages_.enable_login_form(false);
  view_.focus(wid::kSignInCancel);
  view_.set_text(wid::kStatusLine, kCheckingAccountText);
  auto shared_password = std::make_shared<SecretString>(std::move(password));
  WindowDriver* driver = &driver_;
  start_account_job([driver, origin = sign_in_origin_, email, shared_password]() -> JobResult {
    auto login = driver->sign_in(origin, email, std::move(*shared_password));
    if (!login) return login.error();
    return std::move(*login);
  });
  return {};
}

Status WindowLogic::start_sign_out() {
  auto origin = operator_login_origin(setup_.server);
  if (!origin) return std::unexpected(origin.error());
  view_.set_enabled(wid::kSignOut, false);
  (void)view_.take_secret(wid::kConnectPassword);
  view_.set_text(wid::kStatusLine, kSigningOutText);
  WindowDriver* driver = &driver_;
  start_account_job([driver, origin = *origin]() -> JobResult {
    auto text = driver->sign_out(origin);
    if (!text) return text.error();
    return std::move(*text);
  });
  return {};
}

void WindowLogic::start_account_job(std::function<JobResult()> work) {
  auto [slot, taker] = make_oneshot<JobResult>();
  job_.emplace(std::move(taker));
  std::weak_ptr<int> alive = alive_;
  driver_.spawn_account_job(std::move(work), std::move(slot), [this, alive] {
    if (!alive.expired()) take_job_result();
  });
}

void WindowLogic::abandon_job() { job_.reset(); }

void WindowLogic::take_job_result() {
  if (!job_) return;
  auto result = job_->try_recv();
  if (!result) return;
  job_.reset();
  if (page_ == page::kSignIn) {
    pages_.enable_login_form(true);
    view_.focus(wid::kSignInPassword);
  } else {
    pages_.refresh_login_state();
    view_.broadcast_sign_in_changed();
  }
  if (auto* text = std::get_if<std::string>(&*result)) {
    view_.set_text(wid::kStatusLine, *text);
    refresh_caches([this] { pages_.refresh_login_state(); });
    return;
  }
  if (auto* error = std::get_if<Error>(&*result)) {
    show_error(*error);
    refresh_caches([this] { pages_.refresh_login_state(); });
    return;
  }
  auto login = std::make_shared<Login>(std::move(std::get<Login>(*result)));
  WindowDriver* driver = &driver_;
  submit_job<Result<SignInCache>>(
      jobs_, alive_,
      [driver, login]() -> Result<SignInCache> {
        auto stored = driver->store_login(*login);
        if (!stored) return std::unexpected(stored.error());
        return SignInCache{true, login->origin, login->name, login->email, login->expires};
      },
      [this](Result<SignInCache> stored) {
        if (!stored) {
          // The sign-in stays out of the profile, so the window stays signed out.
          show_error(stored.error());
          return;
        }
        sign_in_ = std::move(*stored);
        view_.broadcast_sign_in_changed();
        pages_.refresh_login_state();
        auto shown = history_show_page(page_after_sign_in_);
        if (!shown) show_error(shown.error());
        if (connect_after_sign_in_) {
          connect_after_sign_in_ = false;
          auto started = start_session(false);
          if (!started) show_error(started.error());
        }
      });
}

// ---------------------------------------------------------------------------------------------
// Page 4: device password

void WindowLogic::set_settings_busy(bool busy) {
  for (int id : {wid::kSavePassword, wid::kPasswordOff, wid::kSettingsBack}) view_.set_enabled(id, !busy);
  if (!busy) view_.set_enabled(wid::kPasswordOff, device_.has_password);
}

Status WindowLogic::open_settings() {
  auto url = validate_signaling_url(setup_.server);
  WindowDriver* driver = &driver_;
  std::optional<std::string> id_origin;
  if (url) id_origin = url->origin;
  submit_job<Result<DeviceCache>>(
      jobs_, alive_,
      [driver, id_origin]() -> Result<DeviceCache> {
        auto device = driver->device_store(DeviceUpdate::load_only());
        if (!device) return std::unexpected(device.error());
        DeviceCache d;
        if (id_origin) d.pc_id = derive_pc_id(device->secret.view(), *id_origin);
        d.has_password = device->password.has_value();
        return d;
      },
      [this, url](Result<DeviceCache> device) {
        if (session_) return;
        if (!device) return show_error(device.error());
        device_ = std::move(*device);
        show_page(page::kSettings);
        if (!url) return show_error(url.error());
        view_.set_text(wid::kDeviceIdLine, "내 PC ID   " + device_.pc_id.value_or(""));
        view_.set_text(wid::kDeviceState,
                       device_.has_password
                           ? "사용 중 · 비밀번호로 접속한 상담원이 화면을 제어하고 파일을 복사할 수 있습니다."
                           : "사용 안 함 · 켜면 비밀번호로 접속한 상담원이 화면을 제어하고 파일을 복사할 수 있습니다.");
        view_.set_enabled(wid::kPasswordOff, device_.has_password);
      });
  return {};
}

Status WindowLogic::save_device_password() {
  // Both edits are read into wiped buffers and emptied at once, whatever follows.
  SecretString first = view_.take_secret(wid::kNewPassword);
  SecretString second = view_.take_secret(wid::kConfirmPassword);
  if (!device_password_acceptable(first.view())) return fail(std::string(kPasswordTooShortText));
  if (first.view() != second.view()) return fail(std::string(kPasswordsDifferText));
  auto url = validate_signaling_url(setup_.server);
  if (!url) return std::unexpected(url.error());
  const std::string server = url->href;
  auto password = std::make_shared<SecretString>(std::move(first));
  WindowDriver* driver = &driver_;
  set_settings_busy(true);
  submit_job<Status>(
      jobs_, alive_,
      [driver, server, password]() -> Status {
        auto lock = driver->take_listener_lock();
        if (!lock) return std::unexpected(lock.error());
        // The lock is released when this job returns, on every path.
        auto removed = driver->save_enrollment(server, nullptr);
        if (!removed) return removed;
        auto bytes = password->view();
        auto verifier = driver->new_verifier(
            ByteView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        if (!verifier) return std::unexpected(verifier.error());
        auto device = driver->device_store(DeviceUpdate::set_password(*verifier));
        if (!device) return std::unexpected(device.error());
        return driver->save_enrollment(server, &*device);
      },
      [this](Status saved) {
        set_settings_busy(false);
        if (!saved) return show_error(saved.error());
        device_.has_password = true;
        show_page(page::kWaiting);
        auto started = start_session(true);
        if (!started) show_error(started.error());
      });
  return {};
}

Status WindowLogic::turn_password_off() {
  auto url = validate_signaling_url(setup_.server);
  if (!url) return std::unexpected(url.error());
  const std::string server = url->href;
  WindowDriver* driver = &driver_;
  set_settings_busy(true);
  submit_job<Status>(
      jobs_, alive_,
      [driver, server]() -> Status {
        auto lock = driver->take_listener_lock();
        if (!lock) return std::unexpected(lock.error());
        auto removed = driver->save_enrollment(server, nullptr);
        if (!removed) return removed;
        auto device = driver->device_store(DeviceUpdate::clear_password());
        if (!device) return std::unexpected(device.error());
        return {};
      },
      [this](Status done) {
        set_settings_busy(false);
        if (!done) return show_error(done.error());
        device_.has_password = false;
        show_page(page::kWaiting);
        view_.set_text(wid::kStatusLine, kPasswordOffText);
      });
  return {};
}

}  // namespace tir
