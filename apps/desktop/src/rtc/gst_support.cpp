#include "rtc/gst_support.h"

#include <atomic>
#include <mutex>

namespace tir::gst {

void ensure_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    // The ICE agent logs TURN server URIs, credentials included, at debug level.
    gst_debug_set_threshold_for_name("webrtcnice", GST_LEVEL_NONE);
  });
}

struct Promise::State {
  std::atomic<int> result{-1};
  Notify done;
};

namespace {
using PromiseState = Promise::State;

void on_promise_changed(GstPromise* p, gpointer data) {
  auto* st = static_cast<std::shared_ptr<PromiseState>*>(data);
  (*st)->result.store(static_cast<int>(gst_promise_wait(p)));  // answered already: does not block
  (*st)->done.notify_one();
}

void free_state(gpointer data) { delete static_cast<std::shared_ptr<PromiseState>*>(data); }

}  // namespace

// The state lives in the change function's data; the Promise keeps a second handle to it.
Promise::Promise() : st_(std::make_shared<State>()) {
  promise_ = gst_promise_new_with_change_func(on_promise_changed, new std::shared_ptr<State>(st_), free_state);
}

Promise::~Promise() { gst_promise_unref(promise_); }

Task<GstPromiseResult> Promise::wait() {
  for (;;) {
    const int r = st_->result.load();
    if (r >= 0 && r != GST_PROMISE_RESULT_PENDING) co_return static_cast<GstPromiseResult>(r);
    co_await st_->done.notified();
  }
}

Result<const GstStructure*> Promise::reply(const char* what) const {
  if (st_->result.load() != GST_PROMISE_RESULT_REPLIED) {
    return fail(Error(std::string(what) + " 응답이 없습니다."));
  }
  const GstStructure* r = gst_promise_get_reply(promise_);
  if (r && gst_structure_has_field(r, "error")) {
    GError* e = nullptr;
    gst_structure_get(r, "error", G_TYPE_ERROR, &e, nullptr);
    Error err(std::string(what) + " 실패");
    if (e) {
      err = std::move(err).with_cause(error_text(e));
      g_error_free(e);
    }
    return fail(std::move(err));
  }
  return r;
}

std::string error_text(const GError* e) { return e && e->message ? std::string(e->message) : std::string(); }

void set_if_present(gpointer obj, const char* name, const char* value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(obj), name)) {
    gst_util_set_object_arg(G_OBJECT(obj), name, value);
  }
}

}  // namespace tir::gst
