#include "platform/input_injector.h"

namespace tir {
namespace {

class UnavailableInputInjector final : public InputInjector {
 public:
  std::optional<InputReply> apply(const InputEvent&, const Monitor&) override { return std::nullopt; }
  bool release_held_button() override { return false; }
  bool monitor_unchanged(std::string_view) override { return false; }
};

}  // namespace

std::shared_ptr<InputInjector> unavailable_input_injector() { return std::make_shared<UnavailableInputInjector>(); }

}  // namespace tir
