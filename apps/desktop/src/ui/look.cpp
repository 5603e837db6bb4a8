#include "ui/look.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>


namespace tir {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

xcb_connection_t* x11_connection() {
  auto* app = qGuiApp;
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The ring in its own window: the highlight colour, shaped to a hollow circle.
class PointerRing final : public QWidget {
 public:
  explicit PointerRing(int radius)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    const int side = 2 * radius;
    resize(side, side);
    QRegion outer(0, 0, side, side, QRegion::Ellipse);
    QRegion inner(kPointerRingWidth, kPointerRingWidth, side - 2 * kPointerRingWidth,
                  side - 2 * kPointerRingWidth, QRegion::Ellipse);
    setMask(outer.subtracted(inner));
    setWindowOpacity(245.0 / 255.0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight));
  }
};

}  // namespace

void UiWindowLook::set_fonts(ui_font_set fonts) {
  fonts_ = std::move(fonts);
  if (window_) window_->update();
}

void UiWindowLook::set_page(std::uint8_t page) {
  if (page_ == page) return;
  page_ = page;
  if (window_) window_->update();
}

std::optional<int> ui_parse_xft_dpi(std::string_view resources) {
  std::optional<int> found;
  while (!resources.empty()) {
    const std::size_t end = resources.find('\n');
    std::string_view line = resources.substr(0, end);
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string value(trim(line.substr(colon + 1)));
    char* stop = nullptr;
    const double v = std::strtod(value.c_str(), &stop);
    if (value.empty() || stop != value.c_str() + value.size() || !std::isfinite(v) || v < 1 || v > 4800) {
      found.reset();  // the last setting of the name counts, and a bad one means none
      continue;
    }
    found = static_cast<int>(std::lround(v));
  }
  return found;
}

int ui_screen_dpi() {
  xcb_connection_t* c = x11_connection();
  if (!c) return 96;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  if (!it.rem) return 96;
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(c, 0, it.data->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1u << 20);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  if (!reply) return 96;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  const int length = xcb_get_property_value_length(reply);
  const std::optional<int> dpi =
      length > 0 ? ui_parse_xft_dpi(std::string_view(data, static_cast<std::size_t>(length))) : std::nullopt;
  std::free(reply);
  return dpi.value_or(96);
}

void ui_prepare_qt_scaling() {
  ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  ::unsetenv("QT_SCALE_FACTOR");
  ::unsetenv("QT_SCREEN_SCALE_FACTORS");
  ::unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
}

void ui_set_window_class(QWidget* window, std::string_view name) {
  if (!window) return;
  xcb_connection_t* c = x11_connection();
  if (!c) return;
  const WId id = window->winId();  // makes the native window without showing it
  std::string value(name);
  value.push_back('\0');
  value.append(name);
  value.push_back('\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(id), XCB_ATOM_WM_CLASS,
                      XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(value.size()), value.data());
  xcb_flush(c);
}

UiPointerRing ui_pointer_ring(int x, int y, int dpi) {
  const int r = ui_scale(21, dpi);
  return UiPointerRing{r, QRect(x - r, y - r, 2 * r, 2 * r)};
}

std::unique_ptr<QWidget> ui_show_pointer_overlay(int x, int y, int dpi) {
  if (!qGuiApp) return nullptr;
  const UiPointerRing ring = ui_pointer_ring(x, y, dpi);
  if (ring.radius <= kPointerRingWidth) return nullptr;
  auto w = std::make_unique<PointerRing>(ring.radius);
  w->move(ring.window.topLeft());
  ui_set_window_class(w.get(), kPointerWindowClass);
  w->show();
  return w;
}

bool ui_pointer_overlay_ends(std::chrono::steady_clock::time_point shown_at,
                             std::chrono::steady_clock::time_point now, bool session_running, bool paused) {
  return !session_running || paused || now - shown_at >= kPointerOverlayLife;
}

}  // namespace tir
