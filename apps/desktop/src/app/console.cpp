#include "app/console.h"

#include <utility>

namespace tir {

ConsoleLaunch console_launch(ConsoleMode mode, std::span<const std::string> args, std::string server) {
  ConsoleLaunch launch;
  launch.join = mode == ConsoleMode::Join;
  launch.fixture = mode == ConsoleMode::Fixture;
  if (args.size() >= 2) launch.target = args[1];
  launch.server = std::move(server);
  return launch;
}

}  // namespace tir
