// Receive-side storage: the writer of one incoming file. Every create, test and rename goes
// through the held save folder's descriptor, never by path, and never follows a link. Received
// data is named after the target only after its checks, and a rename never replaces a file.
//
// With an announced hash, data goes straight into "<name>.tir-<hash>.part" under an open-file
// lock, so a receiver killed mid-transfer resumes from that file; without one it goes into a
// ".tmp" file that disappears whenever the writer is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/error.h"
#include "platform/linux/unique_fd.h"

namespace tir {

inline constexpr std::uint64_t kMaxChunkBytes = 16384;
inline constexpr std::string_view kPartialUnusableText = "이 경로의 부분 파일을 사용할 수 없습니다.";

class ReceiveWriter {
 public:
  ReceiveWriter() = default;
  ReceiveWriter(ReceiveWriter&&) noexcept = default;
  ReceiveWriter& operator=(ReceiveWriter&& o) noexcept;
  ~ReceiveWriter();  // the drop rules

  std::uint64_t written() const { return written_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t resume_offset() const { return resume_; }
  Clock::TimePoint start() const { return start_; }
  const std::string& target_name() const { return target_name_; }
  // The name of the file the data goes into (in the save folder).
  const std::string& data_name() const { return data_name_; }
  bool valid() const { return static_cast<bool>(file_); }
  // Cancel: the data is not kept for a resume.
  void forget_partial() { keep_partial_ = false; }

  // `files_write_chunk`.
  Status write_chunk(std::span<const unsigned char> bytes);
  // `files_finish_receive`: size and hash checks, flush, rename without replace. Blocking.
  Status finish();

 private:
  friend Result<ReceiveWriter> files_prepare_receive_in(UniqueFd, const std::string&, std::uint64_t,
                                                        std::optional<std::string>, const std::atomic<bool>&,
                                                        Clock::TimePoint);
  void drop() noexcept;

  std::optional<std::string> expected_;
  std::optional<Sha256> hasher_;
  UniqueFd dir_;
  UniqueFd file_;
  std::string data_name_;
  std::string target_name_;
  bool keep_partial_ = false;  // data lives in the hashed partial file and may stay for a resume
  std::uint64_t written_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t resume_ = 0;
  Clock::TimePoint start_{};
};

// `files_prepare_receive_target` (blocking pool). `now` is the writer's start time.
Result<ReceiveWriter> files_prepare_receive_target(const std::string& target, std::uint64_t size,
                                                   std::optional<std::string> expected_hash,
                                                   const std::atomic<bool>& cancel, Clock::TimePoint now);

// The same for `name` inside the held folder `dir` (the writer keeps the descriptor).
Result<ReceiveWriter> files_prepare_receive_in(UniqueFd dir, const std::string& name, std::uint64_t size,
                                               std::optional<std::string> expected_hash,
                                               const std::atomic<bool>& cancel, Clock::TimePoint now);

// Fault injection for tests: while not 0, every write of received data fails with this errno.
void files_inject_write_errno(int err);

// The partial file's name for a target name and hash: the name part is cut at a character
// boundary so that the whole name fits in 255 bytes.
std::string partial_file_name(std::string_view target_name, std::string_view hash);

// Opens `name` in the folder `dir` without following any link and without leaving it
// (openat2 RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS, O_NOFOLLOW where openat2 is refused).
int open_beneath(int dir, const std::string& name, int flags, unsigned mode);

// Moves `from` to `to` inside `dir` without ever replacing `to` (RENAME_NOREPLACE, or link and
// unlink where the file system refuses the flag).
Status rename_noreplace(int dir, const std::string& from, const std::string& to);

// The free-space message for `size` bytes, or none when `available` suffices.
std::optional<std::string> free_space_error(std::uint64_t size, std::uint64_t available);

// One source file opened for sending: a regular file, opened without following a link.
struct SourceFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};
inline constexpr std::string_view kRegularOnlyText = "일반 파일만 보낼 수 있으며 파일당 최대 256 MiB입니다.";
Result<SourceFile> open_source_file(const std::string& path);
// `files_sha256_hex` over the whole file.
Result<std::string> files_sha256_hex(int fd, const std::atomic<bool>& cancel);

}  // namespace tir
