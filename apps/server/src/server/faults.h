// Faults that tests arm through the test controls: each applies to the next `count` matching
// requests or messages (or to all of them with count -1) whose path starts with `path`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tir::server {

enum class FaultKind {
  UpgradeStatus,     // answer a WebSocket upgrade with `status`
  UpgradeStall,      // read the upgrade request and never answer
  ReplyStatus,       // answer a sign-in API request with `status` (and `body`)
  ReplyStall,        // read a sign-in API request and never answer
  WithholdJoined,    // accept the upgrade but never send "joined"
  NoHeartbeatEcho,   // accept, but never echo heartbeats
  StopReading,       // accept, send "joined", then stop reading the connection
  Oversized,         // send one message over the connection's size limit after "joined"
  CloseAfterJoined,  // close with `code` right after "joined"
  IceUnavailable,    // answer "ice" with the relay-unavailable error
  RenewUnavailable,  // answer "renew-invite" with "renew-unavailable"
};

struct Fault {
  FaultKind kind = FaultKind::UpgradeStatus;
  std::string path;  // prefix of the request path; empty matches every path
  int count = 1;     // -1: until cleared
  int status = 500;
  int code = 1000;
  std::string body;
};

// Reads {"kind", "path", "count", "status", "code", "body"}.
Result<Fault> parse_fault(const nlohmann::json& spec);

class FaultTable {
 public:
  void arm(Fault fault) { faults_.push_back(std::move(fault)); }
  void clear() { faults_.clear(); }
  bool empty() const { return faults_.empty(); }
  // The first armed fault of this kind matching the path; its count is used up by one.
  std::optional<Fault> take(FaultKind kind, std::string_view path);

 private:
  std::vector<Fault> faults_;
};

// The faults that apply to one WebSocket connection from its start.
struct ConnectionFaults {
  bool withhold_joined = false;
  bool no_heartbeat_echo = false;
  bool stop_reading = false;
  bool oversized = false;
  std::optional<int> close_after_joined;
};

}  // namespace tir::server
