#include "server/faults.h"

#include <array>
#include <utility>

#include "base/json.h"

namespace tir::server {

namespace {
constexpr std::array<std::pair<std::string_view, FaultKind>, 11> kKinds{{
    {"upgrade-status", FaultKind::UpgradeStatus},
    {"upgrade-stall", FaultKind::UpgradeStall},
    {"reply-status", FaultKind::ReplyStatus},
    {"reply-stall", FaultKind::ReplyStall},
    {"withhold-joined", FaultKind::WithholdJoined},
    {"no-heartbeat-echo", FaultKind::NoHeartbeatEcho},
    {"stop-reading", FaultKind::StopReading},
    {"oversized", FaultKind::Oversized},
    {"close-after-joined", FaultKind::CloseAfterJoined},
    {"ice-unavailable", FaultKind::IceUnavailable},
    {"renew-unavailable", FaultKind::RenewUnavailable},
}};
}  // namespace

Result<Fault> parse_fault(const nlohmann::json& spec) {
  auto kind = get_string(spec, "kind");
  if (!kind) return fail(kind.error());
  Fault f;
  bool found = false;
  for (const auto& [name, k] : kKinds) {
    if (name == *kind) {
      f.kind = k;
      found = true;
    }
  }
  if (!found) return fail("unknown fault kind");
  if (auto p = get_optional_string(spec, "path"); !p) return fail(p.error());
  else if (*p) f.path = **p;
  if (auto c = get_optional_i64(spec, "count"); !c) return fail(c.error());
  else if (*c) {
    if (**c < -1 || **c == 0 || **c > 1'000'000) return fail("count must be -1 or 1..1000000");
    f.count = static_cast<int>(**c);
  }
  if (auto s = get_optional_u64(spec, "status"); !s) return fail(s.error());
  else if (*s) {
    if (**s < 100 || **s > 599) return fail("status must be 100..599");
    f.status = static_cast<int>(**s);
  }
  if (auto c = get_optional_u64(spec, "code"); !c) return fail(c.error());
  else if (*c) {
    if (**c < 1000 || **c > 4999) return fail("code must be 1000..4999");
    f.code = static_cast<int>(**c);
  }
  if (auto b = get_optional_string(spec, "body"); !b) return fail(b.error());
  else if (*b) f.body = **b;
  return f;
}

std::optional<Fault> FaultTable::take(FaultKind kind, std::string_view path) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind != kind || !path.starts_with(it->path)) continue;
    Fault out = *it;
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return out;
  }
  return std::nullopt;
}

}  // namespace tir::server
