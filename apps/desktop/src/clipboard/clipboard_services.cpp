#include "clipboard/clipboard_services.h"

#include "clipboard/text_sync.h"

namespace tir {
namespace {

class Services final : public ClipboardServices {
 public:
  Services(const FileServicesContext& ctx, std::shared_ptr<Clipboard> clipboard)
      : ctx_(ctx), clipboard_(std::move(clipboard)) {}

  std::uint32_t clipboard_sequence() const override { return clipboard_->sequence(); }

  Status send_local_text(TextClipboardState& state, std::uint64_t epoch, const std::shared_ptr<MessageChannel>& control,
                         bool force) override {
    if (!control) return fail(std::string(kClipboardBusyText));
    return clipboard_read_local_text(*clipboard_, *control, epoch, state, force);
  }

  Status apply_text_chunk(TextClipboardState& state, const nlohmann::json& message) override {
    return clipboard_apply_text_chunk(*clipboard_, state, message);
  }

 private:
  FileServicesContext ctx_;
  std::shared_ptr<Clipboard> clipboard_;
};

}  // namespace

std::shared_ptr<ClipboardServices> make_clipboard_services(const FileServicesContext& ctx,
                                                           std::shared_ptr<Clipboard> clipboard) {
  if (!clipboard) return std::make_shared<ClipboardServices>();
  return std::make_shared<Services>(ctx, std::move(clipboard));
}

}  // namespace tir
