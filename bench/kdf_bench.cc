// Key-derivation speed: PBKDF2-HMAC-SHA256 at 10,000 iterations, scrypt at N = 16384, r = 8,
// p = 1 and Argon2id at m = 64 MiB, t = 3, p = 4 through the KDF front end, with libsodium's
// scrypt and Argon2id beside them when it is there. libsodium's Argon2id has one lane only, so it
// runs at m = 64 MiB, t = 3, p = 1, and ours runs that form too: the same number of compressions.
#include <benchmark/benchmark.h>

#include <cstdint>

#if TSRL_BENCH_SODIUM
#include <sodium.h>
#endif

#include "support/bench_opener.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

// sizeof minus 1 drops the terminating zero wherever these are used: 8 bytes of password and 16 of
// salt.
unsigned char kPass[] = "password";
unsigned char kSalt[] = "NaCl-salt-16byte";

// Shared by the three KDF benchmarks. Fetching, context creation and parameter setting happen
// before the loop, so the timed part is the derivation alone, repeated on one context with
// unchanged parameters.
void run_kdf(benchmark::State& state, const char* name, TSRL_PARAM* params) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  // Reports the benchmark as skipped and returns before the timing loop starts, so no figure
  // appears for a KDF that could not be set up.
  if (ctx == nullptr || EVP_KDF_CTX_set_params(ctx, params) != 1) {
    state.SkipWithError("KDF unavailable");
    EVP_KDF_CTX_free(ctx);
    return;
  }
  unsigned char out[64];
  for (auto _ : state) {
    if (EVP_KDF_derive(ctx, out, sizeof(out), nullptr) != 1) state.SkipWithError("derive failed");
    // Makes the compiler treat the derived bytes as used, so the work behind them cannot be
    // dropped.
    benchmark::DoNotOptimize(out);
  }
  EVP_KDF_CTX_free(ctx);
}

// run_kdf asks for 64 bytes, two SHA-256 outputs, and PBKDF2 runs its full iteration count for
// each block. One derivation is therefore 20000 HMAC computations, twice the work of a 32-byte
// key.
void BM_Pbkdf2Sha256(benchmark::State& state) {
  uint64_t iter = 10000;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
                         TSRL_PARAM_construct_octet_string("pass", kPass, sizeof(kPass) - 1),
                         TSRL_PARAM_construct_octet_string("salt", kSalt, sizeof(kSalt) - 1),
                         TSRL_PARAM_construct_uint64("iter", &iter), TSRL_PARAM_construct_end()};
  run_kdf(state, "PBKDF2", params);
}

void BM_Scrypt(benchmark::State& state) {
  // scrypt's main table takes 128 * r * n bytes: 128 * 8 * 16384 is 16 MiB.
  uint64_t n = 16384, r = 8, p = 1;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("pass", kPass, sizeof(kPass) - 1),
                         TSRL_PARAM_construct_octet_string("salt", kSalt, sizeof(kSalt) - 1),
                         TSRL_PARAM_construct_uint64("n", &n),
                         TSRL_PARAM_construct_uint64("r", &r),
                         TSRL_PARAM_construct_uint64("p", &p),
                         TSRL_PARAM_construct_end()};
  run_kdf(state, "SCRYPT", params);
}

void BM_Argon2id(benchmark::State& state) {
  // memcost counts KiB, so 65536 is 64 MiB. The number of lanes comes from the argument given at
  // registration, and the memory is the same total for 4 lanes as for 1.
  uint32_t m = 65536, t = 3, lanes = static_cast<uint32_t>(state.range(0));
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("pass", kPass, sizeof(kPass) - 1),
                         TSRL_PARAM_construct_octet_string("salt", kSalt, sizeof(kSalt) - 1),
                         TSRL_PARAM_construct_uint32("memcost", &m),
                         TSRL_PARAM_construct_uint32("iter", &t),
                         TSRL_PARAM_construct_uint32("lanes", &lanes),
                         TSRL_PARAM_construct_end()};
  run_kdf(state, "ARGON2ID", params);
}

#if TSRL_BENCH_SODIUM
// libsodium takes the memory limit in bytes, so 64 << 20 equals the 65536 KiB on our side. The 3
// passes, the 16-byte salt and the 64-byte output also match, which makes this the partner of our
// one-lane run.
void BM_SodiumArgon2id(benchmark::State& state) {
  unsigned char out[64];
  for (auto _ : state) {
    if (crypto_pwhash(out, sizeof(out), reinterpret_cast<const char*>(kPass), sizeof(kPass) - 1,
                      kSalt, 3, size_t{64} << 20, crypto_pwhash_ALG_ARGON2ID13) != 0)
      state.SkipWithError("libsodium Argon2id failed");
    benchmark::DoNotOptimize(out);
  }
}

void BM_SodiumScrypt(benchmark::State& state) {
  unsigned char out[64];
  for (auto _ : state) {
    // This low-level form takes N, r and p directly, so the cost is exactly that of BM_Scrypt and
    // not one derived from operation and memory limits.
    if (crypto_pwhash_scryptsalsa208sha256_ll(kPass, sizeof(kPass) - 1, kSalt, sizeof(kSalt) - 1,
                                              16384, 8, 1, out, sizeof(out)) != 0)
      state.SkipWithError("libsodium scrypt failed");
    benchmark::DoNotOptimize(out);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  benchmark::RegisterBenchmark("pbkdf2_sha256_10000", BM_Pbkdf2Sha256)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scrypt_16384_8_1", BM_Scrypt)->Unit(benchmark::kMillisecond);
  // Registers two runs, shown as lanes:4 and lanes:1. The second is the one to read beside
  // libsodium.
  benchmark::RegisterBenchmark("argon2id_64MiB_t3", BM_Argon2id)
      ->Arg(4)
      ->Arg(1)
      ->ArgName("lanes")
      ->Unit(benchmark::kMillisecond);
#if TSRL_BENCH_SODIUM
  // A return of 1 means libsodium was already initialised, so just negative values stop the
  // program.
  if (sodium_init() < 0) return 1;
  benchmark::RegisterBenchmark("sodium_argon2id_64MiB_t3_lanes1", BM_SodiumArgon2id)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sodium_scrypt_16384_8_1", BM_SodiumScrypt)
      ->Unit(benchmark::kMillisecond);
#endif
  // The library's own flags, such as the filter, are read here and then applied to the benchmarks
  // registered above.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
