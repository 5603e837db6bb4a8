#include "viewer/viewer_toolbar.h"

#include <algorithm>

#include "base/utf8.h"
#include "call/display_name.h"
#include "viewer/viewer_canvas.h"
#include "viewer/viewer_run.h"

namespace tir {

std::string_view quality_word(QualityMode mode) {
  switch (mode) {
    case QualityMode::Eco: return "절약";
    case QualityMode::Auto: return "자동";
    case QualityMode::Sharp: return "선명";
    case QualityMode::Original: return "원본";
  }
  return "자동";
}

namespace {

std::string quality_text(const DisplayList& list) {
  if (!list.quality) return list.sharp ? "선명 · 1080p  ▾" : "자동 · 720p  ▾";
  const QualityMode mode = *list.quality;
  if (mode == QualityMode::Original && !list.console) return "원본 · 4K  ▾";
  std::uint32_t height = 720;
  switch (mode) {
    case QualityMode::Eco: height = 720; break;
    case QualityMode::Auto: height = 1080; break;
    case QualityMode::Sharp: height = 1440; break;
    case QualityMode::Original: height = 2160; break;
  }
  if (list.console) height = std::min<std::uint32_t>(height, 1080);
  return std::string(quality_word(mode)) + " · " + std::to_string(height) + "p  ▾";
}

}  // namespace

ListToolbar list_toolbar(const std::optional<DisplayList>& list, bool holds_control) {
  ListToolbar t;
  if (!list) return t;
  const DisplayList& l = *list;
  t.has_list = true;
  t.console = l.console;
  t.monitor_count = static_cast<std::uint32_t>(l.items.size());
  t.customer_window_state = l.support_minimized ? (*l.support_minimized ? 1 : 0) : 2;

  t.sharp = {l.quality == QualityMode::Sharp ? "자동으로" : "선명하게", true};

  const auto selected = std::find_if(l.items.begin(), l.items.end(), [&](const auto& m) { return m.id == l.selected; });
  const std::size_t position = selected == l.items.end() ? 0 : static_cast<std::size_t>(selected - l.items.begin()) + 1;
  t.monitor.enabled = l.items.size() >= 2;
  if (l.items.size() == 2 && position != 0) {
    t.monitor.text = "모니터 " + std::to_string(position == 1 ? 2 : 1) + " 보기";
  } else if (position != 0) {
    t.monitor.text = "모니터 " + std::to_string(position) + "  ▾";
  }
  if (l.items.size() == 3) {
    for (std::size_t k = 0; k < 3; ++k) t.monitor_buttons[k] = position != k + 1;
  }

  t.quality = {quality_text(l), true};
  t.customer_window.text = (holds_control && !l.console && l.support_minimized.value_or(false)) ? "고객 창 복원"
                                                                                                  : "고객 창 최소화";

  // The quality popup: the current mode checked; without a reported mode, sharp when the host
  // says it sharpens text, else auto.
  const ViewerMenu tools = viewer_tool_menu(l);
  const QualityMode current = l.quality.value_or(l.sharp ? QualityMode::Sharp : QualityMode::Auto);
  for (const auto& item : tools.items) {
    const std::optional<QualityMode> mode = viewer_quality_of(l, item.id);
    if (mode) t.quality_items.push_back({item.label, item.id, *mode == current});
  }
  t.monitor_items = viewer_monitor_menu(l).items;
  return t;
}

std::optional<int> transfer_percent(std::string_view s) {
  std::optional<int> found;
  for (std::size_t at = s.find('%'); at != std::string_view::npos; at = s.find('%', at + 1)) {
    std::size_t start = at;
    while (start > 0 && s[start - 1] >= '0' && s[start - 1] <= '9') --start;
    const std::size_t digits = at - start;
    if (digits == 0 || digits > 3) continue;
    const int value = std::stoi(std::string(s.substr(start, digits)));
    if (value <= 100) found = value;
  }
  return found;
}

SessionToolbar session_toolbar(const ViewerSessionFacts& f) {
  SessionToolbar t;
  const bool others = !f.other_agents.empty();
  if (f.holds_control) {
    t.control.text = others ? "조작 넘기기" : "제어 중";
  } else if (f.request_waiting) {
    t.control.text = "승인 대기 중";
  } else if (f.paused) {
    t.control.text = "일시정지 중";
  } else if (f.other_holds_control) {
    t.control.text = "참여 중";
  } else {
    t.control.text = "제어 요청";
  }
  if (f.control_allowed && !f.paused) {
    t.control.enabled = f.holds_control ? others : (!f.other_holds_control && !f.request_waiting);
  }

  t.files.enabled = f.transfers_allowed;
  if (f.transfer_running) {
    const auto percent = transfer_percent(f.transfer_status);
    t.files.text = percent ? "파일 전송 " + std::to_string(*percent) + "%" : "전송 중";
  } else {
    t.files.text = "파일 전송";
  }
  t.diagnostics = {f.relayed ? "연결 진단 · TURN 중계 중" : "연결 진단", true};
  t.relayed = f.relayed;

  t.file_status = f.transfer_status.empty() ? "보낼 파일이나 폴더를 선택하세요." : shown_peer_text(f.transfer_status);
  t.send_files = f.transfers_allowed && !f.transfer_running;
  t.receive_files = f.files_offered;
  t.cancel_transfer = f.transfer_running || f.files_offered;
  t.retry_transfer = f.retry_possible;
  t.clipboard = {f.clipboard_on ? "클립보드 끄기" : "클립보드 켜기", f.clipboard_changeable};
  t.diagnostics_log = f.diagnostics;
  t.copy = !f.diagnostics.empty();
  t.memo = f.history_entry.has_value();
  return t;
}

std::vector<ViewerMenuItem> handover_items(const ViewerSessionFacts& f) {
  std::vector<ViewerMenuItem> items;
  int id = 1;
  for (const auto& [peer, name] : f.other_agents) {
    // A long peer id is shown by its first four bytes when they end on a character boundary.
    const std::string_view shown_id =
        peer.size() > 4 && is_utf8_boundary(peer, 4) ? std::string_view(peer).substr(0, 4) : std::string_view(peer);
    items.push_back({menu_label_text(shown_peer_text(name)) + " · " + menu_label_text(shown_peer_text(shown_id)) +
                         " 님에게 넘기기",
                     id++});
  }
  return items;
}

std::optional<std::string> handover_command(const ViewerSessionFacts& f, int item) {
  if (item < 1 || static_cast<std::size_t>(item) > f.other_agents.size()) return std::nullopt;
  return "pass " + f.other_agents[static_cast<std::size_t>(item) - 1].first;
}

std::vector<ViewerMenuItem> zoom_items(std::int32_t zoom) {
  std::vector<ViewerMenuItem> items;
  for (const auto& z : kZoomChoices) items.push_back({std::string(z.label), z.id, z.zoom == zoom});
  return items;
}

std::string shown_peer_text(std::string_view text, bool multi_line) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = utf8_decode(text, at);
    if (c.size == 0) {
      // A byte that starts no well-formed character is shown as U+FFFD.
      out.append("\xEF\xBF\xBD");
      ++at;
      continue;
    }
    const std::size_t size = c.size;
    if (multi_line && (c.code_point == U'\n' || c.code_point == U'\r')) {
      // CR LF, a lone CR and a lone LF are each one line break.
      if (c.code_point == U'\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      out.push_back('\n');
    } else if (!display_name_drops(c.code_point)) {
      out.append(text.substr(at, size));
    }
    at += size;
  }
  return out;
}

std::string menu_label_text(std::string_view text) {
  std::string out;
  for (char ch : text) {
    out.push_back(ch);
    if (ch == '&') out.push_back('&');
  }
  return out;
}

}  // namespace tir
