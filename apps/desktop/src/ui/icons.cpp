#include "ui/icons.h"

#include "ui/control_table.h"
#include "ui/palette.h"

#include <array>
#include <cmath>
#include <numbers>

#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QPen>
#include <QPolygonF>

namespace tir {
namespace {

constexpr char32_t kMonitor = 0xE7F4;
constexpr char32_t kHeadset = 0xE7F6;
constexpr char32_t kFolder = 0xE8B7;
constexpr char32_t kEdit = 0xE70F;
constexpr char32_t kStar = 0xE734;
constexpr char32_t kSettings = 0xE713;
constexpr char32_t kHistory = 0xE81C;
constexpr char32_t kDiagnostic = 0xE9D9;
constexpr char32_t kSignOut = 0xE8AC;
constexpr char32_t kNewWindow = 0xE8A7;
constexpr char32_t kContact = 0xE77B;
constexpr char32_t kQuality = 0xE91B;
constexpr char32_t kPointer = 0xE962;

constexpr std::array<char32_t, 13> kCodePoints = {kMonitor, kHeadset,    kFolder,  kEdit,      kStar,
                                                  kSettings, kHistory,  kDiagnostic, kSignOut, kNewWindow,
                                                  kContact, kQuality,   kPointer};

struct GlyphOf {
  int id;
  char32_t code_point;
};
constexpr std::array<GlyphOf, 17> kButtonGlyphs = {{
    {250, kMonitor},  {254, kMonitor},    {251, kHeadset},  {255, kFolder},     {272, kEdit},
    {157, kStar},     {158, kSettings},   {185, kHistory},  {188, kDiagnostic}, {202, kSignOut},
    {106, kNewWindow}, {121, kContact},   {1004, kDiagnostic}, {1010, kMonitor}, {1011, kQuality},
    {1012, kPointer}, {1013, kFolder},
}};

// Drawings are made on a 16 x 16 grid and scaled into the box.
QPainterPath outline(char32_t cp) {
  QPainterPath path;
  switch (cp) {
    case kMonitor:
      path.addRect(1.5, 2.5, 13, 9);
      path.moveTo(8, 11.5);
      path.lineTo(8, 14);
      path.moveTo(5, 14);
      path.lineTo(11, 14);
      break;
    case kHeadset:
      path.moveTo(2.5, 10);
      path.arcTo(QRectF(2.5, 3, 11, 11), 180, -180);
      path.addRect(1.5, 9.5, 3, 4.5);
      path.addRect(11.5, 9.5, 3, 4.5);
      break;
    case kFolder:
      path.moveTo(1.5, 3.5);
      path.lineTo(6, 3.5);
      path.lineTo(7.5, 5);
      path.lineTo(14.5, 5);
      path.lineTo(14.5, 13);
      path.lineTo(1.5, 13);
      path.closeSubpath();
      path.moveTo(1.5, 6.5);
      path.lineTo(14.5, 6.5);
      break;
    case kEdit:
      path.addPolygon(QPolygonF({{3, 13}, {3.5, 10.5}, {11, 3}, {13, 5}, {5.5, 12.5}, {3, 13}}));
      path.moveTo(9.5, 4.5);
      path.lineTo(11.5, 6.5);
      break;
    case kStar: {
      QPolygonF star;
      for (int i = 0; i < 10; ++i) {
        const double radius = (i % 2 == 0) ? 6.6 : 2.8;
        const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star << QPointF(8 + radius * std::cos(a), 8.6 + radius * std::sin(a));
      }
      star << star.front();
      path.addPolygon(star);
      break;
    }
    case kSettings:
      path.addEllipse(QPointF(8, 8), 2.2, 2.2);
      path.addEllipse(QPointF(8, 8), 5, 5);
      for (int i = 0; i < 8; ++i) {
        const double a = i * std::numbers::pi / 4;
        path.moveTo(8 + 5 * std::cos(a), 8 + 5 * std::sin(a));
        path.lineTo(8 + 6.9 * std::cos(a), 8 + 6.9 * std::sin(a));
      }
      break;
    case kHistory:
      path.moveTo(8 + 6 * std::cos(std::numbers::pi * 5 / 6), 8 - 6 * std::sin(std::numbers::pi * 5 / 6));
      path.arcTo(QRectF(2, 2, 12, 12), 150, -300);
      path.moveTo(1.5, 2.5);
      path.lineTo(2.8, 5);
      path.lineTo(5.5, 4.2);
      path.moveTo(8, 4.5);
      path.lineTo(8, 8);
      path.lineTo(10.5, 9.5);
      break;
    case kDiagnostic:
      path.addPolygon(QPolygonF({{1, 9}, {4.5, 9}, {6, 5}, {8.5, 13}, {10.5, 7}, {11.5, 9}, {15, 9}}));
      break;
    case kSignOut:
      path.addPolygon(QPolygonF({{9, 5}, {9, 2.5}, {2, 2.5}, {2, 13.5}, {9, 13.5}, {9, 11}}));
      path.moveTo(6, 8);
      path.lineTo(14.5, 8);
      path.moveTo(12, 5.5);
      path.lineTo(14.5, 8);
      path.lineTo(12, 10.5);
      break;
    case kNewWindow:
      path.addPolygon(QPolygonF({{7, 4}, {2, 4}, {2, 14}, {12, 14}, {12, 9}}));
      path.moveTo(7.5, 8.5);
      path.lineTo(14, 2);
      path.moveTo(10, 2);
      path.lineTo(14, 2);
      path.lineTo(14, 6);
      break;
    case kContact:
      path.addEllipse(QPointF(8, 5.5), 3, 3);
      path.moveTo(2.5, 14.5);
      path.cubicTo(2.5, 8.5, 13.5, 8.5, 13.5, 14.5);
      break;
    case kQuality:
      path.addRect(1.5, 3, 13, 10);
      path.addPolygon(QPolygonF({{2, 12}, {6, 7.5}, {9, 10.5}, {11, 8.5}, {14, 12}}));
      path.addEllipse(QPointF(11, 5.8), 1.2, 1.2);
      break;
    case kPointer:
      path.addPolygon(
          QPolygonF({{4, 2}, {4, 13}, {6.8, 10.4}, {8.8, 14.5}, {10.6, 13.7}, {8.6, 9.6}, {12.4, 9.4}, {4, 2}}));
      break;
    default:
      break;
  }
  return path;
}

}  // namespace

char32_t ui_button_glyph(int id) {
  for (const GlyphOf& g : kButtonGlyphs) {
    if (g.id == id) return g.code_point;
  }
  return 0;
}

std::span<const char32_t> ui_glyph_code_points() { return kCodePoints; }

void ui_paint_glyph(QPainter& p, char32_t code_point, const QRectF& box, const QColor& colour) {
  const QPainterPath path = outline(code_point);
  if (path.isEmpty() || box.width() <= 0) return;
  const double unit = box.width() / 16.0;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.translate(box.topLeft());
  p.scale(unit, unit);
  QPen pen(colour);
  pen.setWidthF(std::max(1.2, 1.0 / unit));
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.restore();
}

QImage ui_emblem_image(int side) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  if (side <= 0) return img;
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  const qreal unit = side / 16.0;
  p.scale(unit, unit);
  QPainterPath square;
  square.addRoundedRect(QRectF(0, 0, 16, 16), 3.8, 3.8);
  p.fillPath(square, QColor::fromRgb(palette::kNavy));
  QPainterPath arrow;
  arrow.addPolygon(QPolygonF({{4.6, 2.8}, {4.6, 12.0}, {6.8, 9.8}, {8.6, 13.3}, {10.2, 12.5}, {8.5, 9.1}, {11.6, 8.9}}));
  arrow.closeSubpath();
  p.fillPath(arrow, QColor::fromRgb(palette::kBadgeMark));
  p.end();
  return img;
}

QIcon ui_window_icon(int dpi) {
  QIcon icon;
  for (int size : {16, 32}) icon.addPixmap(QPixmap::fromImage(ui_emblem_image(ui_scale(size, dpi))));
  return icon;
}

}  // namespace tir
