/* RSA keys, their method table, the operations, paddings, signatures, key generation and
 * checks. */
#ifndef TESSREL_RSA_H
#define TESSREL_RSA_H

#include <stddef.h>

#include "tessrel/asn1.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/engine.h"
#include "tessrel/evp.h"
#include "tessrel/rsa_reasons.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the public interface of an RSA library: keys, replaceable method tables, padding
   codecs, signatures and key generation. The three records named first are incomplete types here,
   so a caller holds pointers and reaches their contents through the accessor calls. A key is
   created, filled by a generator, a decoder or the set0 calls, and then handed to an operation
   together with a padding mode and caller-owned buffers; the operation runs through the method
   attached to the key. A second route sets the same choices, such as padding, digests and salt
   length, on an EVP_PKEY_CTX. */
typedef struct rsa_st RSA;
typedef struct rsa_pss_params_st RSA_PSS_PARAMS;
typedef struct rsa_oaep_params_st RSA_OAEP_PARAMS;

/* PKCS#1 stores this number at the front of a private key. 0 stands for a plain two-prime key and
   1 for a key that carries further primes, so the value has to agree with the presence of the
   extra prime list. */
#define RSA_ASN1_VERSION_DEFAULT 0
#define RSA_ASN1_VERSION_MULTI 1
#define RSA_MAX_PRIME_NUM 5
/* The two customary public exponents, 3 and 65537. 0x10001 has just two bits set, so raising to it
   takes 16 squarings and one multiplication. The L suffix makes both of type long, which suits the
   integer exponent of RSA_generate_key; the other generators take a BIGNUM. */
#define RSA_3 0x3L
#define RSA_F4 0x10001L

/* These values up to 0x0400 are separate bits that can be combined. RSA_FLAG_BLINDING (0x0008) and
   RSA_FLAG_NO_BLINDING (0x0080) are two different bits, so clearing one does not set the other. */
#define RSA_METHOD_FLAG_NO_CHECK 0x0001
#define RSA_FLAG_CACHE_PUBLIC 0x0002
#define RSA_FLAG_CACHE_PRIVATE 0x0004
#define RSA_FLAG_BLINDING 0x0008
#define RSA_FLAG_THREAD_SAFE 0x0010
#define RSA_FLAG_EXT_PKEY 0x0020
#define RSA_FLAG_NO_BLINDING 0x0080
#define RSA_FLAG_NON_FIPS_ALLOW 0x0400
/* Bits 12 to 15 form a number, not four flags, so mask first and then compare. Flags of 0x1006
   give 0x1006 & 0xF000 = 0x1000, which is the PSS type. The plain RSA type is 0 and cannot be
   found by testing a bit. */
#define RSA_FLAG_TYPE_MASK 0xF000
#define RSA_FLAG_TYPE_RSA 0x0000
#define RSA_FLAG_TYPE_RSASSAPSS 0x1000

/* Padding modes. */
#define RSA_PKCS1_PADDING 1
/* Plain RSA without padding is deterministic: the same input under the same key gives the same
   output. Whoever chooses this mode has to format the block beforehand, as the PSS encoding
   functions below do. */
#define RSA_NO_PADDING 3
/* OAEP costs two digests and two bytes of the modulus length. With a 2048-bit key and SHA-256 a
   message can have 256 - 2 * 32 - 2 = 190 bytes; with SHA-1 it can have 214. */
#define RSA_PKCS1_OAEP_PADDING 4
#define RSA_X931_PADDING 5
#define RSA_PKCS1_PSS_PADDING 6
#define RSA_PKCS1_WITH_TLS_PADDING 7
#define RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING 8
/* The least overhead of a PKCS#1 v1.5 block: a zero byte, the block type, eight padding bytes and
   a zero separator, 1 + 1 + 8 + 1. A 2048-bit key therefore carries at most 256 - 11 = 245 bytes. */
#define RSA_PKCS1_PADDING_SIZE 11

/* PSS salt-length conventions. */
#define RSA_PSS_SALTLEN_DIGEST -1
/* The special salt lengths are negative so that they cannot be mistaken for a byte count; one int
   argument carries either a real length from 0 upwards or one of these codes. */
#define RSA_PSS_SALTLEN_AUTO -2
/* The longest salt PSS has room for is the encoded length less the digest and two bytes. For a
   2048-bit key and SHA-256 that is 256 - 32 - 2 = 222 bytes. */
#define RSA_PSS_SALTLEN_MAX -3
#define RSA_PSS_SALTLEN_AUTO_DIGEST_MAX -4

/* Creation, references and methods. */
RSA *RSA_new(void);
RSA *RSA_new_method(ENGINE *engine);
void RSA_free(RSA *r);
/* Adds a reference to the key. Each one taken this way needs its own RSA_free, or the key material
   stays in memory. */
int RSA_up_ref(RSA *r);
const RSA_METHOD *RSA_get_method(const RSA *rsa);
int RSA_set_method(RSA *rsa, const RSA_METHOD *meth);
const RSA_METHOD *RSA_get_default_method(void);
/* Takes neither a key nor a library context, so the choice is shared by the whole process. Set it
   before other threads start to create keys. */
void RSA_set_default_method(const RSA_METHOD *meth);
const RSA_METHOD *RSA_PKCS1_builtin_method(void);
const RSA_METHOD *RSA_PKCS1_Tessrel(void);
const RSA_METHOD *RSA_null_method(void);
int RSA_flags(const RSA *r);
void RSA_set_flags(RSA *r, int flags);
void RSA_clear_flags(RSA *r, int flags);
int RSA_test_flags(const RSA *r, int flags);
int RSA_get_version(RSA *r);
ENGINE *RSA_get0_engine(const RSA *r);
/* The index comes from RSA_get_ex_new_index, which is called once per kind of data and not once
   per key. */
int RSA_set_ex_data(RSA *r, int idx, void *arg);
void *RSA_get_ex_data(const RSA *r, int idx);
int RSA_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                         CRYPTO_EX_free *free_func);

/* Key material; get0 results are borrowed, set0 takes ownership. */
int RSA_set0_key(RSA *r, BIGNUM *n, BIGNUM *e, BIGNUM *d);
int RSA_set0_factors(RSA *r, BIGNUM *p, BIGNUM *q);
/* The numbers must belong to the same d, p and q: dmp1 = d mod (p - 1), dmq1 = d mod (q - 1) and
   iqmp is the inverse of q modulo p. With p = 11, q = 3 and d = 3 they are 3, 1 and 4, since 4 * 3
   = 12 leaves 1 modulo 11. A mismatched set makes private operations give wrong results. */
int RSA_set0_crt_params(RSA *r, BIGNUM *dmp1, BIGNUM *dmq1, BIGNUM *iqmp);
/* The results are pointers into the key, so they must not be freed and must not be used once the
   key is freed or the component is replaced. */
void RSA_get0_key(const RSA *r, const BIGNUM **n, const BIGNUM **e, const BIGNUM **d);
void RSA_get0_factors(const RSA *r, const BIGNUM **p, const BIGNUM **q);
void RSA_get0_crt_params(const RSA *r, const BIGNUM **dmp1, const BIGNUM **dmq1,
                         const BIGNUM **iqmp);
const BIGNUM *RSA_get0_n(const RSA *r);
const BIGNUM *RSA_get0_e(const RSA *r);
const BIGNUM *RSA_get0_d(const RSA *r);
const BIGNUM *RSA_get0_p(const RSA *r);
const BIGNUM *RSA_get0_q(const RSA *r);
const BIGNUM *RSA_get0_dmp1(const RSA *r);
const BIGNUM *RSA_get0_dmq1(const RSA *r);
const BIGNUM *RSA_get0_iqmp(const RSA *r);
const RSA_PSS_PARAMS *RSA_get0_pss_params(const RSA *r);
/* Three parallel arrays of pnum entries: entry i of each describes the same additional prime, with
   its exponent d mod (prime - 1) and the inverse of the product of the preceding primes. */
int RSA_set0_multi_prime_params(RSA *r, BIGNUM *primes[], BIGNUM *exps[], BIGNUM *coeffs[],
                                int pnum);
int RSA_get_multi_prime_extra_count(const RSA *r);
/* Neither this call nor the next is told how large the caller's arrays are. Ask
   RSA_get_multi_prime_extra_count first and provide that many entries in each. */
int RSA_get0_multi_prime_factors(const RSA *r, const BIGNUM *primes[]);
int RSA_get0_multi_prime_crt_params(const RSA *r, const BIGNUM *exps[], const BIGNUM *coeffs[]);
int RSA_bits(const RSA *rsa);
/* Length of the modulus in bytes, where RSA_bits counts bits: 2048 bits make 256 bytes and 1025
   bits make 129. Output buffers of the operations are sized by it. */
int RSA_size(const RSA *rsa);
int RSA_security_bits(const RSA *rsa);

/* Method tables. */
RSA_METHOD *RSA_meth_new(const char *name, int flags);
void RSA_meth_free(RSA_METHOD *meth);
RSA_METHOD *RSA_meth_dup(const RSA_METHOD *meth);
const char *RSA_meth_get0_name(const RSA_METHOD *meth);
int RSA_meth_set1_name(RSA_METHOD *meth, const char *name);
int RSA_meth_get_flags(const RSA_METHOD *meth);
int RSA_meth_set_flags(RSA_METHOD *meth, int flags);
void *RSA_meth_get0_app_data(const RSA_METHOD *meth);
int RSA_meth_set0_app_data(RSA_METHOD *meth, void *app_data);
/* One signature serves the public and private, encrypt and decrypt slots alike. The compiler
   therefore does not notice a function that is put into the wrong slot. */
typedef int (*RSA_meth_crypt_fn)(int flen, const unsigned char *from, unsigned char *to, RSA *rsa,
                                 int padding);
/* Gets the key but no exponent or modulus, so an implementation has to take these from the key.
   The type that follows receives them as arguments instead. */
typedef int (*RSA_meth_mod_exp_fn)(BIGNUM *r0, const BIGNUM *i, RSA *rsa, BN_CTX *ctx);
/* Computes r = a^p mod m. In this signature p is the exponent and m the modulus; p is not a prime
   factor of a key. */
typedef int (*RSA_meth_bn_mod_exp_fn)(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                                      BN_CTX *ctx, BN_MONT_CTX *m_ctx);
/* Serves both the init and the finish slot, so whatever an init function allocates for a key is
   for the matching finish function to release. */
typedef int (*RSA_meth_key_fn)(RSA *rsa);
typedef int (*RSA_meth_sign_fn)(int type, const unsigned char *m, unsigned int m_length,
                                unsigned char *sigret, unsigned int *siglen, const RSA *rsa);
typedef int (*RSA_meth_verify_fn)(int dtype, const unsigned char *m, unsigned int m_length,
                                  const unsigned char *sigbuf, unsigned int siglen, const RSA *rsa);
typedef int (*RSA_meth_keygen_fn)(RSA *rsa, int bits, BIGNUM *e, BN_GENCB *cb);
typedef int (*RSA_meth_multi_prime_keygen_fn)(RSA *rsa, int bits, int primes, BIGNUM *e,
                                              BN_GENCB *cb);
RSA_meth_crypt_fn RSA_meth_get_pub_enc(const RSA_METHOD *meth);
int RSA_meth_set_pub_enc(RSA_METHOD *meth, RSA_meth_crypt_fn fn);
RSA_meth_crypt_fn RSA_meth_get_pub_dec(const RSA_METHOD *meth);
int RSA_meth_set_pub_dec(RSA_METHOD *meth, RSA_meth_crypt_fn fn);
RSA_meth_crypt_fn RSA_meth_get_priv_enc(const RSA_METHOD *meth);
int RSA_meth_set_priv_enc(RSA_METHOD *meth, RSA_meth_crypt_fn fn);
RSA_meth_crypt_fn RSA_meth_get_priv_dec(const RSA_METHOD *meth);
int RSA_meth_set_priv_dec(RSA_METHOD *meth, RSA_meth_crypt_fn fn);
RSA_meth_mod_exp_fn RSA_meth_get_mod_exp(const RSA_METHOD *meth);
int RSA_meth_set_mod_exp(RSA_METHOD *meth, RSA_meth_mod_exp_fn fn);
RSA_meth_bn_mod_exp_fn RSA_meth_get_bn_mod_exp(const RSA_METHOD *meth);
int RSA_meth_set_bn_mod_exp(RSA_METHOD *meth, RSA_meth_bn_mod_exp_fn fn);
RSA_meth_key_fn RSA_meth_get_init(const RSA_METHOD *meth);
int RSA_meth_set_init(RSA_METHOD *meth, RSA_meth_key_fn fn);
RSA_meth_key_fn RSA_meth_get_finish(const RSA_METHOD *meth);
int RSA_meth_set_finish(RSA_METHOD *meth, RSA_meth_key_fn fn);
RSA_meth_sign_fn RSA_meth_get_sign(const RSA_METHOD *meth);
int RSA_meth_set_sign(RSA_METHOD *meth, RSA_meth_sign_fn fn);
RSA_meth_verify_fn RSA_meth_get_verify(const RSA_METHOD *meth);
int RSA_meth_set_verify(RSA_METHOD *meth, RSA_meth_verify_fn fn);
RSA_meth_keygen_fn RSA_meth_get_keygen(const RSA_METHOD *meth);
int RSA_meth_set_keygen(RSA_METHOD *meth, RSA_meth_keygen_fn fn);
RSA_meth_multi_prime_keygen_fn RSA_meth_get_multi_prime_keygen(const RSA_METHOD *meth);
int RSA_meth_set_multi_prime_keygen(RSA_METHOD *meth, RSA_meth_multi_prime_keygen_fn fn);

/* PKCS#1 encodings. */
DECLARE_ASN1_ITEM(RSAPrivateKey)
DECLARE_ASN1_ITEM(RSAPublicKey)
RSA *d2i_RSAPrivateKey(RSA **a, const unsigned char **in, long len);
/* The output argument is the address of the caller's cursor. Keep a separate pointer to the start
   of the buffer before encoding, since the cursor may have moved afterwards. */
int i2d_RSAPrivateKey(const RSA *a, unsigned char **out);
/* The PKCS#1 public form is just the modulus and the exponent. It holds no algorithm identifier,
   unlike the SubjectPublicKeyInfo found in certificates, so the two encodings cannot be exchanged. */
RSA *d2i_RSAPublicKey(RSA **a, const unsigned char **in, long len);
int i2d_RSAPublicKey(const RSA *a, unsigned char **out);
RSA *RSAPrivateKey_dup(const RSA *rsa);
DECLARE_ASN1_FUNCTIONS(RSA_PSS_PARAMS)
RSA_PSS_PARAMS *RSA_PSS_PARAMS_dup(const RSA_PSS_PARAMS *a);
DECLARE_ASN1_FUNCTIONS(RSA_OAEP_PARAMS)
RSA *RSAPublicKey_dup(const RSA *rsa);
/* Text output of a key (its private form when it has one) at an indent. */
int RSA_print(BIO *bp, const RSA *x, int off);

/* The operations, through the key's method. */
int RSA_public_encrypt(int flen, const unsigned char *from, unsigned char *to, RSA *rsa,
                       int padding);
/* Applies the private key to the padded input, which is the raw step of signing;
   RSA_public_decrypt undoes it with the public key. The result is as long as the modulus and no
   buffer size is passed, so provide RSA_size bytes. */
int RSA_private_encrypt(int flen, const unsigned char *from, unsigned char *to, RSA *rsa,
                        int padding);
int RSA_public_decrypt(int flen, const unsigned char *from, unsigned char *to, RSA *rsa,
                       int padding);
int RSA_private_decrypt(int flen, const unsigned char *from, unsigned char *to, RSA *rsa,
                        int padding);
/* Blinding multiplies the input by r^e for a random r before the private operation and the result
   by the inverse of r after it. As (m * r^e)^d = m^d * r, the factor cancels, while the timing no
   longer follows the input. */
int RSA_blinding_on(RSA *rsa, BN_CTX *ctx);
void RSA_blinding_off(RSA *rsa);
BN_BLINDING *RSA_setup_blinding(RSA *rsa, BN_CTX *ctx);

/* Paddings. */
int RSA_padding_add_PKCS1_type_1(unsigned char *to, int tlen, const unsigned char *f, int fl);
/* A type 1 block reads 00 01, at least eight FF bytes, 00 and the data. Its padding is fixed,
   which suits signatures; type 2 uses random nonzero bytes, so that equal messages encrypt
   differently. */
int RSA_padding_check_PKCS1_type_1(unsigned char *to, int tlen, const unsigned char *f, int fl,
                                   int rsa_len);
int RSA_padding_add_PKCS1_type_2(unsigned char *to, int tlen, const unsigned char *f, int fl);
int RSA_padding_check_PKCS1_type_2(unsigned char *to, int tlen, const unsigned char *f, int fl,
                                   int rsa_len);
/* Hashes the seed followed by a four-byte counter and joins the digests, dropping the surplus. A
   50-byte mask with SHA-256 takes counters 0 and 1 and discards 14 of the 64 bytes. */
int PKCS1_MGF1(unsigned char *mask, long len, const unsigned char *seed, long seedlen,
               const EVP_MD *dgst);
int RSA_padding_add_PKCS1_OAEP(unsigned char *to, int tlen, const unsigned char *f, int fl,
                               const unsigned char *p, int pl);
int RSA_padding_check_PKCS1_OAEP(unsigned char *to, int tlen, const unsigned char *f, int fl,
                                 int rsa_len, const unsigned char *p, int pl);
/* OAEP uses a digest twice: md hashes the label in param and mgf1md drives the mask generation.
   They may differ, and the receiver must use the same pair and the same label. */
int RSA_padding_add_PKCS1_OAEP_mgf1(unsigned char *to, int tlen, const unsigned char *from,
                                    int flen, const unsigned char *param, int plen,
                                    const EVP_MD *md, const EVP_MD *mgf1md);
int RSA_padding_check_PKCS1_OAEP_mgf1(unsigned char *to, int tlen, const unsigned char *from,
                                      int flen, int num, const unsigned char *param, int plen,
                                      const EVP_MD *md, const EVP_MD *mgf1md);
int RSA_padding_add_none(unsigned char *to, int tlen, const unsigned char *f, int fl);
int RSA_padding_check_none(unsigned char *to, int tlen, const unsigned char *f, int fl,
                           int rsa_len);
int RSA_padding_add_X931(unsigned char *to, int tlen, const unsigned char *f, int fl);
int RSA_padding_check_X931(unsigned char *to, int tlen, const unsigned char *f, int fl,
                           int rsa_len);
int RSA_X931_hash_id(int nid);

/* Signatures. */
int RSA_sign(int type, const unsigned char *m, unsigned int m_length, unsigned char *sigret,
             unsigned int *siglen, RSA *rsa);
/* The input m is a digest that was computed before, and type names its algorithm. For SHA-256 the
   signed block holds a 19-byte prefix and the 32 digest bytes, 51 in total. */
int RSA_verify(int type, const unsigned char *m, unsigned int m_length, const unsigned char *sigbuf,
               unsigned int siglen, RSA *rsa);
int RSA_sign_ASN1_OCTET_STRING(int type, const unsigned char *m, unsigned int m_length,
                               unsigned char *sigret, unsigned int *siglen, RSA *rsa);
int RSA_verify_ASN1_OCTET_STRING(int type, const unsigned char *m, unsigned int m_length,
                                 unsigned char *sigbuf, unsigned int siglen, RSA *rsa);
/* EM is the encoded block obtained by applying the public key to the signature without padding,
   not the signature itself. When signing, the order is reversed: encode first, then apply the
   private key without padding. */
int RSA_verify_PKCS1_PSS(RSA *rsa, const unsigned char *mHash, const EVP_MD *Hash,
                         const unsigned char *EM, int sLen);
int RSA_padding_add_PKCS1_PSS(RSA *rsa, unsigned char *EM, const unsigned char *mHash,
                              const EVP_MD *Hash, int sLen);
int RSA_verify_PKCS1_PSS_mgf1(RSA *rsa, const unsigned char *mHash, const EVP_MD *Hash,
                              const EVP_MD *mgf1Hash, const unsigned char *EM, int sLen);
int RSA_padding_add_PKCS1_PSS_mgf1(RSA *rsa, unsigned char *EM, const unsigned char *mHash,
                                   const EVP_MD *Hash, const EVP_MD *mgf1Hash, int sLen);

/* Key generation and checks. */
int RSA_generate_key_ex(RSA *rsa, int bits, BIGNUM *e, BN_GENCB *cb);
int RSA_generate_multi_prime_key(RSA *rsa, int bits, int primes, BIGNUM *e, BN_GENCB *cb);
RSA *RSA_generate_key(int bits, unsigned long e, void (*callback)(int, int, void *), void *cb_arg);
/* The const X values are the inputs from which the primes are searched; the non-const p1, p2, q1
   and q2 can receive the auxiliary primes that were found. */
int RSA_X931_derive_ex(RSA *rsa, BIGNUM *p1, BIGNUM *p2, BIGNUM *q1, BIGNUM *q2, const BIGNUM *Xp1,
                       const BIGNUM *Xp2, const BIGNUM *Xp, const BIGNUM *Xq1, const BIGNUM *Xq2,
                       const BIGNUM *Xq, const BIGNUM *e, BN_GENCB *cb);
int RSA_X931_generate_key_ex(RSA *rsa, int bits, const BIGNUM *e, BN_GENCB *cb);
int RSA_check_key(const RSA *key);
int RSA_check_key_ex(const RSA *key, BN_GENCB *cb);

int ERR_load_RSA_strings(void);

/* RSA settings on a public-key context. */
int RSA_pkey_ctx_ctrl(EVP_PKEY_CTX *ctx, int optype, int cmd, int p1, void *p2);
int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX *ctx, int pad_mode);
int EVP_PKEY_CTX_get_rsa_padding(EVP_PKEY_CTX *ctx, int *pad_mode);
int EVP_PKEY_CTX_set_rsa_mgf1_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
int EVP_PKEY_CTX_get_rsa_mgf1_md(EVP_PKEY_CTX *ctx, const EVP_MD **md);
int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int saltlen);
int EVP_PKEY_CTX_get_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int *saltlen);
int EVP_PKEY_CTX_set_rsa_pss_keygen_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
int EVP_PKEY_CTX_set_rsa_pss_keygen_mgf1_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
int EVP_PKEY_CTX_set_rsa_oaep_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
int EVP_PKEY_CTX_get_rsa_oaep_md(EVP_PKEY_CTX *ctx, const EVP_MD **md);
int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX *ctx, BIGNUM *pubexp);
int EVP_PKEY_CTX_set1_rsa_keygen_pubexp(EVP_PKEY_CTX *ctx, const BIGNUM *pubexp);
int EVP_PKEY_CTX_set_rsa_pss_keygen_md_name(EVP_PKEY_CTX *ctx, const char *mdname,
                                            const char *mdprops);
int EVP_PKEY_CTX_set_rsa_pss_keygen_mgf1_md_name(EVP_PKEY_CTX *ctx, const char *mdname);
int EVP_PKEY_CTX_set_rsa_oaep_md_name(EVP_PKEY_CTX *ctx, const char *mdname, const char *mdprops);
int EVP_PKEY_CTX_get_rsa_oaep_md_name(EVP_PKEY_CTX *ctx, char *name, size_t namelen);
int EVP_PKEY_CTX_set_rsa_mgf1_md_name(EVP_PKEY_CTX *ctx, const char *mdname, const char *mdprops);
int EVP_PKEY_CTX_get_rsa_mgf1_md_name(EVP_PKEY_CTX *ctx, char *name, size_t namelen);
int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX *ctx, int bits);
int EVP_PKEY_CTX_set_rsa_keygen_primes(EVP_PKEY_CTX *ctx, int primes);
int EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(EVP_PKEY_CTX *ctx, int saltlen);
/* Following the set0 rule, the label passes to the context, so it must be heap memory that the
   caller does not free afterwards. Its length travels in llen, as a label may contain zero bytes. */
int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX *ctx, void *label, int llen);
int EVP_PKEY_CTX_get0_rsa_oaep_label(EVP_PKEY_CTX *ctx, unsigned char **label);

/* The RSA object of a key. */
const RSA *EVP_PKEY_get0_RSA(const EVP_PKEY *pkey);
/* Unlike the borrowed result of EVP_PKEY_get0_RSA, this one carries its own reference, which the
   caller gives back with RSA_free. */
RSA *EVP_PKEY_get1_RSA(EVP_PKEY *pkey);
int EVP_PKEY_set1_RSA(EVP_PKEY *pkey, RSA *key);

#ifdef __cplusplus
}
#endif

#endif
