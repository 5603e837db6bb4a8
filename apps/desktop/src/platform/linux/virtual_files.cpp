#include "platform/virtual_files.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <set>

namespace tir {

VirtualFileSource::VirtualFileSource(std::uint64_t paste_id, std::unique_ptr<PasteFolder> folder,
                                     std::vector<VirtualItem> items, Clock& clock,
                                     std::function<bool(std::uint64_t)> request)
    : paste_id_(paste_id),
      folder_(std::move(folder)),
      items_(std::move(items)),
      clock_(clock),
      request_(std::move(request)),
      last_progress_(clock.now()) {}

void VirtualFileSource::note_progress(bool finished, bool wake_up) {
  {
    std::lock_guard lock(mu_);
    last_progress_ = clock_.now();
    finished_ = finished_ || finished;
  }
  if (finished || wake_up) wake();
}

void VirtualFileSource::cancel() {
  {
    std::lock_guard lock(mu_);
    active_ = false;
  }
  wake();
}

VirtualFileSource::Reply VirtualFileSource::ask() {
  bool send = false;
  {
    std::lock_guard lock(mu_);
    if (!active_) return Reply{Answer::Refuse, {}};
    if (!requested_) {
      requested_ = true;
      last_progress_ = clock_.now();
      send = true;
    }
  }
  if (send && !(request_ && request_(paste_id_))) {
    std::lock_guard lock(mu_);
    request_failed_ = true;
  }
  return poll();
}

VirtualFileSource::Reply VirtualFileSource::poll() {
  std::lock_guard lock(mu_);
  return decide_locked();
}

VirtualFileSource::Reply VirtualFileSource::decide_locked() const {
  if (!active_ || request_failed_) return Reply{Answer::Refuse, {}};
  if (finished_) {
    Reply r{Answer::Ready, virtual_entries_present(folder_->path(), items_)};
    if (r.paths.empty()) r.answer = Answer::Refuse;
    return r;
  }
  if (clock_.now() - last_progress_ > kVirtualFilesStall) return Reply{Answer::Refuse, {}};
  return Reply{Answer::Wait, {}};
}

bool VirtualFileSource::active() const {
  std::lock_guard lock(mu_);
  return active_;
}

bool VirtualFileSource::requested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

void VirtualFileSource::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

void VirtualFileSource::wake() {
  std::function<void()> w;
  {
    std::lock_guard lock(mu_);
    w = waker_;
  }
  if (w) w();
}

std::vector<std::string> virtual_top_level(const std::vector<VirtualItem>& items) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& item : items) {
    std::string top = item.path.substr(0, item.path.find('/'));
    if (top.empty() || !seen.insert(top).second) continue;
    out.push_back(std::move(top));
  }
  return out;
}

std::vector<std::string> virtual_entries_present(const std::string& folder, const std::vector<VirtualItem>& items) {
  std::map<std::string, bool, std::less<>> whole;  // top-level name -> every item present
  for (const auto& item : items) {
    const std::string top = item.path.substr(0, item.path.find('/'));
    if (top.empty()) continue;
    struct stat st{};
    const std::string path = folder + "/" + item.path;
    bool present = ::lstat(path.c_str(), &st) == 0;
    if (present) {
      present = item.directory ? S_ISDIR(st.st_mode)
                               : S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == item.size;
    }
    auto [it, fresh] = whole.emplace(top, present);
    if (!fresh) it->second = it->second && present;
  }
  std::vector<std::string> out;
  for (const auto& top : virtual_top_level(items)) {
    auto it = whole.find(top);
    if (it == whole.end() || !it->second) continue;
    // The top-level entry itself must not be a link.
    struct stat st{};
    const std::string path = folder + "/" + top;
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    out.push_back(path);
  }
  return out;
}

std::uint64_t next_paste_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace tir
