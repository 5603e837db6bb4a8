// The file step, the clipboard access lease, and what session control uses of the clipboard and
// file-transfer services.
//
// `FileServices` is the seam to the clipboard and file-transfer subsystem: session control calls
// it for every file request, file-channel message, file-clipboard message and text-clipboard
// exchange. The base class is the stand-in used until that subsystem is built: transfers and
// pastes fail with `kFilesUnavailableText`, incoming file traffic is dropped, nothing is ever
// reported as sent or received, and the clipboard is never read or written.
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
  // Starts a paste of local files towards the lease holder.
  virtual Status clipboard_start_paste(const std::shared_ptr<MessageChannel>& /*channel*/, std::vector<std::string> /*paths*/,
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

// `send_clip_access`: hands the file-clipboard lease to the peer that may use the customer's file
// clipboard now, and takes it from a peer that may no longer (see file_step.cpp).
Task<void> send_clip_access(CallState& call);

// `call_file_step`.
Task<void> call_file_step_run(CallState& call);

// `file_clipboard_set_lease`: a new holder (or none): the clipboard batch record starts over, the
// lease text is emptied and a new clipboard baseline is taken. Nothing when the holder is the same.
void file_clipboard_set_lease(CallState& call, std::optional<std::string> holder);

}  // namespace tir
