#include "platform/paste_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/os_error.h"

namespace tir {

std::string temp_folder() {
  auto dir = env_var("TMPDIR");
  if (dir && !dir->empty() && dir->front() == '/') return *dir;
  return "/tmp";
}

bool remove_tree_at(int parent_fd, const char* name) {
  struct stat st{};
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT;
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  bool ok = true;
  for (const auto& n : names) ok = remove_tree_at(::dirfd(dir), n.c_str()) && ok;
  ::closedir(dir);
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 && ok;
}

Result<std::unique_ptr<PasteFolder>> PasteFolder::create() {
  std::string path = temp_folder() + "/" + std::string(kPasteFolderPrefix) + "XXXXXX";
  if (!::mkdtemp(path.data())) return fail(os_error(errno));
  // mkdtemp makes it 0700; the lock on the folder itself marks it as in use.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    ::rmdir(path.c_str());
    return fail(os_error(e));
  }
  return std::unique_ptr<PasteFolder>(new PasteFolder(std::move(path), fd));
}

PasteFolder::~PasteFolder() {
  const auto slash = path_.rfind('/');
  const std::string parent = slash == 0 ? "/" : path_.substr(0, slash);
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd >= 0) {
    (void)remove_tree_at(parent_fd, path_.c_str() + slash + 1);
    ::close(parent_fd);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::size_t remove_stale_paste_folders(const std::string& folder) {
  const std::string where = folder.empty() ? temp_folder() : folder;
  const int parent_fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return 0;
  std::vector<std::string> candidates;
  if (DIR* dir = ::fdopendir(::dup(parent_fd))) {
    while (dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n.size() == kPasteFolderPrefix.size() + 6 && n.starts_with(kPasteFolderPrefix)) candidates.emplace_back(n);
    }
    ::closedir(dir);
  }
  std::size_t removed = 0;
  for (const auto& name : candidates) {
    // A plain folder of this user (a link is never followed)...
    const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    const bool mine = ::fstat(fd, &st) == 0 && st.st_uid == ::getuid();
    // ...that no running process holds.
    if (mine && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && remove_tree_at(parent_fd, name.c_str())) ++removed;
    ::close(fd);
  }
  ::close(parent_fd);
  return removed;
}

}  // namespace tir
