#include "server/hub.h"

#include <algorithm>
#include <set>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/crypto.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/utf8.h"

namespace tir::server {

namespace {

constexpr std::string_view kHostPath = "/v1/host";
constexpr std::string_view kBootPath = "/v1/boot-host";
constexpr std::string_view kJoinPrefix = "/v1/join/";
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxTokenFieldBytes = 256;  // nonce, salt, proof
constexpr std::size_t kMaxPeerIdBytes = 64;

Admission refuse(int status) {
  Admission a;
  a.status = status;
  return a;
}

bool is_access_code(std::string_view s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_pc_id(std::string_view s) { return s.size() == 26 && s.starts_with("D-") && is_lower_hex(s.substr(2), 24); }

// Query pairs, decoded; nullopt for a malformed query or a key given twice.
std::optional<std::map<std::string, std::string>> query_pairs(const boost::urls::url_view& url) {
  std::map<std::string, std::string> out;
  for (auto p : url.params()) {
    std::string key(p.key);
    std::string value = p.has_value ? std::string(p.value) : std::string();
    if (!out.emplace(std::move(key), std::move(value)).second) return std::nullopt;
  }
  return out;
}

// The credential of "Bearer <credential>", or nullopt when the value has another form.
std::optional<std::string_view> bearer(std::string_view header) {
  constexpr std::string_view kPrefix = "Bearer ";
  if (header.size() <= kPrefix.size()) return std::nullopt;
  // The scheme name is case-insensitive.
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char a = header[i], b = kPrefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return std::nullopt;
  }
  return header.substr(kPrefix.size());
}

std::string reject_text(const nlohmann::json& reason) {
  if (reason.is_string() && reason.get_ref<const std::string&>() == "declined") {
    return "고객이 연결 요청을 거절했습니다.";
  }
  if (reason.is_string() && reason.get_ref<const std::string&>() == "media-timeout") {
    return "60초 안에 화면이 연결되지 않아 연결을 종료했습니다.";
  }
  return "고객 PC가 연결 요청을 받지 않았습니다.";
}

std::string kind_name(Hub::HostKind k) {
  switch (k) {
    case Hub::HostKind::Window: return "host";
    case Hub::HostKind::Console: return "console";
    case Hub::HostKind::Standby: return "standby";
  }
  return "?";
}

std::string state_name(Hub::AgentState s) {
  switch (s) {
    case Hub::AgentState::Pending: return "pending";
    case Hub::AgentState::Waiting: return "waiting";
    case Hub::AgentState::Admitted: return "admitted";
  }
  return "?";
}

}  // namespace

std::string pc_id_for_credential(std::string_view credential) {
  auto digest = sha256(credential);
  return "D-" + to_hex(ByteView(digest.data(), 12));
}

struct Hub::Peer {
  std::string id;
  Role role = Role::Host;
  HostKind kind = HostKind::Window;
  std::string path;
  std::size_t message_limit = kMessageLimit;
  std::shared_ptr<Link> link;
  ConnectionFaults faults;
  bool closing = false;

  // Host.
  std::optional<std::string> name;
  std::string pc_id;  // empty for an anonymous host
  bool stable = false;
  bool recovery = false;
  bool ended = false;
  bool password = false;
  std::string code;
  std::optional<std::int64_t> code_expires;
  std::optional<std::int64_t> last_renew;
  std::vector<std::string> agents;  // reserved, pending and admitted agents

  // Agent.
  std::string host_id;  // empty once detached (waiting, dropped or host gone)
  std::string waiting_pc_id;
  std::string agent_name;
  bool want_password = false;
  AgentState state = AgentState::Pending;
  bool announced = false;
  std::int64_t deadline = 0;
  std::string joined_code;
  // Relays while not admitted: the current one-second window and how many it has used.
  std::int64_t relay_window = 0;
  std::size_t relay_count = 0;
};

Hub::Hub(const Clock& clock, const TokenStore& tokens, HubConfig config)
    : clock_(clock), tokens_(tokens), config_(std::move(config)) {}

Hub::~Hub() = default;

Hub::Peer* Hub::find(const std::string& id) {
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : it->second.get();
}

const Hub::Peer* Hub::find(const std::string& id) const {
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : it->second.get();
}

void Hub::send(Peer& peer, const nlohmann::json& message) { send_text(peer, to_json_text(message)); }

void Hub::send_text(Peer& peer, std::string text) {
  if (!peer.link || peer.closing) return;
  // Never hand a client a message its connection would refuse.
  if (text.size() > peer.message_limit) return;
  if (peer.link->queued() >= config_.send_queue + kNoticeReserve) {
    // Its own requests and the server's notices alone have filled the queue: a reader this slow
    // cannot keep up; drop it rather than grow without bound.
    peer.closing = true;
    peer.link->drop();
    return;
  }
  peer.link->send(std::move(text));
}

void Hub::relay(Peer& from, Peer& to, const nlohmann::json& message) {
  if (from.closing || !to.link || to.closing) return;
  std::string text = to_json_text(message);
  if (text.size() > to.message_limit) {
    // The stamped message no longer fits what the receiver accepts: refused to the sender
    // rather than lost without a word.
    close_peer(from, kCloseTooBig, "message too big for the receiver");
    return;
  }
  if (to.link->queued() >= config_.send_queue) {
    // The sender writes faster than the receiver reads: the sender is the one to go.
    close_peer(from, kClosePolicy, "receiver is not keeping up");
    return;
  }
  to.link->send(std::move(text));
}

bool Hub::take_pending_relay(Peer& agent) {
  std::int64_t now = clock_.mono_ms();
  if (agent.relay_count == 0 || now - agent.relay_window >= 1000) {
    agent.relay_window = now;
    agent.relay_count = 0;
  }
  if (agent.relay_count >= config_.pending_relay_per_s) return false;
  ++agent.relay_count;
  return true;
}

void Hub::close_peer(Peer& peer, std::uint16_t code, std::string_view reason) {
  if (peer.closing) return;
  peer.closing = true;
  if (peer.link) peer.link->close(code, std::string(reason));
}

std::string Hub::new_peer_id() {
  for (;;) {
    auto raw = random_bytes(12);
    if (!raw) throw std::runtime_error("randomness unavailable");
    std::string id = to_hex(*raw);
    if (!peers_.contains(id)) return id;
  }
}

Result<std::string> Hub::new_code() {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned char b[4];
    if (auto st = fill_random(b); !st) return fail(st.error());
    std::uint32_t v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    // Rejection sampling keeps every code equally likely.
    constexpr std::uint32_t kLimit = 4'200'000'000u;  // multiple of 10^8 below 2^32
    if (v >= kLimit) continue;
    char text[9];
    std::snprintf(text, sizeof text, "%08u", v % 100'000'000u);
    std::string code(text, 8);
    auto it = codes_.find(code);
    if (it != codes_.end()) {
      const Peer* holder = find(it->second);
      bool expired = holder && holder->code_expires && clock_.mono_ms() >= *holder->code_expires;
      if (!expired) continue;
      codes_.erase(it);
    }
    return code;
  }
  return fail("no free access code");
}

Admission Hub::admit(const UpgradeRequest& request, ConnectionFaults faults) {
  auto parsed = boost::urls::parse_origin_form(request.target);
  if (!parsed || request.authorization_repeated) return refuse(400);
  const boost::urls::url_view& url = *parsed;
  std::string_view path = url.encoded_path();
  if (path == kHostPath) return admit_host(request, path, url.encoded_query(), HostKind::Window, faults);
  if (path == kBootPath) {
    auto q = query_pairs(url);
    bool console = q && q->contains("console") && q->at("console") == "1";
    return admit_host(request, path, url.encoded_query(), console ? HostKind::Console : HostKind::Standby, faults);
  }
  if (path.starts_with(kJoinPrefix)) {
    return admit_agent(request, path.substr(kJoinPrefix.size()), url.encoded_query(), faults);
  }
  return refuse(404);
}

Admission Hub::admit_host(const UpgradeRequest& request, std::string_view path, std::string_view,
                          HostKind kind, const ConnectionFaults& faults) {
  auto parsed = boost::urls::parse_origin_form(request.target);
  auto q = query_pairs(*parsed);
  if (!q) return refuse(400);
  std::optional<std::string> name;
  if (auto it = q->find("name"); it != q->end()) {
    if (it->second.size() > kMaxNameBytes || !is_valid_utf8(it->second)) return refuse(400);
    name = it->second;
  }
  std::string pc_id;
  if (request.authorization) {
    auto cred = bearer(*request.authorization);
    if (!cred || !is_lower_hex(*cred, 64)) return refuse(401);
    pc_id = pc_id_for_credential(*cred);
  } else if (kind != HostKind::Window) {
    return refuse(401);
  }

  auto peer = std::make_unique<Peer>();
  peer->id = new_peer_id();
  peer->role = Role::Host;
  peer->kind = kind;
  peer->path = std::string(path);
  peer->faults = faults;
  peer->name = std::move(name);
  peer->pc_id = std::move(pc_id);
  peer->password = q->contains("auth") && q->at("auth") == "password";
  peer->message_limit = kind == HostKind::Standby ? kStandbyMessageLimit : kMessageLimit;
  if (kind == HostKind::Window) {
    peer->stable = !peer->pc_id.empty() && q->contains("stable") && q->at("stable") == "1";
    auto code = new_code();
    if (!code) return refuse(503);
    peer->code = *code;
    if (!peer->stable) peer->code_expires = clock_.mono_ms() + config_.invite_ms;
    codes_[peer->code] = peer->id;
  }
  Admission out{.status = 101, .peer_id = peer->id, .message_limit = peer->message_limit};
  peers_.emplace(peer->id, std::move(peer));
  return out;
}

Hub::Peer* Hub::host_for_pc_id(const std::string& pc_id) {
  for (HostKind kind : {HostKind::Window, HostKind::Console, HostKind::Standby}) {
    auto it = pc_hosts_.find({kind, pc_id});
    if (it == pc_hosts_.end()) continue;
    Peer* host = find(it->second);
    if (host && !host->closing) return host;
  }
  return nullptr;
}

std::size_t Hub::agents_for(const Peer& host) const {
  std::size_t n = host.agents.size();
  if (!host.pc_id.empty()) {
    if (auto it = waiting_.find(host.pc_id); it != waiting_.end()) n += it->second.size();
  }
  return n;
}

Admission Hub::admit_agent(const UpgradeRequest& request, std::string_view target, std::string_view,
                           const ConnectionFaults& faults) {
  auto parsed = boost::urls::parse_origin_form(request.target);
  auto q = query_pairs(*parsed);
  if (!q) return refuse(400);
  // The sign-in comes first: nothing about hosts is revealed to a caller without one.
  if (!request.authorization) return refuse(401);
  auto token = bearer(*request.authorization);
  if (!token) return refuse(401);
  auto account = tokens_.check(*token, clock_.unix_ms());
  if (!account) return refuse(401);

  std::string target_text(target);
  Peer* host = nullptr;
  std::string joined_code;
  if (is_access_code(target_text)) {
    auto it = codes_.find(target_text);
    if (it != codes_.end()) {
      Peer* h = find(it->second);
      if (h && h->link && !h->closing && h->code == target_text &&
          (!h->code_expires || clock_.mono_ms() < *h->code_expires)) {
        host = h;
        joined_code = target_text;
      }
    }
  } else if (is_pc_id(target_text)) {
    host = host_for_pc_id(target_text);
  } else {
    return refuse(400);
  }
  bool want_password = q->contains("auth") && q->at("auth") == "password";
  if (!host || !host->link) return refuse(403);
  if (host->kind == HostKind::Standby && !want_password) return refuse(403);
  if (agents_for(*host) >= config_.max_agents) return refuse(403);

  auto peer = std::make_unique<Peer>();
  peer->id = new_peer_id();
  peer->role = Role::Agent;
  peer->path = std::string(kJoinPrefix) + target_text;
  peer->faults = faults;
  peer->host_id = host->id;
  peer->agent_name = account->name;
  peer->want_password = want_password;
  peer->joined_code = joined_code;
  host->agents.push_back(peer->id);
  Admission out{.status = 101, .peer_id = peer->id, .message_limit = kMessageLimit};
  peers_.emplace(peer->id, std::move(peer));
  return out;
}

void Hub::set_faults(const std::string& peer_id, const ConnectionFaults& faults) {
  if (Peer* peer = find(peer_id)) peer->faults = faults;
}

void Hub::abandon(const std::string& peer_id) { on_closed(peer_id); }

void Hub::attach(const std::string& peer_id, std::shared_ptr<Link> link) {
  Peer* peer = find(peer_id);
  if (!peer) {
    link->close(kCloseInternal, "unknown peer");
    return;
  }
  peer->link = std::move(link);

  if (peer->role == Role::Host) {
    if (!peer->pc_id.empty()) {
      auto key = std::make_pair(peer->kind, peer->pc_id);
      if (auto it = pc_hosts_.find(key); it != pc_hosts_.end() && it->second != peer->id) {
        // A newer connection of the same PC takes over; the old one is most likely half-open.
        if (Peer* old = find(it->second)) {
          host_gone(*old, /*replaced=*/true);
          close_peer(*old, kCloseReplaced, "replaced");
        }
      }
      pc_hosts_[key] = peer->id;
    }
    if (!peer->faults.withhold_joined) {
      nlohmann::json joined{{"type", "joined"}, {"id", peer->id}, {"role", "host"}};
      if (peer->kind != HostKind::Standby) joined["heartbeat"] = true;
      if (peer->kind == HostKind::Window) {
        joined["code"] = peer->code;
        joined["stable"] = peer->stable;
        joined["inviteMs"] = config_.invite_ms;
      }
      send(*peer, joined);
    }
    apply_connection_faults(*peer);
    if (peer->kind == HostKind::Window && !peer->pc_id.empty()) move_waiting_agents(*peer);
    return;
  }

  Peer* host = find(peer->host_id);
  if (!host || host->closing) {
    // The host went away during the handshake; the agent reconnects and finds out.
    detach_from_host(*peer);
    close_peer(*peer, kCloseRestart, "host gone");
    return;
  }
  if (!peer->faults.withhold_joined) {
    nlohmann::json joined{{"type", "joined"}, {"id", peer->id}, {"role", "agent"},
                          {"heartbeat", true}, {"approvalMs", config_.approval_ms}};
    if (!peer->joined_code.empty()) joined["code"] = peer->joined_code;
    send(*peer, joined);
  }
  apply_connection_faults(*peer);
  if (!peer->closing) announce(*host, *peer);
}

void Hub::apply_connection_faults(Peer& peer) {
  // Written past the size check on purpose: the client must refuse it.
  if (peer.faults.oversized && peer.link) peer.link->send(std::string(peer.message_limit + 1, ' '));
  if (peer.faults.stop_reading && peer.link) peer.link->set_reading(false);
  if (peer.faults.close_after_joined) close_peer(peer, static_cast<std::uint16_t>(*peer.faults.close_after_joined), "test");
}

void Hub::announce(Peer& host, Peer& agent) {
  agent.announced = true;
  agent.state = AgentState::Pending;
  agent.deadline = clock_.mono_ms() + config_.approval_ms;
  send(host, {{"type", "request"},
              {"id", agent.id},
              {"name", agent.agent_name},
              {"password", agent.want_password},
              {"approvalMs", config_.approval_ms}});
}

void Hub::detach_from_host(Peer& agent) {
  if (agent.host_id.empty()) return;
  if (Peer* host = find(agent.host_id)) std::erase(host->agents, agent.id);
  agent.host_id.clear();
}

void Hub::drop_agent(Peer& agent, std::string_view code, std::string_view message) {
  detach_from_host(agent);
  if (agent.state == AgentState::Waiting) {
    if (auto it = waiting_.find(agent.waiting_pc_id); it != waiting_.end()) {
      std::erase(it->second, agent.id);
      if (it->second.empty()) waiting_.erase(it);
    }
  }
  send(agent, {{"type", "error"}, {"code", code}, {"message", message}});
  close_peer(agent, kCloseNormal, code);
}

void Hub::on_text(const std::string& peer_id, std::string_view text) {
  Peer* peer = find(peer_id);
  if (!peer || peer->closing) return;
  auto parsed = parse_json_strict(text, {.max_depth = 32});
  if (!parsed) {
    close_peer(*peer, kCloseInvalidPayload, "invalid JSON");
    return;
  }
  const nlohmann::json& message = *parsed;
  if (!message.is_object()) return;
  auto type_it = message.find("type");
  if (type_it == message.end() || !type_it->is_string()) return;
  const std::string& type = type_it->get_ref<const std::string&>();
  if (peer->role == Role::Host) {
    on_host_message(*peer, type, message);
  } else {
    on_agent_message(*peer, type, message);
  }
}

void Hub::echo_heartbeat(Peer& peer, const nlohmann::json& message) {
  auto n = message.find("n");
  if (n == message.end() || !n->is_number_unsigned()) return;
  if (peer.faults.no_heartbeat_echo) return;
  send(peer, {{"type", "heartbeat"}, {"n", n->get<std::uint64_t>()}});
}

void Hub::send_ice(Peer& peer) {
  auto prefix = peer.path;
  if (faults_.take(FaultKind::IceUnavailable, prefix)) {
    send(peer, {{"type", "error"}, {"code", "ice-unavailable"}, {"message", "TURN credentials unavailable"}});
    return;
  }
  send(peer, {{"type", "ice"}, {"servers", ice_servers(config_.ice, turn_secret_, peer.id, clock_.unix_ms())}});
}

Hub::Peer* Hub::session_agent(Peer& host, const nlohmann::json& message, bool pending_ok, bool admitted_ok) {
  auto to = message.find("to");
  if (to == message.end() || !to->is_string()) return nullptr;
  const std::string& id = to->get_ref<const std::string&>();
  if (id.size() > kMaxPeerIdBytes || std::find(host.agents.begin(), host.agents.end(), id) == host.agents.end()) {
    return nullptr;
  }
  Peer* agent = find(id);
  if (!agent || agent->closing || !agent->announced) return nullptr;
  if (agent->state == AgentState::Pending && pending_ok) return agent;
  if (agent->state == AgentState::Admitted && admitted_ok) return agent;
  return nullptr;
}

void Hub::on_host_message(Peer& host, const std::string& type, const nlohmann::json& message) {
  if (type == "heartbeat") {
    echo_heartbeat(host, message);
  } else if (type == "recovery-enabled") {
    host.recovery = true;
  } else if (type == "end") {
    host.ended = true;
  } else if (type == "session-check") {
    send(host, {{"type", "console-alive"}});
  } else if (type == "ice") {
    send_ice(host);
  } else if (type == "renew-invite") {
    if (host.kind != HostKind::Window) return;
    std::int64_t now = clock_.mono_ms();
    bool too_soon = host.last_renew && now - *host.last_renew < config_.renew_holdoff_ms;
    if (too_soon || faults_.take(FaultKind::RenewUnavailable, host.path)) {
      send(host, {{"type", "renew-unavailable"}});
      return;
    }
    auto code = new_code();
    if (!code) {
      send(host, {{"type", "renew-unavailable"}});
      return;
    }
    host.last_renew = now;
    if (auto it = codes_.find(host.code); it != codes_.end() && it->second == host.id) codes_.erase(it);
    host.code = *code;
    host.code_expires = host.stable ? std::nullopt : std::optional<std::int64_t>(now + config_.invite_ms);
    codes_[host.code] = host.id;
    send(host, {{"type", "invite"}, {"code", host.code}, {"inviteMs", config_.invite_ms}});
  } else if (type == "challenge") {
    Peer* agent = session_agent(host, message, true, false);
    if (!agent) return;
    auto nonce = message.find("nonce");
    auto salt = message.find("salt");
    if (nonce == message.end() || salt == message.end() || !nonce->is_string() || !salt->is_string() ||
        nonce->get_ref<const std::string&>().size() > kMaxTokenFieldBytes ||
        salt->get_ref<const std::string&>().size() > kMaxTokenFieldBytes) {
      return;
    }
    relay(host, *agent, {{"type", "challenge"}, {"id", host.id}, {"nonce", *nonce}, {"salt", *salt}});
  } else if (type == "auth-failed") {
    if (Peer* agent = session_agent(host, message, true, false)) {
      drop_agent(*agent, "auth-failed", "비밀번호 인증에 실패했습니다. 비밀번호를 확인하세요.");
    }
  } else if (type == "boot-authenticated") {
    Peer* agent = session_agent(host, message, true, false);
    if (!agent || host.pc_id.empty()) return;
    auto pu = message.find("providerUnavailable");
    wait_for_desktop(host, *agent, pu != message.end() && pu->is_boolean() && pu->get<bool>());
  } else if (type == "approve") {
    if (host.kind == HostKind::Standby) return;
    if (Peer* agent = session_agent(host, message, true, false)) admit_agent_to_session(host, *agent);
  } else if (type == "reject") {
    Peer* agent = session_agent(host, message, true, true);
    if (!agent) return;
    auto reason = message.find("reason");
    drop_agent(*agent, "rejected", reject_text(reason == message.end() ? nlohmann::json() : *reason));
  } else if (type == "signal") {
    if (host.kind == HostKind::Standby) return;
    Peer* agent = session_agent(host, message, false, true);
    auto description = message.find("description");
    if (!agent || description == message.end() || !description->is_object()) return;
    nlohmann::json out{{"type", "signal"}, {"from", host.id}, {"description", *description}};
    if (auto rr = message.find("relayRetry"); rr != message.end() && rr->is_boolean() && rr->get<bool>()) {
      out["relayRetry"] = true;
    }
    relay(host, *agent, out);
  } else if (type == "grant") {
    if (host.kind == HostKind::Standby) return;
    auto to = message.find("to");
    if (to == message.end()) return;
    nlohmann::json notice{{"type", "control"}};
    if (!to->is_null()) {
      Peer* holder = session_agent(host, message, false, true);
      if (!holder) return;
      notice["id"] = holder->id;
    }
    for (const auto& id : host.agents) {
      Peer* agent = find(id);
      if (agent && agent->state == AgentState::Admitted) relay(host, *agent, notice);
    }
  }
  // Anything else is not a host message: dropped.
}

void Hub::on_agent_message(Peer& agent, const std::string& type, const nlohmann::json& message) {
  if (type == "heartbeat") {
    echo_heartbeat(agent, message);
  } else if (type == "ice") {
    send_ice(agent);
  } else if (type == "proof") {
    if (agent.state != AgentState::Pending || !agent.announced) return;
    Peer* host = find(agent.host_id);
    if (!host || host->closing) return;
    if (!take_pending_relay(agent)) return;
    nlohmann::json out{{"type", "proof"}, {"id", agent.id}};
    auto proof = message.find("proof");
    if (proof != message.end() && proof->is_string() &&
        proof->get_ref<const std::string&>().size() <= kMaxTokenFieldBytes) {
      out["proof"] = *proof;
    }
    relay(agent, *host, out);
  } else if (type == "signal") {
    if (agent.state != AgentState::Admitted) return;
    Peer* host = find(agent.host_id);
    auto to = message.find("to");
    auto description = message.find("description");
    if (!host || host->closing || to == message.end() || !to->is_string() ||
        to->get_ref<const std::string&>() != host->id || description == message.end() ||
        !description->is_object()) {
      return;
    }
    relay(agent, *host, {{"type", "signal"}, {"from", agent.id}, {"description", *description}});
  }
  // Anything else is not an agent message: dropped.
}

void Hub::admit_agent_to_session(Peer& host, Peer& agent) {
  agent.state = AgentState::Admitted;
  send(host, {{"type", "ready"}, {"id", agent.id}});
  nlohmann::json ready{{"type", "ready"}, {"id", host.id}, {"console", host.kind == HostKind::Console}};
  if (!host.pc_id.empty()) ready["device"] = host.pc_id;
  if (host.name) ready["name"] = *host.name;
  send(agent, ready);
}

void Hub::wait_for_desktop(Peer& host, Peer& agent, bool provider_unavailable) {
  detach_from_host(agent);
  agent.state = AgentState::Waiting;
  agent.waiting_pc_id = host.pc_id;
  agent.deadline = clock_.mono_ms() + config_.host_wait_ms;
  waiting_[host.pc_id].push_back(agent.id);
  nlohmann::json notice{{"type", "host-waiting"}, {"id", host.id}, {"device", host.pc_id}};
  if (host.name) notice["name"] = *host.name;
  if (provider_unavailable) notice["providerUnavailable"] = true;
  send(agent, notice);
  auto it = pc_hosts_.find({HostKind::Window, host.pc_id});
  if (it != pc_hosts_.end()) {
    if (Peer* window = find(it->second); window && window->link && !window->closing) move_waiting_agents(*window);
  }
}

void Hub::move_waiting_agents(Peer& host) {
  if (host.closing) return;
  auto it = waiting_.find(host.pc_id);
  if (it == waiting_.end()) return;
  std::vector<std::string> ids = std::move(it->second);
  waiting_.erase(it);
  for (const auto& id : ids) {
    Peer* agent = find(id);
    if (!agent || agent->closing) continue;
    if (host.agents.size() >= config_.max_agents) {
      agent->state = AgentState::Pending;
      drop_agent(*agent, "full", "고객 PC에 이미 상담원 3명이 연결되어 있습니다.");
      continue;
    }
    agent->host_id = host.id;
    agent->waiting_pc_id.clear();
    agent->want_password = false;  // the proof was given to the boot host; the user approves now
    host.agents.push_back(agent->id);
    announce(host, *agent);
  }
}

void Hub::host_gone(Peer& host, bool replaced) {
  if (auto it = codes_.find(host.code); it != codes_.end() && it->second == host.id) codes_.erase(it);
  if (!host.pc_id.empty()) {
    auto key = std::make_pair(host.kind, host.pc_id);
    if (auto it = pc_hosts_.find(key); it != pc_hosts_.end() && it->second == host.id) pc_hosts_.erase(it);
  }
  bool interrupted = replaced || host.kind == HostKind::Standby || (host.recovery && !host.ended);
  std::vector<std::string> agents = std::move(host.agents);
  host.agents.clear();
  for (const auto& id : agents) {
    Peer* agent = find(id);
    if (!agent) continue;
    agent->host_id.clear();
    if (!agent->link) {
      // Still in its handshake: attach() closes it.
      continue;
    }
    if (interrupted) {
      send(*agent, {{"type", "interrupted"}});
      close_peer(*agent, kCloseRestart, "host connection lost");
    } else {
      send(*agent, {{"type", "left"}, {"id", host.id}});
      close_peer(*agent, kCloseNormal, "host left");
    }
  }
}

void Hub::on_closed(const std::string& peer_id) {
  auto it = peers_.find(peer_id);
  if (it == peers_.end()) return;
  std::unique_ptr<Peer> peer = std::move(it->second);
  peers_.erase(it);
  peer->closing = true;
  if (peer->role == Role::Host) {
    host_gone(*peer, false);
    return;
  }
  if (peer->state == AgentState::Waiting) {
    if (auto w = waiting_.find(peer->waiting_pc_id); w != waiting_.end()) {
      std::erase(w->second, peer->id);
      if (w->second.empty()) waiting_.erase(w);
    }
  }
  if (!peer->host_id.empty()) {
    if (Peer* host = find(peer->host_id)) {
      std::erase(host->agents, peer->id);
      if (peer->announced) send(*host, {{"type", "left"}, {"id", peer->id}});
    }
  }
}

void Hub::sweep() {
  std::int64_t now = clock_.mono_ms();
  std::vector<std::string> expired_approval, expired_wait;
  for (auto& [id, peer] : peers_) {
    if (peer->role != Role::Agent || peer->closing) continue;
    if (peer->state == AgentState::Pending && peer->announced && now >= peer->deadline) expired_approval.push_back(id);
    if (peer->state == AgentState::Waiting && now >= peer->deadline) expired_wait.push_back(id);
  }
  for (const auto& id : expired_approval) {
    Peer* agent = find(id);
    if (!agent) continue;
    if (Peer* host = find(agent->host_id)) send(*host, {{"type", "approval-expired"}, {"id", agent->id}});
    std::int64_t seconds = config_.approval_ms / 1000;
    drop_agent(*agent, "approval-expired",
               "고객이 " + std::to_string(seconds) + "초 안에 연결을 승인하지 않았습니다.");
  }
  for (const auto& id : expired_wait) {
    if (Peer* agent = find(id)) {
      drop_agent(*agent, "host-wait-expired", "고객 PC의 사용자 화면이 준비되지 않아 연결을 종료했습니다.");
    }
  }
  std::erase_if(codes_, [&](const auto& kv) {
    const Peer* host = find(kv.second);
    return !host || (host->code_expires && now >= *host->code_expires);
  });
}

void Hub::close_all(std::uint16_t code) {
  for (auto& [id, peer] : peers_) close_peer(*peer, code, "server stopping");
}

nlohmann::json Hub::state() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, peer] : peers_) {
    nlohmann::json p{{"id", id}, {"path", peer->path}, {"live", peer->link != nullptr && !peer->closing}};
    if (peer->role == Role::Host) {
      p["role"] = "host";
      p["kind"] = kind_name(peer->kind);
      if (peer->name) p["name"] = *peer->name;
      if (!peer->pc_id.empty()) p["pcid"] = peer->pc_id;
      if (!peer->code.empty()) p["code"] = peer->code;
      p["stable"] = peer->stable;
      p["agents"] = peer->agents;
    } else {
      p["role"] = "agent";
      p["name"] = peer->agent_name;
      p["host"] = peer->host_id;
      p["state"] = state_name(peer->state);
    }
    list.push_back(std::move(p));
  }
  return {{"peers", std::move(list)}};
}

Result<int> Hub::act(const nlohmann::json& spec) {
  auto action = get_string(spec, "action");
  if (!action) return fail(action.error());
  auto id = get_optional_string(spec, "id");
  auto path = get_optional_string(spec, "path");
  if (!id || !path) return fail("bad selector");
  static const std::set<std::string> kActions{"close",          "mute-heartbeat", "unmute-heartbeat",
                                              "stop-reading",   "resume-reading", "stop-writing",
                                              "resume-writing", "oversized",      "send"};
  if (!kActions.contains(*action)) return fail("unknown action");
  // Writing may be resumed on a connection that is closing: what it has queued still goes out.
  bool closing_ok = *action == "resume-writing";
  std::vector<Peer*> targets;
  for (auto& [pid, peer] : peers_) {
    if (!peer->link || (peer->closing && !closing_ok)) continue;
    if (*id && **id == pid) targets.push_back(peer.get());
    else if (!*id && *path && peer->path.starts_with(**path)) targets.push_back(peer.get());
  }
  for (Peer* peer : targets) {
    if (*action == "close") {
      auto code = get_optional_u64(spec, "code");
      std::uint64_t c = code && *code ? **code : kCloseNormal;
      if (c < 1000 || c > 4999) return fail("code must be 1000..4999");
      close_peer(*peer, static_cast<std::uint16_t>(c), "test");
    } else if (*action == "mute-heartbeat") {
      peer->faults.no_heartbeat_echo = true;
    } else if (*action == "unmute-heartbeat") {
      peer->faults.no_heartbeat_echo = false;
    } else if (*action == "stop-reading") {
      peer->link->set_reading(false);
    } else if (*action == "resume-reading") {
      peer->link->set_reading(true);
    } else if (*action == "stop-writing") {
      peer->link->set_writing(false);
    } else if (*action == "resume-writing") {
      peer->link->set_writing(true);
    } else if (*action == "oversized") {
      peer->link->send(std::string(peer->message_limit + 1, ' '));
    } else if (*action == "send") {
      auto text = get_string(spec, "text");
      if (!text) return fail(text.error());
      peer->link->send(*text);
    }
  }
  return static_cast<int>(targets.size());
}

}  // namespace tir::server
