// The elliptic-curve module's records and curve-method table, shared by its files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/bn.h"
#include "internal/object_ids.h"
#include "tessrel/bio.h"
#include "tessrel/ec.h"

// A built-in curve's constant values (the curve table's records).
struct EC_CURVE_DATA;

// Method flags.
inline constexpr int kEcFlagsDefaultOct = 0x1;   // generic octet conversions by field type
inline constexpr int kEcFlagsCustomCurve = 0x2;  // the group has no order and cofactor numbers
inline constexpr int kEcFlagsNoSign = 0x4;       // keys of the curve cannot sign

// Field-type NIDs.
inline constexpr int kNidPrimeField = NID_prime_field;
inline constexpr int kNidCharTwoField = NID_characteristic_two_field;
inline constexpr int kNidTpBasis = NID_tpBasis;
inline constexpr int kNidPpBasis = NID_ppBasis;

// Kinds of precomputation a group holds.
inline constexpr int kPctNone = 0;
inline constexpr int kPctEc = 6;

// The curve-method table: 57 slots in a fixed order. An empty slot is null.
struct ec_method_st {
  int flags;
  int field_type;
  int (*group_init)(EC_GROUP*);
  void (*group_finish)(EC_GROUP*);
  void (*group_clear_finish)(EC_GROUP*);
  int (*group_copy)(EC_GROUP*, const EC_GROUP*);
  int (*group_set_curve)(EC_GROUP*, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX*);
  int (*group_get_curve)(const EC_GROUP*, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX*);
  int (*group_get_degree)(const EC_GROUP*);
  int (*group_order_bits)(const EC_GROUP*);
  int (*group_check_discriminant)(const EC_GROUP*, BN_CTX*);
  int (*point_init)(EC_POINT*);
  void (*point_finish)(EC_POINT*);
  void (*point_clear_finish)(EC_POINT*);
  int (*point_copy)(EC_POINT*, const EC_POINT*);
  int (*point_set_to_infinity)(const EC_GROUP*, EC_POINT*);
  int (*point_set_affine_coordinates)(const EC_GROUP*, EC_POINT*, const BIGNUM* x, const BIGNUM* y,
                                      BN_CTX*);
  int (*point_get_affine_coordinates)(const EC_GROUP*, const EC_POINT*, BIGNUM* x, BIGNUM* y,
                                      BN_CTX*);
  int (*point_set_compressed_coordinates)(const EC_GROUP*, EC_POINT*, const BIGNUM* x, int y_bit,
                                          BN_CTX*);
  size_t (*point2oct)(const EC_GROUP*, const EC_POINT*, point_conversion_form_t form,
                      unsigned char* buf, size_t len, BN_CTX*);
  int (*oct2point)(const EC_GROUP*, EC_POINT*, const unsigned char* buf, size_t len, BN_CTX*);
  int (*add)(const EC_GROUP*, EC_POINT* r, const EC_POINT* a, const EC_POINT* b, BN_CTX*);
  int (*dbl)(const EC_GROUP*, EC_POINT* r, const EC_POINT* a, BN_CTX*);
  int (*invert)(const EC_GROUP*, EC_POINT*, BN_CTX*);
  int (*is_at_infinity)(const EC_GROUP*, const EC_POINT*);
  int (*is_on_curve)(const EC_GROUP*, const EC_POINT*, BN_CTX*);
  int (*point_cmp)(const EC_GROUP*, const EC_POINT* a, const EC_POINT* b, BN_CTX*);
  int (*make_affine)(const EC_GROUP*, EC_POINT*, BN_CTX*);
  int (*points_make_affine)(const EC_GROUP*, size_t num, EC_POINT* points[], BN_CTX*);
  int (*mul)(const EC_GROUP*, EC_POINT* r, const BIGNUM* scalar, size_t num,
             const EC_POINT* points[], const BIGNUM* scalars[], BN_CTX*);
  int (*precompute_mult)(EC_GROUP*, BN_CTX*);
  int (*have_precompute_mult)(const EC_GROUP*);
  int (*field_mul)(const EC_GROUP*, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX*);
  int (*field_sqr)(const EC_GROUP*, BIGNUM* r, const BIGNUM* a, BN_CTX*);
  int (*field_div)(const EC_GROUP*, BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX*);
  int (*field_inv)(const EC_GROUP*, BIGNUM* r, const BIGNUM* a, BN_CTX*);
  int (*field_encode)(const EC_GROUP*, BIGNUM* r, const BIGNUM* a, BN_CTX*);
  int (*field_decode)(const EC_GROUP*, BIGNUM* r, const BIGNUM* a, BN_CTX*);
  int (*field_set_to_one)(const EC_GROUP*, BIGNUM* r, BN_CTX*);
  size_t (*priv2oct)(const EC_KEY*, unsigned char* buf, size_t len);
  int (*oct2priv)(EC_KEY*, const unsigned char* buf, size_t len);
  int (*set_private)(EC_KEY*, const BIGNUM* priv_key);
  int (*keygen)(EC_KEY*);
  int (*keycheck)(const EC_KEY*);
  int (*keygenpub)(EC_KEY*);
  int (*keycopy)(EC_KEY* dest, const EC_KEY* src);
  void (*keyfinish)(EC_KEY*);
  int (*ecdh_compute_key)(unsigned char** pout, size_t* poutlen, const EC_POINT* pub_key,
                          const EC_KEY* ecdh);
  int (*ecdsa_sign_setup)(EC_KEY*, BN_CTX*, BIGNUM** kinvp, BIGNUM** rp);
  ECDSA_SIG* (*ecdsa_sign_sig)(const unsigned char* dgst, int dgst_len, const BIGNUM* kinv,
                               const BIGNUM* r, EC_KEY*);
  int (*ecdsa_verify_sig)(const unsigned char* dgst, int dgst_len, const ECDSA_SIG* sig, EC_KEY*);
  int (*field_inverse_mod_ord)(const EC_GROUP*, BIGNUM* r, const BIGNUM* x, BN_CTX*);
  int (*blind_coordinates)(const EC_GROUP*, EC_POINT*, BN_CTX*);
  int (*ladder_pre)(const EC_GROUP*, EC_POINT* r, EC_POINT* s, EC_POINT* p, BN_CTX*);
  int (*ladder_step)(const EC_GROUP*, EC_POINT* r, EC_POINT* s, EC_POINT* p, BN_CTX*);
  int (*ladder_post)(const EC_GROUP*, EC_POINT* r, EC_POINT* s, EC_POINT* p, BN_CTX*);
  int (*group_full_init)(EC_GROUP*, const EC_CURVE_DATA*);
};

// The fast reduction of the NIST method: r = a mod field.
using tsrl_ec_field_mod_fn = int (*)(BIGNUM* r, const BIGNUM* a, const BIGNUM* field, BN_CTX*);

struct ec_group_st {
  const EC_METHOD* meth;
  EC_POINT* generator;  // null until EC_GROUP_set_generator
  BIGNUM* order;        // null for a custom-curve method
  BIGNUM* cofactor;     // zero: unknown
  int curve_name;       // NID, 0 for none
  int asn1_flag;        // TSRL_EC_EXPLICIT_CURVE or TSRL_EC_NAMED_CURVE
  int decoded_from_explicit_params;
  int asn1_form;  // point_conversion_form_t of the encoded generator
  unsigned char* seed;
  uint32_t seed_len;
  // The fields below, down to field_mod_func, belong to the curve method.
  BIGNUM* field;  // p, or the reduction polynomial of a characteristic-two field
  int poly[6];    // exponents of that polynomial, decreasing, ended by 0 then -1
  BIGNUM* a;      // coefficients in the method's representation
  BIGNUM* b;
  int a_is_minus3;
  void* field_data1;  // Montgomery method: the field's BN_MONT_CTX
  void* field_data2;  // Montgomery method: one in Montgomery form (a BIGNUM)
  tsrl_ec_field_mod_fn field_mod_func;
  BN_MONT_CTX* mont_data;  // arithmetic modulo the order; present exactly when it is odd
  int pre_comp_type;
  EC_PRE_COMP* pre_comp;
  TSRL_LIB_CTX* libctx;
  char* propq;
};

struct ec_point_st {
  const EC_METHOD* meth;
  int curve_name;
  BIGNUM* X;
  BIGNUM* Y;
  BIGNUM* Z;
  int Z_is_one;
};

// The generator's table of odd multiples, block by block (shared by reference count).
struct ec_pre_comp_st {
  const EC_GROUP* group;
  uint32_t blocksize;
  uint32_t numblocks;
  uint32_t w;
  EC_POINT** points;  // num points, then null
  uint32_t num;
  int references;
};

// Creation with a library context and property query.
EC_GROUP* tsrl_ec_group_new_ex(TSRL_LIB_CTX* libctx, const char* propq, const EC_METHOD* meth);
[[nodiscard]] int tsrl_ec_group_simple_order_bits(const EC_GROUP* group);
// x^-1 modulo the order for an x in [1, n), in constant time in x. The built-in inverses leave
// the result at the order's word length (its top words may be zero): a secret's own length is
// never measured.
[[nodiscard]] int tsrl_ec_group_do_inverse_ord(const EC_GROUP* group, BIGNUM* res, const BIGNUM* x,
                                               BN_CTX* ctx);

// A point belongs to a group: the same method and no clash of curve names.
[[nodiscard]] bool tsrl_ec_point_is_compat(const EC_POINT* point, const EC_GROUP* group);
[[nodiscard]] int tsrl_ec_point_blind_coordinates(const EC_GROUP* group, EC_POINT* p, BN_CTX* ctx);

// The key-level operation table: 15 words in a fixed order.
struct ec_key_method_st {
  const char* name;
  int32_t flags;  // kEcKeyMethodDynamic: made by EC_KEY_METHOD_new
  int (*init)(EC_KEY*);
  void (*finish)(EC_KEY*);
  int (*copy)(EC_KEY* dest, const EC_KEY* src);
  int (*set_group)(EC_KEY*, const EC_GROUP*);
  int (*set_private)(EC_KEY*, const BIGNUM*);
  int (*set_public)(EC_KEY*, const EC_POINT*);
  int (*keygen)(EC_KEY*);
  int (*compute_key)(unsigned char** psec, size_t* pseclen, const EC_POINT* pub_key,
                     const EC_KEY* ecdh);
  int (*sign)(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
              unsigned int* siglen, const BIGNUM* kinv, const BIGNUM* r, EC_KEY*);
  int (*sign_setup)(EC_KEY*, BN_CTX*, BIGNUM** kinvp, BIGNUM** rp);
  ECDSA_SIG* (*sign_sig)(const unsigned char* dgst, int dgst_len, const BIGNUM* in_kinv,
                         const BIGNUM* in_r, EC_KEY*);
  int (*verify)(int type, const unsigned char* dgst, int dgst_len, const unsigned char* sigbuf,
                int sig_len, EC_KEY*);
  int (*verify_sig)(const unsigned char* dgst, int dgst_len, const ECDSA_SIG* sig, EC_KEY*);
};
inline constexpr int32_t kEcKeyMethodDynamic = 0x1;

struct ec_key_st {
  const EC_KEY_METHOD* meth;
  ENGINE* engine;
  int32_t version;
  EC_GROUP* group;
  EC_POINT* pub_key;
  BIGNUM* priv_key;
  uint32_t enc_flag;
  int32_t conv_form;  // point_conversion_form_t
  int32_t references;
  int32_t flags;
  CRYPTO_EX_DATA ex_data;
  TSRL_LIB_CTX* libctx;
  char* propq;
  int32_t dirty_cnt;
};

EC_KEY* tsrl_ec_key_new_method_int(TSRL_LIB_CTX* libctx, const char* propq, ENGINE* engine);
// A new key holding the selected parts of src (0x01 private scalar, 0x02 public point, 0x04
// domain parameters, 0x80 the encoding settings), or null.
EC_KEY* tsrl_ec_key_dup(const EC_KEY* src, int selection);
// Prints a key: kind 0 with its private scalar, 1 public only, 2 the domain parameters only.
int tsrl_ec_key_print(BIO* bp, const EC_KEY* key, int off, int kind);
TSRL_LIB_CTX* tsrl_ec_key_get_libctx(const EC_KEY* key);
const char* tsrl_ec_key_get0_propq(const EC_KEY* key);
void tsrl_ec_key_set0_libctx(EC_KEY* key, TSRL_LIB_CTX* libctx);
// EC_KEY_set_group for a group the caller built for the key: the key takes it, no copy is made.
// The group is freed on failure too.
[[nodiscard]] int tsrl_ec_key_set0_group(EC_KEY* key, EC_GROUP* group);
[[nodiscard]] int tsrl_ec_key_gen(EC_KEY* key);
[[nodiscard]] int tsrl_ec_key_simple_generate_key(EC_KEY* key);
[[nodiscard]] int tsrl_ec_key_simple_generate_public_key(EC_KEY* key);
[[nodiscard]] int tsrl_ec_key_simple_check_key(const EC_KEY* key);
[[nodiscard]] int tsrl_ec_key_public_check_quick(const EC_KEY* key, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_key_public_check(const EC_KEY* key, BN_CTX* ctx);
// A cofactor the parameters carry (0: none) must fit Hasse's bound with the order,
// |h·n - (q + 1)| <= 2·sqrt(q) (SEC 1 section 3.1.1.2.1); else "invalid cofactor".
[[nodiscard]] int tsrl_ec_group_check_cofactor(const EC_GROUP* group, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_key_private_check(const EC_KEY* key);
[[nodiscard]] int tsrl_ec_key_pairwise_check(const EC_KEY* key, BN_CTX* ctx);
size_t tsrl_ec_key_simple_priv2oct(const EC_KEY* key, unsigned char* buf, size_t len);
[[nodiscard]] int tsrl_ec_key_simple_oct2priv(EC_KEY* key, const unsigned char* buf, size_t len);
[[nodiscard]] int tsrl_ecdh_compute_key(unsigned char** psec, size_t* pseclen,
                                        const EC_POINT* pub_key, const EC_KEY* ecdh);
[[nodiscard]] int tsrl_ecdh_simple_compute_key(unsigned char** psec, size_t* pseclen,
                                               const EC_POINT* pub_key, const EC_KEY* ecdh);
[[nodiscard]] int tsrl_ecdh_kdf_X9_63(unsigned char* out, size_t outlen, const unsigned char* Z,
                                      size_t Zlen, const unsigned char* sinfo, size_t sinfolen,
                                      const EVP_MD* md, TSRL_LIB_CTX* libctx, const char* propq);

namespace tsrl::ec {

// The caller's pool, or one made for the scope (for the group's library context) when the
// caller gave none.
class Pool {
 public:
  Pool(BN_CTX* given, TSRL_LIB_CTX* libctx, bool secure = false) : ctx_(given), own_(nullptr) {
    if (ctx_ == nullptr)
      ctx_ = own_ = secure ? BN_CTX_secure_new_ex(libctx) : BN_CTX_new_ex(libctx);
  }
  ~Pool() { BN_CTX_free(own_); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  BN_CTX* get() const { return ctx_; }
  bool made() const { return own_ != nullptr; }

 private:
  BN_CTX* ctx_;
  BN_CTX* own_;
};

// Field-representation conversions: the method's encoder or decoder when it has one, else a
// copy.
[[nodiscard]] inline int field_encode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                      BN_CTX* ctx) {
  if (group->meth->field_encode != nullptr) return group->meth->field_encode(group, r, a, ctx);
  return BN_copy(r, a) != nullptr;
}
[[nodiscard]] inline int field_decode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                      BN_CTX* ctx) {
  if (group->meth->field_decode != nullptr) return group->meth->field_decode(group, r, a, ctx);
  return BN_copy(r, a) != nullptr;
}
// The representation of one.
[[nodiscard]] inline int field_one(const EC_GROUP* group, BIGNUM* r, BN_CTX* ctx) {
  if (group->meth->field_set_to_one != nullptr) return group->meth->field_set_to_one(group, r, ctx);
  return BN_set_word(r, 1);
}

}  // namespace tsrl::ec

// The simple prime-field routines, shared by the three prime-field tables.
[[nodiscard]] int tsrl_ec_GFp_simple_group_init(EC_GROUP* group);
void tsrl_ec_GFp_simple_group_finish(EC_GROUP* group);
void tsrl_ec_GFp_simple_group_clear_finish(EC_GROUP* group);
[[nodiscard]] int tsrl_ec_GFp_simple_group_copy(EC_GROUP* dest, const EC_GROUP* src);
[[nodiscard]] int tsrl_ec_GFp_simple_group_set_curve(EC_GROUP* group, const BIGNUM* p,
                                                     const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_group_get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a,
                                                     BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_group_get_degree(const EC_GROUP* group);
[[nodiscard]] int tsrl_ec_GFp_simple_group_check_discriminant(const EC_GROUP* group, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_point_init(EC_POINT* point);
void tsrl_ec_GFp_simple_point_finish(EC_POINT* point);
void tsrl_ec_GFp_simple_point_clear_finish(EC_POINT* point);
[[nodiscard]] int tsrl_ec_GFp_simple_point_copy(EC_POINT* dest, const EC_POINT* src);
[[nodiscard]] int tsrl_ec_GFp_simple_point_set_to_infinity(const EC_GROUP* group, EC_POINT* point);
[[nodiscard]] int tsrl_ec_GFp_simple_set_Jprojective_coordinates_GFp(const EC_GROUP* group,
                                                                     EC_POINT* point,
                                                                     const BIGNUM* x,
                                                                     const BIGNUM* y,
                                                                     const BIGNUM* z, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_get_Jprojective_coordinates_GFp(const EC_GROUP* group,
                                                                     const EC_POINT* point,
                                                                     BIGNUM* x, BIGNUM* y,
                                                                     BIGNUM* z, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_point_set_affine_coordinates(const EC_GROUP* group,
                                                                  EC_POINT* point, const BIGNUM* x,
                                                                  const BIGNUM* y, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_point_get_affine_coordinates(const EC_GROUP* group,
                                                                  const EC_POINT* point, BIGNUM* x,
                                                                  BIGNUM* y, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_add(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a,
                                         const EC_POINT* b, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_dbl(const EC_GROUP* group, EC_POINT* r, const EC_POINT* a,
                                         BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_invert(const EC_GROUP* group, EC_POINT* point, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_is_at_infinity(const EC_GROUP* group, const EC_POINT* point);
[[nodiscard]] int tsrl_ec_GFp_simple_is_on_curve(const EC_GROUP* group, const EC_POINT* point,
                                                 BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_cmp(const EC_GROUP* group, const EC_POINT* a,
                                         const EC_POINT* b, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_make_affine(const EC_GROUP* group, EC_POINT* point,
                                                 BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_points_make_affine(const EC_GROUP* group, size_t num,
                                                        EC_POINT* points[], BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                               const BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                               BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_field_inv(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                               BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_blind_coordinates(const EC_GROUP* group, EC_POINT* p,
                                                       BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_ladder_pre(const EC_GROUP* group, EC_POINT* r, EC_POINT* s,
                                                EC_POINT* p, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_ladder_step(const EC_GROUP* group, EC_POINT* r, EC_POINT* s,
                                                 EC_POINT* p, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_ladder_post(const EC_GROUP* group, EC_POINT* r, EC_POINT* s,
                                                 EC_POINT* p, BN_CTX* ctx);

// The Montgomery and NIST methods' own group and field routines.
[[nodiscard]] int tsrl_ec_GFp_mont_group_init(EC_GROUP* group);
void tsrl_ec_GFp_mont_group_finish(EC_GROUP* group);
void tsrl_ec_GFp_mont_group_clear_finish(EC_GROUP* group);
[[nodiscard]] int tsrl_ec_GFp_mont_group_copy(EC_GROUP* dest, const EC_GROUP* src);
[[nodiscard]] int tsrl_ec_GFp_mont_group_set_curve(EC_GROUP* group, const BIGNUM* p,
                                                   const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_mont_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                             const BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_mont_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                             BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_mont_field_inv(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                             BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_mont_field_encode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                                BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_mont_field_decode(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                                BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_mont_field_set_to_one(const EC_GROUP* group, BIGNUM* r, BN_CTX* ctx);
// The affine coordinates of a point with secret coordinates (a shared point): an affine point of
// the Montgomery method is decoded at the field's word length, its top words possibly zero, so
// that no normalisation measures them; other points as EC_POINT_get_affine_coordinates gives.
[[nodiscard]] int tsrl_ec_point_get_affine_coordinates_fixed_top(const EC_GROUP* group,
                                                                 const EC_POINT* point, BIGNUM* x,
                                                                 BIGNUM* y, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_nist_group_copy(EC_GROUP* dest, const EC_GROUP* src);
[[nodiscard]] int tsrl_ec_GFp_nist_group_set_curve(EC_GROUP* group, const BIGNUM* p,
                                                   const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_nist_field_mul(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                             const BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_nist_field_sqr(const EC_GROUP* group, BIGNUM* r, const BIGNUM* a,
                                             BN_CTX* ctx);

// Scalar multiplication (the generic paths).
[[nodiscard]] int tsrl_ec_wNAF_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* scalar,
                                   size_t num, const EC_POINT* points[], const BIGNUM* scalars[],
                                   BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_scalar_mul_ladder(const EC_GROUP* group, EC_POINT* r,
                                            const BIGNUM* scalar, const EC_POINT* point,
                                            BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_wNAF_precompute_mult(EC_GROUP* group, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_wNAF_have_precompute_mult(const EC_GROUP* group);

// Octets of prime-field points.
[[nodiscard]] int tsrl_ec_GFp_simple_set_compressed_coordinates(const EC_GROUP* group,
                                                                EC_POINT* point, const BIGNUM* x,
                                                                int y_bit, BN_CTX* ctx);
[[nodiscard]] size_t tsrl_ec_GFp_simple_point2oct(const EC_GROUP* group, const EC_POINT* point,
                                                  point_conversion_form_t form, unsigned char* buf,
                                                  size_t len, BN_CTX* ctx);
[[nodiscard]] int tsrl_ec_GFp_simple_oct2point(const EC_GROUP* group, EC_POINT* point,
                                               const unsigned char* buf, size_t len, BN_CTX* ctx);
