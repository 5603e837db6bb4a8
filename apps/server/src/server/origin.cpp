#include "server/origin.h"

#include <algorithm>
#include <charconv>

#include <boost/url/parse.hpp>

namespace tir::server {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool reg_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<std::string> normalize_authority(std::string_view host_header, int default_port) {
  if (host_header.empty() || host_header.size() > 255) return std::nullopt;
  auto parsed = boost::urls::parse_authority(host_header);
  if (!parsed || parsed->has_userinfo()) return std::nullopt;
  std::string host;
  switch (parsed->host_type()) {
    case boost::urls::host_type::name: {
      host = lower(parsed->encoded_host());
      if (host.empty() || !std::all_of(host.begin(), host.end(), reg_name_char)) return std::nullopt;
      break;
    }
    case boost::urls::host_type::ipv4:
      host = std::string(parsed->encoded_host());
      break;
    case boost::urls::host_type::ipv6:
      host = "[";
      host += lower(parsed->host_ipv6_address().to_string());
      host += "]";
      if (lower(parsed->encoded_host()) != host) return std::nullopt;  // only the canonical form
      break;
    default:
      return std::nullopt;
  }
  std::string out = host;
  if (parsed->has_port() && !parsed->port().empty()) {
    std::string_view port = parsed->port();
    int value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || p != port.data() + port.size() || value < 1 || value > 65535) return std::nullopt;
    if (value != default_port) out += ":" + std::to_string(value);
  }
  return out;
}

Result<std::string> normalize_origin(std::string_view origin) {
  auto parsed = boost::urls::parse_absolute_uri(origin);
  if (!parsed) return fail("origin is not an absolute URL");
  std::string scheme = lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return fail("origin scheme must be http or https");
  if (parsed->has_query() || parsed->has_fragment() || (!parsed->encoded_path().empty() && parsed->encoded_path() != "/")) {
    return fail("origin must not have a path, query or fragment");
  }
  auto authority = normalize_authority(parsed->encoded_authority(), scheme == "https" ? 443 : 80);
  if (!authority) return fail("origin host is not valid");
  return scheme + "://" + *authority;
}

std::optional<std::string> request_origin(bool tls, std::string_view host_header,
                                          const std::vector<std::string>& public_origins) {
  if (public_origins.empty()) {
    auto authority = normalize_authority(host_header, tls ? 443 : 80);
    if (!authority) return std::nullopt;
    return std::string(tls ? "https://" : "http://") + *authority;
  }
  for (const auto& origin : public_origins) {
    bool https = origin.starts_with("https://");
    auto authority = normalize_authority(host_header, https ? 443 : 80);
    if (authority && origin.substr(origin.find("://") + 3) == *authority) return origin;
  }
  return std::nullopt;
}

}  // namespace tir::server
