// The file step, the clipboard access lease, and what session control uses of the clipboard and
// file-transfer services.
//
// `FileServices` is the seam to the clipboard and file-transfer subsystem: session control calls
// it for every file request, file-channel message, file-clipboard message and text-clipboard
// exchange. The base class is the stand-in used where that subsystem is not built: transfers
// fail with `kFilesUnavailableText`, incoming file traffic is dropped and nothing is ever
// reported as sent or received. Its clipboard half goes to a `ClipboardServices` object, which
// the file-transfer side does not need to know.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "signaling/session_control.h"

namespace tir {

struct CallState;
class MessageChannel;
struct TextClipboardState;
struct FileOffer;
struct BatchOffer;

inline constexpr std::string_view kFilesUnavailableText = "파일 전송 기능을 아직 사용할 수 없습니다.";

// One item of an incoming clipboard batch: its relative path ("/" between names), size and kind.
struct ClipboardBatchItem {
  std::string path;
  std::uint64_t size = 0;
  bool directory = false;
};

// The file clipboard's own transfer record (one per call, apart from the participants' records):
// its batches run on the lease holder's "clipboard-files-v1" channel. The file-transfer side
// implements it; the file clipboard drives it.
class ClipboardTransferRecord {
 public:
  virtual ~ClipboardTransferRecord() = default;
  // A fresh record; the old one is released. `drop_partial`: a receive in progress leaves no
  // partial file behind (the peer cancelled the paste).
  virtual void reset(bool drop_partial) = 0;
  // `file_transfers_active` and `file_transfers_busy`.
  virtual bool active() const = 0;
  virtual bool busy() const = 0;
  // An outgoing batch waits for acceptance, or an incoming one for its folder.
  virtual bool waiting_for_acceptance() const = 0;
  // `files_start_send` of a clipboard batch carrying `reference` on its first page.
  virtual Status start_send(std::vector<std::string> paths, nlohmann::json reference) = 0;
  // `files_handle_channel_message` on this record.
  virtual Status handle_message(std::string_view peer, const std::shared_ptr<MessageChannel>& channel, bool text,
                                std::span<const unsigned char> data) = 0;
  virtual bool has_prepared() const = 0;
  virtual Status handle_prepared(const std::shared_ptr<MessageChannel>& channel) = 0;
  // `files_cancel_transfer`: cancels what runs and tells the peer.
  virtual Status cancel(const std::shared_ptr<MessageChannel>& channel) = 0;
  // The items of an incoming batch whose request is published (complete, not accepted yet).
  virtual std::optional<std::vector<ClipboardBatchItem>> published_request() const = 0;
  // `batch_send_accept` of the published request into `folder`.
  virtual Status accept(const std::shared_ptr<MessageChannel>& channel, std::string folder) = 0;
  // The batch status line.
  virtual std::string status_text() const = 0;
  virtual void set_paused(bool paused) = 0;
  virtual void extend_interactive_window(Clock::Duration d) = 0;
};

// The clipboard half of the seam: the text clipboard, the file clipboard and the local
// clipboard's file lists. The base class is the stand-in used where the program has no clipboard:
// pastes fail with `kFilesUnavailableText`, file-clipboard traffic is dropped, and the clipboard is
// never read or written.
class ClipboardServices {
 public:
  virtual ~ClipboardServices() = default;

  // ---- file clipboard ("clipboard-files-v1") ----
  virtual Status handle_clipboard_message(CallState&, std::string_view /*peer*/, bool /*text*/,
                                          std::span<const unsigned char> /*data*/) {
    return {};
  }
  virtual bool clipboard_has_prepared_work() const { return false; }
  virtual Status clipboard_handle_prepared(const std::shared_ptr<MessageChannel>& /*channel*/) { return {}; }
  // Wakes the readers of pasted virtual files (progress made).
  virtual void clipboard_note_progress() {}
  // `file_transfers_busy` of the file clipboard.
  virtual bool clipboard_busy() const { return false; }
  // Cancels the pending file-clipboard transfer with the peer and resets the file clipboard.
  virtual Status clipboard_cancel_pending(const std::shared_ptr<MessageChannel>& /*channel*/) { return {}; }
  // Starts a paste of local files towards the lease holder; `frame`: the viewer's frame number
  // (a paste into the customer's file manager), none: the customer's own copy.
  virtual Status clipboard_start_paste(const std::shared_ptr<MessageChannel>& /*channel*/,
                                       std::optional<std::uint64_t> /*frame*/, std::vector<std::string> /*paths*/,
                                       std::string_view /*lease*/, Clock::TimePoint /*now*/) {
    return fail(std::string(kFilesUnavailableText));
  }
  // A new holder of the lease: the clipboard batch record starts over.
  virtual void clipboard_reset() {}
  // The id of the current file-clipboard offer, if any.
  virtual std::optional<std::uint64_t> clipboard_offer_id() const { return std::nullopt; }
  // Accepts the current offer's batch so the files start to arrive.
  virtual Status clipboard_accept_offer(const std::shared_ptr<MessageChannel>& /*channel*/) { return fail(std::string(kFilesUnavailableText)); }
  // The paste target passes the foreground test.
  virtual bool paste_target_in_front() const { return false; }

  // ---- the local clipboard and Explorer ----
  // The clipboard's sequence number.
  virtual std::uint32_t clipboard_sequence() const { return 0; }
  // The clipboard holds a dropped-file list (ctrl+V of files).
  virtual bool clipboard_has_files() const { return false; }
  // The dropped-file list on the clipboard: none when there is no list; an error when the
  // clipboard cannot be opened or the list is refused.
  virtual Result<std::optional<std::vector<std::string>>> read_drop_list() const { return std::nullopt; }
  // The clipboard's owner belongs to the process of the foreground Explorer folder window.
  virtual bool clipboard_from_foreground_explorer() const { return false; }
  // `clipboard_read_local_text`: when forced or when the clipboard changed since the state's
  // baseline, sends the clipboard text as "clipboard" chunks stamped with `epoch`; updates the state.
  virtual Status send_local_text(TextClipboardState& /*state*/, std::uint64_t /*epoch*/, const std::shared_ptr<MessageChannel>& /*control*/,
                                 bool /*force*/) {
    return {};
  }
  // `clipboard_apply_text_chunk`: assembles one received "clipboard" chunk; a complete text is put
  // on the clipboard and sets the state's synced flag.
  virtual Status apply_text_chunk(TextClipboardState& /*state*/, const nlohmann::json& /*message*/) {
    return fail(std::string(kFilesUnavailableText));
  }
};

class FileServices {
 public:
  virtual ~FileServices() = default;

  // ---- file transfers of one participant ("files-v1") ----
  // The participant's peer link was set up: its transfer record starts empty.
  virtual void peer_linked(std::string_view /*peer*/) {}
  // The participant or its link is gone: its record is released (data task stopped, a receive
  // writer dropped, which keeps a resumable partial file).
  virtual void peer_removed(std::string_view /*peer*/) {}
  // Screen video goes to the participant: the sender pauses between chunks for the next 700 ms
  // (`files_set_media_window`; `strong`: the longer pause).
  virtual void set_media_window(std::string_view /*peer*/, bool /*strong*/) {}
  // The participant's transfer line and flags for the status rows.
  virtual PeerFileStatus status(std::string_view /*peer*/) const { return {}; }
  // One message of the participant's file channel.
  virtual Status handle_channel_message(CallState&, std::string_view /*peer*/, bool /*text*/,
                                        std::span<const unsigned char> /*data*/) {
    return {};
  }
  // A preparation job of the participant finished and waits to be sent.
  virtual bool has_prepared_work(std::string_view /*peer*/) const { return false; }
  virtual Status handle_prepared(std::string_view /*peer*/, const std::shared_ptr<MessageChannel>& /*files*/) { return {}; }
  virtual Status start_send(std::string_view /*peer*/, std::vector<std::string> /*paths*/) {
    return fail(std::string(kFilesUnavailableText));
  }
  virtual bool has_pending_offer(std::string_view /*peer*/) const { return false; }
  // The participant's pending single-file offer is still `offer` (a window's shared reference).
  virtual bool offer_is_pending(std::string_view /*peer*/, const std::shared_ptr<const FileOffer>& /*offer*/) const {
    return false;
  }
  virtual Status accept_offer(std::string_view /*peer*/, std::string /*folder*/) {
    return fail(std::string(kFilesUnavailableText));
  }
  virtual bool has_pending_batch(std::string_view /*peer*/) const { return false; }
  // Accepts the pending batch request into `folder`; `batch` is the request the window showed
  // (null: whatever batch is pending). Fails when it ended or changed meanwhile.
  virtual Status accept_batch(std::string_view /*peer*/, const std::shared_ptr<const BatchOffer>& /*batch*/,
                              std::string /*folder*/) {
    return fail(std::string(kFilesUnavailableText));
  }
  // `file_transfers_active`: anything running or pending.
  virtual bool active(std::string_view /*peer*/) const { return false; }
  // The items of the last batch are kept for "retry".
  virtual bool has_retry_items(std::string_view /*peer*/) const { return false; }
  virtual Status retry(std::string_view /*peer*/) { return fail(std::string(kFilesUnavailableText)); }
  // Cancels what runs and tells the peer (nothing when idle).
  virtual Status cancel(std::string_view /*peer*/, const std::shared_ptr<MessageChannel>& /*files*/) { return {}; }
  // A participant's copy of the pause flag.
  virtual void set_paused(std::string_view /*peer*/, bool /*paused*/) {}
  // Input traffic: moves the interactive deadline of the participant's record and of the call's
  // shared record to at least now + `d` (`files_extend_interactive_window`).
  virtual void extend_interactive_window(std::string_view /*peer*/, Clock::Duration /*d*/) {}

  // ---- the clipboard half, served by `clipboard()` ----
  virtual Status handle_clipboard_message(CallState& call, std::string_view peer, bool text,
                                          std::span<const unsigned char> data) {
    return clipboard_->handle_clipboard_message(call, peer, text, data);
  }
  virtual bool clipboard_has_prepared_work() const { return clipboard_->clipboard_has_prepared_work(); }
  virtual Status clipboard_handle_prepared(const std::shared_ptr<MessageChannel>& channel) {
    return clipboard_->clipboard_handle_prepared(channel);
  }
  virtual void clipboard_note_progress() { clipboard_->clipboard_note_progress(); }
  virtual bool clipboard_busy() const { return clipboard_->clipboard_busy(); }
  virtual Status clipboard_cancel_pending(const std::shared_ptr<MessageChannel>& channel) {
    return clipboard_->clipboard_cancel_pending(channel);
  }
  virtual Status clipboard_start_paste(const std::shared_ptr<MessageChannel>& channel, std::optional<std::uint64_t> frame,
                                       std::vector<std::string> paths, std::string_view lease, Clock::TimePoint now) {
    return clipboard_->clipboard_start_paste(channel, frame, std::move(paths), lease, now);
  }
  virtual void clipboard_reset() { clipboard_->clipboard_reset(); }
  virtual std::optional<std::uint64_t> clipboard_offer_id() const { return clipboard_->clipboard_offer_id(); }
  virtual Status clipboard_accept_offer(const std::shared_ptr<MessageChannel>& channel) {
    return clipboard_->clipboard_accept_offer(channel);
  }
  virtual bool paste_target_in_front() const { return clipboard_->paste_target_in_front(); }
  virtual std::uint32_t clipboard_sequence() const { return clipboard_->clipboard_sequence(); }
  virtual bool clipboard_has_files() const { return clipboard_->clipboard_has_files(); }
  virtual Result<std::optional<std::vector<std::string>>> read_drop_list() const {
    return clipboard_->read_drop_list();
  }
  virtual bool clipboard_from_foreground_explorer() const { return clipboard_->clipboard_from_foreground_explorer(); }
  virtual Status send_local_text(TextClipboardState& state, std::uint64_t epoch,
                                 const std::shared_ptr<MessageChannel>& control, bool force) {
    return clipboard_->send_local_text(state, epoch, control, force);
  }
  virtual Status apply_text_chunk(TextClipboardState& state, const nlohmann::json& message) {
    return clipboard_->apply_text_chunk(state, message);
  }

  // The object that serves the clipboard half (never null).
  const std::shared_ptr<ClipboardServices>& clipboard() const { return clipboard_; }
  void set_clipboard(std::shared_ptr<ClipboardServices> c) {
    if (c) clipboard_ = std::move(c);
  }

 private:
  std::shared_ptr<ClipboardServices> clipboard_ = std::make_shared<ClipboardServices>();
};

// `send_clip_access`: hands the file-clipboard lease to the peer that may use the customer's file
// clipboard now, and takes it from a peer that may no longer (see file_step.cpp).
Task<void> send_clip_access(CallState& call);

// `call_file_step`.
Task<void> call_file_step_run(CallState& call);

// `file_clipboard_set_lease`: a new holder (or none): the clipboard batch record starts over, the
// lease text is emptied and a new clipboard baseline is taken. Nothing when the holder is the same.
void file_clipboard_set_lease(CallState& call, std::optional<std::string> holder);

}  // namespace tir
