// End-to-end figures of screen sharing, two processes on loopback with the stand-in server: a
// "host" customer on a private 1920×1080 Xvfb (answered Yes through its question box) and a
// "join" agent whose viewer window is on a second Xvfb. This program draws on the customer's
// display and watches the agent's display, as a person at each end would.
//
// - glass to glass: from a colour change on the customer's display (drawn and synced) to the
//   viewer window showing it; median over many changes at random intervals;
// - frames per second in full motion: the whole customer screen redrawn at 60 Hz (scrolling
//   stripes, then every pixel changing), each redraw with a new colour in the middle block;
//   distinct colours the window shows per second;
// - CPU seconds per second of the customer (and the agent) while the desktop is still;
// - join to first picture: from starting the agent to its "VIDEO" line, fixture customer,
//   headless agent (no display), several runs: the agent started as soon as the customer's
//   session is open, and 1.5 s later (a customer who has been waiting for the agent).
//
// Figures are printed as medians; nothing is asserted. TIR_E2E_PARTS picks parts by name
// (comma-separated: join, still, g2g, scroll, noise; all when unset), and TIR_E2E_HOLD_S keeps
// each full-motion part running that many seconds longer, for a profiler attached to the process
// ids printed at the start.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "bench/support/process_cpu.h"
#include "support/console_pair.h"
#include "support/eventually.h"
#include "support/picture_check.h"
#include "support/x11_client.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tir::bench::process_cpu_seconds;
using tir::testing::X11Client;
using tir::testing::XRect;

constexpr int kW = 1920, kH = 1080;
constexpr std::uint32_t kBackground = 0x404850;
constexpr std::uint32_t kPalette[] = {0xE03030, 0x30B060, 0x3050E0, 0xE0E040, 0xE040E0, 0x40E0E0, 0xF0F0F0, 0x202020};
constexpr XRect kBlock{kW / 2 - 48, kH / 2 - 48, 96, 96};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
// Whether the part `name` is to run (TIR_E2E_PARTS unset: every part).
bool wanted(const std::string& name) {
  const char* parts = std::getenv("TIR_E2E_PARTS");
  if (!parts) return true;
  const std::string list = "," + std::string(parts) + ",";
  return list.find("," + name + ",") != std::string::npos;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Probe {
  int x = 0, y = 0;
};

// The viewer window's point that shows the centre of the customer's block.
std::optional<Probe> find_block(X11Client& view, std::uint32_t colour) {
  std::optional<Probe> probe;
  tir::testing::eventually(
      [&] {
        auto w = view.find_window([](const std::string& t) { return t.rfind("Tirnavelo · 고객 ", 0) == 0; });
        if (!w) return false;
        const XRect r = view.rect(*w);
        const auto a = tir::testing::colour_area(view.grab(r), r.width, colour);
        if (a.count < 16 || a.fill() < 0.8) return false;
        probe = Probe{r.x + a.centre_x(), r.y + a.centre_y()};
        return true;
      },
      30s);
  return probe;
}

// Draws the block in `colour` and waits until the probe shows it; milliseconds, or none after 5 s.
std::optional<double> change_and_watch(X11Client& desk, X11Client& view, const Probe& probe, std::uint32_t colour) {
  const auto start = Clock::now();
  desk.fill(kBlock, colour);
  while (Clock::now() - start < 5s) {
    if (tir::testing::colour_near(view.pixel(probe.x, probe.y), colour, 30)) return ms_since(start);
    std::this_thread::sleep_for(200us);
  }
  return std::nullopt;
}

void glass_to_glass(X11Client& desk, X11Client& view, const Probe& probe) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> gap(150, 450);
  std::vector<double> times;
  int missed = 0;
  for (int i = 0; i < 120; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
    if (auto t = change_and_watch(desk, view, probe, kPalette[(i + 1) % 2])) {
      times.push_back(*t);
    } else {
      ++missed;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("glass to glass, 1920x1080 block change to viewer window: median %.1f ms (p10 %.1f, p90 %.1f) over %zu changes, %d missed\n",
              median(times), times.empty() ? 0 : times[times.size() / 10],
              times.empty() ? 0 : times[times.size() * 9 / 10], times.size(), missed);
}

// The whole screen redrawn at 60 Hz with the block's colour stepping through the palette; the
// viewer's distinct colours per second, per one-second window. `noise`: every pixel changes in a
// way no motion search follows (a worst case); otherwise a striped picture scrolls by 8 rows a
// redraw (a page scrolled or a video panning).
void full_motion(const std::string& desk_name, X11Client& view, const Probe& probe, bool noise) {
  std::atomic<bool> stop{false};
  std::atomic<int> drawn{0};
  std::thread painter([&] {
    X11Client own(desk_name);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kW) * kH);
    auto next = Clock::now();
    for (int tick = 0; !stop; ++tick) {
      for (int y = 0; y < kH; ++y) {
        const auto row = static_cast<std::uint32_t>(y + tick * 8);
        for (int x = 0; x < kW; ++x) {
          const auto col = static_cast<std::uint32_t>(x);
          pixels[static_cast<std::size_t>(y) * kW + x] =
              noise ? ((static_cast<std::uint32_t>(x + tick * 7) & 0xFF) << 16) |
                          ((static_cast<std::uint32_t>(y * 3 + tick * 5) & 0xFF) << 8) | ((col ^ row) & 0xFF)
                    : (((row / 24) % 2 ? 0xC0u : 0x50u) << 16) | ((row & 0xFF) << 8) | ((col / 8) & 0xFF);
        }
      }
      const std::uint32_t c = kPalette[tick % 8];
      for (int y = kBlock.y; y < kBlock.y + kBlock.height; ++y)
        for (int x = kBlock.x; x < kBlock.x + kBlock.width; ++x) pixels[static_cast<std::size_t>(y) * kW + x] = c;
      own.put({0, 0, kW, kH}, pixels);
      ++drawn;
      next += 16667us;
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(3s);  // the encoder settles on the motion
  if (const char* hold = std::getenv("TIR_E2E_HOLD_S")) std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
  std::vector<double> per_second;
  const int drawn_before = drawn;
  const auto begin = Clock::now();
  for (int s = 0; s < 10; ++s) {
    const auto start = Clock::now();
    int changes = 0;
    std::uint32_t last = view.pixel(probe.x, probe.y);
    while (Clock::now() - start < 1s) {
      // Neighbouring palette colours differ by far more than compression moves a flat block.
      const std::uint32_t px = view.pixel(probe.x, probe.y);
      if (!tir::testing::colour_near(px, last, 30)) ++changes;
      last = px;
      std::this_thread::sleep_for(500us);
    }
    per_second.push_back(changes);
  }
  const double drawn_rate = (drawn - drawn_before) / std::chrono::duration<double>(Clock::now() - begin).count();
  stop = true;
  painter.join();
  std::printf("full motion 1920x1080 (%s): median %.1f frames/s shown by the viewer (customer screen redrawn %.1f times/s)\n",
              noise ? "every pixel changing" : "scrolling stripes", median(per_second), drawn_rate);
}

void still_cpu(tir::test::Child& customer, tir::test::Child& agent) {
  std::this_thread::sleep_for(3s);
  std::vector<double> host, view;
  double h0 = process_cpu_seconds(customer.pid()), a0 = process_cpu_seconds(agent.pid());
  for (int s = 0; s < 10; ++s) {
    std::this_thread::sleep_for(1s);
    const double h1 = process_cpu_seconds(customer.pid()), a1 = process_cpu_seconds(agent.pid());
    host.push_back(h1 - h0);
    view.push_back(a1 - a0);
    h0 = h1;
    a0 = a1;
  }
  std::printf("still desktop 1920x1080: customer %.3f CPU s/s, agent %.3f CPU s/s (medians of 10 s)\n", median(host),
              median(view));
}

// `head_start`: how long the customer's session has been open when the agent starts (a customer
// usually waits a while for the agent; none: the agent starts at once).
void join_to_first_picture(std::chrono::milliseconds head_start) {
  std::vector<double> times;
  for (int run = 0; run < 7; ++run) {
    tir::testing::ConsolePair pair;
    pair.start_customer("fixture");
    std::this_thread::sleep_for(head_start);
    const auto start = Clock::now();
    pair.start_agent();
    pair.customer().send_line("approve " + pair.agent_id());
    if (pair.agent().out.wait_prefix("VIDEO ", 30s)) times.push_back(ms_since(start));
    (void)pair.end_agent();
  }
  std::printf("join to first picture (agent start to first decoded frame, fixture customer open for %lld ms, no window): median %.0f ms over %zu runs\n",
              static_cast<long long>(head_start.count()), median(times), times.size());
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (wanted("join")) {
    join_to_first_picture(0ms);
    join_to_first_picture(1500ms);
  }
  if (!wanted("still") && !wanted("g2g") && !wanted("scroll") && !wanted("noise")) return 0;

  tir::testing::Xvfb desk_server("1920x1080x24");
  tir::testing::Xvfb view_server("1920x1200x24");
  X11Client desk(desk_server.display());
  X11Client view(view_server.display());
  desk.fill({0, 0, kW, kH}, kBackground);
  desk.fill(kBlock, kPalette[0]);

  tir::testing::ConsolePair pair;
  pair.start_customer("host", {{"DISPLAY", desk_server.display()}, {"QT_QPA_PLATFORM", "xcb"}});
  const auto joined = Clock::now();
  pair.start_agent({{"DISPLAY", view_server.display()}, {"QT_QPA_PLATFORM", "xcb"}});
  bool ready = false;
  for (int i = 0; i < 60 && !ready; ++i) {
    (void)desk.key_in_window("Tirnavelo · 고객 승인", XK_y);
    ready = pair.customer().out.wait_prefix("READY " + pair.agent_id(), 500ms).has_value();
  }
  if (!ready || !pair.agent().out.wait_prefix("VIDEO ", 30s)) {
    std::fprintf(stderr, "the session did not start:\n%s", pair.diagnostics().c_str());
    return 1;
  }
  std::printf("host 1920x1080: join (question answered by the bench) to first picture %.0f ms (customer pid %d, agent pid %d)\n",
              ms_since(joined), static_cast<int>(pair.customer().pid()), static_cast<int>(pair.agent().pid()));
  const auto probe = find_block(view, kPalette[0]);
  if (!probe) {
    std::fprintf(stderr, "the viewer does not show the block\n");
    return 1;
  }
  if (wanted("still")) still_cpu(pair.customer(), pair.agent());
  if (wanted("g2g")) glass_to_glass(desk, view, *probe);
  if (wanted("scroll")) full_motion(desk_server.display(), view, *probe, false);
  if (wanted("noise")) full_motion(desk_server.display(), view, *probe, true);
  (void)pair.end_agent();
  return 0;
}
