/* Diffie-Hellman keys over finite-field domains: the key object, its replaceable method table,
 * key generation and shared secrets, domain generation, the RFC 5114 domains and the checks. */
#ifndef TESSREL_DH_H
#define TESSREL_DH_H

#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/dh_reasons.h"
#include "tessrel/evp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both structs stay incomplete here, so fields are reached through the accessors below and their
   layout can change without touching callers. */
typedef struct dh_st DH;
typedef struct dh_method DH_METHOD;

#define DH_FLAG_CACHE_MONT_P 0x01
/* The type is a field of four bits, not a single flag. Mask first and then compare: 0x1001 &
   0xF000 gives 0x1000, which is DH_FLAG_TYPE_DHX. Testing against DH_FLAG_TYPE_DH directly gives
   zero for any flags, since its value is 0. */
#define DH_FLAG_TYPE_MASK 0xF000
#define DH_FLAG_TYPE_DH 0x0000
#define DH_FLAG_TYPE_DHX 0x1000
/* The value is zero, so setting it changes nothing and testing for it never succeeds. */
#define DH_FLAG_NO_EXP_CONSTTIME 0x00
#define DH_FLAG_FIPS_METHOD 0x0400

#define TESSREL_DH_MAX_MODULUS_BITS 10000
/* A separate, higher bound than the one above: a 12000-bit modulus exceeds the first and stays
   below this one. */
#define TESSREL_DH_CHECK_MAX_MODULUS_BITS 32768
#define TESSREL_DH_MIN_MODULUS_BITS 512

#define DH_GENERATOR_2 2
#define DH_GENERATOR_3 3
#define DH_GENERATOR_5 5

/* DH_check and DH_check_params. */
#define DH_CHECK_P_NOT_PRIME 0x01
/* A prime p is safe when (p - 1) / 2 is prime too: 23 qualifies because 11 is prime, 13 does not
   because 6 is not. The codes are separate bits, so several findings fit in one value, for example
   0x02 | 0x08 = 0x0A. */
#define DH_CHECK_P_NOT_SAFE_PRIME 0x02
#define DH_UNABLE_TO_CHECK_GENERATOR 0x04
#define DH_NOT_SUITABLE_GENERATOR 0x08
#define DH_CHECK_Q_NOT_PRIME 0x10
#define DH_CHECK_INVALID_Q_VALUE 0x20
/* In an X9.42 domain p = j * q + 1, so j follows from the other two: p = 23 and q = 11 give j = 2. */
#define DH_CHECK_INVALID_J_VALUE 0x40
#define DH_MODULUS_TOO_SMALL 0x80
/* This bit lies outside the low byte, so the codes must be kept in an int and not narrowed to a
   char. */
#define DH_MODULUS_TOO_LARGE 0x100

/* DH_check_pub_key. */
#define DH_CHECK_PUBKEY_TOO_SMALL 0x01
/* These numbers overlap with the domain codes above, where 0x02 means something else. Keep the two
   results in separate variables and never OR them together. */
#define DH_CHECK_PUBKEY_TOO_LARGE 0x02
#define DH_CHECK_PUBKEY_INVALID 0x04

DH *DH_new(void);
DH *DH_new_method(ENGINE *engine);
void DH_free(DH *dh);
int DH_up_ref(DH *dh);
int DH_set_method(DH *dh, const DH_METHOD *meth);
const DH_METHOD *DH_builtin_method(void);
const DH_METHOD *DH_get_default_method(void);
void DH_set_default_method(const DH_METHOD *meth);
int DH_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                        CRYPTO_EX_free *free_func);
int DH_set_ex_data(DH *d, int idx, void *arg);
void *DH_get_ex_data(const DH *d, int idx);

int DH_bits(const DH *dh);
int DH_size(const DH *dh);
int DH_security_bits(const DH *dh);
void DH_get0_pqg(const DH *dh, const BIGNUM **p, const BIGNUM **q, const BIGNUM **g);
/* The arguments are not const, unlike those the getters hand out, so the key can keep these very
   objects rather than copies. */
int DH_set0_pqg(DH *dh, BIGNUM *p, BIGNUM *q, BIGNUM *g);
void DH_get0_key(const DH *dh, const BIGNUM **pub_key, const BIGNUM **priv_key);
int DH_set0_key(DH *dh, BIGNUM *pub_key, BIGNUM *priv_key);
const BIGNUM *DH_get0_p(const DH *dh);
const BIGNUM *DH_get0_q(const DH *dh);
const BIGNUM *DH_get0_g(const DH *dh);
const BIGNUM *DH_get0_priv_key(const DH *dh);
const BIGNUM *DH_get0_pub_key(const DH *dh);
long DH_get_length(const DH *dh);
int DH_set_length(DH *dh, long length);
void DH_clear_flags(DH *dh, int flags);
int DH_test_flags(const DH *dh, int flags);
void DH_set_flags(DH *dh, int flags);
ENGINE *DH_get0_engine(DH *d);
int DH_get_nid(const DH *dh);
DH *DH_new_by_nid(int nid);

int DH_generate_key(DH *dh);
/* The secret without its leading zero bytes: its length tells how many there were. */
int DH_compute_key(unsigned char *key, const BIGNUM *pub_key, DH *dh);
/* The secret at the prime's length, which tells nothing of its value. */
int DH_compute_key_padded(unsigned char *key, const BIGNUM *pub_key, DH *dh);

/* Works on an existing object and reports progress through a BN_GENCB. The next function returns a
   new DH instead and takes a plain function with its argument. */
int DH_generate_parameters_ex(DH *dh, int prime_len, int generator, BN_GENCB *cb);
DH *DH_generate_parameters(int prime_len, int generator, void (*callback)(int, int, void *),
                           void *cb_arg);
/* The numbers are the bit sizes of p and of the subgroup order q. A private key needs no more bits
   than q, so 160 are enough here, which makes the exponentiation shorter than one with a full
   1024-bit exponent. */
DH *DH_get_1024_160(void);
DH *DH_get_2048_224(void);
DH *DH_get_2048_256(void);
/* The findings arrive as bits in ret, apart from the return value, so look at both. The _ex form
   has no such output and leaves the caller only its return value. */
int DH_check_params(const DH *dh, int *ret);
int DH_check_params_ex(const DH *dh);
int DH_check(const DH *dh, int *codes);
int DH_check_ex(const DH *dh);
int DH_check_pub_key(const DH *dh, const BIGNUM *pub_key, int *codes);
int DH_check_pub_key_ex(const DH *dh, const BIGNUM *pub_key);

/* The PKCS#3 DHParameter and the X9.42 DomainParameters forms of a domain. */
const ASN1_ITEM *DHparams_it(void);
DH *d2i_DHparams(DH **a, const unsigned char **in, long len);
int i2d_DHparams(const DH *a, unsigned char **out);
/* The X9.42 form carries q, while PKCS#3 has only p, g and an optional private length. Writing a
   domain as DHparams and reading it back therefore loses q. */
DH *d2i_DHxparams(DH **a, const unsigned char **in, long len);
int i2d_DHxparams(const DH *a, unsigned char **out);
DH *DHparams_dup(const DH *dh);
int DHparams_print(BIO *bp, const DH *dh);

/* The ANSI X9.42 key derivation with the DER OtherInfo (RFC 2631). */
int DH_KDF_X9_42(unsigned char *out, size_t outlen, const unsigned char *Z, size_t Zlen,
                 ASN1_OBJECT *key_oid, const unsigned char *ukm, size_t ukmlen, const EVP_MD *md);

DH_METHOD *DH_meth_new(const char *name, int flags);
void DH_meth_free(DH_METHOD *dhm);
DH_METHOD *DH_meth_dup(const DH_METHOD *dhm);
const char *DH_meth_get0_name(const DH_METHOD *dhm);
int DH_meth_set1_name(DH_METHOD *dhm, const char *name);
int DH_meth_get_flags(const DH_METHOD *dhm);
int DH_meth_set_flags(DH_METHOD *dhm, int flags);
void *DH_meth_get0_app_data(const DH_METHOD *dhm);
int DH_meth_set0_app_data(DH_METHOD *dhm, void *app_data);
/* Read this from the inside out: a function that takes a method table and returns a pointer to a
   function taking DH * and returning int. The other hook getters follow the same pattern. */
int (*DH_meth_get_generate_key(const DH_METHOD *dhm))(DH *);
int DH_meth_set_generate_key(DH_METHOD *dhm, int (*generate_key)(DH *));
int (*DH_meth_get_compute_key(const DH_METHOD *dhm))(unsigned char *key, const BIGNUM *pub_key,
                                                     DH *dh);
int DH_meth_set_compute_key(DH_METHOD *dhm,
                            int (*compute_key)(unsigned char *key, const BIGNUM *pub_key, DH *dh));
int (*DH_meth_get_bn_mod_exp(const DH_METHOD *dhm))(const DH *, BIGNUM *, const BIGNUM *,
                                                    const BIGNUM *, const BIGNUM *, BN_CTX *,
                                                    BN_MONT_CTX *);
int DH_meth_set_bn_mod_exp(DH_METHOD *dhm,
                           int (*bn_mod_exp)(const DH *, BIGNUM *, const BIGNUM *, const BIGNUM *,
                                             const BIGNUM *, BN_CTX *, BN_MONT_CTX *));
int (*DH_meth_get_init(const DH_METHOD *dhm))(DH *);
/* The init, finish and generate_key hooks have the same type, so the compiler does not notice when
   one is installed in another's place. */
int DH_meth_set_init(DH_METHOD *dhm, int (*init)(DH *));
int (*DH_meth_get_finish(const DH_METHOD *dhm))(DH *);
int DH_meth_set_finish(DH_METHOD *dhm, int (*finish)(DH *));
int (*DH_meth_get_generate_params(const DH_METHOD *dhm))(DH *, int, int, BN_GENCB *);
/* The hook's parameters match DH_generate_parameters_ex: prime length, then generator. Both are
   ints, so swapping them compiles. */
int DH_meth_set_generate_params(DH_METHOD *dhm, int (*generate_params)(DH *, int, int, BN_GENCB *));

/* The DH object of a key. */
const DH *EVP_PKEY_get0_DH(const EVP_PKEY *pkey);
/* Returns a modifiable DH, whereas EVP_PKEY_get0_DH gives a const view of it. */
DH *EVP_PKEY_get1_DH(EVP_PKEY *pkey);
int EVP_PKEY_set1_DH(EVP_PKEY *pkey, DH *key);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_DH_H */
