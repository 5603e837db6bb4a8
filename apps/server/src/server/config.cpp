#include "server/config.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "base/json.h"
#include "server/origin.h"

namespace tir::server {

namespace {

struct Option {
  bool flag = false;        // takes no value
  bool repeatable = false;  // may be given several times (JSON: an array)
  std::function<Status(ServerConfig&, const std::string&)> set;
};

Result<std::int64_t> to_int(const std::string& text, std::int64_t min, std::int64_t max) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max) {
    return fail("expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return v;
}

template <class T>
std::function<Status(ServerConfig&, const std::string&)> int_setter(T ServerConfig::*field, std::int64_t min,
                                                                     std::int64_t max) {
  return [=](ServerConfig& c, const std::string& v) -> Status {
    auto n = to_int(v, min, max);
    if (!n) return fail(n.error());
    c.*field = static_cast<T>(*n);
    return {};
  };
}

template <class T>
std::function<Status(ServerConfig&, const std::string&)> hub_int(T HubConfig::*field, std::int64_t min,
                                                                  std::int64_t max) {
  return [=](ServerConfig& c, const std::string& v) -> Status {
    auto n = to_int(v, min, max);
    if (!n) return fail(n.error());
    c.hub.*field = static_cast<T>(*n);
    return {};
  };
}

std::function<Status(ServerConfig&, const std::string&)> text_setter(std::string ServerConfig::*field) {
  return [=](ServerConfig& c, const std::string& v) -> Status {
    c.*field = v;
    return {};
  };
}

const std::map<std::string, Option>& options() {
  static const std::map<std::string, Option> table{
      {"listen", {false, false, text_setter(&ServerConfig::listen)}},
      {"port", {false, false, int_setter(&ServerConfig::port, 0, 65535)}},
      {"port-file", {false, false, text_setter(&ServerConfig::port_file)}},
      {"tls-cert", {false, false, text_setter(&ServerConfig::tls_cert)}},
      {"tls-key", {false, false, text_setter(&ServerConfig::tls_key)}},
      {"public-origin",
       {false, true,
        [](ServerConfig& c, const std::string& v) -> Status {
          auto o = normalize_origin(v);
          if (!o) return fail(o.error());
          c.public_origins.push_back(*o);
          return {};
        }}},
      {"accounts", {false, false, text_setter(&ServerConfig::accounts)}},
      {"token-ttl-s", {false, false, int_setter(&ServerConfig::token_ttl_s, 1, 365LL * 86400)}},
      {"approval-ms", {false, false, hub_int(&HubConfig::approval_ms, 1, 3'600'000)}},
      {"invite-ms", {false, false, hub_int(&HubConfig::invite_ms, 1, 86'400'000)}},
      {"host-wait-ms", {false, false, hub_int(&HubConfig::host_wait_ms, 1, 86'400'000)}},
      {"max-agents", {false, false, hub_int(&HubConfig::max_agents, 1, 100)}},
      {"login-flood",
       {false, false,
        [](ServerConfig& c, const std::string& v) -> Status {
          auto n = to_int(v, 1, 1'000'000);
          if (!n) return fail(n.error());
          c.login.flood_per_minute = static_cast<int>(*n);
          return {};
        }}},
      {"lockout-failures",
       {false, false,
        [](ServerConfig& c, const std::string& v) -> Status {
          auto n = to_int(v, 1, 1000);
          if (!n) return fail(n.error());
          c.login.lockout_failures = static_cast<int>(*n);
          return {};
        }}},
      {"lockout-s",
       {false, false,
        [](ServerConfig& c, const std::string& v) -> Status {
          auto n = to_int(v, 1, 86'400);
          if (!n) return fail(n.error());
          c.login.lockout_ms = *n * 1000;
          return {};
        }}},
      {"stun-url",
       {false, true,
        [](ServerConfig& c, const std::string& v) -> Status {
          if (!v.starts_with("stun:")) return fail("a STUN URL begins with stun:");
          c.hub.ice.stun_urls.push_back(v);
          return {};
        }}},
      {"turn-url",
       {false, true,
        [](ServerConfig& c, const std::string& v) -> Status {
          if (!v.starts_with("turn:") && !v.starts_with("turns:")) return fail("a TURN URL begins with turn:");
          c.hub.ice.turn_urls.push_back(v);
          return {};
        }}},
      {"turn-secret-file", {false, false, text_setter(&ServerConfig::turn_secret_file)}},
      {"turn-ttl-s",
       {false, false,
        [](ServerConfig& c, const std::string& v) -> Status {
          auto n = to_int(v, 60, 7 * 86'400);
          if (!n) return fail(n.error());
          c.hub.ice.turn_ttl_s = *n;
          return {};
        }}},
      {"send-queue", {false, false, hub_int(&HubConfig::send_queue, 8, 100'000)}},
      {"pending-relay-per-s", {false, false, hub_int(&HubConfig::pending_relay_per_s, 1, 100'000)}},
      {"max-connections", {false, false, int_setter(&ServerConfig::max_connections, 1, 1'000'000)}},
      {"max-per-address", {false, false, int_setter(&ServerConfig::max_per_address, 1, 1'000'000)}},
      {"request-timeout-ms", {false, false, int_setter(&ServerConfig::request_timeout_ms, 100, 3'600'000)}},
      {"message-timeout-ms", {false, false, int_setter(&ServerConfig::message_timeout_ms, 100, 3'600'000)}},
      {"test-controls",
       {true, false,
        [](ServerConfig& c, const std::string& v) -> Status {
          c.test_controls = v != "false";
          return {};
        }}},
      {"manual-clock",
       {true, false,
        [](ServerConfig& c, const std::string& v) -> Status {
          c.manual_clock = v != "false";
          return {};
        }}},
  };
  return table;
}

Status apply_file(ServerConfig& config, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the config file");
  std::ostringstream ss;
  ss << in.rdbuf();
  auto doc = parse_json_strict(ss.str(), {.max_depth = 4});
  if (!doc) return fail(Error("config file").with_cause(doc.error()));
  if (!doc->is_object()) return fail("config file: not a JSON object");
  for (const auto& [key, value] : doc->items()) {
    auto it = options().find(key);
    if (it == options().end()) return fail("config file: unknown setting \"" + key + "\"");
    std::vector<std::string> values;
    auto one = [&](const nlohmann::json& v) -> Status {
      if (v.is_string()) values.push_back(v.get<std::string>());
      else if (v.is_number_integer()) values.push_back(std::to_string(v.get<std::int64_t>()));
      else if (v.is_boolean()) values.push_back(v.get<bool>() ? "true" : "false");
      else return fail("config file: \"" + key + "\" has a value of the wrong kind");
      return {};
    };
    if (value.is_array() && it->second.repeatable) {
      for (const auto& v : value) {
        if (auto st = one(v); !st) return st;
      }
    } else if (auto st = one(value); !st) {
      return st;
    }
    for (const auto& v : values) {
      if (it->second.flag && v == "false") continue;
      if (auto st = it->second.set(config, v); !st) {
        return fail(Error("config file: \"" + key + "\"").with_cause(st.error()));
      }
    }
  }
  return {};
}

}  // namespace

Result<ServerConfig> parse_server_args(const std::vector<std::string>& args) {
  ServerConfig config;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config") {
      if (i + 1 >= args.size()) return fail("--config needs a file");
      if (auto st = apply_file(config, args[i + 1]); !st) return fail(st.error());
    }
  }
  // Repeatable settings given on the command line replace those of the file.
  std::map<std::string, bool> cleared;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--config") {
      ++i;
      continue;
    }
    if (!arg.starts_with("--")) return fail("unexpected argument: " + arg);
    std::string name = arg.substr(2);
    std::string value;
    bool inline_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    auto it = options().find(name);
    if (it == options().end()) return fail("unknown option: --" + name);
    if (!it->second.flag && !inline_value) {
      if (i + 1 >= args.size()) return fail("--" + name + " needs a value");
      value = args[++i];
    } else if (it->second.flag && !inline_value) {
      value = "true";
    }
    if (it->second.repeatable && !cleared[name]) {
      cleared[name] = true;
      if (name == "public-origin") config.public_origins.clear();
      if (name == "stun-url") config.hub.ice.stun_urls.clear();
      if (name == "turn-url") config.hub.ice.turn_urls.clear();
    }
    if (auto st = it->second.set(config, value); !st) return fail(Error("--" + name).with_cause(st.error()));
  }
  if (config.tls_cert.empty() != config.tls_key.empty()) return fail("--tls-cert and --tls-key go together");
  if (config.manual_clock && !config.test_controls) return fail("--manual-clock needs --test-controls");
  return config;
}

std::string server_usage() {
  return "usage: tirnavelo-server [serve] [--config FILE] [--listen ADDR] [--port N] [--port-file PATH]\n"
         "         [--tls-cert PEM --tls-key PEM] [--public-origin ORIGIN]... [--accounts FILE]\n"
         "         [--token-ttl-s N] [--approval-ms N] [--invite-ms N] [--host-wait-ms N] [--max-agents N]\n"
         "         [--login-flood N] [--lockout-failures N] [--lockout-s N]\n"
         "         [--stun-url URL]... [--turn-url URL]... [--turn-secret-file FILE] [--turn-ttl-s N]\n"
         "         [--send-queue N] [--pending-relay-per-s N] [--max-connections N] [--max-per-address N]\n"
         "         [--request-timeout-ms N] [--message-timeout-ms N] [--test-controls [--manual-clock]]\n"
         "       tirnavelo-server add-agent --accounts FILE --email E --name N [--iterations N] [--replace]\n"
         "         (the password is read from standard input)\n";
}

}  // namespace tir::server
