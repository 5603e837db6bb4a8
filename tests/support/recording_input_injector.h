// An input injector that records what it is asked to do instead of touching a display. Every
// call is kept in order; the reply, the held button and the display check are scripted.
#pragma once

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/input_injector.h"

namespace tir::testing {

class RecordingInputInjector final : public InputInjector {
 public:
  struct Applied {
    InputEvent event;
    Monitor display;
  };

  std::optional<InputReply> apply(const InputEvent& event, const Monitor& display) override {
    std::lock_guard lk(mu_);
    applied_.push_back({event, display});
    return reply_;
  }
  bool release_held_button() override {
    std::lock_guard lk(mu_);
    ++releases_;
    return std::exchange(held_, false);
  }
  bool monitor_unchanged(const Monitor&) override {
    std::lock_guard lk(mu_);
    return unchanged_;
  }

  // ---- scripting and inspection ----
  void set_reply(std::optional<InputReply> reply) {
    std::lock_guard lk(mu_);
    reply_ = std::move(reply);
  }
  void set_held(bool held) {
    std::lock_guard lk(mu_);
    held_ = held;
  }
  void set_monitor_unchanged(bool unchanged) {
    std::lock_guard lk(mu_);
    unchanged_ = unchanged;
  }
  std::vector<Applied> applied() const {
    std::lock_guard lk(mu_);
    return applied_;
  }
  // How many releases were asked for.
  int releases() const {
    std::lock_guard lk(mu_);
    return releases_;
  }
  bool held() const {
    std::lock_guard lk(mu_);
    return held_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Applied> applied_;
  int releases_ = 0;
  std::optional<InputReply> reply_;
  bool held_ = false;
  bool unchanged_ = true;
};

}  // namespace tir::testing
