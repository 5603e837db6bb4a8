// The per-link file-transfer record and the single-file protocol on "files-v1": the dispatcher of
// the channel's messages, the finished-job step, accepting an offer, cancel, and the status line.
// Everything here runs on the session loop; the data task and the blocking jobs reach the record
// only through the shared cells and the job slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/blocking_pool.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/notify.h"
#include "base/task.h"
#include "files/batch.h"
#include "files/jobs.h"
#include "files/names.h"
#include "files/prepare.h"
#include "files/storage.h"
#include "files/stream.h"

namespace tir {

// The peer's single-file offer that nobody has accepted yet (the window shows it by reference).
struct FileOffer {
  std::string name;  // printable
  std::uint64_t size = 0;
  std::optional<std::string> sha256;
};
using IncomingOffer = FileOffer;

struct OfferedFile {
  std::string path;
  std::shared_ptr<UniqueFd> file;
  std::uint64_t size = 0;
};

// What a preparation job hands back: a file to offer, a batch list to offer, a writer to accept
// into, or a finished receive (verified, flushed and renamed).
struct ReceiveDone {};
// A batch to send before the peer announced batches: the paths go to a new preparation once it
// has, or fail when it has not within kBatchCapWait.
struct AwaitingPeerBatch {
  std::vector<std::string> paths;
};
using Prepared = std::variant<PreparedSingle, PreparedBatch, ReceiveWriter, ReceiveDone, AwaitingPeerBatch>;

// How long a batch send waits for the peer's batch announcement, which the peer sends as its
// file channel opens and so may still be on its way right after this side's channel opened.
inline constexpr Clock::Duration kBatchCapWait = std::chrono::seconds(10);
struct WaitingSend {
  std::vector<std::string> paths;
  Clock::TimePoint until{};
};

struct SendProgress {
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  Clock::TimePoint start{};
};

struct FileTransfers {
  FileTransfers();
  FileTransfers(FileTransfers&&) noexcept = default;
  FileTransfers& operator=(FileTransfers&&) noexcept = default;
  ~FileTransfers();

  // The batch part (kept by the single-file reset).
  std::unique_ptr<OutgoingBatch> out_batch;
  std::unique_ptr<IncomingBatch> in_batch;
  std::vector<SourceEntry> last_failed;
  std::optional<std::string> batch_summary;
  std::optional<Job<HashedItem>> sender_job;
  std::optional<Job<ReceiverItem>> receiver_job;
  // The single-file part.
  std::optional<ReceiveWriter> receive;
  std::optional<SendProgress> send_progress;
  std::optional<OfferedFile> outgoing;
  std::string status;
  std::shared_ptr<InteractiveWindow> interactive_until;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<MediaWindow> media_until;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  std::optional<Job<Prepared>> prep;
  // A batch send waiting for the peer's batch announcement.
  std::optional<WaitingSend> waiting_send;
  std::optional<AbortHandle> data_task;
  std::shared_ptr<const IncomingOffer> incoming_offer;
  bool peer_batch = false;
  // The data task of this side's single file ended in failure (it sent "cancel").
  std::shared_ptr<std::atomic<bool>> send_failed;

  bool data_task_running() const { return data_task && !data_task->is_finished(); }
};

bool file_transfers_active(const FileTransfers& r);
bool file_transfers_busy(const FileTransfers& r);
// The single-file reset: every single-file field fresh, the batch part and `peer_batch` kept.
// `keep_partial`: a receive writer keeps its partial file (after this side's failed send).
void file_transfers_single_reset(FileTransfers& r, bool keep_partial = false);
void files_extend_interactive_window(FileTransfers& r, Clock::TimePoint now, Clock::Duration d);

// `files_start_send`. `clipboard`: the reference of a file-clipboard paste (always a batch).
Status files_start_send(FilesContext& ctx, FileTransfers& r, std::vector<std::string> paths,
                        std::optional<nlohmann::json> clipboard = std::nullopt);
// `files_handle_channel_message`. `peer` names the sender on the console offer line.
Status files_handle_channel_message(FilesContext& ctx, std::string_view peer, FileTransfers& r,
                                    const std::shared_ptr<FileChannel>& ch, bool text,
                                    std::span<const unsigned char> data);
// `files_handle_prepared`.
Status files_handle_prepared(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch);
// A job result waits, or this side's failed send must be cleared.
bool files_has_prepared(const FileTransfers& r);
// `files_accept_incoming_offer`.
Status files_accept_incoming_offer(FilesContext& ctx, FileTransfers& r, std::string target);
// `files_cancel_transfer`.
Status files_cancel_transfer(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch);

// `batch_format_duration`.
std::string batch_format_duration(std::uint64_t done, std::uint64_t total, std::uint64_t base,
                                  Clock::TimePoint start, Clock::TimePoint now);
// `batch_status_text`.
std::string batch_status_text(const FileTransfers& r, Clock::TimePoint now);

}  // namespace tir
