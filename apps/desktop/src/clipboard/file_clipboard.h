// The file clipboard: files copied on one PC and pasted on the other through the users' own file
// managers. Its batches run on the lease holder's "clipboard-files-v1" channel, on a transfer
// record of their own; the customer PC binds a paste to the folder of its file manager in front,
// the agent PC offers what it receives as files on its clipboard (materialised only when a
// program asks for them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "call/file_step.h"
#include "platform/virtual_files.h"

namespace tir {

inline constexpr std::string_view kClipErrorText = R"({"type":"clip-error"})";
inline constexpr std::string_view kPeerClipboardCheckText = "상대 PC의 활성 탐색기 폴더 또는 선택 항목을 확인하세요.";
inline constexpr std::string_view kScreenChangedText = "원격 화면이 변경되었습니다. 다시 시도하세요.";
inline constexpr std::string_view kOpenFolderFirstText = "고객 PC에서 탐색기 폴더를 먼저 여세요.";
inline constexpr std::string_view kTargetIdText = "붙여넣기 요청 ID 오류";
inline constexpr std::string_view kNoFolderText = "저장할 폴더가 없습니다.";
inline constexpr std::string_view kCopyFromSessionText = "현재 선택한 상담 창에서 파일을 복사하세요.";
inline constexpr std::string_view kTargetExpiredText = "붙여넣을 탐색기 위치가 만료되었습니다.";
inline constexpr std::string_view kChooseFolderAgainText = "붙여넣을 폴더를 다시 선택하세요.";
inline constexpr std::string_view kBadBatchIdText = "잘못된 묶음 ID입니다.";
inline constexpr std::string_view kPasteRunningText = "파일 붙여넣기가 진행 중입니다.";
inline constexpr std::string_view kPathTooLongText = "탐색기 클립보드 경로가 너무 깁니다. 파일 보내기를 이용하세요.";
inline constexpr std::string_view kTooManyFoldersText = "탐색기에서 한 번에 처리할 폴더가 너무 많습니다.";
inline constexpr std::string_view kCopySessionChangedText = "파일 복사 세션이 변경되었습니다.";
inline constexpr std::string_view kCopyRequestExpiredText = "파일 복사 요청이 만료되었습니다.";
inline constexpr std::string_view kFileManagerFirstText = "파일 탐색기 폴더를 먼저 여세요.";
inline constexpr std::string_view kFileManagerChangedText = "탐색기 창이 변경되었습니다.";
inline constexpr std::string_view kFilesCopiedStatusText = "파일 복사됨 · 내 탐색기에서 붙여넣으세요.";
inline constexpr std::string_view kPasteWaitingStatusText = "파일 클립보드 · 붙여넣기 대기";

// The longest relative path an offered entry may have, in UTF-16 units, and the most entries
// (items and the folders they imply) one offer may hold.
inline constexpr std::size_t kVirtualPathUnits = 259;
inline constexpr std::size_t kVirtualMaxEntries = 16384;
// A paste target binds for less than this long.
inline constexpr std::chrono::seconds kPasteTargetLife{120};

// `parse_lease_hex`: exactly 32 characters of [0-9A-Fa-f], kept as received.
std::optional<std::string> parse_lease_hex(const std::string* text);

// The entries a clipboard batch offers: every item and the folders its path implies, ordered by
// path; fails with the path or entry limit's text.
Result<std::vector<VirtualItem>> virtual_items_of(const std::vector<ClipboardBatchItem>& items);

}  // namespace tir
