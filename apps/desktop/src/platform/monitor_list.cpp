#include "platform/monitor_list.h"

#include <algorithm>

namespace tir {

std::vector<Monitor> order_monitor_list(std::vector<Monitor> displays) {
  std::erase_if(displays, [](const Monitor& m) { return m.width < 2 || m.height < 2; });
  std::stable_sort(displays.begin(), displays.end(), [](const Monitor& a, const Monitor& b) {
    if (a.primary != b.primary) return a.primary;
    // std::string compares as unsigned bytes, a proper prefix first.
    return a.id < b.id;
  });
  return displays;
}

std::string MonitorIds::id_for(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = numbers_.find(name);
  if (it == numbers_.end()) it = numbers_.emplace(name, next_++).first;
  return "DISPLAY" + std::to_string(it->second);
}

std::vector<Monitor> monitors_from_report(const std::vector<ReportedMonitor>& report, MonitorIds& ids) {
  std::vector<Monitor> out;
  out.reserve(report.size());
  for (const ReportedMonitor& r : report) {
    std::string id = ids.id_for(r.name);
    if (r.width < 2 || r.height < 2) continue;
    out.push_back(Monitor{std::move(id), r.width, r.height, r.left, r.top, r.primary});
  }
  const bool has_primary = std::any_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
  if (!has_primary && !out.empty()) {
    auto at_origin = std::find_if(out.begin(), out.end(), [](const Monitor& m) {
      return m.left <= 0 && m.top <= 0 && static_cast<std::int64_t>(m.left) + m.width > 0 &&
             static_cast<std::int64_t>(m.top) + m.height > 0;
    });
    (at_origin != out.end() ? *at_origin : out.front()).primary = true;
  }
  return order_monitor_list(std::move(out));
}

bool monitor_still_at_corner(const std::vector<Monitor>& current, const Monitor& m) {
  // A listed monitor equal to `m` covers its corner; a different one there means it changed.
  return std::find(current.begin(), current.end(), m) != current.end();
}

}  // namespace tir
