// The key checks of NIST SP 800-56B rev. 2 section 6.4: public key, private key and key pair.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"

namespace {

// Checks that RSA numbers form a usable key: the public part alone, the range of the private
// exponent, or a complete pair. The pair check confirms sizes and n = p * q first, then runs the
// prime, exponent and CRT checks, which are also callable on their own. Temporaries come from a
// number context, and those derived from secret values are marked for constant-time arithmetic and
// cleared before they go back.
constexpr int kMaxPublicModulusBits = 16384;

// A scope with a number context on the key's library context.
class Ctx {
 public:
  // Allocation may fail, so users test get() for null before drawing numbers from it.
  explicit Ctx(const RSA* rsa) : ctx_(BN_CTX_new_ex(rsa->libctx)) {
    if (ctx_ != nullptr) BN_CTX_start(ctx_);
  }
  ~Ctx() {
    if (ctx_ != nullptr) BN_CTX_end(ctx_);
    BN_CTX_free(ctx_);
  }
  // A copy would end and free the same context twice.
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  BN_CTX* get() { return ctx_; }

 private:
  BN_CTX* ctx_;
};

}  // namespace

int tsrl_rsa_check_prime_factor_range(const BIGNUM* p, int nbits, BN_CTX* ctx) {
  // The shift scales the bound to the size of the prime: 2048 bits give 1024 - 256 = 768 to the
  // left, while 256 bits give -128, a shift to the right.
  int shift = (nbits >> 1) - 256;
  // The exact bit length serves as the upper limit, so only the lower bound needs a comparison.
  if (BN_num_bits(p) != nbits >> 1) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* low = BN_CTX_get(ctx);
  if (low == nullptr) return 0;
  bool ok = shift >= 0 ? BN_lshift(low, tsrl_rsa_sqrt2_bound(), shift)
                       : BN_rshift(low, tsrl_rsa_sqrt2_bound(), -shift);
  return ok && BN_cmp(p, low) > 0 ? 1 : 0;
}

int tsrl_rsa_check_prime_factor(BIGNUM* p, BIGNUM* e, int nbits, BN_CTX* ctx) {
  if (BN_check_prime(p, ctx, nullptr) != 1 || tsrl_rsa_check_prime_factor_range(p, nbits, ctx) != 1)
    return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* p1 = BN_CTX_get(ctx);
  BIGNUM* gcd = BN_CTX_get(ctx);
  // Once BN_CTX_get fails, later calls on that context fail too, so testing the last result covers
  // them all.
  if (gcd == nullptr) return 0;
  BN_set_flags(p1, BN_FLG_CONSTTIME);
  BN_set_flags(gcd, BN_FLG_CONSTTIME);
  // e must share no factor with p - 1, otherwise it has no inverse and no private exponent exists.
  bool ok = BN_copy(p1, p) && BN_sub_word(p1, 1) && BN_gcd(gcd, p1, e, ctx) && BN_is_one(gcd);
  BN_clear(p1);
  return ok ? 1 : 0;
}

int tsrl_rsa_check_private_exponent(const RSA* rsa, int nbits, BN_CTX* ctx) {
  // A private exponent of at most half the modulus length is refused: for 2048 bits, d needs at
  // least 1025.
  if (BN_num_bits(rsa->d) <= (nbits >> 1)) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  BIGNUM* p1 = BN_CTX_get(ctx);
  BIGNUM* q1 = BN_CTX_get(ctx);
  BIGNUM* lcm = BN_CTX_get(ctx);
  BIGNUM* p1q1 = BN_CTX_get(ctx);
  BIGNUM* gcd = BN_CTX_get(ctx);
  if (gcd == nullptr) return 0;
  for (BIGNUM* b : {r, p1, q1, lcm, p1q1, gcd}) BN_set_flags(b, BN_FLG_CONSTTIME);
  // d must be the inverse of e modulo lcm(p - 1, q - 1) and below it. With p = 11, q = 17 and e =
  // 3 the lcm is 80, so d = 27 passes (81 mod 80 = 1), while 107 fails although it is an inverse
  // too.
  bool ok = tsrl_rsa_get_lcm(ctx, rsa->p, rsa->q, lcm, gcd, p1, q1, p1q1) &&
            BN_cmp(rsa->d, lcm) < 0 && BN_mod_mul(r, rsa->e, rsa->d, lcm, ctx) && BN_is_one(r);
  for (BIGNUM* b : {r, p1, q1, lcm, p1q1, gcd}) BN_clear(b);
  return ok ? 1 : 0;
}

int tsrl_rsa_check_crt_components(const RSA* rsa, BN_CTX* ctx) {
  // The CRT values are optional but come as a set: none passes, some but not all fails.
  if (rsa->dmp1 == nullptr) return rsa->dmq1 == nullptr && rsa->iqmp == nullptr ? 1 : 0;
  if (rsa->dmq1 == nullptr || rsa->iqmp == nullptr) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  BIGNUM* p1 = BN_CTX_get(ctx);
  BIGNUM* q1 = BN_CTX_get(ctx);
  if (q1 == nullptr) return 0;
  for (BIGNUM* b : {r, p1, q1}) BN_set_flags(b, BN_FLG_CONSTTIME);
  // The chain stops at the first failure, so r can be reused for each product. With p = 11, q = 17
  // and e = 3, the values 7, 11 and 2 pass: 21 mod 10, 33 mod 16 and 34 mod 11 are all 1.
  bool ok = BN_copy(p1, rsa->p) && BN_sub_word(p1, 1) && BN_copy(q1, rsa->q) &&
            BN_sub_word(q1, 1) && BN_cmp(rsa->dmp1, BN_value_one()) > 0 &&
            BN_cmp(rsa->dmp1, p1) < 0 && BN_cmp(rsa->dmq1, BN_value_one()) > 0 &&
            BN_cmp(rsa->dmq1, q1) < 0 && BN_cmp(rsa->iqmp, BN_value_one()) > 0 &&
            BN_cmp(rsa->iqmp, rsa->p) < 0 && BN_mod_mul(r, rsa->dmp1, rsa->e, p1, ctx) &&
            BN_is_one(r) && BN_mod_mul(r, rsa->dmq1, rsa->e, q1, ctx) && BN_is_one(r) &&
            BN_mod_mul(r, rsa->iqmp, rsa->q, rsa->p, ctx) && BN_is_one(r);
  for (BIGNUM* b : {r, p1, q1}) BN_clear(b);
  return ok ? 1 : 0;
}

int tsrl_rsa_sp800_56b_check_public(const RSA* rsa) {
  if (rsa->n == nullptr || rsa->e == nullptr) return 0;
  int nbits = BN_num_bits(rsa->n);
  // The size cap comes before the gcd and primality work, whose cost grows with the modulus.
  if (nbits > kMaxPublicModulusBits) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_MODULUS_TOO_LARGE);
  if (!BN_is_odd(rsa->n)) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_MODULUS);
  if (!tsrl_rsa_check_public_exponent(rsa->e))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_PUB_EXPONENT_OUT_OF_RANGE);
  Ctx ctx(rsa);
  BIGNUM* gcd = ctx.get() != nullptr ? BN_CTX_get(ctx.get()) : nullptr;
  if (gcd == nullptr) return 0;
  // A cheap test for small prime factors, made before the Miller-Rabin rounds.
  if (!BN_gcd(gcd, rsa->n, tsrl_bn_get0_small_factors(), ctx.get())) return 0;
  if (!BN_is_one(gcd)) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_MODULUS);
  int status = 0;
  // Here a prime is the bad outcome: the test must show that n is composite, and status says what
  // kind.
  if (!tsrl_bn_miller_rabin_is_prime(rsa->n, 5, ctx.get(), nullptr, 1, &status))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_MODULUS);
  // A composite that is not a prime power; small moduli may give a factor away.
  if (status != BN_PRIMETEST_COMPOSITE_NOT_POWER_OF_PRIME &&
      (nbits >= 512 || status != BN_PRIMETEST_COMPOSITE_WITH_FACTOR))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_MODULUS);
  return 1;
}

int tsrl_rsa_sp800_56b_check_private(const RSA* rsa) {
  if (rsa->d == nullptr || rsa->n == nullptr) return 0;
  // Accepts 1 <= d < n and nothing more; the relation to e is left to the pair check.
  return BN_cmp(rsa->d, BN_value_one()) >= 0 && BN_cmp(rsa->d, rsa->n) < 0 ? 1 : 0;
}

int tsrl_rsa_sp800_56b_check_keypair(const RSA* rsa, const BIGNUM* efixed, int strength,
                                     int nbits) {
  if (rsa->p == nullptr || rsa->q == nullptr || rsa->e == nullptr || rsa->d == nullptr ||
      rsa->n == nullptr)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_REQUEST);
  if (!tsrl_rsa_sp800_56b_validate_strength(nbits, strength)) return 0;
  // A null efixed means any valid public exponent will do.
  if (efixed != nullptr && BN_cmp(efixed, rsa->e) != 0)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_REQUEST);
  if (!tsrl_rsa_check_public_exponent(rsa->e))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_PUB_EXPONENT_OUT_OF_RANGE);
  // The length must be even because each prime is required to have exactly half of it.
  if (nbits != BN_num_bits(rsa->n) || nbits <= 0 || (nbits & 1) != 0)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_KEYPAIR);
  Ctx ctx(rsa);
  BIGNUM* r = ctx.get() != nullptr ? BN_CTX_get(ctx.get()) : nullptr;
  if (r == nullptr) return 0;
  if (!BN_mul(r, rsa->p, rsa->q, ctx.get())) return 0;
  if (BN_cmp(r, rsa->n) != 0) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_REQUEST);
  // With the product confirmed, r is free to serve as scratch for the difference check, whose
  // result must be above zero to pass. Both primes are checked before the exponent and CRT tests
  // that build on them.
  bool ok = tsrl_rsa_check_prime_factor(rsa->p, rsa->e, nbits, ctx.get()) &&
            tsrl_rsa_check_prime_factor(rsa->q, rsa->e, nbits, ctx.get()) &&
            tsrl_rsa_check_pminusq_diff(r, rsa->p, rsa->q, nbits) > 0 &&
            tsrl_rsa_check_private_exponent(rsa, nbits, ctx.get()) &&
            tsrl_rsa_check_crt_components(rsa, ctx.get());
  if (!ok) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_KEYPAIR);
  return 1;
}
