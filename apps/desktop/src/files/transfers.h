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
#include "files/names.h"
#include "files/storage.h"
#include "files/stream.h"

namespace tir {

// What the transfers need of the session around them.
struct FilesContext {
  Clock* clock = nullptr;
  BlockingPool* pool = nullptr;
  // Where data tasks run (each on a strand of its own).
  Executor executor;
  // Notified whenever a job stores its result.
  std::optional<Notify> wake;
  std::function<void(std::string_view)> out;  // a status line (without line feed)
  std::function<void(std::string_view)> err;  // a failure line (without line feed)
};

// One blocking job's result slot: at most one result; releasing the handle cancels the job and
// drops a result stored afterwards.
template <class T>
struct JobSlot {
  std::atomic<bool> cancel{false};
  std::mutex mu;
  bool done = false;
  bool closed = false;
  std::optional<Result<T>> value;
};

template <class T>
class Job {
 public:
  Job() = default;
  explicit Job(std::shared_ptr<JobSlot<T>> s) : slot_(std::move(s)) {}
  Job(Job&&) noexcept = default;
  Job& operator=(Job&& o) noexcept {
    if (this != &o) {
      release();
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  ~Job() { release(); }
  bool done() const {
    std::lock_guard lk(slot_->mu);
    return slot_->done;
  }
  // The result; none when the job ended without one.
  std::optional<Result<T>> take() {
    std::lock_guard lk(slot_->mu);
    return std::exchange(slot_->value, std::nullopt);
  }

 private:
  void release() {
    if (!slot_) return;
    slot_->cancel.store(true);
    std::optional<Result<T>> dropped;
    {
      std::lock_guard lk(slot_->mu);
      slot_->closed = true;
      dropped = std::exchange(slot_->value, std::nullopt);
    }
    slot_.reset();
  }
  std::shared_ptr<JobSlot<T>> slot_;
};

// Runs `fn(cancel_flag)` on the pool; its result goes into the job's slot.
template <class T, class F>
Job<T> start_job(FilesContext& ctx, F fn) {
  auto slot = std::make_shared<JobSlot<T>>();
  auto wake = ctx.wake;
  ctx.pool->post([slot, wake, fn = std::move(fn)]() mutable {
    std::optional<Result<T>> r;
    try {
      r.emplace(fn(slot->cancel));
    } catch (...) {
    }
    std::optional<Result<T>> dropped;
    {
      std::lock_guard lk(slot->mu);
      slot->done = true;
      if (slot->closed) dropped = std::move(r);
      else slot->value = std::move(r);
    }
    if (wake) wake->notify_one();
  });
  return Job<T>(std::move(slot));
}

struct IncomingOffer {
  std::string name;  // printable
  std::uint64_t size = 0;
  std::optional<std::string> sha256;
};

struct OfferedFile {
  std::string path;
  std::shared_ptr<Fd> file;
  std::uint64_t size = 0;
};

// The send-list preparation's result for one file.
struct PreparedSingle {
  std::string path;
  std::shared_ptr<Fd> file;
  std::uint64_t size = 0;
  std::string sha256;
};
// What a preparation job hands back: a file to offer, a writer to accept into, or a finished
// receive (verified, flushed and renamed).
struct ReceiveDone {};
using Prepared = std::variant<PreparedSingle, ReceiveWriter, ReceiveDone>;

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

  std::optional<std::string> batch_summary;
  std::optional<ReceiveWriter> receive;
  std::optional<SendProgress> send_progress;
  std::optional<OfferedFile> outgoing;
  std::string status;
  std::shared_ptr<InteractiveWindow> interactive_until;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<MediaWindow> media_until;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  std::optional<Job<Prepared>> prep;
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

// `files_start_send`.
Status files_start_send(FilesContext& ctx, FileTransfers& r, std::vector<std::string> paths);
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
