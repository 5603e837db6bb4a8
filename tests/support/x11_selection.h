// Another program on the CLIPBOARD selection, for tests of the program's clipboard: an owner
// that serves the targets it is given (INCR in chunks, or never answering), and a requestor that
// reads one target (INCR included, or giving up in the middle). Plain Xlib, each on a connection
// of its own.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tir::testing {

class SelectionOwner {
 public:
  struct Options {
    std::string wm_class = "xterm";
    std::size_t incr_above = 0;  // 0: never INCR
    std::size_t chunk = 4096;
    bool answer = true;          // false: requests are never answered
    bool stop_after_first_chunk = false;  // INCR: the first chunk, then silence
  };

  SelectionOwner(const std::string& display, std::map<std::string, std::string> targets, Options options)
      : d_(XOpenDisplay(display.c_str())), targets_(std::move(targets)), options_(std::move(options)) {
    if (!d_) throw std::runtime_error("cannot open the display");
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XClassHint hint{};
    std::string name = "test", cls = options_.wm_class;
    hint.res_name = name.data();
    hint.res_class = cls.data();
    XSetClassHint(d_, window_, &hint);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    targets_atom_ = XInternAtom(d_, "TARGETS", False);
    incr_ = XInternAtom(d_, "INCR", False);
    XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
    XSync(d_, False);
    if (XGetSelectionOwner(d_, clipboard_) != window_) throw std::runtime_error("no ownership");
    thread_ = std::thread([this] { run(); });
  }
  ~SelectionOwner() { quit(); }

  // Leaves like a killed program: the connection closes, ownership with it.
  void quit() {
    if (!d_) return;
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    XCloseDisplay(d_);
    d_ = nullptr;
  }
  int requests() const { return requests_.load(); }

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    std::size_t offset = 0;
    bool done = false;
  };

  void run() {
    while (!stop_) {
      while (XPending(d_)) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == SelectionRequest) serve(ev.xselectionrequest);
        if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) next(ev.xproperty);
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
  }

  void serve(const XSelectionRequestEvent& r) {
    ++requests_;
    if (!options_.answer) return;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    char* name = XGetAtomName(d_, r.target);
    const std::string target = name ? name : "";
    if (name) XFree(name);
    if (r.target == targets_atom_) {
      std::vector<unsigned long> atoms{targets_atom_};
      for (auto& [t, v] : targets_) atoms.push_back(XInternAtom(d_, t.c_str(), False));
      XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      reply.property = r.property;
    } else if (auto it = targets_.find(target); it != targets_.end()) {
      const std::string& data = it->second;
      if (options_.incr_above && data.size() > options_.incr_above) {
        XSelectInput(d_, r.requestor, PropertyChangeMask);
        const unsigned long size = data.size();
        XChangeProperty(d_, r.requestor, r.property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back(Transfer{r.requestor, r.property, r.target, data});
      } else {
        XChangeProperty(d_, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      }
      reply.property = r.property;
    }
    XSendEvent(d_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  void next(const XPropertyEvent& e) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != e.window || it->property != e.atom) continue;
      if (it->done || (options_.stop_after_first_chunk && it->offset > 0)) {
        if (it->done) transfers_.erase(it);
        return;
      }
      const std::size_t n = std::min(options_.chunk, it->data.size() - it->offset);
      XChangeProperty(d_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(n));
      it->offset += n;
      if (n == 0) it->done = true;
      XFlush(d_);
      return;
    }
  }

  Display* d_;
  std::map<std::string, std::string> targets_;
  Options options_;
  Window window_ = None;
  Atom clipboard_ = None, targets_atom_ = None, incr_ = None;
  std::vector<Transfer> transfers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Reads one target of CLIPBOARD: the bytes (atoms as their names, one a line, for TARGETS), or
// none when refused or not finished within `limit`. `give_up_after_chunks` > 0: closes the
// connection after that many INCR chunks, like a requestor that died.
inline std::optional<std::string> read_selection(const std::string& display, const std::string& target,
                                                 std::chrono::milliseconds limit = std::chrono::milliseconds(10000),
                                                 int give_up_after_chunks = 0) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom want = XInternAtom(d, target.c_str(), False);
  const Atom prop = XInternAtom(d, "TEST_SELECTION", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  XConvertSelection(d, clipboard, want, prop, w, CurrentTime);
  XFlush(d);
  const auto end = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> out;
  bool in_incr = false;
  int chunks = 0;
  std::string data;
  auto take = [&](bool& empty) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* bytes = nullptr;
    XGetWindowProperty(d, w, prop, 0, 0x7fffffff / 4, True, AnyPropertyType, &type, &format, &n, &after, &bytes);
    empty = n == 0;
    if (bytes) {
      if (format == 32 && type == XA_ATOM) {
        for (unsigned long i = 0; i < n; ++i) {
          char* name = XGetAtomName(d, static_cast<Atom>(reinterpret_cast<unsigned long*>(bytes)[i]));
          if (name) data += std::string(name) + "\n";
          if (name) XFree(name);
        }
      } else if (format == 8) {
        data.append(reinterpret_cast<char*>(bytes), n);
      }
      XFree(bytes);
    }
    return type;
  };
  while (std::chrono::steady_clock::now() < end) {
    if (!XPending(d)) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == SelectionNotify && !in_incr) {
      if (ev.xselection.property == None) break;
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* bytes = nullptr;
      XGetWindowProperty(d, w, prop, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &bytes);
      if (bytes) XFree(bytes);
      if (type == incr) {
        in_incr = true;
        XDeleteProperty(d, w, prop);
        XFlush(d);
        continue;
      }
      bool empty = false;
      take(empty);
      out = data;
      break;
    }
    if (ev.type == PropertyNotify && in_incr && ev.xproperty.atom == prop && ev.xproperty.state == PropertyNewValue) {
      bool empty = false;
      take(empty);
      XFlush(d);
      if (empty) {
        out = data;
        break;
      }
      if (give_up_after_chunks && ++chunks >= give_up_after_chunks) break;
    }
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace tir::testing
