#include "clipboard/text_sync.h"

#include <algorithm>

#include "base/hex.h"
#include "base/json.h"
#include "base/utf8.h"

namespace tir {

Status clipboard_read_local_text(Clipboard& clipboard, MessageChannel& control, std::uint64_t epoch,
                                 TextClipboardState& state, bool force) {
  // 1.
  const std::uint32_t sequence = clipboard.sequence();
  if (!force && sequence == state.baseline) return {};
  // 2, 3. Only the forced read waits for a conversion in progress.
  ClipboardContent content = clipboard.content(force);
  if (content.kind == ClipboardContent::Kind::Pending || content.kind == ClipboardContent::Kind::Busy)
    return fail(std::string(kClipboardBusyText));
  bool usable = content.kind == ClipboardContent::Kind::Text;
  // The main window's own copies (an access code, say) stay local unless pasted on purpose.
  if (usable && !force && content.owner_class == kMainWindowClass) usable = false;
  // 4. The baseline moves to the count the content belongs to, whatever it held.
  state.baseline = content.sequence;
  // 5.
  if (!usable) {
    if (force) return fail(std::string(kNoPasteTextText));
    return {};
  }
  // 6.
  const std::string& text = content.text;
  const std::size_t n = text.size();
  const std::size_t k = std::max<std::size_t>(1, (n + kClipboardChunkBytes - 1) / kClipboardChunkBytes);
  for (std::size_t j = 0; j < k; ++j) {
    const std::size_t from = j * kClipboardChunkBytes;
    const std::size_t to = std::min(from + kClipboardChunkBytes, n);
    const nlohmann::json chunk = {
        {"type", "clipboard"}, {"epoch", epoch}, {"start", j == 0}, {"end", j + 1 == k},
        {"data", to_hex(ByteView(reinterpret_cast<const unsigned char*>(text.data()) + from, to - from))}};
    if (auto sent = control.send_text(to_json_text(chunk)); !sent) return sent;
  }
  return {};
}

Status clipboard_apply_text_chunk(Clipboard& clipboard, TextClipboardState& state, const nlohmann::json& message) {
  auto flag = [&](const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
  };
  // 1.
  if (flag("start")) {
    state.synced = false;
    state.pending = std::string();
  } else if (!state.pending) {
    return {};
  }
  // 2.
  auto it = message.find("data");
  Result<Bytes> bytes = fail("");
  if (it != message.end() && it->is_string()) bytes = from_hex(it->get_ref<const std::string&>());
  if (!bytes) {
    state.pending.reset();
    return {};
  }
  // 3.
  if (state.pending->size() + bytes->size() > kClipboardTextLimit) {
    state.pending.reset();
    return {};
  }
  state.pending->append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // 4.
  if (!flag("end")) return {};
  // 5.
  std::string text = std::move(*state.pending);
  state.pending.reset();
  if (!is_valid_utf8(text) || text.find('\0') != std::string::npos) return fail(std::string(kClipboardTextErrorText));
  // 6. The baseline is the count of this program's own ownership: a copy made by someone else
  // after it is still seen as a change.
  auto written = clipboard.write_text(std::move(text), kClipboardWindowClass);
  if (!written) return std::unexpected(std::move(written.error()));
  state.synced = true;
  state.baseline = *written;
  return {};
}

}  // namespace tir
