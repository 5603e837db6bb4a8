// A double of session control for the signaling tests: plain fields behind the SessionControl
// accessors, a record of every step the loop made, and hooks for the steps a test scripts.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "signaling/session_control.h"

namespace tir::test {

// What the steps did, readable from the test thread while the session runs.
struct CallLog {
  mutable std::mutex mu;
  std::vector<nlohmann::json> signals;
  std::vector<std::string> commands;
  std::vector<std::string> removed;
  std::vector<CallEvent> other_events;
  std::atomic<int> ticks{0};
  std::atomic<int> file_steps{0};
  std::atomic<int> media_steps{0};
  std::atomic<int> history_calls{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> degraded{false};
  std::atomic<bool> created{false};
  // Filled by the driver.
  // What call_state_new was given (flags only: the queue ends stay with the call).
  bool init_host = false;
  bool init_fixture = false;
  bool init_has_view = false;
  bool init_console_bound = false;
  std::string server;
  std::string operator_name;
  bool has_publisher = false;
  std::uint64_t publisher_number = 0;
  bool clipboard_off = false;
  bool has_verifier = false;
  std::size_t password_size = 0;
  bool has_saved_password = false;
  bool remember = false;

  std::size_t signal_count() const {
    std::lock_guard lk(mu);
    return signals.size();
  }
  std::vector<std::string> signal_types() const {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& s : signals) out.push_back(s.value("type", ""));
    return out;
  }
  std::vector<std::string> command_list() const {
    std::lock_guard lk(mu);
    return commands;
  }
};

class FakeCall : public SessionControl {
 public:
  explicit FakeCall(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  // ---- scripted behaviour ----
  std::function<Task<Status>(FakeCall&, nlohmann::json&)> on_signal;
  std::function<Task<Result<bool>>(FakeCall&, CallEvent&)> on_event;
  std::function<Task<Status>(FakeCall&)> on_media;
  std::function<void(FakeCall&)> on_tick;

  // ---- the state behind the accessors ----
  bool host = true;
  bool participants = false;
  bool captures = false;
  bool media_work_empty = true;
  bool agents_empty_ = true;
  bool console_input = false;
  std::map<std::string, Clock::TimePoint> watch;
  std::set<std::string> frames_sent;
  std::shared_ptr<VideoReceiveStats> stats;
  std::optional<WatchSender<ViewerStatus>> viewer;
  bool degraded_ = false;
  bool paused_ = false;
  std::optional<std::string> holder;
  std::uint64_t epoch = 0;
  SignalSender signals;
  Sender<CallEvent> events;
  Sender<ReceivedFrame> frames;
  std::string status;
  bool announced = false;
  bool stable_ = false;
  std::string code_;
  std::string target_;
  bool reconnecting_ = false;
  std::string diagnostics_;
  std::uint8_t path = 0;
  std::vector<std::pair<std::string, std::string>> handover;
  std::shared_ptr<const PeerLabel> label;
  std::optional<Clock::TimePoint> own_deadline;
  std::optional<Clock::TimePoint> invite;
  std::optional<Clock::TimePoint> renew;
  bool console_bound_ = false;
  bool fixture_ = false;
  bool has_view_ = false;
  bool peer_console = false;
  bool clipboard_off_ = false;
  bool control_pending_ = false;
  bool quiet = false;
  std::optional<Clock::TimePoint> quiet_at;
  std::vector<PendingRequest> requests;
  std::map<std::string, Clock::TimePoint, std::less<>> deadlines;
  std::vector<std::string> peers;
  std::map<std::string, std::string, std::less<>> agent_names;
  std::set<std::string, std::less<>> participant_ids;
  std::optional<std::string> pending_control;
  std::set<std::string, std::less<>> queued_control;
  std::set<std::string, std::less<>> one_step_peers;
  std::set<std::string, std::less<>> ready_peers;
  std::set<std::string, std::less<>> files_open;
  std::set<std::string, std::less<>> blocked;
  std::map<std::string, PeerFileStatus, std::less<>> files;

  // ---- driver fill-in ----
  void set_shared_flag(std::shared_ptr<SharedFlag>, bool) override {}
  void set_clipboard_off(bool off) override {
    clipboard_off_ = off;
    std::lock_guard lk(log_->mu);
    log_->clipboard_off = off;
  }
  void set_status_publisher(bool present, std::uint64_t number) override {
    has_view_ = present;
    std::lock_guard lk(log_->mu);
    log_->has_publisher = present;
    log_->publisher_number = number;
  }
  void set_file_wake(Notify) override {}
  void set_server(std::string server) override {
    std::lock_guard lk(log_->mu);
    log_->server = std::move(server);
  }
  void set_operator_name(std::string name) override {
    std::lock_guard lk(log_->mu);
    log_->operator_name = std::move(name);
  }
  void set_credentials(CallCredentials c) override {
    std::lock_guard lk(log_->mu);
    log_->has_verifier = c.verifier.has_value();
    log_->password_size = c.password.size();
  }
  void set_saved_password(std::optional<Password> saved, bool remember) override {
    std::lock_guard lk(log_->mu);
    log_->has_saved_password = saved.has_value();
    log_->remember = remember;
  }

  // ---- steps ----
  Task<Status> handle_signal(nlohmann::json message) override {
    {
      std::lock_guard lk(log_->mu);
      log_->signals.push_back(message);
    }
    if (on_signal) co_return co_await on_signal(*this, message);
    co_return Status{};
  }
  Task<Result<bool>> handle_event(CallEvent event) override {
    if (on_event) co_return co_await on_event(*this, event);
    if (auto* cmd = std::get_if<ev::Command>(&event)) {
      {
        std::lock_guard lk(log_->mu);
        log_->commands.push_back(cmd->line);
      }
      co_return cmd->line != "exit";
    }
    if (auto* closed = std::get_if<ev::ViewerClosed>(&event))
      co_return std::unexpected(Error("상담 화면을 열 수 없습니다. " + closed->text));
    std::lock_guard lk(log_->mu);
    log_->other_events.push_back(std::move(event));
    co_return true;
  }
  Task<void> file_step() override {
    ++log_->file_steps;
    co_return;
  }
  Task<void> tick() override {
    ++log_->ticks;
    if (on_tick) on_tick(*this);
    co_return;
  }
  Task<Status> host_media_step() override {
    ++log_->media_steps;
    if (on_media) co_return co_await on_media(*this);
    co_return Status{};
  }
  Task<void> remove_participant(std::string peer_id) override {
    participant_ids.erase(peer_id);
    watch.erase(peer_id);
    std::lock_guard lk(log_->mu);
    log_->removed.push_back(std::move(peer_id));
    co_return;
  }
  Task<void> record_connection_history() override {
    ++log_->history_calls;
    co_return;
  }
  Task<void> close() override {
    log_->closed = true;
    co_return;
  }

  // ---- accessors ----
  bool is_host() const override { return host; }
  bool has_participants() const override { return participants; }
  bool has_monitor_captures() const override { return captures; }
  bool host_media_work_empty() const override { return media_work_empty; }
  bool agents_empty() const override { return agents_empty_; }
  bool has_console_input() const override { return console_input; }
  std::map<std::string, Clock::TimePoint>& first_frame_watch() override { return watch; }
  const std::map<std::string, Clock::TimePoint>& first_frame_watch() const override { return watch; }
  bool first_frame_sent(std::string_view id) const override { return frames_sent.contains(std::string(id)); }
  std::shared_ptr<VideoReceiveStats> video_stats() const override { return stats; }
  WatchSender<ViewerStatus>* viewer_status() override { return viewer ? &*viewer : nullptr; }
  bool degraded() const override { return degraded_; }
  void set_degraded(bool d) override {
    degraded_ = d;
    log_->degraded = d;
  }
  bool paused() const override { return paused_; }
  const std::optional<std::string>& control_holder() const override { return holder; }
  std::uint64_t control_epoch() const override { return epoch; }
  SignalSender& signal_sender() override { return signals; }
  const std::string& status_text() const override { return status; }
  void set_status_text(std::string t) override { status = std::move(t); }
  bool host_announced() const override { return announced; }
  bool stable() const override { return stable_; }
  const std::string& code() const override { return code_; }
  const std::string& target() const override { return target_; }
  bool reconnecting() const override { return reconnecting_; }
  const std::string& diagnostics() const override { return diagnostics_; }
  std::uint8_t path_kind() const override { return path; }
  const std::vector<std::pair<std::string, std::string>>& handover_targets() const override { return handover; }
  std::shared_ptr<const PeerLabel> contact_label() const override { return label; }
  std::optional<Clock::TimePoint> own_approval_deadline() const override { return own_deadline; }
  std::optional<Clock::TimePoint> invite_expires() const override { return invite; }
  std::optional<Clock::TimePoint> renew_pending() const override { return renew; }
  bool console_bound() const override { return console_bound_; }
  bool fixture() const override { return fixture_; }
  bool has_view() const override { return has_view_; }
  bool peer_is_console() const override { return peer_console; }
  bool clipboard_off() const override { return clipboard_off_; }
  bool control_request_pending() const override { return control_pending_; }
  bool peer_quiet() const override { return quiet; }
  std::optional<Clock::TimePoint> peer_quiet_at() const override { return quiet_at; }
  std::vector<PendingRequest> pending_requests() const override { return requests; }
  std::optional<Clock::TimePoint> approval_deadline(std::string_view id) const override {
    auto it = deadlines.find(id);
    if (it == deadlines.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> peer_ids() const override { return peers; }
  std::optional<std::string> agent_name(std::string_view id) const override {
    auto it = agent_names.find(id);
    if (it == agent_names.end()) return std::nullopt;
    return it->second;
  }
  bool has_participant(std::string_view id) const override { return participant_ids.contains(id); }
  const std::optional<std::string>& pending_control_request() const override { return pending_control; }
  bool control_request_queued(std::string_view id) const override { return queued_control.contains(id); }
  bool one_step(std::string_view id) const override { return one_step_peers.contains(id); }
  bool support_ready(std::string_view id) const override { return ready_peers.contains(id); }
  bool files_channel_open(std::string_view id) const override { return files_open.contains(id); }
  bool clipboard_blocked(std::string_view id) const override { return blocked.contains(id); }
  PeerFileStatus file_status(std::string_view id) const override {
    auto it = files.find(id);
    if (it == files.end()) return {};
    return it->second;
  }

 private:
  std::shared_ptr<CallLog> log_;
};

}  // namespace tir::test
