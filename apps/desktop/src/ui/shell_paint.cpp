#include "ui/shell_paint.h"

#include <QColor>
#include <QPainter>
#include <QRect>

#include "ui/main_window.h"

namespace tir {
namespace {

// A rectangle given by its edges; right and bottom are outside it.
QRect edges(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

}  // namespace

void paint_shell_background(QPainter& p, std::uint8_t page, int dpi) {
  const auto s = [dpi](int v) { return scale_at(v, dpi); };
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(edges(0, 0, s(920), s(480)), QColor(0xFF, 0xFF, 0xFF));
  p.fillRect(edges(0, 0, s(168), s(480)), QColor(0x19, 0x2F, 0x56));
  p.fillRect(edges(s(14), s(358), s(154), s(359)), QColor(0x3A, 0x50, 0x77));
  p.fillRect(edges(s(168), s(68), s(920), s(69)), QColor(0xCA, 0xD5, 0xE7));
  p.fillRect(edges(s(168), s(417), s(920), s(480)), QColor(0xF3, 0xF6, 0xFB));
  p.fillRect(edges(s(168), s(416), s(920), s(417)), QColor(0xCA, 0xD5, 0xE7));
  if (page == 0) {
    // The card: a rounded rectangle whose corner is the ellipse's size (radius half of it), its
    // 1-px border inside.
    const QColor card(0xE8, 0xF0, 0xFF);
    const QRect r = edges(s(201), s(139), s(883), s(326));
    const double radius = s(22) / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(card);
    p.drawRoundedRect(r, radius, radius);
  }
}

}  // namespace tir
