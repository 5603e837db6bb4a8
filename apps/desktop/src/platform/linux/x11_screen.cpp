// The X11 stand-ins of the display facilities: the RandR 1.5 monitor list and capture of a
// monitor's rectangle of the root window through XShm (plain image requests where the server
// refuses shared memory), scaled by libyuv's box filter when the encoded size is smaller.
#include "platform/linux/x11_headers.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <libyuv/scale_argb.h>

#include <cstring>
#include <new>

#include "platform/linux/x11_connection.h"
#include "platform/monitor_list.h"
#include "platform/screen_capture.h"

namespace tir {

namespace {

MonitorIds& process_monitor_ids() {
  static MonitorIds ids;
  return ids;
}

// Under the connection's lock.
Result<std::vector<ReportedMonitor>> read_randr_monitors(x11::Connection& c) {
  Display* d = c.display();
  if (c.lost()) return fail("display connection lost");
  if (!c.randr_monitors) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    c.randr_monitors = XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
                       (major > 1 || (major == 1 && minor >= 5));
  }
  if (!*c.randr_monitors) return fail("RandR 1.5 is not available");
  x11::ErrorTrap trap(d);
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(d, c.root(), True, &count);
  if (trap.failed() || c.lost() || (!info && count != 0)) {
    if (info) XRRFreeMonitors(info);
    return fail("XRRGetMonitors failed");
  }
  std::vector<ReportedMonitor> out;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = info[i];
    out.push_back(ReportedMonitor{c.atom_name(m.name), m.x, m.y, m.width, m.height, m.primary != False});
  }
  if (info) XRRFreeMonitors(info);
  return out;
}

Result<std::vector<Monitor>> list_x11_monitors() {
  // A connection found lost on the way is opened anew once (the server may have restarted).
  for (int attempt = 0;; ++attempt) {
    auto conn = x11::Connection::get();
    if (!conn) return fail(Error(std::string(kMonitorListFailedText)).with_cause("the display cannot be opened"));
    auto lock = conn->lock();
    auto report = read_randr_monitors(*conn);
    if (report) return monitors_from_report(*report, process_monitor_ids());
    if (attempt > 0 || !conn->lost()) return fail(Error(std::string(kMonitorListFailedText)).with_cause(report.error()));
  }
}

// Pixels the way the pictures want them: 32 bits, blue in the lowest byte, no row padding.
bool bgrx_image(const XImage* img) {
  return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
         img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
}

bool root_is_bgrx(Display* d) {
  const int screen = DefaultScreen(d);
  const Visual* v = DefaultVisual(d, screen);
  if (ImageByteOrder(d) != LSBFirst || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF) {
    return false;
  }
  int n = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(d, &n);
  bool ok = false;
  for (int i = 0; i < n; ++i) {
    if (formats[i].depth == DefaultDepth(d, screen)) ok = formats[i].bits_per_pixel == 32;
  }
  if (formats) XFree(formats);
  return ok;
}

// A shared-memory image attached to the server.
struct ShmImage {
  XImage* image = nullptr;
  XShmSegmentInfo info{};

  std::uint32_t width() const { return image ? static_cast<std::uint32_t>(image->width) : 0; }
  std::uint32_t height() const { return image ? static_cast<std::uint32_t>(image->height) : 0; }
  std::uint32_t* pixels() const { return reinterpret_cast<std::uint32_t*>(image->data); }
};

enum class ShmOutcome { Made, Refused, Failed };

// Under the connection's lock. `out` must stay where it is while the image lives: the image
// refers to its segment record.
ShmOutcome make_shm_image(x11::Connection& c, std::uint32_t w, std::uint32_t h, ShmImage& out) {
  Display* d = c.display();
  const int screen = DefaultScreen(d);
  ShmImage& s = out;
  s = ShmImage{};
  s.image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &s.info, w, h);
  if (!s.image) return ShmOutcome::Failed;
  auto drop_image = [&] {
    XDestroyImage(s.image);  // frees the image record only
    s.image = nullptr;
  };
  if (!bgrx_image(s.image) || s.image->bytes_per_line != static_cast<int>(w * 4)) {
    drop_image();
    return ShmOutcome::Failed;
  }
  s.info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(w) * h * 4, IPC_CREAT | 0600);
  if (s.info.shmid < 0) {
    drop_image();
    return ShmOutcome::Failed;
  }
  void* addr = shmat(s.info.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(s.info.shmid, IPC_RMID, nullptr);
    drop_image();
    return ShmOutcome::Failed;
  }
  s.info.shmaddr = s.image->data = static_cast<char*>(addr);
  s.info.readOnly = False;
  x11::ErrorTrap trap(d);
  const bool attached = XShmAttach(d, &s.info) && trap.sync() && !c.lost();
  // Removed at once: the segment goes away with the last detach, even after a crash.
  shmctl(s.info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(addr);
    drop_image();
    return ShmOutcome::Refused;
  }
  return ShmOutcome::Made;
}

// Under the connection's lock.
void release_shm_image(x11::Connection& c, ShmImage& s) {
  if (!s.image) return;
  if (!c.lost()) {
    x11::ErrorTrap trap(c.display());
    XShmDetach(c.display(), &s.info);
    trap.sync();
  }
  shmdt(s.info.shmaddr);
  XDestroyImage(s.image);
  s.image = nullptr;
}

class X11Surface final : public CaptureSurface {
 public:
  X11Surface(std::shared_ptr<x11::Connection> conn, std::uint32_t w, std::uint32_t h)
      : conn_(std::move(conn)), width_(w), height_(h) {}

  ~X11Surface() override {
    auto lock = conn_->lock();
    release_shm_image(*conn_, direct_);
    release_shm_image(*conn_, staging_);
  }

  // Makes the picture buffer: shared memory when allowed, else an own buffer.
  Status init(bool shared_memory) {
    auto lock = conn_->lock();
    Display* d = conn_->display();
    // One round trip: a connection to a server that went away is noticed here, not at the
    // first grab.
    XSync(d, False);
    if (conn_->lost()) return fail(std::string(kCaptureDisplayFailedText));
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (shared_memory && !conn_->shm_refused && XShmQueryVersion(d, &major, &minor, &pixmaps)) {
      switch (make_shm_image(*conn_, width_, height_, direct_)) {
        case ShmOutcome::Made: return {};
        case ShmOutcome::Failed: return fail(std::string(kCaptureSurfaceFailedText));
        case ShmOutcome::Refused: conn_->shm_refused = true; break;
      }
    }
    if (conn_->lost()) return fail(std::string(kCaptureDisplayFailedText));
    if (!root_is_bgrx(d)) return fail(std::string(kCaptureSurfaceFailedText));
    try {
      own_.assign(static_cast<std::size_t>(width_) * height_, 0);
    } catch (const std::bad_alloc&) {
      return fail(std::string(kCaptureSurfaceFailedText));
    }
    return {};
  }

  std::uint32_t width() const noexcept override { return width_; }
  std::uint32_t height() const noexcept override { return height_; }
  std::span<const std::uint32_t> pixels() const noexcept override {
    if (direct_.image) return {direct_.pixels(), static_cast<std::size_t>(width_) * height_};
    return own_;
  }

  Status grab(const Monitor& m) override {
    auto lock = conn_->lock();
    if (conn_->lost()) return fail(std::string(kCaptureDisplayFailedText));
    if (m.width < 1 || m.height < 1) return fail(std::string(kCaptureFailedText));
    const auto mw = static_cast<std::uint32_t>(m.width);
    const auto mh = static_cast<std::uint32_t>(m.height);
    if (mw == width_ && mh == height_) return grab_rows_locked(m, 0, height_);

    // Scaled: the monitor at its own size first, then an area filter down to the surface.
    if (direct_.image) {
      if (staging_.width() != mw || staging_.height() != mh) {
        release_shm_image(*conn_, staging_);
        if (make_shm_image(*conn_, mw, mh, staging_) != ShmOutcome::Made) return fail(std::string(kCaptureFailedText));
      }
      x11::ErrorTrap trap(conn_->display());
      if (!XShmGetImage(conn_->display(), conn_->root(), staging_.image, m.left, m.top, AllPlanes) || trap.failed()) {
        return fail(std::string(kCaptureFailedText));
      }
      return scale(reinterpret_cast<const std::uint8_t*>(staging_.image->data), staging_.image->bytes_per_line, mw, mh,
                   direct_.pixels());
    }
    XImage* img = get_image(m.left, m.top, mw, mh);
    if (!img) return fail(std::string(kCaptureFailedText));
    Status scaled = scale(reinterpret_cast<const std::uint8_t*>(img->data), img->bytes_per_line, mw, mh, own_.data());
    XDestroyImage(img);
    return scaled;
  }

  Status grab_rows(const Monitor& m, std::uint32_t first, std::uint32_t count) override {
    auto lock = conn_->lock();
    if (conn_->lost()) return fail(std::string(kCaptureDisplayFailedText));
    if (m.width != static_cast<std::int64_t>(width_) || m.height != static_cast<std::int64_t>(height_) ||
        first > height_ || count > height_ - first) {
      return fail(std::string(kCaptureFailedText));
    }
    return grab_rows_locked(m, first, count);
  }

 private:
  Status grab_rows_locked(const Monitor& m, std::uint32_t first, std::uint32_t count) {
    if (count == 0) return {};
    Display* d = conn_->display();
    if (direct_.image) {
      // A record of the same segment starting at row `first`: the server writes at the
      // offset of its data pointer within the segment.
      XImage rows = *direct_.image;
      rows.data = direct_.image->data + static_cast<std::size_t>(first) * direct_.image->bytes_per_line;
      rows.height = static_cast<int>(count);
      x11::ErrorTrap trap(d);
      if (!XShmGetImage(d, conn_->root(), &rows, m.left, m.top + static_cast<int>(first), AllPlanes) || trap.failed()) {
        return fail(std::string(kCaptureFailedText));
      }
      return {};
    }
    XImage* img = get_image(m.left, m.top + static_cast<int>(first), width_, count);
    if (!img) return fail(std::string(kCaptureFailedText));
    for (std::uint32_t r = 0; r < count; ++r) {
      std::memcpy(own_.data() + static_cast<std::size_t>(first + r) * width_,
                  img->data + static_cast<std::size_t>(r) * img->bytes_per_line, static_cast<std::size_t>(width_) * 4);
    }
    XDestroyImage(img);
    return {};
  }

  // A plain image request; null on failure or an unexpected pixel format.
  XImage* get_image(int x, int y, std::uint32_t w, std::uint32_t h) {
    Display* d = conn_->display();
    x11::ErrorTrap trap(d);
    XImage* img = XGetImage(d, conn_->root(), x, y, w, h, AllPlanes, ZPixmap);
    if (img && (trap.failed() || !bgrx_image(img) || img->bytes_per_line < static_cast<int>(w * 4))) {
      XDestroyImage(img);
      return nullptr;
    }
    return img;
  }

  Status scale(const std::uint8_t* src, int src_stride, std::uint32_t sw, std::uint32_t sh, std::uint32_t* dst) {
    const int rc = libyuv::ARGBScale(src, src_stride, static_cast<int>(sw), static_cast<int>(sh),
                                     reinterpret_cast<std::uint8_t*>(dst), static_cast<int>(width_ * 4),
                                     static_cast<int>(width_), static_cast<int>(height_), libyuv::kFilterBox);
    if (rc != 0) return fail(std::string(kCaptureFailedText));
    return {};
  }

  std::shared_ptr<x11::Connection> conn_;
  std::uint32_t width_, height_;
  ShmImage direct_;   // the picture itself when shared memory is used
  ShmImage staging_;  // the monitor at its own size, for scaled grabs
  std::vector<std::uint32_t> own_;
};

class X11ScreenCapture final : public ScreenCapture {
 public:
  explicit X11ScreenCapture(X11CaptureOptions options) : options_(options) {}

  Result<std::unique_ptr<CaptureSurface>> create_surface(std::uint32_t width, std::uint32_t height) override {
    // A connection found lost on the way is opened anew once.
    for (int attempt = 0;; ++attempt) {
      auto conn = x11::Connection::get();
      if (!conn) return fail(std::string(kCaptureDisplayFailedText));
      auto surface = std::make_unique<X11Surface>(conn, width, height);
      auto ok = surface->init(options_.shared_memory);
      if (ok) return std::unique_ptr<CaptureSurface>(std::move(surface));
      if (attempt > 0 || !conn->lost()) return fail(ok.error());
    }
  }

  bool monitor_unchanged(const Monitor& monitor) override {
    auto listed = list_x11_monitors();
    return listed && monitor_still_at_corner(*listed, monitor);
  }

 private:
  X11CaptureOptions options_;
};

}  // namespace

MonitorLister x11_monitor_lister() {
  return []() -> Result<std::vector<Monitor>> { return list_x11_monitors(); };
}

std::shared_ptr<ScreenCapture> x11_screen_capture(X11CaptureOptions options) {
  return std::make_shared<X11ScreenCapture>(options);
}

}  // namespace tir
