// The EC key object: life, setters with their range rules, generation, the key checks and the
// octet forms of the key material.
#include <cstring>

#include "crypto/ec/ec_local.h"
#include "internal/bn.h"
#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/ec_backend.h"
#include "internal/ec_kem.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/object_ids.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "tessrel/engine.h"

namespace {

// The count goes up and is not reset here, so a holder of an earlier value can tell that the key
// has changed since.
void count_change(EC_KEY* key) { ++key->dirty_cnt; }

// Runs the key method's hook when it has one; a missing hook agrees.
template <typename Fn, typename... A>
[[nodiscard]] int hook_agrees(Fn fn, A... args) {
  return fn == nullptr || tsrl::bridge::call(fn, args...) != 0;
}

// Replaces the key's group by one it now owns (null when the copy failed).
int install_group(EC_KEY* key, EC_GROUP* group) {
  // The old group goes even when the new one is null, so a failed copy leaves the key with no
  // group and still counts as a change. For SM2 the count rises by two, because EC_KEY_set_flags
  // counts as well.
  EC_GROUP_free(key->group);
  key->group = group;
  if (group != nullptr && EC_GROUP_get_curve_name(group) == NID_SM2)
    EC_KEY_set_flags(key, EC_FLAG_SM2_RANGE);
  count_change(key);
  return group != nullptr ? 1 : 0;
}

}  // namespace

// Zeroed memory and a reference count of 1 let EC_KEY_free take apart a half-built key, since
// members not yet set read as null. Its finish hook can therefore meet a key whose init hook
// failed or was not reached.
EC_KEY* tsrl_ec_key_new_method_int(TSRL_LIB_CTX* libctx, const char* propq, ENGINE* engine) {
  auto* ret = static_cast<EC_KEY*>(TSRL_zalloc(sizeof(EC_KEY)));
  if (ret == nullptr) return nullptr;
  ret->libctx = libctx;
  ret->references = 1;
  if (propq != nullptr && (ret->propq = TSRL_strdup(propq)) == nullptr) {
    TSRL_free(ret);
    return nullptr;
  }
  auto fail = tsrl::scope_exit([&] { EC_KEY_free(ret); });
  ret->meth = EC_KEY_get_default_method();
  // An engine passed in is stored after ENGINE_init has taken a reference, so EC_KEY_free does not
  // give back one that was not taken. Any engine, given or default, replaces the default method by
  // its own.
  if (engine != nullptr) {
    if (!ENGINE_init(engine)) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_ENGINE_LIB);
    ret->engine = engine;
  } else {
    ret->engine = ENGINE_get_default_EC();
  }
  if (ret->engine != nullptr) {
    ret->meth = ENGINE_get_EC(ret->engine);
    if (ret->meth == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_ENGINE_LIB);
  }
  ret->version = 1;
  ret->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  if (!tsrl_crypto_new_ex_data_ex(libctx, CRYPTO_EX_INDEX_EC_KEY, ret, &ret->ex_data))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_CRYPTO_LIB);
  if (ret->meth->init != nullptr && tsrl::bridge::call(ret->meth->init, ret) == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_INIT_FAIL);
  fail.release();
  return ret;
}

TSRL_LIB_CTX* tsrl_ec_key_get_libctx(const EC_KEY* key) { return key->libctx; }
const char* tsrl_ec_key_get0_propq(const EC_KEY* key) { return key->propq; }
void tsrl_ec_key_set0_libctx(EC_KEY* key, TSRL_LIB_CTX* libctx) { key->libctx = libctx; }

// Takes ownership of group whatever the outcome: it is freed when the hook refuses. It must not be
// the group the key already holds, because install_group frees the old one first.
int tsrl_ec_key_set0_group(EC_KEY* key, EC_GROUP* group) {
  if (!hook_agrees(key->meth->set_group, key, static_cast<const EC_GROUP*>(group))) {
    EC_GROUP_free(group);
    return 0;
  }
  return install_group(key, group);
}

int tsrl_ec_key_gen(EC_KEY* key) {
  if (key->group->meth->keygen == nullptr) return 0;
  const int ok = key->group->meth->keygen(key);
  if (ok == 1) count_change(key);
  return ok;
}

// priv and pub start as the key's own objects; where those are null, new ones are made and handed
// over at the end. Comparing them with the key's members tells on_fail which objects were made
// here.
int tsrl_ec_key_simple_generate_key(EC_KEY* key) {
  const EC_GROUP* group = key->group;
  BIGNUM* priv = key->priv_key;
  EC_POINT* pub = key->pub_key;
  BN_CTX* ctx = BN_CTX_secure_new_ex(key->libctx);
  auto cleanup = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  bool ok = false;
  // On failure the key keeps its objects, cleared; only those made here are released.
  auto on_fail = tsrl::scope_exit([&] {
    if (ok) return;
    if (key->priv_key != nullptr) BN_zero(key->priv_key);
    if (key->pub_key != nullptr) (void)EC_POINT_set_to_infinity(group, key->pub_key);
    if (priv != key->priv_key) BN_clear_free(priv);
    if (pub != key->pub_key) EC_POINT_free(pub);
  });
  if (ctx == nullptr) return 0;
  if (priv == nullptr && (priv = BN_secure_new()) == nullptr) return 0;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (order == nullptr) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  // Exclusive upper limit, held in a copy because the SM2 case lowers it and the group's order
  // must not change. With an order of 7 the scalar lies in 1 to 6; under the SM2 flag the bound is
  // 6 and the range 1 to 5.
  BIGNUM* bound = BN_CTX_get(ctx);
  if (bound == nullptr || BN_copy(bound, order) == nullptr) return 0;
  // SM2 keys keep d below n - 1 so that 1 + d is invertible.
  if ((key->flags & EC_FLAG_SM2_RANGE) != 0 && !BN_sub_word(bound, 1)) return 0;
  // Outside parameters may have an order of 1 (or 2 in the SM2 range): no scalar in [1, bound)
  // exists, and the draw below would never end.
  if (BN_cmp(bound, BN_value_one()) <= 0) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_GROUP_ORDER);
  // The scalar is drawn and kept at the bound's word length (its top words may be zero), as a
  // key set from outside is held at a fixed width: its own length is never measured.
  if (bn_wexpand(priv, order->top + 2) == nullptr) return 0;
  // The draw covers 0 to bound - 1, so a zero is thrown away and drawn again.
  do {
    if (!tsrl_bn_priv_rand_range_fixed_top(priv, bound, 0, ctx)) return 0;
  } while (tsrl_bn_is_word_fixed_top(priv, 0));
  if (pub == nullptr && (pub = EC_POINT_new(group)) == nullptr) return 0;
  if (!EC_POINT_mul(group, pub, priv, nullptr, nullptr, ctx)) return 0;
  key->priv_key = priv;
  key->pub_key = pub;
  count_change(key);
  ok = true;
  return 1;
}

// Needs the group, the private key and an allocated pub_key in place: the point is written into
// the existing object and none is made here.
int tsrl_ec_key_simple_generate_public_key(EC_KEY* key) {
  BN_CTX* ctx = BN_CTX_new_ex(key->libctx);
  if (ctx == nullptr) return 0;
  auto cleanup = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  return EC_POINT_mul(key->group, key->pub_key, key->priv_key, nullptr, nullptr, ctx);
}

// The private key is derived from ikm instead of drawn, so equal input on the same group gives an
// equal pair. On failure the private number is released, even one the key held before the call,
// while a public point stays allocated but is set to infinity.
int tsrl_ec_generate_key_dhkem(EC_KEY* key, const unsigned char* ikm, size_t ikmlen) {
  bool ok = false;
  auto on_fail = tsrl::scope_exit([&] {
    if (ok) return;
    BN_clear_free(key->priv_key);
    key->priv_key = nullptr;
    if (key->pub_key != nullptr) (void)EC_POINT_set_to_infinity(key->group, key->pub_key);
  });
  if (key->priv_key == nullptr && (key->priv_key = BN_secure_new()) == nullptr) return 0;
  if (tsrl_ec_dhkem_derive_private(key, key->priv_key, ikm, ikmlen) <= 0) return 0;
  if (key->pub_key == nullptr && (key->pub_key = EC_POINT_new(key->group)) == nullptr) return 0;
  BN_CTX* ctx = BN_CTX_new_ex(key->libctx);
  if (ctx == nullptr) return 0;
  auto free_ctx = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  if (!EC_POINT_mul(key->group, key->pub_key, key->priv_key, nullptr, nullptr, ctx)) return 0;
  count_change(key);
  ok = true;
  return 1;
}

// Infinity has no affine coordinates, so it is refused before they are read. Whether the point has
// the right order is left to tsrl_ec_key_public_check, which runs this first.
int tsrl_ec_key_public_check_quick(const EC_KEY* key, BN_CTX* ctx) {
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  const EC_GROUP* group = key->group;
  if (EC_POINT_is_at_infinity(group, key->pub_key))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  if (y == nullptr || !EC_POINT_get_affine_coordinates(group, key->pub_key, x, y, ctx)) return 0;
  bool in_range;
  // Prime-field coordinates must lie in 0 to p - 1. Binary ones are polynomials of degree below
  // the field's, so at degree 163 a coordinate has at most 163 bits.
  if (EC_GROUP_get_field_type(group) == kNidPrimeField) {
    const BIGNUM* p = group->field;
    in_range = !BN_is_negative(x) && !BN_is_negative(y) && BN_cmp(x, p) < 0 && BN_cmp(y, p) < 0;
  } else {
    const int degree = EC_GROUP_get_degree(group);
    in_range = BN_num_bits(x) <= degree && BN_num_bits(y) <= degree;
  }
  if (!in_range) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_COORDINATES_OUT_OF_RANGE);
  // The test can return a negative number on an internal error, which must not count as being on
  // the curve.
  if (EC_POINT_is_on_curve(group, key->pub_key, ctx) <= 0)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE);
  return 1;
}

int tsrl_ec_key_public_check(const EC_KEY* key, BN_CTX* ctx) {
  if (!tsrl_ec_key_public_check_quick(key, ctx)) return 0;
  const EC_GROUP* group = key->group;
  // A cofactor outside the bound would also make the order test below meaningless.
  if (!tsrl_ec_group_check_cofactor(group, ctx)) return 0;
  // With cofactor 1 the order covers the whole curve, so a point that passed the quick check needs
  // no multiplication to prove its order.
  if (BN_is_one(EC_GROUP_get0_cofactor(group))) return 1;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  // A zero order has to stop here: zero times any point is infinity, so the test below would
  // accept every point.
  if (order == nullptr || BN_is_zero(order))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_GROUP_ORDER);
  EC_POINT* point = EC_POINT_new(group);
  if (point == nullptr) return 0;
  auto free_point = tsrl::scope_exit([&] { EC_POINT_free(point); });
  // The group's own order number is public: the variable-time product is fine here.
  if (!EC_POINT_mul(group, point, nullptr, key->pub_key, order, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  // On a curve with cofactor 8 and an odd prime order n, a point of order 2 passes the quick
  // check, yet n times it is the point itself and not infinity, so it is refused here.
  if (!EC_POINT_is_at_infinity(group, point)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_WRONG_ORDER);
  return 1;
}

// Accepts 1 to order - 1: with order 7, both 1 and 6 pass, while 0, 7 and negative values fail.
int tsrl_ec_key_private_check(const EC_KEY* key) {
  if (key == nullptr || key->group == nullptr || key->priv_key == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  const BIGNUM* order = EC_GROUP_get0_order(key->group);
  if (order == nullptr || BN_cmp(key->priv_key, BN_value_one()) < 0 ||
      BN_cmp(key->priv_key, order) >= 0)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);
  return 1;
}

int tsrl_ec_key_pairwise_check(const EC_KEY* key, BN_CTX* ctx) {
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr ||
      key->priv_key == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  EC_POINT* point = EC_POINT_new(key->group);
  if (point == nullptr) return 0;
  auto free_point = tsrl::scope_exit([&] { EC_POINT_free(point); });
  if (!EC_POINT_mul(key->group, point, key->priv_key, nullptr, nullptr, ctx))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  // The comparison gives 0 for equal, 1 for different and a negative number on an error; refusing
  // anything but 0 keeps a failed comparison from passing as a match.
  if (EC_POINT_cmp(key->group, point, key->pub_key, ctx) != 0)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);
  return 1;
}

// The public check comes first and also rejects a key with no group or public point. A key without
// a private part passes on that alone; otherwise the cheap range test precedes the multiplication
// in the pairwise check.
int tsrl_ec_key_simple_check_key(const EC_KEY* key) {
  if (key == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  BN_CTX* ctx = BN_CTX_new_ex(key->libctx);
  if (ctx == nullptr) return 0;
  auto cleanup = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  if (!tsrl_ec_key_public_check(key, ctx)) return 0;
  if (key->priv_key != nullptr &&
      (!tsrl_ec_key_private_check(key) || !tsrl_ec_key_pairwise_check(key, ctx)))
    return 0;
  return 1;
}

// The length follows the order, not the key's value: 521 order bits give (521 + 7) / 8 = 66
// octets, with leading zeros for small values. A null buf asks for the size; 0 means no private
// key, a short buffer or a failed write.
size_t tsrl_ec_key_simple_priv2oct(const EC_KEY* key, unsigned char* buf, size_t len) {
  const size_t need = (static_cast<size_t>(EC_GROUP_order_bits(key->group)) + 7) / 8;
  if (key->priv_key == nullptr) return 0;
  if (buf == nullptr) return need;
  if (len < need) return 0;
  if (BN_bn2binpad(key->priv_key, buf, static_cast<int>(need)) != static_cast<int>(need))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  return need;
}

// The value is not compared with the order here; tsrl_ec_key_private_check does that. An existing
// private number is overwritten in place.
int tsrl_ec_key_simple_oct2priv(EC_KEY* key, const unsigned char* buf, size_t len) {
  if (key->priv_key == nullptr && (key->priv_key = BN_secure_new()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  // BN_bin2bn takes an int, so lengths that do not fit one are refused before the cast.
  if (len > 0x7fffffff || BN_bin2bn(buf, static_cast<int>(len), key->priv_key) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_BN_LIB);
  count_change(key);
  return 1;
}

extern "C" {

EC_KEY* EC_KEY_new(void) { return tsrl_ec_key_new_method_int(nullptr, nullptr, nullptr); }

EC_KEY* EC_KEY_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  return tsrl_ec_key_new_method_int(libctx, propq, nullptr);
}

EC_KEY* EC_KEY_new_method(ENGINE* engine) {
  return tsrl_ec_key_new_method_int(nullptr, nullptr, engine);
}

// The hook sees the group already attached to the key, unlike in EC_KEY_set_group, which asks
// before changing anything. A refusal frees key and group together.
EC_KEY* EC_KEY_new_by_curve_name_ex(TSRL_LIB_CTX* libctx, const char* propq, int nid) {
  EC_KEY* ret = EC_KEY_new_ex(libctx, propq);
  if (ret == nullptr) return nullptr;
  ret->group = EC_GROUP_new_by_curve_name_ex(libctx, propq, nid);
  if (ret->group == nullptr || !hook_agrees(ret->meth->set_group, ret, ret->group)) {
    EC_KEY_free(ret);
    return nullptr;
  }
  if (nid == NID_SM2) ret->flags |= EC_FLAG_SM2_RANGE;
  return ret;
}

EC_KEY* EC_KEY_new_by_curve_name(int nid) {
  return EC_KEY_new_by_curve_name_ex(nullptr, nullptr, nid);
}

// On the last reference the finish hook runs first, while the key is whole and the engine that may
// supply the hook is still held. keyfinish is reached through the group, so it must precede
// EC_GROUP_free. The private number and the struct are wiped as they are freed.
void EC_KEY_free(EC_KEY* key) {
  if (key == nullptr) return;
  if (tsrl::refcount_add(&key->references, -1) > 0) return;
  if (key->meth != nullptr && key->meth->finish != nullptr)
    tsrl::bridge::call(key->meth->finish, key);
  ENGINE_finish(key->engine);
  if (key->group != nullptr && key->group->meth->keyfinish != nullptr)
    key->group->meth->keyfinish(key);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_EC_KEY, key, &key->ex_data);
  EC_GROUP_free(key->group);
  EC_POINT_free(key->pub_key);
  BN_clear_free(key->priv_key);
  TSRL_free(key->propq);
  TSRL_clear_free(key, sizeof(*key));
}

// A live key goes from at least 1 to at least 2, so a result of 1 or less means no reference was
// held before the call, and 0 is returned.
int EC_KEY_up_ref(EC_KEY* key) { return tsrl::refcount_add(&key->references, 1) > 1 ? 1 : 0; }

// Not atomic: a null result can leave dest partly overwritten. The two must be different keys,
// since dest's group is freed before src's is read.
EC_KEY* EC_KEY_copy(EC_KEY* dest, const EC_KEY* src) {
  if (dest == nullptr || src == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  if (src->meth != dest->meth) {
    if (dest->meth->finish != nullptr) tsrl::bridge::call(dest->meth->finish, dest);
    if (dest->group != nullptr && dest->group->meth->keyfinish != nullptr)
      dest->group->meth->keyfinish(dest);
    if (!ENGINE_finish(dest->engine)) return nullptr;
    // Keeps a later EC_KEY_free of dest from releasing the engine a second time should the copy
    // stop halfway.
    dest->engine = nullptr;
  }
  dest->libctx = src->libctx;
  if (src->group != nullptr) {
    EC_GROUP_free(dest->group);
    dest->group = tsrl_ec_group_new_ex(src->libctx, src->propq, src->group->meth);
    if (dest->group == nullptr || !EC_GROUP_copy(dest->group, src->group)) return nullptr;
    if (src->pub_key != nullptr) {
      EC_POINT_free(dest->pub_key);
      dest->pub_key = EC_POINT_new(src->group);
      if (dest->pub_key == nullptr || !EC_POINT_copy(dest->pub_key, src->pub_key)) return nullptr;
    }
    if (src->priv_key != nullptr) {
      if (dest->priv_key == nullptr && (dest->priv_key = BN_new()) == nullptr) return nullptr;
      if (BN_copy(dest->priv_key, src->priv_key) == nullptr) return nullptr;
      if (src->group->meth->keycopy != nullptr && src->group->meth->keycopy(dest, src) == 0)
        return nullptr;
    }
  }
  dest->enc_flag = src->enc_flag;
  dest->conv_form = src->conv_form;
  dest->version = src->version;
  dest->flags = src->flags;
  if (!CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_EC_KEY, &dest->ex_data, &src->ex_data)) return nullptr;
  if (src->meth != dest->meth) {
    // dest needs an engine reference of its own, because each key gives one back in EC_KEY_free.
    if (src->engine != nullptr && !ENGINE_init(src->engine)) return nullptr;
    dest->meth = src->meth;
    dest->engine = src->engine;
  }
  if (src->meth->copy != nullptr && tsrl::bridge::call(src->meth->copy, dest, src) == 0)
    return nullptr;
  count_change(dest);
  return dest;
}

ENGINE* EC_KEY_get0_engine(const EC_KEY* key) { return key->engine; }
const EC_GROUP* EC_KEY_get0_group(const EC_KEY* key) { return key->group; }

// The caller keeps its group, as the key receives a duplicate. That is made before the old group
// is freed, so the key's own group may be passed in, unlike with tsrl_ec_key_set0_group.
int EC_KEY_set_group(EC_KEY* key, const EC_GROUP* group) {
  if (!hook_agrees(key->meth->set_group, key, group)) return 0;
  return install_group(key, EC_GROUP_dup(group));
}

const BIGNUM* EC_KEY_get0_private_key(const EC_KEY* key) { return key->priv_key; }

// The group must be set first, as its order gives the width of the stored number. The group
// method's hook and then the key method's can each refuse before that number is replaced.
int EC_KEY_set_private_key(EC_KEY* key, const BIGNUM* priv_key) {
  if (key->group == nullptr || key->group->meth == nullptr) return 0;
  const BIGNUM* order = EC_GROUP_get0_order(key->group);
  if (order == nullptr || BN_is_zero(order)) return 0;
  if (key->group->meth->set_private != nullptr && key->group->meth->set_private(key, priv_key) == 0)
    return 0;
  if (!hook_agrees(key->meth->set_private, key, priv_key)) return 0;
  // Null removes the stored private key; the return value is 0 although the removal took place.
  if (priv_key == nullptr) {
    BN_clear_free(key->priv_key);
    key->priv_key = nullptr;
    return 0;
  }
  BIGNUM* copy = BN_dup(priv_key);
  if (copy == nullptr) return 0;
  BN_set_flags(copy, BN_FLG_CONSTTIME);
  // Two words of headroom over the order, so later fixed-width arithmetic never reallocates.
  if (bn_wexpand(copy, order->top + 2) == nullptr) {
    BN_clear_free(copy);
    return 0;
  }
  // The old number goes once the copy is complete, so a failed allocation leaves the key as it
  // was.
  BN_clear_free(key->priv_key);
  key->priv_key = copy;
  count_change(key);
  return 1;
}

const EC_POINT* EC_KEY_get0_public_key(const EC_KEY* key) { return key->pub_key; }

// The old point is freed before the copy is made, so pub_key must not be the key's own point. A
// null point, or a key without a group, leaves no public key and returns 0.
int EC_KEY_set_public_key(EC_KEY* key, const EC_POINT* pub_key) {
  if (!hook_agrees(key->meth->set_public, key, pub_key)) return 0;
  EC_POINT_free(key->pub_key);
  key->pub_key =
      pub_key != nullptr && key->group != nullptr ? EC_POINT_dup(pub_key, key->group) : nullptr;
  count_change(key);
  return key->pub_key != nullptr ? 1 : 0;
}

// Sets the coordinates on a scratch point and reads them back. Over a prime field of 23, an x of
// 24 reduces to 1 and no longer equals the input, so the key is left untouched.
int EC_KEY_set_public_key_affine_coordinates(EC_KEY* key, BIGNUM* x, BIGNUM* y) {
  if (key == nullptr || key->group == nullptr || x == nullptr || y == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  BN_CTX* ctx = BN_CTX_new_ex(key->libctx);
  EC_POINT* point = ctx != nullptr ? EC_POINT_new(key->group) : nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    EC_POINT_free(point);
    BN_CTX_free(ctx);
  });
  if (point == nullptr) return 0;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* tx = BN_CTX_get(ctx);
  BIGNUM* ty = BN_CTX_get(ctx);
  if (ty == nullptr || !EC_POINT_set_affine_coordinates(key->group, point, x, y, ctx) ||
      !EC_POINT_get_affine_coordinates(key->group, point, tx, ty, ctx))
    return 0;
  // Coordinates that read back differently were not reduced: out of range.
  if (BN_cmp(x, tx) != 0 || BN_cmp(y, ty) != 0)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_COORDINATES_OUT_OF_RANGE);
  if (!EC_KEY_set_public_key(key, point)) return 0;
  // The key already holds the new point when the full check runs, so a failure here does not bring
  // back the earlier public key.
  return EC_KEY_check_key(key);
}

unsigned EC_KEY_get_enc_flags(const EC_KEY* key) { return key->enc_flag; }
void EC_KEY_set_enc_flags(EC_KEY* key, unsigned int flags) { key->enc_flag = flags; }

point_conversion_form_t EC_KEY_get_conv_form(const EC_KEY* key) {
  return static_cast<point_conversion_form_t>(key->conv_form);
}

// Written to the key and its group so that both agree; a group installed later keeps its own form.
void EC_KEY_set_conv_form(EC_KEY* key, point_conversion_form_t cform) {
  key->conv_form = cform;
  if (key->group != nullptr) EC_GROUP_set_point_conversion_form(key->group, cform);
}

void EC_KEY_set_asn1_flag(EC_KEY* key, int flag) {
  if (key->group != nullptr) EC_GROUP_set_asn1_flag(key->group, flag);
}

int EC_KEY_get_flags(const EC_KEY* key) { return key->flags; }

void EC_KEY_set_flags(EC_KEY* key, int flags) {
  key->flags |= flags;
  count_change(key);
}

void EC_KEY_clear_flags(EC_KEY* key, int flags) {
  key->flags &= ~flags;
  count_change(key);
}

int EC_KEY_precompute_mult(EC_KEY* key, BN_CTX* ctx) {
  if (key->group == nullptr) return 0;
  return EC_GROUP_precompute_mult(key->group, ctx);
}

int EC_KEY_decoded_from_explicit_params(const EC_KEY* key) {
  if (key == nullptr || key->group == nullptr) return -1;
  return key->group->decoded_from_explicit_params;
}

int EC_KEY_can_sign(const EC_KEY* eckey) {
  if (eckey->group == nullptr || eckey->group->meth == nullptr ||
      (eckey->group->meth->flags & kEcFlagsNoSign) != 0)
    return 0;
  return 1;
}

int EC_KEY_set_ex_data(EC_KEY* key, int idx, void* arg) {
  return CRYPTO_set_ex_data(&key->ex_data, idx, arg);
}

void* EC_KEY_get_ex_data(const EC_KEY* key, int idx) {
  return CRYPTO_get_ex_data(&key->ex_data, idx);
}

// Goes through the key's method, which an engine may supply, whereas tsrl_ec_key_gen uses the
// group's.
int EC_KEY_generate_key(EC_KEY* key) {
  if (key == nullptr || key->group == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  if (key->meth->keygen == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_OPERATION_NOT_SUPPORTED);
  const int ok = tsrl::bridge::call(key->meth->keygen, key);
  if (ok == 1) count_change(key);
  return ok;
}

int EC_KEY_check_key(const EC_KEY* key) {
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  if (key->group->meth->keycheck == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return key->group->meth->keycheck(key);
}

size_t EC_KEY_key2buf(const EC_KEY* key, point_conversion_form_t form, unsigned char** pbuf,
                      BN_CTX* ctx) {
  if (key == nullptr || key->pub_key == nullptr || key->group == nullptr) return 0;
  return EC_POINT_point2buf(key->group, key->pub_key, form, pbuf, ctx);
}

int EC_KEY_oct2key(EC_KEY* key, const unsigned char* buf, size_t len, BN_CTX* ctx) {
  if (key == nullptr || key->group == nullptr) return 0;
  if (key->pub_key == nullptr && (key->pub_key = EC_POINT_new(key->group)) == nullptr) return 0;
  if (!EC_POINT_oct2point(key->group, key->pub_key, buf, len, ctx)) return 0;
  // Methods flagged as custom curves leave conv_form untouched; for the others a leading 0x03
  // gives 2 and 0x04 gives 4.
  count_change(key);
  // The first octet names the form (the hybrid bit kept, the parity bit dropped).
  if ((key->group->meth->flags & kEcFlagsCustomCurve) == 0) key->conv_form = buf[0] & ~1;
  return 1;
}

size_t EC_KEY_priv2oct(const EC_KEY* key, unsigned char* buf, size_t len) {
  if (key->group == nullptr || key->group->meth == nullptr) return 0;
  if (key->group->meth->priv2oct == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return key->group->meth->priv2oct(key, buf, len);
}

int EC_KEY_oct2priv(EC_KEY* key, const unsigned char* buf, size_t len) {
  if (key->group == nullptr || key->group->meth == nullptr) return 0;
  if (key->group->meth->oct2priv == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  const int ok = key->group->meth->oct2priv(key, buf, len);
  if (ok == 1) count_change(key);
  return ok;
}

// Asks for the length first, then fills a buffer of that size, which the caller must free. The
// caller's pointer is written on success only.
size_t EC_KEY_priv2buf(const EC_KEY* eckey, unsigned char** pbuf) {
  const size_t len = EC_KEY_priv2oct(eckey, nullptr, 0);
  if (len == 0) return 0;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(len));
  if (buf == nullptr) return 0;
  if (EC_KEY_priv2oct(eckey, buf, len) == 0) {
    // Wiped before release, since a failed write may have left part of the private key in it.
    TSRL_clear_free(buf, len);
    return 0;
  }
  *pbuf = buf;
  return len;
}

}  // extern "C"
