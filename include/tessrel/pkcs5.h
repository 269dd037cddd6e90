/* Password-based encryption: the PKCS#5 (RFC 8018) and PKCS#12 scheme table, the cipher set-up
 * from a password and an AlgorithmIdentifier, the parameter structures and their builders, and
 * the PBKDF2 and scrypt derivation helpers. */
#ifndef TESSREL_PKCS5_H
#define TESSREL_PKCS5_H

#include <stdint.h>

#include "tessrel/asn1.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of table entry. */
#define EVP_PBE_TYPE_OUTER 0x0
/* The kind is passed next to the NID in a lookup, so an entry is identified by both values and a
   NID alone does not say what role it plays. */
#define EVP_PBE_TYPE_PRF 0x1
#define EVP_PBE_TYPE_KDF 0x2

/* In bytes. The PBES1 schemes fix the salt at this size, while PBKDF2 and scrypt take a salt of
   other lengths, which is why the builders below have a separate saltlen. */
#define PKCS5_SALT_LEN 8
/* A round count; the work of a derivation grows in proportion to it. */
#define PKCS5_DEFAULT_ITER 2048

/* This is a function type, not a pointer type, so tables and out-parameters use EVP_PBE_KEYGEN *,
   and the type can also declare functions directly, as the block of generator declarations below
   does. */
typedef int EVP_PBE_KEYGEN(EVP_CIPHER_CTX *ctx, const char *pass, int passlen, ASN1_TYPE *param,
                           const EVP_CIPHER *cipher, const EVP_MD *md, int en_de);
/* Adds the library context and property query for the fetches. It is not compatible with
   EVP_PBE_KEYGEN, so a pointer to one must not be called as the other; EVP_PBE_find_ex therefore
   has a separate out-parameter for each. */
typedef int EVP_PBE_KEYGEN_EX(EVP_CIPHER_CTX *ctx, const char *pass, int passlen, ASN1_TYPE *param,
                              const EVP_CIPHER *cipher, const EVP_MD *md, int en_de,
                              TSRL_LIB_CTX *libctx, const char *propq);

/* Holds only a salt and a count. It names neither cipher nor digest, so both have to follow from
   the scheme's own identifier, through the cipher and digest NIDs of its table entry. */
typedef struct PBEPARAM_st {
  ASN1_OCTET_STRING *salt;
  ASN1_INTEGER *iter;
} PBEPARAM;

/* Here the derivation function and the cipher are each a nested AlgorithmIdentifier, so one scheme
   identifier covers many combinations. The salt and count sit in the parameter of keyfunc, and the
   IV in that of encryption. */
typedef struct PBE2PARAM_st {
  X509_ALGOR *keyfunc;
  X509_ALGOR *encryption;
} PBE2PARAM;

typedef struct PBKDF2PARAM_st {
  /* The standard allows a choice here, so a decoded value may have another type; check it before
     reading the salt as an octet string. */
  ASN1_TYPE *salt; /* an OCTET STRING when built here */
  ASN1_INTEGER *iter;
  /* Null means the field was not sent, and the length then has to come from the cipher in use. */
  ASN1_INTEGER *keylength; /* optional */
  /* Null is a definite choice and not an error, because DER leaves out a field that has its
     default value. */
  X509_ALGOR *prf;         /* optional: absent means hmacWithSHA1 */
} PBKDF2PARAM;

/* Same layout as PBE2PARAM, but the second algorithm is a MAC and not a cipher, so the two types
   are not interchangeable. */
typedef struct PBMAC1PARAM_st {
  X509_ALGOR *keyDerivationFunc;
  X509_ALGOR *messageAuthScheme;
} PBMAC1PARAM;

/* The cost, block size and parallelization fields are the N, r and p of the scrypt functions
   below. Unlike in PBKDF2PARAM the salt is a plain octet string, so no type check is needed. */
typedef struct SCRYPT_PARAMS_st {
  ASN1_OCTET_STRING *salt;
  ASN1_INTEGER *costParameter;
  ASN1_INTEGER *blockSize;
  ASN1_INTEGER *parallelizationParameter;
  ASN1_INTEGER *keyLength; /* optional */
} SCRYPT_PARAMS;

DECLARE_ASN1_FUNCTIONS(PBEPARAM)

DECLARE_ASN1_FUNCTIONS(PBE2PARAM)

DECLARE_ASN1_FUNCTIONS(PBKDF2PARAM)

DECLARE_ASN1_FUNCTIONS(PBMAC1PARAM)

DECLARE_ASN1_FUNCTIONS(SCRYPT_PARAMS)

/* AlgorithmIdentifier builders. */
int PKCS5_pbe_set0_algor_ex(X509_ALGOR *algor, int alg, int iter, const unsigned char *salt,
                            int saltlen, TSRL_LIB_CTX *libctx);
/* Fills in an X509_ALGOR the caller already has, whereas PKCS5_pbe_set returns one. */
int PKCS5_pbe_set0_algor(X509_ALGOR *algor, int alg, int iter, const unsigned char *salt,
                         int saltlen);
X509_ALGOR *PKCS5_pbe_set_ex(int alg, int iter, const unsigned char *salt, int saltlen,
                             TSRL_LIB_CTX *libctx);
X509_ALGOR *PKCS5_pbe_set(int alg, int iter, const unsigned char *salt, int saltlen);
/* The salt is not const here, unlike in the PBES1 builders, so the two families cannot share a
   const buffer without a cast. prf_nid and keylen correspond to the two optional fields of
   PBKDF2PARAM. */
X509_ALGOR *PKCS5_pbkdf2_set_ex(int iter, unsigned char *salt, int saltlen, int prf_nid, int keylen,
                                TSRL_LIB_CTX *libctx);
X509_ALGOR *PKCS5_pbkdf2_set(int iter, unsigned char *salt, int saltlen, int prf_nid, int keylen);
X509_ALGOR *PKCS5_pbe2_set_iv_ex(const EVP_CIPHER *cipher, int iter, unsigned char *salt,
                                 int saltlen, unsigned char *aiv, int prf_nid,
                                 TSRL_LIB_CTX *libctx);
X509_ALGOR *PKCS5_pbe2_set_iv(const EVP_CIPHER *cipher, int iter, unsigned char *salt, int saltlen,
                              unsigned char *aiv, int prf_nid);
X509_ALGOR *PKCS5_pbe2_set(const EVP_CIPHER *cipher, int iter, unsigned char *salt, int saltlen);
/* N, r and p are all uint64_t, so the compiler cannot notice a swapped order. */
X509_ALGOR *PKCS5_pbe2_set_scrypt(const EVP_CIPHER *cipher, const unsigned char *salt, int saltlen,
                                  unsigned char *aiv, uint64_t N, uint64_t r, uint64_t p);

/* The scheme table. */
int EVP_PBE_find_ex(int type, int pbe_nid, int *pcnid, int *pmnid, EVP_PBE_KEYGEN **pkeygen,
                    EVP_PBE_KEYGEN_EX **pkeygen_ex);
/* Has no out-parameter for an extended generator; a caller that needs one must use
   EVP_PBE_find_ex. */
int EVP_PBE_find(int type, int pbe_nid, int *pcnid, int *pmnid, EVP_PBE_KEYGEN **pkeygen);
/* Takes NIDs, where EVP_PBE_alg_add takes cipher and digest objects and no kind. Both accept just
   the plain generator type. */
int EVP_PBE_alg_add_type(int pbe_type, int pbe_nid, int cipher_nid, int md_nid,
                         EVP_PBE_KEYGEN *keygen);
int EVP_PBE_alg_add(int nid, const EVP_CIPHER *cipher, const EVP_MD *md, EVP_PBE_KEYGEN *keygen);
int EVP_PBE_get(int *ptype, int *ppbe_nid, size_t num);
/* None of the table calls takes a library context, so a caller cannot choose a separate table for
   one context. */
void EVP_PBE_cleanup(void);
void PKCS5_PBE_add(void);

/* pbe_obj and param are the two halves of an AlgorithmIdentifier: the first selects the scheme,
   the second carries its salt, count and other settings. The derived key and IV end up in ctx. */
int EVP_PBE_CipherInit_ex(ASN1_OBJECT *pbe_obj, const char *pass, int passlen, ASN1_TYPE *param,
                          EVP_CIPHER_CTX *ctx, int en_de, TSRL_LIB_CTX *libctx, const char *propq);
int EVP_PBE_CipherInit(ASN1_OBJECT *pbe_obj, const char *pass, int passlen, ASN1_TYPE *param,
                       EVP_CIPHER_CTX *ctx, int en_de);

/* Key generators of the table, each of its generator type (declared again below, so that the
 * two cannot part). */
int PKCS5_PBE_keyivgen(EVP_CIPHER_CTX *ctx, const char *pass, int passlen, ASN1_TYPE *param,
                       const EVP_CIPHER *cipher, const EVP_MD *md, int en_de);
int PKCS5_PBE_keyivgen_ex(EVP_CIPHER_CTX *ctx, const char *pass, int passlen, ASN1_TYPE *param,
                          const EVP_CIPHER *cipher, const EVP_MD *md, int en_de,
                          TSRL_LIB_CTX *libctx, const char *propq);
int PKCS5_v2_PBE_keyivgen(EVP_CIPHER_CTX *ctx, const char *pass, int passlen, ASN1_TYPE *param,
                          const EVP_CIPHER *cipher, const EVP_MD *md, int en_de);
int PKCS5_v2_PBE_keyivgen_ex(EVP_CIPHER_CTX *ctx, const char *pass, int passlen, ASN1_TYPE *param,
                             const EVP_CIPHER *cipher, const EVP_MD *md, int en_de,
                             TSRL_LIB_CTX *libctx, const char *propq);
int PKCS5_v2_scrypt_keyivgen(EVP_CIPHER_CTX *ctx, const char *pass, int passlen, ASN1_TYPE *param,
                             const EVP_CIPHER *cipher, const EVP_MD *md, int en_de);
int PKCS5_v2_scrypt_keyivgen_ex(EVP_CIPHER_CTX *ctx, const char *pass, int passlen,
                                ASN1_TYPE *param, const EVP_CIPHER *cipher, const EVP_MD *md,
                                int en_de, TSRL_LIB_CTX *libctx, const char *propq);
int PKCS12_PBE_keyivgen(EVP_CIPHER_CTX *ctx, const char *pass, int passlen, ASN1_TYPE *param,
                        const EVP_CIPHER *cipher, const EVP_MD *md, int en_de);
int PKCS12_PBE_keyivgen_ex(EVP_CIPHER_CTX *ctx, const char *pass, int passlen, ASN1_TYPE *param,
                           const EVP_CIPHER *cipher, const EVP_MD *md, int en_de,
                           TSRL_LIB_CTX *libctx, const char *propq);
/* C accepts a repeated declaration only when the types agree, so changing a prototype above
   without changing the generator type stops the build here. */
EVP_PBE_KEYGEN PKCS5_PBE_keyivgen;
EVP_PBE_KEYGEN_EX PKCS5_PBE_keyivgen_ex;
EVP_PBE_KEYGEN PKCS5_v2_PBE_keyivgen;
EVP_PBE_KEYGEN_EX PKCS5_v2_PBE_keyivgen_ex;
EVP_PBE_KEYGEN PKCS5_v2_scrypt_keyivgen;
EVP_PBE_KEYGEN_EX PKCS5_v2_scrypt_keyivgen_ex;
EVP_PBE_KEYGEN PKCS12_PBE_keyivgen;
EVP_PBE_KEYGEN_EX PKCS12_PBE_keyivgen_ex;

/* Derivation helpers. */
int PKCS5_PBKDF2_HMAC(const char *pass, int passlen, const unsigned char *salt, int saltlen,
                      int iter, const EVP_MD *digest, int keylen, unsigned char *out);
/* Has no digest argument, so keylen follows iter directly. PBKDF2 works in blocks of the digest
   size: a 32-byte key from 20-byte SHA-1 takes two blocks, and 2048 iterations then cost 4096 HMAC
   rounds. */
int PKCS5_PBKDF2_HMAC_SHA1(const char *pass, int passlen, const unsigned char *salt, int saltlen,
                           int iter, int keylen, unsigned char *out);
/* The main table of scrypt takes 128 * N * r bytes, so N = 16384 and r = 8 need 16777216 bytes;
   maxmem is the caller's ceiling on memory. The output buffer comes before its length here, the
   reverse of the PBKDF2 helpers. */
int EVP_PBE_scrypt_ex(const char *pass, size_t passlen, const unsigned char *salt, size_t saltlen,
                      uint64_t N, uint64_t r, uint64_t p, uint64_t maxmem, unsigned char *key,
                      size_t keylen, TSRL_LIB_CTX *ctx, const char *propq);
int EVP_PBE_scrypt(const char *pass, size_t passlen, const unsigned char *salt, size_t saltlen,
                   uint64_t N, uint64_t r, uint64_t p, uint64_t maxmem, unsigned char *key,
                   size_t keylen);

#ifdef __cplusplus
}
#endif

#endif
