// AES speed: ECB, CBC encryption and decryption, CTR and GCM over buffers of 16 to 16384 bytes,
// with the table-driven and the vector-permutation AES (the capability word both ways), and
// nettle's AES-128 CTR and GCM on the same buffers when it is built in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "internal/aes.h"
#include "internal/cpucap.h"
#include "internal/modes.h"
#include "support/bench_opener.h"
#include "tessrel/aes.h"
#include "tessrel/modes.h"

#if TSRL_BENCH_NETTLE
#include <nettle/aes.h>
#include <nettle/ctr.h>
#include <nettle/gcm.h>
#endif

namespace {

constexpr size_t kSizes[] = {16, 256, 1024, 8192, 16384};

struct Family {
  const char* name;
  bool vector;
};
constexpr Family kFamilies[] = {{"table", false}, {"vpaes", true}};

void select(bool vector) {
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  cap = vector ? (cap | tsrl::kPpcCapAltivec) : (cap & ~tsrl::kPpcCapAltivec);
}

struct Buffers {
  std::vector<unsigned char> in, out;
  explicit Buffers(size_t n) : in(n, 0x5a), out(n + 16) {}
};

const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                               0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

enum class Op { kEcb, kCbcEncrypt, kCbcDecrypt, kCtr, kGcm };
const char* op_name(Op op) {
  switch (op) {
    case Op::kEcb:
      return "ECB";
    case Op::kCbcEncrypt:
      return "CBC-encrypt";
    case Op::kCbcDecrypt:
      return "CBC-decrypt";
    case Op::kCtr:
      return "CTR";
    case Op::kGcm:
      return "GCM";
  }
  return "";
}

void run_ours(benchmark::State& state, Op op, int bits, bool vector, size_t n) {
  select(vector);
  const tsrl::aes::Impl& f = tsrl::aes::impl();
  AES_KEY enc, dec;
  f.set_encrypt_key(kKey, bits, &enc);
  f.set_decrypt_key(kKey, bits, &dec);
  Buffers b(n);
  unsigned char iv[16], ecount[16];
  unsigned num = 0;
  GCM128_CONTEXT gcm;
  CRYPTO_gcm128_init(&gcm, &enc, f.encrypt);
  for (auto _ : state) {
    switch (op) {
      case Op::kEcb:
        for (size_t i = 0; i < n; i += 16) f.encrypt(b.in.data() + i, b.out.data() + i, &enc);
        break;
      case Op::kCbcEncrypt:
        std::memcpy(iv, kIv, 16);
        f.cbc(b.in.data(), b.out.data(), n, &enc, iv, 1);
        break;
      case Op::kCbcDecrypt:
        std::memcpy(iv, kIv, 16);
        f.cbc(b.in.data(), b.out.data(), n, &dec, iv, 0);
        break;
      case Op::kCtr:
        std::memcpy(iv, kIv, 16);
        num = 0;
        CRYPTO_ctr128_encrypt(b.in.data(), b.out.data(), n, &enc, iv, ecount, &num, f.encrypt);
        break;
      case Op::kGcm: {
        unsigned char tag[16];
        CRYPTO_gcm128_setiv(&gcm, kIv, 12);
        (void)CRYPTO_gcm128_encrypt(&gcm, b.in.data(), b.out.data(), n);
        CRYPTO_gcm128_tag(&gcm, tag, 16);
        benchmark::DoNotOptimize(tag);
        break;
      }
    }
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

#if TSRL_BENCH_NETTLE
void run_nettle(benchmark::State& state, Op op, size_t n) {
  Buffers b(n);
  struct aes128_ctx aes;
  aes128_set_encrypt_key(&aes, kKey);
  struct gcm_aes128_ctx gcm;
  gcm_aes128_set_key(&gcm, kKey);
  unsigned char ctr[16];
  for (auto _ : state) {
    if (op == Op::kCtr) {
      std::memcpy(ctr, kIv, 16);
      ctr_crypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, ctr, n,
                b.out.data(), b.in.data());
    } else {
      unsigned char tag[16];
      gcm_aes128_set_iv(&gcm, 12, kIv);
      gcm_aes128_encrypt(&gcm, n, b.out.data(), b.in.data());
      gcm_aes128_digest(&gcm, 16, tag);
      benchmark::DoNotOptimize(tag);
    }
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
#endif

std::string name_of(Op op, int bits, const char* who, size_t n) {
  return std::string(op_name(op)) + "/AES-" + std::to_string(bits) + "/" + who + "/" +
         std::to_string(n);
}

// Keeps every run's throughput for the table of ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rate_[r.benchmark_name()] = it->second.value;
    }
  }
  double rate(const std::string& name) const {
    auto it = rate_.find(name);
    return it == rate_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  const bool have_vector = __builtin_cpu_supports("ssse3");
  for (Op op : {Op::kEcb, Op::kCbcEncrypt, Op::kCbcDecrypt, Op::kCtr, Op::kGcm})
    for (int bits : {128, 256})
      for (const Family& fam : kFamilies) {
        if (fam.vector && !have_vector) continue;
        for (size_t n : kSizes)
          benchmark::RegisterBenchmark(
              name_of(op, bits, fam.name, n).c_str(),
              [=](benchmark::State& s) { run_ours(s, op, bits, fam.vector, n); });
      }
#if TSRL_BENCH_NETTLE
  for (Op op : {Op::kCtr, Op::kGcm})
    for (size_t n : kSizes)
      benchmark::RegisterBenchmark(name_of(op, 128, "nettle", n).c_str(),
                                   [=](benchmark::State& s) { run_nettle(s, op, n); });
#endif
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
#if TSRL_BENCH_NETTLE
  std::printf("\nAES-128 throughput relative to nettle (ours / nettle):\n");
  std::printf("%-6s %8s %10s %10s\n", "mode", "bytes", "table", "vpaes");
  for (Op op : {Op::kCtr, Op::kGcm})
    for (size_t n : kSizes) {
      const double peer = reporter.rate(name_of(op, 128, "nettle", n));
      if (peer == 0) continue;
      std::printf("%-6s %8zu %10.3f %10.3f\n", op_name(op), n,
                  reporter.rate(name_of(op, 128, "table", n)) / peer,
                  reporter.rate(name_of(op, 128, "vpaes", n)) / peer);
    }
#endif
  benchmark::Shutdown();
  return 0;
}
