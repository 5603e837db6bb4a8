// The background tasks around session descriptions and channels: they run beside the call,
// never touch the call state and report through the call event queue or the signal queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "signaling/call_event.h"
#include "call/peer_link.h"
#include "signaling/signal_queue.h"

namespace tir {

struct CallState;

inline constexpr std::string_view kAgentLinkFailedPrefix = "상담원 연결 실패 · ";

// Applies the peer's description (when given), negotiates the local one (offer or answer, no
// ICE restart) and posts DescriptionOutcome, tagged with `link_serial`, with a waiting send
// (dropped when the queue closed).
Task<void> apply_remote_description(std::string peer_id, std::shared_ptr<PeerLink> link, std::uint64_t link_serial,
                                    std::optional<nlohmann::json> remote, bool offer, Sender<CallEvent> events);

// ICE restart: a new offer with ICE restart, sent as "signal" without waiting; failures vanish.
Task<void> send_local_description(std::string peer_id, std::shared_ptr<PeerLink> link, SignalSender signals);

// Creates "clipboard-files-v1" on the link and wires it to the call; a failure is dropped.
Task<void> open_clipboard_files_channel(std::string peer_id, std::shared_ptr<PeerLink> link);

// Closes a link that the call has already let go of.
Task<void> close_peer_task(std::shared_ptr<PeerLink> link);

// Spawns apply_remote_description for a peer's current link and keeps its handle in the peer's
// record (a handle already there is released; its task keeps running).
void start_description_task(CallState& call, const Executor& ex, const std::string& peer_id,
                            std::shared_ptr<PeerLink> link, std::optional<nlohmann::json> remote, bool offer);

// Completes the exchange when a DescriptionOutcome arrives: stale results (no entry, or from a
// link other than the peer's current one) are dropped, a
// description goes out as "signal" (with "relayRetry" once when asked), a failure rejects and
// removes the agent (customer PC) or ends the call (agent PC). True continues the call.
Task<Result<bool>> handle_description_ready(CallState& call, ev::DescriptionOutcome outcome);

// Customer PC: spawns open_clipboard_files_channel for a participant once (sets the flag).
void request_clipboard_files_channel(CallState& call, const Executor& ex, const std::string& peer_id);

}  // namespace tir
