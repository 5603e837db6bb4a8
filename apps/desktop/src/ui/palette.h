// The colours of the main window's look, as 0xRRGGBB.
#pragma once

#include <cstdint>

namespace tir::palette {

inline constexpr std::uint32_t kNavy = 0x192F56;          // sidebar, logo, sidebar buttons
inline constexpr std::uint32_t kNavyActive = 0x305393;    // current or pressed sidebar button
inline constexpr std::uint32_t kSidebarRule = 0x3A5077;   // separator in the sidebar
inline constexpr std::uint32_t kRule = 0xCAD5E7;          // rules, card borders, secondary border
inline constexpr std::uint32_t kFooter = 0xF3F6FB;        // footer band, status line
inline constexpr std::uint32_t kCard = 0xE8F0FF;          // page cards, selected rows
inline constexpr std::uint32_t kWhite = 0xFFFFFF;         // client background, button fill
inline constexpr std::uint32_t kInk = 0x172B4D;           // main text
inline constexpr std::uint32_t kGrey = 0x465978;          // secondary text
inline constexpr std::uint32_t kBlue = 0x2459C4;          // primary button, accents
inline constexpr std::uint32_t kLightBlue = 0xA6C8FF;     // small sidebar texts
inline constexpr std::uint32_t kDangerFill = 0xFEEEEC;
inline constexpr std::uint32_t kDangerBorder = 0xEFCEC8;
inline constexpr std::uint32_t kDangerText = 0x973729;
inline constexpr std::uint32_t kDisabledFill = 0xEDF1F8;
inline constexpr std::uint32_t kDisabledBorder = 0xDFE6F0;
inline constexpr std::uint32_t kDisabledText = 0x5E6D85;
inline constexpr std::uint32_t kGold = 0x9E6700;          // filled favourite star
inline constexpr std::uint32_t kBadgeFill = 0x114D64;     // TURN badge
inline constexpr std::uint32_t kBadgeBorder = 0x4497A6;
inline constexpr std::uint32_t kBadgeMark = 0x77F0D9;

}  // namespace tir::palette
