// The X11 clipboard: one thread with an X connection of its own and an unmapped window.
//
// The thread follows XFixes owner notices of CLIPBOARD: every notice adds one to the count (the
// sequence number) and starts the conversion of the new content (TARGETS first, then a file list
// or the text), each reply bounded by 1 s (INCR: 1 s per chunk). The result is kept for that count;
// a reader that finds it not ready reads Pending. A write takes ownership with a server timestamp
// (a zero-length property append), serves TARGETS, TIMESTAMP and UTF8_STRING (INCR above 256 KiB)
// and completes once the notice of that ownership has been counted. Nothing here blocks on
// another program: every wait is a deadline of the thread's poll loop.
#include "platform/linux/x11_headers.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/clipboard.h"
#include "platform/env.h"
#include "platform/file_manager.h"
#include "platform/linux/x11_connection.h"
#include "platform/virtual_files.h"

namespace tir {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kReplyLimit = std::chrono::seconds(1);
constexpr auto kRequestorLimit = std::chrono::seconds(5);
constexpr auto kWriteLimit = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::milliseconds(8);
constexpr int kWriteAttempts = 4;
constexpr std::size_t kIncrAbove = 256 * 1024;
constexpr std::size_t kIncrChunk = 64 * 1024;

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) utf8_append(out, static_cast<char32_t>(c));
  return out;
}

std::string cut_at_nul(std::string text) {
  if (auto at = text.find('\0'); at != std::string::npos) text.resize(at);
  return text;
}

struct WriteSlot {
  std::promise<Result<std::uint32_t>> promise;
};

struct WriteCommand {
  std::string text;
  std::string owner_class;
  std::shared_ptr<WriteSlot> slot;
  // A file offer instead of text.
  std::shared_ptr<VirtualFileSource> files;
};

class X11Clipboard final : public Clipboard, public std::enable_shared_from_this<X11Clipboard> {
 public:
  static std::shared_ptr<X11Clipboard> open(const std::string& display) {
    auto self = std::shared_ptr<X11Clipboard>(new X11Clipboard());
    if (!self->start(display)) return nullptr;
    return self;
  }

  ~X11Clipboard() override {
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
    auto close = [](Display* d, const std::atomic<bool>& lost) {
      if (!d) return;
      if (lost.load()) x11::abandon_display(d);
      else x11::close_display(d);
    };
    close(query_, query_lost_);
    close(d_, lost_);
  }

  std::uint32_t sequence() const override {
    std::lock_guard lock(mu_);
    return count_;
  }

  ClipboardContent content(bool wait) override {
    std::unique_lock lock(mu_);
    if (wait) cv_.wait_for(lock, kReplyLimit, [&] { return content_.kind != ClipboardContent::Kind::Pending || stopped_; });
    ClipboardContent c = content_;
    if (wait && c.kind == ClipboardContent::Kind::Pending) c.kind = ClipboardContent::Kind::Busy;
    return c;
  }

  Result<std::uint32_t> write_text(std::string text, std::string_view owner_class) override {
    return submit(WriteCommand{std::move(text), std::string(owner_class), nullptr, nullptr});
  }

  Result<std::uint32_t> offer_files(std::shared_ptr<VirtualFileSource> source) override {
    if (!source) return fail(std::string(kClipboardBusyText));
    std::weak_ptr<X11Clipboard> self = weak_from_this();
    source->set_waker([self] {
      if (auto c = self.lock()) c->wake();
    });
    return submit(WriteCommand{{}, std::string(kClipboardWindowClass), nullptr, std::move(source)});
  }

  std::optional<std::uint64_t> foreground_file_manager() const override {
    std::lock_guard lock(query_mu_);
    if (!query_ || query_lost_.load()) return std::nullopt;
    x11::ErrorTrap trap(query_);
    const Window w = foreground_window();
    if (w == None || !is_file_manager_class(query_class_of(w))) return std::nullopt;
    return static_cast<std::uint64_t>(w);
  }

  bool owner_in_window_process(std::uint64_t window) const override {
    std::lock_guard lock(query_mu_);
    if (!query_ || query_lost_.load() || window == None) return false;
    x11::ErrorTrap trap(query_);
    const Window owner = XGetSelectionOwner(query_, clipboard_);
    if (owner == None) return false;
    const auto a = pid_of(owner);
    const auto b = pid_of(static_cast<Window>(window));
    return a && b && *a != 0 && *a == *b;
  }

  bool sync_window_is_ours() const override {
    if (foreground_is_own_ui()) return true;
    if (!foreground_file_manager()) return false;
    std::lock_guard lock(query_mu_);
    if (!query_ || query_lost_.load()) return false;
    x11::ErrorTrap trap(query_);
    return topmost_program_window_is_ours();
  }

 private:
  Result<std::uint32_t> submit(WriteCommand command) {
    auto slot = std::make_shared<WriteSlot>();
    command.slot = slot;
    auto done = slot->promise.get_future();
    {
      std::lock_guard lock(mu_);
      if (stopped_) return fail(std::string(kClipboardBusyText));
      writes_.push_back(std::move(command));
    }
    wake();
    if (done.wait_for(kWriteLimit) != std::future_status::ready) return fail(std::string(kClipboardBusyText));
    return done.get();
  }

  bool foreground_is_own_ui() const override {
    std::lock_guard lock(query_mu_);
    if (!query_ || query_lost_.load()) return false;
    x11::ErrorTrap trap(query_);
    const Window w = foreground_window();
    if (w == None) return false;
    if (!owned_by_this_process(w)) return false;
    return !has_property(w, local_input_);
  }

 private:
  X11Clipboard() = default;

  // ---- start and the loop ----

  bool start(const std::string& display) {
    d_ = x11::open_display(display, &lost_);
    if (!d_) return false;
    query_ = x11::open_display(display, &query_lost_);
    if (!query_) return false;
    int error_base = 0;
    if (!XFixesQueryExtension(d_, &fixes_event_, &error_base)) return false;
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    utf8_ = atom("UTF8_STRING");
    incr_ = atom("INCR");
    gnome_files_ = atom("x-special/gnome-copied-files");
    uri_list_ = atom("text/uri-list");
    stamp_ = atom("TIR_CLIPBOARD_STAMP");
    for (std::size_t i = 0; i < properties_.size(); ++i) properties_[i] = atom(("TIR_CLIPBOARD_" + std::to_string(i)).c_str());
    wm_pid_ = atom("_NET_WM_PID");
    local_input_ = XInternAtom(query_, std::string(kLocalInputProperty).c_str(), False);
    wm_state_q_ = XInternAtom(query_, "WM_STATE", False);
    wm_pid_q_ = XInternAtom(query_, "_NET_WM_PID", False);
    active_q_ = XInternAtom(query_, "_NET_ACTIVE_WINDOW", False);
    net_wm_name_q_ = XInternAtom(query_, "_NET_WM_NAME", False);
    utf8_q_ = XInternAtom(query_, "UTF8_STRING", False);
    root_ = DefaultRootWindow(d_);
    window_ = window_for(std::string(kClipboardWindowClass));
    XFixesSelectSelectionInput(d_, root_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    // What the clipboard holds already belongs to count 0.
    begin_content(XGetSelectionOwner(d_, clipboard_), CurrentTime);
    XFlush(d_);
    thread_ = std::thread([this] { run(); });
    return true;
  }

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  void wake() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    while (!stop_.load() && !lost_.load()) {
      take_writes();
      while (XEventsQueued(d_, QueuedAfterFlush) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        handle(ev);
      }
      expire(SteadyClock::now());
      check_file_offers();
      XFlush(d_);
      if (XEventsQueued(d_, QueuedAlready) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int timeout = -1;
      if (auto next = next_deadline()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
      }
      (void)::poll(fds, 2, timeout);
      if (fds[1].revents & POLLIN) {
        std::uint64_t n = 0;
        (void)!::read(wake_fd_, &n, sizeof n);
      }
    }
    // Gone: readers stop waiting, writers fail.
    std::deque<WriteCommand> left;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      if (content_.kind == ClipboardContent::Kind::Pending) content_.kind = ClipboardContent::Kind::Busy;
      left.swap(writes_);
    }
    cv_.notify_all();
    for (auto& w : left) w.slot->promise.set_value(fail(std::string(kClipboardBusyText)));
    if (write_) finish_write(fail(std::string(kClipboardBusyText)));
  }

  std::optional<SteadyClock::time_point> next_deadline() const {
    std::optional<SteadyClock::time_point> next;
    auto take = [&](SteadyClock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (conv_) take(conv_->deadline);
    if (write_) take(write_->deadline);
    for (const auto& s : serving_) take(s.deadline);
    // Waiting file requests look again every second (the 90 s limit without progress).
    if (!waiting_.empty()) take(SteadyClock::now() + std::chrono::seconds(1));
    return next;
  }

  void expire(SteadyClock::time_point now) {
    // An owner that stalled or vanished: that count reads as busy.
    if (conv_ && now >= conv_->deadline) publish(conv_->seq, busy(conv_->owner_class));
    if (write_ && now >= write_->deadline) {
      if (write_->stage == WriteStage::Retry) {
        stamp_write();
      } else {
        finish_write(fail(std::string(kClipboardBusyText)));
      }
    }
    // A requestor that stopped taking INCR chunks is dropped.
    std::erase_if(serving_, [&](const Serving& s) { return now >= s.deadline; });
  }

  void handle(XEvent& ev) {
    if (ev.type == fixes_event_ + XFixesSelectionNotify) {
      const auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(ev);
      if (n.selection != clipboard_) return;
      {
        std::lock_guard lock(mu_);
        ++count_;
      }
      const Window owner = n.subtype == XFixesSetSelectionOwnerNotify ? n.owner : None;
      begin_content(owner, n.selection_timestamp);
      return;
    }
    switch (ev.type) {
      case SelectionNotify:
        on_selection_notify(ev.xselection);
        break;
      case PropertyNotify:
        on_property(ev.xproperty);
        break;
      case SelectionRequest:
        on_request(ev.xselectionrequest);
        break;
      case SelectionClear: {
        // Lost to another owner; a clear about an ownership older than ours is stale.
        const auto& c = ev.xselectionclear;
        auto it = offers_.find(c.window);
        if (c.selection == clipboard_ && it != offers_.end() && it->second.time <= c.time) offers_.erase(it);
        break;
      }
      default:
        break;
    }
  }

  // ---- the content of one count ----

  enum class Stage { Targets, FileList, Utf8, Latin1 };
  struct Conversion {
    std::uint32_t seq = 0;
    Window owner = None;
    std::string owner_class;
    Stage stage = Stage::Targets;
    Atom target = None;
    Atom property = None;
    bool gnome = false;
    bool incr = false;
    std::size_t limit = 0;
    std::string data;
    std::vector<Atom> offered;
    SteadyClock::time_point deadline;
  };

  ClipboardContent busy(std::string owner_class) const {
    ClipboardContent c;
    c.kind = ClipboardContent::Kind::Busy;
    c.owner_class = std::move(owner_class);
    return c;
  }

  // Stores the result of count `seq` (nothing when a later count has begun meanwhile).
  void publish(std::uint32_t seq, ClipboardContent c) {
    if (conv_ && conv_->seq == seq) conv_.reset();
    {
      std::lock_guard lock(mu_);
      if (seq != count_) return;
      c.sequence = seq;
      content_ = std::move(c);
    }
    cv_.notify_all();
  }

  void begin_content(Window owner, Time selection_time) {
    std::uint32_t seq = 0;
    {
      std::lock_guard lock(mu_);
      seq = count_;
      content_ = ClipboardContent{};
      content_.kind = ClipboardContent::Kind::Pending;
      content_.sequence = seq;
    }
    conv_.reset();
    if (owner == None) {
      publish(seq, ClipboardContent{});
      return;
    }
    if (auto own = offer_of(owner)) {
      ClipboardContent c;
      // A later notice of our window with an older time is not this offer.
      // The program's own file offer reads as no content at all.
      if (own->text && (selection_time == CurrentTime || own->time == selection_time)) {
        c.kind = ClipboardContent::Kind::Text;
        c.text = *own->text;
      }
      c.owner_class = own->owner_class;
      c.own = true;
      if (write_ && write_->stage == WriteStage::Notice && write_->window == owner && write_->time == selection_time) {
        publish(seq, std::move(c));
        finish_write(seq);
        return;
      }
      publish(seq, std::move(c));
      return;
    }
    Conversion conv;
    conv.seq = seq;
    conv.owner = owner;
    conv.owner_class = class_of(owner);
    conv_ = std::move(conv);
    request(Stage::Targets, targets_, 64 * 1024);
  }

  // Asks the owner for one target, into a property not used by the conversion before it, so a
  // late answer to an abandoned request is never taken for this one.
  void request(Stage stage, Atom target, std::size_t limit) {
    conv_->stage = stage;
    conv_->target = target;
    conv_->limit = limit;
    conv_->incr = false;
    conv_->data.clear();
    conv_->property = properties_[next_property_++ % properties_.size()];
    conv_->deadline = SteadyClock::now() + kReplyLimit;
    XDeleteProperty(d_, window_, conv_->property);
    XConvertSelection(d_, clipboard_, target, conv_->property, window_, CurrentTime);
  }

  void on_selection_notify(const XSelectionEvent& e) {
    if (!conv_ || e.requestor != window_ || e.selection != clipboard_ || e.target != conv_->target) return;
    if (e.property == None) {
      refused();
      return;
    }
    if (e.property != conv_->property) return;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, window_, conv_->property, 0, 0, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) != Success) {
      refused();
      return;
    }
    if (data) XFree(data);
    if (type == incr_) {
      conv_->incr = true;
      conv_->deadline = SteadyClock::now() + kReplyLimit;
      XDeleteProperty(d_, window_, conv_->property);  // asks for the first chunk
      return;
    }
    if (after > conv_->limit) {
      XDeleteProperty(d_, window_, conv_->property);
      too_long();
      return;
    }
    auto chunk = read_property(window_, conv_->property, after);
    if (!chunk) {
      refused();
      return;
    }
    conv_->data = std::move(chunk->bytes);
    if (conv_->stage == Stage::Targets) conv_->offered = std::move(chunk->atoms);
    arrived();
  }

  void on_property(const XPropertyEvent& e) {
    if (e.state == PropertyNewValue && conv_ && conv_->incr && e.window == window_ && e.atom == conv_->property) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d_, window_, conv_->property, 0, 0, False, AnyPropertyType, &type, &format, &n, &after,
                             &data) != Success) {
        return;
      }
      if (data) XFree(data);
      if (conv_->data.size() + after > conv_->limit) {
        too_long();
        return;
      }
      auto chunk = read_property(window_, conv_->property, after);
      if (!chunk) return;
      conv_->deadline = SteadyClock::now() + kReplyLimit;
      if (chunk->bytes.empty()) {
        conv_->incr = false;
        arrived();
        return;
      }
      conv_->data += chunk->bytes;
      return;
    }
    if (write_ && write_->stage == WriteStage::Stamp && e.window == write_->window && e.atom == stamp_) {
      take_ownership(e.time);
      return;
    }
    if (e.state == PropertyDelete) next_chunk(e.window, e.atom);
  }

  struct PropertyData {
    std::string bytes;
    std::vector<Atom> atoms;
  };

  // Reads and deletes a property of `size` bytes.
  std::optional<PropertyData> read_property(Window w, Atom property, unsigned long size) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const long longs = static_cast<long>((size + 3) / 4);
    if (XGetWindowProperty(d_, w, property, 0, longs, True, AnyPropertyType, &type, &format, &n, &after, &data) !=
        Success) {
      return std::nullopt;
    }
    PropertyData out;
    if (data) {
      if (format == 32) {
        // Xlib hands 32-bit items as longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < n; ++i) out.atoms.push_back(static_cast<Atom>(items[i]));
      } else {
        out.bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n) * (format == 16 ? 2 : 1));
      }
      XFree(data);
    }
    return out;
  }

  bool offered(Atom a) const {
    for (Atom x : conv_->offered)
      if (x == a) return true;
    return false;
  }

  // The owner refused a target: the next one that may serve, or nothing usable.
  void refused() {
    switch (conv_->stage) {
      case Stage::Targets:
        // An owner without TARGETS may still have text.
        request(Stage::Utf8, utf8_, kClipboardTextLimit);
        return;
      case Stage::FileList:
        text_stage();
        return;
      case Stage::Utf8:
        if (conv_->offered.empty() || offered(XA_STRING)) {
          request(Stage::Latin1, XA_STRING, kClipboardTextLimit);
          return;
        }
        break;
      case Stage::Latin1:
        break;
    }
    publish(conv_->seq, empty());
  }

  ClipboardContent empty() const {
    ClipboardContent c;
    c.owner_class = conv_->owner_class;
    return c;
  }

  void text_stage() {
    if (offered(utf8_)) return request(Stage::Utf8, utf8_, kClipboardTextLimit);
    if (offered(XA_STRING)) return request(Stage::Latin1, XA_STRING, kClipboardTextLimit);
    publish(conv_->seq, empty());
  }

  void too_long() {
    if (conv_->stage == Stage::FileList) {
      ClipboardContent c = empty();
      c.kind = ClipboardContent::Kind::BadFiles;
      c.error = std::string(kSplitSelectionText);
      publish(conv_->seq, std::move(c));
      return;
    }
    publish(conv_->seq, empty());
  }

  void arrived() {
    switch (conv_->stage) {
      case Stage::Targets:
        if (offered(gnome_files_)) {
          conv_->gnome = true;
          return request(Stage::FileList, gnome_files_, kClipboardUriListLimit);
        }
        if (offered(uri_list_)) return request(Stage::FileList, uri_list_, kClipboardUriListLimit);
        return text_stage();
      case Stage::FileList: {
        if (!conv_->gnome && !uri_list_has_file_uri(conv_->data)) return text_stage();
        ClipboardContent c = empty();
        auto paths = parse_clipboard_file_list(conv_->data, conv_->gnome);
        if (paths) {
          c.kind = ClipboardContent::Kind::Files;
          c.paths = std::move(*paths);
        } else {
          c.kind = ClipboardContent::Kind::BadFiles;
          c.error = paths.error().text();
        }
        return publish(conv_->seq, std::move(c));
      }
      case Stage::Utf8:
      case Stage::Latin1: {
        std::string text = cut_at_nul(std::move(conv_->data));
        if (conv_->stage == Stage::Latin1) text = latin1_to_utf8(text);
        ClipboardContent c = empty();
        if (text.size() <= kClipboardTextLimit && is_valid_utf8(text)) {
          c.kind = ClipboardContent::Kind::Text;
          c.text = std::move(text);
        }
        return publish(conv_->seq, std::move(c));
      }
    }
  }

  std::string class_of(Window w) {
    x11::ErrorTrap trap(d_);
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(d_, w, &hint)) {
      if (hint.res_class) out = hint.res_class;
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  // ---- our own offers ----

  struct Offer {
    std::shared_ptr<const std::string> text;  // null for a file offer
    std::shared_ptr<VirtualFileSource> files;
    std::string owner_class;
    Time time = CurrentTime;
  };

  const Offer* offer_of(Window w) const {
    auto it = offers_.find(w);
    return it == offers_.end() ? nullptr : &it->second;
  }

  Window window_for(const std::string& owner_class) {
    if (auto it = windows_.find(owner_class); it != windows_.end()) return it->second;
    const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    XClassHint hint{};
    std::string name = "tirnavelo";
    hint.res_name = name.data();
    std::string cls = owner_class;
    hint.res_class = cls.data();
    XSetClassHint(d_, w, &hint);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d_, w, wm_pid_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(d_, w, PropertyChangeMask);
    windows_.emplace(owner_class, w);
    owners_.push_back(w);
    return w;
  }

  bool is_own_window(Window w) const {
    return std::find(owners_.begin(), owners_.end(), w) != owners_.end();
  }

  // ---- serving requests ----

  struct Serving {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const std::string> text;
    std::size_t offset = 0;
    bool ended = false;
    SteadyClock::time_point deadline;
  };

  // The answer to a request, a refusal (no property) until a property is set on it.
  XSelectionEvent reply_to(const XSelectionRequestEvent& r) const {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d_;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    return reply;
  }

  void on_request(const XSelectionRequestEvent& r) {
    XSelectionEvent reply = reply_to(r);
    const Atom property = r.property == None ? r.target : r.property;
    const Offer* offer = r.selection == clipboard_ ? offer_of(r.owner) : nullptr;
    // A request from before this ownership is not about this content.
    if (offer && (r.time == CurrentTime || r.time >= offer->time)) {
      x11::ErrorTrap trap(d_);
      if (r.target == targets_) {
        const unsigned long text_atoms[] = {targets_, timestamp_, utf8_};
        const unsigned long file_atoms[] = {targets_, timestamp_, uri_list_, gnome_files_};
        if (offer->files) {
          XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(file_atoms), 4);
        } else {
          XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_atoms), 3);
        }
        reply.property = property;
      } else if (offer->files && (r.target == uri_list_ || r.target == gnome_files_)) {
        // The first request has the files sent; the reply waits until the batch ends.
        auto answer = offer->files->ask();
        if (answer.answer == VirtualFileSource::Answer::Wait) {
          waiting_.push_back(WaitingRequest{r, property, offer->files});
          return;
        }
        if (answer.answer == VirtualFileSource::Answer::Ready && serve(r.requestor, property, r.target, list_for(r.target, answer.paths)))
          reply.property = property;
      } else if (r.target == timestamp_) {
        const unsigned long t = offer->time;
        XChangeProperty(d_, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        reply.property = property;
      } else if (r.target == utf8_ && offer->text) {
        if (serve(r.requestor, property, utf8_, offer->text)) reply.property = property;
      }
      if (!trap.sync()) reply.property = None;
    }
    notify(reply);
  }

  void notify(XSelectionEvent& reply) {
    x11::ErrorTrap trap(d_);
    XSendEvent(d_, reply.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  }

  // Puts `data` into the requestor's property, by INCR above kIncrAbove bytes.
  bool serve(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data) {
    x11::ErrorTrap trap(d_);
    if (data->size() > kIncrAbove) {
      XSelectInput(d_, requestor, PropertyChangeMask);
      const unsigned long size = data->size();
      XChangeProperty(d_, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
      std::erase_if(serving_, [&](const Serving& s) { return s.requestor == requestor && s.property == property; });
      serving_.push_back(Serving{requestor, property, type, std::move(data), 0, false, SteadyClock::now() + kRequestorLimit});
    } else {
      XChangeProperty(d_, requestor, property, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(data->data()),
                      static_cast<int>(data->size()));
    }
    return trap.sync();
  }

  std::shared_ptr<const std::string> list_for(Atom target, const std::vector<std::string>& paths) const {
    return std::make_shared<const std::string>(format_clipboard_file_list(paths, target == gnome_files_));
  }

  // ---- file offers ----

  struct WaitingRequest {
    XSelectionRequestEvent request;
    Atom property = None;
    std::shared_ptr<VirtualFileSource> source;
  };

  // Waiting requests whose source has ended are answered; withdrawn offers let go of CLIPBOARD.
  void check_file_offers() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      auto answer = it->source->poll();
      if (answer.answer == VirtualFileSource::Answer::Wait) {
        ++it;
        continue;
      }
      const auto& r = it->request;
      XSelectionEvent reply = reply_to(r);
      if (answer.answer == VirtualFileSource::Answer::Ready &&
          serve(r.requestor, it->property, r.target, list_for(r.target, answer.paths)))
        reply.property = it->property;
      notify(reply);
      it = waiting_.erase(it);
    }
    for (auto it = offers_.begin(); it != offers_.end();) {
      if (!it->second.files || it->second.files->active()) {
        ++it;
        continue;
      }
      if (XGetSelectionOwner(d_, clipboard_) == it->first) XSetSelectionOwner(d_, clipboard_, None, CurrentTime);
      it = offers_.erase(it);
    }
  }

  // The requestor took a chunk: the next one, or the empty chunk that ends the transfer.
  void next_chunk(Window requestor, Atom property) {
    auto it = std::find_if(serving_.begin(), serving_.end(),
                           [&](const Serving& s) { return s.requestor == requestor && s.property == property; });
    if (it == serving_.end()) return;
    if (it->ended) {
      serving_.erase(it);
      return;
    }
    const std::size_t n = std::min(kIncrChunk, it->text->size() - it->offset);
    x11::ErrorTrap trap(d_);
    XChangeProperty(d_, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->text->data() + it->offset), static_cast<int>(n));
    it->offset += n;
    if (n == 0) it->ended = true;
    it->deadline = SteadyClock::now() + kRequestorLimit;
    if (!trap.sync()) serving_.erase(it);
  }

  // ---- writes ----

  enum class WriteStage { Stamp, Retry, Notice };
  struct Write {
    WriteCommand command;
    Window window = None;
    WriteStage stage = WriteStage::Stamp;
    Time time = CurrentTime;
    int attempts = 0;
    SteadyClock::time_point deadline;
  };

  void take_writes() {
    if (write_) return;
    WriteCommand next;
    {
      std::lock_guard lock(mu_);
      if (writes_.empty()) return;
      next = std::move(writes_.front());
      writes_.pop_front();
    }
    write_ = Write{};
    write_->command = std::move(next);
    write_->window = window_for(write_->command.owner_class);
    stamp_write();
  }

  // A zero-length append: its PropertyNotify carries the server's time, which the ownership uses.
  void stamp_write() {
    ++write_->attempts;
    write_->stage = WriteStage::Stamp;
    write_->deadline = SteadyClock::now() + kReplyLimit;
    XChangeProperty(d_, write_->window, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
  }

  void take_ownership(Time time) {
    Offer offer;
    if (write_->command.files) offer.files = write_->command.files;
    else offer.text = std::make_shared<const std::string>(write_->command.text);
    offer.owner_class = write_->command.owner_class;
    offer.time = time;
    offers_[write_->window] = offer;
    XSetSelectionOwner(d_, clipboard_, write_->window, time);
    if (XGetSelectionOwner(d_, clipboard_) != write_->window) {
      offers_.erase(write_->window);
      if (write_->attempts >= kWriteAttempts) return finish_write(fail(std::string(kClipboardBusyText)));
      write_->stage = WriteStage::Retry;
      write_->deadline = SteadyClock::now() + kRetryPause;
      return;
    }
    write_->stage = WriteStage::Notice;
    write_->time = time;
    write_->deadline = SteadyClock::now() + kReplyLimit;
  }

  void finish_write(Result<std::uint32_t> r) {
    auto slot = write_->command.slot;
    write_.reset();
    slot->promise.set_value(std::move(r));
  }

  // ---- the foreground window (query connection, under query_mu_) ----

  std::optional<unsigned long> long_property(Window w, Atom property, Atom type) const {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(query_, w, property, 0, 1, False, type, &actual, &format, &n, &after, &data);
    std::optional<unsigned long> value;
    if (rc == Success && data && actual == type && format == 32 && n == 1) value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
  }

  bool has_property(Window w, Atom property) const {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(query_, w, property, 0, 0, False, AnyPropertyType, &actual, &format, &n, &after, &data);
    if (data) XFree(data);
    return rc == Success && actual != None;
  }

  // _NET_ACTIVE_WINDOW, else the input focus resolved up to the top-level window it belongs to.
  Window foreground_window() const {
    const Window root = DefaultRootWindow(query_);
    if (auto active = long_property(root, active_q_, XA_WINDOW); active && *active != None) return *active;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(query_, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root) return None;
    Window w = focus;
    for (int depth = 0; depth < 32; ++depth) {
      if (has_property(w, wm_state_q_) || has_property(w, wm_pid_q_)) return w;
      Window root_back = None, parent = None;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(query_, w, &root_back, &parent, &children, &n)) return focus;
      if (children) XFree(children);
      if (parent == None || parent == root) return w;
      w = parent;
    }
    return focus;
  }

  bool owned_by_this_process(Window w) const {
    const auto pid = pid_of(w);
    return pid && *pid == static_cast<unsigned long>(::getpid());
  }

  // A window that names its process is taken at its word; otherwise the process behind its X
  // client decides.
  std::optional<unsigned long> pid_of(Window w) const {
    if (auto pid = long_property(w, wm_pid_q_, XA_CARDINAL)) return *pid;
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(query_, &event_base, &error_base)) return std::nullopt;
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    std::optional<unsigned long> pid;
    if (XResQueryClientIds(query_, 1, &spec, &count, &ids) == Success && ids) {
      for (long i = 0; i < count; ++i) {
        if (!(ids[i].spec.mask & XRES_CLIENT_ID_PID_MASK)) continue;
        const pid_t p = XResGetClientPid(&ids[i]);
        if (p > 0) pid = static_cast<unsigned long>(p);
      }
    }
    if (ids) XResClientIdsDestroy(count, ids);
    return pid;
  }

  std::string query_class_of(Window w) const {
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(query_, w, &hint)) {
      if (hint.res_class) out = hint.res_class;
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  std::string title_of(Window w) const {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(query_, w, net_wm_name_q_, 0, 64, False, utf8_q_, &actual, &format, &n, &after, &data) == Success &&
        data && format == 8) {
      out.assign(reinterpret_cast<const char*>(data), n);
    }
    if (data) XFree(data);
    if (!out.empty()) return out;
    char* name = nullptr;
    if (XFetchName(query_, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
  }

  // The topmost viewable top-level window titled "Tirnavelo…" (the main window or a viewer) and
  // whether it is one of this process (a window manager's frame is looked into one level).
  bool topmost_program_window_is_ours() const {
    const Window root = DefaultRootWindow(query_);
    Window root_back = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(query_, root, &root_back, &parent, &children, &n)) return false;
    std::vector<Window> top(children, children + n);
    if (children) XFree(children);
    auto program_window = [&](Window w) {
      const std::string title = title_of(w);
      return query_class_of(w) == kMainWindowClass || (title.size() > 8 && title.starts_with("Tirnavelo"));
    };
    for (auto it = top.rbegin(); it != top.rend(); ++it) {
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(query_, *it, &attrs) || attrs.map_state != IsViewable) continue;
      Window candidate = None;
      if (program_window(*it)) {
        candidate = *it;
      } else {
        Window* inner = nullptr;
        unsigned int m = 0;
        if (XQueryTree(query_, *it, &root_back, &parent, &inner, &m)) {
          for (unsigned int i = 0; i < m && candidate == None; ++i)
            if (program_window(inner[i])) candidate = inner[i];
        }
        if (inner) XFree(inner);
      }
      if (candidate != None) return owned_by_this_process(candidate);
    }
    return false;
  }

  // ---- state ----

  // The thread's.
  Display* d_ = nullptr;
  std::atomic<bool> lost_{false};
  int fixes_event_ = 0;
  Window root_ = None;
  Window window_ = None;
  Atom clipboard_ = None, targets_ = None, timestamp_ = None, utf8_ = None, incr_ = None;
  Atom gnome_files_ = None, uri_list_ = None, stamp_ = None, wm_pid_ = None;
  std::array<Atom, 16> properties_{};
  std::size_t next_property_ = 0;
  std::optional<Conversion> conv_;
  std::map<std::string, Window> windows_;
  std::vector<Window> owners_;
  std::map<Window, Offer> offers_;
  std::vector<Serving> serving_;
  std::vector<WaitingRequest> waiting_;
  std::optional<Write> write_;
  std::thread thread_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};

  // Shared with callers.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint32_t count_ = 0;
  ClipboardContent content_;
  std::deque<WriteCommand> writes_;
  bool stopped_ = false;

  // The foreground questions, on a connection of their own.
  mutable std::mutex query_mu_;
  Display* query_ = nullptr;
  std::atomic<bool> query_lost_{false};
  Atom local_input_ = None, wm_state_q_ = None, wm_pid_q_ = None, active_q_ = None;
  Atom net_wm_name_q_ = None, utf8_q_ = None;
};

}  // namespace

std::shared_ptr<Clipboard> open_x11_clipboard(const std::string& display) { return X11Clipboard::open(display); }

std::shared_ptr<Clipboard> process_clipboard() {
  static std::mutex mu;
  static std::shared_ptr<Clipboard> clipboard;
  static bool tried = false;
  std::lock_guard lock(mu);
  if (!tried) {
    tried = true;
    const auto display = env_var("DISPLAY");
    if (display && !display->empty()) clipboard = open_x11_clipboard(*display);
  }
  return clipboard;
}

}  // namespace tir
