#include "platform/system_services.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/os_error.h"

#ifndef TIR_TEST_SYSTEM_BUILD
#define TIR_TEST_SYSTEM_BUILD 0
#endif

namespace tir {

namespace {

template <class T>
std::optional<T> parse_number(std::string_view s) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(std::move(w));
  return out;
}

// The effective user of a process, from /proc/<pid>/status ("Uid: real effective saved fs").
std::optional<std::uint32_t> effective_uid(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Uid:")) continue;
    auto w = words(line.substr(4));
    if (w.size() < 2) return std::nullopt;
    return parse_number<std::uint32_t>(w[1]);
  }
  return std::nullopt;
}

struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&e); }
};

Error bus_failure(int r) { return Error("systemd에 서비스 상태를 물을 수 없습니다.").with_cause(os_error_text(-r)); }

Result<std::optional<ServiceProcess>> systemd_service(std::string_view name) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) return fail(bus_failure(r));
  struct Unref {
    sd_bus* b;
    ~Unref() { sd_bus_flush_close_unref(b); }
  } unref{bus};
  const std::string unit = std::string(name) + ".service";
  constexpr const char* kDest = "org.freedesktop.systemd1";
  BusError err;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus, kDest, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "GetUnit",
                         &err.e, &reply, "s", unit.c_str());
  if (r < 0) {
    if (sd_bus_error_has_name(&err.e, "org.freedesktop.systemd1.NoSuchUnit")) return std::nullopt;
    return fail(bus_failure(r));
  }
  const char* object = nullptr;
  r = sd_bus_message_read(reply, "o", &object);
  std::string path = r >= 0 && object ? object : "";
  sd_bus_message_unref(reply);
  if (r < 0) return fail(bus_failure(r));
  char* state = nullptr;
  r = sd_bus_get_property_string(bus, kDest, path.c_str(), "org.freedesktop.systemd1.Unit", "ActiveState", &err.e,
                                 &state);
  if (r < 0) return fail(bus_failure(r));
  const bool active = std::string_view(state) == "active";
  std::free(state);
  if (!active) return std::nullopt;
  std::uint32_t pid = 0;
  r = sd_bus_get_property_trivial(bus, kDest, path.c_str(), "org.freedesktop.systemd1.Service", "MainPID", &err.e,
                                  'u', &pid);
  if (r < 0) return fail(bus_failure(r));
  ServiceProcess out{pid, 0};
  if (pid != 0) {
    auto uid = effective_uid(pid);
    if (!uid) return ServiceProcess{0, 0};  // gone in between: as good as no process
    out.uid = *uid;
  }
  return out;
}

std::optional<std::string> login_string(int (*get)(const char*, char**), const char* session) {
  char* v = nullptr;
  if (get(session, &v) < 0 || !v) return std::nullopt;
  std::string s(v);
  std::free(v);
  return s;
}

Result<std::optional<ConsoleSession>> login_console() {
  char* session = nullptr;
  uid_t uid = 0;
  const int r = sd_seat_get_active("seat0", &session, &uid);
  if (r < 0 || !session) return std::nullopt;
  const std::string id(session);
  std::free(session);
  const auto type = login_string(sd_session_get_type, id.c_str());
  const auto cls = login_string(sd_session_get_class, id.c_str());
  const auto display = login_string(sd_session_get_display, id.c_str());
  if (type != "x11" || !(cls == "user" || cls == "greeter") || !display) return std::nullopt;
  if (sd_session_is_remote(id.c_str()) > 0) return std::nullopt;
  const auto n = local_display_number(*display);
  if (!n) return std::nullopt;
  return ConsoleSession{id, uid, *display, *n};
}

#if TIR_TEST_SYSTEM_BUILD
std::optional<std::string> test_system_dir() {
  auto dir = env_var("TIR_TEST_SYSTEM");
  if (!dir || dir->empty()) return std::nullopt;
  return dir;
}

Result<std::optional<ServiceProcess>> file_service(const std::string& dir, std::string_view name) {
  std::ifstream in(dir + "/services");
  if (!in) return std::nullopt;
  for (std::string line; std::getline(in, line);) {
    auto w = words(line);
    if (w.size() != 3 || w[0] != name) continue;
    auto pid = parse_number<std::uint32_t>(w[1]);
    auto uid = parse_number<std::uint32_t>(w[2]);
    if (!pid || !uid) continue;
    return ServiceProcess{*pid, *uid};
  }
  return std::nullopt;
}

Result<std::optional<ConsoleSession>> file_console(const std::string& dir) {
  std::ifstream in(dir + "/console");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  auto w = words(line);
  if (w.size() != 3) return std::nullopt;
  auto uid = parse_number<std::uint32_t>(w[1]);
  auto n = local_display_number(w[2]);
  if (!uid || !n) return std::nullopt;
  return ConsoleSession{w[0], *uid, w[2], *n};
}
#endif

}  // namespace

std::optional<std::uint32_t> local_display_number(std::string_view display) {
  if (!display.starts_with(':') || display.size() > 11) return std::nullopt;
  const std::string_view digits = display.substr(1);
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return parse_number<std::uint32_t>(digits);
}

Result<std::optional<ServiceProcess>> query_service_process(std::string_view name) {
#if TIR_TEST_SYSTEM_BUILD
  if (auto dir = test_system_dir()) return file_service(*dir, name);
#endif
  return systemd_service(name);
}

Result<std::optional<ConsoleSession>> active_console_session() {
#if TIR_TEST_SYSTEM_BUILD
  if (auto dir = test_system_dir()) return file_console(*dir);
#endif
  return login_console();
}

}  // namespace tir
