// A clipboard held in memory: the test sets its content and count, reads what was written and
// decides whether the program's own window is in front.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/virtual_files.h"

namespace tir::testing {

class FakeClipboard final : public Clipboard {
 public:
  std::uint32_t count = 0;
  ClipboardContent current;  // its sequence is set to `count` when read
  bool own_foreground = true;
  // Converting takes this long: a read without waiting finds the content Pending, a waiting
  // read finds it (`ready_on_wait`) or Busy.
  bool converting = false;
  bool ready_on_wait = true;
  std::optional<Error> write_error;
  std::vector<std::pair<std::string, std::string>> writes;  // (text, owner class)
  std::vector<bool> reads;                                   // the wait flag of every read

  // A new content from another program.
  void copy_text(std::string text, std::string owner_class = "xterm") {
    ++count;
    current = ClipboardContent{};
    current.kind = ClipboardContent::Kind::Text;
    current.text = std::move(text);
    current.owner_class = std::move(owner_class);
  }

  std::uint32_t sequence() const override { return count; }
  ClipboardContent content(bool wait) override {
    reads.push_back(wait);
    ClipboardContent c = current;
    c.sequence = count;
    if (converting) {
      if (!wait) c.kind = ClipboardContent::Kind::Pending;
      else if (!ready_on_wait) c.kind = ClipboardContent::Kind::Busy;
    }
    return c;
  }
  Result<std::uint32_t> write_text(std::string text, std::string_view owner_class) override {
    if (write_error) return std::unexpected(*write_error);
    writes.emplace_back(text, owner_class);
    ++count;
    current = ClipboardContent{};
    current.kind = ClipboardContent::Kind::Text;
    current.text = std::move(text);
    current.owner_class = std::string(owner_class);
    current.own = true;
    return count;
  }
  bool foreground_is_own_ui() const override { return own_foreground; }

  // ---- file managers and file offers ----
  std::optional<std::uint64_t> file_manager;  // the file manager window in front
  bool owner_in_file_manager = false;         // the clipboard's owner is its process
  bool sync_ours = true;
  std::optional<Error> offer_error;
  std::vector<std::shared_ptr<VirtualFileSource>> offers;

  std::optional<std::uint64_t> foreground_file_manager() const override { return file_manager; }
  bool owner_in_window_process(std::uint64_t window) const override {
    return owner_in_file_manager && file_manager == window;
  }
  bool sync_window_is_ours() const override { return sync_ours; }
  Result<std::uint32_t> offer_files(std::shared_ptr<VirtualFileSource> source) override {
    if (offer_error) return std::unexpected(*offer_error);
    offers.push_back(std::move(source));
    ++count;
    current = ClipboardContent{};
    current.own = true;
    return count;
  }
  // Another program copied a file list.
  void copy_files(std::vector<std::string> paths) {
    ++count;
    current = ClipboardContent{};
    current.kind = ClipboardContent::Kind::Files;
    current.paths = std::move(paths);
    current.owner_class = "Nautilus";
  }
};

}  // namespace tir::testing
