#include "ui/pages/session_page.h"

#include <algorithm>

#include "base/utf8.h"
#include "files/batch.h"
#include "files/names.h"
#include "files/transfers.h"
#include "profile/contacts.h"
#include "ui/control_table.h"
#include "ui/logic/window_logic.h"
#include "viewer/viewer_toolbar.h"

namespace tir {

namespace {

constexpr std::string_view kNoCode = "----  ----";

bool is_ascii_code(std::string_view code) {
  return code.size() == 8 && std::all_of(code.begin(), code.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x80;
         });
}

std::string two_digits(std::uint64_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

// The first line of a text (to the first line feed, a trailing carriage return removed).
std::string_view first_line(std::string_view text) {
  auto lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool has_offer(const ParticipantView& p) { return p.file_offer != nullptr || p.batch_offer != nullptr; }

// Controls of the session page itself: they show only while page 1 is shown.
bool session_page_control(int id) {
  const auto* rec = ui_find_control(id);
  return rec != nullptr && rec->page == 1;
}

class Builder {
 public:
  explicit Builder(int page) : page_(page) {}
  void text(int id, std::string t) { m_[id].text = std::move(t); }
  void shown(int id, bool on) {
    // Over the diagnostics and receive pages the session page's controls stay hidden.
    if (on && session_page_control(id) && page_ != page::kSession) on = false;
    m_[id].shown = on;
  }
  void enabled(int id, bool on) { m_[id].enabled = on; }
  std::map<int, PageControl> take() { return std::move(m_); }

 private:
  int page_;
  std::map<int, PageControl> m_;
};

}  // namespace

const std::vector<ApprovalPlace>& approval_layout_places() {
  static const std::vector<ApprovalPlace> places = {
      {134, 52, 174, 650, 40, kFontTitle}, {135, 52, 115, 650, 47, kFontBold}, {136, 52, 323, 212, 44, kFontBold},
      {137, 278, 323, 142, 44, kFontBody}, {258, 52, 228, 645, 75, kFontBody},
  };
  return places;
}

std::string code_text(std::string_view code) {
  if (!is_ascii_code(code)) return std::string(kNoCode);
  return std::string(code.substr(0, 4)) + "  " + std::string(code.substr(4));
}

std::string shown_text(std::string_view text, bool multi_line) { return shown_peer_text(text, multi_line); }

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < text.size() && count < n) {
    const auto ch = utf8_decode(text, at);
    at += ch.size == 0 ? 1 : ch.size;
    ++count;
  }
  return std::string(text.substr(0, at));
}

const ParticipantView* participant_by_key(const SessionView& view, const std::optional<std::string>& key) {
  if (!key) return nullptr;
  for (const auto& p : view.participants)
    if (p.key == *key) return &p;
  return nullptr;
}

SessionPageModel session_page_model(const SessionPageInput& in) {
  SessionPageModel out;
  if (in.view == nullptr) return out;
  out.ran = true;
  const SessionView& v = *in.view;
  Builder b(in.page);

  const ParticipantView* sel = participant_by_key(v, in.selected);
  const bool customer = in.customer;
  const bool agent = !customer;
  const bool customer_page = customer && in.page == page::kSession;
  const bool single_request = customer_page && v.participants.size() == 1 && v.participants[0].join_requested;
  const bool no_server = v.server_unanswered || v.code.empty();
  const ParticipantView* controller = nullptr;
  std::size_t viewers = 0;
  std::size_t pending = 0;
  for (const auto& p : v.participants) {
    if (p.controlling && !controller) controller = &p;
    if (p.viewing) ++viewers;
    if (p.join_requested || p.control_requested || has_offer(p)) ++pending;
  }
  const bool any_viewing = viewers > 0;
  const bool sharing =
      customer && !single_request && !v.participants.empty() && !in.invite_mode && any_viewing && !no_server;
  const bool expired = customer && v.code_left && *v.code_left == 0;
  const bool has_participants = !v.participants.empty();
  const std::string sel_name = sel ? shown_text(sel->name) : std::string();

  // Sidebar on the customer page.
  if (in.page == page::kSession && customer) {
    b.text(wid::kEndSupport, has_participants ? "지원 종료" : "대기 중지");
    const bool agent_buttons = !has_participants && !in.tray;
    for (int id : {wid::kSettings, wid::kGiveSupport, wid::kAgentHeader, wid::kRecent, wid::kHistory})
      b.shown(id, agent_buttons);
    b.shown(wid::kFileTransfer, !agent_buttons);
    b.shown(wid::kSignInSide, agent_buttons && !in.signed_in);
  }
  b.shown(wid::kCopyPcId, customer_page && !single_request && !no_server && !sharing);
  b.shown(wid::kClipboardSwitch,
          in.page == page::kSession && !single_request && v.clipboard_available && sel && any_viewing);
  b.enabled(wid::kClipboardSwitch, !in.ending);
  b.text(wid::kClipboardSwitch, v.clipboard_off ? "클립보드 켜기" : "클립보드 끄기");
  b.shown(wid::kPause, customer_page && (v.paused || any_viewing));
  b.text(wid::kPause, v.paused ? "원격지원 재개" : "일시정지");
  b.text(wid::kDiagnostics, agent && v.relayed ? "연결 진단 · TURN 중계 중" : "연결 진단");
  b.shown(wid::kDiagnostics, agent);
  b.enabled(wid::kFileTransfer, sel && !v.paused && !in.ending && sel->files_ready);
  b.text(wid::kHeaderSide, in.password_access ? "비밀번호 접속 허용 중" : "원격 지원");

  // Header status.
  {
    std::optional<std::uint64_t> approval = customer ? (sel ? sel->approval_left : std::nullopt) : v.approval_left;
    std::string t;
    if (in.ending || in.ending_confirmed) {
      t = "지원 종료 중";
    } else if (no_server && customer && (v.server_unanswered || !v.notice.empty())) {
      t = "오프라인 · 다시 연결 중";
    } else if (no_server && !v.host_waits_for_user) {
      t = "서버 연결 확인 중";
    } else if (v.host_waits_for_user) {
      t = "호스트 연결됨 · 사용자 화면 대기";
    } else if (v.paused) {
      t = "일시정지 중";
    } else if (approval) {
      t = "승인 대기  ·  " + std::to_string(*approval) + "초 남음";
    } else if (pending > 0) {
      t = "확인할 요청 " + std::to_string(pending) + "건";
    } else if (sel && sel->screen_wait && *sel->screen_wait >= 15) {
      t = "화면 연결 지연  ·  " + std::to_string(*sel->screen_wait) + "초";
    } else if (sel && sel->screen_wait) {
      t = "화면 연결 중";
    } else if (v.control_pending) {
      t = "제어 승인 대기";
    } else if (!any_viewing && customer) {
      t = "상담원 대기 중";
    } else if (!any_viewing && has_participants) {
      t = "연결 중";
    } else if (!any_viewing) {
      t = "고객 승인 대기";
    } else {
      t = "연결됨  ·  " + std::to_string(viewers) + "명";
    }
    b.text(wid::kHeaderStatus, std::move(t));
  }
  b.enabled(wid::kEndSupport, !in.ending);

  if (in.page == page::kDiagnostics) {
    std::string t;
    if (v.paused) {
      t = "원격지원 일시정지 중";
    } else if (v.low_change) {
      t = "화면 변화가 적어 전송량을 줄였습니다.";
    } else {
      const std::string_view line = first_line(v.diagnostics);
      const auto run = line.find("   ");
      if (run != std::string_view::npos) {
        std::size_t end = run;
        while (end < line.size() && line[end] == ' ') ++end;
        t = std::string(line.substr(end));
      } else {
        t = "첫 연결 상태를 측정하고 있습니다…";
      }
    }
    b.text(192, std::move(t));
    b.text(193, v.diagnostics);
    b.enabled(wid::kCopyDiagnostics, !v.diagnostics.empty());
  }
  if (in.page == page::kReceive) {
    bool same = false;
    if (in.pending_batch && in.pending_batch_key) {
      const auto* p = participant_by_key(v, in.pending_batch_key);
      same = p && p->batch_offer.get() == in.pending_batch.get();
    }
    b.enabled(wid::kReceiveAll, !in.ending && same);
  }
  if (in.page == page::kNotes) {
    out.controls = b.take();
    out.approval_layout = single_request;
    return out;
  }
  const bool over_other_page = in.page == page::kDiagnostics || in.page == page::kReceive;

  out.approval_layout = single_request;
  b.shown(wid::kSessionFirst, !single_request);
  b.shown(131, !single_request);
  b.shown(wid::kCopyCode, !single_request);

  if (!over_other_page)
    b.text(wid::kHeaderTitle, single_request ? "원격지원 요청" : customer ? "지원받기" : "원격 상담");

  // Code label.
  {
    std::string t;
    if (no_server) {
      t = "서버 연결 확인 중";
    } else if (sharing) {
      t = v.paused ? "일시정지 중" : controller ? "현재 조작 중인 상담원" : "원격지원 중";
    } else if (v.code_left) {
      const std::uint64_t s = *v.code_left;
      t = s > 0 ? "내 접속 코드  ·  남은 시간 " + two_digits(s / 60) + ":" + two_digits(s % 60)
                : "접속 코드 만료 · 기존 연결 유지";
    } else if (customer) {
      t = "내 접속 코드";
    } else if (v.peer_label) {
      t = shown_text(shorten_for_display(v.peer_label->label, 24));
    } else {
      t = "고객 접속 코드";
    }
    b.text(wid::kSessionFirst, std::move(t));
  }
  b.shown(wid::kRenew, v.renew_offered && customer_page && !single_request && !sharing);
  b.enabled(wid::kRenew, !no_server && !v.renewing);
  {
    std::string t;
    if (sharing) {
      t = v.paused ? "입력 중지" : controller ? shown_text(first_chars(controller->name, 14)) : "이 PC";
    } else if (customer && no_server && in.offline_code) {
      t = code_text(*in.offline_code);
    } else if (no_server || expired) {
      t = std::string(kNoCode);
    } else {
      t = code_text(v.code);
    }
    b.text(131, std::move(t));
  }
  b.text(wid::kCopyCode, sharing ? "추가 초대" : v.renewing ? "발급 중" : expired ? "코드 재발급" : "코드 복사");
  b.enabled(wid::kCopyCode, v.code.size() == 8 && !no_server && !v.renewing);
  b.enabled(wid::kParticipants, has_participants);

  // File area.
  const bool files_shown = sel && !v.paused && sel->files_ready;
  for (int id : {144, 138, wid::kSendFiles, wid::kSendFolder, wid::kReceiveFiles, wid::kRetry, wid::kCancelTransfer})
    b.shown(id, files_shown);
  b.shown(wid::kRetry, files_shown && sel->retry_possible);
  b.shown(wid::kCancelTransfer, files_shown && (sel->sending || sel->receiving || has_offer(*sel)));
  b.shown(wid::kReceiveFiles, files_shown && has_offer(*sel));
  b.shown(258, !files_shown && !v.paused);

  // Participant block.
  b.shown(143, sel && !single_request);
  b.shown(wid::kParticipants, sel && !single_request);
  b.shown(257, !sel);
  if (no_server) {
    b.text(257, "서버 연결을 확인하고 있습니다. 잠시 기다려 주세요.");
  } else if (agent) {
    b.text(257, "고객이 이름과 공유 범위를 확인하면 원격 화면이 열립니다.");
  } else if (expired) {
    b.text(257, "코드 재발급을 누른 후 새 코드를 알려주세요.\r\n고정 PC ID는 그대로 사용할 수 있습니다.");
  } else {
    b.text(257, "코드를 네 자리씩 나누어 전화로 알려주세요.\r\n\r\n상담원이 접속을 요청하면 여기에 이름이 표시됩니다.");
  }

  // Title of the right column.
  {
    std::string t;
    if (single_request) {
      t = "원격지원을 허용할까요?";
    } else if (sel && sel->join_requested) {
      t = "원격지원 요청";
    } else if (sel && sel->screen_wait) {
      t = "승인 완료 · 화면 연결 중";
    } else if (sel && sel->control_requested) {
      t = "키보드·마우스 제어 요청";
    } else if (v.paused) {
      t = "일시정지 중";
    } else if (sel && sel->controlling) {
      t = "원격 제어 중";
    } else if (sel && sel->viewing) {
      t = "화면 공유 중";
    } else {
      t = "연결 안내";
    }
    b.text(134, std::move(t));
  }
  if (sel && sel->screen_wait) {
    b.text(258, "승인이 완료됐습니다. 연결이 늦어지면 양쪽 PC의 인터넷 상태를 확인하세요.");
  } else if (single_request) {
    b.text(258, "통화 중인 상담원이 맞는지 확인하세요. 상담원이 화면을 보고 마우스와 키보드를 조작합니다.\r\n"
                "복사한 텍스트와 파일도 주고받을 수 있습니다.");
  } else if (customer) {
    b.text(258, "화면 보기와 마우스·키보드 조작, 텍스트 복사 및 파일 전송을 함께 허용합니다.\r\n"
                "추가 참여자는 조작을 넘겨받아야 합니다.");
  } else {
    b.text(258, "화면이 열리면 왼쪽 메뉴에서 모니터와 화질을 선택할 수 있습니다.");
  }

  // Hand-over and the primary button.
  const bool handover = customer && sel && !v.paused && !sel->controlling && sel->can_take_control;
  const bool elsewhere = sel && sel->current_peer;
  b.shown(wid::kApprove, (sel && (sel->join_requested || sel->control_requested)) || handover ||
                             (agent && sel && sel->viewing && !elsewhere));
  {
    // In a single request the name is the one party's (it is the selection after the refill).
    const std::string name = single_request && !sel ? shown_text(v.participants[0].name) : sel_name;
    std::string t;
    if (single_request) {
      t = name + "  ·  상담원";
    } else if (sel && sel->join_requested) {
      t = name + " 님이 원격지원을 요청했습니다.";
    } else if (sel && sel->screen_wait && *sel->screen_wait >= 15) {
      const std::uint64_t n = *sel->screen_wait;
      t = "화면 연결이 지연되고 있습니다. " + std::to_string(n > 60 ? 0 : 60 - n) + "초 후 연결 시도를 종료합니다.";
    } else if (sel && sel->screen_wait) {
      t = "첫 화면을 준비하고 있습니다.";
    } else if (no_server) {
      t = "서버 응답을 기다리는 중입니다.";
    } else if (v.paused) {
      t = customer ? "화면을 가리고 입력과 파일 전송을 멈췄습니다." : "고객이 원격지원을 잠시 멈췄습니다.";
    } else if (sel && sel->control_requested) {
      t = name + " 님이 키보드·마우스 제어를 요청했습니다.";
    } else if (v.control_pending) {
      t = "고객에게 제어를 요청했습니다. 승인 대기 중입니다.";
    } else if (sel && sel->controlling) {
      t = customer ? name + " 님이 이 PC를 제어하고 있습니다." : "이 고객 PC를 제어할 수 있습니다.";
    } else if (sel && sel->viewing && customer) {
      t = controller ? name + " 님은 참여 중입니다. 조작을 넘길 수 있습니다."
                     : name + " 님이 화면을 보고 있습니다. 키보드와 마우스는 이 PC에서 조작합니다.";
    } else if (sel && sel->viewing) {
      t = elsewhere ? "다른 상담원이 조작 중이거나 담당자 지정을 기다리고 있습니다."
                    : "이전 버전입니다. 제어 요청을 눌러 주세요.";
    } else {
      t = customer ? "전화로 확인한 상담원의 요청을 승인하세요." : "고객이 원격지원을 허용하면 바로 시작합니다.";
    }
    b.text(135, std::move(t));
  }
  {
    std::string t;
    if (sel && sel->join_requested) {
      t = "원격지원 허용";
    } else if (!handover || (sel && sel->control_requested)) {
      if (customer) {
        t = "제어 허용";
      } else if (sel && sel->controlling) {
        t = "제어 중";
      } else if (v.control_pending) {
        t = "승인 대기 중";
      } else {
        t = "제어 요청";
      }
    } else {
      t = controller ? "조작 넘기기" : "조작 맡기기";
    }
    b.text(wid::kApprove, std::move(t));
    bool on = false;
    if (in.ending) {
      on = false;
    } else if (sel && sel->join_requested) {
      on = !(sel->approval_left && *sel->approval_left == 0);
    } else {
      on = sel && sel->viewing && !sel->controlling && !v.paused && !v.control_pending;
    }
    b.enabled(wid::kApprove, on);
  }
  {
    const bool waiting = sel && sel->screen_wait;
    const bool asked = sel && (sel->join_requested || sel->control_requested);
    b.text(wid::kRefuse, waiting ? "연결 취소" : asked ? "거절" : "제어 회수");
    if (in.ending) {
      b.enabled(wid::kRefuse, false);
      b.shown(wid::kRefuse, customer && (waiting || asked || controller));
    } else if (agent || waiting || asked) {
      b.shown(wid::kRefuse, customer);
      b.enabled(wid::kRefuse, customer);
    } else {
      b.shown(wid::kRefuse, controller != nullptr);
      b.enabled(wid::kRefuse, controller != nullptr);
    }
  }

  // File buttons.
  const bool file_base = sel && !in.ending;
  b.enabled(wid::kSendFiles, file_base && sel->files_ready && !sel->sending);
  b.enabled(wid::kSendFolder, file_base && sel->files_ready && !sel->sending);
  if (v.clipboard_off) {
    b.text(144, "파일 전송  ·  클립보드 꺼짐");
  } else if (!sel) {
    b.text(144, "파일 전송");
  } else if (sel->peer_clipboard_off) {
    b.text(144, "파일 전송  ·  상대방 클립보드 꺼짐");
  } else if (sel->file_clipboard_ready) {
    b.text(144, "파일 전송  ·  탐색기 Ctrl+C / Ctrl+V");
  } else {
    b.text(144, "파일 전송");
  }
  b.enabled(wid::kRetry, file_base && sel->retry_possible);
  b.enabled(wid::kReceiveFiles, file_base && has_offer(*sel));
  b.enabled(wid::kCancelTransfer, file_base && (sel->sending || sel->receiving || has_offer(*sel)));
  b.text(138, sel && !sel->file_text.empty() ? shown_text(sel->file_text, true)
                                             : std::string("파일이나 폴더를 이 창에 끌어 놓으세요."));

  // Footer hint.
  if (!over_other_page) {
    std::string t;
    const bool sel_plain = !sel || (!sel->join_requested && !sel->control_requested && !has_offer(*sel));
    if (v.server_unanswered) {
      t = "서버에서 응답이 없습니다. 연결이 확인될 때까지 이전 코드를 사용하지 마세요.";
    } else if (sel && sel->screen_wait) {
      t = "화면 연결을 기다리고 있습니다. 다시 승인할 필요가 없습니다.";
    } else if (pending > 0 && sel_plain) {
      t = "참가자 목록에서 새 요청을 확인하세요.";
    } else if (customer && sel && sel->join_requested) {
      t = "모르는 상담원이 요청했다면 거절하세요.";
    } else if (!v.notice.empty()) {
      t = v.notice;
    } else if (expired && !any_viewing) {
      t = "코드를 재발급해 상담원에게 알려주세요.";
    } else if (customer && !any_viewing && !v.code.empty() && !no_server) {
      t = "전화로 위 코드를 상담원에게 알려주세요.";
    }
    b.text(wid::kStatusLine, std::move(t));
  }
  out.controls = b.take();
  return out;
}

ParticipantLines participant_lines(const SessionView& view, const std::optional<std::string>& kept) {
  ParticipantLines out;
  const auto& lines = view.participants;
  int chosen = -1;
  if (kept) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].key == *kept) {
        chosen = static_cast<int>(i);
        break;
      }
  }
  if (chosen < 0) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].join_requested || lines[i].control_requested || has_offer(lines[i])) {
        chosen = static_cast<int>(i);
        break;
      }
  }
  if (chosen < 0 && !lines.empty()) chosen = 0;
  for (const auto& p : lines) {
    std::string_view tag;
    if (p.join_requested) {
      tag = "참여 요청";
    } else if (p.control_requested) {
      tag = "제어 요청";
    } else if (has_offer(p)) {
      tag = "파일 도착";
    } else if (view.paused && p.viewing) {
      tag = "화면 가림";
    } else if (p.controlling) {
      tag = "제어 중";
    } else if (p.viewing) {
      tag = "보기 중";
    } else {
      tag = "연결 중";
    }
    std::string_view key = p.key;
    if (key.size() > 4 && is_utf8_boundary(key, 4)) key = key.substr(0, 4);
    out.lines.push_back(shown_text(p.name) + "  ·  " + std::string(tag) + "  ·  " + shown_text(key));
  }
  if (lines.empty()) out.lines.push_back("참가자 대기 중");
  out.chosen = chosen;
  if (chosen >= 0) out.kept = lines[static_cast<std::size_t>(chosen)].key;
  return out;
}

std::string proposed_save_name(std::string_view offered) {
  if (offered.empty() || offered == "." || offered == "..") return {};
  if (offered.size() > 255 || !is_valid_utf8(offered)) return {};
  if (offered.find('/') != std::string_view::npos) return {};
  if (file_name_has_forbidden_chars(offered)) return {};
  if (!files_check_relative_path(offered)) return {};
  // Control, format (Cf) and line or paragraph separator characters: the shown form differs.
  if (shown_text(offered) != offered) return {};
  for (unsigned char c : offered)
    if (c < 0x20 || c == 0x7f) return {};
  return std::string(offered);
}

}  // namespace tir
