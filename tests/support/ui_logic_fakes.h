// Fakes for the main window's session logic: a recording window view, a scriptable driver
// (profile, registry, sessions, account jobs) and a job queue the test runs by hand.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/logic/window_driver.h"
#include "ui/logic/window_jobs.h"
#include "ui/logic/window_view.h"

namespace tir::test {

// Jobs wait until the test runs them; their results then run at once (the GUI thread is the test).
class ManualWindowJobs final : public WindowJobs {
 public:
  void run(std::function<std::function<void()>()> job) override { queued.push_back(std::move(job)); }
  // Runs the oldest job and its result; false when none waits.
  bool run_next() {
    if (queued.empty()) return false;
    auto job = std::move(queued.front());
    queued.pop_front();
    auto then = job();
    if (then) then();
    return true;
  }
  void run_all() {
    while (run_next()) {
    }
  }
  // Runs the oldest job but keeps its result (a queued GUI call) for later.
  std::function<void()> run_next_keep_result() {
    auto job = std::move(queued.front());
    queued.pop_front();
    return job();
  }
  std::deque<std::function<std::function<void()>()>> queued;
};

class FakeWindowView final : public WindowView {
 public:
  void show_page(int page) override { shown_pages.push_back(page); }
  void set_text(int id, std::string_view text) override { texts[id] = std::string(text); }
  std::string text(int id) const override {
    auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
  bool is_empty(int id) const override { return text(id).empty(); }
  SecretString take_secret(int id) override {
    std::string value = text(id);
    texts[id].clear();
    undo_cleared.insert(id);
    return SecretString::take(value);
  }
  void set_enabled(int id, bool enabled) override {
    if (enabled) {
      disabled.erase(id);
    } else {
      disabled.insert(id);
    }
  }
  void set_visible(int id, bool visible) override { visible_[id] = visible; }
  bool checked(int id) const override { return checked_.count(id) != 0; }
  void set_checked(int id, bool on) override {
    if (on) {
      checked_.insert(id);
    } else {
      checked_.erase(id);
    }
  }
  void focus(int id) override { focused = id; }
  int selected_line(int) const override { return selected; }
  void set_title(std::string_view t) override { title = std::string(t); }
  void set_tooltip(std::string_view text, bool balloon) override {
    tooltips.push_back({std::string(text), balloon});
  }
  void restore_window() override { ++restored; }
  void hide_window() override { ++hidden; }
  void show_viewer() override { ++viewer_shown; }
  void close_window() override { closed = true; }
  void accept_drops(bool on) override { drops = on; }
  bool start_poll_timer() override {
    if (!timer_can_start) return false;
    timer = true;
    return true;
  }
  void stop_poll_timer() override { timer = false; }
  void ask(Question q, std::function<void(bool)> answer) override {
    questions.push_back(std::move(q));
    answers.push_back(std::move(answer));
  }
  Status copy_to_clipboard(std::string_view text) override {
    clipboard = std::string(text);
    return {};
  }
  void post_command(int id) override { posted.push_back(id); }
  void broadcast_sign_in_changed() override { ++sign_in_broadcasts; }
  void broadcast_notes_changed() override { ++notes_broadcasts; }

  std::string status() const { return text(wid::kStatusLine); }
  bool visible(int id) const {
    auto it = visible_.find(id);
    return it != visible_.end() && it->second;
  }
  bool enabled(int id) const { return disabled.count(id) == 0; }

  std::map<int, std::string> texts;
  std::set<int> disabled;
  std::map<int, bool> visible_;
  std::set<int> checked_;
  std::set<int> undo_cleared;
  std::vector<int> shown_pages;
  int focused = -1;
  int selected = -1;
  std::string title;
  std::vector<std::pair<std::string, bool>> tooltips;
  int restored = 0;
  int hidden = 0;
  int viewer_shown = 0;
  bool closed = false;
  bool drops = false;
  bool timer = false;
  bool timer_can_start = true;
  std::vector<Question> questions;
  std::vector<std::function<void(bool)>> answers;
  std::string clipboard;
  std::vector<int> posted;
  int sign_in_broadcasts = 0;
  int notes_broadcasts = 0;
};

// Counts the listener locks held.
struct LockCounter {
  int held = 0;
  int taken = 0;
};

class CountedLock final : public HeldLock {
 public:
  explicit CountedLock(std::shared_ptr<LockCounter> c) : c_(std::move(c)) {
    ++c_->held;
    ++c_->taken;
  }
  ~CountedLock() override { --c_->held; }

 private:
  std::shared_ptr<LockCounter> c_;
};

// A driver whose every step can be told to fail; it records what it was asked.
class FakeWindowDriver final : public WindowDriver {
 public:
  Result<std::optional<Login>> load_login(const std::string& origin) override {
    calls.push_back("load_login");
    if (login_error) return fail(*login_error);
    if (!login) return std::optional<Login>();
    Login l = login->clone();
    l.origin = origin;
    return std::optional<Login>(std::move(l));
  }
  Status store_login(const Login& l) override {
    calls.push_back("store_login");
    if (store_error) return fail(*store_error);
    login = l.clone();
    return {};
  }
  Result<std::unique_ptr<HeldLock>> take_listener_lock() override {
    calls.push_back("lock");
    if (lock_error) return fail(*lock_error);
    return std::make_unique<CountedLock>(locks);
  }
  Result<Device> device_store(const DeviceUpdate& update) override {
    calls.push_back(update.kind == DeviceUpdateKind::LoadOnly      ? "device_load"
                    : update.kind == DeviceUpdateKind::SetPassword ? "device_set"
                                                                   : "device_clear");
    if (device_error && (update.kind != DeviceUpdateKind::LoadOnly || device_load_fails)) return fail(*device_error);
    if (update.kind == DeviceUpdateKind::SetPassword) device_password = update.password;
    if (update.kind == DeviceUpdateKind::ClearPassword) device_password.reset();
    Device d;
    d.secret = SecretString::take(*std::make_unique<std::string>("device-secret"));
    d.password = device_password;
    return d;
  }
  Result<bool> host_enrolled(const std::string&, const Device&) override {
    calls.push_back("enrolled");
    if (enrolled_error) return fail(*enrolled_error);
    return enrolled;
  }
  Status save_enrollment(const std::string&, const Device* device) override {
    calls.push_back(device ? "enroll" : "unenroll");
    if (device ? enroll_error.has_value() : unenroll_error.has_value())
      return fail(device ? *enroll_error : *unenroll_error);
    return {};
  }
  Result<Password> new_verifier(ByteView password) override {
    calls.push_back("derive");
    derived_from = std::string(reinterpret_cast<const char*>(password.data()), password.size());
    if (derive_error) return fail(*derive_error);
    if (derive) return derive(password);
    Password p;
    p.key[0] = 1;
    return p;
  }
  std::optional<std::string> read_offline_code(const std::string&) override {
    calls.push_back("read_phone");
    return stored_offline_code;
  }
  Status write_offline_code(const std::string& pc_id, const std::string& code) override {
    calls.push_back("write_phone");
    if (phone_error) return fail(*phone_error);
    phone_writes.push_back({pc_id, code});
    return {};
  }
  Result<std::vector<Contact>> load_contacts() override {
    calls.push_back("contacts");
    return contacts;
  }
  Result<std::optional<Password>> open_saved_password(const Contact&) override {
    calls.push_back("saved_password");
    return saved_password;
  }

  void spawn_session(SessionStart start) override { sessions.push_back(std::move(start)); }
  void spawn_account_job(std::function<JobResult()> work, OneshotSender<JobResult> slot,
                         std::function<void()> announce) override {
    account_jobs.push_back({std::move(work), std::move(slot), std::move(announce)});
  }
  // Runs the oldest account job: its request, then the result into the slot and, when the
  // window still takes it, the announcement.
  void finish_account_job() {
    auto job = std::move(account_jobs.front());
    account_jobs.pop_front();
    auto sent = std::move(job.slot).send(job.work());
    if (sent) job.announce();
  }
  Result<Login> sign_in(std::string, std::string email, SecretString password) override {
    calls.push_back("sign_in");
    signed_in_with = {email, std::string(password.view())};
    if (sign_in_delay) sign_in_delay();
    if (sign_in_error) return fail(*sign_in_error);
    Login l;
    l.token = SecretString::take(*std::make_unique<std::string>(std::string(64, 'a')));
    l.origin = "http://127.0.0.1:8080";
    l.name = "상담원";
    l.email = email;
    l.expires = login_expires;
    return l;
  }
  Result<std::string> sign_out(std::string) override {
    calls.push_back("sign_out");
    return std::string(kLoggedOutText);
  }
  Status start_support_window() override {
    ++support_windows;
    return {};
  }
  std::optional<std::string> computer_name() override { return std::string("DESK-1"); }

  struct AccountJob {
    std::function<JobResult()> work;
    OneshotSender<JobResult> slot;
    std::function<void()> announce;
  };

  std::vector<std::string> calls;
  std::optional<Login> login;
  std::uint64_t login_expires = 0;
  std::optional<Password> device_password;
  std::optional<std::string> login_error, store_error, lock_error, device_error, enrolled_error, enroll_error,
      unenroll_error, derive_error, phone_error, sign_in_error;
  bool device_load_fails = false;
  bool enrolled = true;
  std::optional<std::string> stored_offline_code;
  std::vector<std::pair<std::string, std::string>> phone_writes;
  std::vector<Contact> contacts;
  std::optional<Password> saved_password;
  std::string derived_from;
  // When set, the verifier comes from here (benchmarks derive for real).
  std::function<Result<Password>(ByteView)> derive;
  // When set, the sign-in request runs this first (benchmarks stand in for the HTTP exchange).
  std::function<void()> sign_in_delay;
  std::pair<std::string, std::string> signed_in_with;
  std::vector<SessionStart> sessions;
  std::deque<AccountJob> account_jobs;
  std::shared_ptr<LockCounter> locks = std::make_shared<LockCounter>();
  int support_windows = 0;
};

}  // namespace tir::test
