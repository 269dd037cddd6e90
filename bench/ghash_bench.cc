// GHASH speed over 1024 and 16384 bytes: the routines a GCM context takes with the capability
// word's vector bit clear and set, beside the exported 4-bit table routine (POLYVAL's), and
// AES-128-GCM encryption through a context both ways, the AES family following the same bit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "internal/aes.h"
#include "internal/cpucap.h"
#include "internal/modes.h"
#include "support/bench_opener.h"
#include "tessrel/crypto.h"
#include "tessrel/modes.h"

namespace {

constexpr size_t kSizes[] = {1024, 16384};
const uint64_t kH[2] = {0x66e94bd4ef8a2c3bu, 0x884cfa59ca342b2eu};
const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char kIv[12] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5,
                               0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb};

void select_vector(bool vector) {
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  cap = vector ? (cap | tsrl::kPpcCapAltivec) : (cap & ~tsrl::kPpcCapAltivec);
}

// A GCM context whose routines the capability word chose, keyed with the AES family it chose.
struct Context {
  AES_KEY key{};
  GCM128_CONTEXT gcm{};
  explicit Context(bool vector) {
    select_vector(vector);
    const tsrl::aes::Impl& f = tsrl::aes::impl();
    (void)f.set_encrypt_key(kKey, 128, &key);
    CRYPTO_gcm128_init(&gcm, &key, f.encrypt);
  }
};

void ghash_context(benchmark::State& s, bool vector, size_t n) {
  Context c(vector);
  c.gcm.funcs.ginit(c.gcm.Htable, kH);
  std::vector<unsigned char> in(n, 0x5a);
  uint64_t xi[2] = {};
  for (auto _ : s) {
    c.gcm.funcs.ghash(xi, c.gcm.Htable, in.data(), n);
    benchmark::DoNotOptimize(xi);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * n));
}

void ghash_table4(benchmark::State& s, size_t n) {
  tsrl_u128 table[16];
  tsrl_gcm_init_4bit(table, kH);
  std::vector<unsigned char> in(n, 0x5a);
  uint64_t xi[2] = {};
  for (auto _ : s) {
    tsrl_gcm_ghash_4bit(xi, table, in.data(), n);
    benchmark::DoNotOptimize(xi);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * n));
}

void gcm_encrypt(benchmark::State& s, bool vector, size_t n) {
  Context c(vector);
  std::vector<unsigned char> in(n, 0x5a), out(n);
  unsigned char tag[16];
  for (auto _ : s) {
    CRYPTO_gcm128_setiv(&c.gcm, kIv, sizeof kIv);
    (void)CRYPTO_gcm128_encrypt(&c.gcm, in.data(), out.data(), n);
    CRYPTO_gcm128_tag(&c.gcm, tag, sizeof tag);
    benchmark::DoNotOptimize(tag);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * n));
}

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  // The library's first initialisation sets the capability word from the processor.
  if (!TESSREL_init_crypto(0, nullptr)) return 1;
  const bool have_vector = (*tsrl::TESSREL_ppccap_P & tsrl::kPpcCapAltivec) != 0;
  for (size_t n : kSizes) {
    const std::string size = "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("ghash/table4bit" + size).c_str(),
                                 [=](benchmark::State& s) { ghash_table4(s, n); });
    for (const bool vector : {false, true}) {
      if (vector && !have_vector) continue;
      const std::string which = vector ? "vector" : "integer";
      benchmark::RegisterBenchmark(("ghash/context_" + which + size).c_str(),
                                   [=](benchmark::State& s) { ghash_context(s, vector, n); });
      benchmark::RegisterBenchmark(("aes128gcm/context_" + which + size).c_str(),
                                   [=](benchmark::State& s) { gcm_encrypt(s, vector, n); });
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
