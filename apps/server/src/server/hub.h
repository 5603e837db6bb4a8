// The signaling hub: admission of WebSocket requests, peer ids, sessions (one host and its
// agents), routing with sender stamping, the server's own notices and the expiry sweep.
//
// The hub knows nothing of sockets: each connection is a Link that queues text frames and
// closes after what it has queued. All calls come from one thread (the server's I/O thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/auth.h"
#include "server/clock.h"
#include "server/faults.h"
#include "server/ice.h"

namespace tir::server {

// One live WebSocket connection as the hub drives it.
class Link {
 public:
  virtual ~Link() = default;
  // Queues one text frame (sent in order). The hub decides beforehand whether the queue may
  // grow (see queued()).
  virtual void send(std::string text) = 0;
  // Frames queued and not yet written.
  virtual std::size_t queued() const = 0;
  // Sends a close frame with the code once everything queued before it has been written.
  virtual void close(std::uint16_t code, std::string reason) = 0;
  // Ends the connection at once, without a close frame (a reader that does not keep up).
  virtual void drop() = 0;
  // Stops or resumes reading from the connection (test controls).
  virtual void set_reading(bool reading) = 0;
  // Stops or resumes writing to the connection; frames queue up meanwhile (test controls).
  virtual void set_writing(bool writing) = 0;
};

inline constexpr std::size_t kMessageLimit = 131'072;
inline constexpr std::size_t kStandbyMessageLimit = 16'384;
// Room kept in every send queue for the server's own notices beyond what relayed messages may
// fill, so that a receiver still learns what happened to a sender that was closed for flooding.
inline constexpr std::size_t kNoticeReserve = 32;

// Close codes the hub uses.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseGoingAway = 1001;
inline constexpr std::uint16_t kCloseUnsupported = 1003;
inline constexpr std::uint16_t kCloseInvalidPayload = 1007;
inline constexpr std::uint16_t kClosePolicy = 1008;
inline constexpr std::uint16_t kCloseTooBig = 1009;
inline constexpr std::uint16_t kCloseInternal = 1011;
inline constexpr std::uint16_t kCloseRestart = 1012;
inline constexpr std::uint16_t kCloseReplaced = 4000;

struct HubConfig {
  std::int64_t approval_ms = 90'000;
  std::int64_t invite_ms = 600'000;
  std::int64_t host_wait_ms = 600'000;
  std::int64_t renew_holdoff_ms = 10'000;
  std::size_t max_agents = 3;
  // Relayed messages one connection's queue may hold; beyond that the sender is closed.
  std::size_t send_queue = 256;
  // Messages per second an agent not yet admitted may have relayed to its host; more are dropped.
  std::size_t pending_relay_per_s = 10;
  IceConfig ice;
};

struct UpgradeRequest {
  std::string target;                        // request target: path and query
  std::optional<std::string> authorization;  // the Authorization header value, when present
  bool authorization_repeated = false;
};

struct Admission {
  int status = 0;            // 101: go on with the handshake; otherwise the HTTP status to answer
  std::string peer_id;       // with 101
  std::size_t message_limit = kMessageLimit;
};

// PC ID of a host credential: "D-" + hex of the first 12 bytes of SHA-256 over the text.
std::string pc_id_for_credential(std::string_view credential);

class Hub {
 public:
  enum class Role { Host, Agent };
  enum class HostKind { Window, Console, Standby };
  enum class AgentState { Pending, Waiting, Admitted };

  Hub(const Clock& clock, const TokenStore& tokens, HubConfig config);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Decides a WebSocket request. With 101 the peer is reserved (it counts towards limits and
  // holds its code) until attach() or abandon().
  Admission admit(const UpgradeRequest& request, ConnectionFaults faults = {});
  // The handshake succeeded: the peer goes live and gets "joined".
  void attach(const std::string& peer_id, std::shared_ptr<Link> link);
  // The handshake failed after admit().
  void abandon(const std::string& peer_id);
  // One received text frame.
  void on_text(const std::string& peer_id, std::string_view text);
  // The connection has ended (any reason); the peer is forgotten.
  void on_closed(const std::string& peer_id);
  // Applies every expiry that is due (approval, host wait, codes).
  void sweep();
  // Closes every connection (server shutdown).
  void close_all(std::uint16_t code);

  void set_turn_secret(SecretString secret) { turn_secret_ = std::move(secret); }

  // Test controls.
  FaultTable& faults() { return faults_; }
  // Faults that apply to a peer admitted a moment ago (before attach()).
  void set_faults(const std::string& peer_id, const ConnectionFaults& faults);
  nlohmann::json state() const;
  // Applies an action to the peer `id`, or to every live peer whose path starts with `path`.
  // Returns how many peers it reached, or an error for an unknown action.
  Result<int> act(const nlohmann::json& spec);

  std::size_t peer_count() const { return peers_.size(); }
  const HubConfig& config() const { return config_; }

 private:
  struct Peer;

  Peer* find(const std::string& id);
  const Peer* find(const std::string& id) const;
  // The server's own notices: a receiver whose queue is full even with the notice reserve is
  // dropped as a slow reader.
  void send(Peer& peer, const nlohmann::json& message);
  void send_text(Peer& peer, std::string text);
  // A message carrying what `from` wrote, stamped with its id. When it would not fit the
  // receiver's message limit (1009) or its queue is full of relayed messages (1008), the sender
  // is closed; the receiver keeps its connection.
  void relay(Peer& from, Peer& to, const nlohmann::json& message);
  // Counts one relay of an agent that is not admitted; false when its rate is used up.
  bool take_pending_relay(Peer& agent);
  void close_peer(Peer& peer, std::uint16_t code, std::string_view reason);

  Admission admit_host(const UpgradeRequest& request, std::string_view path, std::string_view query,
                       HostKind kind, const ConnectionFaults& faults);
  Admission admit_agent(const UpgradeRequest& request, std::string_view target, std::string_view query,
                        const ConnectionFaults& faults);
  Peer* host_for_pc_id(const std::string& pc_id);
  std::size_t agents_for(const Peer& host) const;
  Result<std::string> new_code();
  std::string new_peer_id();

  void on_host_message(Peer& host, const std::string& type, const nlohmann::json& message);
  void on_agent_message(Peer& agent, const std::string& type, const nlohmann::json& message);
  void echo_heartbeat(Peer& peer, const nlohmann::json& message);
  void send_ice(Peer& peer);
  // An agent of this host that the host has been told about, in one of the given states.
  Peer* session_agent(Peer& host, const nlohmann::json& message, bool pending_ok, bool admitted_ok);
  // Ends an agent's join with an "error" notice and a close; its host is not told "left".
  void drop_agent(Peer& agent, std::string_view code, std::string_view message);
  void detach_from_host(Peer& agent);
  void announce(Peer& host, Peer& agent);
  void admit_agent_to_session(Peer& host, Peer& agent);
  void wait_for_desktop(Peer& host, Peer& agent, bool provider_unavailable);
  void move_waiting_agents(Peer& host);
  void host_gone(Peer& host, bool replaced);
  void apply_connection_faults(Peer& peer);

  const Clock& clock_;
  const TokenStore& tokens_;
  HubConfig config_;
  SecretString turn_secret_;
  FaultTable faults_;
  std::unordered_map<std::string, std::unique_ptr<Peer>> peers_;
  std::unordered_map<std::string, std::string> codes_;  // live code → host id
  std::map<std::pair<HostKind, std::string>, std::string> pc_hosts_;  // (kind, PC ID) → host id
  std::unordered_map<std::string, std::vector<std::string>> waiting_;  // PC ID → agent ids
};

}  // namespace tir::server
