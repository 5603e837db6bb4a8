// Atomic replacement of a file (the stand-in for MoveFileExW with MOVEFILE_REPLACE_EXISTING).
//
// The bytes go to a new temporary file ".tmp" + 6 random letters/digits in the target's folder
// (O_CREAT|O_EXCL, mode 0600), are written and fsync'd, then the file is renamed over the target
// and the folder is fsync'd. A reader sees the old file or the new one, never a mixture; on any
// failure the target keeps its earlier content (or stays missing) and the temporary file is
// removed.
//
// Rename retry: an attempt that fails with a transient error (EBUSY) is repeated after 20, 40, 80
// and 160 ms; any other error, or a fifth failure, is final: "failed to persist temporary file: "
// followed by the OS error text.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/bytes.h"
#include "base/error.h"

namespace tir {

// Seams for tests. Unset members use the system calls.
struct AtomicWriteHooks {
  // renameat(dirfd, from, dirfd, to): returns 0 or an errno value.
  std::function<int(int dirfd, const char* from, const char* to)> rename;
  // The pause between rename attempts.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The pauses before the second to fifth rename attempts.
inline constexpr std::chrono::milliseconds kRenameRetryDelays[] = {
    std::chrono::milliseconds(20), std::chrono::milliseconds(40), std::chrono::milliseconds(80),
    std::chrono::milliseconds(160)};

// Replaces `target` with exactly `bytes`. A relative target is taken against the current folder.
Status atomic_replace_file(const std::filesystem::path& target, ByteView bytes,
                           const AtomicWriteHooks& hooks = {});

}  // namespace tir
