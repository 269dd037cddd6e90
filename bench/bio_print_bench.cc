// Formatted output to a memory BIO: one BIO_printf of 1 to 64 MB, and the same output as many
// short lines. The bytes per second should stay flat as the output grows.
#include <benchmark/benchmark.h>

#include <string>

#include "support/bench_opener.h"
#include "tessrel/bio.h"

namespace {

void BM_PrintfOneLongText(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    BIO* b = BIO_new(BIO_s_mem());
    if (!b || BIO_printf(b, "%s", text.c_str()) != static_cast<int>(text.size()))
      state.SkipWithError("BIO_printf failed");
    BIO_free(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PrintfManyLines(benchmark::State& state) {
  const int64_t lines = state.range(0) / 64;
  for (auto _ : state) {
    BIO* b = BIO_new(BIO_s_mem());
    if (!b) state.SkipWithError("BIO_new failed");
    for (int64_t i = 0; b && i < lines; ++i)
      if (BIO_printf(b, "%08lx %-41s %12d\n", static_cast<unsigned long>(i), "line", 7) != 64)
        state.SkipWithError("BIO_printf failed");
    BIO_free(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lines * 64);
}

BENCHMARK(BM_PrintfOneLongText)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 64 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintfManyLines)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 64 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
