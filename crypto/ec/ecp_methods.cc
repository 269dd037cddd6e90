// The three prime-field method tables. They share the simple routines and differ in the group
// set-up and the field arithmetic, and carry the same key, ECDH and ECDSA routines.
#include "crypto/ec/ec_local.h"
#include "internal/ecdsa.h"

namespace {

// The simple table; the other two replace the slots they name.
constexpr EC_METHOD kSimple = {
    .flags = kEcFlagsDefaultOct,
    .field_type = kNidPrimeField,
    .group_init = tsrl_ec_GFp_simple_group_init,
    .group_finish = tsrl_ec_GFp_simple_group_finish,
    .group_clear_finish = tsrl_ec_GFp_simple_group_clear_finish,
    .group_copy = tsrl_ec_GFp_simple_group_copy,
    .group_set_curve = tsrl_ec_GFp_simple_group_set_curve,
    .group_get_curve = tsrl_ec_GFp_simple_group_get_curve,
    .group_get_degree = tsrl_ec_GFp_simple_group_get_degree,
    .group_order_bits = tsrl_ec_group_simple_order_bits,
    .group_check_discriminant = tsrl_ec_GFp_simple_group_check_discriminant,
    .point_init = tsrl_ec_GFp_simple_point_init,
    .point_finish = tsrl_ec_GFp_simple_point_finish,
    .point_clear_finish = tsrl_ec_GFp_simple_point_clear_finish,
    .point_copy = tsrl_ec_GFp_simple_point_copy,
    .point_set_to_infinity = tsrl_ec_GFp_simple_point_set_to_infinity,
    .point_set_affine_coordinates = tsrl_ec_GFp_simple_point_set_affine_coordinates,
    .point_get_affine_coordinates = tsrl_ec_GFp_simple_point_get_affine_coordinates,
    .point_set_compressed_coordinates = nullptr,
    .point2oct = nullptr,
    .oct2point = nullptr,
    .add = tsrl_ec_GFp_simple_add,
    .dbl = tsrl_ec_GFp_simple_dbl,
    .invert = tsrl_ec_GFp_simple_invert,
    .is_at_infinity = tsrl_ec_GFp_simple_is_at_infinity,
    .is_on_curve = tsrl_ec_GFp_simple_is_on_curve,
    .point_cmp = tsrl_ec_GFp_simple_cmp,
    .make_affine = tsrl_ec_GFp_simple_make_affine,
    .points_make_affine = tsrl_ec_GFp_simple_points_make_affine,
    .mul = nullptr,
    .precompute_mult = nullptr,
    .have_precompute_mult = nullptr,
    .field_mul = tsrl_ec_GFp_simple_field_mul,
    .field_sqr = tsrl_ec_GFp_simple_field_sqr,
    .field_div = nullptr,
    .field_inv = tsrl_ec_GFp_simple_field_inv,
    .field_encode = nullptr,
    .field_decode = nullptr,
    .field_set_to_one = nullptr,
    .priv2oct = tsrl_ec_key_simple_priv2oct,
    .oct2priv = tsrl_ec_key_simple_oct2priv,
    .set_private = nullptr,
    .keygen = tsrl_ec_key_simple_generate_key,
    .keycheck = tsrl_ec_key_simple_check_key,
    .keygenpub = tsrl_ec_key_simple_generate_public_key,
    .keycopy = nullptr,
    .keyfinish = nullptr,
    .ecdh_compute_key = tsrl_ecdh_simple_compute_key,
    .ecdsa_sign_setup = tsrl_ecdsa_simple_sign_setup,
    .ecdsa_sign_sig = tsrl_ecdsa_simple_sign_sig,
    .ecdsa_verify_sig = tsrl_ecdsa_simple_verify_sig,
    .field_inverse_mod_ord = nullptr,
    .blind_coordinates = tsrl_ec_GFp_simple_blind_coordinates,
    .ladder_pre = tsrl_ec_GFp_simple_ladder_pre,
    .ladder_step = tsrl_ec_GFp_simple_ladder_step,
    .ladder_post = tsrl_ec_GFp_simple_ladder_post,
    .group_full_init = nullptr,
};

// Starts from the simple table and overwrites eleven slots, so a slot not named here keeps the
// simple routine. The five group slots depend on each other: group_init nulls field_data1 and
// field_data2, set_curve fills them, copy duplicates them, and the two finish routines free them.
// Putting a simple routine back in one of these places would leak the Montgomery data or leave
// pointers unset.
constexpr EC_METHOD make_mont() {
  EC_METHOD m = kSimple;
  m.group_init = tsrl_ec_GFp_mont_group_init;
  m.group_finish = tsrl_ec_GFp_mont_group_finish;
  m.group_clear_finish = tsrl_ec_GFp_mont_group_clear_finish;
  m.group_copy = tsrl_ec_GFp_mont_group_copy;
  m.group_set_curve = tsrl_ec_GFp_mont_group_set_curve;
  // The product, square and inverse have to change together with the encoding below. A Montgomery
  // product divides by R, so it gives a right result just for operands that carry the factor R.
  m.field_mul = tsrl_ec_GFp_mont_field_mul;
  m.field_sqr = tsrl_ec_GFp_mont_field_sqr;
  m.field_inv = tsrl_ec_GFp_mont_field_inv;
  // These three slots are null in the simple table. curve_rhs tests field_decode against null to
  // learn whether group->a and group->b are encoded, so a method that stores plain residues has to
  // leave it null.
  m.field_encode = tsrl_ec_GFp_mont_field_encode;
  m.field_decode = tsrl_ec_GFp_mont_field_decode;
  m.field_set_to_one = tsrl_ec_GFp_mont_field_set_to_one;
  return m;
}

// The extra state of this method is one function pointer, field_mod_func, which owns no memory.
// That is why the simple group_init and finish routines stay, while copy and set_curve are
// replaced to carry and choose the pointer.
constexpr EC_METHOD make_nist() {
  EC_METHOD m = kSimple;
  m.group_copy = tsrl_ec_GFp_nist_group_copy;
  m.group_set_curve = tsrl_ec_GFp_nist_group_set_curve;
  // The encode and decode slots stay null because elements are plain residues; inversion also
  // stays with the simple routine.
  m.field_mul = tsrl_ec_GFp_nist_field_mul;
  m.field_sqr = tsrl_ec_GFp_nist_field_sqr;
  return m;
}

// Both tables are built while compiling, so no start-up code runs and no other static initialiser
// can see them half filled.
constexpr EC_METHOD kMont = make_mont();
constexpr EC_METHOD kNist = make_nist();

}  // namespace

extern "C" {

// Callers get the address of a constant table with static storage: it stays valid for the whole
// run and must not be freed.
const EC_METHOD* EC_GFp_simple_method(void) { return &kSimple; }
const EC_METHOD* EC_GFp_mont_method(void) { return &kMont; }
const EC_METHOD* EC_GFp_nist_method(void) { return &kNist; }

}  // extern "C"
