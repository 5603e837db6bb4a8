// Text copied on one PC and readable on the other, two console processes on loopback, each on a
// private Xvfb: a "fixture" customer and a "join" agent whose viewer has the focus and control.
//   - customer to agent: from the moment another program owns the customer's clipboard to the
//     moment an X client on the agent's display reads the same text (the customer's tick);
//   - agent to customer: from Ctrl+V typed into the viewer to the moment an X client on the
//     customer's display reads the text.
// Each for a short Korean text and for 1,048,576 bytes; medians (and 90th percentiles) of
// TIR_CLIPBOARD_BENCH_RUNS runs (default 50).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/console_pair.h"
#include "support/eventually.h"
#include "support/xvfb.h"
// Xlib's macros come last.
#include "support/x11_client.h"
#include "support/x11_selection.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using tir::testing::read_selection;
using tir::testing::SelectionOwner;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A text of exactly `size` bytes that starts with the run's number, so every run copies anew.
std::string text_of(std::size_t size, int run) {
  std::string s = "#" + std::to_string(run) + " ";
  if (size == 0) return s + "고객 PC 클립보드 ✓ 한글";
  const std::string unit = "고객 PC 클립보드 ✓ 한글 0123456789 ";
  while (s.size() + unit.size() <= size) s += unit;
  s.append(size - s.size(), 'z');
  return s;
}

// Polls the clipboard of `display` until it reads `text`; the time it was first read.
std::optional<Steady::time_point> read_when(const std::string& display, const std::string& text,
                                            std::chrono::milliseconds limit) {
  const auto end = Steady::now() + limit;
  while (Steady::now() < end) {
    if (read_selection(display, "UTF8_STRING", 5s) == text) return Steady::now();
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

}  // namespace

int main() {
  const char* runs_env = std::getenv("TIR_CLIPBOARD_BENCH_RUNS");
  const int runs = runs_env ? std::max(1, std::atoi(runs_env)) : 50;
  tir::testing::Xvfb customer_display("1280x800x24");
  tir::testing::Xvfb agent_display("1280x800x24");
  tir::testing::X11Client agent_x(agent_display.display());
  tir::testing::ConsolePair pair;
  pair.start_customer("fixture", {{"DISPLAY", customer_display.display()}});
  pair.start_agent({{"DISPLAY", agent_display.display()}, {"QT_QPA_PLATFORM", "xcb"}});
  if (!pair.approve() || !pair.agent().out.wait_prefix("VIDEO ", 30s) || !pair.grant() ||
      !pair.agent().out.wait_prefix("원격 제어 허용됨")) {
    std::fprintf(stderr, "connect failed\n%s", pair.diagnostics().c_str());
    return 1;
  }
  auto focus_viewer = [&] {
    return tir::testing::eventually(
        [&] {
          auto w = agent_x.find_window([](const std::string& t) { return t.rfind("Tirnavelo · 고객 ", 0) == 0; });
          if (w) agent_x.focus(*w);
          return w.has_value();
        },
        30s);
  };
  if (!focus_viewer()) {
    std::fprintf(stderr, "no viewer window\n");
    return 1;
  }

  std::printf("text clipboard between two processes on Xvfb, %d runs each\n", runs);
  std::printf("%-40s %12s %12s\n", "case", "median ms", "p90 ms");
  for (std::size_t size : {std::size_t{0}, std::size_t{1048576}}) {
    const char* what = size == 0 ? "short Korean text" : "1,048,576 bytes";
    // Customer to agent.
    std::vector<double> to_agent;
    for (int run = 0; run < runs; ++run) {
      const std::string text = text_of(size, run);
      const auto start = Steady::now();
      SelectionOwner copy(customer_display.display(), {{"UTF8_STRING", text}}, {.incr_above = 65536, .chunk = 65536});
      const auto seen = read_when(agent_display.display(), text, 30s);
      if (!seen) {
        std::fprintf(stderr, "customer to agent: run %d never arrived\n%s", run, pair.diagnostics().c_str());
        return 1;
      }
      to_agent.push_back(std::chrono::duration<double, std::milli>(*seen - start).count());
    }
    std::printf("%-40s %12.1f %12.1f\n", (std::string("customer to agent, ") + what).c_str(), median(to_agent),
                percentile(to_agent, 0.9));
    // Agent to customer, by Ctrl+V in the viewer.
    std::vector<double> to_customer;
    for (int run = 0; run < runs; ++run) {
      const std::string text = text_of(size, 1000 + run);
      SelectionOwner copy(agent_display.display(), {{"UTF8_STRING", text}}, {.incr_above = 65536, .chunk = 65536});
      std::optional<double> took;
      for (int attempt = 0; attempt < 5 && !took; ++attempt) {
        focus_viewer();
        const auto start = Steady::now();
        agent_x.key(XK_v, {XK_Control_L});
        if (auto seen = read_when(customer_display.display(), text, 5s))
          took = std::chrono::duration<double, std::milli>(*seen - start).count();
      }
      if (!took) {
        std::fprintf(stderr, "agent to customer: run %d never arrived\n%s", run, pair.diagnostics().c_str());
        return 1;
      }
      to_customer.push_back(*took);
    }
    std::printf("%-40s %12.1f %12.1f\n", (std::string("agent to customer, ") + what).c_str(), median(to_customer),
                percentile(to_customer, 0.9));
  }
  pair.end_agent();
  return 0;
}
