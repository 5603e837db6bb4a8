// The main window's child controls as data: one record per control, in creation order (which is
// also the keyboard order), with its id, 96-DPI rectangle, caption, font, page and kind. The ids
// are the names by which the rest of the window addresses its controls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tir {

enum class ControlKind : std::uint8_t {
  Static = 0,     // text painted by the control itself
  Button = 1,     // own-painted push button
  Edit = 2,       // text field (single or multi-line)
  DropDown = 3,   // drop-down list without typing
  CheckBox = 4,
  ListView = 5,   // report list with columns
  ScrollBar = 6,  // vertical scroll bar
  None = 255,     // no record
};

// Index into the window's font set.
enum UiFont : std::int32_t {
  kFontBody = 0,
  kFontBold = 1,
  kFontTitle = 2,
  kFontLogo = 3,
  kFontCode = 4,
  kFontSmall = 5,
  kFontIcons = 6,
};
inline constexpr int kUiFontCount = 7;

// Page byte of the controls that belong to no page (sidebar, header, footer).
inline constexpr std::uint8_t kNoPage = 255;
inline constexpr int kPageCount = 11;
// Width of the sidebar in 96-DPI units; page controls are placed right of it.
inline constexpr int kSidebarWidth = 168;
// Client size of the main window in 96-DPI units.
inline constexpr int kClientWidth = 920;
inline constexpr int kClientHeight = 480;

struct ui_control_record {
  std::int32_t x;
  std::int32_t y;
  std::int32_t w;
  std::int32_t h;
  std::string_view text;  // initial caption, UTF-8
  std::int32_t id;
  std::int32_t font;  // UiFont
  std::uint8_t page;  // 0..10, or kNoPage
  ControlKind kind;

  friend bool operator==(const ui_control_record&, const ui_control_record&) = default;
};

// Every record, in creation order: the fixed groups and the generated favourite cards and list
// rows (153 records).
std::span<const ui_control_record> ui_control_table();

// The record of `id`, or nullptr.
const ui_control_record* ui_find_control(int id);

// The sidebar's own controls keep their x; every other control is offset by the sidebar width.
bool ui_is_sidebar_control(int id);

// How a static text is drawn.
enum class StaticStyle : std::uint8_t {
  SingleLine,       // one line, cut with an end ellipsis
  SingleLineRight,  // the same, right-aligned
  MultiLine,        // word-wrapped over several lines
  Logo,             // painted by the logo painter
};
StaticStyle ui_static_style(int id);

// How an edit behaves.
enum class EditStyle : std::uint8_t {
  SingleLine,
  Password,           // single line, echo hidden
  MultiLine,          // several lines, Enter makes a new line
  ReadOnlyMultiLine,  // several lines, not editable
};
EditStyle ui_edit_style(int id);

// The most UTF-16 units the user may type or paste into edit `id`; text set by the program may
// be longer.
int ui_edit_limit(int id);

// The grey hint an empty edit shows, or empty.
std::string_view ui_edit_cue_banner(int id);

// Left and right inner margin of every edit, in pixels (not scaled).
inline constexpr int kEditMargin = 6;

// The history list's column captions, in order.
std::span<const std::string_view> ui_history_columns();

// A rectangle in pixels: left, top, width, height.
struct UiRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  friend bool operator==(const UiRect&, const UiRect&) = default;
};

// v at 96 DPI drawn at `dpi`: (v × dpi + 48) / 96, in integer arithmetic.
constexpr int ui_scale(int v, int dpi) { return (v * dpi + 48) / 96; }

// The 96-DPI rectangle of a record in client coordinates: the content area's controls moved
// right by the sidebar width.
UiRect ui_record_units(const ui_control_record& record);

// The record's client rectangle at `dpi`, every coordinate scaled on its own.
UiRect ui_record_rect(const ui_control_record& record, int dpi);

// Whether a control may show while `page` is displayed as far as its page byte decides: a control
// of a page shows only with its page; one of no page is never hidden for that reason (which of
// those show is the page switch's decision).
bool ui_page_allows(const ui_control_record& record, std::uint8_t page);

}  // namespace tir
