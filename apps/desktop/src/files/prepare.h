// Blocking preparation work of the transfers: turning the chosen paths into one hashed file or a
// checked, sorted batch list; hashing one batch item before it is offered; and preparing one
// received batch item under the save folder (folders made, nothing overwritten, a writer ready).
// Everything here runs on the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "files/names.h"
#include "files/storage.h"

namespace tir {

// One item of an outgoing batch: the wire `Entry` plus where it lies on this PC.
struct SourceEntry {
  std::string source;  // absolute path
  std::uint64_t size = 0;
  std::string path;  // relative path, "/" between components
  bool directory = false;
  friend bool operator==(const SourceEntry&, const SourceEntry&) = default;
};

// The send-list preparation's result for one file.
struct PreparedSingle {
  std::string path;
  std::shared_ptr<UniqueFd> file;
  std::uint64_t size = 0;
  std::string sha256;
};
// The send-list preparation's result for a batch: the items sorted by relative path.
struct PreparedBatch {
  std::optional<nlohmann::json> clipboard;
  std::vector<SourceEntry> items;
};

inline constexpr std::string_view kPeerWithoutBatchesText = "상대방 앱을 묶음 전송 지원 버전으로 업데이트하세요.";

inline constexpr std::size_t kMaxDropPaths = 4096;
inline constexpr std::size_t kMaxDropPathUnits = 32767;

// `files_read_drop_list` over the paths a drop or the clipboard's file list carries: 1 to 4,096
// paths of 1 to 32,767 UTF-16 units each, returned in drop order.
Result<std::vector<std::string>> files_read_drop_list(const std::vector<std::string>& paths);

// The chosen paths go out as one single file: no clipboard reference, one path, and that path
// (its metadata read following links) is a regular file.
bool files_send_is_single(const std::vector<std::string>& paths, bool clipboard);

// `files_job_prepare_send`: one regular file (no clipboard reference, one path) is opened
// without following links and hashed; everything else becomes a checked batch list.
Result<std::variant<PreparedSingle, PreparedBatch>> files_job_prepare_send(const std::vector<std::string>& paths,
                                                                           std::optional<nlohmann::json> clipboard,
                                                                           bool peer_batch,
                                                                           const std::atomic<bool>& cancel);

// `batch_walk_folder`: adds `source` (named `rel` in the batch) and everything below it.
Status batch_walk_folder(const std::string& rel, const std::string& source, std::vector<SourceEntry>& items,
                         std::size_t& total);

// A batch item opened and hashed for its offer.
struct HashedItem {
  std::shared_ptr<UniqueFd> file;
  std::string sha256;
};
// `files_job_hash_batch_item`: the folders above the item are entered one by one without
// following links, the file is opened without following one and must still be the plain file of
// the listed size.
Result<HashedItem> files_job_hash_batch_item(const SourceEntry& item, const std::atomic<bool>& cancel);

// What preparing one received item gives: a writer that wants data from its resume offset, or a
// folder that now exists.
struct FolderDone {};
using PreparedItem = std::variant<ReceiveWriter, FolderDone>;

// `files_job_prepare_receive_item`: the item's folders are made (or reused) below the held save
// folder `save`, each entered without following links; a file item gets a writer unless
// anything of its name exists.
Result<PreparedItem> files_job_prepare_receive_item(int save, const Entry& item,
                                                    std::optional<std::string> expected_hash,
                                                    const std::atomic<bool>& cancel, Clock::TimePoint now);

}  // namespace tir
