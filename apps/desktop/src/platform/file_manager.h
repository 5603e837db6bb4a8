// The file manager in front, as far as Linux can tell: its window is recognised by its WM_CLASS
// class, but nothing tells the folder it shows or what is selected in it, so the folder and
// selection lookup fails honestly (never a default folder: a paste writes without asking). Test
// builds read a scripted fake from the file that TIR_TEST_FILE_MANAGER names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tir {

enum class FileManagerMode { Folder, Selection };

inline constexpr std::string_view kNoActiveFolderText = "활성 탐색기 탭의 폴더를 확인할 수 없습니다.";
inline constexpr std::string_view kSelectItemsText = "탐색기에서 복사할 항목을 선택하세요.";
inline constexpr std::string_view kPlainFolderText = "일반 파일 시스템 폴더를 선택하세요.";
// The most paths a selection may hold.
inline constexpr std::size_t kFileManagerMaxSelection = 4096;

// A window of this WM_CLASS class is a file manager (Nautilus, Nemo, Caja, Thunar, PCManFM,
// Dolphin and the like; ASCII case ignored). In test builds also the fake's "class".
bool is_file_manager_class(std::string_view wm_class);

// The folder shown by the file manager in front (Folder: one absolute path) or its selected
// items (Selection: 1 to 4,096 absolute paths).
Result<std::vector<std::string>> file_manager_query(FileManagerMode mode);

}  // namespace tir
