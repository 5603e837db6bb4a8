#include "call/dispatch.h"

#include <string>

#include "base/error.h"
#include "call/admission.h"
#include "call/call_state.h"
#include "call/joining.h"
#include "call/notices.h"
#include "call/signal_common.h"

namespace tir {
namespace {

Task<SignalResult> dispatch(CallState& call, const nlohmann::json& msg, const std::string& type,
                            const std::string& id) {
  const bool host = call.is_host;
  if (type == "joined") co_return notice_joined(call, msg);
  if (type == "invite") co_return notice_invite(call, msg);
  if (type == "renew-unavailable") co_return notice_renew_unavailable(call);
  if (type == "request") co_return co_await admission_request(call, msg, id);
  if (type == "proof") co_return co_await admission_proof(call, msg, id);
  if (type == "approval-expired") co_return co_await admission_expired(call, id);
  if (type == "ready") co_return host ? admission_ready(call, id) : joining_ready(call, msg, id);
  if (type == "left") co_return co_await peer_left(call, id);
  if (type == "challenge") co_return co_await joining_challenge(call, msg, id);
  if (type == "host-waiting") co_return joining_host_waiting(call, msg);
  if (type == "control") co_return joining_control(call, msg);
  if (type == "interrupted") {
    if (host) co_return SignalFlow::Maintain;
    co_return std::unexpected(Error::network_lost());
  }
  if (type == "ice") co_return notice_ice(call, msg);
  if (type == "error") co_return notice_error(call, msg);
  if (type == "signal") co_return co_await notice_signal(call, msg);
  co_return SignalFlow::Maintain;  // unknown types are ignored
}

}  // namespace

Task<Status> call_handle_signal(CallState& call, nlohmann::json message) {
  call.assert_on_strand();
  const std::string type = msg_text(message, "type");
  const std::string id = msg_text(message, "id");
  auto handled = co_await dispatch(call, message, type, id);
  if (!handled) co_return std::unexpected(std::move(handled.error()));
  if (*handled == SignalFlow::Skip) co_return Status{};
  co_return co_await call_link_maintenance(call);
}

}  // namespace tir
