#include "call/joining.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/proof.h"
#include "call/admission.h"
#include "call/call_state.h"
#include "call/control.h"
#include "call/display_name.h"
#include "call/password_task.h"
#include "call/profile_jobs.h"
#include "profile/device.h"

namespace tir {
namespace {

std::string customer_name(const nlohmann::json& msg) {
  auto name = msg_string(msg, "name");
  return name ? clean_display_name(*name) : std::string(kDefaultCustomerName);
}

// Records the connection through the job queue: the history line and the contact, in the order
// given, then the contact's label. `contact_ends_session`: a failure to record the contact ends
// the session with that error (and nothing after it is written); otherwise it becomes the
// "접속 정보 저장 실패" notice.
void post_connection_record(CallState& call, const HostIdentity& host, std::optional<Password> key,
                            std::string history_event, bool history_first, bool contact_ends_session) {
  auto port = call.env.profile;
  auto source = call_history_source(call);
  auto label = call.contact_label;
  call.jobs->post(
      call.env.blocking->executor(),
      [port, source = std::move(source), label, server = call.server, host, key = std::move(key),
       history_event = std::move(history_event), history_first, contact_ends_session,
       session = call.history_session]() mutable -> std::optional<ProfileJobFailure> {
        std::optional<ProfileJobFailure> failure;
        auto note = [&](ProfileJobFailure f) {
          if (!failure) failure = std::move(f);
        };
        auto append = [&] {
          if (!source || !port.append_history) return;
          auto appended = port.append_history(*source, history_event);
          if (!appended) note(ProfileJobFailure{history_failure_notice(appended.error()), std::nullopt});
        };
        if (history_first) append();
        if (is_pc_id(host.pc_id) && port.record_contact) {
          auto recorded = port.record_contact(server, host.pc_id, host.name, key ? &*key : nullptr);
          key.reset();
          if (!recorded) {
            if (contact_ends_session) return ProfileJobFailure{recorded.error().text(), recorded.error()};
            note(ProfileJobFailure{std::string(kContactSaveFailedPrefix) + recorded.error().text(), std::nullopt});
          }
        }
        key.reset();
        if (!history_first) append();
        if (port.contact_label) {
          PeerLabel l = port.contact_label(session, server, host.pc_id, host.name);
          // The label's address keys the session's notes: it is the history line's address (the
          // code this agent joined when the customer gave no PC ID), so the memo finds its line.
          if (source) l.address = source->address;
          label->set(std::make_shared<const PeerLabel>(std::move(l)));
        }
        return failure;
      });
}

}  // namespace

Task<SignalResult> joining_challenge(CallState& call, const nlohmann::json& msg, const std::string& id) {
  if (call.is_host) co_return SignalFlow::Maintain;
  auto& cred = call.credentials;
  if (cred.password.empty() && !call.saved_key) co_return SignalFlow::Maintain;

  auto salt_bytes = from_hex(msg_text(msg, "salt"));
  if (!salt_bytes) co_return std::unexpected(std::move(salt_bytes.error()));
  if (salt_bytes->size() != kPasswordSaltSize) co_return fail(std::string(kAuthErrorText));
  std::array<unsigned char, kPasswordSaltSize> salt{};
  std::copy(salt_bytes->begin(), salt_bytes->end(), salt.begin());

  const std::string nonce = msg_text(msg, "nonce");
  if (!is_hex(nonce, 64)) co_return fail(std::string(kAuthRequestErrorText));

  Password key;
  if (call.saved_key) {
    Password saved = *call.saved_key;
    call.saved_key.reset();
    if (saved.salt != salt) co_return fail(std::string(kPasswordChangedText));
    key = saved;
  } else {
    SecretBytes typed = std::move(cred.password);
    cred.password = SecretBytes();
    auto derived = co_await password_key_task(*call.env.blocking, std::move(typed), salt);
    if (!derived) co_return std::unexpected(std::move(derived.error()));
    key = *derived;
  }

  call.used_password = true;
  const std::string message = proof_message(id, call.own_id, nonce);
  SecretString proof = proof_hex(ByteView(key.key), message);
  auto sent = call.send_signal(nlohmann::json{{"type", "proof"}, {"proof", std::string(proof.view())}});
  if (call.remember_password) cred.key_to_save = key;
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return SignalFlow::Maintain;
}

SignalResult joining_ready(CallState& call, const nlohmann::json& msg, const std::string& id) {
  call.peer_is_console = msg_true(msg, "console");
  const std::string device = msg_text(msg, "device");
  HostIdentity host{is_pc_id(device) ? device : std::string(kNoFixedIdText), customer_name(msg)};
  call.host_identity_pending = std::move(host);
  auto ready = mark_peer_ready(call, id);
  if (!ready) return std::unexpected(std::move(ready.error()));
  return SignalFlow::Maintain;
}

SignalResult joining_host_waiting(CallState& call, const nlohmann::json& msg) {
  if (call.is_host || !call.used_password) return SignalFlow::Maintain;
  const std::string device = msg_text(msg, "device");
  if (!is_pc_id(device)) return fail(std::string(kHostIdUnknownText));
  HostIdentity host{device, customer_name(msg)};
  call.host_waiting = true;
  call.host_identity = host;
  call.status = std::string(msg_true(msg, "providerUnavailable") ? kHostProviderUnavailableText : kHostWaitingText);
  if (call.has_view) {
    std::optional<Password> key = std::move(call.credentials.key_to_save);
    call.credentials.key_to_save.reset();
    post_connection_record(call, host, std::move(key), std::string(kEventBootHost), false, true);
  }
  call.print_line("HOST_WAITING " + device);
  return SignalFlow::Maintain;
}

SignalResult joining_control(CallState& call, const nlohmann::json& msg) {
  if (call.is_host) return SignalFlow::Maintain;
  nlohmann::json holder = nullptr;
  if (msg.is_object()) {
    if (auto it = msg.find("id"); it != msg.end()) holder = *it;
  }
  const std::string line = "CONTROL " + to_json_text(holder);
  const bool mine = holder.is_string() && holder.get<std::string>() == call.own_id;
  call.control_elsewhere = holder.is_string() && !mine;
  if (call.any_peer([](const RemotePeer& p) { return p.one_step; }) || mine) {
    call.print_line(line);
    return SignalFlow::Maintain;
  }
  if (call.control_holder) {
    call_append_history(call, kEventControlEnded);
    call.clipboard_peer.reset();
    call.status = std::string(kControlReleasedText);
  }
  call.control_holder.reset();
  call.print_line(line);
  return SignalFlow::Maintain;
}

void record_connection_history(CallState& call) {
  if (call.is_host || !call.has_view || !call.host_identity_pending) return;
  const bool any_open = call.any_peer([&](const RemotePeer& p) {
    return p.link && channel_open(call, p.link->control_channel);
  });
  if (!any_open) return;
  call.host_identity = std::move(call.host_identity_pending);
  call.host_identity_pending.reset();
  std::optional<Password> key = std::move(call.credentials.key_to_save);
  call.credentials.key_to_save.reset();
  post_connection_record(call, *call.host_identity, std::move(key),
                         std::string(call.used_password ? kEventConnectedPassword : kEventConnectedApproved), true,
                         false);
}

}  // namespace tir
