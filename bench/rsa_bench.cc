// RSA private (PKCS#1 v1.5 signing with SHA-256) and public (verification) operations at 2048,
// 3072 and 4096 bits beside nettle, libgcrypt and botan, on the same key, in alternating
// rounds on the thread's processor time. Pin it to one core, e.g. `taskset -c 3`.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "internal/bn.h"
#include "internal/rsa.h"
#include "support/bench_opener.h"
#include "support/rounds.h"
#include "support/thread_time.h"

#if TSRL_BENCH_NETTLE
#include <gmp.h>
#include <nettle/rsa.h>
#endif
#if TSRL_BENCH_GCRYPT
#include "support/gcrypt_start.h"
#endif
#if TSRL_BENCH_BOTAN
#include <botan/auto_rng.h>
#include <botan/bigint.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int kRounds = 11;

// Seconds per operation over `ops` runs of f.
double per_op(int ops, const std::function<void()>& f) {
  // The clock is read only around the whole batch, so its own cost is spread over ops. Each call
  // through std::function is counted, on both sides alike.
  double t0 = tsrl::bench::thread_seconds();
  for (int i = 0; i < ops; ++i) f();
  return (tsrl::bench::thread_seconds() - t0) / ops;
}

Bytes bytes_of(const BIGNUM* b) {
  // The bit count is rounded up to whole bytes: 2048 bits give 256 bytes, 17 bits give 3.
  // BN_bn2bin then writes exactly that many, most significant first, the order the peers'
  // importers below expect.
  Bytes out(static_cast<size_t>((BN_num_bits(b) + 7) / 8));
  BN_bn2bin(b, out.data());
  return out;
}

std::string hex(const Bytes& b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    // High nibble first and two digits for each byte, so 0x05 becomes "05" and the digits stay
    // aligned.
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// The callables capture locals of one pass of main's key-size loop by reference, so a Side must
// not be called after that pass ends.
struct Side {
  std::string name;
  std::function<void()> sign, verify;
};

void report(int bits, const char* op, const Side& ours, const Side& peer, int ops, bool sign) {
  auto r = tsrl::bench::alternate(
      kRounds, [&] { return per_op(ops, sign ? ours.sign : ours.verify); },
      [&] { return per_op(ops, sign ? peer.sign : peer.verify); });
  auto o = tsrl::bench::spread(r.ours), p = tsrl::bench::spread(r.peer),
       q = tsrl::bench::spread(r.ratio);
  // The ratio is the peer's time over ours: above 1 means we are faster.
  std::printf("%5d %-7s %-9s ours %9.1f us  peer %9.1f us  peer/ours %.3f (%.3f .. %.3f)\n", bits,
              op, peer.name.c_str(), o.median * 1e6, p.median * 1e6, 1 / q.median, 1 / q.hi,
              1 / q.lo);
}

}  // namespace

int main() {
  tsrl::bench::BenchOpener opener;
#if TSRL_BENCH_GCRYPT
  tsrl::bench::start_gcrypt_without_hardware_paths();
#endif
  std::printf("RSA, SHA-256 PKCS#1 v1.5, medians of %d alternating rounds\n", kRounds);
  for (int bits : {2048, 3072, 4096}) {
    RSA* key = RSA_new();
    if (key == nullptr || !RSA_generate_key_ex(key, bits, nullptr, nullptr)) {
      std::printf("%d: key generation failed\n", bits);
      return 1;
    }
    int num = RSA_size(key);
    // The digest is a fixed 32 bytes, so no hashing of a message is timed. sig has the modulus
    // length, 256 bytes for a 2048-bit key.
    Bytes digest(32, 0x5a), sig(static_cast<size_t>(num));
    unsigned int siglen = 0;
    Side ours{"tessrel", [&] { RSA_sign(672, digest.data(), 32, sig.data(), &siglen, key); },
              [&] { RSA_verify(672, digest.data(), 32, sig.data(), siglen, key); }};
    // One untimed signing fills sig and siglen, which the verify callable reads.
    ours.sign();
    // Larger keys get fewer runs because private operations slow steeply with size. Verification
    // is far cheaper and gets 20 times as many: 800, 300 and 160.
    int sign_ops = bits == 2048 ? 40 : bits == 3072 ? 15 : 8;
    int verify_ops = sign_ops * 20;
    std::vector<Side> peers;

#if TSRL_BENCH_NETTLE
    rsa_public_key npub;
    rsa_private_key npriv;
    rsa_public_key_init(&npub);
    rsa_private_key_init(&npriv);
    // Imports big-endian bytes, matching bytes_of. Nettle's a, b and c are the CRT values d mod
    // p-1, d mod q-1 and q^-1 mod p.
    auto set = [](mpz_t z, const BIGNUM* b) {
      Bytes v = bytes_of(b);
      mpz_import(z, v.size(), 1, 1, 1, 0, v.data());
    };
    set(npub.n, RSA_get0_n(key));
    set(npub.e, RSA_get0_e(key));
    set(npriv.d, RSA_get0_d(key));
    set(npriv.p, RSA_get0_p(key));
    set(npriv.q, RSA_get0_q(key));
    set(npriv.a, RSA_get0_dmp1(key));
    set(npriv.b, RSA_get0_dmq1(key));
    set(npriv.c, RSA_get0_iqmp(key));
    // Prepare derives the key's size from the numbers, so it must follow the imports and come
    // before any signing or verifying.
    rsa_public_key_prepare(&npub);
    rsa_private_key_prepare(&npriv);
    mpz_t ns;
    mpz_init(ns);
    // Supplies the bytes for nettle's blinding. A constant fill keeps random generation out of the
    // measured time.
    auto nettle_random = [](void*, size_t len, uint8_t* dst) { std::memset(dst, 0x3c, len); };
    peers.push_back({"nettle",
                     [&] {
                       rsa_sha256_sign_digest_tr(&npub, &npriv, nullptr, nettle_random,
                                                 digest.data(), ns);
                     },
                     [&] { rsa_sha256_verify_digest(&npub, digest.data(), ns); }});
    // Leaves a signature in ns for the verify callable.
    peers.back().sign();
#endif
#if TSRL_BENCH_GCRYPT
    // libgcrypt's u is p^-1 mod q with p < q: our q is its p.
    std::string n = hex(bytes_of(RSA_get0_n(key))), e = hex(bytes_of(RSA_get0_e(key))),
                d = hex(bytes_of(RSA_get0_d(key))), gp = hex(bytes_of(RSA_get0_q(key))),
                gq = hex(bytes_of(RSA_get0_p(key))), u = hex(bytes_of(RSA_get0_iqmp(key)));
    // Swapping the primes keeps u valid: with our p = 11 and q = 3, iqmp is 4, and libgcrypt's p =
    // 3, q = 11 needs 3 * 4 = 1 mod 11.
    std::string spriv = "(private-key (rsa (n #" + n + "#) (e #" + e + "#) (d #" + d + "#) (p #" +
                        gp + "#) (q #" + gq + "#) (u #" + u + "#)))";
    std::string spub = "(public-key (rsa (n #" + n + "#) (e #" + e + "#)))";
    // With these flags libgcrypt builds the padded block itself from the bare digest.
    std::string sdata = "(data (flags pkcs1) (hash sha256 #" + hex(digest) + "#))";
    gcry_sexp_t gpriv = nullptr, gpub = nullptr, gdata = nullptr, gsig = nullptr;
    gcry_sexp_new(&gpriv, spriv.data(), spriv.size(), 1);
    gcry_sexp_new(&gpub, spub.data(), spub.size(), 1);
    gcry_sexp_new(&gdata, sdata.data(), sdata.size(), 1);
    // This signature is kept for the verify callable; the timed signings make their own.
    gcry_pk_sign(&gsig, gdata, gpriv);
    peers.push_back({"libgcrypt",
                     [&] {
                       gcry_sexp_t s = nullptr;
                       gcry_pk_sign(&s, gdata, gpriv);
                       // Released on every run, or each timed signing would leak its result; the
                       // release counts in libgcrypt's time.
                       gcry_sexp_release(s);
                     },
                     [&] { gcry_pk_verify(gsig, gdata, gpub); }});
#endif
#if TSRL_BENCH_BOTAN
    auto big = [](const BIGNUM* b) {
      Bytes v = bytes_of(b);
      return Botan::BigInt(v.data(), v.size());
    };
    Botan::AutoSeeded_RNG brng;
    Botan::RSA_PrivateKey bkey(big(RSA_get0_p(key)), big(RSA_get0_q(key)), big(RSA_get0_e(key)),
                               big(RSA_get0_d(key)), big(RSA_get0_n(key)));
    // Raw means Botan adds the padding but no hash identifier, so the message must already carry
    // one.
    Botan::PK_Signer bsigner(bkey, brng, "EMSA3(Raw)");
    Botan::PK_Verifier bverifier(bkey, "EMSA3(Raw)");
    // Raw EMSA3 over the DigestInfo, the same block the others sign.
    Bytes info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // The 19-byte prefix and the 32-byte digest make a 51-byte message.
    info.insert(info.end(), digest.begin(), digest.end());
    std::vector<uint8_t> bsig = bsigner.sign_message(info.data(), info.size(), brng);
    peers.push_back(
        {"botan", [&] { bsigner.sign_message(info.data(), info.size(), brng); },
         [&] { bverifier.verify_message(info.data(), info.size(), bsig.data(), bsig.size()); }});
#endif
    // Our side is timed anew against each peer, so every printed line has its own figure for ours.
    // With no peer library built in, both loops print nothing.
    for (const Side& peer : peers) report(bits, "sign", ours, peer, sign_ops, true);
    for (const Side& peer : peers) report(bits, "verify", ours, peer, verify_ops, false);
#if TSRL_BENCH_NETTLE
    // The callables in peers still refer to these objects, so clearing waits until the last
    // report.
    mpz_clear(ns);
    rsa_public_key_clear(&npub);
    rsa_private_key_clear(&npriv);
#endif
#if TSRL_BENCH_GCRYPT
    gcry_sexp_release(gpriv);
    gcry_sexp_release(gpub);
    gcry_sexp_release(gdata);
    gcry_sexp_release(gsig);
#endif
    RSA_free(key);
  }
  return 0;
}
