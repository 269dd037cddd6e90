// Groups from and to parameter arrays: by curve name or from explicit values (recognised as a
// built-in curve when they are one), and the encoding settings a parameter array can change.
#include "crypto/ec/ec_local.h"
#include "internal/ec_backend.h"
#include "internal/ec_curves.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/o_str.h"

namespace {

// Inclusive limit: 661 bits passes and 662 is refused. Prime fields are measured on p before a
// group is built, binary fields on the finished group's degree.
constexpr int kMaxFieldBits = 661;

// With the plain string type data is the text itself; with the pointer type the getter fetches the
// address of the text. A null pointer or an unknown name ends as nid 0 and raises the
// invalid-curve error, while a wrong type returns null with no error raised here.
EC_GROUP* group_new_from_name(const TSRL_PARAM* p, TSRL_LIB_CTX* libctx, const char* propq) {
  const char* name = nullptr;
  if (p->data_type == TSRL_PARAM_UTF8_STRING) {
    if (p->data == nullptr) return nullptr;
    name = static_cast<const char*>(p->data);
  } else if (p->data_type != TSRL_PARAM_UTF8_PTR || !TSRL_PARAM_get_utf8_ptr(p, &name)) {
    return nullptr;
  }
  const int nid = name != nullptr ? tsrl_ec_curve_name2nid(name) : 0;
  if (nid == 0) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_CURVE);
  return EC_GROUP_new_by_curve_name_ex(libctx, propq, nid);
}

// Builds the curve first and then lays the array's settings over it, so a point-format, encoding
// or seed entry wins over what the built-in curve brings.
EC_GROUP* named_from_params(const TSRL_PARAM params[], const TSRL_PARAM* name, TSRL_LIB_CTX* libctx,
                            const char* propq) {
  EC_GROUP* group = group_new_from_name(name, libctx, propq);
  if (group == nullptr) return nullptr;
  auto fail = tsrl::scope_exit([&] { EC_GROUP_free(group); });
  if (!tsrl_ec_group_set_params(group, params)) return nullptr;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "decoded-from-explicit")) {
    int decoded = 0;
    if (!TSRL_PARAM_get_int(p, &decoded))
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_WRONG_CURVE_PARAMETERS);
    // Folded to 0 or 1: 5 is stored as 1, -1 as 0.
    group->decoded_from_explicit_params = decoded > 0 ? 1 : 0;
  }
  fail.release();
  return group;
}

// The value has to land in the object bn points to, since &bn is the address of this function's
// own copy of the pointer. A missing entry and an unreadable one give the same reason code.
bool read_bn(const TSRL_PARAM params[], const char* key, BIGNUM* bn, int reason) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  if (p == nullptr || !TSRL_PARAM_get_BN(p, &bn)) return TSRL_FAIL(false, ERR_LIB_EC, reason);
  return true;
}

// Explicit values matching a built-in curve give that curve, still written explicitly.
EC_GROUP* to_named(EC_GROUP* group, const EC_POINT* point, const BIGNUM* order,
                   TSRL_LIB_CTX* libctx, const char* propq, BN_CTX* ctx) {
  // The caller tells three results apart by pointer: group itself when no built-in curve matches,
  // a new group when one does, null on an error. group is not freed here in any case.
  const bool had_seed = group->seed != nullptr;
  EC_GROUP* dup = EC_GROUP_dup(group);
  auto drop = tsrl::scope_exit([&] { EC_GROUP_free(dup); });
  // The lookup runs on a duplicate without seed or given cofactor, so the match does not hinge on
  // them and the caller's group stays intact if there is none.
  if (dup == nullptr || EC_GROUP_set_seed(dup, nullptr, 0) != 1 ||
      !EC_GROUP_set_generator(dup, point, order, nullptr))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_NAMED_GROUP_CONVERSION);
  const int nid = tsrl_ec_curve_nid_from_params(dup, ctx);
  if (nid < 0) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_NAMED_GROUP_CONVERSION);
  if (nid == 0) return group;
  EC_GROUP* named = EC_GROUP_new_by_curve_name_ex(libctx, propq, nid);
  if (named == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_NAMED_GROUP_CONVERSION);
  EC_GROUP_set_asn1_flag(named, TSRL_EC_EXPLICIT_CURVE);
  // When the input had no seed, the curve's own is dropped, so writing the group out explicitly
  // does not add one.
  if (!had_seed) (void)EC_GROUP_set_seed(named, nullptr, 0);
  return named;
}

EC_GROUP* explicit_from_params(const TSRL_PARAM params[], TSRL_LIB_CTX* libctx, const char* propq) {
  BN_CTX* ctx = BN_CTX_new_ex(libctx);
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  auto end_ctx = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* p = BN_CTX_get(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* order = BN_CTX_get(ctx);
  // After one failed BN_CTX_get the later ones fail too, so testing the last number covers all
  // four.
  if (order == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);

  const TSRL_PARAM* ft = TSRL_PARAM_locate_const(params, "field-type");
  if (ft == nullptr || ft->data_type != TSRL_PARAM_UTF8_STRING || ft->data == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_FIELD);
  const auto* field_type = static_cast<const char*>(ft->data);
  bool prime;
  if (TESSREL_strcasecmp(field_type, "prime-field") == 0)
    prime = true;
  else if (TESSREL_strcasecmp(field_type, "characteristic-two-field") == 0)
    prime = false;
  else
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_UNSUPPORTED_FIELD);
  if (!read_bn(params, "a", a, EC_R_INVALID_A) || !read_bn(params, "b", b, EC_R_INVALID_B) ||
      !read_bn(params, "p", p, EC_R_INVALID_P))
    return nullptr;

  EC_GROUP* group = nullptr;
  int field_bits = 0;
  if (prime) {
    // The sign needs its own test because the bit count ignores it: -7 would measure 3 bits. The
    // size test follows before any group is built, so an oversized p costs no field setup.
    if (BN_is_negative(p) || BN_is_zero(p)) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_P);
    field_bits = BN_num_bits(p);
    if (field_bits > kMaxFieldBits) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_FIELD_TOO_LARGE);
    group = EC_GROUP_new_curve_GFp(p, a, b, ctx);
  } else {
    group = EC_GROUP_new_curve_GF2m(p, a, b, nullptr);
    // The degree is read from the finished group, so the limit is tested afterwards. The group is
    // freed by hand because the guard below is not yet in place.
    if (group != nullptr && (field_bits = EC_GROUP_get_degree(group)) > kMaxFieldBits) {
      EC_GROUP_free(group);
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_FIELD_TOO_LARGE);
    }
  }
  if (group == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  EC_POINT* point = nullptr;
  // Captures by reference, so it acts on the values at exit: point is a temporary and is freed on
  // success too, while group is freed unless it was set to null before the return.
  auto fail = tsrl::scope_exit([&] {
    EC_GROUP_free(group);
    EC_POINT_free(point);
  });

  if (const TSRL_PARAM* s = TSRL_PARAM_locate_const(params, "seed")) {
    if (s->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_SEED);
    (void)EC_GROUP_set_seed(group, static_cast<const unsigned char*>(s->data), s->data_size);
  }
  const TSRL_PARAM* g = TSRL_PARAM_locate_const(params, "generator");
  if (g == nullptr || g->data_type != TSRL_PARAM_OCTET_STRING || g->data == nullptr ||
      g->data_size == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_GENERATOR);
  const auto* gen = static_cast<const unsigned char*>(g->data);
  if ((point = EC_POINT_new(group)) == nullptr) return nullptr;
  // Clears the parity bit of the leading octet to leave the form: 0x02 and 0x03 give 2, 0x04 gives
  // 4, 0x07 gives 6. The size test above ensures there is an octet to read.
  group->asn1_form = gen[0] & ~1;
  if (!EC_POINT_oct2point(group, point, gen, g->data_size, ctx))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_GENERATOR);
  const TSRL_PARAM* o = TSRL_PARAM_locate_const(params, "order");
  // The number of points on a curve can slightly exceed the field size, so an order one bit longer
  // than the field is allowed: with 256 field bits, 257 passes and 258 is refused.
  if (o == nullptr || !TSRL_PARAM_get_BN(o, &order) || BN_is_negative(order) || BN_is_zero(order) ||
      BN_num_bits(order) > field_bits + 1)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_GROUP_ORDER);
  BIGNUM* cofactor = nullptr;
  if (const TSRL_PARAM* c = TSRL_PARAM_locate_const(params, "cofactor")) {
    if ((cofactor = BN_CTX_get(ctx)) == nullptr || !TSRL_PARAM_get_BN(c, &cofactor))
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_COFACTOR);
  }
  if (!EC_GROUP_set_generator(group, point, order, cofactor))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_GENERATOR);

  EC_GROUP* named = to_named(group, point, order, libctx, propq, ctx);
  if (named == nullptr) return nullptr;
  // No built-in curve matched, so there is no name to write: an encoding entry asking for the
  // named form is refused.
  if (named == group) {
    if (const TSRL_PARAM* e = TSRL_PARAM_locate_const(params, "encoding")) {
      int encoding = 0;
      if (!tsrl_ec_encoding_param2id(e, &encoding) || encoding == TSRL_EC_NAMED_CURVE)
        return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_ENCODING);
    }
    group->asn1_flag = TSRL_EC_EXPLICIT_CURVE;
  } else {
    EC_GROUP_free(group);
    group = named;
  }
  // Set for a matched built-in curve as well, so EC_KEY_decoded_from_explicit_params still reports
  // how the group arrived.
  group->decoded_from_explicit_params = 1;
  EC_GROUP* ret = group;
  group = nullptr;
  return ret;
}

}  // namespace

// Absent entries leave the group's setting as it is. Settings are applied one after the other, so
// a failure on the seed leaves a new form and encoding in place; named_from_params drops the whole
// group in that case.
int tsrl_ec_group_set_params(EC_GROUP* group, const TSRL_PARAM params[]) {
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "point-format")) {
    int form = 0;
    if (!tsrl_ec_pt_format_param2id(p, &form)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_FORM);
    EC_GROUP_set_point_conversion_form(group, static_cast<point_conversion_form_t>(form));
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "encoding")) {
    int encoding = 0;
    if (!tsrl_ec_encoding_param2id(p, &encoding))
      return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_FORM);
    EC_GROUP_set_asn1_flag(group, encoding);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "seed")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_SEED);
    if (EC_GROUP_set_seed(group, static_cast<const unsigned char*>(p->data), p->data_size) == 0)
      return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_SEED);
  }
  return 1;
}

extern "C" {

EC_GROUP* EC_GROUP_new_from_params(const TSRL_PARAM params[], TSRL_LIB_CTX* libctx,
                                   const char* propq) {
  // A name takes precedence: when it is present, the p, a, b and generator entries are not read.
  if (const TSRL_PARAM* name = TSRL_PARAM_locate_const(params, "group"))
    return named_from_params(params, name, libctx, propq);
  return explicit_from_params(params, libctx, propq);
}

TSRL_PARAM* EC_GROUP_to_params(const EC_GROUP* group, TSRL_LIB_CTX* libctx, const char* propq,
                               BN_CTX* bnctx) {
  if (group == nullptr) return nullptr;
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  if (bld == nullptr) return nullptr;
  tsrl::ec::Pool pool(bnctx, libctx);
  unsigned char* genbuf = nullptr;
  // Runs after the frame closes and before the pool goes. genbuf has to last until
  // TSRL_PARAM_BLD_to_param has built the array, so it is freed at exit and not right after the
  // call that fills it.
  auto drop = tsrl::scope_exit([&] {
    TSRL_PARAM_BLD_free(bld);
    TSRL_free(genbuf);
  });
  if (pool.get() == nullptr) return nullptr;
  tsrl::bn::CtxFrame frame(pool.get());
  if (!tsrl_ec_group_todata(group, bld, nullptr, libctx, propq, pool.get(), &genbuf))
    return nullptr;
  return TSRL_PARAM_BLD_to_param(bld);
}

}  // extern "C"
