#include "call/call_state.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "call/descriptions.h"
#include "call/profile_jobs.h"
#include "profile/contacts.h"
#include "profile/device.h"

namespace tir {
namespace {

void write_all(int fd, std::string_view text) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  while (!text.empty()) {
    auto n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ProfilePort ProfilePort::real() {
  ProfilePort p;
  p.append_history = [](const HistorySource& source, std::string_view event) {
    return profile_append_history(source, event);
  };
  p.record_contact = [](std::string_view server, std::string_view pc_id, std::string_view name, const Password* key) {
    return profile_record_contact(server, pc_id, name, key);
  };
  p.contact_label = [](std::string_view session, std::string_view server, std::string_view pc_id,
                       std::string_view computer) {
    auto t = profile_contact_label_for(session, server, pc_id, computer);
    return PeerLabel{std::move(t.label), std::move(t.server), std::move(t.address), std::string(computer)};
  };
  p.set_contact_quality = [](std::string_view server, std::string_view pc_id, QualityMode mode) {
    return profile_set_contact_quality(server, pc_id, mode);
  };
  return p;
}

ConsoleOutput ConsoleOutput::standard() {
  return ConsoleOutput{[](std::string_view t) { write_all(STDOUT_FILENO, t); },
                       [](std::string_view t) { write_all(STDERR_FILENO, t); }};
}

CallState::CallState() = default;

CallState::~CallState() {
  for (auto& [id, p] : peers) p.description_task.abort();
  tasks.abort_all();
}

RemotePeer* CallState::peer(std::string_view id) {
  assert_on_strand();
  auto it = peers.find(id);
  return it == peers.end() ? nullptr : &it->second;
}

const RemotePeer* CallState::peer(std::string_view id) const {
  assert_on_strand();
  auto it = peers.find(id);
  return it == peers.end() ? nullptr : &it->second;
}

RemotePeer& CallState::peer_record(std::string_view id) {
  assert_on_strand();
  auto it = peers.find(id);
  if (it == peers.end()) it = peers.emplace(std::string(id), RemotePeer{}).first;
  return it->second;
}

Participant* CallState::participant(std::string_view id) {
  RemotePeer* p = peer(id);
  return p && p->link ? &*p->link : nullptr;
}

const Participant* CallState::participant(std::string_view id) const {
  const RemotePeer* p = peer(id);
  return p && p->link ? &*p->link : nullptr;
}

Participant* CallState::first_participant() {
  assert_on_strand();
  for (auto& [id, p] : peers)
    if (p.link) return &*p.link;
  return nullptr;
}

std::size_t CallState::linked_count() const {
  assert_on_strand();
  return static_cast<std::size_t>(std::ranges::count_if(peers, [](const auto& e) { return e.second.link.has_value(); }));
}

std::size_t CallState::admitted_count() const {
  assert_on_strand();
  return static_cast<std::size_t>(std::ranges::count_if(peers, [](const auto& e) { return e.second.admitted(); }));
}

void CallState::forget_if_idle(std::string_view id) {
  auto it = peers.find(id);
  if (it == peers.end()) return;
  const RemotePeer& p = it->second;
  if (p.agent.request || p.agent.challenge || p.admitted() || p.ready || p.link) return;
  p.description_task.abort();
  peers.erase(it);
}

void CallState::print_line(std::string_view line) const {
  if (!env.console.out) return;
  std::string text(line);
  text.push_back('\n');
  env.console.out(text);
}

void CallState::print_error(std::string_view line) const {
  if (!env.console.err) return;
  std::string text(line);
  text.push_back('\n');
  env.console.err(text);
}

Status CallState::send_signal(nlohmann::json message) {
  assert_on_strand();
  return signal_try_send(signals, std::move(message));
}

Result<std::unique_ptr<CallState>> call_state_new(CallStateInit init, CallEnv env) {
  TIR_ENSURE(env.blocking != nullptr);
  TIR_ENSURE(env.platform.clock != nullptr);
  TIR_ENSURE(env.platform.random);
  auto call = std::make_unique<CallState>();
  call->is_host = init.is_host;
  call->fixture = init.fixture;
  call->console_bound = init.console_bound;
  call->has_view = init.has_view;
  call->signals = std::move(init.signals);
  call->events = std::move(init.events);
  call->frames = std::move(init.frames);
  call->viewer_status = std::move(init.viewer_status);
  if (env.display_list) call->control.display_list = *env.display_list;
  call->video_stats = init.video_stats ? std::move(init.video_stats) : std::make_shared<VideoReceiveStats>();
  call->status_publisher = init.has_view;
  call->status_number = init.status_number;
  call->shared_flag = std::move(init.shared_flag);
  call->shared_flag_value = init.shared_flag_value;
  call->clipboard_off = init.clipboard_off;
  call->file_wake = std::move(init.file_wake);
  if (env.file_services || env.clipboard_services) {
    FileServicesContext fc;
    fc.clock = env.platform.clock;
    fc.blocking = env.blocking;
    fc.executor = init.strand;
    fc.wake = call->file_wake;
    fc.console = env.console;
    if (env.clipboard_services) {
      auto clipboard = env.clipboard_services(fc);
      if (env.file_services) call->control.files = env.file_services(std::move(fc));
      call->control.files->set_clipboard(std::move(clipboard));
    } else {
      call->control.files = env.file_services(std::move(fc));
    }
  }
  call->server = std::move(init.server);
  call->operator_name = std::move(init.operator_name);
  call->credentials = std::move(init.credentials);
  call->saved_key = std::move(init.saved_password);
  call->remember_password = init.remember_password;
  if (init.strand) call->strand.bind(*init.strand);

  auto session = random_id_hex();
  if (!session) return std::unexpected(std::move(session.error()));
  call->history_session = std::move(*session);

  if (call->is_host) TIR_ENSURE(env.platform.input != nullptr);
  if (call->is_host) install_media_hooks(*call);
  if (call->is_host && !call->console_bound) {
    TIR_ENSURE(env.platform.monitors);
    auto listed = env.platform.monitors();
    if (!listed) return std::unexpected(std::move(listed.error()));
    call->monitors = std::move(*listed);
  }

  if (env.links) {
    call->links = env.links;
  } else {
    std::optional<ReceivedVideoOutputs> video;
    if (!call->is_host) video = ReceivedVideoOutputs{call->frames, call->video_stats};
    call->links = make_rtc_peer_links(call->events, std::move(video));
  }
  call->jobs = std::make_unique<ProfileJobs>(*env.blocking, call->events);
  call->env = std::move(env);
  return call;
}

bool clipboard_allowed_for(const CallState& call, std::string_view peer_id) {
  if (call.clipboard_off) return false;
  if (const RemotePeer* p = call.peer(peer_id); p && p->clipboard_blocked) return false;
  return !call.console_bound && !call.peer_is_console;
}

std::shared_ptr<MessageChannel> participant_open_channel(const CallState& call, std::string_view peer_id) {
  const Participant* p = call.participant(peer_id);
  if (!p || !p->clipboard_files_channel) return nullptr;
  if (!p->clipboard_files_channel->is_open()) return nullptr;
  return p->clipboard_files_channel;
}

void participant_set_monitor(Participant& participant, std::string monitor_id) {
  participant.monitor = std::move(monitor_id);
  participant.first_frame.reset();
  participant.last_frame.reset();
  participant.refresh = true;
  participant.picture_ready = false;
}

Task<void> remove_participant(CallState& call, std::string peer_id) {
  call.assert_on_strand();
  // The peer's record goes in one piece; its description exchange stops with it.
  auto node = call.peers.extract(peer_id);
  std::optional<RemotePeer> gone;
  if (!node.empty()) gone = std::move(node.mapped());
  node = {};
  if (gone) gone->description_task.abort();
  call.control.files->peer_removed(peer_id);

  // Control bookkeeping that names the peer.
  if (call.pending_control_request == peer_id) call.pending_control_request.reset();
  control_forget_peer(call, peer_id);
  // On the agent PC the customer is the ready peer: a control request to it is over.
  if (!call.is_host && gone && gone->ready) call.control_request_pending = false;
  if (call.is_host && !call.any_peer([](const RemotePeer& p) { return p.ready; })) {
    call.relay_retry_at.reset();
    call.relay_attempts = 0;
    call.ice_servers.reset();
    call.ice_servers_at.reset();
    call.ice_requested = false;
  }
  // The control holder's held input.
  if (call.control_holder == peer_id) {
    if (call.is_host) {
      if (call.console_source) {
        if (!call.console_source->release_held_input()) call.console_source.reset();
      } else if (!call.console_bound && !call.fixture) {
        control_release_held_input(call);
      }
    }
    call.clipboard_peer.reset();
    call.control_holder.reset();
  }
  // The link.
  if (gone && gone->link) {
    if (!call.is_host) {
      call.path_kind = 0;
      control_reset_diagnostics(call);
    }
    if (auto link = gone->link->peer) co_await link->close();
  }
  gone.reset();
  // A console-bound customer without agents lets the desktop service go.
  if (call.is_host && call.console_bound && call.admitted_count() == 0) {
    call.console_source.reset();
    call.monitors.clear();
  }
  call.print_line("LEFT " + peer_id);
}

void participant_remove_and_close(CallState& call, const std::string& peer_id, const Executor& ex) {
  RemotePeer* rec = call.peer(peer_id);
  if (!rec) return;
  rec->agent.direct_only = false;
  if (!rec->link) return;
  // The exchange belongs to the link: a result it still posts finds no entry and is dropped, so
  // the next link's exchange is the one that answers.
  rec->description_task.abort();
  rec->description_task = {};
  auto link = std::exchange(rec->link, std::nullopt);
  call.control.files->peer_removed(peer_id);
  if (!call.is_host) {
    call.path_kind = 0;
    control_reset_diagnostics(call);
  }
  if (link->peer) call.tasks.spawn(ex, close_peer_task(std::move(link->peer)));
}

namespace {

bool link_needs_relay_rebuild(const Participant& p) {
  if (!p.peer) return false;
  const auto state = p.peer->connection_state();
  return (state == PeerConnectionState::Connecting || state == PeerConnectionState::Failed) &&
         p.peer->signaling_state() == SignalingState::Stable;
}

}  // namespace

namespace {

LinkSpec link_spec(const CallState& call, const std::string& peer_id, std::string monitor) {
  LinkSpec spec;
  spec.peer_id = peer_id;
  spec.servers = call.ice_servers ? *call.ice_servers : nlohmann::json(nullptr);
  spec.sending = call.is_host;
  spec.initial_monitor = std::move(monitor);
  spec.files_channel = !call.console_bound;
  return spec;
}

}  // namespace

Task<Status> participant_rebuild_link(CallState& call, const std::string& peer_id) {
  call.assert_on_strand();
  const Executor ex = co_await asio::this_coro::executor;
  const Participant* before = call.participant(peer_id);
  if (!before) co_return Status{};
  auto built = co_await call.links->build(link_spec(call, peer_id, before->monitor));
  if (!built) co_return std::unexpected(std::move(built.error()));
  // Looked up again: the record may have changed while the link was built.
  RemotePeer* rec = call.peer(peer_id);
  if (!rec || !rec->link) {
    call.tasks.spawn(ex, close_peer_task(std::move(*built)));
    co_return Status{};
  }
  Participant& p = *rec->link;
  rec->description_task.abort();
  rec->description_task = {};
  auto old = std::exchange(p.peer, *built);
  p.link_serial = ++call.links_built;
  // The channels come again with the new link; until they are ready nothing is sent on them.
  p.control_channel.reset();
  p.files_channel.reset();
  p.clipboard_files_channel.reset();
  p.clipboard_files_requested = false;
  rec->clipboard_announced = false;
  // The new video track starts with a key frame and the monitor list goes out again.
  p.first_frame.reset();
  p.last_frame.reset();
  p.refresh = true;
  if (call.relay_attempts != 0 && !call.console_bound) rec->agent.direct_only = true;
  if (old) call.tasks.spawn(ex, close_peer_task(std::move(old)));
  start_description_task(call, ex, peer_id, p.peer, std::nullopt, true);
  co_return Status{};
}

Task<Status> call_link_maintenance(CallState& call) {
  call.assert_on_strand();
  auto ex = co_await asio::this_coro::executor;
  // 1. Relay recovery: direct-only links that have not connected are rebuilt with relays.
  if (call.is_host && call.ice_servers && call.ice_servers->is_array() && !call.ice_servers->empty() &&
      call.relay_attempts == 0) {
    std::vector<std::string> rebuild;
    for (const auto& [id, p] : call.peers) {
      if (!p.agent.direct_only || p.description_task) continue;
      if (p.link && link_needs_relay_rebuild(*p.link)) rebuild.push_back(id);
    }
    for (const auto& id : rebuild) {
      participant_remove_and_close(call, id, ex);
      call.peer_record(id).agent.relay_retry = true;
    }
  }
  // 2. Ready peers without a link (the agent PC waits for the customer's offer).
  std::vector<std::string> build;
  for (const auto& [id, p] : call.peers) {
    if (!p.ready || p.link) continue;
    if (!call.is_host && !p.customer.pending_offer) continue;
    build.push_back(id);
  }
  // 3. Build each link and start its description exchange.
  for (const auto& id : build) {
    LinkSpec spec = link_spec(call, id, call.is_host && !call.monitors.empty() ? call.monitors.front().id : std::string());
    auto built = co_await call.links->build(spec);
    if (!built) co_return std::unexpected(std::move(built.error()));
    // The record may have gone while the link was built (it is looked up again).
    RemotePeer& rec = call.peer_record(id);
    std::optional<nlohmann::json> remote = std::exchange(rec.customer.pending_offer, std::nullopt);
    const bool announced_by_window = call.has_view && !call.fixture && !call.console_bound && !call.peer_is_console;
    if (!announced_by_window && !call.clipboard_off) rec.clipboard_announced = true;
    if (call.is_host && call.relay_attempts != 0 && !call.console_bound) rec.agent.direct_only = true;
    Participant p;
    p.peer_id = id;
    p.peer = *built;
    p.link_serial = ++call.links_built;
    if (call.is_host) p.monitor = spec.initial_monitor;
    p.paused->store(call.paused);
    rec.link = std::move(p);
    call.control.files->peer_linked(id);
    start_description_task(call, ex, id, *built, std::move(remote), call.is_host);
  }
  co_return Status{};
}

std::optional<HistorySource> call_history_source(const CallState& call) {
  if (!call.host_identity) return std::nullopt;
  HistorySource s;
  s.session = call.history_session;
  s.server = call.server;
  s.address = is_pc_id(call.host_identity->pc_id) ? call.host_identity->pc_id : call.env.target;
  s.computer = call.host_identity->name;
  s.agent = call.operator_name;
  return s;
}

void call_append_history(CallState& call, std::string_view event) {
  if (!call.env.profile.append_history) return;
  auto source = call_history_source(call);
  if (!source) return;
  auto ex = call.env.blocking->executor();
  call.jobs->post(ex, [append = call.env.profile.append_history, source = std::move(*source),
                       event = std::string(event)]() -> std::optional<ProfileJobFailure> {
    auto r = append(source, event);
    if (r) return std::nullopt;
    return ProfileJobFailure{history_failure_notice(r.error()), std::nullopt};
  });
}

}  // namespace tir
