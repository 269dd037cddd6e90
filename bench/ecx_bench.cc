// X25519, Ed25519 sign and verify, X448 and Ed448 sign and verify beside libsodium (Curve25519)
// and nettle and libgcrypt (both curves), in alternating rounds on the thread's processor time.
// Each peer's answer is checked against ours before it is timed. Prints operations per second
// and the median, least and greatest per-round ratio ours/peer (above 1: ours is faster).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "internal/ecx.h"
#include "support/bench_opener.h"
#include "support/rounds.h"
#include "support/thread_time.h"

#if TSRL_BENCH_ECX_PEERS
#include <gcrypt.h>
#include <nettle/curve448.h>
#include <nettle/eddsa.h>
#include <sodium.h>

#include "support/gcrypt_start.h"
#endif

namespace {

// Operations per second of fn over a batch.
double rate(const std::function<void()>& fn, int batch) {
  // The clock is read once before and once after the loop, so its cost is spread over the batch.
  // 400 calls in 0.02 s give 20000 operations per second.
  const double t0 = tsrl::bench::thread_seconds();
  for (int i = 0; i < batch; ++i) fn();
  return batch / (tsrl::bench::thread_seconds() - t0);
}

#if TSRL_BENCH_ECX_PEERS
void row(const char* name, const char* peer, const std::function<void()>& ours,
         const std::function<void()>& theirs, int batch) {
  const auto r = tsrl::bench::alternate(
      11, [&] { return 1.0 / rate(ours, batch); }, [&] { return 1.0 / rate(theirs, batch); });
  std::vector<double> speedup;
  // A time ratio becomes a speed ratio: 50 us for ours against 100 us for the peer is 0.5 in
  // r.ratio and 2.00 here. Inverting before spread() keeps lo the least and hi the greatest;
  // inverting its results afterwards would swap the two.
  for (double x : r.ratio) speedup.push_back(1.0 / x);
  const auto s = tsrl::bench::spread(speedup);
  const auto o = tsrl::bench::spread(r.ours), p = tsrl::bench::spread(r.peer);
  // The medians are seconds per operation and are turned back into rates here. The ratio is the
  // median of the rounds' own ratios, so it need not equal the quotient of the two printed rates.
  std::printf("%-16s %-10s ours %9.0f/s  peer %9.0f/s  ratio %.2f (%.2f..%.2f)\n", name, peer,
              1.0 / o.median, 1.0 / p.median, s.median, s.lo, s.hi);
}

// A mismatch is reported and the run goes on: the rows after it are still timed and the exit
// status stays 0.
void check(bool ok, const char* what) {
  if (!ok) std::printf("MISMATCH: %s\n", what);
}
#endif

}  // namespace

int main() {
#if TSRL_BENCH_ECX_PEERS
  tsrl::bench::start_gcrypt_without_hardware_paths();
  // sodium_init returns 1 when the library is already set up, so a negative value alone means
  // failure.
  if (sodium_init() < 0) return 1;
#endif
  tsrl::bench::BenchOpener opener;
  volatile int sink = 0;  // keeps the peers' results, which they ask to be checked
  // Sized for Ed448, the largest user: 57-byte keys and 114-byte signatures. X25519 and Ed25519
  // use the first 32 bytes of a key and 64 of a signature, and X448 uses 56 bytes.
  unsigned char k[57], u[57], out[114], out2[114], pub[57], sig[114], msg[64];
  for (int i = 0; i < 57; ++i) {
    // Fixed inputs, reduced modulo 256, so runs can be compared: k[9] is 268 - 256 = 12.
    k[i] = static_cast<unsigned char>(i * 29 + 7);
    u[i] = static_cast<unsigned char>(i * 13 + 1);
  }
  // X25519 ignores the top bit of the last coordinate byte. Here 31 * 13 + 1 = 404 is stored as
  // 0x94 and becomes 0x14. The X448 rows read the same changed byte, on both sides.
  u[31] &= 0x7f;
  std::memset(msg, 0x42, sizeof msg);
#if TSRL_BENCH_ECX_PEERS
  // X25519 against libsodium.
  check(tsrl_x25519(out, k, u) == 1 && crypto_scalarmult_curve25519(out2, k, u) == 0 &&
            std::memcmp(out, out2, 32) == 0,
        "X25519");
  row(
      "X25519", "libsodium", [&] { (void)tsrl_x25519(out, k, u); },
      [&] { sink = crypto_scalarmult_curve25519(out2, k, u); }, 400);
  row(
      "X25519 base", "libsodium", [&] { tsrl_x25519_public_from_private(out, k); },
      [&] { sink = crypto_scalarmult_curve25519_base(out2, k); }, 1000);

  // Ed25519 against libsodium.
  unsigned char sk[64];
  // libsodium's 64-byte secret key is the seed followed by the public key. Ours takes the two
  // apart, as k and the pub written here, so this call must come before the first signature.
  crypto_sign_seed_keypair(pub, sk, k);
  // Ed25519 signatures are deterministic, so two correct signers agree byte for byte and memcmp is
  // a full test.
  check(tsrl_ed25519_sign(sig, msg, 64, pub, k, 0, 0, 0, nullptr, 0, nullptr, nullptr) == 1 &&
            crypto_sign_ed25519_detached(out2, nullptr, msg, 64, sk) == 0 &&
            std::memcmp(sig, out2, 64) == 0,
        "Ed25519 sign");
  row(
      "Ed25519 sign", "libsodium",
      [&] { (void)tsrl_ed25519_sign(sig, msg, 64, pub, k, 0, 0, 0, nullptr, 0, nullptr, nullptr); },
      [&] { sink = crypto_sign_ed25519_detached(out2, nullptr, msg, 64, sk); }, 500);
  // sig still holds a valid signature: the signing runs rewrote it with the same bytes from the
  // same inputs.
  row(
      "Ed25519 verify", "libsodium",
      [&] { (void)tsrl_ed25519_verify(msg, 64, sig, pub, 0, 0, 0, nullptr, 0, nullptr, nullptr); },
      [&] { sink = crypto_sign_ed25519_verify_detached(sig, msg, 64, pub); }, 300);

  // X448 against nettle and libgcrypt.
  check(tsrl_x448(out, k, u) == 1, "X448");
  // This call reports no status, so the comparison below is what tests it.
  nettle_curve448_mul(out2, k, u);
  check(std::memcmp(out, out2, 56) == 0, "X448 nettle");
  check(gcry_ecc_mul_point(GCRY_ECC_CURVE448, out2, k, u) == 0 && std::memcmp(out, out2, 56) == 0,
        "X448 libgcrypt");
  row(
      "X448", "nettle", [&] { (void)tsrl_x448(out, k, u); },
      [&] { nettle_curve448_mul(out2, k, u); }, 100);
  row(
      "X448", "libgcrypt", [&] { (void)tsrl_x448(out, k, u); },
      [&] { (void)gcry_ecc_mul_point(GCRY_ECC_CURVE448, out2, k, u); }, 100);
  row(
      "X448 base", "nettle", [&] { tsrl_x448_public_from_private(out, k); },
      [&] { nettle_curve448_mul_g(out2, k); }, 200);

  // Ed448 against nettle and libgcrypt.
  check(tsrl_ed448_public_from_private(nullptr, pub, k, nullptr) == 1, "Ed448 key");
  // pub was replaced by the Ed448 public key just above. Both signers need that one, and the
  // Ed25519 key is gone from here on.
  nettle_ed448_shake256_sign(pub, k, 64, msg, out2);
  check(tsrl_ed448_sign(nullptr, sig, msg, 64, pub, k, nullptr, 0, 0, nullptr) == 1 &&
            std::memcmp(sig, out2, 114) == 0,
        "Ed448 sign");
  row(
      "Ed448 sign", "nettle",
      [&] { (void)tsrl_ed448_sign(nullptr, sig, msg, 64, pub, k, nullptr, 0, 0, nullptr); },
      [&] { nettle_ed448_shake256_sign(pub, k, 64, msg, out2); }, 200);
  row(
      "Ed448 verify", "nettle",
      [&] { (void)tsrl_ed448_verify(nullptr, msg, 64, sig, pub, nullptr, 0, 0, nullptr); },
      [&] { (void)nettle_ed448_shake256_verify(pub, 64, msg, sig); }, 100);

  gcry_sexp_t skey = nullptr, pkey = nullptr, data = nullptr, gsig = nullptr;
  // The S-expressions are built once, outside the timed lambdas. A %b takes a length and then a
  // pointer, so the private key carries the 57 bytes of k and the 57 bytes of pub.
  gcry_sexp_build(&skey, nullptr, "(private-key (ecc (curve Ed448) (flags eddsa) (d %b) (q %b)))",
                  57, k, 57, pub);
  gcry_sexp_build(&pkey, nullptr, "(public-key (ecc (curve Ed448) (q %b)))", 57, pub);
  gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo shake256) (value %b))", 64, msg);
  check(gcry_pk_sign(&gsig, data, skey) == 0, "Ed448 libgcrypt sign");
  gcry_sexp_t oursig = nullptr;
  // Our 114-byte signature is split into its halves, r from bytes 0 to 56 and s from 57 to 113, so
  // that libgcrypt can verify what ours signed.
  gcry_sexp_build(&oursig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 57, sig, 57, sig + 57);
  check(gcry_pk_verify(oursig, data, pkey) == 0, "Ed448 libgcrypt verify");
  row(
      "Ed448 sign", "libgcrypt",
      [&] { (void)tsrl_ed448_sign(nullptr, sig, msg, 64, pub, k, nullptr, 0, 0, nullptr); },
      [&] {
        // libgcrypt returns a newly allocated signature that the caller must release, so the
        // peer's time includes that allocation and release.
        gcry_sexp_t s = nullptr;
        (void)gcry_pk_sign(&s, data, skey);
        gcry_sexp_release(s);
      },
      50);
  row(
      "Ed448 verify", "libgcrypt",
      [&] { (void)tsrl_ed448_verify(nullptr, msg, 64, sig, pub, nullptr, 0, 0, nullptr); },
      [&] { (void)gcry_pk_verify(oursig, data, pkey); }, 50);
  for (gcry_sexp_t s : {skey, pkey, data, gsig, oursig}) gcry_sexp_release(s);
#else
  std::printf("X25519 %.0f/s\n", rate([&] { (void)tsrl_x25519(out, k, u); }, 400));
  std::printf("X448 %.0f/s\n", rate([&] { (void)tsrl_x448(out, k, u); }, 100));
  (void)out2;
  (void)pub;
  (void)sig;
  (void)sink;
#endif
  return 0;
}
