#include "profile/device.h"

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/json.h"
#include "platform/data_protection.h"
#include "profile/storage.h"

namespace tir {

Device Device::clone() const {
  Device out;
  out.secret = secret.clone();
  out.password = password;
  return out;
}

SecretString device_to_json(const Device& device) {
  SecretString out;
  out.append(std::string_view(R"({"secret":)"));
  json_append_string(out, device.secret.view());
  out.append(std::string_view(R"(,"password":)"));
  if (device.password) {
    password_to_json(*device.password, out);
  } else {
    out.append(std::string_view("null"));
  }
  out.push_back('}');
  return out;
}

Result<Device> device_from_json(ByteView json) {
  auto parsed = parse_secret_json(json.as_text(), {"secret", "password", "salt", "key"});
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& doc = parsed->value();
  if (auto st = require_object(doc); !st) return std::unexpected(st.error());
  Device device;
  auto secret = get_secret_string(doc, "secret");
  if (!secret) return std::unexpected(secret.error());
  device.secret = std::move(*secret);
  auto pw = get_optional_object(doc, "password");
  if (!pw) return std::unexpected(pw.error());
  if (*pw) {
    auto parsed = password_from_json(**pw);
    if (!parsed) return std::unexpected(parsed.error());
    device.password = std::move(*parsed);
  }
  return device;
}

Result<Device> profile_device_store(const DeviceUpdate& update) {
  auto dir = profile_dir();
  if (!dir) return std::unexpected(dir.error());
  auto lock = lock_profile();
  if (!lock) return std::unexpected(lock.error());
  const auto path = *dir / std::string(kDeviceFileName);

  auto raw = profile_read_file(path);
  if (!raw) return std::unexpected(raw.error());
  Device device;
  if (*raw) {
    auto plain = dpapi_protect(**raw, ProtectDirection::Unprotect);
    wipe(**raw);
    if (!plain) return std::unexpected(plain.error());
    auto parsed = device_from_json(*plain);
    plain->reset();
    if (!parsed) return std::unexpected(parsed.error());
    if (update.kind == DeviceUpdateKind::LoadOnly) return parsed;
    device = std::move(*parsed);
  } else {
    auto bytes = system_random_32();
    if (!bytes) return std::unexpected(bytes.error());
    device.secret = to_hex_secret(*bytes);
    wipe(bytes->data(), bytes->size());
  }
  switch (update.kind) {
    case DeviceUpdateKind::ClearPassword: device.password.reset(); break;
    case DeviceUpdateKind::SetPassword: device.password = update.password; break;
    case DeviceUpdateKind::LoadOnly: break;
  }
  SecretString json = device_to_json(device);
  auto sealed = dpapi_protect(json, ProtectDirection::Protect, ProtectScope::User);
  json.reset();
  if (!sealed) return std::unexpected(sealed.error());
  if (auto st = profile_atomic_write(path, *sealed); !st) return std::unexpected(st.error());
  return device;
}

std::string derive_pc_id(std::string_view secret, std::string_view origin) {
  SecretString h = hmac_sha256_hex(secret, origin);
  Sha256Digest d = sha256(h.view());
  h.reset();
  std::string out = "D-" + to_hex(ByteView(d.data(), 12));
  return out;
}

bool is_pc_id(std::string_view text) noexcept {
  return text.size() == 26 && text[0] == 'D' && text[1] == '-' && is_lower_hex(text.substr(2), 24);
}

}  // namespace tir
