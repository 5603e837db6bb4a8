#include "server/accounts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/hex.h"
#include "base/json.h"

namespace tir::server {

namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;
constexpr std::uintmax_t kMaxFileSize = 16 * 1024 * 1024;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A file descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("write"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Replaces `file` by a new one holding `text`, mode 0600, through a temporary file in the same
// directory, fsync of the file and of the directory.
Status replace_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    auto suffix = random_id_hex();
    if (!suffix) return fail(suffix.error());
    std::string name = ".";
    name += file.filename().string();
    name += ".";
    name += suffix->substr(0, 12);
    name += ".tmp";
    tmp = dir / name;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(errno_text("create temporary accounts file"));
  }
  if (fd < 0) return fail("create temporary accounts file: name collision");
  Fd guard(fd);
  ::fchmod(fd, 0600);
  if (auto st = write_all(fd, text); !st) {
    ::unlink(tmp.c_str());
    return st;
  }
  if (::fsync(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail(errno_text("fsync accounts file"));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    auto e = errno_text("rename accounts file");
    ::unlink(tmp.c_str());
    return fail(e);
  }
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.fd >= 0) ::fsync(dfd.fd);
  return {};
}

Result<std::string> read_file(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return fail("accounts file: " + ec.message());
  if (size > kMaxFileSize) return fail("accounts file: too large");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("accounts file: cannot open");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) return fail("accounts file: read error");
  return ss.str();
}

Result<std::vector<Account>> parse_accounts(std::string_view text) {
  auto doc = parse_json_strict(text, {.known_keys = {"accounts", "email", "name", "salt", "iterations", "hash"},
                                      .max_depth = 8});
  if (!doc) return fail(Error("accounts file: invalid JSON").with_cause(doc.error()));
  auto list = get_array(*doc, "accounts");
  if (!list) return fail(Error("accounts file").with_cause(list.error()));
  std::vector<Account> out;
  for (const auto& item : **list) {
    Account a;
    auto email = get_string(item, "email");
    auto name = get_string(item, "name");
    auto salt = get_string(item, "salt");
    auto iterations = get_u64(item, "iterations");
    auto hash = get_string(item, "hash");
    for (const Status& st : {email ? Status{} : Status(fail(email.error())),
                             name ? Status{} : Status(fail(name.error())),
                             salt ? Status{} : Status(fail(salt.error())),
                             iterations ? Status{} : Status(fail(iterations.error())),
                             hash ? Status{} : Status(fail(hash.error()))}) {
      if (!st) return fail(Error("accounts file: account " + std::to_string(out.size() + 1)).with_cause(st.error()));
    }
    a.email = normalize_email(*email);
    a.name = *name;
    auto salt_bytes = from_hex(*salt);
    auto hash_bytes = from_hex(*hash);
    if (a.email.empty() || !salt_bytes || salt_bytes->size() != kSaltSize || !hash_bytes ||
        hash_bytes->size() != kHashSize || *iterations == 0 || *iterations > 100'000'000) {
      return fail("accounts file: account " + std::to_string(out.size() + 1) + " is malformed");
    }
    a.salt = std::move(*salt_bytes);
    a.hash = std::move(*hash_bytes);
    a.iterations = static_cast<std::uint32_t>(*iterations);
    for (const auto& prev : out) {
      if (prev.email == a.email) return fail("accounts file: an e-mail address appears twice");
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::string serialize_accounts(const std::vector<Account>& accounts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& a : accounts) {
    nlohmann::ordered_json o;
    o["email"] = a.email;
    o["name"] = a.name;
    o["salt"] = to_hex(a.salt);
    o["iterations"] = a.iterations;
    o["hash"] = to_hex(a.hash);
    list.push_back(std::move(o));
  }
  nlohmann::ordered_json doc;
  doc["accounts"] = std::move(list);
  return to_json_text(doc) + "\n";
}

}  // namespace

std::string normalize_email(std::string_view email) {
  while (!email.empty() && is_ascii_space(email.front())) email.remove_prefix(1);
  while (!email.empty() && is_ascii_space(email.back())) email.remove_suffix(1);
  std::string out(email);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<std::vector<Account>> read_accounts(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return fail(text.error());
  return parse_accounts(*text);
}

Status add_account(const std::filesystem::path& file, std::string_view email, std::string_view name,
                   const SecretString& password, std::uint32_t iterations, bool replace) {
  std::string norm = normalize_email(email);
  if (norm.empty() || norm.find('@') == std::string::npos) return fail("e-mail address is not valid");
  if (name.empty()) return fail("display name is empty");
  if (password.empty()) return fail("password is empty");
  if (iterations == 0) return fail("iterations must be at least 1");

  std::string lock_path = file.string() + ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0) return fail(errno_text("open accounts lock"));
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(errno_text("lock accounts file"));
  }

  std::vector<Account> accounts;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto existing = read_accounts(file);
    if (!existing) return fail(existing.error());
    accounts = std::move(*existing);
  }

  Account a;
  a.email = norm;
  a.name = std::string(name);
  a.iterations = iterations;
  auto salt = random_bytes(kSaltSize);
  if (!salt) return fail(salt.error());
  a.salt = std::move(*salt);
  auto key = pbkdf2_hmac_sha256(password, a.salt, iterations, kHashSize);
  if (!key) return fail(key.error());
  a.hash.assign(key->begin(), key->end());

  bool replaced = false;
  for (auto& prev : accounts) {
    if (prev.email == a.email) {
      if (!replace) return fail("an account with this e-mail address exists (use --replace)");
      prev = a;
      replaced = true;
    }
  }
  if (!replaced) accounts.push_back(std::move(a));
  return replace_file(file, serialize_accounts(accounts));
}

bool verify_password(const Account& account, ByteView password) {
  auto key = pbkdf2_hmac_sha256(password, account.salt, account.iterations, account.hash.size());
  if (!key) return false;
  return constant_time_equal(*key, account.hash);
}

Status AccountStore::refresh() {
  if (file_.empty()) return {};
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(file_, ec);
  if (ec) return fail("accounts file: " + ec.message());
  auto size = std::filesystem::file_size(file_, ec);
  if (ec) return fail("accounts file: " + ec.message());
  if (loaded_ && mtime == mtime_ && size == size_) return {};
  auto list = read_accounts(file_);
  if (!list) return fail(list.error());
  accounts_ = std::move(*list);
  mtime_ = mtime;
  size_ = size;
  loaded_ = true;
  return {};
}

std::optional<Account> AccountStore::find(std::string_view normalized_email) const {
  for (const auto& a : accounts_) {
    if (a.email == normalized_email) return a;
  }
  return std::nullopt;
}

std::uint32_t AccountStore::decoy_iterations() const {
  std::uint32_t most = 0;
  for (const auto& a : accounts_) most = std::max(most, a.iterations);
  return most == 0 ? kDefaultPasswordIterations : most;
}

}  // namespace tir::server
