// PBKDF2-HMAC-SHA256 (10,000 iterations), HKDF-SHA256 and AES-128-SIV (16-byte message with the
// key set once and re-keyed per message, and 16 KiB) against nettle, interleaved: each round
// times ours and then nettle's on the same inputs, and the figure is the median of the rounds'
// ratios (ours / nettle), so a load change on the shared machine hits both sides of a round.
// Every result is checked against nettle's before timing. Pin it to one core (taskset -c N); run
// with NETTLE_FAT_OVERRIDE=none for nettle's portable code.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "support/bench_opener.h"
#include "support/rounds.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

#if TSRL_BENCH_NETTLE
#include <nettle/hkdf.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <nettle/siv-cmac.h>
#endif

namespace {

// An odd count, so that the sorted ratios have a middle one.
constexpr int kRounds = 15;

// Returns the elapsed time of the whole batch, or -1 at the first call that fails, so a negative
// value stands for failure. The steady clock runs on while the thread waits, unlike a
// processor-time clock.
double seconds(const std::function<bool()>& fn, int reps) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i)
    if (!fn()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Median of per-round ratios; reps is chosen so that one side takes about 20 ms.
void compare(const char* name, const std::function<bool()>& ours,
             const std::function<bool()>& peer) {
  // Doubles until one peer batch takes at least 20 ms: at 3 ms a call the batches take 3, 6, 12
  // and 24 ms, and reps ends at 8. A failing peer returns -1, which is also below 0.02, so the cap
  // on reps is what ends the loop then.
  int reps = 1;
  while (seconds(peer, reps) < 0.02 && reps < (1 << 24)) reps *= 2;
  // Stays true once either side has failed in some round, so that a later good round cannot hide
  // it.
  bool failed = false;
  auto timed = [&](const std::function<bool()>& fn) {
    const double t = seconds(fn, reps);
    failed = failed || t < 0;
    // Microseconds for one call. A failed batch gives a negative figure here, which is not printed
    // because failed is tested before the spreads are taken.
    return t * 1e6 / reps;
  };
  // Both sides run the reps that were sized on the peer, so a round compares equal amounts of
  // work.
  const tsrl::bench::Rounds r = tsrl::bench::alternate(
      kRounds, [&] { return timed(ours); }, [&] { return timed(peer); });
  if (failed) {
    std::printf("%-34s failed\n", name);
    return;
  }
  // These are time ratios: below 1 means ours took less time.
  const tsrl::bench::Spread q = tsrl::bench::spread(r.ratio);
  std::printf("%-34s ours %10.3f us  nettle %10.3f us  ratio %.2f (min %.2f max %.2f)\n", name,
              tsrl::bench::spread(r.ours).median, tsrl::bench::spread(r.peer).median, q.median,
              q.lo, q.hi);
}

#if TSRL_BENCH_NETTLE
// The users pass sizeof minus 1 to leave out the terminating zero, which gives 8 bytes of password
// and 16 of salt.
unsigned char kPass[] = "password";
unsigned char kSalt[] = "NaCl-salt-16byte";

// Returns a context with the parameters set, or null if a step failed; the caller frees it. The
// fetched KDF is released right after the context is made, so the context has to keep its own hold
// on it.
EVP_KDF_CTX* kdf_ctx(const char* name, TSRL_PARAM* params) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (ctx != nullptr && EVP_KDF_CTX_set_params(ctx, params) != 1) {
    EVP_KDF_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

void pbkdf2() {
  // The parameter list is given the address of iter, so iter has to stay alive while the list is
  // in use.
  uint64_t iter = 10000;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
                         TSRL_PARAM_construct_octet_string("pass", kPass, sizeof(kPass) - 1),
                         TSRL_PARAM_construct_octet_string("salt", kSalt, sizeof(kSalt) - 1),
                         TSRL_PARAM_construct_uint64("iter", &iter), TSRL_PARAM_construct_end()};
  EVP_KDF_CTX* ctx = kdf_ctx("PBKDF2", params);
  // 32 bytes is one SHA-256 output, so PBKDF2 computes a single block and the 10000 iterations run
  // once for each derivation.
  unsigned char a[32], b[32];
  auto ours = [&] { return EVP_KDF_derive(ctx, a, sizeof(a), nullptr) == 1; };
  auto peer = [&] {
    pbkdf2_hmac_sha256(sizeof(kPass) - 1, kPass, 10000, sizeof(kSalt) - 1, kSalt, sizeof(b), b);
    return true;
  };
  // The tests run in this order because ours() needs a context, and memcmp needs both outputs
  // written. These first calls also keep a wrong result from being timed.
  if (ctx == nullptr || !ours() || !peer() || std::memcmp(a, b, sizeof(a)) != 0) {
    std::printf("pbkdf2: results differ\n");
  } else {
    compare("PBKDF2-HMAC-SHA256 10000 it", ours, peer);
  }
  EVP_KDF_CTX_free(ctx);
}

void hkdf() {
  unsigned char ikm[32], salt[32], info[16];
  // i stays below 32, so the XOR never touches the 0x40 bit and the salt runs from 0x40 to 0x5f.
  for (size_t i = 0; i < 32; ++i) ikm[i] = static_cast<unsigned char>(i), salt[i] = 0x40 ^ i;
  for (size_t i = 0; i < 16; ++i) info[i] = static_cast<unsigned char>(0xa0 + i);
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
                         TSRL_PARAM_construct_octet_string("key", ikm, sizeof(ikm)),
                         TSRL_PARAM_construct_octet_string("salt", salt, sizeof(salt)),
                         TSRL_PARAM_construct_octet_string("info", info, sizeof(info)),
                         TSRL_PARAM_construct_end()};
  EVP_KDF_CTX* ctx = kdf_ctx("HKDF", params);
  // 42 bytes is more than one SHA-256 output, so the expand step has to make two blocks and cut
  // the second to 10 bytes.
  unsigned char a[42], b[42];
  auto ours = [&] { return EVP_KDF_derive(ctx, a, sizeof(a), nullptr) == 1; };
  auto peer = [&] {
    hmac_sha256_ctx h;
    unsigned char prk[SHA256_DIGEST_SIZE];
    // Extract is HMAC keyed with the salt over the input key, and expand is HMAC keyed with the
    // result. One context serves both, so it must be keyed again in between. Both keyings are
    // timed, as our single derive call does the whole job too.
    hmac_sha256_set_key(&h, sizeof(salt), salt);
    hkdf_extract(&h, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                 reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE,
                 sizeof(ikm), ikm, prk);
    hmac_sha256_set_key(&h, sizeof(prk), prk);
    hkdf_expand(&h, reinterpret_cast<nettle_hash_update_func*>(hmac_sha256_update),
                reinterpret_cast<nettle_hash_digest_func*>(hmac_sha256_digest), SHA256_DIGEST_SIZE,
                sizeof(info), info, sizeof(b), b);
    return true;
  };
  if (ctx == nullptr || !ours() || !peer() || std::memcmp(a, b, sizeof(a)) != 0) {
    std::printf("hkdf: results differ\n");
  } else {
    compare("HKDF-SHA256 extract+expand 42 B", ours, peer);
  }
  EVP_KDF_CTX_free(ctx);
}

// S2V over (ad, nonce, message) as nettle's message interface forms it; tag then ciphertext.
void siv(size_t len, bool rekey) {
  // SIV takes a double-length key: 16 bytes for the CMAC that makes the tag and 16 for the
  // counter-mode encryption.
  unsigned char key[32], ad[16], nonce[16];
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(7 * i + 1);
  for (size_t i = 0; i < 16; ++i) ad[i] = static_cast<unsigned char>(i), nonce[i] = 0xf0 ^ i;
  // Both outputs hold the 16-byte tag and then the ciphertext, so a 16-byte message fills 32 bytes
  // and the vectors can be compared whole.
  std::vector<unsigned char> pt(len), a(len + 16), b(len + 16);
  for (size_t i = 0; i < len; ++i) pt[i] = static_cast<unsigned char>(i * 13);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int speed = 1;
  TSRL_PARAM sp[] = {TSRL_PARAM_construct_int("speed", &speed), TSRL_PARAM_construct_end()};
  bool ready = cipher != nullptr && ctx != nullptr &&
               EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr) == 1;
  // Set after the key and just for the key-once form, where ours() sends message after message
  // without a new init.
  if (ready && !rekey) ready = EVP_CIPHER_CTX_set_params(ctx, sp) == 1;
  auto ours = [&] {
    int outl = 0;
    // A null cipher keeps the one chosen at set-up and loads the key again, which puts the cost of
    // keying into the measured time.
    if (rekey && EVP_EncryptInit_ex2(ctx, nullptr, key, nullptr, nullptr) != 1) return false;
    // Updates with a null output add associated data. Their order enters the tag, so ad goes first
    // and the nonce last before the message, matching nettle. The ciphertext is written from byte
    // 16, and the tag, complete once the message has been processed, is read into the first 16
    // bytes after final.
    return EVP_EncryptUpdate(ctx, nullptr, &outl, ad, sizeof(ad)) == 1 &&
           EVP_EncryptUpdate(ctx, nullptr, &outl, nonce, sizeof(nonce)) == 1 &&
           EVP_EncryptUpdate(ctx, a.data() + 16, &outl, pt.data(), static_cast<int>(len)) == 1 &&
           EVP_EncryptFinal_ex(ctx, a.data(), &outl) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, a.data()) == 1;
  };
  siv_cmac_aes128_ctx n;
  // With one key for the whole run, keying stays outside the timed lambda, as it does on our side.
  if (!rekey) siv_cmac_aes128_set_key(&n, key);
  auto peer = [&] {
    if (rekey) siv_cmac_aes128_set_key(&n, key);
    // The length given is that of the output, tag included, hence len + 16, while pt supplies len
    // bytes.
    siv_cmac_aes128_encrypt_message(&n, sizeof(nonce), nonce, sizeof(ad), ad, len + 16, b.data(),
                                    pt.data());
    return true;
  };
  char name[64];
  std::snprintf(name, sizeof(name), "AES-128-SIV %zu B %s", len, rekey ? "re-keyed" : "key once");
  // Twice, so that the key-once form is seen to give each message the standard's result.
  if (!ready || !ours() || !ours() || !peer() || a != b)
    std::printf("%s: results differ\n", name);
  else
    compare(name, ours, peer);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}
#endif

}  // namespace

// An argument picks one group: pbkdf2, hkdf, siv, siv-once or siv-rekey.
int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
#if TSRL_BENCH_NETTLE
  const char* only = argc > 1 ? argv[1] : "";
  // A group name that matches nothing runs nothing, and the exit status is still 0.
  auto run = [&](const char* group) { return *only == 0 || std::strcmp(only, group) == 0; };
  if (run("pbkdf2")) pbkdf2();
  if (run("hkdf")) hkdf();
  if (run("siv")) {
    siv(16, false);
    siv(16, true);
    siv(16384, false);
  }
  // These two names are compared directly instead of through run(), because a run of all groups
  // has already measured both forms under siv.
  if (std::strcmp(only, "siv-rekey") == 0) siv(16, true);
  if (std::strcmp(only, "siv-once") == 0) siv(16, false);
#else
  (void)argc;
  (void)argv;
  std::printf("nettle not found: no figures\n");
#endif
  return 0;
}
