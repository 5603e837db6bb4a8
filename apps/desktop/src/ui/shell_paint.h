// The main window's background: white client, navy sidebar with its rule, header rule, footer
// band and rule, and the current page's card. Sizes are given at 96 DPI and scaled with
// (v × dpi + 48) / 96; rectangles exclude their right and bottom edges.
#pragma once

#include <cstdint>

class QPainter;

namespace tir {

void paint_shell_background(QPainter& p, std::uint8_t page, int dpi);

}  // namespace tir
