// Elliptic-curve Diffie-Hellman: the shared x-coordinate of the own scalar (times the cofactor
// in cofactor mode) and the peer's point, at full field width.
#include "crypto/ec/ec_local.h"
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"

int tsrl_ecdh_compute_key(unsigned char** psec, size_t* pseclen, const EC_POINT* pub_key,
                          const EC_KEY* ecdh) {
  if (ecdh->group->meth->ecdh_compute_key == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_CURVE_DOES_NOT_SUPPORT_ECDH);
  return ecdh->group->meth->ecdh_compute_key(psec, pseclen, pub_key, ecdh);
}

int tsrl_ecdh_simple_compute_key(unsigned char** psec, size_t* pseclen, const EC_POINT* pub_key,
                                 const EC_KEY* ecdh) {
  const EC_GROUP* group = ecdh->group;
  BN_CTX* ctx = BN_CTX_secure_new_ex(ecdh->libctx);
  if (ctx == nullptr) return 0;
  auto free_ctx = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  auto wipe_x = tsrl::scope_exit([&] { BN_clear(x); });
  const BIGNUM* priv = ecdh->priv_key;
  if (priv == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY);
  if ((ecdh->flags & EC_FLAG_COFACTOR_ECDH) != 0) {
    if (!EC_GROUP_get_cofactor(group, x, nullptr)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
    if (!BN_mul(x, x, priv, ctx)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
    priv = x;
  }
  EC_POINT* tmp = EC_POINT_new(group);
  if (tmp == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  auto free_tmp = tsrl::scope_exit([&] { EC_POINT_clear_free(tmp); });
  if (!EC_POINT_mul(group, tmp, nullptr, pub_key, priv, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_ARITHMETIC_FAILURE);
  if (!tsrl_ec_point_get_affine_coordinates_fixed_top(group, tmp, x, nullptr, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_ARITHMETIC_FAILURE);
  const size_t buflen = (static_cast<size_t>(EC_GROUP_get_degree(group)) + 7) / 8;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(buflen));
  if (buf == nullptr) return 0;
  // Leading zero octets are part of the secret: the field width is kept. The writer judges the
  // fit by value over x's words, without measuring x, so it fails only when x is longer than the
  // field: the internal error of an x that is not reduced.
  if (BN_bn2binpad(x, buf, static_cast<int>(buflen)) != static_cast<int>(buflen)) {
    TSRL_clear_free(buf, buflen);
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_INTERNAL_ERROR);
  }
  *psec = buf;
  *pseclen = buflen;
  return 1;
}
