// Groups from explicit prime-field values, on the Montgomery method.
#include "crypto/ec/ec_local.h"

// Creates a group holding only the curve, in the library context taken from ctx if there is one;
// generator, order and cofactor follow through EC_GROUP_set_generator.
extern "C" EC_GROUP* EC_GROUP_new_curve_GFp(const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                                            BN_CTX* ctx) {
  TSRL_LIB_CTX* libctx = ctx != nullptr ? tsrl_bn_get_libctx(ctx) : nullptr;
  EC_GROUP* group = tsrl_ec_group_new_ex(libctx, nullptr, EC_GFp_mont_method());
  if (group == nullptr) return nullptr;
  if (!EC_GROUP_set_curve(group, p, a, b, ctx)) {
    EC_GROUP_free(group);
    return nullptr;
  }
  return group;
}
