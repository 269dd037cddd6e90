/* Elliptic curves: groups, points, curve methods, point encodings and scalar multiplication. */
#ifndef TESSREL_EC_H
#define TESSREL_EC_H

#include <stddef.h>

#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These types are incomplete here, so a caller can hold pointers to them but can't take their
   size, assign them or place them on the stack; objects come from the creating and decoding
   functions below. EVP_PKEY and EC_KEY_METHOD are declared again in engine.h, which C11 and C++
   accept because both typedefs name the same struct. Changing a tag in one header alone breaks a
   source that includes both. */
typedef struct ec_method_st EC_METHOD;
typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;
typedef struct ec_key_st EC_KEY;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct ECDSA_SIG_st ECDSA_SIG;
typedef struct ec_pre_comp_st EC_PRE_COMP;

/* How a point is written as octets; the value is the first octet's form (its lowest bit is the
 * y-bit). */
typedef enum {
  /* Carries x and one bit for y. Over a prime field the first octet is 2 for an even y and 2 | 1 =
     3 for an odd one; with 32-octet coordinates the encoding takes 1 + 32 = 33 octets. */
  POINT_CONVERSION_COMPRESSED = 2,
  /* Carries both coordinates and leaves the y-bit clear, so the first octet is exactly 4. With
     32-octet coordinates the length is 1 + 32 + 32 = 65 octets. */
  POINT_CONVERSION_UNCOMPRESSED = 4,
  /* Carries both coordinates and the y-bit too, so the first octet is 6 or 7 and the bit has to
     agree with the y that follows. */
  POINT_CONVERSION_HYBRID = 6
} point_conversion_form_t;

/* Parameter encoding of a group: explicit values or the curve's name. */
#define TSRL_EC_EXPLICIT_CURVE 0
/* The explicit choice is 0 and can't be found with a bit test, since flag & TSRL_EC_EXPLICIT_CURVE
   is 0 whatever the flag holds. Test for this value instead. */
#define TSRL_EC_NAMED_CURVE 1

/* Reasons of library 16 (ERR_LIB_EC). */
#include "tessrel/ec_reasons.h"

/* The built-in prime-field methods. */
const EC_METHOD *EC_GFp_simple_method(void);
/* Montgomery reduction works with a power-of-two radix and so needs an odd modulus, which a prime
   above 2 satisfies. */
const EC_METHOD *EC_GFp_mont_method(void);
/* The NIST primes are sums and differences of a few powers of two, such as 2^192 - 2^64 - 1, which
   lets a product be reduced by additions and subtractions. A general prime lacks that shape. */
const EC_METHOD *EC_GFp_nist_method(void);

/* Groups. */
EC_GROUP *EC_GROUP_new(const EC_METHOD *meth);
void EC_GROUP_free(EC_GROUP *group);
void EC_GROUP_clear_free(EC_GROUP *group);
/* The int result can't hand back a new object, so dst has to exist before the call; EC_GROUP_dup
   is the form that returns a new group. */
int EC_GROUP_copy(EC_GROUP *dst, const EC_GROUP *src);
EC_GROUP *EC_GROUP_dup(const EC_GROUP *src);
const EC_METHOD *EC_GROUP_method_of(const EC_GROUP *group);
int EC_METHOD_get_field_type(const EC_METHOD *meth);
int EC_GROUP_get_field_type(const EC_GROUP *group);
/* The order n is the smallest positive multiple that takes the generator to infinity, and the
   cofactor is the number of curve points divided by n. For example y^2 = x^3 + x + 1 over the
   field of 23 elements has 28 points, so a generator of order 7 has cofactor 4. The generator is a
   point on the curve, so the curve values have to be set first. */
int EC_GROUP_set_generator(EC_GROUP *group, const EC_POINT *generator, const BIGNUM *order,
                           const BIGNUM *cofactor);
/* The result points to const, which EC_POINT_free doesn't accept without a cast: it is for
   reading, and a caller who needs a point to change takes a copy with EC_POINT_dup. */
const EC_POINT *EC_GROUP_get0_generator(const EC_GROUP *group);
BN_MONT_CTX *EC_GROUP_get_mont_data(const EC_GROUP *group);
int EC_GROUP_get_order(const EC_GROUP *group, BIGNUM *order, BN_CTX *ctx);
const BIGNUM *EC_GROUP_get0_order(const EC_GROUP *group);
/* Size scalars by this and coordinates by EC_GROUP_get_degree, as the two can differ: secp160r1
   has a 160-bit field but a 161-bit order, so a coordinate fits in 20 octets and a scalar needs
   21. */
int EC_GROUP_order_bits(const EC_GROUP *group);
int EC_GROUP_get_cofactor(const EC_GROUP *group, BIGNUM *cofactor, BN_CTX *ctx);
const BIGNUM *EC_GROUP_get0_cofactor(const EC_GROUP *group);
void EC_GROUP_set_curve_name(EC_GROUP *group, int nid);
int EC_GROUP_get_curve_name(const EC_GROUP *group);
const BIGNUM *EC_GROUP_get0_field(const EC_GROUP *group);
void EC_GROUP_set_asn1_flag(EC_GROUP *group, int flag);
int EC_GROUP_get_asn1_flag(const EC_GROUP *group);
void EC_GROUP_set_point_conversion_form(EC_GROUP *group, point_conversion_form_t form);
point_conversion_form_t EC_GROUP_get_point_conversion_form(const EC_GROUP *group);
unsigned char *EC_GROUP_get0_seed(const EC_GROUP *group);
size_t EC_GROUP_get_seed_len(const EC_GROUP *group);
size_t EC_GROUP_set_seed(EC_GROUP *group, const unsigned char *seed, size_t len);
/* The values are read according to the group's kind of field: p is the prime of a prime field, or
   the reduction polynomial of a characteristic-two field. The _GFp and _GF2m forms below take the
   same arguments but name the field. */
int EC_GROUP_set_curve(EC_GROUP *group, const BIGNUM *p, const BIGNUM *a, const BIGNUM *b,
                       BN_CTX *ctx);
int EC_GROUP_get_curve(const EC_GROUP *group, BIGNUM *p, BIGNUM *a, BIGNUM *b, BN_CTX *ctx);
int EC_GROUP_set_curve_GFp(EC_GROUP *group, const BIGNUM *p, const BIGNUM *a, const BIGNUM *b,
                           BN_CTX *ctx);
int EC_GROUP_get_curve_GFp(const EC_GROUP *group, BIGNUM *p, BIGNUM *a, BIGNUM *b, BN_CTX *ctx);
/* Here p is a polynomial whose coefficients are the bits of the number. For x^163 + x^7 + x^6 +
   x^3 + 1, bits 163, 7, 6, 3 and 0 are set, so the low octet is 0xC9. */
int EC_GROUP_set_curve_GF2m(EC_GROUP *group, const BIGNUM *p, const BIGNUM *a, const BIGNUM *b,
                            BN_CTX *ctx);
int EC_GROUP_get_curve_GF2m(const EC_GROUP *group, BIGNUM *p, BIGNUM *a, BIGNUM *b, BN_CTX *ctx);
int EC_GROUP_get_degree(const EC_GROUP *group);
/* A zero discriminant means that the curve is singular and its points don't form an elliptic-curve
   group. Over a prime field above 3 the test is that 4a^3 + 27b^2 is not 0 mod p; with a = b = 1
   and p = 23 it gives 31 mod 23 = 8, which passes. */
int EC_GROUP_check_discriminant(const EC_GROUP *group, BN_CTX *ctx);
int EC_GROUP_cmp(const EC_GROUP *a, const EC_GROUP *b, BN_CTX *ctx);
int EC_GROUP_get_basis_type(const EC_GROUP *group);
/* k is the middle exponent of x^m + x^k + 1, for example 74 in x^233 + x^74 + 1. A polynomial of
   five terms has no such single value and belongs to EC_GROUP_get_pentanomial_basis. */
int EC_GROUP_get_trinomial_basis(const EC_GROUP *group, unsigned int *k);
/* The three middle exponents of a five-term polynomial; X9.62 orders them k1 < k2 < k3, so x^163 +
   x^7 + x^6 + x^3 + 1 has 3, 6 and 7. */
int EC_GROUP_get_pentanomial_basis(const EC_GROUP *group, unsigned int *k1, unsigned int *k2,
                                   unsigned int *k3);
EC_GROUP *EC_GROUP_new_curve_GFp(const BIGNUM *p, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);
/* Takes the group without const, unlike the multiplications that can use the result. Do this
   before the group is shared between threads, not while another thread multiplies with it. */
int EC_GROUP_precompute_mult(EC_GROUP *group, BN_CTX *ctx);
int EC_GROUP_have_precompute_mult(const EC_GROUP *group);

/* Points. */
EC_POINT *EC_POINT_new(const EC_GROUP *group);
void EC_POINT_free(EC_POINT *point);
void EC_POINT_clear_free(EC_POINT *point);
int EC_POINT_copy(EC_POINT *dst, const EC_POINT *src);
/* The group is needed because this form creates the new point, as EC_POINT_new does; EC_POINT_copy
   writes to an existing point and takes no group. */
EC_POINT *EC_POINT_dup(const EC_POINT *src, const EC_GROUP *group);
const EC_METHOD *EC_POINT_method_of(const EC_POINT *point);
int EC_POINT_set_to_infinity(const EC_GROUP *group, EC_POINT *point);
/* In Jacobian coordinates (X, Y, Z) stands for the affine point (X/Z^2, Y/Z^3), and Z = 0 stands
   for infinity. One point has many such triples: (2, 3, 1) and (8, 24, 2) are the same, since 8/4
   = 2 and 24/8 = 3. */
int EC_POINT_set_Jprojective_coordinates_GFp(const EC_GROUP *group, EC_POINT *p, const BIGNUM *x,
                                             const BIGNUM *y, const BIGNUM *z, BN_CTX *ctx);
int EC_POINT_get_Jprojective_coordinates_GFp(const EC_GROUP *group, const EC_POINT *p, BIGNUM *x,
                                             BIGNUM *y, BIGNUM *z, BN_CTX *ctx);
int EC_POINT_set_affine_coordinates(const EC_GROUP *group, EC_POINT *p, const BIGNUM *x,
                                    const BIGNUM *y, BN_CTX *ctx);
/* The point at infinity has no affine x and y, so check EC_POINT_is_at_infinity first where a sum
   or product may end there. */
int EC_POINT_get_affine_coordinates(const EC_GROUP *group, const EC_POINT *p, BIGNUM *x, BIGNUM *y,
                                    BN_CTX *ctx);
int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP *group, EC_POINT *p, const BIGNUM *x,
                                        const BIGNUM *y, BN_CTX *ctx);
int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP *group, const EC_POINT *p, BIGNUM *x,
                                        BIGNUM *y, BN_CTX *ctx);
int EC_POINT_set_affine_coordinates_GF2m(const EC_GROUP *group, EC_POINT *p, const BIGNUM *x,
                                         const BIGNUM *y, BN_CTX *ctx);
int EC_POINT_get_affine_coordinates_GF2m(const EC_GROUP *group, const EC_POINT *p, BIGNUM *x,
                                         BIGNUM *y, BN_CTX *ctx);
/* Finds y from x by solving the curve equation, and y_bit picks one of the two solutions. Not each
   x has a solution: over a prime field x^3 + ax + b must be a square, so an x within range can
   still be refused. */
int EC_POINT_set_compressed_coordinates(const EC_GROUP *group, EC_POINT *p, const BIGNUM *x,
                                        int y_bit, BN_CTX *ctx);
int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP *group, EC_POINT *p, const BIGNUM *x,
                                            int y_bit, BN_CTX *ctx);
int EC_POINT_set_compressed_coordinates_GF2m(const EC_GROUP *group, EC_POINT *p, const BIGNUM *x,
                                             int y_bit, BN_CTX *ctx);
int EC_POINT_add(const EC_GROUP *group, EC_POINT *r, const EC_POINT *a, const EC_POINT *b,
                 BN_CTX *ctx);
int EC_POINT_dbl(const EC_GROUP *group, EC_POINT *r, const EC_POINT *a, BN_CTX *ctx);
/* Changes the point in place, unlike add and double, which write to a separate r. The inverse of
   (x, y) is (x, -y) over a prime field and (x, x + y) on a characteristic-two curve; a caller who
   still needs the old point copies it first. */
int EC_POINT_invert(const EC_GROUP *group, EC_POINT *a, BN_CTX *ctx);
int EC_POINT_is_at_infinity(const EC_GROUP *group, const EC_POINT *p);
/* Tests the curve equation, which says nothing about the subgroup. With a cofactor above 1, a
   point can be on the curve and still lie outside the generator's multiples, so its order needs a
   separate check. */
int EC_POINT_is_on_curve(const EC_GROUP *group, const EC_POINT *point, BN_CTX *ctx);
/* Comparing stored coordinates isn't enough, because equal points can have different Z values; the
   comparison has to allow for that scaling. */
int EC_POINT_cmp(const EC_GROUP *group, const EC_POINT *a, const EC_POINT *b, BN_CTX *ctx);
int EC_POINT_make_affine(const EC_GROUP *group, EC_POINT *point, BN_CTX *ctx);
/* Going to Z = 1 costs a field inversion, by far the dearest field operation. Handing over the
   points together lets one inversion serve the whole array, at the price of a few multiplications
   per point. */
int EC_POINTs_make_affine(const EC_GROUP *group, size_t num, EC_POINT *points[], BN_CTX *ctx);
/* Computes n times the generator plus the sum of m[i] times p[i]; p and m are parallel arrays of
   num entries. In C an array of EC_POINT * doesn't convert to const EC_POINT **, so declare its
   elements as pointers to const. */
int EC_POINTs_mul(const EC_GROUP *group, EC_POINT *r, const BIGNUM *n, size_t num,
                  const EC_POINT *p[], const BIGNUM *m[], BN_CTX *ctx);
/* The case of one extra point: r = n * generator + m * q. The scalar before q belongs to the
   generator and the one after it to q, so swapping them compiles but gives another point. */
int EC_POINT_mul(const EC_GROUP *group, EC_POINT *r, const BIGNUM *n, const EC_POINT *q,
                 const BIGNUM *m, BN_CTX *ctx);

/* Point encodings. */
size_t EC_POINT_point2oct(const EC_GROUP *group, const EC_POINT *p, point_conversion_form_t form,
                          unsigned char *buf, size_t len, BN_CTX *ctx);
/* The first octet tells the form, and the length must match it: for a field of f octets, 1 + f
   when compressed and 1 + 2f otherwise. Infinity is the single octet 0. A 521-bit field has f =
   66, which gives 67 or 133. */
int EC_POINT_oct2point(const EC_GROUP *group, EC_POINT *p, const unsigned char *buf, size_t len,
                       BN_CTX *ctx);
/* Hands back a buffer through pbuf, where EC_POINT_point2oct fills one that the caller has sized.
   The size_t result can't be negative, so a test for less than 0 would not detect a failure. */
size_t EC_POINT_point2buf(const EC_GROUP *group, const EC_POINT *point,
                          point_conversion_form_t form, unsigned char **pbuf, BN_CTX *ctx);
char *EC_POINT_point2hex(const EC_GROUP *group, const EC_POINT *p, point_conversion_form_t form,
                         BN_CTX *ctx);
EC_POINT *EC_POINT_hex2point(const EC_GROUP *group, const char *hex, EC_POINT *p, BN_CTX *ctx);
/* Reads the encoded octets as one big-endian number. The first octet of a finite point is not 0,
   so no length is lost; infinity, the single octet 0, becomes the number 0. */
BIGNUM *EC_POINT_point2bn(const EC_GROUP *group, const EC_POINT *p, point_conversion_form_t form,
                          BIGNUM *bn, BN_CTX *ctx);
EC_POINT *EC_POINT_bn2point(const EC_GROUP *group, const BIGNUM *bn, EC_POINT *p, BN_CTX *ctx);

/* The characteristic-two method, and groups from explicit characteristic-two values. */
const EC_METHOD *EC_GF2m_simple_method(void);
EC_GROUP *EC_GROUP_new_curve_GF2m(const BIGNUM *p, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx);

/* The built-in named curves. */
typedef struct {
  int nid;
  const char *comment;
} EC_builtin_curve;
EC_GROUP *EC_GROUP_new_by_curve_name_ex(TSRL_LIB_CTX *libctx, const char *propq, int nid);
/* Has no arguments for a library context or a property query, so a caller who works in a context
   of their own uses the _ex form. */
EC_GROUP *EC_GROUP_new_by_curve_name(int nid);
/* nitems counts array entries, not octets: for a local array r it is sizeof(r) / sizeof(r[0]). */
size_t EC_get_builtin_curves(EC_builtin_curve *r, size_t nitems);
/* One curve can go by several names: the NIST name P-256, X9.62's prime256v1 and secp256r1 mean
   the same curve, so compare curves by nid rather than by text. */
const char *EC_curve_nid2nist(int nid);
int EC_curve_nist2nid(const char *name);
const char *TSRL_EC_curve_nid2name(int nid);

/* The precomputation record of the generator's multiples. */
EC_PRE_COMP *EC_ec_pre_comp_dup(EC_PRE_COMP *pre);
void EC_ec_pre_comp_free(EC_PRE_COMP *pre);
/* Takes the group, while EC_ec_pre_comp_free above takes the record itself. The names are nearly
   alike, but the compiler tells the two apart by their argument types. */
void EC_pre_comp_free(EC_GROUP *group);

/* EC keys. */
typedef struct ec_key_method_st EC_KEY_METHOD;
typedef struct engine_st ENGINE;
/* SM2 inverts 1 + d modulo the order n. For the private key d = n - 1 that sum is n, which is 0
   mod n and has no inverse, so SM2 keys stop at n - 2 while ECDSA keys may reach n - 1. */
#define EC_FLAG_SM2_RANGE 0x4
/* Cofactor ECDH multiplies by the cofactor as well, which removes any part of the peer's point
   that lies in a small subgroup. With cofactor 1 both variants give the same secret. */
#define EC_FLAG_COFACTOR_ECDH 0x1000
EC_KEY *EC_KEY_new(void);
EC_KEY *EC_KEY_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
EC_KEY *EC_KEY_new_method(ENGINE *engine);
EC_KEY *EC_KEY_new_by_curve_name_ex(TSRL_LIB_CTX *libctx, const char *propq, int nid);
EC_KEY *EC_KEY_new_by_curve_name(int nid);
void EC_KEY_free(EC_KEY *key);
/* Adds a reference to the same key instead of copying it, so the holders see each other's changes;
   it is paired with one more EC_KEY_free. Use EC_KEY_dup for an independent key. */
int EC_KEY_up_ref(EC_KEY *key);
EC_KEY *EC_KEY_copy(EC_KEY *dest, const EC_KEY *src);
EC_KEY *EC_KEY_dup(const EC_KEY *src);
ENGINE *EC_KEY_get0_engine(const EC_KEY *key);
const EC_GROUP *EC_KEY_get0_group(const EC_KEY *key);
int EC_KEY_set_group(EC_KEY *key, const EC_GROUP *group);
const BIGNUM *EC_KEY_get0_private_key(const EC_KEY *key);
/* The two halves have separate setters, so whoever sets both must keep the public point equal to
   the private scalar times the generator. EC_KEY_check_key is the call for testing a finished key. */
int EC_KEY_set_private_key(EC_KEY *key, const BIGNUM *priv_key);
const EC_POINT *EC_KEY_get0_public_key(const EC_KEY *key);
int EC_KEY_set_public_key(EC_KEY *key, const EC_POINT *pub_key);
int EC_KEY_set_public_key_affine_coordinates(EC_KEY *key, BIGNUM *x, BIGNUM *y);
unsigned EC_KEY_get_enc_flags(const EC_KEY *key);
/* Encoding flags, such as EC_PKEY_NO_PUBKEY in ec_asn1.h, have their own pair of calls. The
   EC_FLAG_ values go through EC_KEY_set_flags; the numbers overlap in meaning, not in type, so a
   mix-up compiles. */
void EC_KEY_set_enc_flags(EC_KEY *key, unsigned int flags);
point_conversion_form_t EC_KEY_get_conv_form(const EC_KEY *key);
void EC_KEY_set_conv_form(EC_KEY *key, point_conversion_form_t cform);
void EC_KEY_set_asn1_flag(EC_KEY *key, int flag);
int EC_KEY_get_flags(const EC_KEY *key);
void EC_KEY_set_flags(EC_KEY *key, int flags);
void EC_KEY_clear_flags(EC_KEY *key, int flags);
int EC_KEY_precompute_mult(EC_KEY *key, BN_CTX *ctx);
int EC_KEY_decoded_from_explicit_params(const EC_KEY *key);
int EC_KEY_can_sign(const EC_KEY *eckey);
int EC_KEY_set_ex_data(EC_KEY *key, int idx, void *arg);
void *EC_KEY_get_ex_data(const EC_KEY *key, int idx);
int EC_KEY_generate_key(EC_KEY *key);
int EC_KEY_check_key(const EC_KEY *key);
size_t EC_KEY_key2buf(const EC_KEY *key, point_conversion_form_t form, unsigned char **pbuf,
                      BN_CTX *ctx);
/* The octets hold a point and no curve, so the key needs its group before this call. */
int EC_KEY_oct2key(EC_KEY *key, const unsigned char *buf, size_t len, BN_CTX *ctx);
size_t EC_KEY_priv2oct(const EC_KEY *key, unsigned char *buf, size_t len);
int EC_KEY_oct2priv(EC_KEY *key, const unsigned char *buf, size_t len);
size_t EC_KEY_priv2buf(const EC_KEY *eckey, unsigned char **pbuf);

/* The key method table. */
const EC_KEY_METHOD *EC_KEY_Tessrel(void);
const EC_KEY_METHOD *EC_KEY_get_default_method(void);
void EC_KEY_set_default_method(const EC_KEY_METHOD *meth);
const EC_KEY_METHOD *EC_KEY_get_method(const EC_KEY *key);
int EC_KEY_set_method(EC_KEY *key, const EC_KEY_METHOD *meth);
EC_KEY_METHOD *EC_KEY_METHOD_new(const EC_KEY_METHOD *meth);
void EC_KEY_METHOD_free(EC_KEY_METHOD *meth);
/* Takes the whole set of six callbacks at once. To change one, read the present six with
   EC_KEY_METHOD_get_init, replace that one and pass them back together. */
void EC_KEY_METHOD_set_init(EC_KEY_METHOD *meth, int (*init)(EC_KEY *key),
                            void (*finish)(EC_KEY *key),
                            int (*copy)(EC_KEY *dest, const EC_KEY *src),
                            int (*set_group)(EC_KEY *key, const EC_GROUP *grp),
                            int (*set_private)(EC_KEY *key, const BIGNUM *priv_key),
                            int (*set_public)(EC_KEY *key, const EC_POINT *pub_key));
void EC_KEY_METHOD_set_keygen(EC_KEY_METHOD *meth, int (*keygen)(EC_KEY *key));
void EC_KEY_METHOD_set_compute_key(EC_KEY_METHOD *meth,
                                   int (*ckey)(unsigned char **psec, size_t *pseclen,
                                               const EC_POINT *pub_key, const EC_KEY *ecdh));
void EC_KEY_METHOD_get_init(const EC_KEY_METHOD *meth, int (**pinit)(EC_KEY *key),
                            void (**pfinish)(EC_KEY *key),
                            int (**pcopy)(EC_KEY *dest, const EC_KEY *src),
                            int (**pset_group)(EC_KEY *key, const EC_GROUP *grp),
                            int (**pset_private)(EC_KEY *key, const BIGNUM *priv_key),
                            int (**pset_public)(EC_KEY *key, const EC_POINT *pub_key));
void EC_KEY_METHOD_get_keygen(const EC_KEY_METHOD *meth, int (**pkeygen)(EC_KEY *key));
void EC_KEY_METHOD_get_compute_key(const EC_KEY_METHOD *meth,
                                   int (**pck)(unsigned char **psec, size_t *pseclen,
                                               const EC_POINT *pub_key, const EC_KEY *ecdh));
typedef struct evp_md_st EVP_MD;
/* The output is built from digest-sized blocks, with a counter that sets the blocks apart: 48
   octets from a 32-octet digest take two blocks, the second cut to 16. */
int ECDH_KDF_X9_62(unsigned char *out, size_t outlen, const unsigned char *Z, size_t Zlen,
                   const unsigned char *sinfo, size_t sinfolen, const EVP_MD *md);
/* The raw secret is a field element, not uniformly random octets, which is why a KDF can be
   passed. Its outlen is a pointer, so the callback can read the room available and report a
   different length. */
int ECDH_compute_key(void *out, size_t outlen, const EC_POINT *pub_key, const EC_KEY *ecdh,
                     void *(*KDF)(const void *in, size_t inlen, void *out, size_t *outlen));

/* ECDSA signatures and their DER form. */
ECDSA_SIG *ECDSA_SIG_new(void);
void ECDSA_SIG_free(ECDSA_SIG *sig);
void ECDSA_SIG_get0(const ECDSA_SIG *sig, const BIGNUM **pr, const BIGNUM **ps);
const BIGNUM *ECDSA_SIG_get0_r(const ECDSA_SIG *sig);
const BIGNUM *ECDSA_SIG_get0_s(const ECDSA_SIG *sig);
int ECDSA_SIG_set0(ECDSA_SIG *sig, BIGNUM *r, BIGNUM *s);
int i2d_ECDSA_SIG(const ECDSA_SIG *sig, unsigned char **pp);
/* The decoder gets the address of the caller's pointer and can move it past the octets it has
   read. Keep the start in another variable if the buffer must be freed afterwards. */
ECDSA_SIG *d2i_ECDSA_SIG(ECDSA_SIG **sig, const unsigned char **pp, long len);
/* An upper bound, since DER integers vary in length. For a 256-bit order r and s take up to 2 + 33
   octets each, so the signature takes up to 2 + 70 = 72. Allocate by this, but pass on the length
   that signing reports. */
int ECDSA_size(const EC_KEY *eckey);
ECDSA_SIG *ECDSA_do_sign(const unsigned char *dgst, int dgst_len, EC_KEY *eckey);
ECDSA_SIG *ECDSA_do_sign_ex(const unsigned char *dgst, int dgstlen, const BIGNUM *kinv,
                            const BIGNUM *rp, EC_KEY *eckey);
int ECDSA_sign(int type, const unsigned char *dgst, int dgstlen, unsigned char *sig,
               unsigned int *siglen, EC_KEY *eckey);
int ECDSA_sign_ex(int type, const unsigned char *dgst, int dgstlen, unsigned char *sig,
                  unsigned int *siglen, const BIGNUM *kinv, const BIGNUM *rp, EC_KEY *eckey);
/* Prepares the part of a signature that doesn't depend on the digest: the inverse of a secret k,
   and r. Use the pair for one signature and then discard it. As s = (z + r * d) / k mod n, two
   digests signed with the same k give two equations from which k and then the private key d
   follow. */
int ECDSA_sign_setup(EC_KEY *eckey, BN_CTX *ctx, BIGNUM **kinv, BIGNUM **rp);
/* Takes a digest, not the message. ECDSA uses the leftmost bits up to the order's size, so with a
   256-bit order the first 32 octets of a 64-octet digest count. */
int ECDSA_do_verify(const unsigned char *dgst, int dgst_len, const ECDSA_SIG *sig, EC_KEY *eckey);
int ECDSA_verify(int type, const unsigned char *dgst, int dgstlen, const unsigned char *sig,
                 int siglen, EC_KEY *eckey);
void EC_KEY_METHOD_set_sign(
    EC_KEY_METHOD *meth,
    int (*sign)(int type, const unsigned char *dgst, int dlen, unsigned char *sig,
                unsigned int *siglen, const BIGNUM *kinv, const BIGNUM *r, EC_KEY *eckey),
    int (*sign_setup)(EC_KEY *eckey, BN_CTX *ctx_in, BIGNUM **kinvp, BIGNUM **rp),
    ECDSA_SIG *(*sign_sig)(const unsigned char *dgst, int dgst_len, const BIGNUM *in_kinv,
                           const BIGNUM *in_r, EC_KEY *eckey));
void EC_KEY_METHOD_set_verify(EC_KEY_METHOD *meth,
                              int (*verify)(int type, const unsigned char *dgst, int dgst_len,
                                            const unsigned char *sigbuf, int sig_len,
                                            EC_KEY *eckey),
                              int (*verify_sig)(const unsigned char *dgst, int dgst_len,
                                                const ECDSA_SIG *sig, EC_KEY *eckey));
void EC_KEY_METHOD_get_sign(
    const EC_KEY_METHOD *meth,
    int (**psign)(int type, const unsigned char *dgst, int dlen, unsigned char *sig,
                  unsigned int *siglen, const BIGNUM *kinv, const BIGNUM *r, EC_KEY *eckey),
    int (**psign_setup)(EC_KEY *eckey, BN_CTX *ctx_in, BIGNUM **kinvp, BIGNUM **rp),
    ECDSA_SIG *(**psign_sig)(const unsigned char *dgst, int dgst_len, const BIGNUM *in_kinv,
                             const BIGNUM *in_r, EC_KEY *eckey));
void EC_KEY_METHOD_get_verify(const EC_KEY_METHOD *meth,
                              int (**pverify)(int type, const unsigned char *dgst, int dgst_len,
                                              const unsigned char *sigbuf, int sig_len,
                                              EC_KEY *eckey),
                              int (**pverify_sig)(const unsigned char *dgst, int dgst_len,
                                                  const ECDSA_SIG *sig, EC_KEY *eckey));

/* The EC_KEY object of a key. */
const EC_KEY *EVP_PKEY_get0_EC_KEY(const EVP_PKEY *pkey);
EC_KEY *EVP_PKEY_get1_EC_KEY(EVP_PKEY *pkey);
int EVP_PKEY_set1_EC_KEY(EVP_PKEY *pkey, EC_KEY *key);

#ifdef __cplusplus
}
#endif

#endif
