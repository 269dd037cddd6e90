// The group object: creation, copies, attributes, the curve and the generator.
#include <cstring>

#include "crypto/ec/ec_local.h"
#include "crypto/ec/ecp_field.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"

namespace {

// Carries a group through its life. tsrl_ec_group_new_ex allocates it, EC_GROUP_set_curve has the
// method store the field and coefficients, and EC_GROUP_set_generator, which needs the field, adds
// the generator, order, cofactor and the order's Montgomery context. Curve-specific work goes
// through the method's function pointers. The group owns its seed, property query, generator and
// numbers, and borrows its method and library context. Inversion modulo the order, at the end,
// relies on the Montgomery context unless the method brings its own.
void free_seed(EC_GROUP* group, bool wipe) {
  if (wipe)
    TSRL_clear_free(group->seed, group->seed_len);
  else
    TSRL_free(group->seed);
  group->seed = nullptr;
  group->seed_len = 0;
}

// Copies a number into the out number; 1 when that succeeded and the value is non-zero.
int get_nonzero(const BIGNUM* from, BIGNUM* out) {
  if (from == nullptr) return 0;
  if (BN_copy(out, from) == nullptr) return 0;
  // A zero is still copied out before 0 is returned, so the result alone does not tell a zero
  // value from a failed copy.
  return !BN_is_zero(out);
}

// The order's Montgomery context, made afresh for an odd order and absent for an even one.
[[nodiscard]] int set_mont_data(EC_GROUP* group) {
  // The old context goes first, so a failure further down leaves none at all and never one that
  // belongs to a previous order.
  BN_MONT_CTX_free(group->mont_data);
  group->mont_data = nullptr;
  // Montgomery reduction needs an odd modulus. An even order still counts as success, just without
  // a context.
  if (!BN_is_odd(group->order)) return 1;
  BN_CTX* ctx = BN_CTX_new_ex(group->libctx);
  if (ctx == nullptr) return 0;
  auto release = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  if (mont == nullptr) return 0;
  if (!BN_MONT_CTX_set(mont, group->order, ctx)) {
    BN_MONT_CTX_free(mont);
    return 0;
  }
  group->mont_data = mont;
  return 1;
}

// The cofactor estimated from Hasse's bound, h = floor((n / 2 + q + 1) / n), or 0 when the
// order is too short for the bound to decide.
[[nodiscard]] int estimate_cofactor(EC_GROUP* group) {
  const int field_bits = BN_num_bits(group->field);
  // Hasse's interval is about 4 * sqrt(q) wide, so the order must be clearly longer than half the
  // field for a single multiple to fit. A 256-bit field gives 128 + 3 = 131, and orders of up to
  // 131 bits leave the cofactor at zero, meaning unknown.
  if (BN_num_bits(group->order) <= (field_bits + 1) / 2 + 3) {
    BN_zero(group->cofactor);
    return 1;
  }
  BN_CTX* ctx = BN_CTX_new_ex(group->libctx);
  if (ctx == nullptr) return 0;
  auto release = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* q = BN_CTX_get(ctx);
  bool ok = q != nullptr;
  if (ok && EC_GROUP_get_field_type(group) == kNidPrimeField) {
    ok = BN_copy(q, group->field) != nullptr;
  } else if (ok) {
    BN_zero(q);
    ok = BN_set_bit(q, field_bits - 1);
  }
  // Adding n / 2 rounds to the nearest multiple. With q = 1009 and n = 257: 128 + 1009 + 1 = 1138,
  // and 1138 / 257 gives h = 4.
  ok = ok && BN_rshift1(group->cofactor, group->order) &&
       BN_add(group->cofactor, group->cofactor, q) &&
       BN_add(group->cofactor, group->cofactor, BN_value_one()) &&
       BN_div(group->cofactor, nullptr, group->cofactor, group->order, ctx);
  // A failed step must not leave a half-computed sum behind as the cofactor.
  if (!ok) BN_zero(group->cofactor);
  return ok ? 1 : 0;
}

}  // namespace

// Returns a group without a curve, owned by the caller. Zeroed memory matters here: the guard and
// the later setters take null pointers to mean not yet set.
EC_GROUP* tsrl_ec_group_new_ex(TSRL_LIB_CTX* libctx, const char* propq, const EC_METHOD* meth) {
  if (meth == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_SLOT_FULL);
  if (meth->group_init == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  auto* group = static_cast<EC_GROUP*>(TSRL_zalloc(sizeof(EC_GROUP)));
  if (group == nullptr) return nullptr;
  // Frees the members directly and not through EC_GROUP_free, which would run the method's finish
  // step on a group whose init step has not succeeded.
  auto release = tsrl::scope_exit([&] {
    BN_free(group->order);
    BN_free(group->cofactor);
    TSRL_free(group->propq);
    TSRL_free(group);
  });
  group->libctx = libctx;
  if (propq != nullptr) {
    group->propq = TSRL_strdup(propq);
    if (group->propq == nullptr) return nullptr;
  }
  group->meth = meth;
  // Custom-curve methods get no order or cofactor, so these pointers stay null and code that uses
  // them has to allow for that.
  if ((meth->flags & kEcFlagsCustomCurve) == 0) {
    group->order = BN_new();
    group->cofactor = BN_new();
    if (group->order == nullptr || group->cofactor == nullptr) return nullptr;
  }
  // A fresh group is written with explicit parameters until a curve name is set.
  group->asn1_flag = TSRL_EC_EXPLICIT_CURVE;
  group->asn1_form = POINT_CONVERSION_UNCOMPRESSED;
  if (!meth->group_init(group)) return nullptr;
  // Disarms the guard now that the group passes to the caller.
  release.release();
  return group;
}

extern "C" {

EC_GROUP* EC_GROUP_new(const EC_METHOD* meth) {
  return tsrl_ec_group_new_ex(nullptr, nullptr, meth);
}

void EC_GROUP_free(EC_GROUP* group) {
  if (group == nullptr) return;
  // The method's own data goes first, while the rest of the group is still intact for it to use.
  if (group->meth->group_finish != nullptr) group->meth->group_finish(group);
  EC_pre_comp_free(group);
  BN_MONT_CTX_free(group->mont_data);
  EC_POINT_free(group->generator);
  BN_free(group->order);
  BN_free(group->cofactor);
  free_seed(group, false);
  TSRL_free(group->propq);
  TSRL_free(group);
}

// Wipes the generator, numbers, seed and the structure itself before releasing them. A method
// without a clearing finish falls back to its plain one.
void EC_GROUP_clear_free(EC_GROUP* group) {
  if (group == nullptr) return;
  if (group->meth->group_clear_finish != nullptr)
    group->meth->group_clear_finish(group);
  else if (group->meth->group_finish != nullptr)
    group->meth->group_finish(group);
  EC_pre_comp_free(group);
  BN_MONT_CTX_free(group->mont_data);
  EC_POINT_clear_free(group->generator);
  BN_clear_free(group->order);
  BN_clear_free(group->cofactor);
  free_seed(group, true);
  TSRL_free(group->propq);
  TSRL_clear_free(group, sizeof(*group));
}

// Overwrites dest, which must already have the same method as src. The property query is not
// copied, so dest keeps its own. A failure midway leaves a mix of old and new values, so the
// callers here free dest.
int EC_GROUP_copy(EC_GROUP* dest, const EC_GROUP* src) {
  if (dest->meth->group_copy == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  if (dest->meth != src->meth) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);
  // Without this exit a self-copy would free its own precomputed table and seed before reading
  // them.
  if (dest == src) return 1;
  dest->libctx = src->libctx;
  dest->curve_name = src->curve_name;
  EC_pre_comp_free(dest);
  dest->pre_comp_type = src->pre_comp_type;
  if (src->pre_comp_type == kPctEc) dest->pre_comp = EC_ec_pre_comp_dup(src->pre_comp);
  if (src->mont_data != nullptr) {
    if (dest->mont_data == nullptr) {
      dest->mont_data = BN_MONT_CTX_new();
      if (dest->mont_data == nullptr) return 0;
    }
    if (BN_MONT_CTX_copy(dest->mont_data, src->mont_data) == nullptr) return 0;
  } else {
    // The old context belongs to the old order, so it must go when the source has none.
    BN_MONT_CTX_free(dest->mont_data);
    dest->mont_data = nullptr;
  }
  if (src->generator != nullptr) {
    if (dest->generator == nullptr) {
      dest->generator = EC_POINT_new(dest);
      if (dest->generator == nullptr) return 0;
    }
    if (!EC_POINT_copy(dest->generator, src->generator)) return 0;
  } else {
    EC_POINT_clear_free(dest->generator);
    dest->generator = nullptr;
  }
  // Custom-curve groups hold null here, and there is nothing to copy.
  if ((src->meth->flags & kEcFlagsCustomCurve) == 0) {
    if (BN_copy(dest->order, src->order) == nullptr) return 0;
    if (BN_copy(dest->cofactor, src->cofactor) == nullptr) return 0;
  }
  dest->asn1_flag = src->asn1_flag;
  dest->asn1_form = src->asn1_form;
  dest->decoded_from_explicit_params = src->decoded_from_explicit_params;
  free_seed(dest, false);
  if (src->seed != nullptr) {
    dest->seed = static_cast<unsigned char*>(TSRL_malloc(src->seed_len));
    if (dest->seed == nullptr) return 0;
    std::memcpy(dest->seed, src->seed, src->seed_len);
    // Set only once the bytes are in place, so that a failed allocation leaves an empty seed with
    // length 0.
    dest->seed_len = src->seed_len;
  }
  // The method copies its own part last, after the shared members are in place.
  return dest->meth->group_copy(dest, src);
}

EC_GROUP* EC_GROUP_dup(const EC_GROUP* src) {
  if (src == nullptr) return nullptr;
  // The property query is passed here because EC_GROUP_copy leaves it out; taking the source's
  // method satisfies the copy's check.
  EC_GROUP* group = tsrl_ec_group_new_ex(src->libctx, src->propq, src->meth);
  if (group == nullptr) return nullptr;
  if (!EC_GROUP_copy(group, src)) {
    EC_GROUP_free(group);
    return nullptr;
  }
  return group;
}

const EC_METHOD* EC_GROUP_method_of(const EC_GROUP* group) { return group->meth; }
int EC_METHOD_get_field_type(const EC_METHOD* meth) { return meth->field_type; }
int EC_GROUP_get_field_type(const EC_GROUP* group) { return group->meth->field_type; }
const EC_POINT* EC_GROUP_get0_generator(const EC_GROUP* group) { return group->generator; }
BN_MONT_CTX* EC_GROUP_get_mont_data(const EC_GROUP* group) { return group->mont_data; }

// Returns 0 for a missing order as well as for a zero one, which is what a group holds before its
// generator is set. The context argument is unused.
int EC_GROUP_get_order(const EC_GROUP* group, BIGNUM* order, BN_CTX*) {
  return get_nonzero(group->order, order);
}
// Lends the group's own number: the caller must not free it, and it is null for a custom-curve
// method.
const BIGNUM* EC_GROUP_get0_order(const EC_GROUP* group) { return group->order; }
int EC_GROUP_order_bits(const EC_GROUP* group) { return group->meth->group_order_bits(group); }

int EC_GROUP_get_cofactor(const EC_GROUP* group, BIGNUM* cofactor, BN_CTX*) {
  return get_nonzero(group->cofactor, cofactor);
}
const BIGNUM* EC_GROUP_get0_cofactor(const EC_GROUP* group) { return group->cofactor; }

// Also resets the ASN.1 flag, so a caller who wants another encoding has to call
// EC_GROUP_set_asn1_flag afterwards.
void EC_GROUP_set_curve_name(EC_GROUP* group, int nid) {
  group->curve_name = nid;
  group->asn1_flag = nid != 0 ? TSRL_EC_NAMED_CURVE : TSRL_EC_EXPLICIT_CURVE;
}
int EC_GROUP_get_curve_name(const EC_GROUP* group) { return group->curve_name; }
const BIGNUM* EC_GROUP_get0_field(const EC_GROUP* group) { return group->field; }
void EC_GROUP_set_asn1_flag(EC_GROUP* group, int flag) { group->asn1_flag = flag; }
int EC_GROUP_get_asn1_flag(const EC_GROUP* group) { return group->asn1_flag; }

void EC_GROUP_set_point_conversion_form(EC_GROUP* group, point_conversion_form_t form) {
  group->asn1_form = form;
}
point_conversion_form_t EC_GROUP_get_point_conversion_form(const EC_GROUP* group) {
  return static_cast<point_conversion_form_t>(group->asn1_form);
}

// Returns the length stored, 1 when the call merely clears the seed, and 0 on failure. The old
// seed is released first, so it is gone even after a failure, and the argument must not point into
// it.
size_t EC_GROUP_set_seed(EC_GROUP* group, const unsigned char* seed, size_t len) {
  free_seed(group, false);
  if (seed == nullptr || len == 0) return 1;
  // The length is kept in 32 bits; 2^32 would be stored as 0.
  if (len > UINT32_MAX) return 0;
  group->seed = static_cast<unsigned char*>(TSRL_malloc(len));
  if (group->seed == nullptr) return 0;
  std::memcpy(group->seed, seed, len);
  group->seed_len = static_cast<uint32_t>(len);
  return len;
}
unsigned char* EC_GROUP_get0_seed(const EC_GROUP* group) { return group->seed; }
size_t EC_GROUP_get_seed_len(const EC_GROUP* group) { return group->seed_len; }

int EC_GROUP_set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                       BN_CTX* ctx) {
  if (group->meth->group_set_curve == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return group->meth->group_set_curve(group, p, a, b, ctx);
}

int EC_GROUP_get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx) {
  if (group->meth->group_get_curve == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return group->meth->group_get_curve(group, p, a, b, ctx);
}

// The GFp and GF2m variants all forward to the same two functions: the group's method decides the
// field type, not the name that was called.
int EC_GROUP_set_curve_GFp(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                           BN_CTX* ctx) {
  return EC_GROUP_set_curve(group, p, a, b, ctx);
}
int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx) {
  return EC_GROUP_get_curve(group, p, a, b, ctx);
}
int EC_GROUP_set_curve_GF2m(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                            BN_CTX* ctx) {
  return EC_GROUP_set_curve(group, p, a, b, ctx);
}
int EC_GROUP_get_curve_GF2m(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx) {
  return EC_GROUP_get_curve(group, p, a, b, ctx);
}

int EC_GROUP_get_degree(const EC_GROUP* group) {
  if (group->meth->group_get_degree == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return group->meth->group_get_degree(group);
}

int EC_GROUP_check_discriminant(const EC_GROUP* group, BN_CTX* ctx) {
  if (group->meth->group_check_discriminant == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return group->meth->group_check_discriminant(group, ctx);
}

// Copies its arguments, so the caller keeps ownership of them. The curve must be set first, since
// the checks and the cofactor estimate read the field.
int EC_GROUP_set_generator(EC_GROUP* group, const EC_POINT* generator, const BIGNUM* order,
                           const BIGNUM* cofactor) {
  if (generator == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  if (group->field == nullptr || BN_is_zero(group->field) || BN_is_negative(group->field))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_FIELD);
  // By Hasse's bound a group has at most q + 1 + 2 * sqrt(q) points, so its order is at most one
  // bit longer than the field: 161 bits for a 160-bit field.
  if (order == nullptr || BN_is_zero(order) || BN_is_negative(order) ||
      BN_num_bits(order) > BN_num_bits(group->field) + 1)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_GROUP_ORDER);
  if (cofactor != nullptr && BN_is_negative(cofactor))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_UNKNOWN_COFACTOR);
  // A method without order numbers cannot hold a generator's order.
  if (group->order == nullptr || group->cofactor == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  if (group->generator == nullptr) {
    group->generator = EC_POINT_new(group);
    if (group->generator == nullptr) return 0;
  }
  if (!EC_POINT_copy(group->generator, generator)) return 0;
  // Stored before the next two steps, because both the cofactor estimate and the Montgomery
  // context are computed from group->order.
  if (BN_copy(group->order, order) == nullptr) return 0;
  // A null or zero cofactor is not an error; it asks for the estimate.
  if (cofactor != nullptr && !BN_is_zero(cofactor)) {
    if (BN_copy(group->cofactor, cofactor) == nullptr) return 0;
  } else if (!estimate_cofactor(group)) {
    return 0;
  }
  return set_mont_data(group);
}

// Returns 0 for equal groups, 1 for different ones and -1 when the comparison could not be made.
// Names decide only when both groups have one and they differ; otherwise the values are compared.
int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX* ctx) {
  if (EC_GROUP_get_field_type(a) != EC_GROUP_get_field_type(b)) return 1;
  if (a->curve_name != 0 && b->curve_name != 0 && a->curve_name != b->curve_name) return 1;
  // Custom curves have no generic numbers to compare, so the field type and names settle it.
  if ((a->meth->flags & kEcFlagsCustomCurve) != 0) return 0;
  BN_CTX* own = nullptr;
  if (ctx == nullptr) {
    own = ctx = BN_CTX_new();
    if (ctx == nullptr) return -1;
  }
  // own stays null when the caller supplied the context, which is then left alone. Declared before
  // the frame, the guard runs after the frame has been closed.
  auto release = tsrl::scope_exit([&] { BN_CTX_free(own); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* a1 = BN_CTX_get(ctx);
  BIGNUM* a2 = BN_CTX_get(ctx);
  BIGNUM* a3 = BN_CTX_get(ctx);
  BIGNUM* b1 = BN_CTX_get(ctx);
  BIGNUM* b2 = BN_CTX_get(ctx);
  BIGNUM* b3 = BN_CTX_get(ctx);
  if (b3 == nullptr) return -1;
  if (a->meth->group_get_curve == nullptr || b->meth->group_get_curve == nullptr ||
      !a->meth->group_get_curve(a, a1, a2, a3, ctx) ||
      !b->meth->group_get_curve(b, b1, b2, b3, ctx))
    return 1;
  if (BN_cmp(a1, b1) != 0 || BN_cmp(a2, b2) != 0 || BN_cmp(a3, b3) != 0) return 1;
  if (a->generator == nullptr || b->generator == nullptr) {
    // Two groups without generators match on their curves; one without does not.
    if (a->generator != b->generator) return 1;
  } else if (EC_POINT_cmp(a, a->generator, b->generator, ctx) != 0) {
    return 1;
  }
  if (a->order == nullptr || b->order == nullptr) return -1;
  if (BN_cmp(a->order, b->order) != 0) return 1;
  // An unknown cofactor on either side is compatible with whatever the other holds.
  if (BN_is_zero(a->cofactor) || BN_is_zero(b->cofactor)) return 0;
  return BN_cmp(a->cofactor, b->cofactor) != 0 ? 1 : 0;
}

// poly lists the exponents of the reduction polynomial from the highest down, and the constant
// term's 0 ends the list. x^233 + x^74 + 1 is {233, 74, 0}, count 2, a trinomial; {163, 7, 6, 3,
// 0} has count 4, a pentanomial.
int EC_GROUP_get_basis_type(const EC_GROUP* group) {
  if (EC_GROUP_get_field_type(group) != kNidCharTwoField) return 0;
  int count = 0;
  while (count < 6 && group->poly[count] != 0) ++count;
  if (count == 2) return kNidTpBasis;
  if (count == 4) return kNidPpBasis;
  return 0;
}

int EC_GROUP_get_trinomial_basis(const EC_GROUP* group, unsigned int* k) {
  if (group == nullptr) return 0;
  if (EC_GROUP_get_field_type(group) != kNidCharTwoField ||
      !(group->poly[0] != 0 && group->poly[1] != 0 && group->poly[2] == 0))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  // The middle exponent, 74 in x^233 + x^74 + 1; a null k only asks whether the basis is a
  // trinomial.
  if (k != nullptr) *k = static_cast<unsigned int>(group->poly[1]);
  return 1;
}

int EC_GROUP_get_pentanomial_basis(const EC_GROUP* group, unsigned int* k1, unsigned int* k2,
                                   unsigned int* k3) {
  if (group == nullptr) return 0;
  if (EC_GROUP_get_field_type(group) != kNidCharTwoField ||
      !(group->poly[0] != 0 && group->poly[1] != 0 && group->poly[2] != 0 && group->poly[3] != 0 &&
        group->poly[4] == 0))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  // The outputs ascend while poly descends: {163, 7, 6, 3, 0} gives k1 = 3, k2 = 6 and k3 = 7.
  if (k1 != nullptr) *k1 = static_cast<unsigned int>(group->poly[3]);
  if (k2 != nullptr) *k2 = static_cast<unsigned int>(group->poly[2]);
  if (k3 != nullptr) *k3 = static_cast<unsigned int>(group->poly[1]);
  return 1;
}

}  // extern "C"

int tsrl_ec_group_simple_order_bits(const EC_GROUP* group) {
  // A group without an order number reports 0 bits.
  if (group->order == nullptr) return 0;
  return BN_num_bits(group->order);
}

namespace {

// x^-1 mod n over the fixed-length limbs for an x below the order (the callers' nonce and s),
// which may be held at more words than the order (their leading words zero, not read). The
// result keeps the order's word length. -1 where the limb layer does not serve the group;
// otherwise 1 or 0.
int inverse_ord_limbs(const EC_GROUP* group, BIGNUM* res, const BIGNUM* x, BN_CTX* ctx) {
  tsrl::ec::fe::Field f;
  tsrl::Wiped<tsrl::ec::fe::Fe, 3> st;
  tsrl::ec::fe::Fe &a = st[0], &rr = st[1], &plain_one = st[2];
  // A negative x or an order the limb code cannot take sends the caller to its general route, with
  // res untouched.
  if (x->neg != 0 || !f.init_order(group, rr, ctx)) return -1;
  f.load(a, x);
  // Each multiplication also divides by R, so multiplying by rr = R^2 brings x into Montgomery
  // form. With n = 7, R = 16 and x = 3, rr is 4 and a becomes 6; the inversion makes it 3, and the
  // last step 5, and 3 * 5 = 15 = 1 mod 7.
  f.mul(a, a, rr);  // x R
  f.inv(a, a);      // x^-1 R
  // Multiplying by a plain 1 leaves just the division by R, which takes the result out of
  // Montgomery form.
  plain_one = {};
  plain_one.v[0] = 1;
  f.mul(a, a, plain_one);
  return f.store(res, a) ? 1 : 0;
}

}  // namespace

// Tries the method's own inversion first, then the fixed-length limbs, then an exponentiation.
// Returns 1 or 0 on the last two routes, and 0 without a Montgomery context, as with an even order
// or before a generator is set.
int tsrl_ec_group_do_inverse_ord(const EC_GROUP* group, BIGNUM* res, const BIGNUM* x, BN_CTX* ctx) {
  if (group->meth->field_inverse_mod_ord != nullptr)
    return group->meth->field_inverse_mod_ord(group, res, x, ctx);
  if (group->mont_data == nullptr) return 0;
  BN_CTX* own = nullptr;
  if (ctx == nullptr) {
    // Secure memory, because x may be a signature nonce.
    own = ctx = BN_CTX_secure_new();
    if (ctx == nullptr) return 0;
  }
  auto release = tsrl::scope_exit([&] { BN_CTX_free(own); });
  // Only -1 moves on to the exponentiation; a 0 is a real failure and is returned.
  if (const int done = inverse_ord_limbs(group, res, x, ctx); done >= 0) return done;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* e = BN_CTX_get(ctx);
  // Fermat: x^(n - 2) = x^-1 modulo the prime order.
  if (e == nullptr || !BN_set_word(e, 2) || !BN_sub(e, group->order, e)) return 0;
  // With n = 7 and x = 3 this computes 3^5 = 243 = 5 mod 7. The constant-time routine is used
  // because the base may be secret.
  return tsrl_bn_mod_exp_mont_consttime_fixed_top(res, x, e, group->order, ctx, group->mont_data);
}
