// The monitor list of the customer PC: which displays are offered and in which order, how the
// display server's report becomes `Monitor` records with stable ids, and the program's lister.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/monitor.h"

namespace tir {

inline constexpr std::string_view kMonitorListFailedText = "Windows 모니터 목록을 읽을 수 없습니다.";

// Leaves out displays narrower or lower than 2 pixels and sorts the rest (stable): primary
// displays first, then by id compared byte by byte (a proper prefix first).
std::vector<Monitor> order_monitor_list(std::vector<Monitor> displays);

// One monitor as the display server reports it, in the server's order.
struct ReportedMonitor {
  std::string name;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool primary = false;
};

// Gives each reported monitor name a number the first time it is seen ("DISPLAY1",
// "DISPLAY2", ...); a name keeps its id for the life of the object, so an id never changes
// meaning. Thread-safe.
class MonitorIds {
 public:
  std::string id_for(const std::string& name);

 private:
  std::mutex mu_;
  std::map<std::string, std::uint32_t, std::less<>> numbers_;
  std::uint32_t next_ = 1;
};

// The monitor list from a server report: ids by name; the primary is the reported primary,
// else the monitor containing (0, 0), else the first listed; then ordered as above.
std::vector<Monitor> monitors_from_report(const std::vector<ReportedMonitor>& report, MonitorIds& ids);

// The display at `m`'s top-left corner is still exactly `m` (all six fields) in a list read
// just now.
bool monitor_still_at_corner(const std::vector<Monitor>& current, const Monitor& m);

// The desktop's monitor lister: the X server's RandR 1.5 monitors. Fails with "Windows 모니터
// 목록을 읽을 수 없습니다." when the display cannot be read. (The fixture environment lists the
// fixture monitors instead, without touching a display.)
MonitorLister x11_monitor_lister();

}  // namespace tir
