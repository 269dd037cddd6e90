// ECDSA signing (SEC 1 section 4.1.3): the nonce and r, the signature s, and the deterministic
// signing of the signature provider. k is kept at the order's width plus one bit and inverted by
// Fermat exponentiation, and s is computed at fixed width in the Montgomery domain of the
// order, so that the time taken follows neither the nonce nor the private scalar.
#include "crypto/ec/ec_local.h"
#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/deterministic_nonce.h"
#include "internal/ecdsa.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"

namespace {

constexpr int kMinOrderBits = 64;
constexpr int kMaxSignAttempts = 10;
// A deterministic signer whose candidates keep giving a zero s is not running the arithmetic
// of this file (a replaced method): the draws stop there.
constexpr unsigned int kMaxDeterministicCandidates = 10;

struct NonceSource {
  const unsigned char* dgst;  // null: uniform k from the private generator
  int dlen;
  unsigned int nonce_type;
  const char* mdname;
  TSRL_LIB_CTX* libctx;
  const char* propq;
  unsigned int skip;  // RFC 6979 candidates already refused by the signer
};

[[nodiscard]] bool draw_k(const EC_KEY* eckey, BIGNUM* k, const BIGNUM* order, BN_CTX* ctx,
                          NonceSource& src) {
  if (src.dgst == nullptr) return tsrl_bn_priv_rand_range_fixed_top(k, order, 0, ctx) != 0;
  if (src.nonce_type == kEcdsaNonceRfc6979)
    return tsrl_gen_deterministic_nonce_rfc6979_next(k, order, eckey->priv_key, src.dgst,
                                                     static_cast<size_t>(src.dlen), src.mdname,
                                                     src.libctx, src.propq, src.skip++) != 0;
  return tsrl_bn_gen_dsa_nonce_fixed_top(k, order, eckey->priv_key, src.dgst,
                                         static_cast<size_t>(src.dlen), ctx) != 0;
}

// A nonce other than 0: a draw of 0 is drawn again, a public event (one in the order).
[[gnu::noinline]] bool draw_nonzero_k(const EC_KEY* eckey, BIGNUM* k, const BIGNUM* order,
                                      BN_CTX* ctx, NonceSource& src) {
  do {
    if (!draw_k(eckey, k, order, ctx, src)) return false;
  } while (tsrl_bn_is_word_fixed_top(k, 0));
  return true;
}

// k^-1 and r for a fresh nonce; the slots are replaced only on success.
int sign_setup(EC_KEY* eckey, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp, NonceSource& src) {
  if (eckey == nullptr || eckey->group == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  const EC_GROUP* group = eckey->group;
  if (eckey->priv_key == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY);
  if (!EC_KEY_can_sign(eckey)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_CURVE_DOES_NOT_SUPPORT_SIGNING);
  tsrl::ec::Pool pool(ctx_in, eckey->libctx);
  BN_CTX* ctx = pool.get();
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  BIGNUM* k = BN_secure_new();
  BIGNUM* r = BN_new();
  BIGNUM* x = BN_new();
  EC_POINT* point = nullptr;
  auto release = tsrl::scope_exit([&] {
    BN_clear_free(k);
    BN_clear_free(r);
    BN_clear_free(x);
    EC_POINT_clear_free(point);
  });
  if (k == nullptr || r == nullptr || x == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  if ((point = EC_POINT_new(group)) == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (order == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  const int order_bits = BN_num_bits(order);
  if (order_bits < kMinOrderBits) return 0;
  // Room for one bit more than the order, so that no width depends on a value.
  if (!BN_set_bit(k, order_bits) || !BN_set_bit(r, order_bits) || !BN_set_bit(x, order_bits))
    return 0;
  do {
    if (!draw_nonzero_k(eckey, k, order, ctx, src))
      return TSRL_FAIL(0, ERR_LIB_EC, EC_R_RANDOM_NUMBER_GENERATION_FAILED);
    if (!EC_POINT_mul(group, point, k, nullptr, nullptr, ctx) ||
        !EC_POINT_get_affine_coordinates(group, point, x, nullptr, ctx))
      return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
    if (!BN_nnmod(r, x, order, ctx)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  } while (BN_is_zero(r));
  // Fermat's k^(n-2), in constant time (an even order has no Montgomery context and fails).
  if (!tsrl_ec_group_do_inverse_ord(group, k, k, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  BN_clear_free(*rp);
  BN_clear_free(*kinvp);
  *rp = r;
  *kinvp = k;
  r = k = nullptr;
  return 1;
}

// s = k^-1 (m + r d) mod n. r d comes out of one Montgomery product (r R times d, over R); the
// sum stays at the order's width; k^-1 enters the same way, and s is left at that width too.
[[nodiscard]] bool compute_s(BIGNUM* s, const BIGNUM* r, const BIGNUM* kinv, const BIGNUM* m,
                             const EC_KEY* eckey, const BIGNUM* order, BN_CTX* ctx) {
  BN_MONT_CTX* mont = eckey->group->mont_data;
  if (mont == nullptr) return false;
  return bn_to_mont_fixed_top(s, r, mont, ctx) &&
         bn_mul_mont_fixed_top(s, s, eckey->priv_key, mont, ctx) &&
         bn_mod_add_fixed_top(s, s, m, order) && bn_to_mont_fixed_top(s, s, mont, ctx) &&
         bn_mul_mont_fixed_top(s, s, kinv, mont, ctx);
}

}  // namespace

int tsrl_ecdsa_simple_sign_setup(EC_KEY* eckey, BN_CTX* ctx, BIGNUM** kinvp, BIGNUM** rp) {
  NonceSource src = {nullptr, 0, kEcdsaNonceHedged, nullptr, nullptr, nullptr, 0};
  return sign_setup(eckey, ctx, kinvp, rp, src);
}

ECDSA_SIG* tsrl_ecdsa_simple_sign_sig(const unsigned char* dgst, int dlen, const BIGNUM* in_kinv,
                                      const BIGNUM* in_r, EC_KEY* eckey) {
  if (eckey->group == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  if (eckey->priv_key == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY);
  if (!EC_KEY_can_sign(eckey))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_CURVE_DOES_NOT_SUPPORT_SIGNING);
  ECDSA_SIG* ret = ECDSA_SIG_new();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_ECDSA_LIB);
  BN_CTX* ctx = nullptr;
  BIGNUM* m = nullptr;
  BIGNUM* kinv = nullptr;
  bool ok = false;
  auto release = tsrl::scope_exit([&] {
    if (!ok) ECDSA_SIG_free(ret);
    BN_CTX_free(ctx);
    BN_clear_free(m);
    BN_clear_free(kinv);
  });
  ret->r = BN_new();
  ret->s = BN_new();
  if (ret->r == nullptr || ret->s == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  if ((ctx = BN_CTX_new_ex(eckey->libctx)) == nullptr || (m = BN_new()) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  const BIGNUM* order = EC_GROUP_get0_order(eckey->group);
  if (order == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  int used_len = 0;
  if (!tsrl_ecdsa_digest_to_bn(m, order, dgst, dlen, &used_len)) return nullptr;
  // m has the order's bit length, so below twice the order: one subtraction reduces it, as the
  // fixed-width sum below needs.
  if (BN_ucmp(m, order) >= 0 && !BN_usub(m, m, order))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  const bool caller_nonce = in_kinv != nullptr && in_r != nullptr;
  for (int attempt = 0;; ++attempt) {
    const BIGNUM* use_kinv = in_kinv;
    if (caller_nonce) {
      if (BN_copy(ret->r, in_r) == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
    } else {
      NonceSource src = {dgst, used_len, kEcdsaNonceHedged, nullptr, nullptr, nullptr, 0};
      if (!sign_setup(eckey, ctx, &kinv, &ret->r, src))
        return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_ECDSA_LIB);
      use_kinv = kinv;
    }
    if (!compute_s(ret->s, ret->r, use_kinv, m, eckey, order, ctx))
      return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
    // s is the signature's public half: its own length may show from here on.
    bn_correct_top(ret->s);
    if (!BN_is_zero(ret->s)) break;
    // A zero s reveals nothing but is no signature: the caller's values cannot be redrawn here.
    if (caller_nonce) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_NEED_NEW_SETUP_VALUES);
    if (attempt == kMaxSignAttempts - 1)
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_TOO_MANY_RETRIES);
  }
  ok = true;
  return ret;
}

int tsrl_ecdsa_deterministic_sign(const unsigned char* dgst, int dlen, unsigned char* sig,
                                  unsigned int* siglen, size_t sigsize, EC_KEY* eckey,
                                  unsigned int nonce_type, const char* mdname, TSRL_LIB_CTX* libctx,
                                  const char* propq) {
  if (sig == nullptr || siglen == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  if (mdname == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_DIGEST);
  if (dlen < 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_INVALID_ARGUMENT);
  *siglen = 0;
  BIGNUM* kinv = nullptr;
  BIGNUM* r = nullptr;
  ECDSA_SIG* s = nullptr;
  auto release = tsrl::scope_exit([&] {
    BN_clear_free(kinv);
    BN_clear_free(r);
    ECDSA_SIG_free(s);
  });
  NonceSource src = {dgst, dlen, nonce_type, mdname, libctx, propq, 0};
  // RFC 6979 section 3.2 step h: a candidate giving a zero s is followed by the next one (the
  // signer reports it as needing new set-up values); a hedged nonce is simply drawn again.
  for (unsigned int candidate = 0;; ++candidate) {
    if (!sign_setup(eckey, nullptr, &kinv, &r, src)) return 0;
    // The mark lets a refused candidate's error entry go; on an empty queue none is set, and
    // popping then empties it again.
    const bool marked = ERR_set_mark() != 0;
    auto drop_mark = [marked] {
      if (marked) (void)ERR_clear_last_mark();
    };
    s = ECDSA_do_sign_ex(dgst, dlen, kinv, r, eckey);
    if (s != nullptr) {
      drop_mark();
      break;
    }
    const unsigned long e = ERR_peek_last_error();
    if (ERR_GET_LIB(e) != ERR_LIB_EC || ERR_GET_REASON(e) != EC_R_NEED_NEW_SETUP_VALUES) {
      drop_mark();
      return 0;
    }
    if (candidate + 1 == kMaxDeterministicCandidates) {
      drop_mark();
      return TSRL_FAIL(0, ERR_LIB_EC, EC_R_TOO_MANY_RETRIES);
    }
    (void)ERR_pop_to_mark();
  }
  const int len = tsrl_ecdsa_sig_to_der(s, sig, sigsize);
  if (len < 0) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  *siglen = static_cast<unsigned int>(len);
  return 1;
}
