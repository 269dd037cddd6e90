// AES speed: ECB, CBC encryption and decryption, CTR and GCM over buffers of 16 to 16384 bytes,
// with the table-driven and the vector-permutation AES (the capability word both ways), and
// nettle's AES-128 CTR and GCM on the same buffers when it is built in. Then every mode through
// the cipher front end (a fetched provider cipher: IV init, update, final) beside the raw mode
// routine at 16, 1024 and 16384 bytes, with the ratio and the cost per call at 16 bytes.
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
#include "tessrel/evp.h"
#include "tessrel/modes.h"

#if TSRL_BENCH_GCRYPT
#include <gcrypt.h>
#endif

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

// ---- the front end beside the raw mode routines ----

enum class Mode { kEcb, kCbcEnc, kCbcDec, kCfb, kCfb8, kOfb, kCtr, kGcm, kCcm };
constexpr Mode kModes[] = {Mode::kEcb, Mode::kCbcEnc, Mode::kCbcDec, Mode::kCfb, Mode::kCfb8,
                           Mode::kOfb, Mode::kCtr,    Mode::kGcm,    Mode::kCcm};
constexpr size_t kEvpSizes[] = {16, 1024, 16384};

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kEcb:
      return "ECB";
    case Mode::kCbcEnc:
      return "CBC-enc";
    case Mode::kCbcDec:
      return "CBC-dec";
    case Mode::kCfb:
      return "CFB";
    case Mode::kCfb8:
      return "CFB8";
    case Mode::kOfb:
      return "OFB";
    case Mode::kCtr:
      return "CTR";
    case Mode::kGcm:
      return "GCM";
    case Mode::kCcm:
      return "CCM";
  }
  return "";
}

const char* evp_cipher_name(Mode m) {
  switch (m) {
    case Mode::kEcb:
      return "AES-128-ECB";
    case Mode::kCbcEnc:
    case Mode::kCbcDec:
      return "AES-128-CBC";
    case Mode::kCfb:
      return "AES-128-CFB";
    case Mode::kCfb8:
      return "AES-128-CFB8";
    case Mode::kOfb:
      return "AES-128-OFB";
    case Mode::kCtr:
      return "AES-128-CTR";
    case Mode::kGcm:
      return "AES-128-GCM";
    case Mode::kCcm:
      return "AES-128-CCM";
  }
  return "";
}

// One message per iteration through the mode routine, as a caller of the modes would run it.
void run_raw(benchmark::State& state, Mode m, bool vector, size_t n) {
  select(vector);
  const tsrl::aes::Impl& f = tsrl::aes::impl();
  AES_KEY enc, dec;
  f.set_encrypt_key(kKey, 128, &enc);
  f.set_decrypt_key(kKey, 128, &dec);
  Buffers b(n);
  unsigned char iv[16], ecount[16], tag[16];
  int num = 0;
  unsigned unum = 0;
  GCM128_CONTEXT gcm;
  CRYPTO_gcm128_init(&gcm, &enc, f.encrypt);
  CCM128_CONTEXT ccm;
  CRYPTO_ccm128_init(&ccm, 16, 3, &enc, f.encrypt);
  for (auto _ : state) {
    std::memcpy(iv, kIv, 16);
    num = 0;
    unum = 0;
    switch (m) {
      case Mode::kEcb:
        for (size_t i = 0; i < n; i += 16) f.encrypt(b.in.data() + i, b.out.data() + i, &enc);
        break;
      case Mode::kCbcEnc:
        f.cbc(b.in.data(), b.out.data(), n, &enc, iv, 1);
        break;
      case Mode::kCbcDec:
        f.cbc(b.in.data(), b.out.data(), n, &dec, iv, 0);
        break;
      case Mode::kCfb:
        CRYPTO_cfb128_encrypt(b.in.data(), b.out.data(), n, &enc, iv, &num, 1, f.encrypt);
        break;
      case Mode::kCfb8:
        CRYPTO_cfb128_8_encrypt(b.in.data(), b.out.data(), n, &enc, iv, &num, 1, f.encrypt);
        break;
      case Mode::kOfb:
        CRYPTO_ofb128_encrypt(b.in.data(), b.out.data(), n, &enc, iv, &num, f.encrypt);
        break;
      case Mode::kCtr:
        CRYPTO_ctr128_encrypt(b.in.data(), b.out.data(), n, &enc, iv, ecount, &unum, f.encrypt);
        break;
      case Mode::kGcm:
        CRYPTO_gcm128_setiv(&gcm, kIv, 12);
        (void)CRYPTO_gcm128_encrypt(&gcm, b.in.data(), b.out.data(), n);
        CRYPTO_gcm128_tag(&gcm, tag, 16);
        break;
      case Mode::kCcm:
        (void)CRYPTO_ccm128_setiv(&ccm, kIv, 12, n);
        (void)CRYPTO_ccm128_encrypt(&ccm, b.in.data(), b.out.data(), n);
        (void)CRYPTO_ccm128_tag(&ccm, tag, 16);
        break;
    }
    benchmark::DoNotOptimize(tag);
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// One message per iteration through the front end: IV init, update, final (and the tag).
void run_evp(benchmark::State& state, Mode m, bool vector, size_t n) {
  select(vector);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, evp_cipher_name(m), nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const int enc = m == Mode::kCbcDec ? 0 : 1;
  const bool aead = m == Mode::kGcm || m == Mode::kCcm;
  EVP_CipherInit_ex2(ctx, c, nullptr, nullptr, enc, nullptr);
  if (m == Mode::kCcm) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, nullptr);
  }
  EVP_CipherInit_ex2(ctx, nullptr, kKey, m == Mode::kEcb ? nullptr : kIv, enc, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Buffers b(n);
  unsigned char tag[16];
  int outl = 0, finl = 0;
  for (auto _ : state) {
    const bool ok =
        EVP_CipherInit_ex2(ctx, nullptr, nullptr, m == Mode::kEcb ? nullptr : kIv, -1, nullptr) &&
        EVP_CipherUpdate(ctx, b.out.data(), &outl, b.in.data(), static_cast<int>(n)) &&
        EVP_CipherFinal_ex(ctx, b.out.data() + outl, &finl) &&
        (!aead || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag));
    if (!ok) {
      state.SkipWithError("a front-end call failed");
      break;
    }
    benchmark::DoNotOptimize(tag);
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The other block ciphers through the front end, CBC (or GCM) encryption of one message per
// iteration, beside libgcrypt's portable code when it is built in and has the cipher (its
// version here has no ARIA: gcry_algo 0).
struct OtherCipher {
  const char* evp_name;
  int gcry_algo;
  size_t keylen, ivlen;
  bool gcm;
};
#if TSRL_BENCH_GCRYPT
constexpr OtherCipher kOthers[] = {{"DES-EDE3-CBC", GCRY_CIPHER_3DES, 24, 8, false},
                                   {"SM4-CBC", GCRY_CIPHER_SM4, 16, 16, false},
                                   {"CAMELLIA-128-CBC", GCRY_CIPHER_CAMELLIA128, 16, 16, false},
                                   {"ARIA-128-CBC", 0, 16, 16, false},
                                   {"ARIA-128-GCM", 0, 16, 12, true}};
#else
constexpr OtherCipher kOthers[] = {{"DES-EDE3-CBC", 0, 24, 8, false},
                                   {"SM4-CBC", 0, 16, 16, false},
                                   {"CAMELLIA-128-CBC", 0, 16, 16, false},
                                   {"ARIA-128-CBC", 0, 16, 16, false},
                                   {"ARIA-128-GCM", 0, 16, 12, true}};
#endif
constexpr size_t kOtherSizes[] = {1024, 16384};

void run_other_evp(benchmark::State& state, const OtherCipher& oc, size_t n) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, oc.evp_name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Buffers b(n);
  int outl = 0, finl = 0;
  const bool set = c != nullptr && EVP_CipherInit_ex2(ctx, c, kKey, kIv, 1, nullptr) &&
                   EVP_CIPHER_CTX_set_padding(ctx, 0);
  unsigned char tag[16];
  for (auto _ : state) {
    if (!set || !EVP_CipherInit_ex2(ctx, nullptr, nullptr, kIv, -1, nullptr) ||
        !EVP_CipherUpdate(ctx, b.out.data(), &outl, b.in.data(), static_cast<int>(n)) ||
        !EVP_CipherFinal_ex(ctx, b.out.data() + outl, &finl) ||
        (oc.gcm && !EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag))) {
      state.SkipWithError("a front-end call failed");
      break;
    }
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

#if TSRL_BENCH_GCRYPT
void run_other_gcrypt(benchmark::State& state, const OtherCipher& oc, size_t n) {
  gcry_cipher_hd_t h;
  if (gcry_cipher_open(&h, oc.gcry_algo, GCRY_CIPHER_MODE_CBC, 0) != 0 ||
      gcry_cipher_setkey(h, kKey, oc.keylen) != 0) {
    state.SkipWithError("libgcrypt set-up failed");
    return;
  }
  Buffers b(n);
  for (auto _ : state) {
    gcry_cipher_setiv(h, kIv, oc.ivlen);
    gcry_cipher_encrypt(h, b.out.data(), n, b.in.data(), n);
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  gcry_cipher_close(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
#endif

std::string other_name(const OtherCipher& oc, const char* who, size_t n) {
  return std::string(oc.evp_name) + "/" + who + "/" + std::to_string(n);
}

std::string evp_bench_name(Mode m, const char* path, const char* fam, size_t n) {
  return std::string("front-end/") + mode_name(m) + "/" + path + "/" + fam + "/" +
         std::to_string(n);
}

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
      if (r.iterations > 0) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  double ns(const std::string& name) const {
    auto it = ns_.find(name);
    return it == ns_.end() ? 0 : it->second;
  }
  double rate(const std::string& name) const {
    auto it = rate_.find(name);
    return it == rate_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> rate_;
  std::map<std::string, double> ns_;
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
  for (Mode m : kModes)
    for (const Family& fam : kFamilies) {
      if (fam.vector && !have_vector) continue;
      for (size_t n : kEvpSizes) {
        benchmark::RegisterBenchmark(evp_bench_name(m, "raw", fam.name, n).c_str(),
                                     [=](benchmark::State& s) { run_raw(s, m, fam.vector, n); });
        benchmark::RegisterBenchmark(evp_bench_name(m, "evp", fam.name, n).c_str(),
                                     [=](benchmark::State& s) { run_evp(s, m, fam.vector, n); });
      }
    }
#if TSRL_BENCH_GCRYPT
  // libgcrypt's portable code: its hardware paths for these ciphers off.
  for (const char* hwf : {"intel-aesni", "intel-avx", "intel-avx2", "intel-gfni",
                          "intel-vaes-vpclmul", "intel-avx512", "intel-ssse3"})
    gcry_control(GCRYCTL_DISABLE_HWF, hwf, nullptr);
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
#endif
  for (const OtherCipher& oc : kOthers)
    for (size_t n : kOtherSizes) {
      benchmark::RegisterBenchmark(other_name(oc, "ours", n).c_str(),
                                   [=](benchmark::State& s) { run_other_evp(s, oc, n); });
#if TSRL_BENCH_GCRYPT
      if (oc.gcry_algo != 0)
        benchmark::RegisterBenchmark(other_name(oc, "libgcrypt", n).c_str(),
                                     [=](benchmark::State& s) { run_other_gcrypt(s, oc, n); });
#endif
    }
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
  std::printf(
      "\nAES-128 through the front end relative to the raw mode routine (evp / raw),\n"
      "and the extra cost of a 16-byte call (ns):\n");
  std::printf("%-8s %-7s %9s %9s %9s %10s\n", "mode", "family", "16", "1024", "16384", "ns@16");
  for (Mode m : kModes)
    for (const Family& fam : kFamilies) {
      if (reporter.rate(evp_bench_name(m, "raw", fam.name, 16)) == 0) continue;
      std::printf("%-8s %-7s", mode_name(m), fam.name);
      for (size_t n : kEvpSizes) {
        const double raw = reporter.rate(evp_bench_name(m, "raw", fam.name, n));
        const double evp = reporter.rate(evp_bench_name(m, "evp", fam.name, n));
        std::printf(" %9.3f", raw > 0 ? evp / raw : 0.0);
      }
      std::printf(" %10.1f\n", reporter.ns(evp_bench_name(m, "evp", fam.name, 16)) -
                                   reporter.ns(evp_bench_name(m, "raw", fam.name, 16)));
    }
#if TSRL_BENCH_GCRYPT
  std::printf(
      "\nOther ciphers, CBC encryption through the front end relative to libgcrypt's\n"
      "portable code (ours / libgcrypt; no figure where libgcrypt lacks the cipher):\n");
  for (const OtherCipher& oc : kOthers)
    for (size_t n : kOtherSizes) {
      const double peer = reporter.rate(other_name(oc, "libgcrypt", n));
      if (peer > 0)
        std::printf("%-17s %6zu %8.3f\n", oc.evp_name, n,
                    reporter.rate(other_name(oc, "ours", n)) / peer);
    }
#endif
  benchmark::Shutdown();
  return 0;
}
