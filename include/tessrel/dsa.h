/* DSA keys: the key object, its replaceable method table, signature values and their DER form,
 * signing and verifying, and domain and key generation. */
#ifndef TESSREL_DSA_H
#define TESSREL_DSA_H

#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/dh.h"
#include "tessrel/dsa_reasons.h"
#include "tessrel/evp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dsa_st DSA;
typedef struct dsa_method DSA_METHOD;
/* A signature is a pair of numbers, r and s. It is used either as this object or as DER bytes, and
   the i2d and d2i functions below convert between the two. */
typedef struct DSA_SIG_st DSA_SIG;

#define DSA_FLAG_CACHE_MONT_P 0x01
/* As with the DH flag of the same ending, the value is zero: setting it has no effect and a test
   for it is never true. */
#define DSA_FLAG_NO_EXP_CONSTTIME 0x00
#define DSA_FLAG_FIPS_METHOD 0x0400
#define TESSREL_DSA_MAX_MODULUS_BITS 10000

DSA *DSA_new(void);
DSA *DSA_new_method(ENGINE *engine);
void DSA_free(DSA *r);
int DSA_up_ref(DSA *r);
int DSA_set_method(DSA *dsa, const DSA_METHOD *meth);
const DSA_METHOD *DSA_get_method(DSA *d);
const DSA_METHOD *DSA_builtin_method(void);
const DSA_METHOD *DSA_get_default_method(void);
void DSA_set_default_method(const DSA_METHOD *meth);
ENGINE *DSA_get0_engine(DSA *d);
int DSA_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                         CRYPTO_EX_free *free_func);
int DSA_set_ex_data(DSA *d, int idx, void *arg);
void *DSA_get_ex_data(const DSA *d, int idx);

void DSA_get0_pqg(const DSA *d, const BIGNUM **p, const BIGNUM **q, const BIGNUM **g);
int DSA_set0_pqg(DSA *d, BIGNUM *p, BIGNUM *q, BIGNUM *g);
void DSA_get0_key(const DSA *d, const BIGNUM **pub_key, const BIGNUM **priv_key);
/* The public value comes first and the private one second. Both have the same type, so swapped
   arguments compile. */
int DSA_set0_key(DSA *d, BIGNUM *pub_key, BIGNUM *priv_key);
const BIGNUM *DSA_get0_p(const DSA *d);
const BIGNUM *DSA_get0_q(const DSA *d);
const BIGNUM *DSA_get0_g(const DSA *d);
const BIGNUM *DSA_get0_pub_key(const DSA *d);
const BIGNUM *DSA_get0_priv_key(const DSA *d);
void DSA_clear_flags(DSA *d, int flags);
int DSA_test_flags(const DSA *d, int flags);
void DSA_set_flags(DSA *d, int flags);
int DSA_bits(const DSA *d);
int DSA_security_bits(const DSA *d);
int DSA_size(const DSA *d);

DSA_SIG *DSA_SIG_new(void);
void DSA_SIG_free(DSA_SIG *a);
void DSA_SIG_get0(const DSA_SIG *sig, const BIGNUM **pr, const BIGNUM **ps);
int DSA_SIG_set0(DSA_SIG *sig, BIGNUM *r, BIGNUM *s);
/* The DER form is a SEQUENCE of two INTEGERs, and its length varies with the values. For a 256-bit
   q each INTEGER takes at most 35 bytes, because a set top bit needs an extra zero byte, so the
   whole is at most 72 bytes. */
int i2d_DSA_SIG(const DSA_SIG *a, unsigned char **out);
DSA_SIG *d2i_DSA_SIG(DSA_SIG **a, const unsigned char **in, long len);

/* Returns r and s as an object, while DSA_sign writes them as bytes. DSA_do_verify and DSA_verify
   are the matching counterparts, so the signature has to be in the form the verifier takes. */
DSA_SIG *DSA_do_sign(const unsigned char *dgst, int dlen, DSA *dsa);
int DSA_do_verify(const unsigned char *dgst, int dgst_len, DSA_SIG *sig, DSA *dsa);
/* Prepares the part of a signature that does not depend on the message: the inverse of a random k,
   and r = (g^k mod p) mod q. Each pair may serve one signature only, because two signatures made
   with the same k reveal the private key. */
int DSA_sign_setup(DSA *dsa, BN_CTX *ctx_in, BIGNUM **kinvp, BIGNUM **rp);
/* No capacity is passed for sig, so the caller must provide enough room beforehand. The length
   actually used varies and comes back through siglen. */
int DSA_sign(int type, const unsigned char *dgst, int dlen, unsigned char *sig,
             unsigned int *siglen, DSA *dsa);
int DSA_verify(int type, const unsigned char *dgst, int dgst_len, const unsigned char *sigbuf,
               int siglen, DSA *dsa);

/* The seed and the counter let others repeat the search and confirm how p and q arose. h yields
   the generator as g = h^((p-1)/q) mod p: with p = 23, q = 11 and h = 2, g is 4. */
int DSA_generate_parameters_ex(DSA *dsa, int bits, const unsigned char *seed, int seed_len,
                               int *counter_ret, unsigned long *h_ret, BN_GENCB *cb);
/* Creates the DSA object itself, so there is no object to pass in. Here seed is not const, unlike
   in the function above. */
DSA *DSA_generate_parameters(int bits, unsigned char *seed, int seed_len, int *counter_ret,
                             unsigned long *h_ret, void (*callback)(int, int, void *),
                             void *cb_arg);
/* Needs p, q and g in place first. The private value x lies between 1 and q - 1, and the public
   one is g^x mod p: with p = 23, q = 11, g = 4 and x = 3 it is 64 mod 23 = 18. */
int DSA_generate_key(DSA *a);
/* The conversion makes sense because both kinds of key use y = g^x mod p over a domain p, q, g. */
DH *DSA_dup_DH(const DSA *r);

/* The DER forms of keys and domains. */
DSA *d2i_DSAPrivateKey(DSA **a, const unsigned char **in, long len);
int i2d_DSAPrivateKey(const DSA *a, unsigned char **out);
DSA *d2i_DSAPublicKey(DSA **a, const unsigned char **in, long len);
int i2d_DSAPublicKey(const DSA *a, unsigned char **out);
/* The encoding holds p, q and g but no key values, so a key cannot be restored from it. */
DSA *d2i_DSAparams(DSA **a, const unsigned char **in, long len);
int i2d_DSAparams(const DSA *a, unsigned char **out);
DSA *DSAparams_dup(const DSA *x);
/* Text output: a private key at an indent, a domain at indent 4. */
int DSA_print(BIO *bp, const DSA *x, int off);
int DSAparams_print(BIO *bp, const DSA *x);

DSA_METHOD *DSA_meth_new(const char *name, int flags);
void DSA_meth_free(DSA_METHOD *dsam);
DSA_METHOD *DSA_meth_dup(const DSA_METHOD *dsam);
const char *DSA_meth_get0_name(const DSA_METHOD *dsam);
int DSA_meth_set1_name(DSA_METHOD *dsam, const char *name);
int DSA_meth_get_flags(const DSA_METHOD *dsam);
int DSA_meth_set_flags(DSA_METHOD *dsam, int flags);
void *DSA_meth_get0_app_data(const DSA_METHOD *dsam);
int DSA_meth_set0_app_data(DSA_METHOD *dsam, void *app_data);
DSA_SIG *(*DSA_meth_get_sign(const DSA_METHOD *dsam))(const unsigned char *, int, DSA *);
int DSA_meth_set_sign(DSA_METHOD *dsam, DSA_SIG *(*sign)(const unsigned char *, int, DSA *));
int (*DSA_meth_get_sign_setup(const DSA_METHOD *dsam))(DSA *, BN_CTX *, BIGNUM **, BIGNUM **);
/* A replacement must fill the same two outputs as DSA_sign_setup: the inverse of k first, then r. */
int DSA_meth_set_sign_setup(DSA_METHOD *dsam,
                            int (*sign_setup)(DSA *, BN_CTX *, BIGNUM **, BIGNUM **));
int (*DSA_meth_get_verify(const DSA_METHOD *dsam))(const unsigned char *, int, DSA_SIG *, DSA *);
int DSA_meth_set_verify(DSA_METHOD *dsam,
                        int (*verify)(const unsigned char *, int, DSA_SIG *, DSA *));
/* Verification needs the product of two powers, g^u1 * y^u2 mod p. That accounts for the five
   const inputs: two bases, two exponents and one modulus. */
int (*DSA_meth_get_mod_exp(const DSA_METHOD *dsam))(DSA *, BIGNUM *, const BIGNUM *, const BIGNUM *,
                                                    const BIGNUM *, const BIGNUM *, const BIGNUM *,
                                                    BN_CTX *, BN_MONT_CTX *);
int DSA_meth_set_mod_exp(DSA_METHOD *dsam,
                         int (*mod_exp)(DSA *, BIGNUM *, const BIGNUM *, const BIGNUM *,
                                        const BIGNUM *, const BIGNUM *, const BIGNUM *, BN_CTX *,
                                        BN_MONT_CTX *));
/* A single exponentiation, hence three const inputs: base, exponent and modulus. The first
   parameter is a non-const DSA *, so the DH hook of the same name has a different type and cannot
   be reused here. */
int (*DSA_meth_get_bn_mod_exp(const DSA_METHOD *dsam))(DSA *, BIGNUM *, const BIGNUM *,
                                                       const BIGNUM *, const BIGNUM *, BN_CTX *,
                                                       BN_MONT_CTX *);
int DSA_meth_set_bn_mod_exp(DSA_METHOD *dsam,
                            int (*bn_mod_exp)(DSA *, BIGNUM *, const BIGNUM *, const BIGNUM *,
                                              const BIGNUM *, BN_CTX *, BN_MONT_CTX *));
int (*DSA_meth_get_init(const DSA_METHOD *dsam))(DSA *);
int DSA_meth_set_init(DSA_METHOD *dsam, int (*init)(DSA *));
int (*DSA_meth_get_finish(const DSA_METHOD *dsam))(DSA *);
int DSA_meth_set_finish(DSA_METHOD *dsam, int (*finish)(DSA *));
int (*DSA_meth_get_paramgen(const DSA_METHOD *dsam))(DSA *, int, const unsigned char *, int, int *,
                                                     unsigned long *, BN_GENCB *);
/* The hook takes the same parameters in the same order as DSA_generate_parameters_ex, including
   the two outputs for the counter and h. */
int DSA_meth_set_paramgen(DSA_METHOD *dsam, int (*paramgen)(DSA *, int, const unsigned char *, int,
                                                            int *, unsigned long *, BN_GENCB *));
int (*DSA_meth_get_keygen(const DSA_METHOD *dsam))(DSA *);
/* The keygen, init and finish hooks share one type, so a mix-up between them compiles without a
   warning. */
int DSA_meth_set_keygen(DSA_METHOD *dsam, int (*keygen)(DSA *));

/* The DSA object of a key. */
const DSA *EVP_PKEY_get0_DSA(const EVP_PKEY *pkey);
DSA *EVP_PKEY_get1_DSA(EVP_PKEY *pkey);
int EVP_PKEY_set1_DSA(EVP_PKEY *pkey, DSA *key);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_DSA_H */
