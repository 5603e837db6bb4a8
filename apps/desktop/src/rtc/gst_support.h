// Internal to rtc/: GStreamer start-up, owning references, promises awaited from tasks and the
// conversions between the program's session descriptions and the transport's.
#pragma once

#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/notify.h"
#include "base/task.h"
#include "rtc/session_description.h"

namespace tir::gst {

// gst_init once per process; keeps the ICE agent's debug output (which prints TURN URIs with
// their credentials) off whatever GST_DEBUG says.
void ensure_init();

// An owning reference to a GObject-derived instance.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ref share(T* p) {
    if (p) g_object_ref(p);
    return adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) g_object_unref(p_);
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() { *this = Ref(); }

 private:
  T* p_ = nullptr;
};

// A GstPromise whose reply a task can await. The change function runs on a GStreamer thread and
// only wakes the waiter.
class Promise {
 public:
  Promise();
  ~Promise();
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  GstPromise* get() const noexcept { return promise_; }
  // Waits until the promise is answered (replied, interrupted or expired). Cancellable; the
  // promise stays valid for GStreamer whatever the waiter does.
  Task<GstPromiseResult> wait();
  // The reply, or an error built from the reply's "error" field; `what` names the operation.
  Result<const GstStructure*> reply(const char* what) const;

  struct State;  // shared with the change function

 private:
  std::shared_ptr<State> st_;
  GstPromise* promise_;
};

// Text of a GError (owned by the caller); empty for null.
std::string error_text(const GError* e);

// Sets a property from its text form when the object has it.
void set_if_present(gpointer obj, const char* name, const char* value);

GstWebRTCSDPType to_gst(SessionDescription::Type t);
// The description's type and SDP text; none for null.
std::optional<SessionDescription> from_gst(const GstWebRTCSessionDescription* d);
// The transport's form of a description (owned by the caller); an error when the SDP does not
// read as a version 0 description.
Result<GstWebRTCSessionDescription*> parse_description(const SessionDescription& desc);

}  // namespace tir::gst
