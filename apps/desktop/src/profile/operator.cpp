#include "profile/operator.h"

#include <curl/curl.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "base/signaling_url.h"
#include "base/crypto.h"
#include "base/form.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/data_protection.h"
#include "platform/env.h"
#include "platform/os_error.h"
#include "profile/password.h"
#include "profile/storage.h"

namespace tir {

namespace {

// ---- HTTP ------------------------------------------------------------------------------------

// Time limits of one exchange. libcurl has no separate limit for name resolution and for
// sending, so resolution and connection share one limit (5 s + 5 s), a stalled transfer ends
// after 10 s without data, and the whole exchange is bounded by the sum of the phases.
constexpr long kConnectTimeoutMs = 10'000;
constexpr long kStallSeconds = 10;
constexpr long kTotalTimeoutMs = 25'000;

struct Endpoint {
  bool https = false;
  std::string host;  // as written in a URL (IPv6 in brackets)
  std::uint16_t port = 0;
};

// Parses an absolute URL and picks the host and port the request goes to.
Result<Endpoint> parse_endpoint(std::string_view text) {
  auto u = boost::urls::parse_absolute_uri(text);
  if (!u) return fail(u.error().message());
  Endpoint ep;
  std::string scheme(u->scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ep.https = scheme == "https";
  if (!u->has_authority() || u->encoded_host().empty()) return fail(std::string(kLoginHostErrorText));
  ep.host = std::string(u->encoded_host());
  std::string_view port_text = u->has_port() ? std::string_view(u->port()) : std::string_view();
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || p != port_text.data() + port_text.size() || value > 65535)
      return fail(std::string(kLoginPortErrorText));
    ep.port = static_cast<std::uint16_t>(value);
  } else if (scheme == "http" || scheme == "ws") {
    ep.port = 80;
  } else if (scheme == "https" || scheme == "wss") {
    ep.port = 443;
  } else if (scheme == "ftp") {
    ep.port = 21;
  } else {
    return fail(std::string(kLoginPortErrorText));
  }
  return ep;
}

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  SecretBytes* body = nullptr;
  bool too_large = false;
  bool refused_non_200 = false;  // a body of another status is not read
};

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    t->refused_non_200 = true;
    return 0;
  }
  if (t->body->size() + n > kLoginReplyLimit) {
    t->too_large = true;
    return 0;
  }
  t->body->append(ByteView(reinterpret_cast<const unsigned char*>(data), n));
  return n;
}

Error transport_error(std::string_view text, CURLcode code) {
  return Error(std::string(text)).with_cause(std::string(curl_easy_strerror(code)));
}

Result<SecretBytes> post_form(const Endpoint& ep, std::string_view path, ByteView body) {
  curl_global_once();
  struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
      if (h) curl_easy_cleanup(h);
      if (headers) curl_slist_free_all(headers);
    }
  } easy;
  if (!easy.h) return fail(std::string(kLoginUnreachableText));
  CURL* h = easy.h;

  std::string url = ep.https ? "https://" : "http://";
  url += ep.host;
  url += ':';
  url += std::to_string(ep.port);
  url += path;

  bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, "Tirnavelo") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L) == CURLE_OK;
  if (!ok) return fail(std::string(kLoginUnreachableText));
  // Proxies come from the environment (http_proxy, https_proxy, no_proxy), libcurl's default.
  // libcurl does not read SSL_CERT_FILE / SSL_CERT_DIR itself; OpenSSL's tools do, so honour them.
  if (auto ca = env_var("SSL_CERT_FILE"); ca && !ca->empty()) {
    if (curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str()) != CURLE_OK)
      return fail(std::string(kLoginUnreachableText));
  }
  if (auto dir = env_var("SSL_CERT_DIR"); dir && !dir->empty()) {
    if (curl_easy_setopt(h, CURLOPT_CAPATH, dir->c_str()) != CURLE_OK)
      return fail(std::string(kLoginUnreachableText));
  }

  ok = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs) == CURLE_OK;
  if (!ok) return fail(std::string(kLoginTimeoutSetupText));

  // No redirects, no cookies, no HTTP authentication, no .netrc, HTTP(S) only.
  ok = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr)) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_NONE) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  if (!ok) return fail(std::string(kLoginPolicyText));

  easy.headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  if (easy.headers) easy.headers = curl_slist_append(easy.headers, "Expect:");
  SecretBytes reply;
  Transfer t{h, &reply};
  ok = easy.headers != nullptr && curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
       // Not copied: the body (a password or a token) stays in the caller's wiped buffer.
       curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
           CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
       curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (!ok) return fail(std::string(kLoginUnreachableText));

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (t.too_large) return fail(std::string(kLoginTooLargeText));
  if (rc != CURLE_OK && !t.refused_non_200) {
    if (status == 0) return std::unexpected(transport_error(kLoginConnectText, rc));
    if (status == 200) return std::unexpected(transport_error(kLoginReadText, rc));
  }
  if (status <= 0) return fail(std::string(kLoginStatusUnknownText));
  if (status != 200) return fail(operator_status_text(status));
  return reply;
}

// ---- text ------------------------------------------------------------------------------------

// One decoded unit: a code point, or a byte that does not start a valid UTF-8 sequence
// (kept as it is).
struct Unit {
  char32_t cp;
  bool raw;
  std::string_view bytes;
};

std::vector<Unit> decode_units(std::string_view s) {
  std::vector<Unit> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf8Char c = utf8_decode(s, i);
    if (c.size == 0) {
      out.push_back({0, true, s.substr(i, 1)});
      ++i;
      continue;
    }
    out.push_back({c.code_point, false, s.substr(i, c.size)});
    i += c.size;
  }
  return out;
}

locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t simple_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = utf8_locale();
  if (!loc) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_letter(char32_t cp) {
  locale_t loc = utf8_locale();
  if (!loc) return (cp | 32) >= 'a' && (cp | 32) <= 'z';
  return iswalpha_l(static_cast<wint_t>(cp), loc) != 0;
}

// ---- saved file ------------------------------------------------------------------------------

Result<std::filesystem::path> login_path(std::string_view origin) {
  auto dir = profile_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / operator_login_file_name(origin);
}

// Reads, unprotects and parses the saved file (the caller holds the lock). Missing: none.
Result<std::optional<Login>> read_saved_login(const std::filesystem::path& path) {
  auto raw = profile_read_file(path);
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<Login>{};
  auto plain = dpapi_protect(**raw, ProtectDirection::Unprotect);
  wipe(**raw);
  if (!plain) return std::unexpected(plain.error());
  auto login = operator_parse_login(*plain);
  plain->reset();
  if (!login) return std::unexpected(login.error());
  return std::optional<Login>(std::move(*login));
}

std::uint64_t now_or_zero(const UnixClock& clock, bool* known) {
  auto now = clock ? clock() : unix_now_ms();
  *known = now.has_value();
  return now.value_or(0);
}

}  // namespace

Login Login::clone() const {
  Login out;
  out.token = token.clone();
  out.origin = origin;
  out.name = name;
  out.email = email;
  out.expires = expires;
  return out;
}

std::optional<std::uint64_t> unix_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

std::string operator_status_text(long status) {
  switch (status) {
    case 401: return std::string(kLogin401Text);
    case 404:
    case 405: return std::string(kLogin404Text);
    case 429: return std::string(kLogin429Text);
    default: return "계정 요청을 처리할 수 없습니다 (HTTP " + std::to_string(status) + ").";
  }
}

Result<Login> operator_parse_login(ByteView json) {
  auto parsed = parse_secret_json(json.as_text(), {"token", "origin", "name", "email", "expires"});
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& doc = parsed->value();
  if (auto st = require_object(doc); !st) return std::unexpected(st.error());
  Login login;
  auto token = get_secret_string(doc, "token");
  if (!token) return std::unexpected(token.error());
  login.token = std::move(*token);
  auto origin = get_string(doc, "origin");
  if (!origin) return std::unexpected(origin.error());
  login.origin = std::move(*origin);
  auto name = get_string(doc, "name");
  if (!name) return std::unexpected(name.error());
  login.name = std::move(*name);
  auto email = get_optional_string(doc, "email");
  if (!email) return std::unexpected(email.error());
  login.email = email->value_or(std::string());
  auto expires = get_u64(doc, "expires");
  if (!expires) return std::unexpected(expires.error());
  login.expires = *expires;
  return login;
}

SecretString operator_login_json(const Login& login) {
  SecretString out;
  out.append(std::string_view(R"({"token":)"));
  json_append_string(out, login.token.view());
  out.append(std::string_view(R"(,"origin":)"));
  json_append_string(out, login.origin);
  out.append(std::string_view(R"(,"name":)"));
  json_append_string(out, login.name);
  if (!login.email.empty()) {
    out.append(std::string_view(R"(,"email":)"));
    json_append_string(out, login.email);
  }
  out.append(std::string_view(R"(,"expires":)"));
  out.append(std::to_string(login.expires));
  out.push_back('}');
  return out;
}

bool login_usable(const Login& login, std::string_view origin, std::optional<std::uint64_t> now_ms) {
  return login.origin == origin && is_lower_hex(login.token.view(), 64) && now_ms &&
         *now_ms < login.expires;
}

Result<std::string> operator_login_origin(std::string_view signaling_address) {
  auto url = validate_signaling_url(signaling_address);
  if (!url) return std::unexpected(url.error());
  std::string scheme;
  if (url->scheme == "wss") {
    scheme = "https";
  } else if (url->scheme == "ws") {
    scheme = "http";
  } else {
    return fail(std::string(kBadLoginOriginText));
  }
  // wss and https share 443, ws and http 80: an explicit port stays explicit.
  std::string origin = scheme + "://" + url->host;
  if (url->explicit_port) origin += ":" + std::to_string(url->port);
  return origin;
}

std::string operator_login_file_name(std::string_view origin) {
  return "operator-" + sha256_hex(origin) + ".bin";
}

Result<std::optional<Login>> operator_load_login(std::string_view origin, const UnixClock& clock) {
  auto path = login_path(origin);
  if (!path) return std::unexpected(path.error());
  auto lock = lock_profile();
  if (!lock) return std::unexpected(lock.error());
  auto login = read_saved_login(*path);
  if (!login) return std::unexpected(login.error());
  if (!*login) return login;
  auto now = clock ? clock() : unix_now_ms();
  if (!login_usable(**login, origin, now)) return std::optional<Login>{};
  return login;
}

Status operator_remove_login(std::string_view origin, ByteView token) {
  auto path = login_path(origin);
  if (!path) return std::unexpected(path.error());
  auto lock = lock_profile();
  if (!lock) return std::unexpected(lock.error());
  auto login = read_saved_login(*path);
  if (!login) return std::unexpected(login.error());
  if (!*login) return {};
  if (!constant_time_equal((*login)->token, token)) return {};
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(last_os_error());
  return {};
}

Status operator_store_login(const Login& login) {
  auto path = login_path(login.origin);
  if (!path) return std::unexpected(path.error());
  auto lock = lock_profile();
  if (!lock) return std::unexpected(lock.error());
  SecretString json = operator_login_json(login);
  auto sealed = dpapi_protect(json, ProtectDirection::Protect, ProtectScope::User);
  json.reset();
  if (!sealed) return std::unexpected(sealed.error());
  return profile_atomic_write(*path, *sealed);
}

Result<SecretBytes> operator_post_form(std::string_view origin_url, std::string_view path,
                                       ByteView body) {
  auto ep = parse_endpoint(origin_url);
  if (!ep) return std::unexpected(ep.error());
  return post_form(*ep, path, body);
}

std::string trim_and_lowercase(std::string_view text) {
  std::vector<Unit> units = decode_units(text);
  std::size_t first = 0, last = units.size();
  while (first < last && !units[first].raw && is_unicode_white_space(units[first].cp)) ++first;
  while (last > first && !units[last - 1].raw && is_unicode_white_space(units[last - 1].cp)) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    const Unit& u = units[i];
    if (u.raw) {
      out.append(u.bytes);
    } else if (u.cp == 0x130) {
      // Full mapping: LATIN CAPITAL LETTER I WITH DOT ABOVE is "i" + COMBINING DOT ABOVE.
      out.push_back('i');
      utf8_append(out, 0x307);
    } else if (u.cp == 0x3A3) {
      // Final sigma: after a letter and not before one.
      bool after = i > first && !units[i - 1].raw && is_letter(units[i - 1].cp);
      bool before = i + 1 < last && !units[i + 1].raw && is_letter(units[i + 1].cp);
      utf8_append(out, after && !before ? 0x3C2 : 0x3C3);
    } else {
      utf8_append(out, simple_lower(u.cp));
    }
  }
  return out;
}

Result<Login> operator_login_task(std::string origin, std::string email, SecretString password,
                                  const OperatorHttpOptions& options) {
  auto ep = parse_endpoint(origin);
  if (!ep) {
    password.reset();
    return std::unexpected(ep.error());
  }
  SecretString body;
  body.append(std::string_view("email="));
  form_encode_append(body, email);
  body.append(std::string_view("&password="));
  form_encode_append(body, password.view());
  password.reset();
  auto reply = post_form(*ep, kLoginPath, body);
  body.reset();
  if (!reply) return std::unexpected(reply.error());
  auto login = operator_parse_login(*reply);
  reply->reset();
  if (!login) return std::unexpected(Error(std::string(kLoginReplyUnreadableText)).with_cause(login.error()));
  bool known = false;
  std::uint64_t now = now_or_zero(options.clock, &known);
  if (!login_usable(*login, origin, known ? std::optional<std::uint64_t>(now) : std::nullopt))
    return fail(std::string(kLoginReplyMismatchText));
  login->email = trim_and_lowercase(email);
  return login;
}

Result<std::string> operator_logout_task(std::string origin, const OperatorHttpOptions& options) {
  auto login = operator_load_login(origin, options.clock);
  if (!login) return std::unexpected(login.error());
  if (!*login) return std::string(kNoSavedLoginText);
  SecretString body;
  body.append(std::string_view("token="));
  body.append((*login)->token.view());
  auto ep = parse_endpoint(origin);
  if (!ep) return std::unexpected(ep.error());
  auto reply = post_form(*ep, kLogoutPath, body);
  body.reset();
  auto removed = operator_remove_login(origin, (*login)->token);
  if (!removed) return std::unexpected(removed.error());
  if (!reply)
    return std::unexpected(Error(std::string(kLogoutServerUnconfirmedText)).with_cause(reply.error()));
  return std::string(kLoggedOutText);
}

}  // namespace tir
