// Digest speed through the EVP API at 64, 1024 and 16384 bytes, and the per-call cost of fetch,
// init and final at 64 bytes; nettle on the same buffers as shipped and with its hardware paths
// off (NETTLE_FAT_OVERRIDE=none, set in a child run of this program before nettle initialises),
// and libsodium's BLAKE2b. Prints MB/s and the ratio to the fastest peer's portable figure.
// With libgcrypt, SHA3-256 and BLAKE2b-512 are also timed against it interleaved: ours and
// libgcrypt's alternate in one process for several rounds, and the median of the per-round time
// ratios is printed, so that a loaded machine's drift hits both sides alike.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/bench_opener.h"
#include "tessrel/evp.h"

#if TSRL_BENCH_NETTLE
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <nettle/sha3.h>
#include <nettle/sm3.h>
#endif
#if TSRL_BENCH_SODIUM
#include <sodium.h>
#endif
#if TSRL_BENCH_GCRYPT
#include <gcrypt.h>
#endif

namespace {

constexpr size_t kSizes[] = {64, 1024, 16384};

struct Algo {
  const char* evp_name;
  const char* label;
#if TSRL_BENCH_NETTLE
  const nettle_hash* nettle;
#endif
};

#if TSRL_BENCH_NETTLE
#define NETTLE(x) , x
#else
#define NETTLE(x)
#endif

const Algo kAlgos[] = {
    {"SHA1", "SHA-1" NETTLE(&nettle_sha1)},
    {"SHA256", "SHA-256" NETTLE(&nettle_sha256)},
    {"SHA512", "SHA-512" NETTLE(&nettle_sha512)},
    {"SHA3-256", "SHA3-256" NETTLE(&nettle_sha3_256)},
    {"BLAKE2B-512", "BLAKE2b-512" NETTLE(nullptr)},
    {"BLAKE2S-256", "BLAKE2s-256" NETTLE(nullptr)},
    {"MD5", "MD5" NETTLE(&nettle_md5)},
    {"SM3", "SM3" NETTLE(&nettle_sm3)},
};

// Runs fn on the buffer until about 0.2 s have passed; bytes per second.
template <typename F>
double rate(size_t len, F fn) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  size_t iters = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 64; ++i) fn();
    iters += 64;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < 0.2);
  return static_cast<double>(iters) * static_cast<double>(len) / elapsed;
}

std::vector<unsigned char> g_buf(16384 + 64);

#if TSRL_BENCH_NETTLE
double nettle_rate(const nettle_hash* h, size_t len) {
  std::vector<unsigned char> ctx(h->context_size);
  unsigned char out[64];
  return rate(len, [&] {
    h->init(ctx.data());
    h->update(ctx.data(), len, g_buf.data());
    h->digest(ctx.data(), h->digest_size, out);
  });
}

// The child run: nettle's figures, one "label size rate" line each.
int nettle_child() {
  for (const Algo& a : kAlgos)
    if (a.nettle != nullptr)
      for (size_t len : kSizes)
        std::printf("%s %zu %.0f\n", a.label, len, nettle_rate(a.nettle, len));
  return 0;
}

// nettle's figures with its hardware paths off, from a child run of this program.
std::map<std::string, double> nettle_portable() {
  std::map<std::string, double> out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    setenv("NETTLE_FAT_OVERRIDE", "none", 1);
    setenv("TSRL_DIGEST_BENCH_CHILD", "1", 1);
    char self[] = "/proc/self/exe";
    char* args[] = {self, nullptr};
    execv(self, args);
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char label[32];
  size_t len = 0;
  double r = 0;
  while (in != nullptr && std::fscanf(in, "%31s %zu %lf", label, &len, &r) == 3)
    out[std::string(label) + "/" + std::to_string(len)] = r;
  if (in != nullptr) std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}
#endif

double evp_rate(EVP_MD* md, size_t len) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  const double r = rate(len, [&] {
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, g_buf.data(), len);
    EVP_DigestFinal_ex(ctx, out, nullptr);
  });
  EVP_MD_CTX_free(ctx);
  return r;
}

#if TSRL_BENCH_GCRYPT
// Our time over libgcrypt's for each size: kRounds alternating measurements, median ratio.
void gcrypt_interleaved() {
  struct Pair {
    const char* evp_name;
    int gcry_algo;
  };
  constexpr Pair kPairs[] = {{"SHA3-256", GCRY_MD_SHA3_256}, {"BLAKE2B-512", GCRY_MD_BLAKE2B_512}};
  constexpr size_t kLens[] = {16, 64, 1024, 16384};
  constexpr int kRounds = 9;
  std::printf("\ninterleaved against libgcrypt, our time / libgcrypt's, median of %d rounds\n",
              kRounds);
  for (const Pair& p : kPairs) {
    EVP_MD* md = EVP_MD_fetch(nullptr, p.evp_name, nullptr);
    if (md == nullptr) continue;
    const unsigned dlen = gcry_md_get_algo_dlen(p.gcry_algo);
    for (size_t len : kLens) {
      std::vector<double> ratios;
      unsigned char out[64];
      for (int r = 0; r < kRounds; ++r) {
        const double ours = evp_rate(md, len);
        const double peer =
            rate(len, [&] { gcry_md_hash_buffer(p.gcry_algo, out, g_buf.data(), len); });
        ratios.push_back(peer / ours);
      }
      std::sort(ratios.begin(), ratios.end());
      std::printf("%-12s %6zu  median %.3f  min %.3f  max %.3f  (%u-byte digest)\n", p.evp_name,
                  len, ratios[kRounds / 2], ratios.front(), ratios.back(), dlen);
    }
    EVP_MD_free(md);
  }
}
#endif

}  // namespace

int main() {
#if TSRL_BENCH_NETTLE
  if (std::getenv("TSRL_DIGEST_BENCH_CHILD") != nullptr) return nettle_child();
  const std::map<std::string, double> portable = nettle_portable();
#endif
#if TSRL_BENCH_SODIUM
  if (sodium_init() < 0) return 1;
#endif
  tsrl::bench::BenchOpener opener;
  for (size_t i = 0; i < g_buf.size(); ++i) g_buf[i] = static_cast<unsigned char>(i * 13 + 1);

  std::printf("%-12s %6s %10s %10s %10s %10s %8s\n", "digest", "bytes", "tessrel", "nettle",
              "nettle-pt", "sodium", "ratio");
  std::printf("%-12s %6s %10s %10s %10s %10s %8s\n", "", "", "MB/s", "MB/s", "MB/s", "MB/s",
              "vs port.");
  for (const Algo& a : kAlgos) {
    EVP_MD* md = EVP_MD_fetch(nullptr, a.evp_name, nullptr);
    for (size_t len : kSizes) {
      const double ours = md != nullptr ? evp_rate(md, len) : 0;
      double shipped = 0, port = 0, sodium = 0;
#if TSRL_BENCH_NETTLE
      if (a.nettle != nullptr) {
        shipped = nettle_rate(a.nettle, len);
        auto it = portable.find(std::string(a.label) + "/" + std::to_string(len));
        if (it != portable.end()) port = it->second;
      }
#endif
#if TSRL_BENCH_SODIUM
      if (std::strcmp(a.evp_name, "BLAKE2B-512") == 0) {
        unsigned char out[64];
        sodium = rate(len, [&] { crypto_generichash(out, 64, g_buf.data(), len, nullptr, 0); });
      }
#endif
      // The fastest peer's portable code: nettle without hardware paths; libsodium's BLAKE2b
      // (whose shipped build picks vector code at run time, so it stands as an upper bound).
      const double best = port > sodium ? port : sodium;
      std::printf("%-12s %6zu %10.1f %10.1f %10.1f %10.1f", a.label, len, ours / 1e6, shipped / 1e6,
                  port / 1e6, sodium / 1e6);
      if (md == nullptr)
        std::printf(" %8s\n", "n/a");
      else if (best > 0)
        std::printf(" %8.2f\n", ours / best);
      else
        std::printf(" %8s\n", "-");
    }
    EVP_MD_free(md);
  }

  // Per call at 64 bytes: fetch (served by the query cache after the first), init, final.
  std::printf("\nfetch + init + update + final at 64 bytes, ns per call\n");
  for (const Algo& a : kAlgos) {
    EVP_MD* probe = EVP_MD_fetch(nullptr, a.evp_name, nullptr);
    if (probe == nullptr) {
      std::printf("%-12s %10s\n", a.label, "n/a");
      continue;
    }
    EVP_MD_free(probe);
    unsigned char out[EVP_MAX_MD_SIZE];
    const double per_byte = rate(64, [&] {
      EVP_MD* md = EVP_MD_fetch(nullptr, a.evp_name, nullptr);
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestInit_ex2(ctx, md, nullptr);
      EVP_DigestUpdate(ctx, g_buf.data(), 64);
      EVP_DigestFinal_ex(ctx, out, nullptr);
      EVP_MD_CTX_free(ctx);
      EVP_MD_free(md);
    });
    std::printf("%-12s %10.0f\n", a.label, 64e9 / per_byte);
  }
#if TSRL_BENCH_GCRYPT
  if (gcry_check_version(nullptr) != nullptr) {
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    gcrypt_interleaved();
  }
#endif
  return 0;
}
