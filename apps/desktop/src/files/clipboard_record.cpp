#include "files/clipboard_record.h"

#include "files/file_services.h"
#include "files/transfers.h"
#include "rtc/message_channel.h"

namespace tir {
namespace {

class Record final : public ClipboardTransferRecord {
 public:
  explicit Record(FilesContext ctx) : ctx_(std::move(ctx)) {}

  void reset(bool drop_partial) override {
    if (drop_partial) {
      if (r_.in_batch && r_.in_batch->writer) r_.in_batch->writer->forget_partial();
      if (r_.receive) r_.receive->forget_partial();
    }
    const bool paused = r_.paused->load();
    r_ = FileTransfers{};
    r_.paused->store(paused);
  }
  bool active() const override { return file_transfers_active(r_); }
  bool busy() const override { return file_transfers_busy(r_); }
  bool waiting_for_acceptance() const override {
    return (r_.out_batch && r_.out_batch->phase == 0) || (r_.in_batch && !r_.in_batch->folder);
  }
  Status start_send(std::vector<std::string> paths, nlohmann::json reference) override {
    return files_start_send(ctx_, r_, std::move(paths), std::move(reference));
  }
  Status handle_message(std::string_view peer, const std::shared_ptr<MessageChannel>& raw, bool text,
                        std::span<const unsigned char> data) override {
    return files_handle_channel_message(ctx_, peer, r_, channel(raw), text, data);
  }
  bool has_prepared() const override { return files_has_prepared(r_); }
  Status handle_prepared(const std::shared_ptr<MessageChannel>& raw) override {
    return files_handle_prepared(ctx_, r_, channel(raw));
  }
  Status cancel(const std::shared_ptr<MessageChannel>& raw) override {
    return files_cancel_transfer(ctx_, r_, channel(raw));
  }
  std::optional<std::vector<ClipboardBatchItem>> published_request() const override {
    if (!r_.in_batch || !r_.in_batch->request) return std::nullopt;
    std::vector<ClipboardBatchItem> items;
    items.reserve(r_.in_batch->items.size());
    for (const auto& e : r_.in_batch->items) items.push_back(ClipboardBatchItem{e.path, e.size, e.directory});
    return items;
  }
  Status accept(const std::shared_ptr<MessageChannel>& raw, std::string folder) override {
    if (!r_.in_batch) return fail("묶음 요청이 종료되었습니다.");
    return batch_send_accept(ctx_, r_, channel(raw), folder, r_.in_batch->request);
  }
  std::string status_text() const override { return batch_status_text(r_, ctx_.clock->now()); }
  void set_paused(bool paused) override { r_.paused->store(paused); }
  void extend_interactive_window(Clock::Duration d) override {
    files_extend_interactive_window(r_, ctx_.clock->now(), d);
  }

 private:
  std::shared_ptr<FileChannel> channel(const std::shared_ptr<MessageChannel>& raw) {
    if (!raw) return nullptr;
    if (raw_ != raw) {
      raw_ = raw;
      channel_ = file_channel_of(raw);
    }
    return channel_;
  }

  FilesContext ctx_;
  FileTransfers r_;
  std::shared_ptr<MessageChannel> raw_;
  std::shared_ptr<FileChannel> channel_;
};

}  // namespace

std::unique_ptr<ClipboardTransferRecord> make_clipboard_transfer_record(FilesContext ctx) {
  return std::make_unique<Record>(std::move(ctx));
}

std::unique_ptr<ClipboardTransferRecord> make_call_clipboard_transfer_record(const FileServicesContext& in) {
  return make_clipboard_transfer_record(files_context_of_call(in));
}

}  // namespace tir
