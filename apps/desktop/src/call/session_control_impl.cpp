#include "call/session_control_impl.h"

#include <utility>

#include "call/admission.h"
#include "call/control.h"
#include "call/descriptions.h"
#include "call/dispatch.h"
#include "call/events.h"
#include "call/file_step.h"
#include "call/host_media.h"
#include "call/joining.h"
#include "call/profile_jobs.h"
#include "call/tick.h"
#include "rtc/link_setup.h"

namespace tir {

Task<Result<bool>> call_handle_event(CallState& call, CallEvent event) {
  call.assert_on_strand();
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
  call.assert_on_strand();
  // 1. Every spawned task of the call.
  call.tasks.abort_all();
  for (auto& [id, p] : call.peers) {
    p.description_task.abort();
    p.description_task = {};
  }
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
  // 5. The peers, and their links one after another.
  while (!call.peers.empty()) {
    auto node = call.peers.extract(call.peers.begin());
    if (auto& link = node.mapped().link; link && link->peer) co_await link->peer->close();
  }
  // 6. The profile writes still queued.
  co_await call.jobs->drain();
}

CallSnapshot call_snapshot(const CallState& c) {
  c.assert_on_strand();
  CallSnapshot s;
  s.host = c.is_host;
  s.media_work = c.linked_count() > 0 || has_challenges(c);
  s.agents_admitted = c.admitted_count() > 0;
  s.console_input = c.console_source != nullptr;
  s.stable = c.stable;
  s.paused = c.paused;
  s.control_holder = c.control_holder;
  s.control_epoch = c.control_epoch;
  s.host_announced = c.host_waiting;
  for (const auto& [id, p] : c.peers)
    if (p.awaiting_first_frame) s.first_frame_watch.emplace(id, *p.awaiting_first_frame);
  s.picture_received = c.video_stats && c.video_stats->frames_decoded.load() > 0;

  s.code = c.code;
  s.target = c.env.target;
  if (!c.is_host && c.host_identity) s.recorded_address = c.host_identity->pc_id;
  s.status_text = c.status;
  s.diagnostics = c.diagnostics;
  s.degraded = c.degraded;
  s.reconnecting = c.reconnecting;
  s.path_kind = c.path_kind;
  s.handover_targets = c.handover_targets;
  s.contact_label = c.contact_label->get();
  s.own_approval_deadline = c.own_approval_deadline;
  s.invite_expires = c.invite_expires;
  s.renew_pending = c.renew_pending;
  s.console_bound = c.console_bound;
  s.fixture = c.fixture;
  s.has_view = c.has_view;
  s.peer_is_console = c.peer_is_console;
  s.clipboard_off = c.clipboard_off;
  s.control_request_pending = c.control_request_pending;
  s.control_elsewhere = c.control_elsewhere;
  s.history_session = c.history_session;
  s.peer_quiet = c.peer_quiet;
  s.peer_quiet_at = c.peer_quiet_at;
  s.pending_control_request = c.pending_control_request;

  for (const auto& [id, p] : c.peers)
    if (p.agent.request) s.requests.push_back(PendingRequest{id, p.agent.request->name, p.agent.request->deadline});
  // The peers: the agent table first, then the linked parties outside it.
  auto add_peer = [&](const std::string& id, const RemotePeer& rec) {
    PeerSnapshot p;
    p.id = id;
    if (rec.admitted()) {
      p.name = *rec.agent.admitted_name;
    } else if (!c.is_host && rec.link) {
      if (c.host_identity) {
        p.name = c.host_identity->name;
      } else if (c.host_identity_pending) {
        p.name = c.host_identity_pending->name;
      }
    }
    if (rec.link) {
      p.linked = true;
      p.first_frame_sent = rec.link->first_frame_sent;
      p.files_channel_open = channel_open(c, rec.link->files_channel);
      p.files = c.control.files->status(id);
    }
    p.control_request_queued = rec.agent.control_request_queued;
    p.one_step = rec.one_step;
    p.support_ready = rec.support_ready;
    p.clipboard_blocked = rec.clipboard_blocked;
    s.peers.push_back(std::move(p));
  };
  for (const auto& [id, rec] : c.peers)
    if (rec.admitted()) add_peer(id, rec);
  for (const auto& [id, rec] : c.peers)
    if (rec.link && !rec.admitted()) add_peer(id, rec);
  return s;
}

namespace {

class Control final : public SessionControl {
 public:
  explicit Control(std::unique_ptr<CallState> call) : call_(std::move(call)), c_(*call_) {}

  CallState& state() { return c_; }

  Task<Status> handle_signal(nlohmann::json message) override {
    co_return co_await call_handle_signal(c_, std::move(message));
  }
  Task<Result<bool>> handle_event(CallEvent event) override {
    co_return co_await call_handle_event(c_, std::move(event));
  }
  Task<void> file_step() override { co_await call_file_step_run(c_); }
  Task<void> tick() override { co_await call_tick_step(c_); }
  Task<Status> host_media_step() override { co_return co_await tir::host_media_step(c_); }
  void first_frames_arrived(const std::vector<std::string>& peer_ids) override {
    for (const auto& id : peer_ids)
      if (RemotePeer* p = c_.peer(id)) p->awaiting_first_frame.reset();
  }
  Task<void> remove_participant(std::string peer_id, std::string notice) override {
    co_await tir::remove_participant(c_, std::move(peer_id));
    c_.status = std::move(notice);
  }
  void set_degraded(bool degraded) override { c_.degraded = degraded; }
  Task<void> record_connection_history() override {
    tir::record_connection_history(c_);
    co_return;
  }
  Task<void> close() override { co_await call_close(c_); }

  CallSnapshot snapshot() const override { return call_snapshot(c_); }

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
  // Links over rtc/: their transport starts now, while the session still talks to the server; the
  // factory keeps the preparation until the session lets it go.
  TransportPreparation prepared = env.links ? nullptr : rtc_prepare_transport();
  return [env = std::move(env), prepared = std::move(prepared)](CallStateInit init) -> Result<std::unique_ptr<SessionControl>> {
    auto call = call_state_new(std::move(init), env);
    if (!call) return std::unexpected(std::move(call.error()));
    return make_session_control(std::move(*call));
  };
}

}  // namespace tir
