// One history append under the profile lock (lock, read, parse, append, trim, write, atomic
// replace, unlock) against files of 0, 500 and 2000 entries (2000: the append also trims). Run with --benchmark_repetitions to read
// the median; the defaults below report mean, median and spread over 9 repetitions.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "profile/history.h"
#include "profile/storage.h"

namespace {

std::filesystem::path make_profile_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tir-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

std::vector<tir::History> seed(std::size_t n) {
  std::vector<tir::History> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(tir::History{.session = "session-" + std::to_string(i / 4),
                               .time = "2025-01-05 09:05:07",
                               .server = "wss://signal.example.com",
                               .address = "D-0123456789abcdef01234567",
                               .computer = "DESKTOP-ABCDEF",
                               .agent = "김상담",
                               .event = std::string(tir::kEventControlStarted),
                               .note = i % 4 == 0 ? "고객 요청: 프린터 드라이버 재설치" : ""});
  }
  return out;
}

void BM_HistoryAppendUnderLock(benchmark::State& state) {
  const auto dir = make_profile_dir();
  ::setenv("TIR_PROFILE_DIR", dir.c_str(), 1);
  const std::string initial = tir::profile_history_to_json(seed(static_cast<std::size_t>(state.range(0))));
  if (!tir::profile_atomic_write(dir / tir::kHistoryFileName, initial)) std::abort();
  const tir::HistorySource source{.session = "bench", .server = "wss://signal.example.com",
                                  .address = "D-0123456789abcdef01234567", .computer = "DESKTOP-ABCDEF",
                                  .agent = "김상담"};
  for (auto _ : state) {
    // Every append starts from the same file, so the argument is the size appended to.
    state.PauseTiming();
    if (!tir::profile_atomic_write(dir / tir::kHistoryFileName, initial)) std::abort();
    state.ResumeTiming();
    auto done = tir::profile_append_history(source, tir::kEventControlEnded);
    if (!done) state.SkipWithError(done.error().text().c_str());
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(dir / tir::kHistoryFileName));
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_HistoryAppendUnderLock)
    ->Arg(0)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
