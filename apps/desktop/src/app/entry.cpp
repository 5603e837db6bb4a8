#include "app/entry.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "app/app_main.h"
#include "app/command_reader.h"
#include "app/desktop_worker.h"
#include "platform/host_exe.h"
#include "app/roles.h"
#include "app/service_host.h"
#include "base/runtime.h"
#include "profile/storage.h"

namespace tir {
namespace {

template <class Make>
Result<std::unique_ptr<Runtime>> build_runtime(Make make) {
  try {
    return make();
  } catch (const std::exception& e) {
    return fail(Error("cannot build the asynchronous runtime").with_cause(e.what()));
  }
}

}  // namespace

Status main_routine(std::span<const std::string> args) { return main_routine_as(is_installed_host_exe(), args); }

Status main_routine_as(bool installed_host, std::span<const std::string> args) {
  // Before anything can reach the profile: the installed host's device identity, locks and saved
  // sign-in must never be shared with the ordinary program of the same user.
  profile_set_installed_host(installed_host);

  for (const auto& arg : args)
    if (!is_valid_utf8(arg)) return fail("a command-line argument is not valid UTF-8 text");

  switch (select_role(installed_host, args)) {
    case Role::DesktopService:
      return run_service_dispatcher(kDesktopServiceName, args);
    case Role::BootService:
      return run_service_dispatcher(kBootServiceName, args);
    case Role::DesktopWorker: {
      auto pipe = worker_pipe_name(args);
      if (!pipe) return fail(std::move(pipe.error()));
      auto runtime = build_runtime([] { return Runtime::single_threaded(); });
      if (!runtime) return fail(std::move(runtime.error()));
      return run_desktop_worker(**runtime, *pipe);
    }
    case Role::Interactive: {
      // The worker count follows TIR_WORKER_THREADS when set, else the processor count
      // clamped to 1..4 (the runtime's own rule).
      auto runtime = build_runtime([] { return Runtime::multi_threaded(); });
      if (!runtime) return fail(std::move(runtime.error()));
      return app_main(**runtime, installed_host, args);
    }
  }
  return fail("unreachable role");
}

int process_entry(int argc, char** argv) {
  // A closed standard output or a closed peer must end in a write error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const Status status = main_routine(args);
  if (status) return 0;
  const std::string line = "Error: " + status.error().full_text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace tir
