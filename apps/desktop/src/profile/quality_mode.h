// The viewer's video quality mode, shared by the contact list, the viewer and session control.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tir {

enum class QualityMode : std::uint8_t { Eco = 0, Auto = 1, Sharp = 2, Original = 3 };

// "eco", "auto", "sharp", "original".
constexpr std::string_view quality_mode_name(QualityMode mode) noexcept {
  switch (mode) {
    case QualityMode::Eco: return "eco";
    case QualityMode::Auto: return "auto";
    case QualityMode::Sharp: return "sharp";
    case QualityMode::Original: return "original";
  }
  return "auto";
}

// The mode a name stands for (exact, lower case); none for any other text.
constexpr std::optional<QualityMode> parse_quality_mode(std::string_view name) noexcept {
  if (name == "eco") return QualityMode::Eco;
  if (name == "auto") return QualityMode::Auto;
  if (name == "sharp") return QualityMode::Sharp;
  if (name == "original") return QualityMode::Original;
  return std::nullopt;
}

}  // namespace tir
