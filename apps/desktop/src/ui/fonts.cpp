#include "ui/fonts.h"

#include <QFontDatabase>

namespace tir {
namespace {

constexpr UiFontSpec kSpecs[kUiFontCount] = {
    {14, 400, false},  // body
    {14, 700, false},  // bold
    {22, 700, false},  // title
    {19, 700, false},  // logo
    {31, 600, true},   // code
    {12, 400, false},  // small
    {15, 400, false},  // icons: its size sets the glyphs' size; the glyphs are our own drawings
};

}  // namespace

Result<UiFaces> ui_pick_faces(const QStringList& hangul_families) {
  if (hangul_families.isEmpty()) return fail(std::string(kFontsUnavailableText));
  const QString sans = QString::fromUtf8(kSansFace.data(), static_cast<qsizetype>(kSansFace.size()));
  const QString mono = QString::fromUtf8(kMonoFace.data(), static_cast<qsizetype>(kMonoFace.size()));
  UiFaces faces;
  faces.sans = hangul_families.contains(sans) ? sans : hangul_families.front();
  faces.mono = hangul_families.contains(mono) ? mono : faces.sans;
  return faces;
}

UiFontSpec ui_font_spec(int index) {
  if (index < 0 || index >= kUiFontCount) return kSpecs[kFontBody];
  return kSpecs[index];
}

const QFont& ui_font_set::at(int index) const {
  if (index < 0 || index >= kUiFontCount) return fonts_[kFontBody];
  return fonts_[static_cast<std::size_t>(index)];
}

ui_font_set create_ui_fonts(int dpi, const UiFaces& faces) {
  std::array<QFont, kUiFontCount> fonts;
  for (int i = 0; i < kUiFontCount; ++i) {
    const UiFontSpec spec = kSpecs[i];
    QFont f(spec.mono ? faces.mono : faces.sans);
    f.setPixelSize(ui_scale(spec.size, dpi));
    f.setWeight(static_cast<QFont::Weight>(spec.weight));
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    fonts[static_cast<std::size_t>(i)] = f;
  }
  return ui_font_set(dpi, std::move(fonts));
}

Result<ui_font_set> create_ui_fonts(int dpi) {
  auto faces = ui_pick_faces(QFontDatabase::families(QFontDatabase::Korean));
  if (!faces) return std::unexpected(faces.error());
  return create_ui_fonts(dpi, *faces);
}

}  // namespace tir
