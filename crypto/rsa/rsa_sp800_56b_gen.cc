// Two-prime key generation of NIST SP 800-56B rev. 2 section 6.3.1 with the probable primes of
// FIPS 186-4 appendix B.3.3 and B.3.6, the private exponent modulo lcm(p - 1, q - 1) and the
// pairwise test.
#include <array>
#include <cstdint>
#include <cstring>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "tessrel/rand.h"

namespace {

// The candidate sieve takes every odd prime below 2^16: each prime p past the number library's
// table still removes about 1/p of the candidates, each a Miller-Rabin exponentiation that
// stepping p's residue costs far less than, and the residues stay 16-bit.
constexpr int kSieveLimit = 1 << 16;
constexpr int kSievePrimes = 6541;
// The table padded to whole vectors of eight (the padding is 0).
constexpr int kSievePadded = (kSievePrimes + 7) / 8 * 8;

// The odd primes below kSieveLimit, by a sieve of Eratosthenes over the odd numbers (entry i
// stands for 2i + 1).
constexpr std::array<uint16_t, kSievePadded> make_sieve_primes() {
  std::array<bool, kSieveLimit / 2> composite{};
  std::array<uint16_t, kSievePadded> t{};
  int n = 0;
  for (int i = 1; i < kSieveLimit / 2; ++i) {
    if (composite[i]) continue;
    const int c = 2 * i + 1;
    t[n++] = static_cast<uint16_t>(c);
    if (c > kSieveLimit / c) continue;  // nothing left to mark
    for (int m = c * c / 2; m < kSieveLimit / 2; m += c) composite[m] = true;
  }
  return t;
}
constexpr auto kSieveTable = make_sieve_primes();
static_assert(kSieveTable[0] == 3 && kSieveTable[kSievePrimes - 1] == 65521 &&
              kSieveTable[kSievePadded - 1] == 0);

// out[j] = a mod the j-th sieve prime. Two primes below 2^16 multiply to less than 2^32, so one
// division of a by their product serves both.
bool sieve_residues(uint16_t* out, const BIGNUM* a) {
  for (int j = 0; j < kSievePrimes; j += 2) {
    const BN_ULONG p0 = kSieveTable[j];
    const BN_ULONG p1 = j + 1 < kSievePrimes ? kSieveTable[j + 1] : 1;
    // The product is below 2^32 - 1, so no remainder is the error value.
    const BN_ULONG r = BN_mod_word(a, p0 * p1);
    if (r == static_cast<BN_ULONG>(-1)) return false;
    out[j] = static_cast<uint16_t>(r % p0);
    if (j + 1 < kSievePrimes) out[j + 1] = static_cast<uint16_t>(r % p1);
  }
  return true;
}

// Eight residues to a vector: the compiler's generic vectors, which become plain lane operations
// where the host has none.
using SieveLanes = uint16_t __attribute__((vector_size(16)));
static_assert(kSievePadded % (sizeof(SieveLanes) / sizeof(uint16_t)) == 0);

// r = (r + step) mod p for every lane, as r - (p - step), plus p where that went below zero: no
// sum leaves 16 bits. The table is padded to whole vectors.
void step_residues(uint16_t* r, const uint16_t* back, size_t n) {
  constexpr size_t kLanes = sizeof(SieveLanes) / sizeof(uint16_t);
  for (size_t j = 0; j < n; j += kLanes) {
    SieveLanes v, b, p;
    std::memcpy(&v, r + j, sizeof(v));
    std::memcpy(&b, back + j, sizeof(b));
    std::memcpy(&p, kSieveTable.data() + j, sizeof(p));
    const SieveLanes under = static_cast<SieveLanes>(v < b);
    v = v - b + (p & under);
    std::memcpy(r + j, &v, sizeof(v));
  }
}

// ceil(sqrt(2) * 2^255), least significant word first.
constexpr BN_ULONG kSqrt2Words[] = {0x83339916u, 0xED17AC85u, 0x893BA84Cu, 0x1D6F60BAu,
                                    0x754ABE9Fu, 0x597D89B3u, 0xF9DE6484u, 0xB504F333u};

struct AuxSizes {
  int min_nlen;
  int aux_bits;
  int aux_rounds;
  int max_sum;  // len(p1) + len(p2) must be below this
};
constexpr AuxSizes kAuxSizes[] = {
    {4096, 201, 44, 2030}, {3072, 171, 41, 1518}, {2048, 141, 38, 1007}};

const AuxSizes* aux_sizes(int nlen) {
  for (const auto& s : kAuxSizes)
    if (nlen >= s.min_nlen) return &s;
  return nullptr;
}

int find_aux_prob_prime(const BIGNUM* Xp1, BIGNUM* p1, BN_CTX* ctx, int rounds, BN_GENCB* cb) {
  if (BN_copy(p1, Xp1) == nullptr) return 0;
  BN_set_flags(p1, BN_FLG_CONSTTIME);
  for (int i = 1;; ++i) {
    if (!BN_GENCB_call(cb, 0, i)) return 0;
    int tmp = tsrl_bn_check_generated_prime(p1, rounds, ctx, cb);
    if (tmp > 0) return BN_GENCB_call(cb, 2, i) ? 1 : 0;
    if (tmp < 0) return 0;
    if (!BN_add_word(p1, 2)) return 0;
  }
}

}  // namespace

const BIGNUM* tsrl_rsa_sqrt2_bound() {
  static constexpr BIGNUM kBound = {const_cast<BN_ULONG*>(kSqrt2Words), 8, 8, 0,
                                    BN_FLG_STATIC_DATA};
  return &kBound;
}

int tsrl_rsa_check_public_exponent(const BIGNUM* e) {
  return BN_is_odd(e) && BN_cmp(e, BN_value_one()) > 0 ? 1 : 0;
}

int tsrl_bn_rsa_fips186_4_derive_prime(BIGNUM* Y, BIGNUM* X, const BIGNUM* Xin, const BIGNUM* r1,
                                       const BIGNUM* r2, int nlen, const BIGNUM* e, BN_CTX* ctx,
                                       BN_GENCB* cb) {
  int bits = nlen >> 1;
  int rounds = nlen > 3071 ? 4 : nlen >= 2048 ? 5 : 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* base = BN_CTX_get(ctx);
  BIGNUM* range = BN_CTX_get(ctx);
  BIGNUM* R = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* r1r2x2 = BN_CTX_get(ctx);
  BIGNUM* y1 = BN_CTX_get(ctx);
  BIGNUM* r1x2 = BN_CTX_get(ctx);
  BIGNUM* g = BN_CTX_get(ctx);
  if (g == nullptr) return 0;
  auto wipe = tsrl::scope_exit([&] {
    BN_clear(tmp);
    BN_clear(g);
  });
  if (Xin != nullptr) {
    if (BN_copy(X, Xin) == nullptr) return 0;
  } else {
    if (bits < 256) return 0;
    // base = the sqrt(2) bound at bits, range = 2^bits - base.
    BN_zero(range);
    if (!BN_lshift(base, tsrl_rsa_sqrt2_bound(), bits - 256) || !BN_set_bit(range, bits) ||
        !BN_sub(range, range, base))
      return 0;
  }
  // R = ((r2^-1 mod 2r1) r2) - ((2r1^-1 mod r2) 2r1): R = 1 mod 2r1 and R = -1 mod r2.
  if (!BN_lshift1(r1x2, r1) || !BN_gcd(tmp, r1x2, r2, ctx) || !BN_is_one(tmp) ||
      BN_mod_inverse(R, r2, r1x2, ctx) == nullptr || !BN_mul(R, R, r2, ctx) ||
      BN_mod_inverse(tmp, r1x2, r2, ctx) == nullptr || !BN_mul(tmp, tmp, r1x2, ctx) ||
      !BN_sub(R, R, tmp) || !BN_mul(r1r2x2, r1x2, r2, ctx))
    return 0;
  if (BN_is_negative(R) && !BN_add(R, R, r1r2x2)) return 0;
  // The candidates Y, Y + 2r1r2, ... are sieved by the small odd primes: their residues are
  // taken once per X and stepped with each candidate, so only a candidate without a small factor
  // meets the coprimality check and the Miller-Rabin rounds. A prime of this size has no small
  // factor, so the sieve passes over composites only and the prime found is the same.
  constexpr int nprimes = kSievePrimes;
  const uint16_t* primes = kSieveTable.data();
  // The residues and, per prime p, p minus the step's residue; both padded to whole vectors
  // with lanes that stay 1 (never 0, the mark of a factor).
  constexpr size_t kPadded = kSievePadded;
  constexpr size_t kSieveBytes = sizeof(uint16_t) * 2 * kPadded;
  auto* residue = static_cast<uint16_t*>(TSRL_malloc(kSieveBytes));
  if (residue == nullptr) return 0;
  auto wipe_sieve = tsrl::scope_exit([&] { TSRL_clear_free(residue, kSieveBytes); });
  uint16_t* back = residue + kPadded;
  if (!sieve_residues(back, r1r2x2)) return 0;
  for (size_t j = 0; j < kPadded; ++j) {
    back[j] = j < nprimes ? static_cast<uint16_t>(primes[j] - back[j]) : 0;
    if (j >= nprimes) residue[j] = 1;
  }
  for (;;) {
    if (Xin == nullptr) {
      if (!BN_priv_rand_range_ex(X, range, 0, ctx) || !BN_add(X, X, base)) return 0;
    }
    // Y = X + ((R - X) mod 2r1r2).
    if (!BN_mod_sub(Y, R, X, r1r2x2, ctx) || !BN_add(Y, Y, X)) return 0;
    if (!sieve_residues(residue, Y)) return 0;
    for (int i = 0;;) {
      if (BN_num_bits(Y) > bits) {
        if (Xin != nullptr) return 0;
        break;  // a new X
      }
      if (!BN_GENCB_call(cb, 0, 2)) return 0;
      bool small_factor = false;
      // (A Y of the caller's that is itself one of the small primes is no multiple of it.)
      for (int j = 0; j < nprimes && !small_factor; ++j)
        small_factor = residue[j] == 0 && !BN_is_word(Y, primes[j]);
      if (!small_factor) {
        // Y - 1 must be coprime to e.
        if (!BN_copy(y1, Y) || !BN_sub_word(y1, 1)) return 0;
        // gcd(Y - 1, e) from (Y - 1) mod e: e is far shorter than Y.
        if (!BN_nnmod(tmp, y1, e, ctx) || !BN_gcd(g, tmp, e, ctx)) return 0;
        if (BN_is_one(g)) {
          int r = tsrl_bn_check_generated_prime(Y, rounds, ctx, cb);
          if (r > 0) return BN_GENCB_call(cb, 3, 0) ? 1 : 0;
          if (r < 0) return 0;
        }
      }
      if (++i >= 20 * bits) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NO_PRIME_CANDIDATE);
      if (!BN_add(Y, Y, r1r2x2)) return 0;
      step_residues(residue, back, kPadded);
    }
  }
}

int tsrl_bn_rsa_fips186_4_gen_prob_primes(BIGNUM* p, BIGNUM* Xpout, BIGNUM* p1, BIGNUM* p2,
                                          const BIGNUM* Xp, const BIGNUM* Xp1, const BIGNUM* Xp2,
                                          int nlen, const BIGNUM* e, BN_CTX* ctx, BN_GENCB* cb) {
  if (p == nullptr || Xpout == nullptr) return 0;
  const AuxSizes* sizes = aux_sizes(nlen);
  if (sizes == nullptr) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* p1i = p1 != nullptr ? p1 : BN_CTX_get(ctx);
  BIGNUM* p2i = p2 != nullptr ? p2 : BN_CTX_get(ctx);
  BIGNUM* Xp1i = BN_CTX_get(ctx);
  BIGNUM* Xp2i = BN_CTX_get(ctx);
  if (Xp2i == nullptr || p1i == nullptr || p2i == nullptr) return 0;
  auto wipe = tsrl::scope_exit([&] {
    BN_clear(Xp1i);
    BN_clear(Xp2i);
    if (p1 == nullptr) BN_clear(p1i);
    if (p2 == nullptr) BN_clear(p2i);
  });
  if (Xp1 == nullptr) {
    if (!BN_priv_rand_ex(Xp1i, sizes->aux_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD, 0, ctx))
      return 0;
    Xp1 = Xp1i;
  }
  if (Xp2 == nullptr) {
    if (!BN_priv_rand_ex(Xp2i, sizes->aux_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD, 0, ctx))
      return 0;
    Xp2 = Xp2i;
  }
  if (!find_aux_prob_prime(Xp1, p1i, ctx, sizes->aux_rounds, cb) ||
      !find_aux_prob_prime(Xp2, p2i, ctx, sizes->aux_rounds, cb))
    return 0;
  if (BN_num_bits(p1i) + BN_num_bits(p2i) >= sizes->max_sum) return 0;
  return tsrl_bn_rsa_fips186_4_derive_prime(p, Xpout, Xp, p1i, p2i, nlen, e, ctx, cb);
}

int tsrl_rsa_check_pminusq_diff(BIGNUM* diff, const BIGNUM* p, const BIGNUM* q, int nbits) {
  int bitlen = (nbits >> 1) - 100;
  if (!BN_sub(diff, p, q)) return -1;
  BN_set_negative(diff, 0);
  if (BN_is_zero(diff)) return 0;
  if (!BN_sub_word(diff, 1)) return -1;
  return BN_num_bits(diff) > bitlen ? 1 : 0;
}

int tsrl_rsa_fips186_4_gen_prob_primes(RSA* rsa, void*, int nlen, const BIGNUM* e, BN_CTX* ctx,
                                       BN_GENCB* cb) {
  if (nlen < 2048) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL);
  if (!tsrl_rsa_check_public_exponent(e))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_PUB_EXPONENT_OUT_OF_RANGE);
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* Xpo = BN_CTX_get(ctx);
  BIGNUM* Xqo = BN_CTX_get(ctx);
  if (Xqo == nullptr) return 0;
  BN_set_flags(Xpo, BN_FLG_CONSTTIME);
  BN_set_flags(Xqo, BN_FLG_CONSTTIME);
  bool ok = false;
  auto wipe = tsrl::scope_exit([&] {
    BN_clear(Xpo);
    BN_clear(Xqo);
    BN_clear(tmp);
    if (!ok) {
      BN_clear_free(rsa->p);
      BN_clear_free(rsa->q);
      rsa->p = rsa->q = nullptr;
    }
  });
  if (rsa->p == nullptr && (rsa->p = BN_secure_new()) == nullptr) return 0;
  if (rsa->q == nullptr && (rsa->q = BN_secure_new()) == nullptr) return 0;
  BN_set_flags(rsa->p, BN_FLG_CONSTTIME);
  BN_set_flags(rsa->q, BN_FLG_CONSTTIME);
  if (!tsrl_bn_rsa_fips186_4_gen_prob_primes(rsa->p, Xpo, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nlen, e, ctx, cb))
    return 0;
  for (;;) {
    if (!tsrl_bn_rsa_fips186_4_gen_prob_primes(rsa->q, Xqo, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nlen, e, ctx, cb))
      return 0;
    int r = tsrl_rsa_check_pminusq_diff(tmp, Xpo, Xqo, nlen);
    if (r < 0) return 0;
    if (r == 0) continue;
    r = tsrl_rsa_check_pminusq_diff(tmp, rsa->p, rsa->q, nlen);
    if (r < 0) return 0;
    if (r == 0) continue;
    break;
  }
  ++rsa->dirty_cnt;
  ok = true;
  return 1;
}

int tsrl_rsa_get_lcm(BN_CTX* ctx, const BIGNUM* p, const BIGNUM* q, BIGNUM* lcm, BIGNUM* gcd,
                     BIGNUM* p1, BIGNUM* q1, BIGNUM* p1q1) {
  return BN_sub(p1, p, BN_value_one()) && BN_sub(q1, q, BN_value_one()) &&
                 BN_mul(p1q1, p1, q1, ctx) && BN_gcd(gcd, p1, q1, ctx) &&
                 BN_div(lcm, nullptr, p1q1, gcd, ctx)
             ? 1
             : 0;
}

int tsrl_rsa_sp800_56b_derive_params_from_pq(RSA* rsa, int nbits, const BIGNUM* efixed,
                                             BN_CTX* ctx) {
  int ret = -1;
  {
    tsrl::bn::CtxFrame frame(ctx);
    BIGNUM* p1 = BN_CTX_get(ctx);
    BIGNUM* q1 = BN_CTX_get(ctx);
    BIGNUM* lcm = BN_CTX_get(ctx);
    BIGNUM* p1q1 = BN_CTX_get(ctx);
    BIGNUM* gcd = BN_CTX_get(ctx);
    auto wipe = tsrl::scope_exit([&] {
      for (BIGNUM* b : {p1, q1, lcm, p1q1, gcd})
        if (b != nullptr) BN_clear(b);
    });
    if (gcd != nullptr) {
      for (BIGNUM* b : {p1, q1, lcm, p1q1, gcd}) BN_set_flags(b, BN_FLG_CONSTTIME);
      ret = [&]() -> int {
        if (!tsrl_rsa_get_lcm(ctx, rsa->p, rsa->q, lcm, gcd, p1, q1, p1q1)) return -1;
        if (efixed != nullptr) {
          BIGNUM* e = BN_dup(efixed);
          if (e == nullptr) return -1;
          BN_free(rsa->e);
          rsa->e = e;
          BN_clear_free(rsa->d);
          rsa->d = BN_secure_new();
          if (rsa->d == nullptr) return -1;
          BN_set_flags(rsa->d, BN_FLG_CONSTTIME);
          if (BN_mod_inverse(rsa->d, e, lcm, ctx) == nullptr) return -1;
          // d must exceed 2^(nlen/2) (SP 800-56B section 6.2.1).
          if (BN_num_bits(rsa->d) <= (nbits >> 1)) return 0;
          if (rsa->n == nullptr && (rsa->n = BN_new()) == nullptr) return -1;
          if (!BN_mul(rsa->n, rsa->p, rsa->q, ctx)) return -1;
        }
        if (rsa->dmp1 == nullptr && (rsa->dmp1 = BN_secure_new()) == nullptr) return -1;
        BN_set_flags(rsa->dmp1, BN_FLG_CONSTTIME);
        if (!BN_mod(rsa->dmp1, rsa->d, p1, ctx)) return -1;
        if (rsa->dmq1 == nullptr && (rsa->dmq1 = BN_secure_new()) == nullptr) return -1;
        BN_set_flags(rsa->dmq1, BN_FLG_CONSTTIME);
        if (!BN_mod(rsa->dmq1, rsa->d, q1, ctx)) return -1;
        BN_clear_free(rsa->iqmp);
        rsa->iqmp = BN_secure_new();
        if (rsa->iqmp == nullptr) return -1;
        BN_set_flags(rsa->iqmp, BN_FLG_CONSTTIME);
        if (BN_mod_inverse(rsa->iqmp, rsa->q, rsa->p, ctx) == nullptr) return -1;
        ++rsa->dirty_cnt;
        return 1;
      }();
    }
  }
  if (ret != 1) {
    BN_free(rsa->e);
    BN_clear_free(rsa->d);
    BN_free(rsa->n);
    BN_clear_free(rsa->dmp1);
    BN_clear_free(rsa->dmq1);
    BN_clear_free(rsa->iqmp);
    rsa->e = rsa->d = rsa->n = rsa->dmp1 = rsa->dmq1 = rsa->iqmp = nullptr;
  }
  return ret;
}

int tsrl_rsa_sp800_56b_pairwise_test(RSA* rsa, BN_CTX* ctx) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* k = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) return 0;
  bool ok = BN_set_word(k, 2) && BN_mod_exp(tmp, k, rsa->e, rsa->n, ctx) &&
            BN_mod_exp(tmp, tmp, rsa->d, rsa->n, ctx) && BN_cmp(k, tmp) == 0;
  BN_clear(tmp);
  if (!ok) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_PAIRWISE_TEST_FAILURE);
  return 1;
}

int tsrl_rsa_sp800_56b_validate_strength(int nbits, int strength) {
  int s = tsrl_ifc_ffc_compute_security_bits(nbits);
  if (strength != -1 && s != strength) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_STRENGTH);
  return 1;
}

int tsrl_rsa_sp800_56b_generate_key(RSA* rsa, int nbits, const BIGNUM* efixed, BN_GENCB* cb) {
  if (RAND_get0_private(rsa->libctx) == nullptr) return 0;
  BN_CTX* ctx = BN_CTX_new_ex(rsa->libctx);
  if (ctx == nullptr) return 0;
  BIGNUM* e = nullptr;
  auto done = tsrl::scope_exit([&] {
    BN_free(e);
    BN_CTX_free(ctx);
  });
  if (efixed == nullptr) {
    if ((e = BN_new()) == nullptr || !BN_set_word(e, 65537)) return 0;
    efixed = e;
  }
  for (;;) {
    if (!tsrl_rsa_fips186_4_gen_prob_primes(rsa, nullptr, nbits, efixed, ctx, cb)) return 0;
    if (BN_cmp(rsa->p, rsa->q) < 0) {
      BIGNUM* t = rsa->p;
      rsa->p = rsa->q;
      rsa->q = t;
    }
    int r = tsrl_rsa_sp800_56b_derive_params_from_pq(rsa, nbits, efixed, ctx);
    if (r < 0) return 0;
    if (r > 0) break;
  }
  return tsrl_rsa_sp800_56b_pairwise_test(rsa, ctx);
}
