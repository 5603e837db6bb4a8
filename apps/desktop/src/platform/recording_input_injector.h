// An input injector that records what it is asked to do instead of touching the system: used by
// tests and by builds without the screen subsystem's injector. Every call is kept in order.
#pragma once

#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_injector.h"

namespace tir {

class RecordingInputInjector final : public InputInjector {
 public:
  struct Applied {
    nlohmann::json event;
    bool validate_only = false;
    std::string monitor_id;
    ScreenRect monitor;
  };

  std::optional<nlohmann::json> apply(const nlohmann::json& event, bool validate_only, std::string_view monitor_id,
                                      const ScreenRect& monitor) override {
    std::lock_guard lk(mu_);
    applied_.push_back({event, validate_only, std::string(monitor_id), monitor});
    return reply_;
  }
  bool release_held_button(bool validate_only) override {
    std::lock_guard lk(mu_);
    releases_.push_back(validate_only);
    return std::exchange(held_, false);
  }
  bool monitor_unchanged(std::string_view) override { return unchanged_; }

  // ---- scripting and inspection ----
  void set_reply(std::optional<nlohmann::json> reply) {
    std::lock_guard lk(mu_);
    reply_ = std::move(reply);
  }
  void set_held(bool held) {
    std::lock_guard lk(mu_);
    held_ = held;
  }
  void set_monitor_unchanged(bool unchanged) { unchanged_ = unchanged; }
  std::vector<Applied> applied() const {
    std::lock_guard lk(mu_);
    return applied_;
  }
  // The validate-only flag of each release, in order.
  std::vector<bool> releases() const {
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
  std::vector<bool> releases_;
  std::optional<nlohmann::json> reply_;
  bool held_ = false;
  bool unchanged_ = true;
};

}  // namespace tir
