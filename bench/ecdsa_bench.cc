// ECDSA signing and verification on P-256 and P-384 and ECDH on P-256, beside libgcrypt,
// nettle and botan in alternating rounds on the thread's processor time. Each peer's signature
// is verified here and each peer's shared secret compared with ours before it is timed.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/bench_opener.h"
#include "support/rounds.h"
#include "support/thread_time.h"
#include "tessrel/bn.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#if TESSREL_BENCH_GCRYPT
#include "support/gcrypt_start.h"
#endif
#if TESSREL_BENCH_NETTLE
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#endif
#if TESSREL_BENCH_BOTAN
#include <botan/auto_rng.h>
#include <botan/ecdh.h>
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#endif

namespace {

// Times signing and verification on both curves, and key agreement on the first, for our library
// against each peer. For each curve main generates two key pairs and exports the first private key
// and both public points as fixed-width bytes, from which every peer block loads the same keys. A
// peer's signature must pass ours_verifies, and its shared secret must equal ours in hex, or the
// program ends with 1 before that operation is timed. The signing lambdas leave their last
// signature in a captured variable, which the verification timing then reads, so signing has to
// come first.
struct Curve {
  const char* sn;
  const char* gcrypt;
  const char* botan;
  // Width in bytes of a coordinate, and on these two curves also of the private key, r and s. The
  // buffer sizes and offsets in main derive from it.
  size_t bytes;
#if TESSREL_BENCH_NETTLE
  const ecc_curve* (*nettle)();
#endif
};

const Curve kCurves[] = {
    {"prime256v1", "NIST P-256", "secp256r1", 32,
#if TESSREL_BENCH_NETTLE
     nettle_get_secp_256r1
#endif
    },
    {"secp384r1", "NIST P-384", "secp384r1", 48,
#if TESSREL_BENCH_NETTLE
     nettle_get_secp_384r1
#endif
    },
};

// Average processor time in seconds over n calls, with the clock read only before and after the
// loop. n must be at least 1.
double per_call(int n, const std::function<void()>& f) {
  const double t0 = tsrl::bench::thread_seconds();
  for (int i = 0; i < n; ++i) f();
  return (tsrl::bench::thread_seconds() - t0) / n;
}

// Upper-case hex with every leading zero kept, so equal strings mean equal bytes and equal length:
// the bytes 0A FF give "0AFF". The three-character buffer holds two digits and the terminator.
std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// The stored ratio is ours over the peer's and is printed inverted, which makes its highest value
// the least figure. A highest ratio of 2.0 and a lowest of 0.5 print as least 0.50 and greatest
// 2.00.
void report(const char* curve, const char* what, const char* peer, const tsrl::bench::Rounds& r) {
  const auto ours = tsrl::bench::spread(r.ours);
  const auto ratio = tsrl::bench::spread(r.ratio);
  std::printf("%-10s %-7s %-9s ours %8.1f us  peer/ours %.2f (least %.2f, greatest %.2f)\n", curve,
              what, peer, ours.median * 1e6, 1 / ratio.median, 1 / ratio.hi, 1 / ratio.lo);
}

// Checks a raw r and s with our verifier. The lengths are passed separately, so a value whose
// leading zero bytes were dropped is accepted as it stands.
bool ours_verifies(EC_KEY* key, const unsigned char* dg, size_t dlen, const unsigned char* r,
                   size_t rlen, const unsigned char* s, size_t slen) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // The signature takes ownership of both new numbers, so freeing sig frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(r, static_cast<int>(rlen), nullptr),
                 BN_bin2bn(s, static_cast<int>(slen), nullptr));
  const int ok = ECDSA_do_verify(dg, static_cast<int>(dlen), sig, key);
  ECDSA_SIG_free(sig);
  // Verification gives 0 for a wrong signature and -1 for an error, so only 1 may count as
  // success.
  return ok == 1;
}

#if TESSREL_BENCH_NETTLE
// Matches nettle's random callback signature. The context pointer is unused, which is why signing
// passes nullptr for it.
void nettle_random(void*, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(std::rand());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  constexpr int kCalls = 20;
#if TESSREL_BENCH_GCRYPT
  tsrl::bench::start_gcrypt_without_hardware_paths();
#endif
  tsrl::bench::BenchOpener opener;
  for (const Curve& c : kCurves) {
    // Key agreement is measured on P-256 only.
    const bool ecdh = std::strcmp(c.sn, "prime256v1") == 0;
    EC_KEY* key = EC_KEY_new_by_curve_name(OBJ_sn2nid(c.sn));
    EC_KEY* peer = EC_KEY_new_by_curve_name(OBJ_sn2nid(c.sn));
    EC_KEY_generate_key(key);
    EC_KEY_generate_key(peer);
    // The digest is a constant filler as long as a coordinate, so no hashing enters the figures. A
    // public point takes one format byte and two coordinates: 65 bytes on P-256 and 97 on P-384.
    // der has room for the longest signature, which an actual one may not fill.
    std::vector<unsigned char> dg(c.bytes, 0x5a), d(c.bytes), q(2 * c.bytes + 1),
        pq(2 * c.bytes + 1), der(static_cast<size_t>(ECDSA_size(key))), secret(c.bytes);
    EC_KEY_priv2oct(key, d.data(), d.size());
    EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                       POINT_CONVERSION_UNCOMPRESSED, q.data(), q.size(), nullptr);
    EC_POINT_point2oct(EC_KEY_get0_group(peer), EC_KEY_get0_public_key(peer),
                       POINT_CONVERSION_UNCOMPRESSED, pq.data(), pq.size(), nullptr);
    unsigned int derlen = 0;
    const int dl = static_cast<int>(dg.size());
    auto sign_ours = [&] {
      return per_call(kCalls, [&] { ECDSA_sign(0, dg.data(), dl, der.data(), &derlen, key); });
    };
    // Makes a valid signature before anything is timed. Later sign_ours rounds replace der and
    // derlen together, and verify_ours reads both by reference, so it checks the latest one. The
    // DER length varies between signatures, hence derlen and not the buffer size.
    ECDSA_sign(0, dg.data(), dl, der.data(), &derlen, key);
    auto verify_ours = [&] {
      return per_call(kCalls, [&] {
        ECDSA_verify(0, dg.data(), dl, der.data(), static_cast<int>(derlen), key);
      });
    };
    // d2i_ECDSA_SIG moves the pointer it is given past the parsed bytes, so it gets a copy.
    const unsigned char* dp = der.data();
    ECDSA_SIG* ours_sig = d2i_ECDSA_SIG(nullptr, &dp, derlen);
    std::vector<unsigned char> our_r(c.bytes), our_s(c.bytes);
    BN_bn2binpad(ECDSA_SIG_get0_r(ours_sig), our_r.data(), static_cast<int>(c.bytes));
    BN_bn2binpad(ECDSA_SIG_get0_s(ours_sig), our_s.data(), static_cast<int>(c.bytes));
    ECDSA_SIG_free(ours_sig);
    // With a null derivation function the result is the bare x coordinate of the shared point,
    // which is what the peers' results are compared with.
    auto ecdh_ours = [&] {
      return per_call(kCalls, [&] {
        ECDH_compute_key(secret.data(), secret.size(), EC_KEY_get0_public_key(peer), key, nullptr);
      });
    };
    // Fills secret once so that want_secret is fixed before any timing overwrites the buffer.
    ECDH_compute_key(secret.data(), secret.size(), EC_KEY_get0_public_key(peer), key, nullptr);
    const std::string want_secret = hex(secret.data(), secret.size());
#if TESSREL_BENCH_GCRYPT
    {
      gcry_sexp_t sk = nullptr, pk = nullptr, data = nullptr, sig = nullptr;
      // Each %b takes an int length followed by a pointer, hence the casts.
      gcry_sexp_build(&sk, nullptr, "(private-key (ecc (curve %s) (q %b) (d %b)))", c.gcrypt,
                      static_cast<int>(q.size()), q.data(), static_cast<int>(d.size()), d.data());
      gcry_sexp_build(&pk, nullptr, "(public-key (ecc (curve %s) (q %b)))", c.gcrypt,
                      static_cast<int>(q.size()), q.data());
      // The raw flag makes libgcrypt use the digest bytes as they are.
      gcry_sexp_build(&data, nullptr, "(data (flags raw) (value %b))", dl, dg.data());
      // Each call allocates a new result, so the previous one is released first. On the first call
      // sig is null, which the release accepts. The last signature stays for the verification
      // timing and is released at the end of the block.
      auto sign = [&] {
        gcry_sexp_release(sig);
        gcry_pk_sign(&sig, data, sk);
      };
      sign();
      size_t rl = 0, sl = 0;
      gcry_sexp_t rs = gcry_sexp_find_token(sig, "r", 0), ss = gcry_sexp_find_token(sig, "s", 0);
      // Element 0 of each list is its name and element 1 the value. rp and sp point into rs and
      // ss, so those lists may be released only after the check.
      const char* rp = gcry_sexp_nth_data(rs, 1, &rl);
      const char* sp = gcry_sexp_nth_data(ss, 1, &sl);
      if (!ours_verifies(key, dg.data(), dg.size(), reinterpret_cast<const unsigned char*>(rp), rl,
                         reinterpret_cast<const unsigned char*>(sp), sl)) {
        std::printf("%s: libgcrypt's signature does not verify here\n", c.sn);
        return 1;
      }
      gcry_sexp_release(rs);
      gcry_sexp_release(ss);
      report(c.sn, "sign", "libgcrypt",
             tsrl::bench::alternate(rounds, sign_ours, [&] { return per_call(kCalls, sign); }));
      report(c.sn, "verify", "libgcrypt", tsrl::bench::alternate(rounds, verify_ours, [&] {
               return per_call(kCalls, [&] { gcry_pk_verify(sig, data, pk); });
             }));
      if (ecdh) {
        gcry_ctx_t gc = nullptr;
        gcry_mpi_ec_new(&gc, nullptr, c.gcrypt);
        gcry_mpi_t gd = nullptr;
        gcry_mpi_scan(&gd, GCRYMPI_FMT_USG, d.data(), d.size(), nullptr);
        gcry_mpi_t px = nullptr, py = nullptr;
        // pq holds the format byte, then x, then y. On P-256 x starts at offset 1 and y at offset
        // 33.
        gcry_mpi_scan(&px, GCRYMPI_FMT_USG, pq.data() + 1, c.bytes, nullptr);
        gcry_mpi_scan(&py, GCRYMPI_FMT_USG, pq.data() + 1 + c.bytes, c.bytes, nullptr);
        gcry_mpi_point_t base = gcry_mpi_point_new(0);
        // px, py and the z of 1 now belong to base and are released with it.
        gcry_mpi_point_snatch_set(base, px, py, gcry_mpi_set_ui(nullptr, 1));
        gcry_mpi_point_t rr = gcry_mpi_point_new(0);
        gcry_mpi_t rx = gcry_mpi_new(0);
        auto run = [&] {
          gcry_mpi_ec_mul(rr, gd, base, gc);
          gcry_mpi_ec_get_affine(rx, nullptr, rr, gc);
        };
        run();
        std::vector<unsigned char> got(c.bytes);
        size_t n = 0;
        gcry_mpi_print(GCRYMPI_FMT_USG, got.data(), got.size(), &n, rx);
        // The unsigned format drops leading zero bytes, while our secret has full width. With 31
        // bytes written on P-256, one zero goes in front, making 33, and the resize cuts the
        // unused last byte.
        got.insert(got.begin(), c.bytes - n, 0);
        got.resize(c.bytes);
        if (hex(got.data(), got.size()) != want_secret) {
          std::printf("%s: libgcrypt's shared secret differs\n", c.sn);
          return 1;
        }
        report(c.sn, "ecdh", "libgcrypt",
               tsrl::bench::alternate(rounds, ecdh_ours, [&] { return per_call(kCalls, run); }));
        gcry_mpi_release(rx);
        gcry_mpi_release(gd);
        gcry_mpi_point_release(rr);
        gcry_mpi_point_release(base);
        gcry_ctx_release(gc);
      }
      for (gcry_sexp_t s : {sk, pk, data, sig}) gcry_sexp_release(s);
    }
#endif
#if TESSREL_BENCH_NETTLE
    {
      const ecc_curve* ec = c.nettle();
      ecc_scalar nk;
      ecc_point np, npeer, nr;
      ecc_scalar_init(&nk, ec);
      ecc_point_init(&np, ec);
      ecc_point_init(&npeer, ec);
      ecc_point_init(&nr, ec);
      mpz_t z, x, y, sr, ss;
      mpz_inits(z, x, y, sr, ss, nullptr);
      // Reads the key as single bytes, most significant first, the order in which it was exported.
      mpz_import(z, d.size(), 1, 1, 0, 0, d.data());
      ecc_scalar_set(&nk, z);
      mpz_import(x, c.bytes, 1, 1, 0, 0, q.data() + 1);
      mpz_import(y, c.bytes, 1, 1, 0, 0, q.data() + 1 + c.bytes);
      ecc_point_set(&np, x, y);
      // x and y can be reused for the second point because ecc_point_set has already stored the
      // first.
      mpz_import(x, c.bytes, 1, 1, 0, 0, pq.data() + 1);
      mpz_import(y, c.bytes, 1, 1, 0, 0, pq.data() + 1 + c.bytes);
      ecc_point_set(&npeer, x, y);
      dsa_signature nsig;
      dsa_signature_init(&nsig);
      auto sign = [&] { ecdsa_sign(&nk, nullptr, nettle_random, dg.size(), dg.data(), &nsig); };
      sign();
      std::vector<unsigned char> r(c.bytes), s(c.bytes);
      mpz_export(r.data(), nullptr, 1, 1, 0, 0, nsig.r);
      // mpz_export writes no leading zeros and starts at the front of the buffer, so the check
      // needs the true lengths. They are the bit lengths rounded up to bytes: 250 bits give 32 and
      // 248 give 31.
      size_t rn = (mpz_sizeinbase(nsig.r, 2) + 7) / 8, sn = (mpz_sizeinbase(nsig.s, 2) + 7) / 8;
      mpz_export(s.data(), nullptr, 1, 1, 0, 0, nsig.s);
      if (!ours_verifies(key, dg.data(), dg.size(), r.data(), rn, s.data(), sn)) {
        std::printf("%s: nettle's signature does not verify here\n", c.sn);
        return 1;
      }
      report(c.sn, "sign", "nettle",
             tsrl::bench::alternate(rounds, sign_ours, [&] { return per_call(kCalls, sign); }));
      report(c.sn, "verify", "nettle", tsrl::bench::alternate(rounds, verify_ours, [&] {
               return per_call(kCalls, [&] { ecdsa_verify(&np, dg.size(), dg.data(), &nsig); });
             }));
      if (ecdh) {
        // x serves as the output here; the peer's coordinate it held is already in npeer.
        auto run = [&] {
          ecc_point_mul(&nr, &nk, &npeer);
          ecc_point_get(&nr, x, nullptr);
        };
        run();
        std::vector<unsigned char> got(c.bytes);
        const size_t n = (mpz_sizeinbase(x, 2) + 7) / 8;
        // The value is placed at the right end of the zeroed buffer to restore its leading zeros:
        // with n of 31 on P-256 it starts at index 1.
        mpz_export(got.data() + (c.bytes - n), nullptr, 1, 1, 0, 0, x);
        if (hex(got.data(), got.size()) != want_secret) {
          std::printf("%s: nettle's shared secret differs\n", c.sn);
          return 1;
        }
        report(c.sn, "ecdh", "nettle",
               tsrl::bench::alternate(rounds, ecdh_ours, [&] { return per_call(kCalls, run); }));
      }
      dsa_signature_clear(&nsig);
      mpz_clears(z, x, y, sr, ss, nullptr);
      ecc_scalar_clear(&nk);
      ecc_point_clear(&np);
      ecc_point_clear(&npeer);
      ecc_point_clear(&nr);
    }
#endif
#if TESSREL_BENCH_BOTAN
    {
      Botan::AutoSeeded_RNG rng;
      Botan::EC_Group bg(c.botan);
      const Botan::BigInt bd(d.data(), d.size());
      Botan::ECDSA_PrivateKey bkey(rng, bg, bd);
      // "Raw" makes signer and verifier work on the given digest without hashing it.
      Botan::PK_Signer signer(bkey, rng, "Raw");
      Botan::PK_Verifier verifier(bkey, "Raw");
      std::vector<uint8_t> bsig;
      auto sign = [&] { bsig = signer.sign_message(dg.data(), dg.size(), rng); };
      sign();
      // Botan returns r and s joined, each padded to the full width, so s starts at offset
      // c.bytes.
      if (!ours_verifies(key, dg.data(), dg.size(), bsig.data(), c.bytes, bsig.data() + c.bytes,
                         c.bytes)) {
        std::printf("%s: botan's signature does not verify here\n", c.sn);
        return 1;
      }
      report(c.sn, "sign", "botan",
             tsrl::bench::alternate(rounds, sign_ours, [&] { return per_call(kCalls, sign); }));
      report(c.sn, "verify", "botan", tsrl::bench::alternate(rounds, verify_ours, [&] {
               return per_call(kCalls, [&] {
                 verifier.verify_message(dg.data(), dg.size(), bsig.data(), bsig.size());
               });
             }));
      if (ecdh) {
        Botan::ECDH_PrivateKey dkey(rng, bg, bd);
        Botan::PK_Key_Agreement ka(dkey, rng, "Raw");
        Botan::SymmetricKey z;
        // ka takes the peer's uncompressed point as bytes. With "Raw" no derivation function is
        // applied, so z is the bare shared secret.
        auto run = [&] { z = ka.derive_key(0, pq.data(), pq.size()); };
        run();
        if (hex(z.begin(), z.length()) != want_secret) {
          std::printf("%s: botan's shared secret differs\n", c.sn);
          return 1;
        }
        report(c.sn, "ecdh", "botan",
               tsrl::bench::alternate(rounds, ecdh_ours, [&] { return per_call(kCalls, run); }));
      }
    }
#endif
    EC_KEY_free(key);
    EC_KEY_free(peer);
  }
  return 0;
}
