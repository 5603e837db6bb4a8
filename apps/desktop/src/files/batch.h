// Batch transfers on the file channel: an ordered list of files and empty folders offered in
// pages, accepted into a folder the user chose, then moved one item at a time (hashed, offered,
// asked for from a resume offset, streamed, verified and reported). Both sides' state lives in
// the peer's `FileTransfers` record and is touched only from the session loop; item jobs run on
// the blocking pool and are polled, never awaited.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "files/jobs.h"
#include "files/names.h"
#include "files/prepare.h"
#include "files/storage.h"
#include "files/stream.h"

namespace tir {

struct FileTransfers;

inline constexpr std::size_t kBatchPageItems = 6;
inline constexpr std::uint64_t kPrefetchMaxBytes = 4'194'304;

// A channel whose sends stop for good once it is closed; closing waits for a send in progress.
// Each batch item's data task sends through one, so a stopped task never sends another byte.
class GatedChannel final : public FileChannel {
 public:
  explicit GatedChannel(std::shared_ptr<FileChannel> ch) : ch_(std::move(ch)) {}
  void close();
  bool is_open() const override;
  Status send_text(std::string_view text) override;
  Status send_binary(ByteView data) override;
  std::uint64_t buffered_amount() const override { return ch_->buffered_amount(); }
  Task<void> wait_low(Clock& clock, Clock::Duration limit) override { return ch_->wait_low(clock, limit); }

 private:
  std::shared_ptr<FileChannel> ch_;
  mutable std::mutex mu_;
  bool closed_ = false;
};

struct BatchProgress {
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::uint64_t base = 0;
  Clock::TimePoint start{};
};

// The sending side of a batch. Removing it stops its data task, closes its file and drops its
// prefetch job.
struct OutgoingBatch {
  OutgoingBatch() = default;
  OutgoingBatch(const OutgoingBatch&) = delete;
  OutgoingBatch& operator=(const OutgoingBatch&) = delete;
  ~OutgoingBatch() { stop_data_task(); }
  void stop_data_task();

  std::string id;
  std::vector<SourceEntry> items;
  std::uint32_t index = 0;
  int phase = 0;  // 0 waiting for acceptance, 1 item offered, 2 item data flowing
  std::shared_ptr<UniqueFd> open_file;
  std::optional<BatchProgress> progress;
  std::vector<SourceEntry> failed;
  std::optional<Job<HashedItem>> prefetch;
  std::optional<AbortHandle> data_task;
  std::shared_ptr<GatedChannel> data_channel;
};

// The list a receiving user is asked about; the window hands the same object back to accept.
struct BatchOffer {
  std::string summary;  // "{}개 항목 · 총 {}바이트"
  std::string listing;  // one line per item, CR LF between lines
};
using BatchRequest = BatchOffer;

// The receiving side of a batch.
struct IncomingBatch {
  std::string id;
  std::vector<Entry> items;
  std::uint64_t path_bytes = 0;
  std::shared_ptr<const BatchOffer> request;
  std::optional<std::string> folder;
  std::shared_ptr<UniqueFd> folder_fd;  // the save folder, held from acceptance on
  std::optional<ReceiveWriter> writer;
  std::optional<std::string> write_error;
  std::uint32_t index = 0;
  std::uint32_t failed = 0;
};

// The receiver's item job: a prepared item, or a finished file (checked, flushed and renamed).
struct ItemFinished {
  Status status;
};
using ReceiverItem = std::variant<ReceiveWriter, FolderDone, ItemFinished>;

// `batch_send_list`.
Status batch_send_list(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch,
                       std::vector<SourceEntry> items, std::optional<nlohmann::json> clipboard = std::nullopt);
// `batch_handle_message`: one received text message whose type begins "batch-" (not "batch-cap").
Status batch_handle_message(FilesContext& ctx, std::string_view peer, std::string_view type,
                            const nlohmann::json& msg, FileTransfers& r, const std::shared_ptr<FileChannel>& ch);
// `batch_handle_prepared_item`: takes the finished sender item job, then the finished receiver
// item job, and sends what each calls for. Jobs still running are left for a later step.
Status batch_handle_prepared_item(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch);
// `batch_send_cancel`: batch-cancel for the message's id when it has 32 characters.
Status batch_send_cancel(const std::shared_ptr<FileChannel>& ch, const nlohmann::json& msg);
// `batch_cancelled`: ends both batch states of the record.
void batch_cancelled(FilesContext& ctx, FileTransfers& r);
// `batch_send_accept`: `seen` is the request the user saw (null: the published one).
Status batch_send_accept(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch,
                         const std::string& folder, const std::shared_ptr<const BatchOffer>& seen);
// `batch_send_result`.
Status batch_send_result(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch, bool ok);
// One binary message while an incoming batch exists: written to the current item, a failure kept.
void batch_write_chunk(FileTransfers& r, std::span<const unsigned char> data);
// A batch item job has stored its result.
bool batch_jobs_done(const FileTransfers& r);

}  // namespace tir
