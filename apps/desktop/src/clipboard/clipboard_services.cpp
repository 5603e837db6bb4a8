#include "clipboard/clipboard_services.h"

#include <map>

#include "base/crypto.h"
#include "base/json.h"
#include "base/message.h"
#include "base/utf8.h"
#include "call/control.h"
#include "clipboard/file_clipboard.h"
#include "clipboard/text_sync.h"
#include "signaling/call_event.h"

namespace tir {

std::optional<std::string> parse_lease_hex(const std::string* text) {
  if (!text || text->size() != 32) return std::nullopt;
  for (char c : *text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  return *text;
}

Result<std::vector<VirtualItem>> virtual_items_of(const std::vector<ClipboardBatchItem>& items) {
  std::map<std::string, VirtualItem> entries;  // byte order of the UTF-8 paths
  for (const auto& item : items) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < item.path.size();) {
      const Utf8Char c = utf8_decode(item.path, at);
      if (c.size == 0) return fail(std::string(kPathTooLongText));
      units += c.code_point > 0xFFFF ? 2 : 1;
      at += c.size;
    }
    if (units > kVirtualPathUnits) return fail(std::string(kPathTooLongText));
    for (auto slash = item.path.find('/'); slash != std::string::npos; slash = item.path.find('/', slash + 1)) {
      std::string prefix = item.path.substr(0, slash);
      if (!entries.contains(prefix)) entries.emplace(prefix, VirtualItem{prefix, 0, true});
    }
    entries[item.path] = VirtualItem{item.path, item.size, item.directory};
    if (entries.size() > kVirtualMaxEntries) return fail(std::string(kTooManyFoldersText));
  }
  std::vector<VirtualItem> out;
  out.reserve(entries.size());
  for (auto& [path, entry] : entries) out.push_back(std::move(entry));
  return out;
}

namespace {

// A frame number lies in the participant's window of sent frames (compared as signed 32-bit
// differences, so the window may wrap).
bool frame_in_window(const Participant& p, std::uint64_t frame) {
  if (frame > 0xFFFFFFFFull || !p.first_frame || !p.last_frame) return false;
  const auto f = static_cast<std::uint32_t>(frame);
  return static_cast<std::int32_t>(f - *p.first_frame) >= 0 && static_cast<std::int32_t>(*p.last_frame - f) >= 0;
}

class Services final : public ClipboardServices {
 public:
  Services(const FileServicesContext& ctx, std::shared_ptr<Clipboard> clipboard, FileClipboardParts parts)
      : ctx_(ctx), clipboard_(std::move(clipboard)), parts_(std::move(parts)) {
    if (!parts_.query) parts_.query = file_manager_query;
  }
  ~Services() override { withdraw_virtual_files(); }

  // ---- the text clipboard ----

  std::uint32_t clipboard_sequence() const override { return clipboard_->sequence(); }

  Status send_local_text(TextClipboardState& state, std::uint64_t epoch, const std::shared_ptr<MessageChannel>& control,
                         bool force) override {
    if (!control) return fail(std::string(kClipboardBusyText));
    return clipboard_read_local_text(*clipboard_, *control, epoch, state, force);
  }

  Status apply_text_chunk(TextClipboardState& state, const nlohmann::json& message) override {
    return clipboard_apply_text_chunk(*clipboard_, state, message);
  }

  // ---- the local clipboard's file lists ----

  // The viewer's Ctrl+V: waits (at most 1 s) for a content still being converted.
  bool clipboard_has_files() const override {
    const auto kind = clipboard_->content(true).kind;
    return kind == ClipboardContent::Kind::Files || kind == ClipboardContent::Kind::BadFiles;
  }

  Result<std::optional<std::vector<std::string>>> read_drop_list() const override {
    ClipboardContent c = clipboard_->content(false);
    switch (c.kind) {
      case ClipboardContent::Kind::Pending:
      case ClipboardContent::Kind::Busy:
        return fail(std::string(kClipboardBusyText));
      case ClipboardContent::Kind::BadFiles:
        return fail(c.error);
      case ClipboardContent::Kind::Files: {
        if (!parts_.check_paths) return std::optional(std::move(c.paths));
        auto checked = parts_.check_paths(c.paths);
        if (!checked) return std::unexpected(std::move(checked.error()));
        return std::optional(std::move(*checked));
      }
      default:
        return std::nullopt;
    }
  }

  bool clipboard_from_foreground_explorer() const override {
    const auto window = clipboard_->foreground_file_manager();
    return window && clipboard_->owner_in_window_process(*window);
  }

  // ---- the file clipboard ----

  Status handle_clipboard_message(CallState& call, std::string_view peer, bool text,
                                  std::span<const unsigned char> data) override {
    if (!record()) return {};
    // 2.
    auto channel = open_clipboard_channel(call, peer);
    if (!clipboard_allowed_for(call, peer) || !channel) return {};
    // 3.
    nlohmann::json msg;
    std::string type;
    if (text) {
      auto parsed = parse_message(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      msg = std::move(*parsed);
      type = std::string(msg_type(msg));
    }
    auto& lease = call.control.file_clipboard;
    // 4. The agent PC follows the customer's grants and withdrawals.
    if (!call.is_host && type == "clip-access" && call.participant(peer)) {
      const std::string* given = msg_string(msg, "lease");
      if (lease.holder == peer && given && *given == lease.lease) return {};
      file_clipboard_set_lease(call, std::nullopt);
      if (auto accepted = parse_lease_hex(given)) {
        file_clipboard_set_lease(call, std::string(peer));
        call.control.file_clipboard.lease = std::move(*accepted);
      }
      return {};
    }
    // 5.
    const Participant* sender = call.participant(peer);
    if (lease.holder != peer || call.paused || (sender && sender->paused && sender->paused->load())) return {};
    // 6.
    const nlohmann::json* payload = nullptr;
    bool first_page = false;
    if (type == "clip-hello") {
      if (call.is_host) {
        const nlohmann::json access = {{"lease", lease.lease}, {"type", "clip-access"}};
        (void)channel_send(call, channel, to_json_text(access));
      }
      return {};
    }
    if (type == "clip-error") {
      call.status = std::string(kPeerClipboardCheckText);
      return {};
    }
    if (type == "batch-list" && msg_u64(msg, "start") == 0u) {
      payload = msg_member(msg, "clipboard");
      first_page = true;
      if (!payload) return {};
    } else if (type == "clip-copy" || type == "clip-target") {
      payload = &msg;
    }
    if (payload) {
      // 7.
      const std::string* given = msg_string(*payload, "lease");
      if (!given || *given != lease.lease) return {};
      // 8.
      auto step = paste_flow(call, peer, channel, type, msg, *payload, first_page);
      if (!step) {
        refuse(call, channel, msg, step.error());
        return {};
      }
      if (!first_page) return {};
    }
    // 9.
    return forward(call, peer, channel, text, type, msg, data);
  }

  bool clipboard_has_prepared_work() const override { return record() && record()->has_prepared(); }

  Status clipboard_handle_prepared(const std::shared_ptr<MessageChannel>& channel) override {
    if (!record()) return {};
    return record()->handle_prepared(channel);
  }

  void clipboard_note_progress() override {
    if (state_.virtual_source && record()) state_.virtual_source->note_progress(!record()->active(), true);
  }

  bool clipboard_busy() const override { return record() && record()->busy(); }

  Status clipboard_cancel_pending(const std::shared_ptr<MessageChannel>& channel) override {
    if (!record()) return {};
    if (record()->active()) (void)record()->cancel(channel);
    reset();
    return {};
  }

  Status clipboard_start_paste(const std::shared_ptr<MessageChannel>& channel, std::optional<std::uint64_t> frame,
                               std::vector<std::string> paths, std::string_view lease, Clock::TimePoint /*now*/) override {
    if (!record()) return fail(std::string(kFilesUnavailableText));
    return start_paste(channel, frame, std::move(paths), lease);
  }

  // A new lease holder: the whole file-clipboard state starts over.
  void clipboard_reset() override {
    if (!record()) return;
    withdraw_virtual_files();
    record()->reset(false);
    state_ = State{};
  }

  std::optional<std::uint64_t> clipboard_offer_id() const override {
    if (!state_.virtual_source) return std::nullopt;
    return state_.virtual_source->paste_id();
  }

  Status clipboard_accept_offer(const std::shared_ptr<MessageChannel>& channel) override {
    if (!record() || !state_.virtual_source) return fail(std::string(kCopySessionChangedText));
    if (!record()->published_request()) return fail(std::string(kCopyRequestExpiredText));
    return record()->accept(channel, state_.virtual_source->folder());
  }

  bool paste_target_in_front() const override { return clipboard_->sync_window_is_ours(); }

 private:
  struct BoundTarget {
    std::string id;
    std::string folder;
    Clock::TimePoint at{};
  };
  // The file clipboard's paste state (the lease itself is session control's).
  struct State {
    std::optional<BoundTarget> bound_target;
    std::optional<std::string> paste_folder;
    std::optional<std::string> clip_batch_id;
    std::shared_ptr<VirtualFileSource> virtual_source;
    bool frame_paste = false;
  };

  ClipboardTransferRecord* record() const { return parts_.record.get(); }

  void withdraw_virtual_files() {
    if (auto source = std::move(state_.virtual_source)) source->cancel();
  }

  // `file_clipboard_reset`: one paste's state ends; the bound target and the lease stay.
  void reset(bool drop_partial = false) {
    withdraw_virtual_files();
    record()->reset(drop_partial);
    state_.paste_folder.reset();
    state_.frame_paste = false;
    state_.clip_batch_id.reset();
  }

  // `file_clipboard_paste_guard`.
  Status paste_guard(const std::shared_ptr<MessageChannel>& channel) {
    if (record()->busy()) return fail(std::string(kPasteRunningText));
    if (record()->active()) {
      if (auto r = record()->cancel(channel); !r) return r;
    }
    reset();
    return {};
  }

  Status start_paste(const std::shared_ptr<MessageChannel>& channel, std::optional<std::uint64_t> frame,
                     std::vector<std::string> paths, std::string_view lease) {
    // 1.
    if (auto r = paste_guard(channel); !r) return r;
    // 2.
    std::optional<std::string> target;
    if (frame) {
      auto id = random_id_hex();
      if (!id) return fail(std::string(kNoRandomText));
      target = std::move(*id);
      const nlohmann::json message = {{"frame", *frame}, {"lease", lease}, {"target", *target}, {"type", "clip-target"}};
      if (!channel) return fail(std::string(kClipboardBusyText));
      if (auto sent = channel->send_text(to_json_text(message)); !sent) return sent;
    }
    // 3, 4.
    state_.frame_paste = frame.has_value();
    nlohmann::json reference = {{"frame", nullptr}, {"lease", lease}, {"target", nullptr}};
    if (frame) reference["frame"] = *frame;
    if (target) reference["target"] = *target;
    // 5.
    return record()->start_send(std::move(paths), std::move(reference));
  }

  // The folder or the selection of the file manager window `window`, which must stay in front
  // while it is looked up.
  Result<std::vector<std::string>> resolve(std::uint64_t window, FileManagerMode mode) {
    if (clipboard_->foreground_file_manager() != window) return fail(std::string(kFileManagerFirstText));
    auto paths = parts_.query(mode);
    if (!paths) return paths;
    if (clipboard_->foreground_file_manager() != window) return fail(std::string(kFileManagerChangedText));
    return paths;
  }

  // The checks that bind a paste to a folder, and the registration of a clipboard batch.
  Status paste_flow(CallState& call, std::string_view peer, const std::shared_ptr<MessageChannel>& channel,
                    const std::string& type, const nlohmann::json& msg, const nlohmann::json& payload, bool first_page) {
    std::optional<std::string> folder;
    if (!first_page) {
      if (!call.is_host) return fail(std::string(kCopyFromSessionText));
      // 1.
      const auto frame = msg_u64(payload, "frame");
      const Participant* p = call.participant(peer);
      if (!frame || !p || !frame_in_window(*p, *frame)) return fail(std::string(kScreenChangedText));
      // 2.
      const auto window = clipboard_->foreground_file_manager();
      if (!window) return fail(std::string(kOpenFolderFirstText));
      if (type == "clip-target") {
        // 3.
        state_.bound_target.reset();
        auto target = parse_lease_hex(msg_string(payload, "target"));
        if (!target) return fail(std::string(kTargetIdText));
        auto paths = resolve(*window, FileManagerMode::Folder);
        if (!paths) return std::unexpected(std::move(paths.error()));
        if (paths->empty()) return fail(std::string(kNoFolderText));
        state_.bound_target = BoundTarget{std::move(*target), paths->back(), ctx_.clock->now()};
        return {};
      }
      // 4. clip-copy.
      auto paths = resolve(*window, FileManagerMode::Selection);
      if (!paths) return std::unexpected(std::move(paths.error()));
      return start_paste(channel, std::nullopt, std::move(*paths), call.control.file_clipboard.lease);
    }
    if (call.is_host) {
      // 1-3. The first page takes the bound target, whatever follows.
      auto bound = std::move(state_.bound_target);
      state_.bound_target.reset();
      if (!bound) return fail(std::string(kTargetExpiredText));
      const std::string* target = msg_string(payload, "target");
      const auto age = ctx_.clock->now() - bound->at;
      if (!target || *target != bound->id || age >= kPasteTargetLife) return fail(std::string(kChooseFolderAgainText));
      folder = bound->folder;
    } else {
      // 1. Only batches the customer started from its own copy, while the program is in front.
      const nlohmann::json* frame = msg_member(payload, "frame");
      if ((frame && !frame->is_null()) || !clipboard_->foreground_is_own_ui()) return fail(std::string(kCopyFromSessionText));
    }
    // Registration. 1.
    auto id = parse_lease_hex(msg_string(msg, "id"));
    if (!id) return fail(std::string(kBadBatchIdText));
    // 2.
    if (!call.is_host && state_.frame_paste && record()->active()) return fail(std::string(kPasteRunningText));
    // 3.
    if (auto r = paste_guard(channel); !r) return r;
    // 4.
    state_.clip_batch_id = std::move(*id);
    state_.paste_folder = std::move(folder);
    return {};
  }

  // A refused paste-flow message: shown here, and the peer told.
  void refuse(CallState& call, const std::shared_ptr<MessageChannel>& channel, const nlohmann::json& msg, const Error& error) {
    call.status = error.text();
    if (const std::string* id = msg_string(msg, "id"); id && id->size() == 32) {
      const nlohmann::json cancel = {{"id", *id}, {"type", "batch-cancel"}};
      (void)channel_send(call, channel, to_json_text(cancel));
    }
    (void)channel_send(call, channel, kClipErrorText);
  }

  // The message names the registered clipboard batch (or, with none registered, no batch).
  bool names_clip_batch(const nlohmann::json& msg) const {
    const std::string* id = msg_string(msg, "id");
    if (state_.clip_batch_id) return id && *id == *state_.clip_batch_id;
    return id == nullptr;
  }

  Status forward(CallState& call, std::string_view peer, const std::shared_ptr<MessageChannel>& channel, bool text,
                 const std::string& type, const nlohmann::json& msg, std::span<const unsigned char> data) {
    if (text) {
      if (type == "batch-cancel") {
        if (names_clip_batch(msg)) {
          // The peer withdrew the paste: no partial file stays in the folder.
          reset(true);
          return {};
        }
      } else if (type == "batch-list") {
        if (!names_clip_batch(msg)) return {};
      } else if (type == "batch-cap" || !type.starts_with("batch-")) {
        return {};
      }
    }
    const bool published_before = record()->published_request().has_value();
    if (auto r = record()->handle_message(peer, channel, text, data); !r) return r;
    // 10. A complete list is answered at once.
    if (!published_before && record()->published_request()) {
      if (state_.paste_folder) {
        if (auto r = record()->accept(channel, *state_.paste_folder); !r) return r;
      } else {
        auto source = publish(call, *record()->published_request());
        if (!source) return std::unexpected(std::move(source.error()));
        state_.virtual_source = std::move(*source);
      }
    }
    // 11.
    if (state_.virtual_source) state_.virtual_source->note_progress(!record()->active(), text);
    return {};
  }

  // `file_clipboard_publish`: the batch's entries go on the local clipboard as files.
  Result<std::shared_ptr<VirtualFileSource>> publish(CallState& call, const std::vector<ClipboardBatchItem>& batch) {
    auto items = virtual_items_of(batch);
    if (!items) return std::unexpected(std::move(items.error()));
    const std::uint64_t id = next_paste_id();
    auto folder = PasteFolder::create();
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto request = [events = call.events](std::uint64_t paste_id) mutable {
      return events.try_send(CallEvent{ev::VirtualFilesRequested{paste_id}}).has_value();
    };
    auto source = std::make_shared<VirtualFileSource>(id, std::move(*folder), std::move(*items), *ctx_.clock, std::move(request));
    if (auto offered = clipboard_->offer_files(source); !offered) {
      source->cancel();
      return std::unexpected(std::move(offered.error()));
    }
    return source;
  }

  FileServicesContext ctx_;
  std::shared_ptr<Clipboard> clipboard_;
  FileClipboardParts parts_;
  State state_;
};

}  // namespace

std::shared_ptr<ClipboardServices> make_clipboard_services(const FileServicesContext& ctx,
                                                           std::shared_ptr<Clipboard> clipboard, FileClipboardParts parts) {
  if (!clipboard) return std::make_shared<ClipboardServices>();
  return std::make_shared<Services>(ctx, std::move(clipboard), std::move(parts));
}

}  // namespace tir
