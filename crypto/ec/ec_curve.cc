// The built-in named curves: a group from a curve NID, the listing, the match of an arbitrary
// group against the table, and groups from explicit field values.
#include <atomic>
#include <cstring>

#include "crypto/ec/ec_curve_local.h"
#include "crypto/ec/ec_local.h"
#include "internal/bn.h"
#include "internal/ec_curves.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/scope_exit.h"
#include "tessrel/asn1.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

#include "ec_curves.inc"

// Turns curve NIDs into groups, and groups back into NIDs, over one constant table. group_from_row
// does the building: EC_GROUP_new_by_curve_name_ex runs it on every call with a known NID, while
// tsrl_ec_group_new_named_from_cache copies a prototype that cached_group keeps per row.
// tsrl_ec_curve_nid_from_params goes the other way, writing a group's six values in the record
// layout and comparing bytes. The assertion ties the table's length to the constant that sizes the
// cache and bounds the listing.
static_assert(sizeof(kCurveTable) / sizeof(kCurveTable[0]) == tsrl::ec::kBuiltinCurves);

// The result points into kCurveTable itself, which lets cached_group work out the row's index by
// subtraction.
const EC_CURVE_TABLE_ENTRY* find_row(int nid) {
  if (nid <= 0) return nullptr;
  for (const auto& row : kCurveTable)
    if (row.nid == nid) return &row;
  return nullptr;
}

// The record's six numbers follow its seed, each param_len bytes.
const unsigned char* record_value(const EC_CURVE_DATA* data, int index) {
  // With a 20-byte seed and 32-byte values, x (index 3) starts at 20 + 3 * 32 = 116.
  return data->bytes + data->seed_len + index * data->param_len;
}

// Rounds up to whole bytes: 521 bits give (521 + 7) / 8 = 66.
int num_bytes(const BIGNUM* v) { return (BN_num_bits(v) + 7) / 8; }

// The order must stay that of the record, since the enumerators serve as indices into the record
// and into the v array of the parameter match.
enum RecordValue { kP, kA, kB, kX, kY, kOrder };

[[nodiscard]] bool read_value(const EC_CURVE_DATA* data, RecordValue which, BIGNUM* out) {
  return BN_bin2bn(record_value(data, which), data->param_len, out) != nullptr;
}

struct BnOwner {
  void operator()(BIGNUM* b) const { BN_free(b); }
};

// Builds the group of a table row; errors are recorded as they happen, the caller adds
// "unknown group".
EC_GROUP* group_from_row(TSRL_LIB_CTX* libctx, const char* propq, const EC_CURVE_TABLE_ENTRY& row) {
  const EC_CURVE_DATA* data = row.data;
  EC_GROUP* group = nullptr;
  // The guard captures the pointer by reference, so it frees whatever group holds at exit. Each
  // success path moves the pointer to done and nulls group first, which turns the guard into a
  // no-op.
  auto free_group = tsrl::scope_exit([&] { EC_GROUP_free(group); });
  if (row.meth != nullptr) {
    const EC_METHOD* meth = row.meth();
    group = tsrl_ec_group_new_ex(libctx, propq, meth);
    if (group == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
    // A method with a full initialiser loads the whole record itself, so only the name is left to
    // set and the generic steps below are skipped.
    if (meth->group_full_init != nullptr) {
      if (!meth->group_full_init(group, data)) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
      EC_GROUP_set_curve_name(group, row.nid);
      EC_GROUP* done = group;
      group = nullptr;
      return done;
    }
  }
  BN_CTX* ctx = BN_CTX_new_ex(libctx);
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  auto free_ctx = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* p = BN_CTX_get(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* order = BN_CTX_get(ctx);
  BIGNUM* cofactor = BN_CTX_get(ctx);
  // Once BN_CTX_get fails, its later calls fail too, so testing the last number covers all seven.
  if (cofactor == nullptr || !read_value(data, kP, p) || !read_value(data, kA, a) ||
      !read_value(data, kB, b))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  // A group exists here only when the row named a method without a full initialiser; otherwise the
  // field type picks the constructor.
  if (group != nullptr) {
    if (!group->meth->group_set_curve(group, p, a, b, ctx))
      return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  } else {
    group = data->field_type == kNidPrimeField ? EC_GROUP_new_curve_GFp(p, a, b, ctx)
                                               : EC_GROUP_new_curve_GF2m(p, a, b, ctx);
    if (group == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  }
  // Setting the name also resets the ASN.1 flag to the named-curve form, so it has to come before
  // the flag is read and perhaps cleared below.
  EC_GROUP_set_curve_name(group, row.nid);
  EC_POINT* generator = EC_POINT_new(group);
  if (generator == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  auto free_generator = tsrl::scope_exit([&] { EC_POINT_free(generator); });
  if (!read_value(data, kX, x) || !read_value(data, kY, y))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  // The setter also checks that the generator is on the curve.
  if (!EC_POINT_set_affine_coordinates(group, generator, x, y, ctx))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!read_value(data, kOrder, order) || !BN_set_word(cofactor, data->cofactor))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  // The setter copies the point and the numbers, so the guard and the context frame can release
  // theirs afterwards.
  if (!EC_GROUP_set_generator(group, generator, order, cofactor))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  if (data->seed_len != 0 &&
      !EC_GROUP_set_seed(group, data->bytes, static_cast<size_t>(data->seed_len)))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  if (EC_GROUP_get_asn1_flag(group) == 1) {
    // A curve without an object identifier (the Oakley groups) is always written with
    // explicit parameters.
    ASN1_OBJECT* obj = OBJ_nid2obj(row.nid);
    if (obj == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_OBJ_LIB);
    if (OBJ_length(obj) == 0) EC_GROUP_set_asn1_flag(group, 0);
    ASN1_OBJECT_free(obj);
  }
  EC_GROUP* done = group;
  group = nullptr;
  return done;
}

// Each row's group built once per opener, never handed out: certificate keys are copied from it
// instead of being built again. Published by compare-and-swap, read-only once published, freed
// at the library's clean-up.
struct CurveCache {
  // Indexed by the row's position in kCurveTable; a slot is null until the first request for its
  // curve.
  EC_GROUP* groups[tsrl::ec::kBuiltinCurves];
};
TSRL_OPENER_STATIC(CurveCache, g_curve_cache, CurveCache{});

const EC_GROUP* cached_group(const EC_CURVE_TABLE_ENTRY& row) {
  std::atomic_ref<EC_GROUP*> slot(g_curve_cache->groups[&row - kCurveTable]);
  // The acquire load pairs with the releasing exchange below: a task that sees the pointer also
  // sees the finished group behind it.
  EC_GROUP* group = slot.load(std::memory_order_acquire);
  if (group != nullptr) return group;
  // Built without a library context or property query, because the prototype serves callers with
  // different ones.
  EC_GROUP* made = group_from_row(nullptr, nullptr, row);
  if (made == nullptr) return nullptr;
  // The exchange succeeds only while the slot is still null, so two tasks that build the same
  // curve at once end up sharing one prototype.
  if (!slot.compare_exchange_strong(group, made, std::memory_order_acq_rel)) {
    EC_GROUP_free(made);  // another task published first; group now holds its copy
    return group;
  }
  return made;
}

}  // namespace

EC_GROUP* tsrl_ec_group_new_named_from_cache(TSRL_LIB_CTX* libctx, const char* propq, int nid) {
  const EC_CURVE_TABLE_ENTRY* row = find_row(nid);
  const EC_GROUP* proto = row != nullptr ? cached_group(*row) : nullptr;
  // An unknown NID and a failed build are reported alike; row is known to be non-null past this
  // point.
  if (proto == nullptr) {
    ERR_raise_data(ERR_LIB_EC, EC_R_UNKNOWN_GROUP, "name=%s", OBJ_nid2sn(nid));
    return nullptr;
  }
  // What a fresh build holds: the caller's context, and its property query only where the row
  // has a method of its own.
  EC_GROUP* group =
      tsrl_ec_group_new_ex(libctx, row->meth != nullptr ? propq : nullptr, proto->meth);
  if (group == nullptr) return nullptr;
  if (!EC_GROUP_copy(group, proto)) {
    EC_GROUP_free(group);
    return nullptr;
  }
  // EC_GROUP_copy has just overwritten the context with the prototype's null, so the caller's is
  // put back after the copy and not before.
  group->libctx = libctx;
  return group;
}

// Writes the slots without atomics, so no other task may be using the cache by then. Nulling them
// makes a second call harmless.
void tsrl_ec_curve_cache_free() {
  for (EC_GROUP*& group : g_curve_cache->groups) {
    EC_GROUP_free(group);
    group = nullptr;
  }
}

extern "C" {

EC_GROUP* EC_GROUP_new_by_curve_name_ex(TSRL_LIB_CTX* libctx, const char* propq, int nid) {
  const EC_CURVE_TABLE_ENTRY* row = find_row(nid);
  EC_GROUP* group = row != nullptr ? group_from_row(libctx, propq, *row) : nullptr;
  if (group == nullptr) ERR_raise_data(ERR_LIB_EC, EC_R_UNKNOWN_GROUP, "name=%s", OBJ_nid2sn(nid));
  return group;
}

EC_GROUP* EC_GROUP_new_by_curve_name(int nid) {
  return EC_GROUP_new_by_curve_name_ex(nullptr, nullptr, nid);
}

// The return value is the full table size whatever was written, so a first call with a null array
// tells how much room is needed. With room for 10 rows, 10 are filled and 82 is still returned.
size_t EC_get_builtin_curves(EC_builtin_curve* r, size_t nitems) {
  constexpr size_t kCount = tsrl::ec::kBuiltinCurves;
  if (r != nullptr && nitems != 0) {
    const size_t n = nitems < kCount ? nitems : kCount;
    for (size_t i = 0; i < n; ++i) {
      r[i].nid = kCurveTable[i].nid;
      r[i].comment = kCurveTable[i].comment;
    }
  }
  return kCount;
}

}  // extern "C"

// Returns the NID of the first matching row, 0 when none matches, and -1 when memory runs out or a
// value cannot be read, which includes a group without a generator.
int tsrl_ec_curve_nid_from_params(const EC_GROUP* group, BN_CTX* ctx) {
  const int curve_name = EC_GROUP_get_curve_name(group);
  const int field_type = EC_GROUP_get_field_type(group);
  const unsigned char* seed = EC_GROUP_get0_seed(group);
  const size_t seed_len = EC_GROUP_get_seed_len(group);
  const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
  tsrl::bn::CtxFrame frame(ctx);
  const int order_len = num_bytes(EC_GROUP_get0_order(group));
  const int field_len = num_bytes(EC_GROUP_get0_field(group));
  // Values are padded to the wider of order and field: a 160-bit field with a 161-bit order gives
  // 20 and 21 bytes, so len is 21.
  const int len = order_len > field_len ? order_len : field_len;
  unsigned char* params = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len) * 6));
  if (params == nullptr) return -1;
  auto free_params = tsrl::scope_exit([&] { TSRL_free(params); });
  BIGNUM* v[6];
  for (auto& n : v)
    if ((n = BN_CTX_get(ctx)) == nullptr) return -1;
  const EC_POINT* generator = EC_GROUP_get0_generator(group);
  if (generator == nullptr || !EC_GROUP_get_curve(group, v[kP], v[kA], v[kB], ctx) ||
      !EC_POINT_get_affine_coordinates(group, generator, v[kX], v[kY], ctx) ||
      !EC_GROUP_get_order(group, v[kOrder], ctx))
    return -1;
  // Left-padding with zeros gives the records' big-endian layout, so that equal numbers are also
  // equal bytes.
  for (int i = 0; i < 6; ++i)
    if (BN_bn2binpad(v[i], params + i * len, len) < 0) return -1;
  for (const auto& row : kCurveTable) {
    const EC_CURVE_DATA* data = row.data;
    if (data->field_type != field_type || data->param_len != len) continue;
    // A named group can match only its own row. An unnamed one takes the first row with its
    // values, even if several rows share a record.
    if (curve_name > 0 && curve_name != row.nid) continue;
    // A zero cofactor means unknown and rules no row out.
    if (!BN_is_zero(cofactor) && !BN_is_word(cofactor, data->cofactor)) continue;
    // A seed only decides when both sides have one.
    if (data->seed_len != 0 && seed_len != 0 &&
        (static_cast<size_t>(data->seed_len) != seed_len ||
         std::memcmp(data->bytes, seed, seed_len) != 0))
      continue;
    // One comparison spans p, a, b, x, y and the order, which lie back to back on both sides; the
    // seed in front is left out.
    if (std::memcmp(record_value(data, kP), params, static_cast<size_t>(len) * 6) == 0)
      return row.nid;
  }
  return 0;
}
