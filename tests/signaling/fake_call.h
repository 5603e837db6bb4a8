// A double of session control for the signaling tests: the snapshot it hands the loop is a plain
// field the test arranges, the steps are recorded, and the steps a test scripts have hooks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  // Liveness decisions taken (each housekeeping tick ends with one unless the session ends).
  std::atomic<int> liveness_checks{0};
  std::atomic<bool> created{false};
  // What call_state_new was given (the queue ends stay with the call; of the credentials only
  // whether a verifier came and the password's length).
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

  // ---- what the loop reads ----
  CallSnapshot state;

  // ---- the handles the call was given ----
  SignalSender signals;
  Sender<CallEvent> events;
  Sender<ReceivedFrame> frames;
  // Agent side: a clone of the viewer status watch.
  std::optional<WatchSender<ViewerStatus>> viewer;

  // Adds a peer with a link to the snapshot (and returns it for more arranging).
  PeerSnapshot& add_linked_peer(const std::string& id, bool first_frame_sent = false) {
    PeerSnapshot p;
    p.id = id;
    p.linked = true;
    p.first_frame_sent = first_frame_sent;
    state.peers.push_back(std::move(p));
    return state.peers.back();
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
  void first_frames_arrived(const std::vector<std::string>& peer_ids) override {
    for (const auto& id : peer_ids) state.first_frame_watch.erase(id);
  }
  Task<void> remove_participant(std::string peer_id, std::string notice) override {
    std::erase_if(state.peers, [&](const PeerSnapshot& p) { return p.id == peer_id; });
    state.first_frame_watch.erase(peer_id);
    state.status_text = std::move(notice);
    std::lock_guard lk(log_->mu);
    log_->removed.push_back(std::move(peer_id));
    co_return;
  }
  void set_degraded(bool d) override {
    state.degraded = d;
    log_->degraded = d;
    ++log_->liveness_checks;
  }
  Task<void> record_connection_history() override {
    ++log_->history_calls;
    co_return;
  }
  Task<void> close() override {
    log_->closed = true;
    co_return;
  }

  CallSnapshot snapshot() const override { return state; }

 private:
  std::shared_ptr<CallLog> log_;
};

}  // namespace tir::test
