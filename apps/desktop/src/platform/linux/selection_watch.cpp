#include "platform/selection_watch.h"

#include <string>

#include "platform/linux/x11_connection.h"

namespace tir {

struct SelectionWatch::Impl {
  Display* display = nullptr;
  Atom selection = None;
  int fixes_event = 0;
};

SelectionWatch::~SelectionWatch() {
  if (!impl_) return;
  if (impl_->display) {
    if (lost_.load()) {
      x11::abandon_display(impl_->display);
    } else {
      x11::close_display(impl_->display);
    }
  }
  delete impl_;
}

std::unique_ptr<SelectionWatch> SelectionWatch::open(const std::string& selection, const std::string& display) {
  return open_named([&](int) { return selection; }, display);
}

std::unique_ptr<SelectionWatch> SelectionWatch::notification_area(const std::string& display) {
  return open_named([](int screen) { return "_NET_SYSTEM_TRAY_S" + std::to_string(screen); }, display);
}

std::unique_ptr<SelectionWatch> SelectionWatch::open_named(const std::function<std::string(int)>& name,
                                                           const std::string& display) {
  std::unique_ptr<SelectionWatch> w(new SelectionWatch);
  w->impl_ = new Impl;
  Display* d = x11::open_display(display, &w->lost_);
  if (!d) return nullptr;
  w->impl_->display = d;
  int error_base = 0;
  if (!XFixesQueryExtension(d, &w->impl_->fixes_event, &error_base)) return nullptr;
  int major = 0, minor = 0;
  if (!XFixesQueryVersion(d, &major, &minor) || major < 1) return nullptr;
  w->impl_->selection = XInternAtom(d, name(DefaultScreen(d)).c_str(), False);
  XFixesSelectSelectionInput(d, DefaultRootWindow(d), w->impl_->selection,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // The owner now; notices about it that are already on their way are no change.
  w->owner_ = XGetSelectionOwner(d, w->impl_->selection);
  (void)w->take_changes();
  if (w->lost_.load()) return nullptr;
  return w;
}

int SelectionWatch::fd() const {
  if (!impl_ || !impl_->display || lost_.load()) return -1;
  return ConnectionNumber(impl_->display);
}

std::vector<std::uint64_t> SelectionWatch::take_changes() {
  std::vector<std::uint64_t> changes;
  if (!impl_ || !impl_->display || lost_.load()) return changes;
  Display* d = impl_->display;
  // XPending reads what the socket holds; events another call already queued are read too, so
  // nothing waits unseen behind a descriptor that no longer reads as ready.
  while (!lost_.load() && XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type != impl_->fixes_event + XFixesSelectionNotify) continue;
    const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
    if (n.selection != impl_->selection) continue;
    const std::uint64_t owner = n.subtype == XFixesSetSelectionOwnerNotify ? n.owner : 0;
    if (owner == owner_) continue;
    owner_ = owner;
    changes.push_back(owner);
  }
  return changes;
}

}  // namespace tir
