#include "platform/viewer_window.h"

#include <algorithm>
#include <cstdlib>

namespace tir {

namespace {
int sign(std::int32_t v) { return (v > 0) - (v < 0); }
}  // namespace

void ViewerInputQueue::push(const ViewerInputRecord& r) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    wake = wake_;
    using K = ViewerInputRecord::Kind;
    ViewerInputRecord* last = records_.empty() ? nullptr : &records_.back();
    if (last && r.kind == K::Move && last->kind == K::Move) {
      last->x = r.x;
      last->y = r.y;
    } else if (last && r.kind == K::Wheel && last->kind == K::Wheel && last->x == r.x && last->y == r.y &&
               sign(last->delta) == sign(r.delta) &&
               std::llabs(std::int64_t{last->delta} + r.delta) <= kWheelRecordLimit) {
      last->delta += r.delta;
    } else if (records_.size() >= kViewerInputQueueLimit) {
      records_.clear();
      records_.push_back(ViewerInputRecord::cancel());
    } else {
      records_.push_back(r);
    }
  }
  if (wake) wake();
}

void ViewerInputQueue::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
}

std::vector<ViewerInputRecord> ViewerInputQueue::take_all() {
  std::lock_guard lock(mu_);
  std::vector<ViewerInputRecord> out;
  out.swap(records_);
  return out;
}

void ViewerInputQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void ViewerWakeup::notify() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void ViewerWakeup::wait_for(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return woken_; });
  woken_ = false;
}

std::optional<Letterbox> letterbox(std::uint32_t pw, std::uint32_t ph, std::uint32_t cw, std::uint32_t ch) {
  if (pw == 0 || ph == 0) return std::nullopt;
  std::uint64_t dw = 0, dh = 0;
  if (std::uint64_t{ph} * cw > std::uint64_t{pw} * ch) {
    dh = ch;
    dw = std::uint64_t{pw} * ch / ph;
  } else {
    dw = cw;
    dh = std::uint64_t{ph} * cw / pw;
  }
  if (dw < 2 || dh < 2) return std::nullopt;
  return Letterbox{static_cast<std::uint32_t>((cw - dw) / 2), static_cast<std::uint32_t>((ch - dh) / 2),
                   static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh)};
}

std::optional<PicturePoint> letterbox_point(const Letterbox& box, std::int32_t x, std::int32_t y) {
  const double px = double(x) - double(box.left);
  const double py = double(y) - double(box.top);
  if (px < 0 || py < 0 || px >= double(box.width) || py >= double(box.height)) return std::nullopt;
  return PicturePoint{std::min(1.0, px / double(box.width - 1)), std::min(1.0, py / double(box.height - 1))};
}

}  // namespace tir
