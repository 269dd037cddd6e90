// The point object and the public point functions: each checks that the method has the slot
// and that every point belongs to the group, then hands the work to the method.
#include "crypto/ec/ec_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"

namespace {

// Creates, copies, releases and computes on curve points through the EC_METHOD table that the
// group and each point both refer to. EC_POINT_new stamps a point with its group's method and
// curve name, and later calls compare that stamp before a slot touches the point's data. Where
// both tests exist the slot test comes first, so a missing slot is reported even when the points
// mismatch too. Copying and releasing need no group, because they use the point's own method.
[[nodiscard]] int no_slot() { return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED); }
[[nodiscard]] int incompatible() { return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS); }

// Folds the test over the points from left to right and stops at the first mismatch, so one
// foreign point among several is enough to refuse the call.
template <typename... P>
[[nodiscard]] bool all_compat(const EC_GROUP* group, const P*... points) {
  return (tsrl_ec_point_is_compat(points, group) && ...);
}

}  // namespace

// The method has to match outright, since it decides how the coordinates are stored. A curve_name
// of 0 matches anything: a point with 0 passes for groups 415 and 714 alike, while a point with
// 415 is refused by group 714.
bool tsrl_ec_point_is_compat(const EC_POINT* point, const EC_GROUP* group) {
  return group->meth == point->meth && (group->curve_name == 0 || point->curve_name == 0 ||
                                        group->curve_name == point->curve_name);
}

// Blinding is optional: a method without the slot yields 1, not the error a missing slot raises
// elsewhere, so callers can treat 0 as a real failure.
int tsrl_ec_point_blind_coordinates(const EC_GROUP* group, EC_POINT* p, BN_CTX* ctx) {
  if (group->meth->blind_coordinates == nullptr) return 1;
  return group->meth->blind_coordinates(group, p, ctx);
}

extern "C" {

EC_POINT* EC_POINT_new(const EC_GROUP* group) {
  if (group == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  if (group->meth->point_init == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  // Zeroed memory makes every field that point_init does not set start as null or 0.
  auto* point = static_cast<EC_POINT*>(TSRL_zalloc(sizeof(EC_POINT)));
  if (point == nullptr) return nullptr;
  point->meth = group->meth;
  point->curve_name = group->curve_name;
  // A point whose init failed is not passed to point_finish; only the structure itself is
  // released.
  if (!group->meth->point_init(point)) {
    TSRL_free(point);
    return nullptr;
  }
  return point;
}

// The slot releases what the method attached to the point, so it has to run before the structure
// that holds those pointers is freed.
void EC_POINT_free(EC_POINT* point) {
  if (point == nullptr) return;
  if (point->meth->point_finish != nullptr) point->meth->point_finish(point);
  TSRL_free(point);
}

void EC_POINT_clear_free(EC_POINT* point) {
  if (point == nullptr) return;
  // Without a clearing slot the plain one still releases the method's data; the structure itself
  // is wiped in either case.
  if (point->meth->point_clear_finish != nullptr)
    point->meth->point_clear_finish(point);
  else if (point->meth->point_finish != nullptr)
    point->meth->point_finish(point);
  TSRL_clear_free(point, sizeof(*point));
}

int EC_POINT_copy(EC_POINT* dest, const EC_POINT* src) {
  if (dest->meth->point_copy == nullptr) return no_slot();
  // The same rule as tsrl_ec_point_is_compat, applied between two points: equal methods, and equal
  // names unless one of them is 0.
  if (dest->meth != src->meth ||
      (dest->curve_name != src->curve_name && dest->curve_name != 0 && src->curve_name != 0))
    return incompatible();
  // Self-copy succeeds early, so point_copy does not see the same object as source and
  // destination.
  if (dest == src) return 1;
  return dest->meth->point_copy(dest, src);
}

// The new point takes its method from group, not from src, so the copy fails and the new point is
// freed when src belongs to another method. A null src gives null without an error being raised.
EC_POINT* EC_POINT_dup(const EC_POINT* src, const EC_GROUP* group) {
  if (src == nullptr) return nullptr;
  EC_POINT* point = EC_POINT_new(group);
  if (point == nullptr) return nullptr;
  if (!EC_POINT_copy(point, src)) {
    EC_POINT_free(point);
    return nullptr;
  }
  return point;
}

const EC_METHOD* EC_POINT_method_of(const EC_POINT* point) { return point->meth; }

int EC_POINT_set_to_infinity(const EC_GROUP* group, EC_POINT* point) {
  if (group->meth->point_set_to_infinity == nullptr) return no_slot();
  // Only the method is compared here; curve names play no part.
  if (group->meth != point->meth) return incompatible();
  return group->meth->point_set_to_infinity(group, point);
}

int EC_POINT_set_affine_coordinates(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                    const BIGNUM* y, BN_CTX* ctx) {
  if (group->meth->point_set_affine_coordinates == nullptr) return no_slot();
  if (!all_compat(group, point)) return incompatible();
  if (!group->meth->point_set_affine_coordinates(group, point, x, y, ctx)) return 0;
  // The check needs the coordinates already stored in the point, so it runs after the setter, and
  // a refused point is not put back to its former value. Both 0 (off the curve) and a negative
  // result (check failed) end in the error.
  if (EC_POINT_is_on_curve(group, point, ctx) <= 0)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE);
  return 1;
}

int EC_POINT_get_affine_coordinates(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                    BIGNUM* y, BN_CTX* ctx) {
  if (group->meth->point_get_affine_coordinates == nullptr) return no_slot();
  if (!all_compat(group, point)) return incompatible();
  // Infinity has no affine x and y, so it is refused before the method is asked to convert it.
  if (EC_POINT_is_at_infinity(group, point))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_POINT_AT_INFINITY);
  return group->meth->point_get_affine_coordinates(group, point, x, y, ctx);
}

// The GFp and GF2m names share one implementation: the group's method already knows its field, so
// neither name checks the field type.
int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                        const BIGNUM* y, BN_CTX* ctx) {
  return EC_POINT_set_affine_coordinates(group, point, x, y, ctx);
}
int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                        BIGNUM* y, BN_CTX* ctx) {
  return EC_POINT_get_affine_coordinates(group, point, x, y, ctx);
}
int EC_POINT_set_affine_coordinates_GF2m(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                         const BIGNUM* y, BN_CTX* ctx) {
  return EC_POINT_set_affine_coordinates(group, point, x, y, ctx);
}
int EC_POINT_get_affine_coordinates_GF2m(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                         BIGNUM* y, BN_CTX* ctx) {
  return EC_POINT_get_affine_coordinates(group, point, x, y, ctx);
}

int EC_POINT_add(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, const EC_POINT* b,
                 BN_CTX* ctx) {
  if (group->meth->add == nullptr) return no_slot();
  if (!all_compat(group, r, a, b)) return incompatible();
  return group->meth->add(group, r, a, b, ctx);
}

int EC_POINT_dbl(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a, BN_CTX* ctx) {
  if (group->meth->dbl == nullptr) return no_slot();
  if (!all_compat(group, r, a)) return incompatible();
  return group->meth->dbl(group, r, a, ctx);
}

int EC_POINT_invert(const EC_GROUP* group, EC_POINT* a, BN_CTX* ctx) {
  if (group->meth->invert == nullptr) return no_slot();
  if (!all_compat(group, a)) return incompatible();
  return group->meth->invert(group, a, ctx);
}

int EC_POINT_is_at_infinity(const EC_GROUP* group, const EC_POINT* point) {
  if (group->meth->is_at_infinity == nullptr) return no_slot();
  if (!all_compat(group, point)) return incompatible();
  return group->meth->is_at_infinity(group, point);
}

int EC_POINT_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx) {
  if (group->meth->is_on_curve == nullptr) return no_slot();
  if (!all_compat(group, point)) return incompatible();
  return group->meth->is_on_curve(group, point, ctx);
}

// Errors give -1, since 0 stands for equal points and the 0 of no_slot or incompatible would read
// as a match.
int EC_POINT_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* ctx) {
  if (group->meth->point_cmp == nullptr) {
    ERR_raise(ERR_LIB_EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return -1;
  }
  if (!all_compat(group, a, b)) {
    ERR_raise(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS);
    return -1;
  }
  return group->meth->point_cmp(group, a, b, ctx);
}

int EC_POINT_make_affine(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx) {
  if (group->meth->make_affine == nullptr) return no_slot();
  if (!all_compat(group, point)) return incompatible();
  return group->meth->make_affine(group, point, ctx);
}

int EC_POINTs_make_affine(const EC_GROUP* group, size_t num, EC_POINT* points[], BN_CTX* ctx) {
  if (group->meth->points_make_affine == nullptr) return no_slot();
  // The whole array is checked before the method starts, so a mismatch at any index leaves every
  // point unconverted.
  for (size_t i = 0; i < num; ++i)
    if (!tsrl_ec_point_is_compat(points[i], group)) return incompatible();
  return group->meth->points_make_affine(group, num, points, ctx);
}

}  // extern "C"
