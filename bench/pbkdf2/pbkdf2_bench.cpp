// Cost of one device-password key derivation (PBKDF2-HMAC-SHA256, 600,000 iterations): the time
// an agent waits for a proof and the window for a new verifier. Run with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for the median.
#include <benchmark/benchmark.h>

#include "profile/password.h"

namespace {

void BM_DerivePasswordKey(benchmark::State& state) {
  const std::array<unsigned char, tir::kPasswordSaltSize> salt = {1, 2, 3, 4, 5, 6, 7, 8,
                                                                  9, 10, 11, 12, 13, 14, 15, 16};
  for (auto _ : state) {
    auto pw = tir::derive_password_key("correct horse battery staple", salt);
    benchmark::DoNotOptimize(pw);
  }
}
BENCHMARK(BM_DerivePasswordKey)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
