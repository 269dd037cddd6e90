// Point multiplication on P-256, P-384, P-521 and secp256k1, the generator and a fixed point,
// beside libgcrypt, nettle (the NIST curves) and botan in alternating rounds on the thread's
// processor time. Every peer's product is checked against ours before it is timed.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/bench_opener.h"
#include "support/rounds.h"
#include "support/thread_time.h"
#include "tessrel/bn.h"
#include "tessrel/ec.h"
#if TESSREL_BENCH_GCRYPT
#include "support/gcrypt_start.h"
#endif
#if TESSREL_BENCH_NETTLE
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#endif
#if TESSREL_BENCH_BOTAN
#include <botan/auto_rng.h>
#include <botan/ec_group.h>
#include <botan/hex.h>
#endif

namespace {

// Multiplies each curve's generator, and then the point 2 G, by one fixed scalar and prints how
// the peers' times compare with ours. Main builds the group from the hex parameters and fills an
// Ours, whose x_of gives the reference x coordinate as upper-case hex without leading zeros. Each
// peer block loads the same scalar and point, brings its own x to that form and ends the program
// with 1 if the two differ; only then are both sides timed through per_call and printed by report.
// A null nettle getter leaves that peer out for the curve.
struct Curve {
  const char* name;
  const char* p;
  const char* a;
  const char* b;
  const char* x;
  const char* y;
  const char* n;
  const char* gcrypt;
  const char* botan;
#if TESSREL_BENCH_NETTLE
  const ecc_curve* (*nettle)();
#endif
};

// FIPS 186-4 D.1.2 and SEC 2 2.4.1.
const Curve kCurves[] = {
    {"P-256", "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
     "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
     "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
     "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
     "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551", "NIST P-256", "secp256r1",
#if TESSREL_BENCH_NETTLE
     nettle_get_secp_256r1
#endif
    },
    {"P-384",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFF"
     "FFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFF"
     "FFFC",
     "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC"
     "2AEF",
     "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E387276"
     "0AB7",
     "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA"
     "0E5F",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC5"
     "2973",
     "NIST P-384", "secp384r1",
#if TESSREL_BENCH_NETTLE
     nettle_get_secp_384r1
#endif
    },
    {"P-521",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC",
     "0051953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109E156193951EC7E937B1652C0BD"
     "3BB1BF073573DF883D2C34F1EF451FD46B503F00",
     "00C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3DBAA14B5E77EFE75928FE1DC127"
     "A2FFA8DE3348B3C1856A429BF97E7E31C2E5BD66",
     "011839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B901"
     "3FAD0761353C7086A272C24088BE94769FD16650",
     "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F"
     "709A5D03BB5C9B8899C47AEBB6FB71E91386409",
     "NIST P-521", "secp521r1",
#if TESSREL_BENCH_NETTLE
     nettle_get_secp_521r1
#endif
    },
    {"secp256k1", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F", "0", "7",
     "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798",
     "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", "secp256k1", "secp256k1",
#if TESSREL_BENCH_NETTLE
     nullptr
#endif
    },
};

// One 256-bit scalar serves all four curves because it lies below every group order in the table.
// On P-384 and P-521 it is therefore much shorter than the order.
constexpr const char* kScalar = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";

// Seconds per call of f over a round of `n` calls.
double per_call(int n, const std::function<void()>& f) {
  // The clock is read once on each side of the whole loop, so its own cost is spread over n calls.
  // n must be at least 1, as it is also the divisor.
  const double t0 = tsrl::bench::thread_seconds();
  for (int i = 0; i < n; ++i) f();
  return (tsrl::bench::thread_seconds() - t0) / n;
}

// BN_hex2bn allocates the number because the pointer it is given starts out null. The caller owns
// the result and has to free it.
BIGNUM* num(const char* hex) {
  BIGNUM* a = nullptr;
  BN_hex2bn(&a, hex);
  return a;
}

// Gives the form in which products are compared: BN_bn2hex writes whole bytes, so a number may
// start with a zero digit, and the loop drops such digits but keeps the last one. "0A3F" becomes
// "A3F", and a lone "0" stays "0".
std::string hex_of(const BIGNUM* a) {
  char* s = BN_bn2hex(a);
  std::string out = s;
  // The string came from the library's allocator and goes back to it; the copy in out has to be
  // made first.
  CRYPTO_free(s, __FILE__, __LINE__);
  size_t i = 0;
  while (i + 1 < out.size() && out[i] == '0') ++i;
  return out.substr(i);
}

// Our side of the measurement. The pointers are borrowed: main creates them and frees them after
// the curve's last measurement.
struct Ours {
  EC_GROUP* group;
  EC_POINT* fixed;  // 2 G, a point that is not the generator
  BIGNUM* k;
  BN_CTX* ctx;
  // Receives the product and is overwritten by each x_of call, so no point is allocated inside the
  // timed loop.
  EC_POINT* r;
  std::string x_of(bool generator) {
    // EC_POINT_mul computes n G + m Q, and a null scalar drops its term. With generator true only
    // k G is left; otherwise only k times fixed is.
    EC_POINT_mul(group, r, generator ? k : nullptr, generator ? nullptr : fixed,
                 generator ? nullptr : k, ctx);
    BIGNUM* x = BN_new();
    EC_POINT_get_affine_coordinates(group, r, x, nullptr, ctx);
    std::string h = hex_of(x);
    BN_free(x);
    return h;
  }
};

void report(const char* curve, const char* what, const char* peer, const tsrl::bench::Rounds& r) {
  const auto ours = tsrl::bench::spread(r.ours);
  const auto ratio = tsrl::bench::spread(r.ratio);
  std::printf("%-10s %-6s %-9s ours %8.1f us  peer/ours %.2f (least %.2f, greatest %.2f)\n", curve,
              what, peer, ours.median * 1e6, 1 / ratio.median, 1 / ratio.hi, 1 / ratio.lo);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  constexpr int kCalls = 20;
#if TESSREL_BENCH_GCRYPT
  // This comes ahead of all other libgcrypt calls, since hardware features can only be turned off
  // before the library is initialised.
  tsrl::bench::start_gcrypt_without_hardware_paths();
#endif
  tsrl::bench::BenchOpener opener;
  for (const Curve& c : kCurves) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *p = num(c.p), *a = num(c.a), *b = num(c.b), *x = num(c.x), *y = num(c.y), *n = num(c.n);
    EC_GROUP* g = EC_GROUP_new_curve_GFp(p, a, b, ctx);
    // A point is tied to its group, so the group is created first without a generator, the point
    // is made on it, and only then is it installed with the order n. The cofactor is 1 because all
    // four curves have prime order.
    EC_POINT* gen = EC_POINT_new(g);
    EC_POINT_set_affine_coordinates(g, gen, x, y, ctx);
    EC_GROUP_set_generator(g, gen, n, BN_value_one());
    Ours ours{g, EC_POINT_new(g), num(kScalar), ctx, EC_POINT_new(g)};
    // Fills fixed with 2 G. It must run before the coordinates are read into fx and fy, from which
    // the peers get the same point.
    EC_POINT_dbl(g, ours.fixed, gen, ctx);
    BIGNUM* fx = BN_new();
    BIGNUM* fy = BN_new();
    EC_POINT_get_affine_coordinates(g, ours.fixed, fx, fy, ctx);
    for (bool generator : {true, false}) {
      const char* what = generator ? "k G" : "k P";
      // The reference is taken once, outside the timing. It is the x coordinate alone; y is not
      // compared.
      const std::string want = ours.x_of(generator);
      auto time_ours = [&] { return per_call(kCalls, [&] { ours.x_of(generator); }); };
#if TESSREL_BENCH_GCRYPT
      {
        gcry_ctx_t gc = nullptr;
        gcry_mpi_ec_new(&gc, nullptr, c.gcrypt);
        gcry_mpi_t gk = nullptr, gfx = nullptr, gfy = nullptr;
        gcry_mpi_scan(&gk, GCRYMPI_FMT_HEX, kScalar, 0, nullptr);
        gcry_mpi_scan(&gfx, GCRYMPI_FMT_HEX, hex_of(fx).c_str(), 0, nullptr);
        gcry_mpi_scan(&gfy, GCRYMPI_FMT_HEX, hex_of(fy).c_str(), 0, nullptr);
        // The last argument 1 asks for a copy of the generator, so base is ours to release in both
        // passes. In the fixed-point pass it starts as an empty point.
        gcry_mpi_point_t base =
            generator ? gcry_mpi_ec_get_point("g", gc, 1) : gcry_mpi_point_new(0);
        // The snatching call takes over gfx, gfy and the new z of 1, which are then released
        // together with base and must not be released separately.
        if (!generator) gcry_mpi_point_snatch_set(base, gfx, gfy, gcry_mpi_set_ui(nullptr, 1));
        gcry_mpi_point_t rr = gcry_mpi_point_new(0);
        gcry_mpi_t rx = gcry_mpi_new(0);
        auto run = [&] {
          gcry_mpi_ec_mul(rr, gk, base, gc);
          gcry_mpi_ec_get_affine(rx, nullptr, rr, gc);
        };
        // One untimed run fills rx for the comparison.
        run();
        unsigned char* s = nullptr;
        // The hex text can carry a leading "00" when the top bit of the number is set, so zeros
        // are stripped down to at least one digit before comparing: "00A3" becomes "A3".
        gcry_mpi_aprint(GCRYMPI_FMT_HEX, &s, nullptr, rx);
        std::string got = reinterpret_cast<char*>(s);
        gcry_free(s);
        while (got.size() > 1 && got[0] == '0') got.erase(0, 1);
        if (got != want) {
          std::printf("%s %s: libgcrypt disagrees\n", c.name, what);
          return 1;
        }
        report(c.name, what, "libgcrypt",
               tsrl::bench::alternate(rounds, time_ours, [&] { return per_call(kCalls, run); }));
        gcry_mpi_release(rx);
        gcry_mpi_release(gk);
        gcry_mpi_point_release(rr);
        gcry_mpi_point_release(base);
        gcry_ctx_release(gc);
      }
#endif
#if TESSREL_BENCH_NETTLE
      // The getter is null for secp256k1, which skips the block.
      if (c.nettle != nullptr) {
        const ecc_curve* ec = c.nettle();
        ecc_scalar sk;
        ecc_point base, rr;
        ecc_scalar_init(&sk, ec);
        ecc_point_init(&base, ec);
        ecc_point_init(&rr, ec);
        mpz_t zk, zx, zy;
        mpz_init_set_str(zk, kScalar, 16);
        mpz_init_set_str(zx, hex_of(fx).c_str(), 16);
        mpz_init_set_str(zy, hex_of(fy).c_str(), 16);
        ecc_scalar_set(&sk, zk);
        ecc_point_set(&base, zx, zy);
        // The generator has its own entry point in nettle, which needs no base argument. The
        // general one takes the point set from fx and fy.
        auto run = [&] {
          if (generator)
            ecc_point_mul_g(&rr, &sk);
          else
            ecc_point_mul(&rr, &sk, &base);
          // zx is reused for the result; its old value was already stored in base. The null
          // argument leaves out y.
          ecc_point_get(&rr, zx, nullptr);
        };
        run();
        // GMP allocates the string when given no buffer, and its default allocator is malloc,
        // hence free. The digits come in lower case without leading zeros, so only the case has to
        // be changed to match want.
        char* s = mpz_get_str(nullptr, 16, zx);
        std::string got = s;
        free(s);
        for (char& ch : got) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (got != want) {
          std::printf("%s %s: nettle disagrees\n", c.name, what);
          return 1;
        }
        report(c.name, what, "nettle",
               tsrl::bench::alternate(rounds, time_ours, [&] { return per_call(kCalls, run); }));
        mpz_clears(zk, zx, zy, nullptr);
        ecc_scalar_clear(&sk);
        ecc_point_clear(&base);
        ecc_point_clear(&rr);
      }
#endif
#if TESSREL_BENCH_BOTAN
      {
        Botan::EC_Group bg(c.botan);
        Botan::AutoSeeded_RNG rng;
        // Workspace that botan reuses from one multiplication to the next.
        std::vector<Botan::BigInt> ws;
        // The "0x" prefix makes botan read the digits as hex; without it the text would be taken
        // as decimal.
        const Botan::BigInt bk(std::string("0x") + kScalar);
        const Botan::PointGFp base = bg.point(Botan::BigInt(std::string("0x") + hex_of(fx)),
                                              Botan::BigInt(std::string("0x") + hex_of(fy)));
        Botan::BigInt rx;
        auto run = [&] {
          // Both calls are botan's blinded multiplications, so the cost of the masking drawn from
          // rng is part of its figure.
          const Botan::PointGFp rr = generator ? bg.blinded_base_point_multiply(bk, rng, ws)
                                               : bg.blinded_var_point_multiply(base, bk, rng, ws);
          rx = rr.get_affine_x();
        };
        run();
        std::string got = rx.to_hex_string();
        // The prefix is removed only if present, and then the leading zeros, to reach the same
        // form as want.
        if (got.rfind("0x", 0) == 0) got = got.substr(2);
        while (got.size() > 1 && got[0] == '0') got.erase(0, 1);
        if (got != want) {
          std::printf("%s %s: botan disagrees (%s)\n", c.name, what, got.c_str());
          return 1;
        }
        report(c.name, what, "botan",
               tsrl::bench::alternate(rounds, time_ours, [&] { return per_call(kCalls, run); }));
      }
#endif
    }
    BN_free(fx);
    BN_free(fy);
    // The scalar held by ours is freed here with the curve parameters; its two points follow,
    // ahead of the group they belong to.
    for (BIGNUM* v : {p, a, b, x, y, n, ours.k}) BN_free(v);
    EC_POINT_free(gen);
    EC_POINT_free(ours.fixed);
    EC_POINT_free(ours.r);
    EC_GROUP_free(g);
    BN_CTX_free(ctx);
  }
  return 0;
}
