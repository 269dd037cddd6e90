// RAND_bytes at 16, 256 and 4096 bytes per call, from one task and from 8 tasks at once (each
// with its own public generator below the shared primary).
#include <benchmark/benchmark.h>

#include <vector>

#include "host/loader.h"
#include "support/bench_opener.h"
#include "tessrel/rand.h"

namespace {

host::Interface* g_main = nullptr;

void run(benchmark::State& state, size_t n) {
  // Each benchmark thread is a task of its own: it registers and makes the opener current.
  tsrl::frame::DataBaseGuard guard(g_main->data);
  static const host::TagItem kNone[] = {{host::kTagDone, 0}};
  const bool extra = state.thread_index() != 0;
  if (extra) host::call_slot<uint32_t>(g_main, 5, kNone);
  std::vector<unsigned char> buf(n);
  for (auto _ : state) {
    if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) {
      state.SkipWithError("RAND_bytes failed");
      break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  if (extra) host::call_slot<uint32_t>(g_main, 7);
}

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  g_main = opener.main();
  unsigned char warm[16];
  if (RAND_bytes(warm, sizeof(warm)) != 1) return 1;
  for (size_t n : {16, 256, 4096}) {
    benchmark::RegisterBenchmark(("RAND_bytes/" + std::to_string(n)).c_str(),
                                 [=](benchmark::State& s) { run(s, n); })
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
