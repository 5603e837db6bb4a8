// The user interface's small shared helpers: control texts, the error box, the file and folder
// dialogs and the open-source notices save. Every box and dialog is a Qt widget window of this
// process (never a portal or helper program) and runs on the GUI thread; a caller on another
// thread waits for it (call from the blocking pool, never from the session loop).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

class QWidget;

namespace tir {

inline constexpr std::string_view kNoFileDialogText = "파일 선택 창을 열 수 없습니다. 명령에 경로를 함께 입력하세요.";
inline constexpr std::string_view kNoChosenPathText = "선택한 파일 경로가 없습니다.";
inline constexpr std::string_view kNoFolderDialogText = "폴더 선택 창을 열 수 없습니다.";
inline constexpr std::string_view kNotAFolderText = "파일 시스템 폴더를 선택하세요.";
inline constexpr std::string_view kSaveReceivedTitle = "받을 파일 저장";
inline constexpr std::string_view kChooseSendTitle = "보낼 파일 선택";
inline constexpr std::string_view kBoxCaption = "Tirnavelo";

// The text mentions the password: it contains "비밀번호".
bool ui_text_mentions_password(std::string_view text);

// Sets a control's text only when it differs (no repaint otherwise). The control is found by its
// id among the window's children; false when it does not exist.
bool ui_set_item_text(QWidget& parent, int id, std::string_view text);
// Enables or disables a control only when its state differs.
bool ui_enable_item(QWidget& parent, int id, bool enabled);

// The error box: the text (plain), caption "Tirnavelo", the error icon and a "확인" button;
// returns when it is closed. Without a display it shows nothing.
void show_error_box(std::string_view text);

// A dialog's outcome: an error, no choice (cancelled), or the chosen paths.
using DialogResult = Result<std::optional<std::vector<std::string>>>;

// The open or save dialog (Qt's own, no overwrite prompt). Multi-select gives one path per
// chosen file in the dialog's order. Without a display: kNoFileDialogText.
DialogResult ui_file_dialog(QWidget* owner, bool save, bool multi_select, std::string_view title,
                            std::string_view initial_name);
// One path, none when cancelled; a dialog error is returned for the callers that show errors.
Result<std::optional<std::string>> ui_pick_file(QWidget* owner, bool save, std::string_view title,
                                                std::string_view initial_name);
// Session control's file commands: "받을 파일 저장" or "보낼 파일 선택", no owner, no name.
Result<std::optional<std::string>> ui_pick_send_or_save_file(bool save);
// The folder dialog: an error, none (cancelled) or one folder.
Result<std::optional<std::string>> ui_pick_folder(QWidget* owner, std::string_view title);

// Puts a text on the clipboard as the main window's owner.
Status ui_copy_text_to_clipboard(std::string_view text);

}  // namespace tir
