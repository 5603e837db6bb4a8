#include "ui/paint.h"

#include <algorithm>
#include <array>
#include <optional>

#include <QFontMetrics>
#include <QImage>
#include <QPainterPath>
#include <QPen>

#include "ui/brand_mark.h"
#include "ui/control_table.h"
#include "ui/icons.h"
#include "ui/palette.h"

namespace tir {
namespace {

using namespace palette;

int sc(int v, int dpi) { return ui_scale(v, dpi); }

template <std::size_t N>
bool among(const std::array<int, N>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

constexpr std::array kSidebarStyle = {106, 121, 157, 158, 185, 188, 202, 250, 251, 254, 255, 272,
                                      1004, 1008, 1010, 1011, 1012, 1013, 1016, 1025, 1026, 1027,
                                      1029, 1031, 1032, 1033};
constexpr std::array kListRows = {323, 333, 343, 353, 363};
constexpr std::array kTabs = {111, 259};
constexpr std::array kStars = {302, 312, 322, 332, 342, 352, 362};
constexpr std::array kPrimary = {120, 123, 136, 168, 184, 194, 226, 263};
constexpr std::array kDanger = {142, 1014};
constexpr std::array kDiagnostics = {188, 1004};

// The rectangle {l, t, r, b} at `dpi`, every coordinate scaled on its own.
QRect scaled(int l, int t, int r, int b, int dpi) {
  const int L = sc(l, dpi), T = sc(t, dpi), R = sc(r, dpi), B = sc(b, dpi);
  return QRect(L, T, R - L, B - T);
}

void fill(QPainter& p, const QRect& r, std::uint32_t rgb) { p.fillRect(r, ui_colour(rgb)); }

}  // namespace

void ui_fill_rect(QPainter& p, int left, int top, int right, int bottom, std::uint32_t rgb) {
  if (right <= left || bottom <= top) return;
  fill(p, QRect(left, top, right - left, bottom - top), rgb);
}

void ui_round_rect(QPainter& p, const QRect& r, int corner, std::uint32_t fill_rgb, std::uint32_t border) {
  if (r.width() <= 0 || r.height() <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  const qreal radius = std::min<qreal>(corner / 2.0, std::min(r.width(), r.height()) / 2.0);
  QPainterPath outer;
  outer.addRoundedRect(QRectF(r), radius, radius);
  if (r.width() <= 2 || r.height() <= 2) {
    p.fillPath(outer, ui_colour(border));
    p.restore();
    return;
  }
  const QRectF inner_rect = QRectF(r).adjusted(1, 1, -1, -1);
  const qreal inner_radius = std::max<qreal>(radius - 1.0, 0.0);
  QPainterPath inner;
  inner.addRoundedRect(inner_rect, inner_radius, inner_radius);
  if (border != fill_rgb) p.fillPath(outer.subtracted(inner), ui_colour(border));
  else inner = outer;
  p.fillPath(inner, ui_colour(fill_rgb));
  p.restore();
}

void ui_paint_background(QPainter& p, int dpi, std::uint8_t page, const std::function<bool(int)>& shown) {
  fill(p, scaled(0, 0, kClientWidth, kClientHeight, dpi), kWhite);
  fill(p, scaled(0, 0, kSidebarWidth, kClientHeight, dpi), kNavy);
  fill(p, scaled(14, 358, 154, 359, dpi), kSidebarRule);
  fill(p, scaled(168, 68, 920, 69, dpi), kRule);
  fill(p, scaled(168, 417, 920, 480, dpi), kFooter);
  fill(p, scaled(168, 416, 920, 417, dpi), kRule);
  const auto is_shown = [&](int id) { return shown && shown(id); };
  switch (page) {
    case 0:
      ui_round_rect(p, scaled(201, 139, 883, 326, dpi), sc(22, dpi), kCard, kCard);
      break;
    case 1:
      if (is_shown(131)) fill(p, scaled(523, 96, 524, 388, dpi), kRule);
      break;
    case 2:
      fill(p, scaled(200, 245, 882, 246, dpi), kRule);
      if (is_shown(300)) ui_round_rect(p, scaled(201, 290, 535, 403, dpi), sc(13, dpi), kWhite, kRule);
      if (is_shown(310)) ui_round_rect(p, scaled(548, 290, 882, 403, dpi), sc(13, dpi), kWhite, kRule);
      break;
    case 3:
      if (is_shown(263)) ui_round_rect(p, scaled(541, 139, 883, 409, dpi), sc(18, dpi), kCard, kCard);
      break;
    default:
      break;
  }
}

UiStaticColours ui_static_colours(int id) {
  switch (id) {
    case 100:
    case 228: return {kWhite, kNavy};
    case 101:
    case 116:
    case 252: return {kLightBlue, kNavy};
    case 102:
    case 131:
    case 192: return {kBlue, kWhite};
    case 103: return {kInk, kFooter};
    case 110:
    case 114:
    case 174:
    case 216:
    case 260:
    case 261:
    case 262:
    case 267: return {kInk, kCard};
    case 112:
    case 130:
    case 134:
    case 135:
    case 196:
    case 220:
    case 253:
    case 256:
    case 300:
    case 310: return {kInk, kWhite};
    default: return {kGrey, kWhite};
  }
}

bool ui_is_sidebar_style_button(int id) { return among(kSidebarStyle, id); }

bool ui_sidebar_button_current(int id, std::uint8_t page) {
  switch (id) {
    case 250: return page == 0;
    case 254: return page == 1;
    case 251: return page == 2 || page == 8;
    case 157: return page == 3 || page == 9;
    case 158: return page == 4;
    case 185: return page == 5;
    case 188: return page == 6;
    case 255: return page == 7;
    case 272: return page == 10;
    default: return false;
  }
}

UiButtonColours ui_button_colours(const UiButtonLook& b) {
  if (ui_is_sidebar_style_button(b.id)) {
    const std::uint32_t back = (b.pressed || ui_sidebar_button_current(b.id, b.page)) ? kNavyActive : kNavy;
    return {back, back, b.enabled ? kWhite : kLightBlue};
  }
  if (among(kListRows, b.id) && b.user_data != 0) return {kCard, kBlue, kBlue};
  if (among(kTabs, b.id)) {
    if (b.user_data != 0) return {kCard, kBlue, kBlue};
    return {kFooter, kFooter, kGrey};
  }
  if (among(kStars, b.id) && b.caption == QStringLiteral("★")) return {kWhite, kRule, kGold};
  if (!b.enabled) return {kDisabledFill, kDisabledBorder, kDisabledText};
  if (among(kDanger, b.id)) return {kDangerFill, kDangerBorder, kDangerText};
  if (among(kPrimary, b.id)) {
    const std::uint32_t back = b.pressed ? kNavy : kBlue;
    return {back, back, kWhite};
  }
  if (b.id == 105) return {kFooter, kFooter, kGrey};
  if (b.pressed) return {kCard, kBlue, kInk};
  return {kWhite, kRule, kInk};
}

QString ui_elide_end(const QString& text, const QFont& font, int width) {
  const QFontMetrics fm(font);
  if (fm.horizontalAdvance(text) <= width) return text;
  const QString dots = QStringLiteral("...");
  // The longest run of whole characters that leaves room for the dots.
  qsizetype keep = text.size();
  while (keep > 0) {
    --keep;
    if (keep > 0 && text.at(keep).isLowSurrogate()) continue;
    const QString candidate = text.left(keep) + dots;
    if (fm.horizontalAdvance(candidate) <= width) return candidate;
  }
  return fm.horizontalAdvance(dots) <= width ? dots : QString();
}

void ui_paint_turn_badge(QPainter& p, const QRect& r, int dpi, const QFont& font) {
  ui_round_rect(p, r, sc(12, dpi), kBadgeFill, kBadgeBorder);
  const QPoint pts[3] = {
      QPoint(r.left() + sc(7, dpi), r.top() + sc(14, dpi)),
      QPoint(r.left() + sc(13, dpi), r.top() + sc(8, dpi)),
      QPoint(r.left() + sc(19, dpi), r.top() + sc(14, dpi)),
  };
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(ui_colour(kBadgeMark), 1));
  p.drawPolyline(pts, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(ui_colour(kBadgeMark));
  const int radius = sc(2, dpi);
  for (const QPoint& pt : pts) p.drawEllipse(QPointF(pt) + QPointF(0.5, 0.5), radius, radius);
  p.setFont(font);
  p.setPen(ui_colour(kWhite));
  QRect text = r;
  text.setLeft(r.left() + sc(22, dpi));
  text.setRight(r.right() - sc(3, dpi));
  p.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("TURN"));
  p.restore();
}

void ui_paint_button(QPainter& p, const QRect& item, const UiButtonLook& b) {
  const UiButtonColours colours = ui_button_colours(b);
  const bool sidebar = ui_is_sidebar_style_button(b.id);
  if (sidebar) fill(p, item, kNavy);
  ui_round_rect(p, item, sc(12, b.dpi), colours.fill, colours.border);

  QString caption = b.caption;
  std::optional<QRect> badge;
  const QString turn = QString::fromUtf8(kTurnCaption.data(), static_cast<qsizetype>(kTurnCaption.size()));
  if (among(kDiagnostics, b.id) && caption == turn) {
    const int bw = sc(64, b.dpi), bh = 2 * sc(11, b.dpi);
    const int by = item.top() + (item.height() - bh) / 2;
    if (item.width() < sc(130, b.dpi)) {
      caption.clear();
      badge = QRect(item.left() + (item.width() - bw) / 2, by, bw, bh);
    } else {
      caption = QStringLiteral("연결 진단");
      badge = QRect(item.left() + item.width() - sc(5, b.dpi) - bw, by, bw, bh);
    }
  }

  p.save();
  p.setFont(b.font);
  p.setPen(ui_colour(colours.text));
  // Caption rectangle as {left, top, right, bottom} with an exclusive right edge.
  int left = item.left(), right = item.left() + item.width();
  const int top = item.top(), bottom = item.top() + item.height();
  const bool left_aligned = sidebar || among(kListRows, b.id);
  if (left_aligned) {
    left += sc(11, b.dpi);
    if (sidebar && badge) {
      right = badge->left() + sc(3, b.dpi);
    } else if (sidebar && b.icon_font) {
      if (const char32_t glyph = ui_button_glyph(b.id)) {
        const int em = b.icons.pixelSize() > 0 ? b.icons.pixelSize() : sc(15, b.dpi);
        const QRectF box(left, top + (item.height() - em) / 2.0, em, em);
        ui_paint_glyph(p, glyph, box, ui_colour(colours.text));
      }
      left += sc(24, b.dpi);
    }
    right -= sc(7, b.dpi);
  }
  const QRect text_rect(left, top, std::max(0, right - left), bottom - top);
  if (!caption.isEmpty() && text_rect.width() > 0) {
    const QString shown = ui_elide_end(caption, b.font, text_rect.width());
    const Qt::Alignment align = left_aligned ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter;
    p.drawText(text_rect, static_cast<int>(align) | Qt::TextSingleLine, shown);
  }
  p.restore();
  if (badge) ui_paint_turn_badge(p, *badge, b.dpi, b.font);

  if (b.focused) {
    const int in = sc(4, b.dpi);
    const QRect focus = text_rect.adjusted(in, in, -in, -in);
    if (focus.width() > 1 && focus.height() > 1) {
      p.save();
      QPen pen(ui_colour(colours.text), 1, Qt::DotLine);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRect(focus.adjusted(0, 0, -1, -1));
      p.restore();
    }
  }
}

void ui_paint_logo(QPainter& p, const QRect& item, int dpi, const QFont& logo_font) {
  ui_paint_logo_with(p, item, dpi, logo_font, ui_brand_mark_on(kNavy));
}

void ui_paint_logo_with(QPainter& p, const QRect& item, int dpi, const QFont& logo_font, const QImage* mark) {
  fill(p, item, kNavy);
  const int w = sc(81, dpi);
  const int h = (w * kBrandMarkHeight + kBrandMarkWidth / 2) / kBrandMarkWidth;
  p.save();
  p.setFont(logo_font);
  p.setPen(ui_colour(kWhite));
  QRect text = item;
  QString words = QStringLiteral("Tirnavelo");
  if (mark) {
    const int y = (item.top() + item.height() - h) / 2 + sc(1, dpi);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRect(item.left(), y, w, h), *mark);
    text.setLeft(item.left() + w + sc(5, dpi));
    words = QStringLiteral("navelo");
  }
  // The stand-in face is wider than the original's: a name that would not fit is drawn narrower
  // (down to three quarters of its width) rather than cut.
  const int need = QFontMetrics(logo_font).horizontalAdvance(words);
  const int room = text.width();
  if (need > room && room > 0 && room * 4 >= need * 3) {
    const qreal squeeze = static_cast<qreal>(room) / need;
    p.translate(text.left(), 0);
    p.scale(squeeze, 1.0);
    p.drawText(QRect(0, text.top(), need + 1, text.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               words);
  } else {
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, words);
  }
  p.restore();
}

}  // namespace tir
