// ECDSA verification (SEC 1 section 4.1.4). Three outcomes: 1 valid, 0 invalid (r or s out of
// range, or the x-coordinate differs), -1 when the check could not be made. Everything here is
// public: the variable-time paths are used.
#include "crypto/ec/ec_local.h"
#include "crypto/ec/ecp_dmul.h"
#include "internal/bn.h"
#include "internal/ecdsa.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"

namespace {

bool in_range(const BIGNUM* v, const BIGNUM* order) {
  return !BN_is_zero(v) && !BN_is_negative(v) && BN_ucmp(v, order) < 0;
}

}  // namespace

int tsrl_ecdsa_simple_verify_sig(const unsigned char* dgst, int dgst_len, const ECDSA_SIG* sig,
                                 EC_KEY* eckey) {
  if (eckey == nullptr || eckey->group == nullptr || eckey->pub_key == nullptr || sig == nullptr ||
      sig->r == nullptr || sig->s == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_EC, EC_R_MISSING_PARAMETERS);
  const EC_GROUP* group = eckey->group;
  if (!EC_KEY_can_sign(eckey))
    return TSRL_FAIL(-1, ERR_LIB_EC, EC_R_CURVE_DOES_NOT_SUPPORT_SIGNING);
  BN_CTX* ctx = BN_CTX_new_ex(eckey->libctx);
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  EC_POINT* point = nullptr;
  auto release = tsrl::scope_exit([&] {
    EC_POINT_free(point);
    BN_CTX_free(ctx);
  });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* u1 = BN_CTX_get(ctx);
  BIGNUM* u2 = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  if (x == nullptr) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (order == nullptr) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!in_range(sig->r, order) || !in_range(sig->s, order))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BAD_SIGNATURE);
  // w = s^-1, u1 = m w, u2 = r w
  if (!tsrl_ec_group_do_inverse_ord(group, u2, sig->s, ctx))
    return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  bn_correct_top(u2);  // the inverse of the public s, left at the order's width
  if (!tsrl_ecdsa_digest_to_bn(m, order, dgst, dgst_len, nullptr)) return -1;
  if (!BN_mod_mul(u1, m, u2, order, ctx) || !BN_mod_mul(u2, sig->r, u2, order, ctx))
    return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  if ((point = EC_POINT_new(group)) == nullptr) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
  // u1 G + u2 Q on the limb layer where it serves the group, its x compared there with r;
  // else on the number path.
  if (tsrl::ec::public_mul_applies(group)) {
    if (!tsrl::ec::public_double_mul(group, point, u1, eckey->pub_key, u2, ctx))
      return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
    const int match = tsrl::ec::x_mod_order_is(group, point, sig->r, ctx);
    if (match < 0) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
    return match;
  }
  if (!EC_POINT_mul(group, point, u1, eckey->pub_key, u2, ctx) ||
      !EC_POINT_get_affine_coordinates(group, point, x, nullptr, ctx))
    return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!BN_nnmod(u1, x, order, ctx)) return TSRL_FAIL(-1, ERR_LIB_EC, ERR_R_BN_LIB);
  return BN_ucmp(u1, sig->r) == 0 ? 1 : 0;
}
