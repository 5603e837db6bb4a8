// Builds the main window's controls from the control table and gives the window one way to reach
// them by id: texts, visibility, enabled state, the selected mark, fonts and placement. Setters
// compare first and change only what differs, so a periodic refresh repaints nothing unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <QPointer>
#include <QWidget>

#include "ui/control_table.h"

class QCheckBox;
class QComboBox;
class QScrollBar;
class QTreeWidget;

namespace tir {

class UiWindowLook;
class UiButton;
class UiStatic;
class UiLineEdit;
class UiTextEdit;

// Every control carries its id in this property, so code that meets a widget (the focused one, the
// target of a key) can tell which control it is.
inline constexpr char kUiControlIdProperty[] = "tirControlId";

// The id of the control `object` is, or 0.
int ui_control_id_of(const QObject* object);

// Notification codes carried with a control's id.
inline constexpr int kBnClicked = 0;        // a button or check box was clicked
inline constexpr int kCbnSelChange = 1;     // the user chose a line of a drop-down list
inline constexpr int kEnChange = 0x0300;    // an edit's text changed (by the user or the program)

// Scroll bar actions.
enum UiScrollCode : int {
  kSbLineUp = 0,
  kSbLineDown = 1,
  kSbPageUp = 2,
  kSbPageDown = 3,
  kSbThumbPosition = 4,
  kSbThumbTrack = 5,
  kSbTop = 6,
  kSbBottom = 7,
};

// Where the controls report to. Each may be empty.
struct UiControlEvents {
  std::function<void(int id, int code)> command;         // clicks, edit changes, list choices
  std::function<void(int id)> list_item_changed;         // the history list's selection changed
  std::function<void(int id, int code)> vertical_scroll;  // the scroll bar was moved
};

class UiControls {
 public:
  // Creates every control of the table as a hidden child of `window` at 0,0 with size 0, in
  // table order (which is the keyboard order), each with its caption and font.
  UiControls(QWidget* window, const UiWindowLook& look, UiControlEvents events);
  UiControls(const UiControls&) = delete;
  UiControls& operator=(const UiControls&) = delete;

  // The control of `id`, or nullptr.
  QWidget* widget(int id) const;
  UiButton* button(int id) const;
  UiStatic* static_text(int id) const;
  UiLineEdit* line_edit(int id) const;
  UiTextEdit* text_edit(int id) const;
  QComboBox* drop_down(int id) const;
  QCheckBox* check_box(int id) const;
  QTreeWidget* list_view(int id) const;
  QScrollBar* scroll_bar(int id) const;

  // The control's text (UTF-8): a static's or button's caption, an edit's content, a check box's
  // label; empty for the others.
  std::string text(int id) const;
  // Sets it when it differs; returns whether it changed.
  bool set_text(int id, std::string_view utf8);

  // Visibility as the control's own state (not whether its window is on screen).
  bool is_shown(int id) const;
  bool set_shown(int id, bool shown);
  bool is_enabled(int id) const;
  bool set_enabled(int id, bool enabled);
  // The selected mark of list rows and tabs.
  std::intptr_t user_data(int id) const;
  bool set_user_data(int id, std::intptr_t value);

  // Gives the control font `index` of the look's set; the sidebar's icon buttons also keep the
  // icon font for their glyph.
  void set_font(int id, int index);

  // Moves the control to a client rectangle in pixels. A drop-down list keeps its field's own
  // height; the rest of the rectangle is the height its opened list may take.
  void move(int id, const UiRect& r);

  // Every record at its rectangle for the look's DPI, with its font.
  void place_all();

  // Hides the controls of every other page and shows those of `page`; controls of no page are
  // left as they are.
  void show_page(std::uint8_t page);

  // The icon buttons: ui_set_control_font gives these the icon font as well.
  static bool keeps_icon_font(int id);

 private:
  QWidget* create(const ui_control_record& rec);

  QPointer<QWidget> window_;
  const UiWindowLook& look_;
  UiControlEvents events_;
  std::unordered_map<int, QPointer<QWidget>> by_id_;
};

}  // namespace tir
