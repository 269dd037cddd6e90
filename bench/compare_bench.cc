// Interleaved comparison with independent peers. Each group runs ours and the peer in alternating
// rounds (ours first in even rounds, the peer first in odd ones), each round timing a batch of
// calls sized to about 2 ms of the thread's processor time; the ratio of a round is our time per
// call over the peer's, and the table gives the median, the smallest and the largest ratio of the
// rounds. Before any timing the same call of each side is run twice and the outputs compared: a
// group whose results differ is listed as a mismatch and not timed.
//
// The peers run code of the class ours is: nettle's portable code (the program restarts itself
// with NETTLE_FAT_OVERRIDE=none, which nettle reads as it loads), libgcrypt with its hardware
// features turned off before its start-up except SSSE3 (its vector-permute ChaCha20-Poly1305; the
// other groups here have no SSSE3 code, so they run its portable code), GMP as it is. The peer
// column names the code path, and the header prints libgcrypt's feature list.
//
// Groups, ours at the level the group programs use: AES-SIV (16 B and 16 KiB) on a context keyed
// once and reused per message, and re-keyed per message, against nettle's SIV-CMAC;
// PBKDF2-HMAC-SHA256 at 10,000 iterations and HKDF-SHA256 on a KDF context set once and derived
// per call, against nettle; Poly1305 on a MAC context re-initialised with the one-time key per
// message, and ChaCha20-Poly1305 on a cipher context keyed once (nonce and AD per message), with
// the capability word as the library set it and with the integer Poly1305 routine set, against
// libgcrypt; 16-byte AES-128-CTR and SHA-256 through the front ends against nettle; a cached fetch
// and free (ours alone, absolute ns); the constant-time modular exponentiation at 2048 and 4096
// bits and BN_mul against GMP's mpz_powm_sec and mpz_mul; SHA3-256, Camellia-128-CBC and
// BLAKE2b-512 at 16 B and 1 KiB against libgcrypt; AES-128-GCM and Camellia-128-CBC 16-byte
// messages and HKDF with its parameters passed to every derive against nettle; through the key
// API, ECDSA verification (P-256, P-384, P-521 against nettle's hogweed, secp256k1 against
// botan), ECDSA signing, ECDH derive and EC key generation against hogweed, and the ffdhe2048
// derive against mpz_powm_sec with our private exponent; RSA verification (2048, 3072, 4096) and
// RSA-2048 key generation (61 keys) against nettle, X25519 derive and Ed25519 signing against
// libsodium (told the processor has no AVX, so that its X25519 runs its portable code).
//
// Pinned to one core: `compare_bench [--cpu N] [--rounds R] [--only TEXT] [--count N]`; without
// --cpu the program pins itself to the first core it may run on; --only runs the groups whose
// name holds the text; --count makes N untimed calls of each side after the cross-check, for
// counting instructions under callgrind. The load average is printed before and after.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if TSRL_BENCH_NETTLE
#include <nettle/aes.h>
#include <nettle/camellia.h>
#include <nettle/cbc.h>
#include <nettle/ctr.h>
#include <nettle/gcm.h>
#include <nettle/hkdf.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>
#include <nettle/siv-cmac.h>
#endif
#if TSRL_BENCH_GCRYPT
#include <gcrypt.h>

#include "support/gcrypt_start.h"
#endif
#if TSRL_BENCH_GMP
#include <gmp.h>
#endif
#if TSRL_BENCH_HOGWEED
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#endif
#if TSRL_BENCH_HOGWEED
#include <nettle/rsa.h>
#endif
#if TSRL_BENCH_SODIUM
#include <sodium.h>
#endif
#if TSRL_BENCH_BOTAN
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#endif

#include "internal/cpucap.h"
#include "support/bench_opener.h"
#include "support/rounds.h"
#include "support/run_options.h"
#include "support/thread_time.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/ec.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"
#include "tessrel/rsa.h"

#if TSRL_BENCH_SODIUM
namespace {
bool g_sodium_asked_avx = false;
}  // namespace

// libsodium chooses its X25519 code when it starts, from this answer: with AVX it runs a
// vector ladder, out of the class ours keeps to (the platform's vector unit has no 32x32-bit
// multiplies). Its call goes through the dynamic linker, which finds this definition first, so
// it runs its portable 64-bit-limb code. Its other code compared here has no AVX path.
extern "C" int sodium_runtime_has_avx() {
  g_sodium_asked_avx = true;
  return 0;
}
#endif

namespace {

using Bytes = std::vector<unsigned char>;

int g_rounds = 21;
const char* g_only = nullptr;  // --only: the groups whose name holds this text
// --count N: after the cross-check, N calls of each side untimed (for instruction counts under
// callgrind) instead of the timed rounds.
size_t g_count = 0;
constexpr double kBatchNs = 2e6;
constexpr const char* kNettlePeer = "nettle portable";
// hogweed's RSA is GMP's (mpz_powm in verification), which picks its own code for the processor
// whatever nettle was told: the RSA rows run GMP as it is.
constexpr const char* kHogweedGmp = "hogweed over GMP";
#if TSRL_BENCH_GCRYPT
constexpr const char* kGcryptPortable = "libgcrypt no-hw";
const char* g_gcrypt_vector = "libgcrypt no-hw";  // "libgcrypt ssse3" when libgcrypt kept SSSE3
#endif

bool skipped(const char* group) {
  return g_only != nullptr && std::strstr(group, g_only) == nullptr;
}

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + seed * 31 + 0x5a);
  return b;
}

// Timed on the thread's processor time, not the wall clock: on a loaded machine the pinned core is
// shared, and a batch of about 2 ms that the wall clock times takes in whole time slices of the
// other tasks there, which fall on one side's batches more than the other's and tip the round's
// ratio.
template <typename F>
double ns_per_call(F& f, size_t n) {
  const double t0 = tsrl::bench::thread_seconds() * 1e9;
  for (size_t i = 0; i < n; ++i) f();
  return (tsrl::bench::thread_seconds() * 1e9 - t0) / static_cast<double>(n);
}

// The number of calls that takes about kBatchNs.
template <typename F>
size_t batch_size(F& f) {
  size_t n = 1;
  for (;;) {
    const double per = ns_per_call(f, n);
    if (per * static_cast<double>(n) >= kBatchNs / 4 || n >= (size_t{1} << 24)) {
      const double want = kBatchNs / (per > 0 ? per : 1);
      return want < 1 ? 1 : static_cast<size_t>(want);
    }
    n *= 2;
  }
}

void print_header() {
  std::printf("%-34s %-22s %11s %11s %7s %7s %7s\n", "group", "peer", "ours ns", "peer ns", "ratio",
              "min", "max");
}

void print_missing(const char* group, const char* peer, const char* why) {
  if (skipped(group)) return;
  std::printf("%-34s %-22s %s\n", group, peer, why);
  std::fflush(stdout);
}

// Ours against the peer: each is a callable that writes its result to its buffer (mine, theirs)
// and says whether every call it made succeeded. Both run before any timing, ours twice over a
// buffer filled anew each time, and the three results must agree.
template <typename O, typename P>
void compare(const char* group, const char* peer, O ours, P their, Bytes& mine, Bytes& theirs) {
  if (skipped(group)) return;
  std::fill(mine.begin(), mine.end(), 0x00);
  bool ok = ours();
  const Bytes first = mine;
  std::fill(mine.begin(), mine.end(), 0xa5);
  ok = ours() && ok;
  std::fill(theirs.begin(), theirs.end(), 0x5a);
  ok = their() && ok;
  if (!ok) {
    print_missing(group, peer, "FAILED: a call failed, not timed");
    return;
  }
  if (first != mine || mine != theirs) {
    print_missing(group, peer, "MISMATCH: our result differs from the peer's, not timed");
    return;
  }
  bool all = true;
  auto a_call = [&] { all = ours() && all; };
  auto b_call = [&] { all = their() && all; };
  if (g_count > 0) {
    for (size_t i = 0; i < g_count; ++i) a_call();
    for (size_t i = 0; i < g_count; ++i) b_call();
    std::printf("%-34s %-22s %zu calls each, untimed%s\n", group, peer, g_count,
                all ? "" : "  (a call failed)");
    return;
  }
  const size_t n_ours = batch_size(a_call), n_peer = batch_size(b_call);
  const tsrl::bench::Rounds r = tsrl::bench::alternate(
      g_rounds, [&] { return ns_per_call(a_call, n_ours); },
      [&] { return ns_per_call(b_call, n_peer); });
  const tsrl::bench::Spread s = tsrl::bench::spread(r.ratio);
  std::printf("%-34s %-22s %11.1f %11.1f %7.2f %7.2f %7.2f%s\n", group, peer,
              tsrl::bench::spread(r.ours).median, tsrl::bench::spread(r.peer).median, s.median,
              s.lo, s.hi, all ? "" : "  (a timed call failed)");
  std::fflush(stdout);
}

// Ours alone: the median, smallest and largest time per call of the rounds.
template <typename O>
void absolute(const char* group, O ours) {
  if (skipped(group)) return;
  if (!ours()) {
    print_missing(group, "(ours alone)", "FAILED: a call failed, not timed");
    return;
  }
  bool all = true;
  auto call = [&] { all = ours() && all; };
  if (g_count > 0) {
    for (size_t i = 0; i < g_count; ++i) call();
    std::printf("%-34s %-22s %zu untimed calls%s\n", group, "(ours alone)", g_count,
                all ? "" : "  (a call failed)");
    return;
  }
  const size_t n = batch_size(call);
  std::vector<double> ns;
  for (int r = 0; r < g_rounds; ++r) ns.push_back(ns_per_call(call, n));
  const tsrl::bench::Spread s = tsrl::bench::spread(ns);
  std::printf("%-34s %-22s %11.1f %11s %7s %7.1f %7.1f  (ns, min/max)%s\n", group, "(ours alone)",
              s.median, "-", "-", s.lo, s.hi, all ? "" : "  (a timed call failed)");
  std::fflush(stdout);
}

// ---- AES-SIV against nettle's SIV-CMAC ----

#if TSRL_BENCH_NETTLE
// One message on a context that holds the key (our output in nettle's order: the synthetic IV,
// then the ciphertext).
bool siv_message(EVP_CIPHER_CTX* ctx, const Bytes& ad, const Bytes& nonce, const Bytes& msg,
                 Bytes& out) {
  int n = 0, fin = 0;
  return EVP_CipherUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) &&
         EVP_CipherUpdate(ctx, nullptr, &n, nonce.data(), static_cast<int>(nonce.size())) &&
         EVP_CipherUpdate(ctx, out.data() + 16, &n, msg.data(), static_cast<int>(msg.size())) &&
         EVP_CipherFinal_ex(ctx, out.data() + 16 + n, &fin) &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data());
}

// "Key once" keys the context once and asks it (the "speed" parameter) to serve message after
// message on that key; "re-key" sets the key for each message.
void group_siv(size_t len, bool rekey) {
  const std::string group =
      "AES-128-SIV " + std::to_string(len) + " B" + (rekey ? " re-key" : " key once");
  const Bytes key = pattern(32, 1), ad = pattern(16, 2), nonce = pattern(16, 3),
              msg = pattern(len, 4);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int speed = 1;
  TSRL_PARAM sp[] = {TSRL_PARAM_construct_int("speed", &speed), TSRL_PARAM_construct_end()};
  if (c == nullptr || ctx == nullptr ||
      !EVP_CipherInit_ex2(ctx, c, key.data(), nullptr, 1, nullptr) ||
      (!rekey && EVP_CIPHER_CTX_set_params(ctx, sp) != 1)) {
    print_missing(group.c_str(), kNettlePeer, "our cipher is not available");
  } else {
    Bytes mine(len + 16), theirs(len + 16);
    siv_cmac_aes128_ctx n;
    siv_cmac_aes128_set_key(&n, key.data());
    compare(
        group.c_str(), kNettlePeer,
        [&] {
          const bool ready =
              !rekey || EVP_CipherInit_ex2(ctx, nullptr, key.data(), nullptr, 1, nullptr) == 1;
          return ready && siv_message(ctx, ad, nonce, msg, mine);
        },
        [&] {
          if (rekey) siv_cmac_aes128_set_key(&n, key.data());
          siv_cmac_aes128_encrypt_message(&n, nonce.size(), nonce.data(), ad.size(), ad.data(),
                                          theirs.size(), theirs.data(), msg.data());
          return true;
        },
        mine, theirs);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

// ---- PBKDF2 and HKDF against nettle ----

EVP_KDF_CTX* kdf_ctx(const char* name, TSRL_PARAM* params) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (ctx != nullptr && EVP_KDF_CTX_set_params(ctx, params) != 1) {
    EVP_KDF_CTX_free(ctx);
    ctx = nullptr;
  }
  return ctx;
}

void group_pbkdf2() {
  const char* group = "PBKDF2-HMAC-SHA256 10000 iter";
  Bytes pass = pattern(12, 5), salt = pattern(16, 6);
  uint64_t iter = 10000;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
                         TSRL_PARAM_construct_octet_string("pass", pass.data(), pass.size()),
                         TSRL_PARAM_construct_octet_string("salt", salt.data(), salt.size()),
                         TSRL_PARAM_construct_uint64("iter", &iter), TSRL_PARAM_construct_end()};
  EVP_KDF_CTX* ctx = kdf_ctx("PBKDF2", params);
  if (ctx == nullptr) {
    print_missing(group, kNettlePeer, "our KDF is not available");
    return;
  }
  Bytes mine(32), theirs(32);
  compare(
      group, kNettlePeer,
      [&] { return EVP_KDF_derive(ctx, mine.data(), mine.size(), nullptr) == 1; },
      [&] {
        pbkdf2_hmac_sha256(pass.size(), pass.data(), static_cast<unsigned>(iter), salt.size(),
                           salt.data(), theirs.size(), theirs.data());
        return true;
      },
      mine, theirs);
  EVP_KDF_CTX_free(ctx);
}

// Set once on the context, or passed to every EVP_KDF_derive as a caller with a new key each
// time would.
void group_hkdf(bool params_per_call) {
  const char* group =
      params_per_call ? "HKDF-SHA256 42 B, params per call" : "HKDF-SHA256 (32 B in, 42 B out)";
  Bytes ikm = pattern(32, 7), salt = pattern(16, 8), info = pattern(16, 9);
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
                         TSRL_PARAM_construct_octet_string("key", ikm.data(), ikm.size()),
                         TSRL_PARAM_construct_octet_string("salt", salt.data(), salt.size()),
                         TSRL_PARAM_construct_octet_string("info", info.data(), info.size()),
                         TSRL_PARAM_construct_end()};
  EVP_KDF_CTX* ctx = kdf_ctx("HKDF", params);
  if (ctx == nullptr) {
    print_missing(group, kNettlePeer, "our KDF is not available");
    return;
  }
  Bytes mine(42), theirs(42);
  hmac_sha256_ctx h;
  compare(
      group, kNettlePeer,
      [&] {
        return EVP_KDF_derive(ctx, mine.data(), mine.size(), params_per_call ? params : nullptr) ==
               1;
      },
      [&] {
        unsigned char prk[SHA256_DIGEST_SIZE];
        hmac_sha256_set_key(&h, salt.size(), salt.data());
        hkdf_extract(&h, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                     reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest),
                     SHA256_DIGEST_SIZE, ikm.size(), ikm.data(), prk);
        hmac_sha256_set_key(&h, sizeof(prk), prk);
        hkdf_expand(&h, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                    reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest),
                    SHA256_DIGEST_SIZE, info.size(), info.data(), theirs.size(), theirs.data());
        return true;
      },
      mine, theirs);
  EVP_KDF_CTX_free(ctx);
}

// ---- the front ends at 16 bytes against nettle ----

void group_front_end_ctr() {
  const char* group = "front end AES-128-CTR 16 B";
  const char* peer = kNettlePeer;
  const Bytes key = pattern(16, 10), iv = pattern(16, 11), msg = pattern(16, 12);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (c == nullptr || ctx == nullptr ||
      !EVP_EncryptInit_ex2(ctx, c, key.data(), iv.data(), nullptr)) {
    print_missing(group, peer, "our cipher is not available");
  } else {
    Bytes mine(16), theirs(16);
    aes128_ctx a;
    aes128_set_encrypt_key(&a, key.data());
    compare(
        group, peer,
        [&] {
          int n = 0, fin = 0;
          return EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv.data(), nullptr) &&
                 EVP_EncryptUpdate(ctx, mine.data(), &n, msg.data(), 16) &&
                 EVP_EncryptFinal_ex(ctx, mine.data() + n, &fin);
        },
        [&] {
          unsigned char ctr[16];
          std::memcpy(ctr, iv.data(), 16);
          ctr_crypt(&a, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, ctr, 16,
                    theirs.data(), msg.data());
          return true;
        },
        mine, theirs);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

// One 16-byte AES-128-GCM message per call on a context keyed once: the IV, 13 bytes of AD, the
// message, the final and the tag, against nettle's gcm_aes128 with the same steps.
void group_front_end_gcm() {
  const char* group = "front end AES-128-GCM 16 B";
  const char* peer = kNettlePeer;
  const Bytes key = pattern(16, 25), iv = pattern(12, 26), ad = pattern(13, 27),
              msg = pattern(16, 28);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (c == nullptr || ctx == nullptr ||
      !EVP_EncryptInit_ex2(ctx, c, key.data(), iv.data(), nullptr)) {
    print_missing(group, peer, "our cipher is not available");
  } else {
    Bytes mine(32), theirs(32);
    gcm_aes128_ctx g;
    gcm_aes128_set_key(&g, key.data());
    compare(
        group, peer,
        [&] {
          int n = 0, ad_n = 0, fin = 0;
          return EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv.data(), nullptr) &&
                 EVP_EncryptUpdate(ctx, nullptr, &ad_n, ad.data(), 13) &&
                 EVP_EncryptUpdate(ctx, mine.data(), &n, msg.data(), 16) &&
                 EVP_EncryptFinal_ex(ctx, mine.data() + n, &fin) &&
                 EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, mine.data() + 16);
        },
        [&] {
          gcm_aes128_set_iv(&g, 12, iv.data());
          gcm_aes128_update(&g, 13, ad.data());
          gcm_aes128_encrypt(&g, 16, theirs.data(), msg.data());
          gcm_aes128_digest(&g, 16, theirs.data() + 16);
          return true;
        },
        mine, theirs);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

// One 16-byte Camellia-128-CBC message per call (the IV set per message) against nettle's
// Camellia in its CBC mode.
void group_front_end_camellia() {
  const char* group = "front end Camellia-128-CBC 16 B";
  const char* peer = kNettlePeer;
  const Bytes key = pattern(16, 29), iv = pattern(16, 30), msg = pattern(16, 31);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "CAMELLIA-128-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (c == nullptr || ctx == nullptr ||
      !EVP_EncryptInit_ex2(ctx, c, key.data(), iv.data(), nullptr) ||
      !EVP_CIPHER_CTX_set_padding(ctx, 0)) {
    print_missing(group, peer, "our cipher is not available");
  } else {
    Bytes mine(16), theirs(16);
    camellia128_ctx cm;
    camellia128_set_encrypt_key(&cm, key.data());
    compare(
        group, peer,
        [&] {
          int n = 0, fin = 0;
          return EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv.data(), nullptr) &&
                 EVP_EncryptUpdate(ctx, mine.data(), &n, msg.data(), 16) &&
                 EVP_EncryptFinal_ex(ctx, mine.data() + n, &fin);
        },
        [&] {
          unsigned char chain[16];
          std::memcpy(chain, iv.data(), 16);
          cbc_encrypt(&cm, reinterpret_cast<nettle_cipher_func*>(camellia128_crypt), 16, chain, 16,
                      theirs.data(), msg.data());
          return true;
        },
        mine, theirs);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

void group_front_end_sha256() {
  const char* group = "front end SHA-256 16 B";
  const char* peer = kNettlePeer;
  const Bytes msg = pattern(16, 13);
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md == nullptr || ctx == nullptr) {
    print_missing(group, peer, "our digest is not available");
  } else {
    Bytes mine(32), theirs(32);
    sha256_ctx s;
    compare(
        group, peer,
        [&] {
          return EVP_DigestInit_ex2(ctx, md, nullptr) && EVP_DigestUpdate(ctx, msg.data(), 16) &&
                 EVP_DigestFinal_ex(ctx, mine.data(), nullptr);
        },
        [&] {
          sha256_init(&s);
          sha256_update(&s, 16, msg.data());
          sha256_digest(&s, SHA256_DIGEST_SIZE, theirs.data());
          return true;
        },
        mine, theirs);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

#endif

// ---- Poly1305, ChaCha20-Poly1305, SHA3-256, Camellia, BLAKE2b against libgcrypt ----

#if TSRL_BENCH_GCRYPT
// The Poly1305 routine set follows the capability word: as the library set it ("default"), or
// with the floating-point bit cleared, which picks the integer set ("int").
struct RoutineSet {
  const char* name;
  uint32_t caps;
};

// Sets the capability word for one group and puts the library's word back after it.
class CapsScope {
 public:
  explicit CapsScope(uint32_t caps) : saved_(*tsrl::TESSREL_ppccap_P) {
    *tsrl::TESSREL_ppccap_P = caps;
  }
  ~CapsScope() { *tsrl::TESSREL_ppccap_P = saved_; }
  CapsScope(const CapsScope&) = delete;
  CapsScope& operator=(const CapsScope&) = delete;

 private:
  uint32_t saved_;
};

void group_poly1305(size_t len, const RoutineSet& set) {
  const std::string group = "Poly1305 " + std::to_string(len) + " B " + set.name;
  const CapsScope caps(set.caps);
  const Bytes key = pattern(32, 14), msg = pattern(len, 15);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  gcry_mac_hd_t h = nullptr;
  if (ctx == nullptr || gcry_mac_open(&h, GCRY_MAC_POLY1305, 0, nullptr) != 0) {
    print_missing(group.c_str(), kGcryptPortable, "a MAC is not available");
  } else {
    Bytes mine(16), theirs(16);
    compare(
        group.c_str(), kGcryptPortable,
        [&] {
          size_t outl = 0;
          return EVP_MAC_init(ctx, key.data(), key.size(), nullptr) &&
                 EVP_MAC_update(ctx, msg.data(), msg.size()) &&
                 EVP_MAC_final(ctx, mine.data(), &outl, mine.size());
        },
        [&] {
          size_t outl = theirs.size();
          return gcry_mac_setkey(h, key.data(), key.size()) == 0 &&
                 gcry_mac_write(h, msg.data(), msg.size()) == 0 &&
                 gcry_mac_read(h, theirs.data(), &outl) == 0;
        },
        mine, theirs);
  }
  gcry_mac_close(h);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
}

void group_chacha20_poly1305(size_t len, const RoutineSet& set) {
  const std::string group = "ChaCha20-Poly1305 " + std::to_string(len) + " B " + set.name;
  const CapsScope caps(set.caps);
  const Bytes key = pattern(32, 16), nonce = pattern(12, 17), ad = pattern(13, 18),
              msg = pattern(len, 19);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  gcry_cipher_hd_t h = nullptr;
  if (c == nullptr || ctx == nullptr ||
      !EVP_EncryptInit_ex2(ctx, c, key.data(), nonce.data(), nullptr) ||
      gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0 ||
      gcry_cipher_setkey(h, key.data(), key.size()) != 0) {
    print_missing(group.c_str(), g_gcrypt_vector, "a cipher is not available");
  } else {
    Bytes mine(len + 16), theirs(len + 16);
    compare(
        group.c_str(), g_gcrypt_vector,
        [&] {
          int n = 0, fin = 0;
          return EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) &&
                 EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) &&
                 EVP_EncryptUpdate(ctx, mine.data(), &n, msg.data(), static_cast<int>(len)) &&
                 EVP_EncryptFinal_ex(ctx, mine.data() + n, &fin) &&
                 EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, mine.data() + len);
        },
        [&] {
          return gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0 &&
                 gcry_cipher_authenticate(h, ad.data(), ad.size()) == 0 &&
                 gcry_cipher_encrypt(h, theirs.data(), len, msg.data(), len) == 0 &&
                 gcry_cipher_gettag(h, theirs.data() + len, 16) == 0;
        },
        mine, theirs);
  }
  gcry_cipher_close(h);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

// ChaCha20-Poly1305 opening (TLS reads), with the capability word as the library set it: the
// sealed message of the encryption group opened and its tag checked, the plaintexts compared.
void group_chacha20_poly1305_open(size_t len) {
  const std::string group = "ChaCha20-Poly1305 " + std::to_string(len) + " B open";
  const Bytes key = pattern(32, 16), nonce = pattern(12, 17), ad = pattern(13, 18),
              msg = pattern(len, 19);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  gcry_cipher_hd_t h = nullptr;
  Bytes sealed(len + 16);
  if (c == nullptr || ctx == nullptr ||
      gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0 ||
      gcry_cipher_setkey(h, key.data(), key.size()) != 0 ||
      gcry_cipher_setiv(h, nonce.data(), nonce.size()) != 0 ||
      gcry_cipher_authenticate(h, ad.data(), ad.size()) != 0 ||
      gcry_cipher_encrypt(h, sealed.data(), len, msg.data(), len) != 0 ||
      gcry_cipher_gettag(h, sealed.data() + len, 16) != 0 ||
      !EVP_DecryptInit_ex2(ctx, c, key.data(), nonce.data(), nullptr)) {
    print_missing(group.c_str(), g_gcrypt_vector, "a cipher is not available");
  } else {
    Bytes mine(len), theirs(len);
    compare(
        group.c_str(), g_gcrypt_vector,
        [&] {
          int n = 0, fin = 0;
          return EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) &&
                 EVP_DecryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) &&
                 EVP_DecryptUpdate(ctx, mine.data(), &n, sealed.data(), static_cast<int>(len)) &&
                 EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + len) &&
                 EVP_DecryptFinal_ex(ctx, mine.data() + n, &fin);
        },
        [&] {
          return gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0 &&
                 gcry_cipher_authenticate(h, ad.data(), ad.size()) == 0 &&
                 gcry_cipher_decrypt(h, theirs.data(), len, sealed.data(), len) == 0 &&
                 gcry_cipher_checktag(h, sealed.data() + len, 16) == 0;
        },
        mine, theirs);
  }
  gcry_cipher_close(h);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

void group_digest(const char* ours_name, int gcry_algo, const char* label, size_t len) {
  const std::string group = std::string(label) + " " + std::to_string(len) + " B";
  const Bytes msg = pattern(len, 20);
  EVP_MD* md = EVP_MD_fetch(nullptr, ours_name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const size_t size = gcry_md_get_algo_dlen(gcry_algo);
  if (md == nullptr || ctx == nullptr || size == 0 ||
      static_cast<size_t>(EVP_MD_get_size(md)) != size) {
    print_missing(group.c_str(), kGcryptPortable, "a digest is not available");
  } else {
    Bytes mine(size), theirs(size);
    compare(
        group.c_str(), kGcryptPortable,
        [&] {
          return EVP_DigestInit_ex2(ctx, md, nullptr) && EVP_DigestUpdate(ctx, msg.data(), len) &&
                 EVP_DigestFinal_ex(ctx, mine.data(), nullptr);
        },
        [&] {
          gcry_md_hash_buffer(gcry_algo, theirs.data(), msg.data(), len);
          return true;
        },
        mine, theirs);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

void group_camellia(size_t len) {
  const std::string group = "Camellia-128-CBC " + std::to_string(len) + " B";
  const Bytes key = pattern(16, 21), iv = pattern(16, 22), msg = pattern(len, 23);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "CAMELLIA-128-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  gcry_cipher_hd_t h = nullptr;
  if (c == nullptr || ctx == nullptr ||
      !EVP_EncryptInit_ex2(ctx, c, key.data(), iv.data(), nullptr) ||
      !EVP_CIPHER_CTX_set_padding(ctx, 0) ||
      gcry_cipher_open(&h, GCRY_CIPHER_CAMELLIA128, GCRY_CIPHER_MODE_CBC, 0) != 0 ||
      gcry_cipher_setkey(h, key.data(), key.size()) != 0) {
    print_missing(group.c_str(), kGcryptPortable, "a cipher is not available");
  } else {
    Bytes mine(len), theirs(len);
    compare(
        group.c_str(), kGcryptPortable,
        [&] {
          int n = 0, fin = 0;
          return EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv.data(), nullptr) &&
                 EVP_EncryptUpdate(ctx, mine.data(), &n, msg.data(), static_cast<int>(len)) &&
                 EVP_EncryptFinal_ex(ctx, mine.data() + n, &fin);
        },
        [&] {
          return gcry_cipher_setiv(h, iv.data(), iv.size()) == 0 &&
                 gcry_cipher_encrypt(h, theirs.data(), len, msg.data(), len) == 0;
        },
        mine, theirs);
  }
  gcry_cipher_close(h);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}
#endif

// ---- the cached fetch ----

void group_fetch() {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (c == nullptr || md == nullptr || !EVP_CIPHER_is_a(c, "AES-128-CTR") ||
      !EVP_MD_is_a(md, "SHA256")) {
    print_missing("cached fetch + free", "", "a method is not available");
  } else {
    absolute("cached fetch+free AES-128-CTR", [&] {
      EVP_CIPHER* f = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
      EVP_CIPHER_free(f);
      return f == c;
    });
    absolute("cached fetch+free SHA256", [&] {
      EVP_MD* f = EVP_MD_fetch(nullptr, "SHA256", nullptr);
      EVP_MD_free(f);
      return f == md;
    });
  }
  EVP_MD_free(md);
  EVP_CIPHER_free(c);
}

// ---- big numbers against GMP ----

#if TSRL_BENCH_GMP
// An n-bit number from the generator, its top bit set (and odd, for a modulus).
Bytes random_number(std::mt19937_64& rng, int bits, bool odd) {
  Bytes b(static_cast<size_t>(bits / 8));
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  b[0] |= 0x80;
  if (odd) b.back() |= 1;
  return b;
}

BIGNUM* to_bn(const Bytes& b) { return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr); }

void to_mpz(mpz_t z, const Bytes& b) { mpz_import(z, b.size(), 1, 1, 1, 0, b.data()); }

void from_mpz(Bytes& out, const mpz_t z) {
  std::fill(out.begin(), out.end(), 0);
  size_t n = 0;
  const size_t bytes = (mpz_sizeinbase(z, 2) + 7) / 8;
  if (bytes <= out.size()) mpz_export(out.data() + (out.size() - bytes), &n, 1, 1, 1, 0, z);
}

void group_modexp(int bits) {
  const std::string group = "modexp consttime " + std::to_string(bits);
  std::mt19937_64 rng(static_cast<uint64_t>(bits));
  const Bytes mb = random_number(rng, bits, true), ab = random_number(rng, bits - 8, false),
              pb = random_number(rng, bits, false);
  BIGNUM *m = to_bn(mb), *a = to_bn(ab), *p = to_bn(pb), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  mpz_t zm, za, zp, zr;
  mpz_inits(zm, za, zp, zr, nullptr);
  to_mpz(zm, mb);
  to_mpz(za, ab);
  to_mpz(zp, pb);
  Bytes mine(mb.size()), theirs(mb.size());
  if (m == nullptr || a == nullptr || p == nullptr || r == nullptr || ctx == nullptr)
    print_missing(group.c_str(), "GMP mpz_powm_sec", "out of memory");
  else
    compare(
        group.c_str(), "GMP mpz_powm_sec",
        [&] {
          return BN_mod_exp_mont_consttime(r, a, p, m, ctx, nullptr) == 1 &&
                 BN_bn2binpad(r, mine.data(), static_cast<int>(mine.size())) > 0;
        },
        [&] {
          mpz_powm_sec(zr, za, zp, zm);
          from_mpz(theirs, zr);
          return true;
        },
        mine, theirs);
  mpz_clears(zm, za, zp, zr, nullptr);
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(p);
  BN_free(a);
  BN_free(m);
}

void group_mul(int bits) {
  const std::string group = "BN_mul " + std::to_string(bits) + " x " + std::to_string(bits);
  std::mt19937_64 rng(static_cast<uint64_t>(bits) + 1);
  const Bytes xb = random_number(rng, bits, false), yb = random_number(rng, bits, false);
  BIGNUM *x = to_bn(xb), *y = to_bn(yb), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  mpz_t zx, zy, zr;
  mpz_inits(zx, zy, zr, nullptr);
  to_mpz(zx, xb);
  to_mpz(zy, yb);
  Bytes mine(2 * xb.size()), theirs(2 * xb.size());
  if (x == nullptr || y == nullptr || r == nullptr || ctx == nullptr)
    print_missing(group.c_str(), "GMP mpz_mul", "out of memory");
  else
    compare(
        group.c_str(), "GMP mpz_mul",
        [&] {
          return BN_mul(r, x, y, ctx) == 1 &&
                 BN_bn2binpad(r, mine.data(), static_cast<int>(mine.size())) > 0;
        },
        [&] {
          mpz_mul(zr, zx, zy);
          from_mpz(theirs, zr);
          return true;
        },
        mine, theirs);
  mpz_clears(zx, zy, zr, nullptr);
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(y);
  BN_free(x);
}
#endif

// ---- public-key operations through the key API ----

// A key of the named type made by the key API, with the "group" parameter for EC and DH (none
// for a null group).
EVP_PKEY* generate_key(const char* type, const char* group) {
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  if (group != nullptr)
    params[0] = TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(group), 0);
  if (g == nullptr || EVP_PKEY_keygen_init(g) != 1 || EVP_PKEY_CTX_set_params(g, params) != 1 ||
      EVP_PKEY_generate(g, &key) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(g);
  return key;
}

// A number of the key ("pub", "priv") as big-endian bytes of the given width.
Bytes key_number(const EVP_PKEY* key, const char* name, size_t width) {
  BIGNUM* v = nullptr;
  Bytes out(width);
  if (EVP_PKEY_get_bn_param(key, name, &v) != 1 ||
      BN_bn2binpad(v, out.data(), static_cast<int>(width)) < 0)
    out.clear();
  BN_free(v);
  return out;
}

// A DER ECDSA signature of the digest by the key, and its r and s at the given width.
bool ecdsa_sign_der(EVP_PKEY* key, const Bytes& dg, Bytes& der, Bytes& r, Bytes& s, size_t width) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
  size_t len = 0;
  bool ok = c != nullptr && EVP_PKEY_sign_init(c) == 1 &&
            EVP_PKEY_sign(c, nullptr, &len, dg.data(), dg.size()) == 1;
  der.resize(len);
  ok = ok && EVP_PKEY_sign(c, der.data(), &len, dg.data(), dg.size()) == 1;
  EVP_PKEY_CTX_free(c);
  if (!ok) return false;
  der.resize(len);
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
  r.resize(width);
  s.resize(width);
  ok = sig != nullptr &&
       BN_bn2binpad(ECDSA_SIG_get0_r(sig), r.data(), static_cast<int>(width)) > 0 &&
       BN_bn2binpad(ECDSA_SIG_get0_s(sig), s.data(), static_cast<int>(width)) > 0;
  ECDSA_SIG_free(sig);
  return ok;
}

struct EcCurve {
  const char* name;  // ours
  size_t bytes;
#if TSRL_BENCH_HOGWEED
  const ecc_curve* (*nettle)();
#endif
};

// Verification of one signature on a context set up once (EVP_PKEY_verify per call), the peer
// verifying the same signature of the same key.
void group_ecdsa_verify(const EcCurve& c) {
  const std::string group = std::string("ECDSA verify ") + c.name;
  if (skipped(group.c_str())) return;
  EVP_PKEY* key = generate_key("EC", c.name);
  EVP_PKEY_CTX* vctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  const Bytes dg = pattern(32, 24);
  Bytes der, r, s;
  Bytes pub(2 * c.bytes + 1);
  size_t publen = 0;
  if (vctx == nullptr || EVP_PKEY_verify_init(vctx) != 1 ||
      !ecdsa_sign_der(key, dg, der, r, s, c.bytes) ||
      EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", pub.data(), pub.size(), &publen) !=
          1 ||
      publen != pub.size()) {
    print_missing(group.c_str(), "", "our key or signature is not available");
  } else {
    Bytes mine(1), theirs(1);
    auto ours = [&] {
      mine[0] = static_cast<unsigned char>(
          EVP_PKEY_verify(vctx, der.data(), der.size(), dg.data(), dg.size()));
      return mine[0] == 1;
    };
#if TSRL_BENCH_HOGWEED
    if (c.nettle != nullptr) {
      const ecc_curve* ec = c.nettle();
      ecc_point np;
      ecc_point_init(&np, ec);
      mpz_t x, y;
      mpz_inits(x, y, nullptr);
      mpz_import(x, c.bytes, 1, 1, 0, 0, pub.data() + 1);
      mpz_import(y, c.bytes, 1, 1, 0, 0, pub.data() + 1 + c.bytes);
      dsa_signature nsig;
      dsa_signature_init(&nsig);
      mpz_import(nsig.r, c.bytes, 1, 1, 0, 0, r.data());
      mpz_import(nsig.s, c.bytes, 1, 1, 0, 0, s.data());
      if (ecc_point_set(&np, x, y) == 1)
        compare(
            group.c_str(), kNettlePeer, ours,
            [&] {
              theirs[0] =
                  static_cast<unsigned char>(ecdsa_verify(&np, dg.size(), dg.data(), &nsig));
              return theirs[0] == 1;
            },
            mine, theirs);
      else
        print_missing(group.c_str(), kNettlePeer, "nettle refuses our public key");
      dsa_signature_clear(&nsig);
      mpz_clears(x, y, nullptr);
      ecc_point_clear(&np);
    }
#endif
#if TSRL_BENCH_BOTAN
    if (std::strcmp(c.name, "secp256k1") == 0) {
      Botan::EC_Group bg("secp256k1");
      const Botan::PointGFp point = bg.OS2ECP(pub.data(), pub.size());
      Botan::ECDSA_PublicKey bkey(bg, point);
      Botan::PK_Verifier verifier(bkey, "Raw");
      Bytes rs = r;
      rs.insert(rs.end(), s.begin(), s.end());
      compare(
          group.c_str(), "botan", ours,
          [&] {
            theirs[0] = static_cast<unsigned char>(
                verifier.verify_message(dg.data(), dg.size(), rs.data(), rs.size()));
            return theirs[0] == 1;
          },
          mine, theirs);
    }
#endif
  }
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_free(key);
}

#if TSRL_BENCH_HOGWEED
// Random bytes for nettle's nonces, from our generator.
void nettle_random(void*, size_t n, uint8_t* out) { RAND_bytes(out, static_cast<int>(n)); }

// A nettle scalar and point of our key.
struct NettleKey {
  ecc_scalar d;
  ecc_point q;
  bool ok = false;
  NettleKey(const ecc_curve* ec, EVP_PKEY* key, size_t bytes) {
    ecc_scalar_init(&d, ec);
    ecc_point_init(&q, ec);
    const Bytes priv = key_number(key, "priv", bytes);
    Bytes pub(2 * bytes + 1);
    size_t publen = 0;
    if (priv.empty() || EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", pub.data(),
                                                        pub.size(), &publen) != 1)
      return;
    mpz_t z, x, y;
    mpz_inits(z, x, y, nullptr);
    mpz_import(z, bytes, 1, 1, 0, 0, priv.data());
    mpz_import(x, bytes, 1, 1, 0, 0, pub.data() + 1);
    mpz_import(y, bytes, 1, 1, 0, 0, pub.data() + 1 + bytes);
    ok = ecc_scalar_set(&d, z) == 1 && ecc_point_set(&q, x, y) == 1;
    mpz_clears(z, x, y, nullptr);
  }
  ~NettleKey() {
    ecc_scalar_clear(&d);
    ecc_point_clear(&q);
  }
};

// Signing on a context set up once (EVP_PKEY_sign per call) against nettle's ecdsa_sign with
// the same key. Signatures are random: before timing, each side's signature is verified by the
// other; the timed calls report success only.
void group_ecdsa_sign(const EcCurve& c) {
  const std::string group = std::string("ECDSA sign ") + c.name;
  if (skipped(group.c_str()) || c.nettle == nullptr) return;
  EVP_PKEY* key = generate_key("EC", c.name);
  EVP_PKEY_CTX* sctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  EVP_PKEY_CTX* vctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  const Bytes dg = pattern(32, 32);
  NettleKey nk(c.nettle(), key, c.bytes);
  Bytes der, r, s;
  dsa_signature nsig;
  dsa_signature_init(&nsig);
  bool crossed = false;
  if (sctx != nullptr && vctx != nullptr && nk.ok && EVP_PKEY_sign_init(sctx) == 1 &&
      EVP_PKEY_verify_init(vctx) == 1 && ecdsa_sign_der(key, dg, der, r, s, c.bytes)) {
    mpz_import(nsig.r, c.bytes, 1, 1, 0, 0, r.data());
    mpz_import(nsig.s, c.bytes, 1, 1, 0, 0, s.data());
    const bool theirs_accepts_ours = ecdsa_verify(&nk.q, dg.size(), dg.data(), &nsig) == 1;
    ecdsa_sign(&nk.d, nullptr, nettle_random, dg.size(), dg.data(), &nsig);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* br = BN_new();
    BIGNUM* bs = BN_new();
    Bytes nr(c.bytes), ns(c.bytes);
    mpz_export(nr.data() + c.bytes - (mpz_sizeinbase(nsig.r, 2) + 7) / 8, nullptr, 1, 1, 0, 0,
               nsig.r);
    mpz_export(ns.data() + c.bytes - (mpz_sizeinbase(nsig.s, 2) + 7) / 8, nullptr, 1, 1, 0, 0,
               nsig.s);
    BN_bin2bn(nr.data(), static_cast<int>(c.bytes), br);
    BN_bin2bn(ns.data(), static_cast<int>(c.bytes), bs);
    unsigned char* nder = nullptr;
    int nlen = ECDSA_SIG_set0(sig, br, bs) == 1 ? i2d_ECDSA_SIG(sig, &nder) : 0;
    crossed = theirs_accepts_ours && nlen > 0 &&
              EVP_PKEY_verify(vctx, nder, static_cast<size_t>(nlen), dg.data(), dg.size()) == 1;
    CRYPTO_free(nder, __FILE__, __LINE__);
    ECDSA_SIG_free(sig);
  }
  if (!crossed) {
    print_missing(group.c_str(), kNettlePeer, "signatures do not cross-verify, not timed");
  } else {
    Bytes mine(1), theirs(1), out(der.size() + 16);
    compare(
        group.c_str(), kNettlePeer,
        [&] {
          size_t len = out.size();
          mine[0] = static_cast<unsigned char>(
              EVP_PKEY_sign(sctx, out.data(), &len, dg.data(), dg.size()));
          return mine[0] == 1;
        },
        [&] {
          ecdsa_sign(&nk.d, nullptr, nettle_random, dg.size(), dg.data(), &nsig);
          theirs[0] = 1;
          return true;
        },
        mine, theirs);
  }
  dsa_signature_clear(&nsig);
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_CTX_free(sctx);
  EVP_PKEY_free(key);
}

// ECDH on a context with its peer set once (EVP_PKEY_derive per call) against nettle's
// ecc_point_mul and the x-coordinate: the same shared secret.
void group_ecdh_derive(const EcCurve& c) {
  const std::string group = std::string("ECDH derive ") + c.name;
  if (skipped(group.c_str()) || c.nettle == nullptr) return;
  EVP_PKEY* key = generate_key("EC", c.name);
  EVP_PKEY* peer = generate_key("EC", c.name);
  EVP_PKEY_CTX* dctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  NettleKey nk(c.nettle(), key, c.bytes), np(c.nettle(), peer, c.bytes);
  if (dctx == nullptr || !nk.ok || !np.ok || EVP_PKEY_derive_init(dctx) != 1 ||
      EVP_PKEY_derive_set_peer(dctx, peer) != 1) {
    print_missing(group.c_str(), kNettlePeer, "our keys are not available");
  } else {
    ecc_point rp;
    ecc_point_init(&rp, c.nettle());
    mpz_t x;
    mpz_init(x);
    Bytes mine(c.bytes), theirs(c.bytes);
    compare(
        group.c_str(), kNettlePeer,
        [&] {
          size_t len = mine.size();
          return EVP_PKEY_derive(dctx, mine.data(), &len) == 1 && len == mine.size();
        },
        [&] {
          ecc_point_mul(&rp, &nk.d, &np.q);
          ecc_point_get(&rp, x, nullptr);
          from_mpz(theirs, x);
          return true;
        },
        mine, theirs);
    mpz_clear(x);
    ecc_point_clear(&rp);
  }
  EVP_PKEY_CTX_free(dctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(key);
}
#endif

#if TSRL_BENCH_HOGWEED
// Key generation on a context set up once (EVP_PKEY_generate per call, the key freed) against
// nettle's ecdsa_generate_keypair. Keys are random: before timing, nettle's k G of our private
// key must give our public key; the timed calls report success only.
void group_ec_keygen(const EcCurve& c) {
  const std::string group = std::string("EC keygen ") + c.name;
  if (skipped(group.c_str()) || c.nettle == nullptr) return;
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(c.name), 0),
                         TSRL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  bool crossed = false;
  ecc_point q;
  ecc_point_init(&q, c.nettle());
  ecc_scalar d;
  ecc_scalar_init(&d, c.nettle());
  if (g != nullptr && EVP_PKEY_keygen_init(g) == 1 && EVP_PKEY_CTX_set_params(g, params) == 1 &&
      EVP_PKEY_generate(g, &key) == 1) {
    NettleKey nk(c.nettle(), key, c.bytes);
    ecc_point_mul_g(&q, &nk.d);
    mpz_t x, y, kx, ky;
    mpz_inits(x, y, kx, ky, nullptr);
    ecc_point_get(&q, x, y);
    ecc_point_get(&nk.q, kx, ky);
    crossed = nk.ok && mpz_cmp(x, kx) == 0 && mpz_cmp(y, ky) == 0;
    mpz_clears(x, y, kx, ky, nullptr);
  }
  EVP_PKEY_free(key);
  if (!crossed) {
    print_missing(group.c_str(), kNettlePeer, "our key does not match nettle's k G, not timed");
  } else {
    Bytes mine(1), theirs(1);
    compare(
        group.c_str(), kNettlePeer,
        [&] {
          EVP_PKEY* k = nullptr;
          mine[0] = static_cast<unsigned char>(EVP_PKEY_generate(g, &k));
          EVP_PKEY_free(k);
          return mine[0] == 1;
        },
        [&] {
          ecdsa_generate_keypair(&q, &d, nullptr, nettle_random);
          theirs[0] = 1;
          return true;
        },
        mine, theirs);
  }
  ecc_scalar_clear(&d);
  ecc_point_clear(&q);
  EVP_PKEY_CTX_free(g);
}
#endif

#if TSRL_BENCH_HOGWEED
// ---- RSA through the key API against nettle ----

// Our RSA key's public and private numbers in nettle's records.
struct NettleRsa {
  rsa_public_key pub;
  rsa_private_key priv;
  bool ok = false;
  NettleRsa() {
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
  }
  explicit NettleRsa(const EVP_PKEY* key) : NettleRsa() {
    const int bytes = EVP_PKEY_get_size(key);
    struct Field {
      const char* name;
      mpz_ptr z;
    };
    const Field fields[] = {{"n", pub.n},
                            {"e", pub.e},
                            {"rsa-factor1", priv.p},
                            {"rsa-factor2", priv.q},
                            {"rsa-exponent1", priv.a},
                            {"rsa-exponent2", priv.b},
                            {"rsa-coefficient1", priv.c}};
    ok = bytes > 0;
    for (const Field& f : fields) {
      const Bytes v = key_number(key, f.name, static_cast<size_t>(bytes));
      ok = ok && !v.empty();
      if (!v.empty()) mpz_import(f.z, v.size(), 1, 1, 1, 0, v.data());
    }
    ok = ok && rsa_public_key_prepare(&pub) == 1 && rsa_private_key_prepare(&priv) == 1;
  }
  ~NettleRsa() {
    rsa_public_key_clear(&pub);
    rsa_private_key_clear(&priv);
  }
  NettleRsa(const NettleRsa&) = delete;
  NettleRsa& operator=(const NettleRsa&) = delete;
};

EVP_PKEY* generate_rsa(EVP_PKEY_CTX* g) {
  EVP_PKEY* key = nullptr;
  return EVP_PKEY_generate(g, &key) == 1 ? key : nullptr;
}

EVP_PKEY_CTX* rsa_keygen_ctx(int bits) {
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (g != nullptr &&
      (EVP_PKEY_keygen_init(g) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(g, bits) != 1)) {
    EVP_PKEY_CTX_free(g);
    g = nullptr;
  }
  return g;
}

// The SHA-256 PKCS#1 v1.5 signature of the digest by our key (deterministic, so nettle's must be
// the same).
Bytes rsa_sign(EVP_PKEY* key, const Bytes& dg) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
  Bytes sig(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t len = sig.size();
  if (c == nullptr || EVP_PKEY_sign_init(c) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()) != 1 ||
      EVP_PKEY_sign(c, sig.data(), &len, dg.data(), dg.size()) != 1 || len != sig.size())
    sig.clear();
  EVP_PKEY_CTX_free(c);
  return sig;
}

Bytes nettle_rsa_sign(const NettleRsa& k, const Bytes& dg, size_t width) {
  mpz_t s;
  mpz_init(s);
  Bytes out(width);
  if (rsa_sha256_sign_digest(&k.priv, dg.data(), s) == 1)
    from_mpz(out, s);
  else
    out.clear();
  mpz_clear(s);
  return out;
}

// Verification of one SHA-256 PKCS#1 v1.5 signature on a context set up once (EVP_PKEY_verify per
// call) against nettle's rsa_sha256_verify_digest with the same key and signature, each side
// reading the signature from its octets per call. Before timing, nettle's signature by our key
// must equal ours.
void group_rsa_verify(int bits) {
  const std::string group = "RSA verify " + std::to_string(bits);
  if (skipped(group.c_str())) return;
  EVP_PKEY_CTX* g = rsa_keygen_ctx(bits);
  EVP_PKEY* key = g != nullptr ? generate_rsa(g) : nullptr;
  EVP_PKEY_CTX* vctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  const Bytes dg = pattern(32, 40);
  const Bytes sig = key != nullptr ? rsa_sign(key, dg) : Bytes();
  if (vctx == nullptr || sig.empty() || EVP_PKEY_verify_init(vctx) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(vctx, EVP_sha256()) != 1) {
    print_missing(group.c_str(), kHogweedGmp, "our key or signature is not available");
  } else {
    NettleRsa nk(key);
    mpz_t s;
    mpz_init(s);
    if (!nk.ok || nettle_rsa_sign(nk, dg, sig.size()) != sig) {
      print_missing(group.c_str(), kHogweedGmp, "nettle's signature differs from ours, not timed");
    } else {
      Bytes mine(1), theirs(1);
      compare(
          group.c_str(), kHogweedGmp,
          [&] {
            mine[0] = static_cast<unsigned char>(
                EVP_PKEY_verify(vctx, sig.data(), sig.size(), dg.data(), dg.size()));
            return mine[0] == 1;
          },
          [&] {
            // The signature arrives as octets on both sides.
            to_mpz(s, sig);
            theirs[0] = static_cast<unsigned char>(rsa_sha256_verify_digest(&nk.pub, dg.data(), s));
            return theirs[0] == 1;
          },
          mine, theirs);
    }
    mpz_clear(s);
  }
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(g);
}

// RSA-2048 key generation (e = 65537) on a context set up once, one key per round and 61 rounds,
// against nettle's rsa_generate_keypair. Keys are random: before timing, a key of each side must
// sign as the other side signs with it; the timed calls report success only.
void group_rsa_keygen() {
  const char* group = "RSA-2048 keygen, 61 keys";
  if (skipped(group)) return;
  constexpr int kBits = 2048;
  EVP_PKEY_CTX* g = rsa_keygen_ctx(kBits);
  EVP_PKEY* key = g != nullptr ? generate_rsa(g) : nullptr;
  const Bytes dg = pattern(32, 41);
  NettleRsa gen;
  mpz_set_ui(gen.pub.e, 65537);
  bool crossed = false;
  if (key != nullptr) {
    NettleRsa nk(key);
    const Bytes sig = rsa_sign(key, dg);
    crossed = nk.ok && !sig.empty() && nettle_rsa_sign(nk, dg, sig.size()) == sig;
    // nettle's key, imported into ours through the key API, signs as nettle does.
    if (crossed && rsa_generate_keypair(&gen.pub, &gen.priv, nullptr, nettle_random, nullptr,
                                        nullptr, kBits, 0) == 1) {
      const Bytes nsig = nettle_rsa_sign(gen, dg, kBits / 8);
      TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
      BIGNUM* v[7] = {};
      const mpz_srcptr z[7] = {gen.pub.n,  gen.pub.e,  gen.priv.d, gen.priv.p,
                               gen.priv.q, gen.priv.a, gen.priv.b};
      const char* names[7] = {
          "n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2"};
      bool built = bld != nullptr;
      for (int i = 0; i < 7 && built; ++i) {
        Bytes b((mpz_sizeinbase(z[i], 2) + 7) / 8);
        from_mpz(b, z[i]);
        v[i] = to_bn(b);
        built = v[i] != nullptr && TSRL_PARAM_BLD_push_BN(bld, names[i], v[i]) == 1;
      }
      Bytes cb(kBits / 16);
      from_mpz(cb, gen.priv.c);
      BIGNUM* c = to_bn(cb);
      built = built && c != nullptr && TSRL_PARAM_BLD_push_BN(bld, "rsa-coefficient1", c) == 1;
      TSRL_PARAM* params = built ? TSRL_PARAM_BLD_to_param(bld) : nullptr;
      EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
      EVP_PKEY* imported = nullptr;
      crossed = params != nullptr && fctx != nullptr && EVP_PKEY_fromdata_init(fctx) == 1 &&
                EVP_PKEY_fromdata(fctx, &imported, EVP_PKEY_KEYPAIR, params) == 1 &&
                rsa_sign(imported, dg) == nsig;
      EVP_PKEY_free(imported);
      EVP_PKEY_CTX_free(fctx);
      TSRL_PARAM_free(params);
      BN_free(c);
      for (BIGNUM* b : v) BN_free(b);
      TSRL_PARAM_BLD_free(bld);
    } else {
      crossed = false;
    }
  }
  EVP_PKEY_free(key);
  if (!crossed) {
    print_missing(group, kHogweedGmp, "keys do not sign alike on both sides, not timed");
  } else {
    const int saved = g_rounds;
    g_rounds = 61;
    Bytes mine(1), theirs(1);
    compare(
        group, kHogweedGmp,
        [&] {
          EVP_PKEY* k = generate_rsa(g);
          mine[0] = static_cast<unsigned char>(k != nullptr);
          EVP_PKEY_free(k);
          return mine[0] == 1;
        },
        [&] {
          theirs[0] = static_cast<unsigned char>(rsa_generate_keypair(
              &gen.pub, &gen.priv, nullptr, nettle_random, nullptr, nullptr, kBits, 0));
          return theirs[0] == 1;
        },
        mine, theirs);
    g_rounds = saved;
  }
  EVP_PKEY_CTX_free(g);
}
#endif

#if TSRL_BENCH_SODIUM
// ---- X25519 and Ed25519 through the key API against libsodium ----

Bytes raw_key(const EVP_PKEY* key, bool priv) {
  Bytes out(32);
  size_t len = out.size();
  const int ok = priv ? EVP_PKEY_get_raw_private_key(key, out.data(), &len)
                      : EVP_PKEY_get_raw_public_key(key, out.data(), &len);
  if (ok != 1 || len != 32) out.clear();
  return out;
}

// X25519 on a context with its peer set once (EVP_PKEY_derive per call) against
// crypto_scalarmult with the same private key and peer value.
void group_x25519_derive() {
  const char* group = "X25519 derive";
  if (skipped(group)) return;
  EVP_PKEY* key = generate_key("X25519", nullptr);
  EVP_PKEY* peer = generate_key("X25519", nullptr);
  EVP_PKEY_CTX* dctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  const Bytes k = key != nullptr ? raw_key(key, true) : Bytes();
  const Bytes u = peer != nullptr ? raw_key(peer, false) : Bytes();
  if (dctx == nullptr || k.empty() || u.empty() || EVP_PKEY_derive_init(dctx) != 1 ||
      EVP_PKEY_derive_set_peer(dctx, peer) != 1) {
    print_missing(group, "libsodium", "our keys are not available");
  } else {
    Bytes mine(32), theirs(32);
    compare(
        group, g_sodium_asked_avx ? "libsodium no-AVX" : "libsodium",
        [&] {
          size_t len = mine.size();
          return EVP_PKEY_derive(dctx, mine.data(), &len) == 1 && len == mine.size();
        },
        [&] { return crypto_scalarmult(theirs.data(), k.data(), u.data()) == 0; }, mine, theirs);
  }
  EVP_PKEY_CTX_free(dctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(key);
}

// Ed25519 signing of a 64-byte message, the context set up once for messages
// (EVP_PKEY_sign_message_init, then EVP_PKEY_sign per message) against crypto_sign_detached
// with the same key: the same signature.
void group_ed25519_sign() {
  const char* group = "Ed25519 sign 64 B";
  if (skipped(group)) return;
  EVP_PKEY* key = generate_key("ED25519", nullptr);
  EVP_SIGNATURE* alg = EVP_SIGNATURE_fetch(nullptr, "ED25519", nullptr);
  EVP_PKEY_CTX* sctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  Bytes sk = key != nullptr ? raw_key(key, true) : Bytes();
  const Bytes pk = key != nullptr ? raw_key(key, false) : Bytes();
  const Bytes msg = pattern(64, 42);
  if (sctx == nullptr || alg == nullptr || sk.empty() || pk.empty() ||
      EVP_PKEY_sign_message_init(sctx, alg, nullptr) != 1) {
    print_missing(group, "libsodium", "our key is not available");
  } else {
    sk.insert(sk.end(), pk.begin(), pk.end());  // libsodium's secret key: seed, then public key
    Bytes mine(64), theirs(64);
    compare(
        group, "libsodium",
        [&] {
          size_t len = mine.size();
          return EVP_PKEY_sign(sctx, mine.data(), &len, msg.data(), msg.size()) == 1 && len == 64;
        },
        [&] {
          unsigned long long len = 0;
          return crypto_sign_detached(theirs.data(), &len, msg.data(), msg.size(), sk.data()) ==
                     0 &&
                 len == 64;
        },
        mine, theirs);
  }
  EVP_PKEY_CTX_free(sctx);
  EVP_SIGNATURE_free(alg);
  EVP_PKEY_free(key);
}
#endif

#if TSRL_BENCH_GMP
// The DH derive on a context with its peer set once (EVP_PKEY_derive per call), against
// mpz_powm_sec with our private exponent: the shared secret, padded to the prime's width.
void group_dh_derive(const char* name, size_t bytes) {
  const std::string group = std::string("DH derive ") + name;
  if (skipped(group.c_str())) return;
  EVP_PKEY* key = generate_key("DH", name);
  EVP_PKEY* peer = generate_key("DH", name);
  EVP_PKEY_CTX* dctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  const Bytes x = key != nullptr ? key_number(key, "priv", bytes) : Bytes();
  const Bytes y = peer != nullptr ? key_number(peer, "pub", bytes) : Bytes();
  const Bytes p = key != nullptr ? key_number(key, "p", bytes) : Bytes();
  int pad = 1;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_int("pad", &pad), TSRL_PARAM_construct_end()};
  if (dctx == nullptr || x.empty() || y.empty() || p.empty() || EVP_PKEY_derive_init(dctx) != 1 ||
      EVP_PKEY_CTX_set_params(dctx, params) != 1 || EVP_PKEY_derive_set_peer(dctx, peer) != 1) {
    print_missing(group.c_str(), "GMP mpz_powm_sec", "our keys are not available");
  } else {
    mpz_t zx, zy, zp, zr;
    mpz_inits(zx, zy, zp, zr, nullptr);
    to_mpz(zx, x);
    to_mpz(zy, y);
    to_mpz(zp, p);
    Bytes mine(bytes), theirs(bytes);
    compare(
        group.c_str(), "GMP mpz_powm_sec",
        [&] {
          size_t len = mine.size();
          return EVP_PKEY_derive(dctx, mine.data(), &len) == 1 && len == mine.size();
        },
        [&] {
          mpz_powm_sec(zr, zy, zx, zp);
          from_mpz(theirs, zr);
          return true;
        },
        mine, theirs);
    mpz_clears(zx, zy, zp, zr, nullptr);
  }
  EVP_PKEY_CTX_free(dctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(key);
}
#endif

#if TSRL_BENCH_GCRYPT
// libgcrypt's hardware features off, before its start-up picks its code paths; SSSE3 stays (its
// vector-permute ChaCha20). Prints the features libgcrypt kept.
void start_gcrypt() {
  tsrl::bench::start_gcrypt_without_hardware_paths();
  char* list = gcry_get_config(0, "hwflist");
  if (list != nullptr && std::strstr(list, "intel-ssse3") != nullptr)
    g_gcrypt_vector = "libgcrypt ssse3";
  if (list != nullptr) list[std::strcspn(list, "\n")] = 0;
  std::printf("libgcrypt features kept: %s\n", list != nullptr ? list : "(unknown)");
  gcry_free(list);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if TSRL_BENCH_NETTLE
  // nettle picks its code paths as it loads, from its environment: restart with the portable ones.
  const char* fat = std::getenv("NETTLE_FAT_OVERRIDE");
  if (fat == nullptr || std::strcmp(fat, "none") != 0) {
    if (setenv("NETTLE_FAT_OVERRIDE", "none", 1) == 0) execv("/proc/self/exe", argv);
    std::perror("cannot restart with nettle's portable code");
    return 1;
  }
#endif
  tsrl::bench::RunOptions opts;
  opts.rounds = g_rounds;
  if (!tsrl::bench::parse_run_options(argc, argv, true, &opts)) return 2;
  g_rounds = opts.rounds;
  g_only = opts.only;
  g_count = opts.count;
  if (!tsrl::bench::pin_to_core(opts.cpu)) {
    std::fprintf(stderr, "cannot pin to one core\n");
    return 1;
  }
  tsrl::bench::BenchOpener opener;
  // The library's first initialisation sets the capability word from the processor.
  if (!TESSREL_init_crypto(0, nullptr)) {
    std::fprintf(stderr, "the library did not initialise\n");
    return 1;
  }
  const uint32_t default_caps = *tsrl::TESSREL_ppccap_P;
  cpu_set_t set;
  int core = -1;
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    for (int i = 0; i < CPU_SETSIZE && core < 0; ++i)
      if (CPU_ISSET(i, &set)) core = i;
  std::printf("pinned to core %d, %d rounds, ratio = our time / the peer's (median, min, max)\n",
              core, g_rounds);
  std::printf("capability word 0x%x (default); int = 0x%x\n", static_cast<unsigned>(default_caps),
              static_cast<unsigned>(default_caps & ~tsrl::kPpcCapFpu));
#if TSRL_BENCH_GCRYPT
  start_gcrypt();
#endif
  tsrl::bench::print_build_class();
  tsrl::bench::print_load("before");
  print_header();
#if TSRL_BENCH_NETTLE
  for (size_t len : {size_t{16}, size_t{16384}}) {
    group_siv(len, false);
    group_siv(len, true);
  }
  group_pbkdf2();
  group_hkdf(false);
  group_hkdf(true);
#else
  print_missing("AES-SIV, PBKDF2, HKDF", "nettle", "nettle not built in");
#endif
#if TSRL_BENCH_GCRYPT
  const RoutineSet sets[] = {{"default", default_caps}, {"int", default_caps & ~tsrl::kPpcCapFpu}};
  for (const RoutineSet& rs : sets)
    for (size_t len : {size_t{64}, size_t{16384}}) group_poly1305(len, rs);
  for (const RoutineSet& rs : sets)
    for (size_t len : {size_t{64}, size_t{16384}}) group_chacha20_poly1305(len, rs);
  for (size_t len : {size_t{64}, size_t{16384}}) group_chacha20_poly1305_open(len);
#else
  print_missing("Poly1305, ChaCha20-Poly1305", "libgcrypt", "libgcrypt not built in");
#endif
#if TSRL_BENCH_NETTLE
  group_front_end_ctr();
  group_front_end_gcm();
  group_front_end_camellia();
  group_front_end_sha256();
#else
  print_missing("front end AES-128-CTR, SHA-256", "nettle portable", "nettle not built in");
#endif
  group_fetch();
#if TSRL_BENCH_GMP
  group_modexp(2048);
  group_modexp(4096);
  group_mul(2048);
  group_mul(4096);
#else
  print_missing("modexp, BN_mul", "GMP", "GMP not built in");
#endif
#if TSRL_BENCH_GCRYPT
  for (size_t len : {size_t{16}, size_t{1024}}) {
    group_digest("SHA3-256", GCRY_MD_SHA3_256, "SHA3-256", len);
    group_camellia(len);
    group_digest("BLAKE2B-512", GCRY_MD_BLAKE2B_512, "BLAKE2b-512", len);
  }
#else
  print_missing("SHA3-256, Camellia, BLAKE2b", "libgcrypt", "libgcrypt not built in");
#endif
  const EcCurve curves[] = {
#if TSRL_BENCH_HOGWEED
    {"P-256", 32, nettle_get_secp_256r1},
    {"P-384", 48, nettle_get_secp_384r1},
    {"P-521", 66, nettle_get_secp_521r1},
    {"secp256k1", 32, nullptr},
#else
    {"P-256", 32},
    {"P-384", 48},
    {"P-521", 66},
    {"secp256k1", 32},
#endif
  };
  for (const EcCurve& c : curves) group_ecdsa_verify(c);
#if TSRL_BENCH_HOGWEED
  for (const EcCurve& c : curves) group_ecdsa_sign(c);
  for (const EcCurve& c : curves) group_ecdh_derive(c);
  for (const EcCurve& c : curves) group_ec_keygen(c);
#endif
#if TSRL_BENCH_GMP
  group_dh_derive("ffdhe2048", 256);
#endif
#if TSRL_BENCH_HOGWEED
  for (int bits : {2048, 3072, 4096}) group_rsa_verify(bits);
  group_rsa_keygen();
#endif
#if TSRL_BENCH_SODIUM
  if (sodium_init() >= 0) {
    group_x25519_derive();
    group_ed25519_sign();
  } else {
    print_missing("X25519, Ed25519", "libsodium", "libsodium did not start");
  }
#else
  print_missing("X25519, Ed25519", "libsodium", "libsodium not built in");
#endif
  tsrl::bench::print_load("after");
  return 0;
}
