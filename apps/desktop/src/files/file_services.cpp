#include "files/file_services.h"

#include <map>

#include "call/call_state.h"
#include "rtc/message_channel.h"

namespace tir {

namespace {

class Services final : public FileServices {
 public:
  explicit Services(FilesContext ctx) : ctx_(std::move(ctx)) {}
  ~Services() override { peers_.clear(); }

  void peer_linked(std::string_view peer) override { (void)rec(peer); }
  void peer_removed(std::string_view peer) override {
    if (auto it = peers_.find(peer); it != peers_.end()) peers_.erase(it);
  }

  Status handle_channel_message(CallState& call, std::string_view peer, bool text,
                                std::span<const unsigned char> data) override {
    const Participant* p = call.participant(peer);
    if (!p || !p->files_channel) return {};
    auto& e = rec(peer);
    return files_handle_channel_message(ctx_, peer, e.record, channel(e, p->files_channel), text, data);
  }
  bool has_prepared_work(std::string_view peer) const override {
    const auto* e = find(peer);
    return e && files_has_prepared(e->record);
  }
  Status handle_prepared(std::string_view peer, const std::shared_ptr<MessageChannel>& files) override {
    auto& e = rec(peer);
    return files_handle_prepared(ctx_, e.record, channel(e, files));
  }
  Status start_send(std::string_view peer, std::vector<std::string> paths) override {
    return files_start_send(ctx_, rec(peer).record, std::move(paths));
  }
  bool has_pending_offer(std::string_view peer) const override {
    const auto* e = find(peer);
    return e && e->record.incoming_offer;
  }
  Status accept_offer(std::string_view peer, std::string target) override {
    return files_accept_incoming_offer(ctx_, rec(peer).record, std::move(target));
  }
  bool offer_is_pending(std::string_view peer, const std::shared_ptr<const FileOffer>& offer) const override {
    const auto* e = find(peer);
    return e && offer && e->record.incoming_offer == offer;
  }
  bool has_pending_batch(std::string_view peer) const override {
    const auto* e = find(peer);
    return e && e->record.in_batch && e->record.in_batch->request;
  }
  Status accept_batch(std::string_view peer, const std::shared_ptr<const BatchOffer>& batch, std::string folder) override {
    auto& e = rec(peer);
    return batch_send_accept(ctx_, e.record, e.channel, folder, batch);
  }
  bool has_retry_items(std::string_view peer) const override {
    const auto* e = find(peer);
    return e && !e->record.last_failed.empty();
  }
  // The failed items of the last outgoing batch go out again as a new batch, on the channel the
  // batch used.
  Status retry(std::string_view peer) override {
    auto& e = rec(peer);
    if (file_transfers_active(e.record) || e.record.last_failed.empty()) return fail("다시 보낼 항목이 없습니다.");
    if (!e.channel || !e.channel->is_open()) return fail("파일 채널 연결 중");
    auto items = e.record.last_failed;
    return batch_send_list(ctx_, e.record, e.channel, std::move(items));
  }
  bool active(std::string_view peer) const override {
    const auto* e = find(peer);
    return e && file_transfers_active(e->record);
  }
  Status cancel(std::string_view peer, const std::shared_ptr<MessageChannel>& files) override {
    auto& e = rec(peer);
    return files_cancel_transfer(ctx_, e.record, channel(e, files));
  }
  void set_paused(std::string_view peer, bool paused) override { rec(peer).record.paused->store(paused); }
  void extend_interactive_window(std::string_view peer, Clock::Duration d) override {
    if (auto* e = find(peer)) files_extend_interactive_window(e->record, ctx_.clock->now(), d);
  }
  void set_media_window(std::string_view peer, bool strong) override {
    if (auto* e = find(peer)) files_set_media_window(*e->record.media_until, strong, ctx_.clock->now());
  }
  PeerFileStatus status(std::string_view peer) const override {
    PeerFileStatus s;
    const auto* e = find(peer);
    if (!e) return s;
    const auto& r = e->record;
    s.text = batch_status_text(r, ctx_.clock->now());
    s.file_offer = r.incoming_offer;
    if (r.in_batch) s.batch_offer = r.in_batch->request;
    s.sending = file_transfers_active(r);
    s.receiving = r.in_batch != nullptr || r.receive.has_value();
    s.retry_possible = !r.last_failed.empty() && !file_transfers_active(r);
    return s;
  }

 private:
  struct Entry {
    FileTransfers record;
    std::shared_ptr<MessageChannel> raw;
    std::shared_ptr<FileChannel> channel;
  };

  Entry& rec(std::string_view peer) {
    auto it = peers_.find(peer);
    if (it == peers_.end()) it = peers_.emplace(std::string(peer), Entry{}).first;
    return it->second;
  }
  const Entry* find(std::string_view peer) const {
    auto it = peers_.find(peer);
    return it == peers_.end() ? nullptr : &it->second;
  }
  Entry* find(std::string_view peer) {
    auto it = peers_.find(peer);
    return it == peers_.end() ? nullptr : &it->second;
  }
  std::shared_ptr<FileChannel> channel(Entry& e, const std::shared_ptr<MessageChannel>& raw) {
    if (!raw) return nullptr;
    if (e.raw != raw) {
      e.raw = raw;
      e.channel = file_channel_of(raw);
    }
    return e.channel;
  }

  FilesContext ctx_;
  std::map<std::string, Entry, std::less<>> peers_;
};

}  // namespace

std::shared_ptr<FileServices> make_file_services(FilesContext ctx) { return std::make_shared<Services>(std::move(ctx)); }

FilesContext files_context_of_call(const FileServicesContext& in) {
  FilesContext ctx;
  ctx.clock = in.clock;
  ctx.pool = in.blocking;
  ctx.executor = in.executor ? *in.executor : in.blocking->executor();
  ctx.wake = in.wake;
  if (in.console.out) ctx.out = [out = in.console.out](std::string_view line) { out(std::string(line) + "\n"); };
  if (in.console.err) ctx.err = [err = in.console.err](std::string_view line) { err(std::string(line) + "\n"); };
  return ctx;
}

std::shared_ptr<FileServices> make_call_file_services(FileServicesContext in) {
  return make_file_services(files_context_of_call(in));
}

}  // namespace tir
