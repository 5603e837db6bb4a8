// Follows who owns an X selection, on a connection of its own: the notification area of the
// desktop (the system tray) is the owner of "_NET_SYSTEM_TRAY_S<screen>", and a tray icon has to
// be added again whenever a new one takes it.
//
// The watch never blocks: its descriptor becomes readable when notices arrive, and
// `take_changes` reads what has arrived. It is used from one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tir {

class SelectionWatch {
 public:
  ~SelectionWatch();
  SelectionWatch(const SelectionWatch&) = delete;
  SelectionWatch& operator=(const SelectionWatch&) = delete;

  // Watches `selection` on `display` (the DISPLAY of the environment when empty). Null without a
  // display or without the XFixes extension.
  static std::unique_ptr<SelectionWatch> open(const std::string& selection, const std::string& display = {});
  // Watches the system tray selection of the display's default screen.
  static std::unique_ptr<SelectionWatch> notification_area(const std::string& display = {});

  // Readable when notices wait; -1 once the connection is lost.
  int fd() const;
  // The owner window as last seen (0: nobody owns the selection).
  std::uint64_t owner() const noexcept { return owner_; }
  // The owner changes that arrived since the last call, in order: each a new owner window, or 0
  // when the owner went. A notice that names the owner already seen is no change.
  std::vector<std::uint64_t> take_changes();
  bool lost() const noexcept { return lost_.load(); }

 private:
  SelectionWatch() = default;
  // `name` gives the selection's name for the display's default screen.
  static std::unique_ptr<SelectionWatch> open_named(const std::function<std::string(int)>& name,
                                                    const std::string& display);
  struct Impl;
  Impl* impl_ = nullptr;
  std::uint64_t owner_ = 0;
  std::atomic<bool> lost_{false};
};

}  // namespace tir
