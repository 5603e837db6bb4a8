// Exclusive whole-file locks on lock files (the stand-in for LockFileEx).
//
// Each lock is an open-file-description lock taken on a fresh open of the file: two locks of the
// same file conflict even inside one process (so a lock must never be nested), and a lock ends
// when its FileLock is destroyed or released, or when the process ends. Lock files are created
// with mode 0600 when missing and are never written.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tir {

class FileLock {
 public:
  FileLock() noexcept = default;
  FileLock(FileLock&& other) noexcept : fd_(other.fd_), locked_(other.locked_) {
    other.fd_ = -1;
    other.locked_ = false;
  }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // Opens `path` for reading and writing, creating it (mode 0600) when missing. Not locked yet.
  // Failures: the OS error.
  static Result<FileLock> open(const std::filesystem::path& path);

  // Takes the exclusive lock over the whole file, waiting until it is granted. Failure: the OS
  // error.
  Status lock();
  // Tries the exclusive lock without waiting: true when granted, false when another holder (in
  // this or another process) has it; any other failure is the OS error.
  Result<bool> try_lock();

  bool is_open() const noexcept { return fd_ >= 0; }
  bool locked() const noexcept { return locked_; }
  // Closes the file, which ends the lock. Safe to call twice.
  void release() noexcept;

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
  bool locked_ = false;
};

// open() then lock(): the file's lock, held. A lock failure closes the file.
Result<FileLock> lock_file_waiting(const std::filesystem::path& path);

}  // namespace tir
