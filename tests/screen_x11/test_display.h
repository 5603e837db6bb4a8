// The test's own X client: RandR virtual monitors and drawing on the root window.
#pragma once

#include "platform/linux/x11_headers.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tir::testing {

class TestDisplay {
 public:
  TestDisplay() : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("cannot open the test display");
    // Tests stop the server under it: the loss must not end the test process.
    XSetIOErrorExitHandler(d_, [](Display*, void*) {}, nullptr);
  }
  ~TestDisplay() { XCloseDisplay(d_); }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  Display* get() const { return d_; }
  Window root() const { return DefaultRootWindow(d_); }

  // A RandR monitor; `on_screen_output` takes over the server's automatic monitor of its only
  // output, otherwise the monitor has no output.
  // RandR takes the primary flag only for a monitor with an output.
  void set_monitor(const std::string& name, int x, int y, int w, int h, bool on_screen_output = false,
                   bool primary = false) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d_, on_screen_output ? 1 : 0);
    m->name = XInternAtom(d_, name.c_str(), False);
    m->primary = primary;
    m->x = x;
    m->y = y;
    m->width = w;
    m->height = h;
    m->mwidth = w / 4;
    m->mheight = h / 4;
    if (on_screen_output) m->outputs[0] = screen_output();
    // A monitor of the same name is replaced (deleted first: the server refuses some
    // replacements).
    delete_monitor(name);
    XRRSetMonitor(d_, root(), m);
    XFree(m);
    XSync(d_, False);
  }
  void delete_monitor(const std::string& name) {
    const Atom atom = XInternAtom(d_, name.c_str(), False);
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d_, root(), False, &n);
    bool present = false;
    for (int i = 0; i < n; ++i) present = present || info[i].name == atom;
    if (info) XRRFreeMonitors(info);
    if (present) XRRDeleteMonitor(d_, root(), atom);
    XSync(d_, False);
  }

  // Fills a rectangle of the root window with a 0xRRGGBB colour.
  void fill(int x, int y, int w, int h, std::uint32_t rgb) {
    GC gc = XCreateGC(d_, root(), 0, nullptr);
    XSetForeground(d_, gc, rgb);
    XFillRectangle(d_, root(), gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

 private:
  RROutput screen_output() {
    XRRScreenResources* res = XRRGetScreenResources(d_, root());
    if (!res || res->noutput < 1) throw std::runtime_error("no RandR output");
    const RROutput out = res->outputs[0];
    XRRFreeScreenResources(res);
    return out;
  }

  Display* d_;
};

}  // namespace tir::testing
