// The text clipboard between the two PCs: reading the local clipboard and sending it as
// "clipboard" chunks on the control channel, assembling received chunks and writing the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "call/control_state.h"
#include "platform/clipboard.h"
#include "rtc/message_channel.h"

namespace tir {

// Bytes of text per chunk.
inline constexpr std::size_t kClipboardChunkBytes = 6000;
inline constexpr std::string_view kNoPasteTextText = "붙여넣을 텍스트가 없거나 1 MiB를 초과했습니다.";
inline constexpr std::string_view kClipboardTextErrorText = "클립보드 텍스트 오류";

// `clipboard_read_local_text`: when forced, or when the clipboard changed since the baseline,
// sends its text in chunks stamped with `epoch`. Text put there by the program's main window is
// skipped unless forced; a forced read without usable text fails with kNoPasteTextText. A
// content not converted yet fails with "클립보드 사용 중" and leaves the baseline.
Status clipboard_read_local_text(Clipboard& clipboard, MessageChannel& control, std::uint64_t epoch,
                                 TextClipboardState& state, bool force);

// `clipboard_apply_text_chunk`: adds one received chunk; the last one writes the text to the
// clipboard, after which the baseline is the count of that write.
Status clipboard_apply_text_chunk(Clipboard& clipboard, TextClipboardState& state, const nlohmann::json& message);

}  // namespace tir
