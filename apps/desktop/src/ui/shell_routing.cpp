// The window's input routing and drop reading (ui/window_messages.h).
#include <QString>
#include <QUrl>

#include "ui/window_messages.h"

namespace tir {
namespace {

constexpr int kSearchEdit = 181;
constexpr int kRowButtons[] = {323, 333, 343, 353, 363};
constexpr int kStripLeft = 232;
constexpr int kStripRight = 233;

bool is_row_button(int id) {
  for (int r : kRowButtons)
    if (r == id) return true;
  return false;
}

bool is_strip_control(int id) {
  return id == kStripLeft || id == kStripRight || (id >= 300 && id <= 305) || (id >= 310 && id <= 315);
}

// Escape's command per page (pages 3..10); none elsewhere.
std::optional<int> escape_command(std::uint8_t page) {
  switch (page) {
    case 3: return 164;
    case 4: return 170;
    case 5: return 187;
    case 6: return 195;
    case 7: return 208;
    case 8: return 227;
    case 9: return 239;
    case 10: return 276;
    default: return std::nullopt;
  }
}

RouteEffect act(ShellAction a, bool consumed) { return {a, std::nullopt, consumed}; }

}  // namespace

RouteEffect route_key(std::uint8_t page, int focus_id, ShellKey key) {
  if (page == 3) {
    const bool in_list = focus_id == kSearchEdit || is_row_button(focus_id);
    if (in_list && key == ShellKey::Up) return act(ShellAction::BookSelectUp, true);
    if (in_list && key == ShellKey::Down) return act(ShellAction::BookSelectDown, true);
    if (in_list && key == ShellKey::Enter)
      return act(is_row_button(focus_id) ? ShellAction::BookEnterRow : ShellAction::None, true);
    if (key == ShellKey::PageUp) return act(ShellAction::BookPageUp, true);
    if (key == ShellKey::PageDown) return act(ShellAction::BookPageDown, true);
  }
  if (page == 2 && is_strip_control(focus_id)) {
    // The strip moves and the key goes on to the controls' own handling.
    if (key == ShellKey::Left) return act(ShellAction::StripLeft, false);
    if (key == ShellKey::Right) return act(ShellAction::StripRight, false);
  }
  if (key == ShellKey::Enter) {
    if (page == 2 && (focus_id == 122 || focus_id == 156)) return {ShellAction::None, 123, false};
    if (page == 8 && (focus_id == 223 || focus_id == 225)) return {ShellAction::None, 226, false};
  }
  if (key == ShellKey::Escape) {
    if (page == 1) return act(ShellAction::CloseDropDown, true);
    if (auto id = escape_command(page)) return {ShellAction::None, *id, true};
  }
  return {};
}

RouteEffect route_wheel(std::uint8_t page, int delta) {
  if (page != 3) return {};
  return act(delta > 0 ? ShellAction::BookRowUp : ShellAction::BookRowDown, false);
}

RouteEffect route_hwheel(std::uint8_t page, int delta, std::int32_t& hwheel) {
  if (page != 2) return {};
  hwheel += delta;
  ShellAction a = ShellAction::None;
  if (hwheel >= 120 || hwheel <= -120) {
    a = hwheel > 0 ? ShellAction::StripRight : ShellAction::StripLeft;
    hwheel %= 120;  // C++ keeps the dividend's sign
  }
  return act(a, true);
}

WheelTurns wheel_turns(int angle_x, int angle_y) {
  WheelTurns t;
  if (angle_y != 0) t.vertical = angle_y;
  if (angle_x != 0) t.horizontal = -angle_x;
  return t;
}

std::optional<std::vector<std::string>> dropped_local_paths(const std::vector<std::string>& urls) {
  if (urls.empty()) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& text : urls) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("file")) return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host != QStringLiteral("localhost")) return std::nullopt;
    if (url.hasQuery() || url.hasFragment()) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QByteArray bytes = path.toUtf8();
    if (bytes.contains('\0')) return std::nullopt;
    paths.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
  return paths;
}

}  // namespace tir
