// The folder that pasted virtual files land in: "Tirnavelo-paste-" plus 6 characters, made by
// mkdtemp with mode 0700 in $TMPDIR (or /tmp). The process holds a lock on the folder while it
// lives, so a later start can tell a folder left by a killed process from one still in use.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

namespace tir {

inline constexpr std::string_view kPasteFolderPrefix = "Tirnavelo-paste-";

class PasteFolder {
 public:
  // Makes a new folder in the user's temporary folder.
  static Result<std::unique_ptr<PasteFolder>> create();
  // Removes the folder and what it holds, never following a link.
  ~PasteFolder();
  PasteFolder(const PasteFolder&) = delete;
  PasteFolder& operator=(const PasteFolder&) = delete;

  const std::string& path() const noexcept { return path_; }

 private:
  PasteFolder(std::string path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::string path_;
  int lock_fd_ = -1;
};

// The user's temporary folder: $TMPDIR when it names an absolute path, else /tmp.
std::string temp_folder();

// Removes the paste folders in `folder` (default: temp_folder()) that belong to this user and
// that no running process holds, without following links. Returns how many were removed.
std::size_t remove_stale_paste_folders(const std::string& folder = {});

// Removes `name` in the folder open as `parent_fd` and, for a folder, everything below it; a
// link is removed as a link. False when something could not be removed.
bool remove_tree_at(int parent_fd, const char* name);

}  // namespace tir
