#include "ui/logic/real_window_driver.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/blocking_pool.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "profile/enrollment.h"
#include "profile/storage.h"

extern char** environ;

namespace tir {

namespace {

constexpr std::string_view kOfflineCodeFile = "phone.bin";

class ListenerLock final : public HeldLock {
 public:
  explicit ListenerLock(FileLock lock) : lock_(std::move(lock)) {}

 private:
  FileLock lock_;
};

}  // namespace

std::string offline_code_json(std::string_view pc_id, std::string_view code) {
  return to_json_text(nlohmann::json::array({std::string(pc_id), std::string(code)}));
}

std::optional<std::string> offline_code_from_json(std::string_view text, std::string_view pc_id) {
  auto value = parse_json_strict(text);
  if (!value || !value->is_array() || value->size() < 2) return std::nullopt;
  const auto& first = (*value)[0];
  const auto& second = (*value)[1];
  if (!first.is_string() || !second.is_string() || first.get<std::string>() != pc_id) return std::nullopt;
  auto code = second.get<std::string>();
  if (code.size() != 8 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return code;
}

RealWindowDriver::RealWindowDriver(RealDriverSetup setup) : setup_(std::move(setup)) {}

RealWindowDriver::~RealWindowDriver() = default;

Result<std::optional<Login>> RealWindowDriver::load_login(const std::string& origin) {
  return operator_load_login(origin);
}

Status RealWindowDriver::store_login(const Login& login) { return operator_store_login(login); }

Result<std::unique_ptr<HeldLock>> RealWindowDriver::take_listener_lock() {
  auto lock = profile_take_listener_lock();
  if (!lock) return std::unexpected(lock.error());
  return std::make_unique<ListenerLock>(std::move(*lock));
}

Result<Device> RealWindowDriver::device_store(const DeviceUpdate& update) { return profile_device_store(update); }

Result<bool> RealWindowDriver::host_enrolled(const std::string& server, const Device& device) {
  return check_host_enrollment(server, device);
}

Status RealWindowDriver::save_enrollment(const std::string& server, const Device* device) {
  return save_host_enrollment(server, device);
}

Result<Password> RealWindowDriver::new_verifier(ByteView password) { return new_password_verifier(password); }

std::optional<std::string> RealWindowDriver::read_offline_code(const std::string& pc_id) {
  auto dir = profile_dir();
  if (!dir) return std::nullopt;
  auto bytes = profile_read_file(*dir / kOfflineCodeFile);
  if (!bytes || !*bytes) return std::nullopt;
  const auto& b = **bytes;
  return offline_code_from_json(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), pc_id);
}

Status RealWindowDriver::write_offline_code(const std::string& pc_id, const std::string& code) {
  auto dir = profile_dir();
  if (!dir) return std::unexpected(dir.error());
  auto lock = lock_profile();
  if (!lock) return std::unexpected(lock.error());
  const std::string text = offline_code_json(pc_id, code);
  return profile_atomic_write(*dir / kOfflineCodeFile,
                              ByteView(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

Result<std::vector<Contact>> RealWindowDriver::load_contacts() { return profile_load_contacts(); }

Result<std::optional<Password>> RealWindowDriver::open_saved_password(const Contact& contact) {
  return profile_open_saved_login(contact);
}

void RealWindowDriver::spawn_session(SessionStart start) {
  AgentViewerLink viewer;
  if (start.viewer && setup_.start_viewer) viewer = setup_.start_viewer(start);
  SessionTaskIo io;
  io.run_session = setup_.make_runner ? setup_.make_runner(std::move(viewer)) : SessionRunner{};
  io.open_dialogs = start.open_dialogs;
  if (setup_.installed_host) io.mark_desktop_started = [] { return mark_desktop_started(); };
  if (!io.run_session || !start.stop) return;
  tasks_.add(spawn(setup_.runtime->executor(),
                   ui_session_task(std::move(start.request), start.password_access, std::move(*start.stop),
                                   std::move(start.view), std::move(start.commands), std::move(start.command_rx),
                                   std::move(io)))
                 .abort_handle());
}

namespace {

Task<void> account_job(BlockingPool& pool, std::function<JobResult()> work, OneshotSender<JobResult> slot,
                       GuiPost post, std::function<void()> announce) {
  JobResult result = Error("계정 작업을 완료하지 못했습니다.");
  try {
    result = co_await blocking(pool, std::move(work));
  } catch (const std::exception&) {
    // A request that ended abnormally reaches the window as an error.
  }
  auto sent = std::move(slot).send(std::move(result));
  // A window that no longer takes the result gets no message; the result is released here.
  if (sent && post) post(std::move(announce));
}

}  // namespace

void RealWindowDriver::spawn_account_job(std::function<JobResult()> work, OneshotSender<JobResult> slot,
                                         std::function<void()> announce) {
  tasks_.add(spawn(setup_.runtime->executor(), account_job(setup_.runtime->blocking_pool(), std::move(work),
                                                           std::move(slot), setup_.post, std::move(announce)))
                 .abort_handle());
}

Result<Login> RealWindowDriver::sign_in(std::string origin, std::string email, SecretString password) {
  return operator_login_task(std::move(origin), std::move(email), std::move(password));
}

Result<std::string> RealWindowDriver::sign_out(std::string origin) { return operator_logout_task(std::move(origin)); }

Status RealWindowDriver::start_support_window() {
  char exe[] = "/proc/self/exe";
  char arg[] = "--support";
  char* argv[] = {exe, arg, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe, nullptr, nullptr, argv, environ);
  if (rc != 0) return fail(Error("새 상담 창을 시작할 수 없습니다.").with_cause(std::to_string(rc)));
  // Nobody waits for the second window; its exit status is collected so it leaves no zombie.
  std::thread([pid] { (void)waitpid(pid, nullptr, 0); }).detach();
  return {};
}

std::optional<std::string> RealWindowDriver::computer_name() {
  auto name = tir::computer_name();
  if (!name || !is_valid_utf8(*name)) return std::nullopt;
  return name;
}

}  // namespace tir
