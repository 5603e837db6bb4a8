#include "base/signaling_url.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/utf8.h"

#ifndef TIR_DEFAULT_SIGNALING_URL
#error "TIR_DEFAULT_SIGNALING_URL must be defined by the build"
#endif
#ifndef TIR_TEST_SERVER_BUILD
#define TIR_TEST_SERVER_BUILD 0
#endif

namespace tir {
namespace {

// ---- white space -------------------------------------------------------------------

// Unicode White_Space, plus the C0 controls that a URL parser drops at both ends.
bool is_trimmed_code_point(char32_t c) { return c <= 0x20 || is_unicode_white_space(c); }

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const Utf8Char c = utf8_decode(s);
    if (c.size == 0 || !is_trimmed_code_point(c.code_point)) break;
    s.remove_prefix(c.size);
  }
  while (!s.empty()) {
    const Utf8Char c = utf8_decode_last(s);
    if (c.size == 0 || !is_trimmed_code_point(c.code_point)) break;
    s.remove_suffix(c.size);
  }
  return s;
}

// ---- small ASCII helpers -----------------------------------------------------------

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Schemes whose authority and path follow the special rules of the URL Standard.
std::optional<std::uint16_t> special_default_port(std::string_view scheme) {
  if (scheme == "ws" || scheme == "http") return 80;
  if (scheme == "wss" || scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Error unreadable(std::string cause) { return Error(std::string(kUrlUnreadableText)).with_cause(std::move(cause)); }

// ---- hosts -------------------------------------------------------------------------

bool is_forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[':
    case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned d;
    if (is_digit(c)) d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate: too large either way
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Whether a domain is to be read as an IPv4 address: its last label (a final empty
// label ignored) is a number.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(unreadable("IPv4 address has too many parts"));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::unexpected(unreadable("invalid IPv4 address"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(unreadable("invalid IPv4 address"));
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(unreadable("invalid IPv4 address"));
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>((ipv4 >> 24) & 0xFF),
                static_cast<unsigned>((ipv4 >> 16) & 0xFF), static_cast<unsigned>((ipv4 >> 8) & 0xFF),
                static_cast<unsigned>(ipv4 & 0xFF));
  return std::string(buf);
}

// The compressed IPv6 form: lower-case hex pieces without leading zeros, the first
// longest run of two or more zero pieces written as "::".
std::string serialize_ipv6(const std::array<unsigned char, 16>& bytes) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  int compress = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) best_len = j - i, compress = i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const unsigned piece = pieces[static_cast<std::size_t>(i)];
    if (ignore0 && piece == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", piece);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// The host of a special URL in its normalised form.
Result<std::string> normalise_host(const boost::urls::url_view& u) {
  using boost::urls::host_type;
  switch (u.host_type()) {
    case host_type::ipv6:
      return serialize_ipv6(u.host_ipv6_address().to_bytes());
    case host_type::ipvfuture:
      return std::unexpected(unreadable("unsupported IP address form"));
    case host_type::none:
      return std::unexpected(unreadable("empty host"));
    default:
      break;
  }
  const std::string decoded = u.host();
  if (decoded.empty()) return std::unexpected(unreadable("empty host"));
  for (unsigned char c : decoded) {
    if (c >= 0x80) return std::unexpected(unreadable("international domain names are not supported"));
    if (is_forbidden_domain_char(c)) return std::unexpected(unreadable("invalid domain character"));
  }
  std::string domain = lowered(decoded);
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- path --------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// The path of a special URL after dot segments are resolved, as the URL Standard's path
// state builds it.
std::string normalise_path(std::string_view raw) {
  if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::vector<std::string_view> segments;
  for (;;) {
    const std::size_t slash = raw.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string_view seg = raw.substr(0, slash);
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(seg);
    }
    if (last) break;
    raw.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    out.append(seg);
  }
  return out;
}

// ---- the parse ---------------------------------------------------------------------

bool is_local_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

std::string SignalingUrl::connect_host() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string SignalingUrl::host_header() const {
  return explicit_port ? host + ":" + std::to_string(port) : host;
}

Result<SignalingUrl> validate_signaling_url(std::string_view text) {
  // The URL Standard drops surrounding white space and every tab and line break inside.
  std::string input;
  for (char c : trim(text))
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  // Scheme.
  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0])) return fail(unreadable("missing scheme"));
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' || input[colon] == '-' ||
          input[colon] == '.'))
    ++colon;
  if (colon == input.size() || input[colon] != ':') return fail(unreadable("missing scheme"));
  const std::string scheme = lowered(std::string_view(input).substr(0, colon));

  // Any other scheme is refused whatever follows it; such addresses have no host of
  // their own or are not WebSocket addresses.
  const auto default_port = special_default_port(scheme);
  if (!default_port) return fail(std::string(kUrlNeedsWssText));

  // Special schemes: "\" counts as "/" before the query or fragment, and any run of
  // slashes after the scheme introduces the authority ("wss:host", "wss:///host").
  std::string rest = input.substr(colon + 1);
  const std::size_t tail = rest.find_first_of("?#");
  for (std::size_t i = 0; i < std::min(tail, rest.size()); ++i)
    if (rest[i] == '\\') rest[i] = '/';
  const std::size_t first = rest.find_first_not_of('/');
  const std::string rebuilt = scheme + "://" + (first == std::string::npos ? std::string() : rest.substr(first));

  const auto parsed = boost::urls::parse_uri(rebuilt);
  if (!parsed) return fail(unreadable(parsed.error().message()));
  const boost::urls::url_view& u = *parsed;
  // The parser stops the authority where its grammar stops ("host:8a" gives port "8" and
  // path "a"): after an authority the path must be empty or begin with "/".
  if (!u.encoded_path().empty() && u.encoded_path().front() != '/') return fail(unreadable("invalid authority"));

  auto host = normalise_host(u);
  if (!host) return fail(std::move(host.error()));

  std::uint16_t port = *default_port;
  bool explicit_port = false;
  if (u.has_port() && !u.port().empty()) {
    std::uint32_t value = 0;
    for (char c : u.port()) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return fail(unreadable("port out of range"));
    }
    if (value != *default_port) {
      port = static_cast<std::uint16_t>(value);
      explicit_port = true;
    }
  }

  if (!(scheme == "wss" || (scheme == "ws" && is_local_host(*host)))) return fail(std::string(kUrlNeedsWssText));
  if (!u.encoded_user().empty() || !u.encoded_password().empty()) return fail(std::string(kUrlExtraPartsText));
  if (u.has_query() || u.has_fragment()) return fail(std::string(kUrlExtraPartsText));
  std::string path = normalise_path(u.encoded_path());
  if (path.find_first_not_of('/') != std::string::npos) return fail(std::string(kUrlExtraPartsText));

  SignalingUrl out;
  out.scheme = scheme;
  out.host = std::move(*host);
  out.port = port;
  out.explicit_port = explicit_port;
  out.path = std::move(path);
  out.origin = out.scheme + "://" + out.host_header();
  out.href = out.origin + out.path;
  return out;
}

bool test_server_build() noexcept { return TIR_TEST_SERVER_BUILD != 0; }

Result<SignalingUrl> choose_signaling_url(std::string_view builtin_text, std::optional<std::string_view> tir_server,
                                          bool test_build) {
  if (test_build && tir_server) return validate_signaling_url(*tir_server);
  return validate_signaling_url(builtin_text);
}

const std::string& builtin_signaling_url() {
  static std::once_flag once;
  static std::string origin;
  std::call_once(once, [] {
    const char* env = std::getenv("TIR_SERVER");
    auto url = choose_signaling_url(TIR_DEFAULT_SIGNALING_URL,
                                    env ? std::optional<std::string_view>(env) : std::nullopt, test_server_build());
    if (!url) {
      std::fprintf(stderr, "invalid built-in signaling URL: %s\n", url.error().full_text().c_str());
      std::abort();
    }
    origin = url->origin;
  });
  return origin;
}

}  // namespace tir
