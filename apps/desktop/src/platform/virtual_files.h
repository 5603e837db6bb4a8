// Files offered on the local clipboard before they exist: the items of a batch that the peer
// will send once some program asks for them (a paste in a file manager). The session publishes
// one `VirtualFileSource` per offer; the clipboard thread serves it to requestors. The first
// request for the file list asks the session (once) to accept the batch; the reply waits until
// no more progress will come, then names each top-level entry that arrived whole. A cancelled
// source, or 90 s without progress, refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/paste_folder.h"

namespace tir {

// The longest wait without progress before a waiting request is refused.
inline constexpr Clock::Duration kVirtualFilesStall = std::chrono::seconds(90);

// One offered entry: its path relative to the paste folder ("/" between names).
struct VirtualItem {
  std::string path;
  std::uint64_t size = 0;
  bool directory = false;
};

class VirtualFileSource {
 public:
  // `request` carries the contents request to the session; false when it could not be queued.
  VirtualFileSource(std::uint64_t paste_id, std::unique_ptr<PasteFolder> folder, std::vector<VirtualItem> items,
                    Clock& clock, std::function<bool(std::uint64_t)> request);
  VirtualFileSource(const VirtualFileSource&) = delete;
  VirtualFileSource& operator=(const VirtualFileSource&) = delete;

  std::uint64_t paste_id() const noexcept { return paste_id_; }
  const std::string& folder() const noexcept { return folder_->path(); }
  const std::vector<VirtualItem>& items() const noexcept { return items_; }

  // ---- the session ----
  // Progress was made; `finished`: no more will come. Wakes the clipboard thread when
  // `finished` or `wake` is set.
  void note_progress(bool finished, bool wake);
  // The offer is withdrawn: waiting requests are refused and the clipboard let go.
  void cancel();

  // ---- the clipboard thread ----
  enum class Answer { Wait, Refuse, Ready };
  struct Reply {
    Answer answer = Answer::Wait;
    std::vector<std::string> paths;  // Ready: absolute paths of the entries that arrived whole
  };
  // A requestor asks for the file list: the first ask sends the contents request.
  Reply ask();
  // A waiting request looks again.
  Reply poll();
  bool active() const;
  bool requested() const;
  // Called (from any thread) whenever waiting requests should look again.
  void set_waker(std::function<void()> waker);

 private:
  Reply decide_locked() const;
  void wake();

  const std::uint64_t paste_id_;
  const std::unique_ptr<PasteFolder> folder_;
  const std::vector<VirtualItem> items_;
  Clock& clock_;
  const std::function<bool(std::uint64_t)> request_;

  mutable std::mutex mu_;
  Clock::TimePoint last_progress_;
  bool requested_ = false;
  bool finished_ = false;
  bool active_ = true;
  bool request_failed_ = false;
  std::function<void()> waker_;
};

// The top-level names of the items, in their first order (an item "a/b" names "a").
std::vector<std::string> virtual_top_level(const std::vector<VirtualItem>& items);
// The top-level entries under `folder` whose every item is present: folders as folders, files
// as regular files of their size (links never count). Absolute paths, in top-level order.
std::vector<std::string> virtual_entries_present(const std::string& folder, const std::vector<VirtualItem>& items);

// The process-wide number of the next publication.
std::uint64_t next_paste_id();

}  // namespace tir
