// MAC and stream-cipher speed at 64, 1024 and 16384 bytes: ChaCha20 with the integer and the
// vector core, Poly1305 with the integer and the double-precision routine set, the provider's
// ChaCha20-Poly1305 over them, and HMAC-SHA256 and CMAC-AES128 through the MAC front end (CMAC
// with both AES families); libsodium's ChaCha20, Poly1305 and IETF ChaCha20-Poly1305 on the same
// buffers when it is built in, with the ratios printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/aes.h"
#include "internal/chacha.h"
#include "internal/ciphers_chacha.h"
#include "internal/cpucap.h"
#include "internal/poly1305.h"
#include "support/bench_opener.h"
#include "support/rounds.h"
#include "support/thread_time.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"

#if TSRL_BENCH_SODIUM
#include <sodium.h>
#endif
#if TSRL_BENCH_GCRYPT
#include <gcrypt.h>

#include "support/gcrypt_start.h"
#endif

namespace {

// 64 bytes is exactly one ChaCha20 block and four Poly1305 blocks, so at that size the set-up cost
// weighs most.
constexpr size_t kSizes[] = {64, 1024, 16384};

// ChaCha20 and Poly1305 take all 32 bytes; the MAC front end is given the first 16.
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kNonce[12] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5,
                                  0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb};

// Capability choices: the vector bit (ChaCha20 core, AES family) and the floating-point bit
// (Poly1305 routine set).
void select(bool vector, bool fpu) {
  // The word is shared by the whole process and keeps its value after the call, so a benchmark has
  // to select before it runs and cannot rely on what the previous one left. The other capability
  // bits are not touched.
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  cap = vector ? (cap | tsrl::kPpcCapAltivec) : (cap & ~tsrl::kPpcCapAltivec);
  cap = fpu ? (cap | tsrl::kPpcCapFpu) : (cap & ~tsrl::kPpcCapFpu);
}

// Builds the word byte by byte, so it is the same on hosts of either byte order: 1, 2, 3, 4 gives
// 0x04030201. Widening to uint32_t first keeps the shift by 24 unsigned.
uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The key and counter words that ChaCha20_ctr32 takes. counter[0] is the number of the first block
// and counter[1] to counter[3] hold the nonce, so nonce bytes f0 f1 f2 f3 become 0xf3f2f1f0 in
// counter[1].
struct ChaChaKey {
  uint32_t key[8];
  uint32_t counter[4];
  explicit ChaChaKey(uint32_t block) {
    for (int i = 0; i < 8; ++i) key[i] = le32(kKey + 4 * i);
    counter[0] = block;
    for (int i = 0; i < 3; ++i) counter[i + 1] = le32(kNonce + 4 * i);
  }
};

// The 16 extra output bytes are the room that ProvAead::seal offers to the final call behind the n
// bytes of text.
struct Buffers {
  std::vector<unsigned char> in, out;
  explicit Buffers(size_t n) : in(n, 0x5a), out(n + 16) {}
};

enum class Op { kChaCha, kPoly, kAead, kCmac, kHmac };
// These names form the first part of the benchmark names, and main looks results up by the same
// names.
const char* op_name(Op op) {
  switch (op) {
    case Op::kChaCha:
      return "ChaCha20";
    case Op::kPoly:
      return "Poly1305";
    case Op::kAead:
      return "ChaCha20-Poly1305";
    case Op::kCmac:
      return "CMAC-AES128";
    case Op::kHmac:
      return "HMAC-SHA256";
  }
  return "";
}

// The provider's ChaCha20-Poly1305 through its dispatch table, as the cipher front end calls it:
// init with key and nonce, one update, final, the tag.
struct ProvAead {
  using Init = int (*)(void*, const unsigned char*, size_t, const unsigned char*, size_t,
                       const TSRL_PARAM*);
  using Update = int (*)(void*, unsigned char*, size_t*, size_t, const unsigned char*, size_t);
  using Final = int (*)(void*, unsigned char*, size_t*, size_t);
  using GetParams = int (*)(void*, TSRL_PARAM*);
  void* (*newctx)(void*) = nullptr;
  void (*freectx)(void*) = nullptr;
  Init einit = nullptr;
  Update update = nullptr;
  Final final = nullptr;
  GetParams get = nullptr;
  void* ctx = nullptr;
  ProvAead() {
    // An entry with function_id 0 ends the table. Other ids not listed in the switch are ignored,
    // and a pointer whose id is absent stays null.
    for (const TSRL_DISPATCH* d = tsrl_chacha20_poly1305_functions; d->function_id; ++d) {
      switch (d->function_id) {
        case 1:
          // Table entries have one generic function type, so each is cast back before use. The
          // cast has to match the real signature of the function behind that id, since the
          // compiler cannot check it.
          newctx = reinterpret_cast<void* (*)(void*)>(d->function);
          break;
        case 2:
          einit = reinterpret_cast<Init>(d->function);
          break;
        case 4:
          update = reinterpret_cast<Update>(d->function);
          break;
        case 5:
          final = reinterpret_cast<Final>(d->function);
          break;
        case 7:
          freectx = reinterpret_cast<void (*)(void*)>(d->function);
          break;
        case 10:
          get = reinterpret_cast<GetParams>(d->function);
          break;
        default:
          break;
      }
    }
    // Must follow the loop, which is what fills in newctx. The destructor gives the context back
    // through freectx from the same table.
    ctx = newctx(nullptr);
  }
  ~ProvAead() { freectx(ctx); }
  // Encrypts n bytes as one message without associated data. out needs n + 16 bytes of room, and
  // the tag is written through the parameter that points at the caller's array.
  bool seal(const unsigned char* in, unsigned char* out, size_t n, unsigned char tag[16]) {
    size_t outl = 0;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("tag", tag, 16),
                      TSRL_PARAM_construct_end()};
    // The order is fixed: init restarts the context for a new message, and the tag can be read
    // after final. Key and nonce are passed again for each message, so keying is part of the
    // measured time. The first failing step ends the chain.
    return einit(ctx, kKey, 32, kNonce, 12, nullptr) && update(ctx, out, &outl, n, in, n) &&
           final(ctx, out + n, &outl, 16) && get(ctx, p);
  }
};

void run_ours(benchmark::State& state, Op op, bool vector, bool fpu, size_t n) {
  // Comes before the contexts below are made, so that set-up code which consults the capability
  // word already sees this variant's choice.
  select(vector, fpu);
  Buffers b(n);
  // Starts at block 1, the counter run_sodium also uses, so both sides produce the same key
  // stream.
  const ChaChaKey k(1);
  unsigned char tag[64];
  ProvAead aead;
  // Made for whichever op is running; for those that are not MACs it is a CMAC context that the
  // loop leaves alone.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, op == Op::kHmac ? "HMAC" : "CMAC", nullptr);
  EVP_MAC_CTX* mctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  char sub[] = "SHA256", cipher[] = "AES-128-CBC";
  const TSRL_PARAM mparams[] = {op == Op::kHmac
                                    ? TSRL_PARAM_construct_utf8_string("digest", sub, 0)
                                    : TSRL_PARAM_construct_utf8_string("cipher", cipher, 0),
                                TSRL_PARAM_construct_end()};
  // 16 bytes is the exact key length for AES-128; HMAC accepts a key of any length.
  if (mctx == nullptr || !EVP_MAC_init(mctx, kKey, 16, mparams))
    state.SkipWithError("MAC set-up failed");
  for (auto _ : state) {
    switch (op) {
      case Op::kChaCha:
        ChaCha20_ctr32(b.out.data(), b.in.data(), n, k.key, k.counter);
        break;
      case Op::kPoly: {
        POLY1305 p;
        // A Poly1305 state serves one message, so it is set up again in each pass and the cost of
        // keying counts.
        Poly1305_Init(&p, kKey);
        Poly1305_Update(&p, b.in.data(), n);
        Poly1305_Final(&p, tag);
        break;
      }
      case Op::kAead:
        if (!aead.seal(b.in.data(), b.out.data(), n, tag)) state.SkipWithError("AEAD failed");
        break;
      case Op::kCmac:
      case Op::kHmac: {
        size_t len = 0;
        // A null key restarts the MAC with the key loaded before the loop, so the key set-up is
        // left out of the time, unlike in the Poly1305 and AEAD cases.
        if (!EVP_MAC_init(mctx, nullptr, 0, nullptr) || !EVP_MAC_update(mctx, b.in.data(), n) ||
            !EVP_MAC_final(mctx, tag, &len, sizeof(tag)))
          state.SkipWithError("MAC failed");
        break;
      }
    }
    // Together these make the tag and the output buffer count as read, so the compiler has to
    // perform the writes in every pass.
    benchmark::DoNotOptimize(tag);
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  EVP_MAC_CTX_free(mctx);
  EVP_MAC_free(mac);
  // From this the library works out bytes_per_second, the counter RatioReporter collects for the
  // closing table.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

#if TSRL_BENCH_SODIUM
void run_sodium(benchmark::State& state, Op op, size_t n) {
  Buffers b(n);
  unsigned char tag[16];
  for (auto _ : state) {
    switch (op) {
      case Op::kChaCha:
        // The 1 is the starting block number, matching ChaChaKey(1) in run_ours.
        crypto_stream_chacha20_ietf_xor_ic(b.out.data(), b.in.data(), n, kNonce, 1, kKey);
        break;
      case Op::kPoly:
        crypto_onetimeauth_poly1305(tag, b.in.data(), n, kKey);
        break;
      case Op::kAead: {
        unsigned long long maclen = 0;
        // The detached form writes the tag apart from the ciphertext. The null pointer with length
        // 0 means no associated data, as in ProvAead::seal.
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(b.out.data(), tag, &maclen, b.in.data(),
                                                           n, nullptr, 0, nullptr, kNonce, kKey);
        break;
      }
      // No MAC partner is measured here: main registers this function for the first three ops
      // alone.
      case Op::kCmac:
      case Op::kHmac:
        break;
    }
    benchmark::DoNotOptimize(tag);
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
#endif

struct Variant {
  const char* name;
  bool vector, fpu;
};
// ChaCha20 and CMAC follow the vector bit, Poly1305 the floating-point bit; the AEAD both.
constexpr Variant kVariants[] = {{"int", false, false},
                                 {"vector", true, false},
                                 {"fpu", false, true},
                                 {"vector+fpu", true, true}};

// Drops the variants that differ just in a bit the op does not follow, which would measure the
// same code again. ChaCha20, CMAC and Poly1305 keep two variants, HMAC one and the AEAD all four.
bool relevant(Op op, const Variant& v) {
  switch (op) {
    case Op::kChaCha:
    case Op::kCmac:
      return !v.fpu;
    case Op::kHmac:
      return !v.vector && !v.fpu;
    case Op::kPoly:
      return !v.vector;
    case Op::kAead:
      return true;
  }
  return false;
}

// Used both to register a benchmark and to find its result afterwards, for example
// ChaCha20/vector/1024, so the two sides cannot drift apart.
std::string name_of(Op op, const char* who, size_t n) {
  return std::string(op_name(op)) + "/" + who + "/" + std::to_string(n);
}

// Prints results as the console reporter does and also remembers the throughput of each run under
// its name, so that main can form ratios after all benchmarks have finished.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // A run without this counter is passed over and later reads as 0.
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rate_[r.benchmark_name()] = it->second.value;
    }
  }
  // 0 stands for no result, for instance when a filter left the benchmark out. Callers must test
  // for it before dividing.
  double rate(const std::string& name) const {
    auto it = rate_.find(name);
    return it == rate_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> rate_;
};

#if TSRL_BENCH_GCRYPT
// ---- interleaved comparison with libgcrypt ----

bool gcrypt_poly1305(const unsigned char* in, size_t n, unsigned char tag[16]) {
  gcry_mac_hd_t h;
  // In and out: the room in tag on entry and the number of bytes written on return.
  size_t len = 16;
  // The handle is opened and closed inside the call, so the time measured for libgcrypt includes
  // both.
  if (gcry_mac_open(&h, GCRY_MAC_POLY1305, 0, nullptr) != 0) return false;
  const bool ok = gcry_mac_setkey(h, kKey, 32) == 0 && gcry_mac_write(h, in, n) == 0 &&
                  gcry_mac_read(h, tag, &len) == 0;
  gcry_mac_close(h);
  return ok;
}

struct GcryChaCha {
  gcry_cipher_hd_t h = nullptr;
  GcryChaCha() {
    if (gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_STREAM, 0) != 0 ||
        gcry_cipher_setkey(h, kKey, 32) != 0)
      h = nullptr;
  }
  ~GcryChaCha() { gcry_cipher_close(h); }
  // Block counter 1, as ours runs: libgcrypt's 16-byte IV is the counter block.
  bool run(const unsigned char* in, unsigned char* out, size_t n) {
    // The first four bytes are the block number 1 in little-endian order and the other twelve are
    // the nonce, the same layout as ChaChaKey::counter. Setting it for each call restarts the key
    // stream.
    unsigned char iv[16] = {1, 0, 0, 0};
    std::memcpy(iv + 4, kNonce, 12);
    return h != nullptr && gcry_cipher_setiv(h, iv, 16) == 0 &&
           gcry_cipher_encrypt(h, out, n, in, n) == 0;
  }
};

struct GcryAead {
  gcry_cipher_hd_t h = nullptr;
  GcryAead() {
    if (gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0 ||
        gcry_cipher_setkey(h, kKey, 32) != 0)
      h = nullptr;
  }
  ~GcryAead() { gcry_cipher_close(h); }
  bool seal(const unsigned char* in, unsigned char* out, size_t n, unsigned char tag[16]) {
    // The nonce must be set before the data, and the tag read after it. The key stays loaded from
    // the constructor.
    return h != nullptr && gcry_cipher_setiv(h, kNonce, 12) == 0 &&
           gcry_cipher_encrypt(h, out, n, in, n) == 0 && gcry_cipher_gettag(h, tag, 16) == 0;
  }
};

// Returns the time of the whole batch and not of one call. Both sides run the same iters, so the
// count cancels out in the ratio.
double seconds_of(const std::function<void()>& fn, size_t iters) {
  const double start = tsrl::bench::thread_seconds();
  for (size_t i = 0; i < iters; ++i) fn();
  return tsrl::bench::thread_seconds() - start;
}

// Median over the rounds of (time of ours / time of the peer) for the same work; the order of
// the two alternates from round to round.
double interleaved_ratio(const std::function<void()>& ours, const std::function<void()>& peer,
                         size_t n, int rounds) {
  // Each timing covers 2 MiB of data whatever the size: 32768 calls at 64 bytes, 2048 at 1024 and
  // 128 at 16384. The lower bound of 1 matters for an n above 2 MiB, where the division gives 0.
  const size_t iters = std::max<size_t>(1, (size_t{1} << 21) / n);
  (void)seconds_of(ours, iters);  // warm-up
  (void)seconds_of(peer, iters);
  return tsrl::bench::spread(tsrl::bench::alternate(
                                 rounds, [&] { return seconds_of(ours, iters); },
                                 [&] { return seconds_of(peer, iters); })
                                 .ratio)
      .median;
}

// Returns the exit status for main: 1 if any case disagreed with libgcrypt, otherwise 0. The
// capability word is put back to default_caps before returning.
int run_interleaved(int rounds, uint32_t default_caps) {
  tsrl::bench::start_gcrypt_without_hardware_paths();
  std::printf(
      "ours / libgcrypt, median of %d interleaved rounds (time ratio: lower is faster);\n"
      "the capability word as the opener set it (default): 0x%x\n",
      rounds, static_cast<unsigned>(default_caps));
  std::printf("%-34s %6s %8s\n", "", "bytes", "ratio");
  // When use_default is set the saved capability word is used as it is and fpu is not read.
  // Otherwise the vector bit is on and fpu decides the other one.
  struct Case {
    const char* name;
    Op op;
    bool use_default;
    bool fpu;
  };
  constexpr Case kCases[] = {{"ChaCha20 vector / SSSE3", Op::kChaCha, false, false},
                             {"Poly1305 int / portable", Op::kPoly, false, false},
                             {"Poly1305 fpu / portable", Op::kPoly, false, true},
                             {"ChaCha20-Poly1305 default / SSSE3", Op::kAead, true, false},
                             {"ChaCha20-Poly1305 vec+int / SSSE3", Op::kAead, false, false},
                             {"ChaCha20-Poly1305 vec+fpu / SSSE3", Op::kAead, false, true}};
  int failures = 0;
  for (const Case& c : kCases)
    for (size_t n : kSizes) {
      // Chosen anew for each case and size, before the contexts are created, because the previous
      // case may have left other bits set.
      if (c.use_default)
        *tsrl::TESSREL_ppccap_P = default_caps;
      else
        select(true, c.fpu);
      Buffers ours(n), peer(n);
      // Both sides get the same text, which wraps at 256: byte 37 is 259 - 256 = 3.
      for (size_t i = 0; i < n; ++i) ours.in[i] = peer.in[i] = static_cast<unsigned char>(i * 7);
      // Zeroed because the ChaCha20 case writes no tag; the comparison below then sees two equal
      // arrays.
      unsigned char tag_ours[16] = {}, tag_peer[16] = {};
      ProvAead aead;
      GcryAead gaead;
      GcryChaCha gchacha;
      const ChaChaKey k(1);
      // The lambdas assigned here capture the locals of this loop body by reference, so they must
      // not be used beyond it.
      std::function<void()> mine, theirs;
      if (c.op == Op::kChaCha) {
        mine = [&] { ChaCha20_ctr32(ours.out.data(), ours.in.data(), n, k.key, k.counter); };
        theirs = [&] {
          // A failed call has no other way to report itself, so it flips a bit that the comparison
          // below is meant to notice.
          if (!gchacha.run(peer.in.data(), peer.out.data(), n)) peer.out[0] ^= 1;
        };
      } else if (c.op == Op::kPoly) {
        mine = [&] {
          POLY1305 p;
          Poly1305_Init(&p, kKey);
          Poly1305_Update(&p, ours.in.data(), n);
          Poly1305_Final(&p, tag_ours);
        };
        theirs = [&] {
          if (!gcrypt_poly1305(peer.in.data(), n, tag_peer)) tag_peer[0] ^= 1;
        };
      } else {
        mine = [&] {
          if (!aead.seal(ours.in.data(), ours.out.data(), n, tag_ours)) tag_ours[0] ^= 1;
        };
        theirs = [&] {
          if (!gaead.seal(peer.in.data(), peer.out.data(), n, tag_peer)) tag_peer[0] ^= 1;
        };
      }
      // One untimed run of each side supplies the results to compare, so that a ratio is printed
      // just for equal work.
      mine();
      theirs();
      // Poly1305 produces a tag and no output text, so its buffers are left out of the comparison.
      if (std::memcmp(tag_ours, tag_peer, 16) != 0 ||
          (c.op != Op::kPoly && std::memcmp(ours.out.data(), peer.out.data(), n) != 0)) {
        std::printf("%-34s %6zu  results differ from libgcrypt\n", c.name, n);
        ++failures;
        continue;
      }
      // A ratio of times: 0.500 means ours needed half of libgcrypt's time.
      std::printf("%-34s %6zu %8.3f\n", c.name, n, interleaved_ratio(mine, theirs, n, rounds));
      std::fflush(stdout);
    }
  *tsrl::TESSREL_ppccap_P = default_caps;
  return failures == 0 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  // The library's first initialisation sets the capability word from the processor.
  if (!TESSREL_init_crypto(0, nullptr)) return 1;
  // Saved before anything calls select(), so the interleaved run can return to the word as
  // initialisation left it.
  const uint32_t default_caps = *tsrl::TESSREL_ppccap_P;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--interleaved", 13) == 0) {
#if TSRL_BENCH_GCRYPT
      // The prefix is 13 characters long, so index 13 is either '=' or the end of a plain option,
      // and the number starts at 14. --interleaved=31 gives 31 rounds; zero, a negative number or
      // text that is no number falls back to 21.
      const int rounds = argv[i][13] == '=' ? std::atoi(argv[i] + 14) : 21;
      return run_interleaved(rounds > 0 ? rounds : 21, default_caps);
#else
      (void)default_caps;
      std::fprintf(stderr, "--interleaved needs libgcrypt (libgcrypt20-dev)\n");
      return 1;
#endif
    }
  const bool have_vector = tsrl::chacha::vector_core_available();
  for (Op op : {Op::kChaCha, Op::kPoly, Op::kAead, Op::kCmac, Op::kHmac})
    for (const Variant& v : kVariants) {
      // Vector variants are left out where the core is not available, and so are those that would
      // repeat a measurement.
      if ((v.vector && !have_vector) || !relevant(op, v)) continue;
      for (size_t n : kSizes)
        benchmark::RegisterBenchmark(name_of(op, v.name, n).c_str(), [=](benchmark::State& s) {
          // The lambda runs long after these loops have ended, so op, v and n are captured by
          // value; v, though a reference, is copied as a whole Variant.
          run_ours(s, op, v.vector, v.fpu, n);
        });
    }
#if TSRL_BENCH_SODIUM
  if (sodium_init() < 0) return 1;
  for (Op op : {Op::kChaCha, Op::kPoly, Op::kAead})
    for (size_t n : kSizes)
      benchmark::RegisterBenchmark(name_of(op, "sodium", n).c_str(),
                                   [=](benchmark::State& s) { run_sodium(s, op, n); });
#endif
  // The --interleaved option has been handled and has returned before this point, so the benchmark
  // library parses just its own command line.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The reporter has to outlive the run, since the table below is built from the rates it stored.
  benchmark::RunSpecifiedBenchmarks(&reporter);
#if TSRL_BENCH_SODIUM
  std::printf("\nThroughput relative to libsodium (ours / libsodium):\n");
  std::printf("%-18s %6s %8s %8s %8s %11s\n", "", "bytes", "int", "vector", "fpu", "vector+fpu");
  for (Op op : {Op::kChaCha, Op::kPoly, Op::kAead})
    for (size_t n : kSizes) {
      const double peer = reporter.rate(name_of(op, "sodium", n));
      // Without a libsodium figure, as after filtering, there is nothing to divide by and the row
      // is left out.
      if (peer == 0) continue;
      std::printf("%-18s %6zu", op_name(op), n);
      for (const Variant& v : kVariants) {
        // These are throughputs, so above 1 means ours is faster, the reverse of the time ratios
        // in the interleaved table.
        const double r = reporter.rate(name_of(op, v.name, n));
        // Variants that relevant() dropped, or that did not run, show a dash. The width is 11 in
        // the last column and 8 in the others, to line up with the heading.
        if (r == 0)
          std::printf(" %*s", v.fpu && v.vector ? 11 : 8, "-");
        else
          std::printf(" %*.3f", v.fpu && v.vector ? 11 : 8, r / peer);
      }
      std::printf("\n");
    }
#endif
  benchmark::Shutdown();
  return 0;
}
