#include "profile/enrollment.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/host_exe.h"
#include "base/signaling_url.h"
#include "base/crypto.h"
#include "base/json.h"
#include "platform/data_protection.h"
#include "platform/env.h"
#include "platform/os_error.h"

namespace tir {

namespace {

// TIR_PROFILE_DIR, with any value, turns the enrollment's writes and checks into no-ops (a test
// profile never touches the machine-wide key).
bool profile_dir_override() { return env_var("TIR_PROFILE_DIR").has_value(); }

}  // namespace

Enrollment Enrollment::clone() const {
  Enrollment out;
  out.server = server;
  out.credential = credential.clone();
  out.verifier = verifier;
  out.desktop = desktop;
  return out;
}

SecretString enrollment_to_json(const Enrollment& e) {
  SecretString out;
  out.append(std::string_view(R"({"server":)"));
  json_append_string(out, e.server);
  out.append(std::string_view(R"(,"credential":)"));
  json_append_string(out, e.credential.view());
  out.append(std::string_view(R"(,"verifier":)"));
  password_to_json(e.verifier, out);
  out.append(std::string_view(R"(,"desktop":)"));
  out.append(std::string_view(e.desktop ? "true" : "false"));
  out.push_back('}');
  return out;
}

Result<Enrollment> enrollment_from_json(ByteView json) {
  auto parsed = parse_secret_json(json.as_text(), {"server", "credential", "verifier", "desktop", "salt", "key"});
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& doc = parsed->value();
  if (auto st = require_object(doc); !st) return std::unexpected(st.error());
  Enrollment e;
  auto server = get_string(doc, "server");
  if (!server) return std::unexpected(server.error());
  e.server = std::move(*server);
  auto credential = get_secret_string(doc, "credential");
  if (!credential) return std::unexpected(credential.error());
  e.credential = std::move(*credential);
  auto verifier = get_object(doc, "verifier");
  if (!verifier) return std::unexpected(verifier.error());
  auto pw = password_from_json(**verifier);
  if (!pw) return std::unexpected(pw.error());
  e.verifier = *pw;
  auto desktop = get_optional_bool(doc, "desktop");
  if (!desktop) return std::unexpected(desktop.error());
  e.desktop = desktop->value_or(false);
  return e;
}

Result<Enrollment> open_enrollment_value(ByteView stored) {
  auto plain = dpapi_protect(stored, ProtectDirection::Unprotect);
  if (!plain) return std::unexpected(plain.error());
  auto e = enrollment_from_json(*plain);
  plain->reset();
  return e;
}

Result<RegistryKey> open_host_enrollment_key(std::uint32_t access) {
  auto key = RegistryKey::open_machine(kHostEnrollmentKeyPath, access);
  if (!key) return std::unexpected(Error(std::string(kEnrollmentKeyAccessText)).with_cause(os_error(key.error())));
  return std::move(*key);
}

Result<std::optional<SecretBytes>> read_enrollment_value(const RegistryKey& key) {
  auto value = key.get_binary(kEnrollmentValueName, kEnrollmentReadLimit);
  if (!value) {
    if (value.error() == ENOENT) return std::optional<SecretBytes>{};
    return std::unexpected(os_error(value.error()));
  }
  return std::optional<SecretBytes>(std::move(*value));
}

Result<std::optional<SecretBytes>> read_boot_enrollment() {
  auto key = open_host_enrollment_key(kKeyRead);
  if (!key) return std::unexpected(key.error());
  auto marker = key->open_subkey(kDesktopStartedKeyName, kKeyQueryValue);
  if (marker) return std::optional<SecretBytes>{};
  if (marker.error() != ENOENT) return std::unexpected(os_error(marker.error()));
  return read_enrollment_value(*key);
}

Result<bool> check_host_enrollment(std::string_view server, const Device& device) {
  if (profile_dir_override()) return device.password.has_value();
  auto key = open_host_enrollment_key(kKeyQueryValue);
  if (!key) return std::unexpected(key.error());
  auto stored = read_enrollment_value(*key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return false;
  auto e = open_enrollment_value(**stored);
  if (!e) return std::unexpected(e.error());
  auto url = validate_signaling_url(server);
  if (!url) return std::unexpected(url.error());
  if (e->server != url->origin) return false;
  SecretString expected = hmac_sha256_hex(device.secret.view(), url->origin);
  return constant_time_equal(e->credential, expected);
}

Status save_host_enrollment(std::string_view server, const Device* device) {
  return save_host_enrollment_as(server, device, is_installed_host_exe());
}

Status save_host_enrollment_as(std::string_view server, const Device* device, bool installed_host) {
  if (!installed_host || profile_dir_override()) return {};
  auto key = open_host_enrollment_key(kKeyQueryValue | kKeySetValue);
  if (!key) return std::unexpected(key.error());
  if (auto r = key->delete_value(kLegacyPairingValueName); !r && r.error() != ENOENT)
    return std::unexpected(os_error(r.error()));
  if (device && device->password) {
    auto url = validate_signaling_url(server);
    if (!url) return std::unexpected(url.error());
    Enrollment e;
    e.server = url->origin;
    e.credential = hmac_sha256_hex(device->secret.view(), url->origin);
    e.verifier = *device->password;
    e.desktop = true;
    SecretString json = enrollment_to_json(e);
    auto sealed = dpapi_protect(json, ProtectDirection::Protect, ProtectScope::Machine);
    json.reset();
    if (!sealed) return std::unexpected(sealed.error());
    if (auto r = key->set_binary(kEnrollmentValueName, *sealed); !r)
      return std::unexpected(os_error(r.error()));
    return {};
  }
  if (auto r = key->delete_value(kEnrollmentValueName); !r && r.error() != ENOENT)
    return std::unexpected(os_error(r.error()));
  return {};
}

Status mark_desktop_started() {
  if (profile_dir_override()) return {};
  auto key = open_host_enrollment_key(kKeyCreateSubKey);
  if (!key) return std::unexpected(key.error());
  auto marker = key->create_volatile_subkey(kDesktopStartedKeyName, kKeyQueryValue);
  if (!marker) return std::unexpected(os_error(marker.error()));
  return {};
}

}  // namespace tir
