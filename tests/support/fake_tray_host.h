// A fake notification area on an X display: it owns the _NET_SYSTEM_TRAY_S0 selection, announces
// itself with the MANAGER message and docks every icon that asks (SYSTEM_TRAY_REQUEST_DOCK) by
// reparenting it into its own window. Runs on a thread of its own until destroyed (which gives up
// the selection: the tray is gone).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tir::testing {

class FakeTrayHost {
 public:
  explicit FakeTrayHost(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) throw std::runtime_error("cannot open the display for the tray host");
    const Window root = DefaultRootWindow(d_);
    host_ = XCreateSimpleWindow(d_, root, 1700, 0, 200, 24, 0, 0, 0);
    XSelectInput(d_, host_, SubstructureNotifyMask);
    XMapWindow(d_, host_);
    const Atom selection = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
    opcode_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom orientation = XInternAtom(d_, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    long horizontal = 0;
    XChangeProperty(d_, host_, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&horizontal), 1);
    XSetSelectionOwner(d_, selection, host_, CurrentTime);
    if (XGetSelectionOwner(d_, selection) != host_) throw std::runtime_error("the tray selection is taken");
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = root;
    ev.xclient.message_type = XInternAtom(d_, "MANAGER", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = static_cast<long>(selection);
    ev.xclient.data.l[2] = static_cast<long>(host_);
    XSendEvent(d_, root, False, StructureNotifyMask, &ev);
    XSync(d_, False);
    thread_ = std::thread([this] { run(); });
  }
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;
  ~FakeTrayHost() {
    stop_ = true;
    thread_.join();
    XDestroyWindow(d_, host_);
    XCloseDisplay(d_);
  }

  // The window that owns the selection.
  unsigned long window() const { return host_; }

  // The icon windows that asked to dock, in order.
  std::vector<unsigned long> docked() const {
    std::lock_guard lk(mu_);
    return docked_;
  }

 private:
  void run() {
    pollfd p{ConnectionNumber(d_), POLLIN, 0};
    while (!stop_) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == ClientMessage && ev.xclient.message_type == opcode_ && ev.xclient.data.l[1] == 0) {
          const Window icon = static_cast<Window>(ev.xclient.data.l[2]);
          XReparentWindow(d_, icon, host_, 0, 0);
          XResizeWindow(d_, icon, 24, 24);
          XMapWindow(d_, icon);
          XSync(d_, False);
          std::lock_guard lk(mu_);
          docked_.push_back(icon);
        }
      }
      ::poll(&p, 1, 20);
    }
  }

  Display* d_ = nullptr;
  Window host_ = 0;
  Atom opcode_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<unsigned long> docked_;
  std::thread thread_;
};

}  // namespace tir::testing
