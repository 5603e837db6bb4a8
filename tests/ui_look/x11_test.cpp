// Our windows on a real X server (a private Xvfb): the window class each native window carries
// before it is first shown, the screen's DPI from the X resources, and the pointer ring as an
// override-redirect window that is never the window under the pointer for input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "support/eventually.h"
#include "support/qt_app.h"
#include "ui/look.h"

namespace tir {
namespace {

static const bool qt_ready = testing::install_qt_app_on_xvfb();

xcb_connection_t* connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

xcb_atom_t atom(const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection(), xcb_intern_atom(connection(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

std::string property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
  auto* reply = xcb_get_property_reply(connection(), xcb_get_property(connection(), 0, w, name, type, 0, 4096), nullptr);
  if (!reply) return {};
  std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return value;
}

std::string wm_class(xcb_window_t w) { return property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING); }

bool mapped(xcb_window_t w) {
  auto* a = xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), w), nullptr);
  const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  return viewable;
}

const std::string kMainClass("Tirnavelo.Main\0Tirnavelo.Main\0", 30);

TEST(X11Look, WindowClassIsSetBeforeTheFirstShowAndKept) {
  QWidget window;
  window.resize(200, 100);
  ui_set_window_class(&window, kMainWindowClass);
  const auto id = static_cast<xcb_window_t>(window.winId());
  EXPECT_EQ(wm_class(id), kMainClass) << "before the window is mapped";
  EXPECT_FALSE(mapped(id));
  window.show();
  ASSERT_TRUE(testing::eventually([&] {
    QCoreApplication::processEvents();
    return mapped(id);
  }));
  EXPECT_EQ(wm_class(id), kMainClass) << "showing keeps it";
  // Qt names the process owning the window.
  const std::string pid = property(id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
  ASSERT_EQ(pid.size(), 4u);
  std::uint32_t value = 0;
  std::memcpy(&value, pid.data(), 4);
  EXPECT_EQ(value, static_cast<std::uint32_t>(::getpid()));

  QWidget host;
  ui_set_window_class(&host, kInstalledHostWindowClass);
  EXPECT_EQ(wm_class(static_cast<xcb_window_t>(host.winId())),
            std::string("Tirnavelo.InstalledHost\0Tirnavelo.InstalledHost\0", 48));
}

TEST(X11Look, ScreenDpiComesFromXftDpi) {
  const xcb_atom_t resources = XCB_ATOM_RESOURCE_MANAGER;
  const auto set = [&](const std::string& text) {
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, root(), resources, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
    free(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));
  };
  xcb_delete_property(connection(), root(), resources);
  free(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr));
  EXPECT_EQ(ui_screen_dpi(), 96) << "no resources";
  set("Xft.antialias:\t1\nXft.dpi:\t120\n");
  EXPECT_EQ(ui_screen_dpi(), 120);
  set("Xft.dpi:\t144\n");
  EXPECT_EQ(ui_screen_dpi(), 144);
  set("Xft.hinting:\t1\n");
  EXPECT_EQ(ui_screen_dpi(), 96);
  xcb_delete_property(connection(), root(), resources);
  xcb_flush(connection());
}

TEST(X11Look, PointerRingIsAnOverrideRedirectWindowOfItsClass) {
  auto ring = ui_show_pointer_overlay(300, 200, 96);
  ASSERT_NE(ring, nullptr);
  const auto id = static_cast<xcb_window_t>(ring->winId());
  ASSERT_TRUE(testing::eventually([&] {
    QCoreApplication::processEvents();
    return mapped(id);
  }));
  EXPECT_EQ(wm_class(id), std::string("Tirnavelo.Pointer\0Tirnavelo.Pointer\0", 36));
  auto* a = xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), id), nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->override_redirect) << "no window manager frame; the input checks pass over it";
  std::free(a);
  auto* g = xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), id), nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->width, 42);
  EXPECT_EQ(g->height, 42);
  std::free(g);
  ring.reset();
  EXPECT_TRUE(testing::eventually([&] {
    QCoreApplication::processEvents();
    auto* gone = xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), id), nullptr);
    const bool exists = gone != nullptr;
    std::free(gone);
    return !exists;
  })) << "destroying the overlay removes its window";
}

}  // namespace
}  // namespace tir
