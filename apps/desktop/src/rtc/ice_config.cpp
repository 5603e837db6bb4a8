#include "rtc/ice_config.h"

#include <cstdlib>
#include <cstring>

#include "base/form.h"

namespace tir {

Result<std::vector<IceServer>> parse_ice_servers(const nlohmann::json& servers) {
  std::vector<IceServer> out;
  if (!servers.is_array()) return out;
  for (const auto& el : servers) {
    static const nlohmann::json kNull;
    const nlohmann::json& urls = (el.is_object() && el.contains("urls")) ? el.at("urls") : kNull;
    IceServer s;
    try {
      s.urls = urls.get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& e) {
      return fail(Error("ICE 서버 목록을 읽을 수 없습니다.").with_cause(e.what()));
    }
    if (el.is_object()) {
      if (auto it = el.find("username"); it != el.end() && it->is_string()) s.username = it->get<std::string>();
      if (auto it = el.find("credential"); it != el.end() && it->is_string()) {
        s.credential.assign(ByteView(it->get_ref<const std::string&>()));
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

bool env_flag_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

bool relay_only_from_env() { return env_flag_is_one("TIR_RELAY_ONLY"); }

bool loopback_only_from_env() {
#ifdef TIRNAVELO_TEST_SERVER
  return env_flag_is_one("TIR_ICE_LOOPBACK_ONLY");
#else
  return false;
#endif
}

namespace {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host_port;
  std::string query;   // without '?'
};

std::optional<ParsedUrl> split_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ParsedUrl p;
  for (char c : url.substr(0, colon)) p.scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest.find_first_of("@/ ") != std::string_view::npos) return std::nullopt;
  p.host_port = std::string(rest);
  return p;
}

// Adds the default port when the host has none ("[::1]" and "host" forms).
std::string with_port(const std::string& host_port, const char* port) {
  bool has_port;
  if (host_port.front() == '[') {
    const auto close = host_port.find(']');
    has_port = close != std::string::npos && close + 1 < host_port.size() && host_port[close + 1] == ':';
  } else {
    has_port = host_port.find(':') != std::string::npos;
  }
  return has_port ? host_port : host_port + ":" + port;
}

}  // namespace

TransportIceConfig to_transport_config(const std::vector<IceServer>& servers) {
  TransportIceConfig cfg;
  for (const auto& s : servers) {
    for (const auto& url : s.urls) {
      auto p = split_url(url);
      if (!p) {
        ++cfg.ignored_urls;
        continue;
      }
      if (p->scheme == "stun") {
        if (!cfg.stun) cfg.stun = "stun://" + with_port(p->host_port, "3478");
        continue;
      }
      if (p->scheme != "turn" && p->scheme != "turns") {
        ++cfg.ignored_urls;
        continue;
      }
      SecretString u;
      u.append(ByteView(p->scheme));
      u.append(ByteView("://"));
      percent_encode_append(u, s.username);
      u.push_back(':');
      percent_encode_append(u, s.credential.view());
      u.push_back('@');
      u.append(ByteView(with_port(p->host_port, p->scheme == "turns" ? "5349" : "3478")));
      if (!p->query.empty()) {
        u.push_back('?');
        u.append(ByteView(p->query));
      }
      cfg.turn.push_back(std::move(u));
    }
  }
  return cfg;
}

}  // namespace tir
