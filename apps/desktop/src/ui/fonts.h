// The window's seven fonts, made for one DPI and replaced together when the DPI changes.
#pragma once

#include <array>
#include <string_view>

#include <QFont>
#include <QString>
#include <QStringList>

#include "base/error.h"
#include "ui/control_table.h"

namespace tir {

inline constexpr std::string_view kFontsUnavailableText = "화면 글꼴을 만들 수 없습니다.";

// The faces the fonts use: a proportional Korean face (stands in for Malgun Gothic and Segoe UI)
// and a fixed-pitch one (for Consolas).
inline constexpr std::string_view kSansFace = "Noto Sans CJK KR";
inline constexpr std::string_view kMonoFace = "Noto Sans Mono CJK KR";

struct UiFaces {
  QString sans;
  QString mono;
  friend bool operator==(const UiFaces&, const UiFaces&) = default;
};

// Picks the faces among the families that can draw Hangul: the preferred ones when present, else
// the first such family for both; none at all is the fonts error.
Result<UiFaces> ui_pick_faces(const QStringList& hangul_families);

// Size (character height in pixels at 96 DPI) and weight of font `index`.
struct UiFontSpec {
  int size;
  int weight;
  bool mono;
};
UiFontSpec ui_font_spec(int index);

class ui_font_set {
 public:
  ui_font_set() = default;
  ui_font_set(int dpi, std::array<QFont, kUiFontCount> fonts) : dpi_(dpi), fonts_(std::move(fonts)) {}

  int dpi() const { return dpi_; }
  // Font `index` (0..6); an index outside the set is a programming error and gives the body font.
  const QFont& at(int index) const;

 private:
  int dpi_ = 96;
  std::array<QFont, kUiFontCount> fonts_;
};

// The set for `dpi` from the given faces: pixel size s(size), the weights of the set.
ui_font_set create_ui_fonts(int dpi, const UiFaces& faces);

// The set for `dpi` from the installed fonts (needs a QGuiApplication).
Result<ui_font_set> create_ui_fonts(int dpi);

}  // namespace tir
