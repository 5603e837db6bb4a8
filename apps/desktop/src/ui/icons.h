// The sidebar buttons' icon glyphs: our own vector drawings, one per icon code point of the
// window's icon font, drawn in a square of the icon font's size.
#pragma once

#include <span>

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>

namespace tir {

// The icon code point of button `id`, or 0 when it has none.
char32_t ui_button_glyph(int id);

// Every code point that has a drawing.
std::span<const char32_t> ui_glyph_code_points();

// Draws glyph `code_point` into `box` (a square) in `colour`; unknown code points draw nothing.
void ui_paint_glyph(QPainter& p, char32_t code_point, const QRectF& box, const QColor& colour);

// The window's icon for a window of `dpi`: the brand's emblem (a navy rounded square with the
// pointer arrow in the mark colour) at the small and large icon sizes, s(16) and s(32).
QIcon ui_window_icon(int dpi);

// The emblem drawn into a square of `side` pixels.
QImage ui_emblem_image(int side);

}  // namespace tir
