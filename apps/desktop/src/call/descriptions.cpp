#include "call/descriptions.h"

#include "base/log.h"
#include "call/call_state.h"
#include "call/link_router.h"

namespace tir {

namespace {

Task<Result<nlohmann::json>> exchange(PeerLink& link, std::optional<nlohmann::json> remote, bool offer) {
  if (remote) {
    auto read = session_description_from_json(*remote);
    if (!read) co_return std::unexpected(std::move(read.error()));
    auto applied = co_await link.set_remote_description(std::move(*read));
    if (!applied) co_return std::unexpected(std::move(applied.error()));
  }
  auto local = co_await link.negotiate(offer, false);
  if (!local) co_return std::unexpected(std::move(local.error()));
  co_return to_json(*local);
}

}  // namespace

Task<void> apply_remote_description(std::string peer_id, std::shared_ptr<PeerLink> link, std::uint64_t link_serial,
                                    std::optional<nlohmann::json> remote, bool offer, Sender<CallEvent> events) {
  auto outcome = co_await exchange(*link, std::move(remote), offer);
  link.reset();
  // Built apart: g++ 12 destroys an aggregate temporary of a co_await expression twice.
  CallEvent event{ev::DescriptionOutcome{std::move(peer_id), std::move(outcome), link_serial}};
  (void)co_await events.send(std::move(event));
}

Task<void> send_local_description(std::string peer_id, std::shared_ptr<PeerLink> link, SignalSender signals) {
  auto local = co_await link->negotiate(true, true);
  if (!local) {
    log_warn("link", "peer ", peer_id, ": the ICE restart offer failed: ", local.error());
    co_return;
  }
  auto sent =
      signals.try_send(nlohmann::json{{"type", "signal"}, {"to", peer_id}, {"description", to_json(*local)}});
  if (!sent) log_warn("link", "peer ", peer_id, ": the ICE restart offer was not queued");
}

Task<void> open_clipboard_files_channel(std::string peer_id, std::shared_ptr<PeerLink> link) {
  auto opened = co_await link->open_channel(std::string(kClipboardFilesChannelLabel));
  if (!opened) log_warn("link", "peer ", peer_id, ": the file clipboard channel could not be created: ", opened.error());
}

Task<void> close_peer_task(std::shared_ptr<PeerLink> link) { co_await link->close(); }

void start_description_task(CallState& call, const Executor& ex, const std::string& peer_id,
                            std::shared_ptr<PeerLink> link, std::optional<nlohmann::json> remote, bool offer) {
  const Participant* p = call.participant(peer_id);
  const std::uint64_t serial = p ? p->link_serial : 0;
  auto handle =
      spawn(ex, apply_remote_description(peer_id, std::move(link), serial, std::move(remote), offer, call.events));
  call.peer_record(peer_id).description_task = std::move(handle);
}

void request_clipboard_files_channel(CallState& call, const Executor& ex, const std::string& peer_id) {
  if (!call.is_host) return;
  Participant* p = call.participant(peer_id);
  if (!p || p->clipboard_files_requested || !p->peer) return;
  p->clipboard_files_requested = true;
  call.tasks.spawn(ex, open_clipboard_files_channel(peer_id, p->peer));
}

Task<Result<bool>> handle_description_ready(CallState& call, ev::DescriptionOutcome outcome) {
  RemotePeer* peer = call.peer(outcome.peer_id);
  if (!peer || !peer->description_task) co_return true;  // stale: a later task replaced it, or it was removed
  // A result of a link that has since been dropped or replaced never answers for the current one
  // (and leaves the current link's exchange in place).
  if (!peer->link || peer->link->link_serial != outcome.link) co_return true;
  peer->description_task = {};
  if (!peer->ready) co_return true;

  if (outcome.description) {
    nlohmann::json msg{{"type", "signal"}, {"to", outcome.peer_id}, {"description", std::move(*outcome.description)}};
    if (std::exchange(peer->agent.relay_retry, false)) msg["relayRetry"] = true;
    auto sent = call.send_signal(std::move(msg));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return true;
  }
  log_warn("link", "peer ", outcome.peer_id, ": the description exchange failed: ", outcome.description.error());
  if (!call.is_host) co_return std::unexpected(std::move(outcome.description.error()));
  call.status = std::string(kAgentLinkFailedPrefix) + outcome.description.error().text();
  auto sent = call.send_signal(nlohmann::json{{"type", "reject"}, {"to", outcome.peer_id}});
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_await remove_participant(call, outcome.peer_id);
  co_return true;
}

}  // namespace tir
