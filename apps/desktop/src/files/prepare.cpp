#include "files/prepare.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"
#include "platform/os_error.h"

namespace tir {

namespace {

inline constexpr std::string_view kTooBigBatchText = "묶음이 너무 큽니다. 나누어 보내세요.";
inline constexpr std::string_view kPlainFolderText = "일반 폴더를 선택하세요.";
inline constexpr std::string_view kSourceChangedText = "원본 파일이 변경되었습니다.";

// The number of UTF-16 units of a path (a byte that is no valid UTF-8 counts as one unit).
std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
      ++units;
      ++i;
      continue;
    }
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Enters the folder `name` below `dir` without following a link.
Result<UniqueFd> enter_folder(int dir, const std::string& name) {
  const int fd = open_beneath(dir, name, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) return fail(std::string(kPlainFolderText));
    return std::unexpected(last_os_error());
  }
  UniqueFd out(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kPlainFolderText));
  return out;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<std::vector<std::string>> files_read_drop_list(const std::vector<std::string>& paths) {
  if (paths.empty() || paths.size() > kMaxDropPaths) return fail("선택한 항목을 나누어 보내세요.");
  for (const auto& p : paths) {
    const std::size_t units = utf16_units(p);
    if (units < 1 || units > kMaxDropPathUnits) return fail("선택한 경로를 읽을 수 없습니다.");
  }
  return paths;
}

Status batch_walk_folder(const std::string& rel, const std::string& source, std::vector<SourceEntry>& items,
                         std::size_t& total) {
  if (auto r = files_check_relative_path(rel); !r) return r;
  struct stat st{};
  if (::lstat(source.c_str(), &st) != 0) {
    const Error cause = last_os_error();
    return fail(Error(rel + " 정보를 읽을 수 없습니다.").with_cause(cause));
  }
  if (S_ISLNK(st.st_mode)) return fail("연결된 파일이나 폴더는 묶음에 포함할 수 없습니다. " + rel);
  auto add = [&](std::uint64_t size, bool directory) -> Status {
    total += rel.size();
    if (total > kMaxListPathBytes || items.size() >= kMaxListItems) return fail(std::string(kTooBigBatchText));
    items.push_back(SourceEntry{source, size, rel, directory});
    return {};
  };
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
      const Error e = last_os_error();
      ::close(fd);
      return std::unexpected(e);
    }
    bool any = false;
    for (;;) {
      errno = 0;
      const dirent* ent = ::readdir(dir.get());
      if (!ent) {
        if (errno != 0) return std::unexpected(last_os_error());
        break;
      }
      const std::string name = ent->d_name;
      if (name == "." || name == "..") continue;
      if (!is_valid_utf8(name)) return fail("파일 이름을 읽을 수 없습니다.");
      any = true;
      const std::string child = source == "/" ? "/" + name : source + "/" + name;
      if (auto r = batch_walk_folder(rel + "/" + name, child, items, total); !r) return r;
    }
    if (!any) return add(0, true);
    return {};
  }
  // Only regular files are sent: a FIFO, socket or device is refused like an oversized file.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    return fail(std::string(kRegularOnlyText) + " " + rel);
  return add(static_cast<std::uint64_t>(st.st_size), false);
}

bool files_send_is_single(const std::vector<std::string>& paths, bool clipboard) {
  struct stat st{};
  return !clipboard && paths.size() == 1 && ::stat(paths[0].c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::variant<PreparedSingle, PreparedBatch>> files_job_prepare_send(const std::vector<std::string>& paths,
                                                                           std::optional<nlohmann::json> clipboard,
                                                                           bool peer_batch,
                                                                           const std::atomic<bool>& cancel) {
  // One regular file (its metadata read following links) goes out on its own.
  if (files_send_is_single(paths, clipboard.has_value())) {
    auto src = open_source_file(paths[0]);
    if (!src) return std::unexpected(std::move(src.error()));
    auto hash = files_sha256_hex(src->fd.get(), cancel);
    if (!hash) return std::unexpected(std::move(hash.error()));
    return PreparedSingle{paths[0], std::make_shared<UniqueFd>(std::move(src->fd)), src->size, std::move(*hash)};
  }
  if (!clipboard && !peer_batch) return fail(std::string(kPeerWithoutBatchesText));
  std::vector<SourceEntry> items;
  std::size_t total = 0;
  for (const auto& chosen : paths) {
    std::string source = chosen;
    while (source.size() > 1 && source.back() == '/') source.pop_back();
    const auto slash = source.rfind('/');
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    if (name.empty() || !is_valid_utf8(name)) return fail("보낼 파일 또는 폴더를 선택하세요.");
    if (auto r = batch_walk_folder(name, source, items, total); !r) return std::unexpected(std::move(r.error()));
  }
  // Byte order of the relative paths (std::string compares bytes as unsigned values).
  std::stable_sort(items.begin(), items.end(), [](const SourceEntry& a, const SourceEntry& b) { return a.path < b.path; });
  std::vector<Entry> list;
  list.reserve(items.size());
  for (const auto& i : items) list.push_back(Entry{i.path, i.size, i.directory});
  if (auto r = batch_check_manifest(list); !r) return std::unexpected(std::move(r.error()));
  return PreparedBatch{std::move(clipboard), std::move(items)};
}

Result<HashedItem> files_job_hash_batch_item(const SourceEntry& item, const std::atomic<bool>& cancel) {
  const auto comps = split_path(item.path);
  UniqueFd file;
  const bool nested = comps.size() > 1 && item.source.size() > item.path.size() &&
                      item.source.ends_with("/" + item.path);
  if (nested) {
    // The chosen folder's parent, then every folder of the relative path without following links.
    std::string base = item.source.substr(0, item.source.size() - item.path.size() - 1);
    if (base.empty()) base = "/";
    UniqueFd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(last_os_error());
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
      auto next = enter_folder(dir.get(), comps[i]);
      if (!next) return std::unexpected(std::move(next.error()));
      dir = std::move(*next);
    }
    file = UniqueFd(open_beneath(dir.get(), comps.back(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0));
  } else {
    file = UniqueFd(::open(item.source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  }
  if (!file) {
    if (errno == ELOOP || errno == EXDEV) return fail(std::string(kSourceChangedText));
    return std::unexpected(last_os_error());
  }
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != item.size)
    return fail(std::string(kSourceChangedText));
  auto hash = files_sha256_hex(file.get(), cancel);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return HashedItem{std::make_shared<UniqueFd>(std::move(file)), std::move(*hash)};
}

Result<PreparedItem> files_job_prepare_receive_item(int save, const Entry& item,
                                                    std::optional<std::string> expected_hash,
                                                    const std::atomic<bool>& cancel, Clock::TimePoint now) {
  if (auto r = files_check_relative_path(item.path); !r) return std::unexpected(std::move(r.error()));
  struct stat st{};
  if (::fstat(save, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kPlainFolderText));
  UniqueFd dir(::fcntl(save, F_DUPFD_CLOEXEC, 0));
  if (!dir) return std::unexpected(last_os_error());
  const auto comps = split_path(item.path);
  const std::size_t folders = item.directory ? comps.size() : comps.size() - 1;
  for (std::size_t i = 0; i < folders; ++i) {
    if (::mkdirat(dir.get(), comps[i].c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(last_os_error());
    auto next = enter_folder(dir.get(), comps[i]);
    if (!next) return std::unexpected(std::move(next.error()));
    dir = std::move(*next);
  }
  if (item.directory) return FolderDone{};
  const std::string& name = comps.back();
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail("같은 이름의 항목이 이미 있습니다.");
  if (errno != ENOENT) return std::unexpected(last_os_error());
  if (!expected_hash) return fail("파일 해시 오류");
  auto w = files_prepare_receive_in(std::move(dir), name, item.size, std::move(expected_hash), cancel, now);
  if (!w) return std::unexpected(std::move(w.error()));
  return PreparedItem(std::move(*w));
}

}  // namespace tir
