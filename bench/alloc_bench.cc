// The library's allocator: CRYPTO_malloc and CRYPTO_free pairs at sizes from the small classes to
// the blocks allocated apart, the zeroing and wiping forms, a block grown step by step, and
// pairs from 8 tasks at once on one opener.
#include <benchmark/benchmark.h>

#include <string>

#include "host/loader.h"
#include "support/bench_opener.h"
#include "tessrel/crypto.h"

namespace {

host::Interface* g_main = nullptr;

// Each benchmark thread but the first is a task of its own: it registers and makes the opener
// current.
class Task {
 public:
  explicit Task(const benchmark::State& state)
      : guard_(g_main->data), extra_(state.thread_index() != 0) {
    static const host::TagItem kNone[] = {{host::kTagDone, 0}};
    if (extra_) host::call_slot<uint32_t>(g_main, 5, kNone);
  }
  ~Task() {
    if (extra_) host::call_slot<uint32_t>(g_main, 7);
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

 private:
  tsrl::frame::DataBaseGuard guard_;
  bool extra_;
};

enum class Form { plain, zeroed, wiped };

void pairs(benchmark::State& state, size_t n, Form form) {
  Task task(state);
  for (auto _ : state) {
    void* p = form == Form::zeroed ? CRYPTO_zalloc(n, __FILE__, __LINE__)
                                   : CRYPTO_malloc(n, __FILE__, __LINE__);
    if (!p) {
      state.SkipWithError("no block");
      break;
    }
    benchmark::DoNotOptimize(p);
    if (form == Form::wiped)
      CRYPTO_clear_free(p, n, __FILE__, __LINE__);
    else
      CRYPTO_free(p, __FILE__, __LINE__);
  }
}

// A block grown 16 bytes at a time to n bytes, then freed.
void growth(benchmark::State& state, size_t n) {
  Task task(state);
  for (auto _ : state) {
    void* p = nullptr;
    for (size_t at = 16; at <= n; at += 16) {
      void* q = CRYPTO_realloc(p, at, __FILE__, __LINE__);
      if (!q) break;
      p = q;
    }
    benchmark::DoNotOptimize(p);
    CRYPTO_free(p, __FILE__, __LINE__);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  g_main = opener.main();
  for (size_t n : {32, 200, 1500, 16384}) {
    const std::string size = std::to_string(n);
    benchmark::RegisterBenchmark(("malloc_free/" + size).c_str(),
                                 [=](benchmark::State& s) { pairs(s, n, Form::plain); })
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("zalloc_free/" + size).c_str(),
                                 [=](benchmark::State& s) { pairs(s, n, Form::zeroed); });
    benchmark::RegisterBenchmark(("malloc_clear_free/" + size).c_str(),
                                 [=](benchmark::State& s) { pairs(s, n, Form::wiped); });
  }
  benchmark::RegisterBenchmark("realloc_growth/4096", [](benchmark::State& s) { growth(s, 4096); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
