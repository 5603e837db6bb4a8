// Agent accounts: a JSON file of e-mail, display name and a salted PBKDF2-HMAC-SHA256 password
// hash per agent, the command that adds one, and the password check.
//
// File form (mode 0600, replaced atomically):
//   {"accounts":[{"email":"a@example.com","name":"김상담","salt":"<32 hex>",
//                 "iterations":600000,"hash":"<64 hex>"}]}
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace tir::server {

inline constexpr std::uint32_t kDefaultPasswordIterations = 600'000;

struct Account {
  std::string email;  // normalised (see normalize_email)
  std::string name;
  Bytes salt;         // 16 bytes
  std::uint32_t iterations = kDefaultPasswordIterations;
  Bytes hash;         // 32 bytes
};

// Trims ASCII white space at both ends and lower-cases ASCII letters.
std::string normalize_email(std::string_view email);

// Reads and checks the whole file. A missing file is an error here.
Result<std::vector<Account>> read_accounts(const std::filesystem::path& file);

// Adds an account (or, with `replace`, replaces the one with the same e-mail), creating the
// file when it does not exist. The password is hashed with a fresh 16-byte salt. Serialised
// against other writers by an flock on "<file>.lock".
Status add_account(const std::filesystem::path& file, std::string_view email, std::string_view name,
                   const SecretString& password, std::uint32_t iterations, bool replace = false);

// PBKDF2 over the password with the account's salt and iterations, compared in constant time.
bool verify_password(const Account& account, ByteView password);

// The accounts file as the running server sees it: re-read when its size or modification time
// changes, so that add-agent takes effect without a restart. A file that cannot be read keeps
// the accounts of the last good read.
class AccountStore {
 public:
  AccountStore() = default;
  explicit AccountStore(std::filesystem::path file) : file_(std::move(file)) {}

  // Re-reads when needed; an error is reported but the old list stays.
  Status refresh();
  std::optional<Account> find(std::string_view normalized_email) const;
  // The iteration count an address that has no account is checked with: the largest of the
  // stored accounts (the default when there are none), so a refusal takes as long for an
  // unknown address as for a known one and the time does not tell which addresses exist.
  std::uint32_t decoy_iterations() const;
  std::size_t size() const { return accounts_.size(); }

 private:
  std::filesystem::path file_;
  std::vector<Account> accounts_;
  std::filesystem::file_time_type mtime_{};
  std::uintmax_t size_ = static_cast<std::uintmax_t>(-1);
  bool loaded_ = false;
};

}  // namespace tir::server
