#include "server/ice.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <sstream>

namespace tir::server {

std::string turn_credential(ByteView secret, std::string_view user) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &mac_len);
  std::string out(4 * ((mac_len + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(mac_len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

nlohmann::json ice_servers(const IceConfig& config, ByteView turn_secret, std::string_view peer_id,
                           std::int64_t now_unix_ms) {
  nlohmann::json list = nlohmann::json::array();
  if (!config.stun_urls.empty()) {
    list.push_back({{"urls", config.stun_urls}});
  }
  if (!config.turn_urls.empty() && !turn_secret.empty()) {
    std::int64_t expiry = now_unix_ms / 1000 + config.turn_ttl_s;
    std::string user = std::to_string(expiry) + ":" + std::string(peer_id);
    list.push_back({{"urls", config.turn_urls},
                    {"username", user},
                    {"credential", turn_credential(turn_secret, user)}});
  }
  return list;
}

Result<SecretString> read_secret_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the secret file");
  std::string line;
  std::getline(in, line);
  SecretString secret = SecretString::take(line);
  std::string_view v = secret.view();
  std::size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t' || v[b] == '\r')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\r')) --e;
  SecretString trimmed(ByteView(v.substr(b, e - b)));
  if (trimmed.empty()) return fail("the secret file is empty");
  return trimmed;
}

}  // namespace tir::server
