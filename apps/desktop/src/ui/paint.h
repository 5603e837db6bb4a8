// The main window's painters: the client background with its sidebar, rules, footer and page
// cards; static text colours; the own-painted buttons; the TURN badge; the brand mark.
//
// Rectangles follow the usual window-system rule: {left, top, right, bottom} covers the pixels
// from left to right - 1 and top to bottom - 1. A rounded rectangle's "corner" is the size of the
// ellipse that rounds it (radius = corner / 2), and its 1-pixel border lies inside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

namespace tir {

inline QColor ui_colour(std::uint32_t rgb) { return QColor::fromRgb(rgb); }

// Fills the pixels of {left, top, right, bottom}.
void ui_fill_rect(QPainter& p, int left, int top, int right, int bottom, std::uint32_t rgb);

// A rounded rectangle over {left, top, right, bottom}: `corner` is the rounding ellipse's size;
// the border is one pixel wide, inside the rectangle.
void ui_round_rect(QPainter& p, const QRect& r, int corner, std::uint32_t fill, std::uint32_t border);

// The client area for the window's `page`: white, the sidebar, its rule, the header rule, the
// footer and its rule, then the page's card. `shown(id)` tells whether a control is shown.
void ui_paint_background(QPainter& p, int dpi, std::uint8_t page, const std::function<bool(int)>& shown);

// Text and background colour of static text `id` (also read-only edits and check boxes).
struct UiStaticColours {
  std::uint32_t text;
  std::uint32_t background;
  friend bool operator==(const UiStaticColours&, const UiStaticColours&) = default;
};
UiStaticColours ui_static_colours(int id);

// Everything the button painter reads about one button.
struct UiButtonLook {
  int id = 0;
  QString caption;
  std::uint8_t page = 0;   // the window's current page
  bool pressed = false;
  bool enabled = true;
  bool focused = false;
  std::intptr_t user_data = 0;  // selected row or tab: non-zero
  bool icon_font = false;       // the control keeps the icon font (draws its glyph)
  QFont font;                   // the button's own font
  QFont icons;                  // the icon font, when icon_font is set
  int dpi = 96;
};

struct UiButtonColours {
  std::uint32_t fill;
  std::uint32_t border;
  std::uint32_t text;
  friend bool operator==(const UiButtonColours&, const UiButtonColours&) = default;
};

// Buttons drawn in the sidebar's style (left-aligned, navy, glyph).
bool ui_is_sidebar_style_button(int id);
// Whether sidebar button `id` is the current page's.
bool ui_sidebar_button_current(int id, std::uint8_t page);
// The colours the button painter chooses.
UiButtonColours ui_button_colours(const UiButtonLook& b);

// The caption that diagnostics buttons show as words plus a TURN badge.
inline constexpr std::string_view kTurnCaption = "연결 진단 · TURN 중계 중";

// Paints a button over `item` (its whole client rectangle).
void ui_paint_button(QPainter& p, const QRect& item, const UiButtonLook& b);

// The TURN badge inside `r`, with the caller's font.
void ui_paint_turn_badge(QPainter& p, const QRect& r, int dpi, const QFont& font);

// The logo: navy, the brand mark, then "navelo" in the logo font (or "Tirnavelo" alone when the
// mark cannot be drawn).
void ui_paint_logo(QPainter& p, const QRect& item, int dpi, const QFont& logo_font);
// The same with a given mark image (447 x 114, already on navy), or none.
void ui_paint_logo_with(QPainter& p, const QRect& item, int dpi, const QFont& logo_font, const QImage* mark);

// Text cut at its end with "..." to fit `width` pixels (whole characters only).
QString ui_elide_end(const QString& text, const QFont& font, int width);

}  // namespace tir
