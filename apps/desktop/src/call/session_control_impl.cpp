#include "call/session_control_impl.h"

#include <utility>

#include "call/admission.h"
#include "call/descriptions.h"
#include "call/dispatch.h"
#include "call/events.h"
#include "call/file_step.h"
#include "call/joining.h"
#include "call/profile_jobs.h"
#include "call/tick.h"

namespace tir {

Task<Status> host_media_step(CallState& call) {
  if (!call.is_host) co_return Status{};
  co_return expire_challenges(call);
}

Task<Result<bool>> call_handle_event(CallState& call, CallEvent event) {
  if (auto* d = std::get_if<ev::DescriptionOutcome>(&event))
    co_return co_await handle_description_ready(call, std::move(*d));
  if (auto* f = std::get_if<ev::ProfileJobFailed>(&event)) {
    if (f->end_error) co_return std::unexpected(std::move(*f->end_error));
    call.status = std::move(f->notice);
    co_return true;
  }
  co_return co_await handle_call_event(call, std::move(event));
}

Task<void> call_close(CallState& call) {
  // 1. Every spawned task of the call.
  call.tasks.abort_all();
  for (auto& [id, task] : call.description_tasks) task.abort();
  call.description_tasks.clear();
  // 2. The file-clipboard lease, then the connection record if it is still due.
  file_clipboard_set_lease(call, std::nullopt);
  record_connection_history(call);
  // 3. Input held for an agent, then the console input path.
  if (call.is_host && call.control_holder) {
    if (call.console_source) {
      (void)call.console_source->release_held_input();
    } else if (!call.console_bound && !call.fixture) {
      control_release_held_input(call);
    }
  }
  call.console_source.reset();
  // 4. The end of the connection in the history.
  if (call.control_holder) call_append_history(call, kEventControlEnded);
  call_append_history(call, kEventDisconnected);
  // 5. The links, one after another.
  while (!call.participants.empty()) {
    auto node = call.participants.extract(call.participants.begin());
    if (node.mapped().peer) co_await node.mapped().peer->close();
  }
  // 6. The profile writes still queued.
  co_await call.jobs->drain();
}

namespace {

class Control final : public SessionControl {
 public:
  explicit Control(std::unique_ptr<CallState> call) : call_(std::move(call)), c_(*call_) {}

  CallState& state() { return c_; }

  void set_shared_flag(std::shared_ptr<SharedFlag> flag, bool value) override {
    c_.shared_flag = std::move(flag);
    c_.shared_flag_value = value;
  }
  void set_clipboard_off(bool off) override { c_.clipboard_off = off; }
  void set_status_publisher(bool present, std::uint64_t number) override {
    c_.status_publisher = present;
    c_.status_number = number;
  }
  void set_file_wake(Notify wake) override { c_.file_wake = std::move(wake); }
  void set_server(std::string server) override { c_.server = std::move(server); }
  void set_operator_name(std::string name) override { c_.operator_name = std::move(name); }
  void set_credentials(CallCredentials credentials) override { c_.credentials = std::move(credentials); }
  void set_saved_password(std::optional<Password> saved, bool remember) override {
    c_.saved_key = std::move(saved);
    c_.remember_password = remember;
  }

  Task<Status> handle_signal(nlohmann::json message) override {
    co_return co_await call_handle_signal(c_, std::move(message));
  }

  Task<Result<bool>> handle_event(CallEvent event) override {
    co_return co_await call_handle_event(c_, std::move(event));
  }

  Task<void> file_step() override { co_await call_file_step_run(c_); }
  Task<void> tick() override { co_await call_tick_step(c_); }
  Task<Status> host_media_step() override { co_return co_await tir::host_media_step(c_); }
  Task<void> remove_participant(std::string peer_id) override { co_await tir::remove_participant(c_, std::move(peer_id)); }
  Task<void> record_connection_history() override {
    tir::record_connection_history(c_);
    co_return;
  }
  Task<void> close() override { co_await call_close(c_); }

  bool is_host() const override { return c_.is_host; }
  bool has_participants() const override { return !c_.participants.empty(); }
  bool has_monitor_captures() const override { return false; }
  bool host_media_work_empty() const override { return c_.credentials.challenges.empty(); }
  bool agents_empty() const override { return c_.admitted.empty(); }
  bool has_console_input() const override { return c_.console_source != nullptr; }
  std::map<std::string, Clock::TimePoint>& first_frame_watch() override { return c_.awaiting_first_frame; }
  const std::map<std::string, Clock::TimePoint>& first_frame_watch() const override { return c_.awaiting_first_frame; }
  bool first_frame_sent(std::string_view peer_id) const override {
    auto it = c_.participants.find(std::string(peer_id));
    return it != c_.participants.end() && it->second.first_frame_sent;
  }
  std::shared_ptr<VideoReceiveStats> video_stats() const override { return c_.video_stats; }
  WatchSender<ViewerStatus>* viewer_status() override {
    if (c_.is_host || !c_.viewer_status) return nullptr;
    return &c_.viewer_status;
  }
  bool degraded() const override { return c_.degraded; }
  void set_degraded(bool degraded) override { c_.degraded = degraded; }
  bool paused() const override { return c_.paused; }
  const std::optional<std::string>& control_holder() const override { return c_.control_holder; }
  std::uint64_t control_epoch() const override { return c_.control_epoch; }
  SignalSender& signal_sender() override { return c_.signals; }
  const std::string& status_text() const override { return c_.status; }
  void set_status_text(std::string text) override { c_.status = std::move(text); }
  bool host_announced() const override { return c_.host_waiting; }
  bool stable() const override { return c_.stable; }

  const std::string& code() const override { return c_.code; }
  const std::string& target() const override { return c_.env.target; }
  bool reconnecting() const override { return c_.reconnecting; }
  const std::string& diagnostics() const override { return c_.diagnostics; }
  std::uint8_t path_kind() const override { return c_.path_kind; }
  const std::vector<std::pair<std::string, std::string>>& handover_targets() const override {
    return c_.handover_targets;
  }
  std::shared_ptr<const PeerLabel> contact_label() const override { return c_.contact_label->get(); }
  std::optional<Clock::TimePoint> own_approval_deadline() const override { return approval_deadline(c_.own_id); }
  std::optional<Clock::TimePoint> invite_expires() const override { return c_.invite_expires; }
  std::optional<Clock::TimePoint> renew_pending() const override { return c_.renew_pending; }
  bool console_bound() const override { return c_.console_bound; }
  bool fixture() const override { return c_.fixture; }
  bool has_view() const override { return c_.has_view; }
  bool peer_is_console() const override { return c_.peer_is_console; }
  bool clipboard_off() const override { return c_.clipboard_off; }
  bool control_request_pending() const override { return c_.control_request_pending; }
  bool peer_quiet() const override { return c_.peer_quiet; }
  std::optional<Clock::TimePoint> peer_quiet_at() const override { return c_.peer_quiet_at; }
  std::vector<PendingRequest> pending_requests() const override {
    std::vector<PendingRequest> out;
    for (const auto& [id, name] : c_.pending_names) out.push_back(PendingRequest{id, name});
    return out;
  }
  std::optional<Clock::TimePoint> approval_deadline(std::string_view peer_id) const override {
    auto it = c_.approval_deadlines.find(std::string(peer_id));
    if (it == c_.approval_deadlines.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> peer_ids() const override {
    std::vector<std::string> out;
    for (const auto& [id, name] : c_.admitted) out.push_back(id);
    for (const auto& [id, p] : c_.participants)
      if (!c_.admitted.contains(id)) out.push_back(id);
    return out;
  }
  std::optional<std::string> agent_name(std::string_view peer_id) const override {
    auto it = c_.admitted.find(std::string(peer_id));
    if (it != c_.admitted.end()) return it->second;
    if (!c_.is_host && c_.participants.contains(std::string(peer_id))) {
      if (c_.host_identity) return c_.host_identity->name;
      if (c_.host_identity_pending) return c_.host_identity_pending->name;
    }
    return std::nullopt;
  }
  bool has_participant(std::string_view peer_id) const override {
    return c_.participants.contains(std::string(peer_id));
  }
  const std::optional<std::string>& pending_control_request() const override { return c_.pending_control_request; }
  bool control_request_queued(std::string_view peer_id) const override {
    return c_.queued_control_requests.contains(std::string(peer_id));
  }
  bool one_step(std::string_view peer_id) const override { return c_.one_step_peers.contains(std::string(peer_id)); }
  bool support_ready(std::string_view peer_id) const override {
    return c_.support_ready_peers.contains(std::string(peer_id));
  }
  bool files_channel_open(std::string_view peer_id) const override {
    auto it = c_.participants.find(std::string(peer_id));
    return it != c_.participants.end() && it->second.files_channel &&
           c_.control.channels->is_open(it->second.files_channel);
  }
  bool clipboard_blocked(std::string_view peer_id) const override {
    return c_.clipboard_blocked.contains(std::string(peer_id));
  }
  PeerFileStatus file_status(std::string_view) const override { return PeerFileStatus{}; }

 private:
  std::unique_ptr<CallState> call_;
  CallState& c_;
};

}  // namespace

std::unique_ptr<SessionControl> make_session_control(std::unique_ptr<CallState> call) {
  return std::make_unique<Control>(std::move(call));
}

CallState* call_state_of(SessionControl& control) {
  auto* c = dynamic_cast<Control*>(&control);
  return c ? &c->state() : nullptr;
}

CallStateFactory make_call_state_factory(CallEnv env) {
  return [env = std::move(env)](CallStateInit init) -> Result<std::unique_ptr<SessionControl>> {
    auto call = call_state_new(std::move(init), env);
    if (!call) return std::unexpected(std::move(call.error()));
    return make_session_control(std::move(*call));
  };
}

}  // namespace tir
