#include "ui/brand_mark.h"

#include <map>
#include <optional>

#include <QImage>
#include <QPainter>

namespace tir {
namespace {

constexpr unsigned char kPng[] = {
#include "ui/brand_mark_png.inc"
};

}  // namespace

std::span<const unsigned char> ui_brand_mark_png() { return kPng; }

const QImage* ui_brand_mark_on(std::uint32_t background) {
  // One composed image per background colour and thread; a failed decode is remembered too.
  thread_local std::map<std::uint32_t, std::optional<QImage>> made;
  auto it = made.find(background);
  if (it == made.end()) {
    std::optional<QImage> image;
    QImage png;
    if (png.loadFromData(kPng, static_cast<int>(sizeof kPng), "PNG") && png.width() == kBrandMarkWidth &&
        png.height() == kBrandMarkHeight) {
      QImage composed(kBrandMarkWidth, kBrandMarkHeight, QImage::Format_RGB32);
      composed.fill(QColor::fromRgb(background));
      QPainter p(&composed);
      p.drawImage(0, 0, png);
      p.end();
      image = std::move(composed);
    }
    it = made.emplace(background, std::move(image)).first;
  }
  return it->second ? &*it->second : nullptr;
}

}  // namespace tir
