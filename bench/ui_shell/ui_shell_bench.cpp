// Start-up to first paint of the main window: from exec of `tirnavelo` (no arguments, fresh
// profile, private 1920×1080 Xvfb without a window manager) until a pixel of the sidebar, read
// from the root window, shows the sidebar's navy (#192F56). Median, minimum and maximum over the
// runs; nothing is asserted.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/x11_client.h"
#include "support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRuns = 21;
constexpr std::uint32_t kNavy = 0x192F56;
// A sidebar pixel of the centred 920×480 window on a 1920×1080 screen.
constexpr int kProbeX = (1920 - 920) / 2 + 20;
constexpr int kProbeY = (1080 - 480) / 2 + 200;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One start: milliseconds to the first navy pixel, or a negative value when it never came.
double one_start(const std::string& display) {
  tir::testing::TempDir tmp;
  const fs::path runtime = tmp / "runtime";
  ::mkdir(runtime.c_str(), 0700);
  const std::string program = (fs::path(TIR_BINARY_DIR) / "apps/desktop/tirnavelo").string();
  std::vector<std::string> env_s = {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime.string(),
                                    "TIR_PROFILE_DIR=" + (tmp / "profile").string(), "HOME=" + tmp.path().string(),
                                    "PATH=/usr/bin:/bin"};
  tir::testing::X11Client x(display);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  double ms = -1;
  while (Clock::now() - start < std::chrono::seconds(20)) {
    if (x.pixel(kProbeX, kProbeY) == kNavy) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The next start must find the screen without the window.
  x.fill({kProbeX - 1, kProbeY - 1, 3, 3}, 0x000000);
  return ms;
}

}  // namespace

int main() {
  tir::testing::Xvfb xvfb("1920x1080x24");
  std::vector<double> times;
  int missed = 0;
  (void)one_start(xvfb.display());  // warms the file cache and the font cache
  for (int i = 0; i < kRuns; ++i) {
    const double ms = one_start(xvfb.display());
    if (ms < 0) {
      ++missed;
      continue;
    }
    times.push_back(ms);
  }
  if (times.empty()) {
    std::printf("start-up to first paint: no run painted (%d missed)\n", missed);
    return 1;
  }
  std::printf("start-up to first paint (exec to a navy sidebar pixel), %zu runs: median %.1f ms, min %.1f ms, max %.1f ms",
              times.size(), median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()));
  if (missed) std::printf(", %d runs never painted", missed);
  std::printf("\n");
  return 0;
}
