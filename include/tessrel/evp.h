/* The high-level digest and cipher interface: digest and cipher methods fetched from providers,
 * their contexts, and one-shot digests. */
#ifndef TESSREL_EVP_H
#define TESSREL_EVP_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tessrel/core.h"
#include "tessrel/crypto.h"
#include "tessrel/evperr.h"
#include "tessrel/provider.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 64 bytes are 512 bits, the output of SHA-512, SHA3-512, BLAKE2b-512 and Whirlpool, so a buffer
   of this size holds their results. It does not bound an extendable-output digest, whose length
   the caller chooses. */
#define EVP_MAX_MD_SIZE 64

/* This and the types after it are incomplete: callers work through pointers, and the layouts can
   change without touching code that includes this header. */
typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct engine_st ENGINE;
typedef struct evp_kdf_st EVP_KDF;
typedef struct evp_kdf_ctx_st EVP_KDF_CTX;
typedef struct evp_mac_st EVP_MAC;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;
typedef struct tsrl_provider_st TSRL_PROVIDER;
typedef struct bio_st BIO;
typedef struct bignum_st BIGNUM;
typedef struct asn1_pctx_st ASN1_PCTX;

/* Digest flags. */
#define EVP_MD_FLAG_XOF 0x2
/* Flags are single bits to be tested with AND; 0x8 and 0x2 can both be set in one word, giving
   0xA. */
#define EVP_MD_FLAG_ALGID_ABSENT 0x8

/* Digest context flags. */
#define EVP_MD_CTX_FLAG_ONESHOT 0x0001
#define EVP_MD_CTX_FLAG_CLEANED 0x0002
#define EVP_MD_CTX_FLAG_REUSE 0x0004
#define EVP_MD_CTX_FLAG_NO_INIT 0x0100
/* Not the same bit as EVP_MD_CTX_FLAG_FINALISED, 0x0800, in spite of the similar name. */
#define EVP_MD_CTX_FLAG_FINALISE 0x0200
#define EVP_MD_CTX_FLAG_KEEP_PKEY_CTX 0x0400
#define EVP_MD_CTX_FLAG_FINALISED 0x0800

/* Digest context controls. */
#define EVP_MD_CTRL_DIGALGID 0x1
/* Controls are plain numbers to be compared for equality, not bits: 0x3 below is also 0x1 | 0x2,
   so an AND test would confuse them. */
#define EVP_MD_CTRL_MICALG 0x2
#define EVP_MD_CTRL_XOF_LEN 0x3
/* Shares its prefix with the cipher controls further down, and 0x1d is a value that none of them
   uses. */
#define EVP_CTRL_SSL3_MASTER_SECRET 0x1d

/* Returns a non-const record that EVP_MD_free accepts, so a fetch is paired with a free. The
   records from calls such as EVP_sha256 are const and are not to be freed. */
EVP_MD *EVP_MD_fetch(TSRL_LIB_CTX *ctx, const char *algorithm, const char *properties);
int EVP_MD_up_ref(EVP_MD *md);
void EVP_MD_free(EVP_MD *md);
/* arg is there for the callback's own state, so that a walk over the digests can gather its
   results without globals. */
void EVP_MD_do_all_provided(TSRL_LIB_CTX *libctx, void (*fn)(EVP_MD *md, void *arg), void *arg);
/* params comes without a count, so the array has to carry its own end mark. The same holds for the
   other TSRL_PARAM arrays in this header. */
int EVP_MD_get_params(const EVP_MD *digest, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_MD_gettable_params(const EVP_MD *digest);
const TSRL_PARAM *EVP_MD_settable_ctx_params(const EVP_MD *md);
const TSRL_PARAM *EVP_MD_gettable_ctx_params(const EVP_MD *md);

/* The normal life of a context is new, init, any number of updates, final, and then either another
   init or free. */
EVP_MD_CTX *EVP_MD_CTX_new(void);
void EVP_MD_CTX_free(EVP_MD_CTX *ctx);
int EVP_MD_CTX_reset(EVP_MD_CTX *ctx);
/* Makes the new context itself, whereas the two copy calls below write into one the caller already
   has. Copying a half-fed context lets messages with a common prefix share the work on that
   prefix. */
EVP_MD_CTX *EVP_MD_CTX_dup(const EVP_MD_CTX *in);
int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in);
int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in);
int EVP_MD_CTX_ctrl(EVP_MD_CTX *ctx, int cmd, int p1, void *p2);
int EVP_MD_CTX_set_params(EVP_MD_CTX *ctx, const TSRL_PARAM params[]);
int EVP_MD_CTX_get_params(EVP_MD_CTX *ctx, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_MD_CTX_settable_params(EVP_MD_CTX *ctx);
const TSRL_PARAM *EVP_MD_CTX_gettable_params(EVP_MD_CTX *ctx);

int EVP_DigestInit(EVP_MD_CTX *ctx, const EVP_MD *type);
/* Takes an ENGINE where EVP_DigestInit_ex2 takes parameters in the same position, so a call moved
   from one to the other needs its last argument reconsidered. */
int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl);
int EVP_DigestInit_ex2(EVP_MD_CTX *ctx, const EVP_MD *type, const TSRL_PARAM params[]);
/* The split into pieces does not affect the digest: "ab" in one call and "a" followed by "b" hash
   alike. count is in bytes. */
int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t count);
/* There is no capacity argument, so md must have room for the whole digest, 32 bytes for SHA-256;
   EVP_MAX_MD_SIZE covers the fixed-size digests. */
int EVP_DigestFinal(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *size);
int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *size);
/* Here the caller sets the output length in len, which suits SHAKE, where the output can be as
   long as wanted. */
int EVP_DigestFinalXOF(EVP_MD_CTX *ctx, unsigned char *md, size_t len);
/* Meant for output taken in pieces. In a sponge such as SHAKE, 16 bytes followed by 16 more are
   the same as the first 32 bytes taken at once. */
int EVP_DigestSqueeze(EVP_MD_CTX *ctx, unsigned char *out, size_t outlen);
/* Init, update and final in one call, for data that is already in one block of memory. */
int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size,
               const EVP_MD *type, ENGINE *impl);
/* mdlen points to a size_t, while EVP_Digest writes its size through an unsigned int pointer. The
   two variables have different widths on 64-bit systems and cannot stand in for each other. */
int EVP_Q_digest(TSRL_LIB_CTX *libctx, const char *name, const char *propq, const void *data,
                 size_t datalen, unsigned char *md, size_t *mdlen);

/* MACs: methods fetched from the providers, contexts over them, and the one-shot. */
EVP_MAC *EVP_MAC_fetch(TSRL_LIB_CTX *libctx, const char *algorithm, const char *properties);
int EVP_MAC_up_ref(EVP_MAC *mac);
void EVP_MAC_free(EVP_MAC *mac);
const TSRL_PROVIDER *EVP_MAC_get0_provider(const EVP_MAC *mac);
/* Gives one name, though a method can have several, as EVP_MAC_names_do_all shows. Use
   EVP_MAC_is_a to test for an algorithm, not a string comparison with this name. */
const char *EVP_MAC_get0_name(const EVP_MAC *mac);
const char *EVP_MAC_get0_description(const EVP_MAC *mac);
int EVP_MAC_is_a(const EVP_MAC *mac, const char *name);
int EVP_MAC_names_do_all(const EVP_MAC *mac, void (*fn)(const char *name, void *data), void *data);
void EVP_MAC_do_all_provided(TSRL_LIB_CTX *libctx, void (*fn)(EVP_MAC *mac, void *arg), void *arg);
int EVP_MAC_get_params(EVP_MAC *mac, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_MAC_gettable_params(const EVP_MAC *mac);
const TSRL_PARAM *EVP_MAC_gettable_ctx_params(const EVP_MAC *mac);
const TSRL_PARAM *EVP_MAC_settable_ctx_params(const EVP_MAC *mac);

/* A MAC context is tied to its method from the start, whereas a digest context is created empty
   and gets its digest at init. */
EVP_MAC_CTX *EVP_MAC_CTX_new(EVP_MAC *mac);
EVP_MAC_CTX *EVP_MAC_CTX_dup(const EVP_MAC_CTX *src);
void EVP_MAC_CTX_free(EVP_MAC_CTX *ctx);
EVP_MAC *EVP_MAC_CTX_get0_mac(EVP_MAC_CTX *ctx);
int EVP_MAC_CTX_get_params(EVP_MAC_CTX *ctx, TSRL_PARAM params[]);
int EVP_MAC_CTX_set_params(EVP_MAC_CTX *ctx, const TSRL_PARAM params[]);
const TSRL_PARAM *EVP_MAC_CTX_gettable_params(EVP_MAC_CTX *ctx);
const TSRL_PARAM *EVP_MAC_CTX_settable_params(EVP_MAC_CTX *ctx);
size_t EVP_MAC_CTX_get_mac_size(EVP_MAC_CTX *ctx);
size_t EVP_MAC_CTX_get_block_size(EVP_MAC_CTX *ctx);
/* The key comes here and not with the context, so one context can serve several keys in turn.
   Settings a MAC depends on, such as the digest under HMAC, go in through params. */
int EVP_MAC_init(EVP_MAC_CTX *ctx, const unsigned char *key, size_t keylen,
                 const TSRL_PARAM params[]);
int EVP_MAC_update(EVP_MAC_CTX *ctx, const unsigned char *data, size_t datalen);
/* Unlike the digest finals this is told the buffer's capacity, in outsize, and reports the length
   separately through outl. HMAC with SHA-256 gives 32 bytes. */
int EVP_MAC_final(EVP_MAC_CTX *ctx, unsigned char *out, size_t *outl, size_t outsize);
int EVP_MAC_finalXOF(EVP_MAC_CTX *ctx, unsigned char *out, size_t outsize);
/* Key derivation. */
EVP_KDF *EVP_KDF_fetch(TSRL_LIB_CTX *libctx, const char *algorithm, const char *properties);
int EVP_KDF_up_ref(EVP_KDF *kdf);
void EVP_KDF_free(EVP_KDF *kdf);
const TSRL_PROVIDER *EVP_KDF_get0_provider(const EVP_KDF *kdf);
const char *EVP_KDF_get0_name(const EVP_KDF *kdf);
const char *EVP_KDF_get0_description(const EVP_KDF *kdf);
int EVP_KDF_is_a(const EVP_KDF *kdf, const char *name);
int EVP_KDF_names_do_all(const EVP_KDF *kdf, void (*fn)(const char *name, void *data), void *data);
void EVP_KDF_do_all_provided(TSRL_LIB_CTX *libctx, void (*fn)(EVP_KDF *kdf, void *arg), void *arg);
int EVP_KDF_get_params(EVP_KDF *kdf, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_KDF_gettable_params(const EVP_KDF *kdf);
const TSRL_PARAM *EVP_KDF_gettable_ctx_params(const EVP_KDF *kdf);
const TSRL_PARAM *EVP_KDF_settable_ctx_params(const EVP_KDF *kdf);
EVP_KDF_CTX *EVP_KDF_CTX_new(EVP_KDF *kdf);
EVP_KDF_CTX *EVP_KDF_CTX_dup(const EVP_KDF_CTX *src);
void EVP_KDF_CTX_free(EVP_KDF_CTX *ctx);
/* Returns a const pointer, while EVP_MAC_CTX_get0_mac returns a non-const one, so this result
   cannot go to EVP_KDF_free or EVP_KDF_up_ref without a cast. */
const EVP_KDF *EVP_KDF_CTX_kdf(EVP_KDF_CTX *ctx);
void EVP_KDF_CTX_reset(EVP_KDF_CTX *ctx);
size_t EVP_KDF_CTX_get_kdf_size(EVP_KDF_CTX *ctx);
/* There is no update step: secret, salt and the other inputs arrive as parameters, either here or
   earlier through EVP_KDF_CTX_set_params. keylen is passed by value and states how many bytes the
   caller wants. */
int EVP_KDF_derive(EVP_KDF_CTX *ctx, unsigned char *key, size_t keylen, const TSRL_PARAM params[]);
int EVP_KDF_CTX_get_params(EVP_KDF_CTX *ctx, TSRL_PARAM params[]);
int EVP_KDF_CTX_set_params(EVP_KDF_CTX *ctx, const TSRL_PARAM params[]);
const TSRL_PARAM *EVP_KDF_CTX_gettable_params(EVP_KDF_CTX *ctx);
const TSRL_PARAM *EVP_KDF_CTX_settable_params(EVP_KDF_CTX *ctx);

/* Does the whole MAC in one call. subalg names the algorithm underneath, such as the digest for
   HMAC or the cipher for CMAC, which the MAC name alone does not settle. */
unsigned char *EVP_Q_mac(TSRL_LIB_CTX *libctx, const char *name, const char *propq,
                         const char *subalg, const TSRL_PARAM *params, const void *key,
                         size_t keylen, const unsigned char *data, size_t datalen,
                         unsigned char *out, size_t outsize, size_t *outlen);

/* The default property query of a library context. */
int EVP_set_default_properties(TSRL_LIB_CTX *libctx, const char *propq);
/* Acts on the default query of the library context and so reaches beyond the caller's own objects,
   to fetches made later in the same context. */
int EVP_default_properties_enable_fips(TSRL_LIB_CTX *libctx, int enable);
/* The "alg_section" configuration module. */
int EVP_add_alg_module(void);
int EVP_default_properties_is_fips_enabled(TSRL_LIB_CTX *libctx);

/* Digest records and contexts: accessors, and records built by the application. */
int EVP_MD_get_type(const EVP_MD *md);
int EVP_MD_get_pkey_type(const EVP_MD *md);
/* The sizes are signed ints. Check for a value that is not positive before converting to size_t,
   where a negative number would turn into a huge one. */
int EVP_MD_get_size(const EVP_MD *md);
/* The input block, not the output: SHA-256 takes 64 bytes at a time and gives 32, SHA-512 takes
   128. For SHA3-256 it is the sponge's rate, 200 - 2 * 32 = 136 bytes. HMAC pads its key to this
   size. */
int EVP_MD_get_block_size(const EVP_MD *md);
unsigned long EVP_MD_get_flags(const EVP_MD *md);
int EVP_MD_xof(const EVP_MD *md);
const TSRL_PROVIDER *EVP_MD_get0_provider(const EVP_MD *md);
const char *EVP_MD_get0_name(const EVP_MD *md);
const char *EVP_MD_get0_description(const EVP_MD *md);
/* Compares by name, so it also works for a digest that has several names or no numeric type. */
int EVP_MD_is_a(const EVP_MD *md, const char *name);
int EVP_MD_names_do_all(const EVP_MD *md, void (*fn)(const char *name, void *data), void *data);
const EVP_MD *EVP_MD_CTX_get0_md(const EVP_MD_CTX *ctx);
const EVP_MD *EVP_MD_CTX_md(const EVP_MD_CTX *ctx);
/* The non-const result is a reference for the caller to release with EVP_MD_free. The two calls
   above return const pointers, which are borrowed from the context. */
EVP_MD *EVP_MD_CTX_get1_md(EVP_MD_CTX *ctx);
/* The output size the context's final gives: the context's "size" when it reports one, else the
 * digest's; -1 when it is unknown. */
int EVP_MD_CTX_get_size(const EVP_MD_CTX *ctx);
void *EVP_MD_CTX_md_data(const EVP_MD_CTX *ctx);
/* The public-key operation behind a digest-sign or digest-verify context. A context set here
 * stays the caller's to free. */
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
EVP_PKEY_CTX *EVP_MD_CTX_get_pkey_ctx(const EVP_MD_CTX *ctx);
/* Because pctx remains the caller's, it has to outlive its use through this digest context. */
void EVP_MD_CTX_set_pkey_ctx(EVP_MD_CTX *ctx, EVP_PKEY_CTX *pctx);
/* Declares a function that takes a context and returns a pointer to an update function; the last
   parenthesised list belongs to the function returned. */
int (*EVP_MD_CTX_update_fn(EVP_MD_CTX *ctx))(EVP_MD_CTX *ctx, const void *data, size_t count);
void EVP_MD_CTX_set_update_fn(EVP_MD_CTX *ctx,
                              int (*update)(EVP_MD_CTX *ctx, const void *data, size_t count));
void EVP_MD_CTX_set_flags(EVP_MD_CTX *ctx, int flags);
void EVP_MD_CTX_clear_flags(EVP_MD_CTX *ctx, int flags);
/* flags may hold several bits, and a nonzero result then does not by itself say which of them is
   set. */
int EVP_MD_CTX_test_flags(const EVP_MD_CTX *ctx, int flags);
EVP_MD *EVP_MD_meth_new(int md_type, int pkey_type);
/* Takes a const record, such as a static one, and gives a non-const copy that the setters below
   accept. That is how to vary an existing digest. */
EVP_MD *EVP_MD_meth_dup(const EVP_MD *md);
void EVP_MD_meth_free(EVP_MD *md);
int EVP_MD_meth_set_input_blocksize(EVP_MD *md, int blocksize);
/* The final callback gets no buffer size, so this value must agree with the number of bytes that
   callback writes. */
int EVP_MD_meth_set_result_size(EVP_MD *md, int resultsize);
/* The size of the callbacks' private state, which they reach through EVP_MD_CTX_md_data. */
int EVP_MD_meth_set_app_datasize(EVP_MD *md, int datasize);
int EVP_MD_meth_set_flags(EVP_MD *md, unsigned long flags);
int EVP_MD_meth_set_init(EVP_MD *md, int (*init)(EVP_MD_CTX *ctx));
int EVP_MD_meth_set_update(EVP_MD *md,
                           int (*update)(EVP_MD_CTX *ctx, const void *data, size_t count));
int EVP_MD_meth_set_final(EVP_MD *md, int (*final)(EVP_MD_CTX *ctx, unsigned char *md_out));
/* Needed when the private state holds pointers: a bytewise copy would leave two contexts sharing
   what they point to. The destination comes first. */
int EVP_MD_meth_set_copy(EVP_MD *md, int (*copy)(EVP_MD_CTX *to, const EVP_MD_CTX *from));
int EVP_MD_meth_set_cleanup(EVP_MD *md, int (*cleanup)(EVP_MD_CTX *ctx));
int EVP_MD_meth_set_ctrl(EVP_MD *md, int (*ctrl)(EVP_MD_CTX *ctx, int cmd, int p1, void *p2));
int EVP_MD_meth_get_input_blocksize(const EVP_MD *md);
int EVP_MD_meth_get_result_size(const EVP_MD *md);
int EVP_MD_meth_get_app_datasize(const EVP_MD *md);
unsigned long EVP_MD_meth_get_flags(const EVP_MD *md);
/* Each getter returns the function pointer itself, so it can be called or passed to the matching
   setter of another record. */
int (*EVP_MD_meth_get_init(const EVP_MD *md))(EVP_MD_CTX *ctx);
int (*EVP_MD_meth_get_update(const EVP_MD *md))(EVP_MD_CTX *ctx, const void *data, size_t count);
int (*EVP_MD_meth_get_final(const EVP_MD *md))(EVP_MD_CTX *ctx, unsigned char *md);
int (*EVP_MD_meth_get_copy(const EVP_MD *md))(EVP_MD_CTX *to, const EVP_MD_CTX *from);
int (*EVP_MD_meth_get_cleanup(const EVP_MD *md))(EVP_MD_CTX *ctx);
int (*EVP_MD_meth_get_ctrl(const EVP_MD *md))(EVP_MD_CTX *ctx, int cmd, int p1, void *p2);

/* ---- Ciphers ---- */

#define EVP_MAX_KEY_LENGTH 64
/* 16 bytes are one block of AES, the size of the IV in its CBC, CFB and OFB modes. */
#define EVP_MAX_IV_LENGTH 16
/* 32 bytes are room for two AES blocks. Use EVP_CIPHER_get_block_size for the real block of a
   given cipher. */
#define EVP_MAX_BLOCK_LENGTH 32

typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct asn1_type_st ASN1_TYPE;

/* Modes (the cipher flags AND EVP_CIPH_MODE). */
#define EVP_CIPH_STREAM_CIPHER 0x0
#define EVP_CIPH_ECB_MODE 0x1
#define EVP_CIPH_CBC_MODE 0x2
#define EVP_CIPH_CFB_MODE 0x3
#define EVP_CIPH_OFB_MODE 0x4
#define EVP_CIPH_CTR_MODE 0x5
#define EVP_CIPH_GCM_MODE 0x6
#define EVP_CIPH_CCM_MODE 0x7
/* The low three bits are used up at 7, and bit 3 is the variable-length flag, so further modes
   continue from bit 16. The low bits repeat earlier values: 0x10001 ends in 1 like ECB, so a test
   on the low three bits alone would take XTS for ECB. */
#define EVP_CIPH_XTS_MODE 0x10001
#define EVP_CIPH_WRAP_MODE 0x10002
#define EVP_CIPH_OCB_MODE 0x10003
#define EVP_CIPH_SIV_MODE 0x10004
/* Covers bits 0-2 and 16-19, which the flags below leave free. Flags of 0x200016 give 0x6, GCM.
   Compare the masked value for equality, since the modes are numbers and a stream cipher's is
   zero. */
#define EVP_CIPH_MODE 0xF0007

/* Cipher flags. */
#define EVP_CIPH_VARIABLE_LENGTH 0x8
#define EVP_CIPH_CUSTOM_IV 0x10
#define EVP_CIPH_ALWAYS_CALL_INIT 0x20
#define EVP_CIPH_CTRL_INIT 0x40
#define EVP_CIPH_CUSTOM_KEY_LENGTH 0x80
#define EVP_CIPH_NO_PADDING 0x100
#define EVP_CIPH_RAND_KEY 0x200
#define EVP_CIPH_CUSTOM_COPY 0x400
#define EVP_CIPH_CUSTOM_IV_LENGTH 0x800
#define EVP_CIPH_FLAG_CTS 0x4000
/* The flags resume at bit 20, above the mode mask; a new flag must not fall into 0xF0007. */
#define EVP_CIPH_FLAG_CUSTOM_CIPHER 0x100000
#define EVP_CIPH_FLAG_AEAD_CIPHER 0x200000
#define EVP_CIPH_FLAG_TLS1_1_MULTIBLOCK 0x400000
#define EVP_CIPH_FLAG_CUSTOM_ASN1 0x1000000

/* Context flags. */
#define EVP_CIPHER_CTX_FLAG_WRAP_ALLOW 0x1
/* Context flags are a word apart from cipher flags: 0x1 above would read as ECB mode there. This
   bit is one the cipher flags leave unused. */
#define EVP_CIPH_FLAG_LENGTH_BITS 0x2000

/* Controls. */
#define EVP_CTRL_INIT 0x0
/* Values for the type argument of EVP_CIPHER_CTX_ctrl. What arg and ptr mean depends on the
   control, and ptr is untyped, so the compiler cannot catch a wrong argument. */
#define EVP_CTRL_SET_KEY_LENGTH 0x1
#define EVP_CTRL_GET_RC2_KEY_BITS 0x2
#define EVP_CTRL_SET_RC2_KEY_BITS 0x3
#define EVP_CTRL_GET_RC5_ROUNDS 0x4
#define EVP_CTRL_SET_RC5_ROUNDS 0x5
#define EVP_CTRL_RAND_KEY 0x6
#define EVP_CTRL_PBE_PRF_NID 0x7
#define EVP_CTRL_COPY 0x8
#define EVP_CTRL_AEAD_SET_IVLEN 0x9
/* The values are hexadecimal, so this is 16, and 0xA to 0xF are left out. A GCM tag covers the
   whole message, so it can be read once the encryption has been finalised. */
#define EVP_CTRL_AEAD_GET_TAG 0x10
/* The tag received with the message goes in before EVP_DecryptFinal_ex, where the outcome of the
   comparison can be reported. For CCM the tag length is needed before the data, as it enters the
   first block. */
#define EVP_CTRL_AEAD_SET_TAG 0x11
/* In TLS with GCM the 12-byte nonce has 4 fixed bytes from the handshake and 8 bytes that change
   with each record. */
#define EVP_CTRL_AEAD_SET_IV_FIXED 0x12
#define EVP_CTRL_GCM_IV_GEN 0x13
/* CCM splits 15 bytes between the nonce and the length field. A length field of 2 bytes leaves a
   13-byte nonce and messages up to 65535 bytes; one of 8 bytes leaves a 7-byte nonce. */
#define EVP_CTRL_CCM_SET_L 0x14
/* For the CBC ciphers with a built-in MAC, TLS authenticates 13 bytes ahead of the data: an 8-byte
   sequence number, the type, two bytes of version and two of length. */
#define EVP_CTRL_AEAD_TLS1_AAD 0x16
#define EVP_CTRL_AEAD_SET_MAC_KEY 0x17
#define EVP_CTRL_GCM_SET_IV_INV 0x18
#define EVP_CTRL_TLS1_1_MULTIBLOCK_AAD 0x19
#define EVP_CTRL_TLS1_1_MULTIBLOCK_ENCRYPT 0x1a
#define EVP_CTRL_TLS1_1_MULTIBLOCK_MAX_BUFSIZE 0x1c
#define EVP_CTRL_GET_IVLEN 0x25
#define EVP_CTRL_SET_SPEED 0x27
/* The GCM and CCM names below are the same numbers as the AEAD ones, so one handler serves both
   modes. Listing an alias beside its original in a switch would be a duplicate case label. */
#define EVP_CTRL_GCM_SET_IVLEN EVP_CTRL_AEAD_SET_IVLEN
#define EVP_CTRL_GCM_GET_TAG EVP_CTRL_AEAD_GET_TAG
#define EVP_CTRL_GCM_SET_TAG EVP_CTRL_AEAD_SET_TAG
#define EVP_CTRL_GCM_SET_IV_FIXED EVP_CTRL_AEAD_SET_IV_FIXED
#define EVP_CTRL_CCM_SET_IVLEN EVP_CTRL_AEAD_SET_IVLEN
#define EVP_CTRL_CCM_GET_TAG EVP_CTRL_AEAD_GET_TAG
#define EVP_CTRL_CCM_SET_TAG EVP_CTRL_AEAD_SET_TAG

/* Bundles several arguments because a control has room for one int and one pointer. */
typedef struct {
  unsigned char *out;
  /* Points to const data, so the input cannot be modified through this field, while out is
     writable. */
  const unsigned char *inp;
  size_t len;
  unsigned int interleave;
} EVP_CTRL_TLS1_1_MULTIBLOCK_PARAM;

/* Pairs with EVP_CIPHER_free like the digest fetch. algorithm names the cipher together with key
   size and mode, such as "AES-256-CBC". */
EVP_CIPHER *EVP_CIPHER_fetch(TSRL_LIB_CTX *ctx, const char *algorithm, const char *properties);
int EVP_CIPHER_up_ref(EVP_CIPHER *cipher);
void EVP_CIPHER_free(EVP_CIPHER *cipher);
void EVP_CIPHER_do_all_provided(TSRL_LIB_CTX *libctx, void (*fn)(EVP_CIPHER *cipher, void *arg),
                                void *arg);
int EVP_CIPHER_get_params(EVP_CIPHER *cipher, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_CIPHER_gettable_params(const EVP_CIPHER *cipher);
const TSRL_PARAM *EVP_CIPHER_gettable_ctx_params(const EVP_CIPHER *cipher);
const TSRL_PARAM *EVP_CIPHER_settable_ctx_params(const EVP_CIPHER *cipher);

EVP_CIPHER_CTX *EVP_CIPHER_CTX_new(void);
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX *ctx);
/* Empties the context for reuse with another cipher, without freeing the context itself. */
int EVP_CIPHER_CTX_reset(EVP_CIPHER_CTX *ctx);
int EVP_CIPHER_CTX_copy(EVP_CIPHER_CTX *out, const EVP_CIPHER_CTX *in);
EVP_CIPHER_CTX *EVP_CIPHER_CTX_dup(const EVP_CIPHER_CTX *in);

int EVP_CipherInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                   const unsigned char *iv, int enc);
/* The direction is chosen at run time by enc; the Encrypt and Decrypt variants below fix it in
   their names. key and iv have no lengths, so they must be as long as the cipher expects: 32 and
   16 bytes for AES-256-CBC. */
int EVP_CipherInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl,
                      const unsigned char *key, const unsigned char *iv, int enc);
/* Takes parameters in place of the ENGINE, and takes them last, so the positions of key and iv
   shift compared with EVP_CipherInit_ex. */
int EVP_CipherInit_ex2(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                       const unsigned char *iv, int enc, const TSRL_PARAM params[]);
int EVP_EncryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                    const unsigned char *iv);
int EVP_EncryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl,
                       const unsigned char *key, const unsigned char *iv);
int EVP_EncryptInit_ex2(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                        const unsigned char *iv, const TSRL_PARAM params[]);
int EVP_DecryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                    const unsigned char *iv);
int EVP_DecryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl,
                       const unsigned char *key, const unsigned char *iv);
int EVP_DecryptInit_ex2(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const unsigned char *key,
                        const unsigned char *iv, const TSRL_PARAM params[]);
/* A block cipher holds back an incomplete block. With AES-CBC, 10 bytes and then 10 more give 0
   and then 16 bytes of output, with 4 waiting for the final. out gets no capacity check, so allow
   inl plus one block. */
int EVP_EncryptUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in,
                      int inl);
/* With padding on, the last full block is held back, since it may contain padding. Of 32 bytes of
   ciphertext, 16 come out here and the rest at the final. */
int EVP_DecryptUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in,
                      int inl);
int EVP_CipherUpdate(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in,
                     int inl);
/* Writes what was held back, so out must point past the output so far. With padding, 20 bytes
   under AES-CBC end as 32: 12 padding bytes fill the second block. A length of exactly 16 also
   gives 32, as padding is added even then. */
int EVP_EncryptFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
int EVP_EncryptFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
/* Bad padding or a wrong tag can show up no earlier than here, so plaintext from the updates is
   provisional until this call succeeds. */
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
int EVP_DecryptFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
int EVP_CipherFinal_ex(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
int EVP_CipherFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
/* Has no outl, so unlike the update calls it cannot report an output length separately from its
   return value. */
int EVP_Cipher(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, unsigned int inl);
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr);
/* For ciphers whose key size is not fixed, such as RC4 or Blowfish. Set the length before giving
   the key, as init is not told how long the key is. */
int EVP_CIPHER_CTX_set_key_length(EVP_CIPHER_CTX *ctx, int keylen);
/* Without padding the total input has to be a multiple of the block size, or the last part cannot
   be processed. It matters for ECB and CBC; stream-like modes add no padding. */
int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX *ctx, int pad);
/* Better than filling a buffer by hand, because a cipher may restrict its keys: DES keys carry a
   parity bit in each byte. key must have room for the context's key length. */
int EVP_CIPHER_CTX_rand_key(EVP_CIPHER_CTX *ctx, unsigned char *key);
int EVP_CIPHER_CTX_set_params(EVP_CIPHER_CTX *ctx, const TSRL_PARAM params[]);
int EVP_CIPHER_CTX_get_params(EVP_CIPHER_CTX *ctx, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_CIPHER_CTX_settable_params(EVP_CIPHER_CTX *ctx);
const TSRL_PARAM *EVP_CIPHER_CTX_gettable_params(EVP_CIPHER_CTX *ctx);
/* Ask the context and not the cipher when the length may have been changed, as by
   EVP_CIPHER_CTX_set_key_length. */
int EVP_CIPHER_CTX_get_key_length(const EVP_CIPHER_CTX *ctx);
int EVP_CIPHER_CTX_get_iv_length(const EVP_CIPHER_CTX *ctx);
int EVP_CIPHER_CTX_get_block_size(const EVP_CIPHER_CTX *ctx);
void EVP_CIPHER_CTX_set_flags(EVP_CIPHER_CTX *ctx, int flags);
void EVP_CIPHER_CTX_clear_flags(EVP_CIPHER_CTX *ctx, int flags);
int EVP_CIPHER_CTX_test_flags(const EVP_CIPHER_CTX *ctx, int flags);
/* The flags of the context's cipher; 0 without a context or cipher. */
unsigned long EVP_CIPHER_CTX_flags(const EVP_CIPHER_CTX *ctx);

/* Cipher records and contexts: accessors. */
int EVP_CIPHER_get_nid(const EVP_CIPHER *cipher);
/* 16 for AES in CBC mode, 8 for DES. Modes that work as a stream, such as CTR and GCM, count as 1,
   since they accept data of any length. */
int EVP_CIPHER_get_block_size(const EVP_CIPHER *cipher);
int EVP_CIPHER_get_key_length(const EVP_CIPHER *cipher);
/* For an AEAD cipher this is the default, 12 bytes for GCM; a changed length has to be asked of
   the context. */
int EVP_CIPHER_get_iv_length(const EVP_CIPHER *cipher);
unsigned long EVP_CIPHER_get_flags(const EVP_CIPHER *cipher);
/* Gives a value to compare with the EVP_CIPH_..._MODE constants; the other flag bits are not part
   of it. */
int EVP_CIPHER_get_mode(const EVP_CIPHER *cipher);
int EVP_CIPHER_impl_ctx_size(const EVP_CIPHER *cipher);
const TSRL_PROVIDER *EVP_CIPHER_get0_provider(const EVP_CIPHER *cipher);
const char *EVP_CIPHER_get0_name(const EVP_CIPHER *cipher);
const char *EVP_CIPHER_get0_description(const EVP_CIPHER *cipher);
int EVP_CIPHER_get_type(const EVP_CIPHER *cipher);
int EVP_CIPHER_is_a(const EVP_CIPHER *cipher, const char *name);
int EVP_CIPHER_names_do_all(const EVP_CIPHER *cipher, void (*fn)(const char *name, void *data),
                            void *data);
const EVP_CIPHER *EVP_CIPHER_CTX_get0_cipher(const EVP_CIPHER_CTX *ctx);
const EVP_CIPHER *EVP_CIPHER_CTX_cipher(const EVP_CIPHER_CTX *ctx);
/* Non-const and so the caller's reference to drop with EVP_CIPHER_free, unlike the borrowed const
   pointers from the two calls above. */
EVP_CIPHER *EVP_CIPHER_CTX_get1_cipher(EVP_CIPHER_CTX *ctx);
int EVP_CIPHER_CTX_get_nid(const EVP_CIPHER_CTX *ctx);
int EVP_CIPHER_CTX_is_encrypting(const EVP_CIPHER_CTX *ctx);
/* A slot for the application's own pointer, apart from the cipher's working state, which
   EVP_CIPHER_CTX_get_cipher_data reaches. */
void *EVP_CIPHER_CTX_get_app_data(const EVP_CIPHER_CTX *ctx);
void EVP_CIPHER_CTX_set_app_data(EVP_CIPHER_CTX *ctx, void *data);
void *EVP_CIPHER_CTX_get_cipher_data(const EVP_CIPHER_CTX *ctx);
void *EVP_CIPHER_CTX_set_cipher_data(EVP_CIPHER_CTX *ctx, void *cipher_data);
unsigned char *EVP_CIPHER_CTX_buf_noconst(EVP_CIPHER_CTX *ctx);
int EVP_CIPHER_CTX_get_tag_length(const EVP_CIPHER_CTX *ctx);
/* The IV as given at init. The one below moves on with the data: in CBC the last ciphertext block
   becomes the next chaining value. */
const unsigned char *EVP_CIPHER_CTX_original_iv(const EVP_CIPHER_CTX *ctx);
const unsigned char *EVP_CIPHER_CTX_iv(const EVP_CIPHER_CTX *ctx);
unsigned char *EVP_CIPHER_CTX_iv_noconst(EVP_CIPHER_CTX *ctx);
/* Writes into the caller's buffer and is told its length, in contrast to the pointer-returning
   forms above, which carry no length. */
int EVP_CIPHER_CTX_get_original_iv(EVP_CIPHER_CTX *ctx, void *buf, size_t len);
int EVP_CIPHER_CTX_get_updated_iv(EVP_CIPHER_CTX *ctx, void *buf, size_t len);
/* The position inside the current block for CFB, OFB and CTR. After 20 bytes under AES it is 20 -
   16 = 4, which is where the next byte continues. */
int EVP_CIPHER_CTX_get_num(const EVP_CIPHER_CTX *ctx);
int EVP_CIPHER_CTX_set_num(EVP_CIPHER_CTX *ctx, int num);

/* Cipher records built by the application. */
EVP_CIPHER *EVP_CIPHER_meth_new(int cipher_type, int block_size, int key_len);
/* The way to alter a static cipher record: copy it, then apply the setters below to the copy. */
EVP_CIPHER *EVP_CIPHER_meth_dup(const EVP_CIPHER *cipher);
void EVP_CIPHER_meth_free(EVP_CIPHER *cipher);
int EVP_CIPHER_meth_set_iv_length(EVP_CIPHER *cipher, int iv_len);
int EVP_CIPHER_meth_set_flags(EVP_CIPHER *cipher, unsigned long flags);
/* The size of the private state that the callbacks find through EVP_CIPHER_CTX_get_cipher_data. */
int EVP_CIPHER_meth_set_impl_ctx_size(EVP_CIPHER *cipher, int ctx_size);
/* key and iv come as separate pointers, so the callback has to cope with being given one of them
   without the other. */
int EVP_CIPHER_meth_set_init(EVP_CIPHER *cipher,
                             int (*init)(EVP_CIPHER_CTX *ctx, const unsigned char *key,
                                         const unsigned char *iv, int enc));
/* inl is a size_t here, while the public update calls take an int, so the callback sees a length
   that has already been converted. */
int EVP_CIPHER_meth_set_do_cipher(EVP_CIPHER *cipher,
                                  int (*do_cipher)(EVP_CIPHER_CTX *ctx, unsigned char *out,
                                                   const unsigned char *in, size_t inl));
int EVP_CIPHER_meth_set_cleanup(EVP_CIPHER *cipher, int (*cleanup)(EVP_CIPHER_CTX *));
/* Stores the cipher's parameters, typically the IV, in an ASN.1 value; the get callback below does
   the reverse when a message is read. */
int EVP_CIPHER_meth_set_set_asn1_params(EVP_CIPHER *cipher,
                                        int (*set_asn1_parameters)(EVP_CIPHER_CTX *, ASN1_TYPE *));
int EVP_CIPHER_meth_set_get_asn1_params(EVP_CIPHER *cipher,
                                        int (*get_asn1_parameters)(EVP_CIPHER_CTX *, ASN1_TYPE *));
int EVP_CIPHER_meth_set_ctrl(EVP_CIPHER *cipher,
                             int (*ctrl)(EVP_CIPHER_CTX *, int type, int arg, void *ptr));
/* The outer parentheses make this a function of cipher that returns an init callback; its result
   has exactly the type that EVP_CIPHER_meth_set_init takes. */
int (*EVP_CIPHER_meth_get_init(const EVP_CIPHER *cipher))(EVP_CIPHER_CTX *ctx,
                                                          const unsigned char *key,
                                                          const unsigned char *iv, int enc);
int (*EVP_CIPHER_meth_get_do_cipher(const EVP_CIPHER *cipher))(EVP_CIPHER_CTX *ctx,
                                                               unsigned char *out,
                                                               const unsigned char *in, size_t inl);
int (*EVP_CIPHER_meth_get_cleanup(const EVP_CIPHER *cipher))(EVP_CIPHER_CTX *);
int (*EVP_CIPHER_meth_get_set_asn1_params(const EVP_CIPHER *cipher))(EVP_CIPHER_CTX *, ASN1_TYPE *);
int (*EVP_CIPHER_meth_get_get_asn1_params(const EVP_CIPHER *cipher))(EVP_CIPHER_CTX *, ASN1_TYPE *);
int (*EVP_CIPHER_meth_get_ctrl(const EVP_CIPHER *cipher))(EVP_CIPHER_CTX *, int type, int arg,
                                                          void *ptr);

/* Cipher AlgorithmIdentifier parameters and the IV as an OCTET STRING. */
typedef struct X509_algor_st X509_ALGOR;
int EVP_CIPHER_param_to_asn1(EVP_CIPHER_CTX *c, ASN1_TYPE *type);
/* The reading side of the pair: the context must already have its cipher, because the parameters
   do not name one. */
int EVP_CIPHER_asn1_to_param(EVP_CIPHER_CTX *c, ASN1_TYPE *type);
int EVP_CIPHER_set_asn1_iv(EVP_CIPHER_CTX *c, ASN1_TYPE *type);
int EVP_CIPHER_get_asn1_iv(EVP_CIPHER_CTX *c, ASN1_TYPE *type);
int EVP_CIPHER_CTX_set_algor_params(EVP_CIPHER_CTX *ctx, const X509_ALGOR *alg);
int EVP_CIPHER_CTX_get_algor_params(EVP_CIPHER_CTX *ctx, X509_ALGOR *alg);
/* Takes a pointer to a pointer, so it can supply the AlgorithmIdentifier itself, whereas the call
   above fills one that exists. */
int EVP_CIPHER_CTX_get_algor(EVP_CIPHER_CTX *ctx, X509_ALGOR **alg);

/* The static cipher and digest records (never freed, shared by all contexts). */
const EVP_CIPHER *EVP_aes_128_ecb(void);
const EVP_CIPHER *EVP_aes_128_cbc(void);
/* The number is the feedback size in bits. Encrypting 16 bytes takes one block operation with the
   plain cfb record, 16 with cfb8 and 128 with cfb1. The three give different ciphertexts, so both
   sides must use the same one. */
const EVP_CIPHER *EVP_aes_128_cfb1(void);
const EVP_CIPHER *EVP_aes_128_cfb8(void);
const EVP_CIPHER *EVP_aes_128_cfb(void);
const EVP_CIPHER *EVP_aes_128_ofb(void);
/* Encrypts a counter and combines the result with the data, so the same key and IV must not be
   used for two messages: both would get the same keystream. */
const EVP_CIPHER *EVP_aes_128_ctr(void);
/* Authenticates as well as encrypts, so besides the ciphertext there is a tag to carry, read and
   set with the AEAD controls. Repeating an IV under one key breaks both protections. */
const EVP_CIPHER *EVP_aes_128_gcm(void);
/* The first block encodes the message length, so the length has to be known before any data goes
   in. That rules out feeding a message of unknown size in pieces. */
const EVP_CIPHER *EVP_aes_128_ccm(void);
const EVP_CIPHER *EVP_aes_128_ocb(void);
/* For wrapping keys, not general data. The input must be a multiple of 8 bytes, and the output is
   8 bytes longer: a 32-byte key becomes 40 bytes. */
const EVP_CIPHER *EVP_aes_128_wrap(void);
/* Also accepts lengths that are not a multiple of 8: 20 bytes are padded to 24 and come out as 32. */
const EVP_CIPHER *EVP_aes_128_wrap_pad(void);
/* XTS uses two AES keys, so the key here is 32 bytes long, not 16, and the IV is the 16-byte
   tweak, usually a sector number. Input shorter than one block cannot be processed. */
const EVP_CIPHER *EVP_aes_128_xts(void);
const EVP_CIPHER *EVP_aes_192_ecb(void);
const EVP_CIPHER *EVP_aes_192_cbc(void);
const EVP_CIPHER *EVP_aes_192_cfb1(void);
const EVP_CIPHER *EVP_aes_192_cfb8(void);
const EVP_CIPHER *EVP_aes_192_cfb(void);
const EVP_CIPHER *EVP_aes_192_ofb(void);
const EVP_CIPHER *EVP_aes_192_ctr(void);
const EVP_CIPHER *EVP_aes_192_gcm(void);
const EVP_CIPHER *EVP_aes_192_ccm(void);
const EVP_CIPHER *EVP_aes_192_ocb(void);
const EVP_CIPHER *EVP_aes_192_wrap(void);
const EVP_CIPHER *EVP_aes_192_wrap_pad(void);
const EVP_CIPHER *EVP_aes_256_ecb(void);
const EVP_CIPHER *EVP_aes_256_cbc(void);
const EVP_CIPHER *EVP_aes_256_cfb1(void);
const EVP_CIPHER *EVP_aes_256_cfb8(void);
const EVP_CIPHER *EVP_aes_256_cfb(void);
const EVP_CIPHER *EVP_aes_256_ofb(void);
const EVP_CIPHER *EVP_aes_256_ctr(void);
const EVP_CIPHER *EVP_aes_256_gcm(void);
const EVP_CIPHER *EVP_aes_256_ccm(void);
const EVP_CIPHER *EVP_aes_256_ocb(void);
const EVP_CIPHER *EVP_aes_256_wrap(void);
const EVP_CIPHER *EVP_aes_256_wrap_pad(void);
/* Two 32-byte keys, 64 bytes in total, which is what EVP_MAX_KEY_LENGTH has to allow for. */
const EVP_CIPHER *EVP_aes_256_xts(void);
/* Joins CBC encryption with an HMAC for TLS records. The MAC key is separate from the cipher key
   and has its own control, EVP_CTRL_AEAD_SET_MAC_KEY. */
const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha1(void);
const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha1(void);
const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha256(void);
const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha256(void);
/* Always null: AES records this build does not contain. */
const EVP_CIPHER *EVP_aes_unavailable1(void);
const EVP_CIPHER *EVP_aes_unavailable2(void);
const EVP_CIPHER *EVP_absent_aes_cipher_1(void);
const EVP_CIPHER *EVP_absent_aes_cipher_2(void);
/* DES has 8-byte blocks and 8-byte keys, of which 56 bits count; the rest are parity. */
const EVP_CIPHER *EVP_des_ecb(void);
const EVP_CIPHER *EVP_des_cfb(void);
const EVP_CIPHER *EVP_des_cbc(void);
const EVP_CIPHER *EVP_des_ofb(void);
const EVP_CIPHER *EVP_des_cfb1(void);
const EVP_CIPHER *EVP_des_cfb8(void);
/* Two-key triple DES: 16 bytes of key, with the first half used again for the third step. */
const EVP_CIPHER *EVP_des_ede(void);
const EVP_CIPHER *EVP_des_ede_ecb(void);
const EVP_CIPHER *EVP_des_ede_cbc(void);
const EVP_CIPHER *EVP_des_ede_cfb(void);
const EVP_CIPHER *EVP_des_ede_ofb(void);
/* Three-key triple DES takes 24 bytes of key. If the first two parts are equal, the first two
   steps cancel out and what remains is single DES. */
const EVP_CIPHER *EVP_des_ede3(void);
const EVP_CIPHER *EVP_des_ede3_ecb(void);
const EVP_CIPHER *EVP_des_ede3_cbc(void);
const EVP_CIPHER *EVP_des_ede3_cfb(void);
const EVP_CIPHER *EVP_des_ede3_ofb(void);
const EVP_CIPHER *EVP_des_ede3_cfb1(void);
const EVP_CIPHER *EVP_des_ede3_cfb8(void);
/* DES with extra key material combined into the data before and after: 8 + 8 + 8 = 24 bytes of
   key. */
const EVP_CIPHER *EVP_desx_cbc(void);
/* Adds 16 bytes, a checksum and an IV of 8 bytes each: a 24-byte key becomes 40 bytes. */
const EVP_CIPHER *EVP_des3_wrap(void);
/* SM4 has one key size, 16 bytes, and 16-byte blocks, so its names carry no key length. */
const EVP_CIPHER *EVP_sm4_ecb(void);
const EVP_CIPHER *EVP_sm4_cbc(void);
const EVP_CIPHER *EVP_sm4_ofb(void);
const EVP_CIPHER *EVP_sm4_cfb(void);
const EVP_CIPHER *EVP_sm4_ctr(void);
/* Camellia matches AES in block size, 16 bytes, and in its three key sizes, so the number in the
   name is again the key length in bits. */
const EVP_CIPHER *EVP_camellia_128_ecb(void);
const EVP_CIPHER *EVP_camellia_128_cbc(void);
const EVP_CIPHER *EVP_camellia_128_cfb(void);
const EVP_CIPHER *EVP_camellia_128_cfb1(void);
const EVP_CIPHER *EVP_camellia_128_cfb8(void);
const EVP_CIPHER *EVP_camellia_128_ofb(void);
const EVP_CIPHER *EVP_camellia_128_ctr(void);
const EVP_CIPHER *EVP_camellia_192_ecb(void);
const EVP_CIPHER *EVP_camellia_192_cbc(void);
const EVP_CIPHER *EVP_camellia_192_cfb(void);
const EVP_CIPHER *EVP_camellia_192_cfb1(void);
const EVP_CIPHER *EVP_camellia_192_cfb8(void);
const EVP_CIPHER *EVP_camellia_192_ofb(void);
const EVP_CIPHER *EVP_camellia_192_ctr(void);
const EVP_CIPHER *EVP_camellia_256_ecb(void);
const EVP_CIPHER *EVP_camellia_256_cbc(void);
const EVP_CIPHER *EVP_camellia_256_cfb(void);
const EVP_CIPHER *EVP_camellia_256_cfb1(void);
const EVP_CIPHER *EVP_camellia_256_cfb8(void);
const EVP_CIPHER *EVP_camellia_256_ofb(void);
const EVP_CIPHER *EVP_camellia_256_ctr(void);
/* ARIA also has 16-byte blocks and keys of 128, 192 or 256 bits, and unlike the Camellia group it
   comes with GCM and CCM records here. */
const EVP_CIPHER *EVP_aria_128_ecb(void);
const EVP_CIPHER *EVP_aria_128_cbc(void);
const EVP_CIPHER *EVP_aria_128_cfb(void);
const EVP_CIPHER *EVP_aria_128_cfb1(void);
const EVP_CIPHER *EVP_aria_128_cfb8(void);
const EVP_CIPHER *EVP_aria_128_ofb(void);
const EVP_CIPHER *EVP_aria_128_ctr(void);
const EVP_CIPHER *EVP_aria_128_gcm(void);
const EVP_CIPHER *EVP_aria_128_ccm(void);
const EVP_CIPHER *EVP_aria_192_ecb(void);
const EVP_CIPHER *EVP_aria_192_cbc(void);
const EVP_CIPHER *EVP_aria_192_cfb(void);
const EVP_CIPHER *EVP_aria_192_cfb1(void);
const EVP_CIPHER *EVP_aria_192_cfb8(void);
const EVP_CIPHER *EVP_aria_192_ofb(void);
const EVP_CIPHER *EVP_aria_192_ctr(void);
const EVP_CIPHER *EVP_aria_192_gcm(void);
const EVP_CIPHER *EVP_aria_192_ccm(void);
const EVP_CIPHER *EVP_aria_256_ecb(void);
const EVP_CIPHER *EVP_aria_256_cbc(void);
const EVP_CIPHER *EVP_aria_256_cfb(void);
const EVP_CIPHER *EVP_aria_256_cfb1(void);
const EVP_CIPHER *EVP_aria_256_cfb8(void);
const EVP_CIPHER *EVP_aria_256_ofb(void);
const EVP_CIPHER *EVP_aria_256_ctr(void);
const EVP_CIPHER *EVP_aria_256_gcm(void);
const EVP_CIPHER *EVP_aria_256_ccm(void);
/* SEED uses 16-byte blocks and 16-byte keys. */
const EVP_CIPHER *EVP_seed_ecb(void);
const EVP_CIPHER *EVP_seed_cbc(void);
const EVP_CIPHER *EVP_seed_cfb(void);
const EVP_CIPHER *EVP_seed_ofb(void);
/* Blowfish takes keys of 4 to 56 bytes, so the length may need setting first. Its blocks are 8
   bytes, so repeated blocks become likely near 2^32 blocks, or 32 GiB, under one key; the same
   limit holds for DES, CAST5, IDEA and RC2. */
const EVP_CIPHER *EVP_bf_ecb(void);
const EVP_CIPHER *EVP_bf_cbc(void);
const EVP_CIPHER *EVP_bf_cfb(void);
const EVP_CIPHER *EVP_bf_ofb(void);
const EVP_CIPHER *EVP_cast5_ecb(void);
const EVP_CIPHER *EVP_cast5_cbc(void);
const EVP_CIPHER *EVP_cast5_cfb(void);
const EVP_CIPHER *EVP_cast5_ofb(void);
const EVP_CIPHER *EVP_idea_ecb(void);
const EVP_CIPHER *EVP_idea_cbc(void);
const EVP_CIPHER *EVP_idea_cfb(void);
const EVP_CIPHER *EVP_idea_ofb(void);
/* RC2 has an effective key strength in bits besides the key length. Both sides must agree on the
   two, which is why the key-bits controls exist. */
const EVP_CIPHER *EVP_rc2_ecb(void);
const EVP_CIPHER *EVP_rc2_cbc(void);
const EVP_CIPHER *EVP_rc2_cfb(void);
const EVP_CIPHER *EVP_rc2_ofb(void);
/* 40 is the key size in bits, 5 bytes; the record below it uses 64 bits, 8 bytes. */
const EVP_CIPHER *EVP_rc2_40_cbc(void);
const EVP_CIPHER *EVP_rc2_64_cbc(void);
/* RC5 has a variable number of rounds as well as a variable key, and a different round count gives
   a different ciphertext. */
const EVP_CIPHER *EVP_rc5_ecb(void);
const EVP_CIPHER *EVP_rc5_cbc(void);
const EVP_CIPHER *EVP_rc5_cfb(void);
const EVP_CIPHER *EVP_rc5_ofb(void);
/* A stream cipher that takes no IV, so a key must not be used for two separate messages. The 40 in
   the name below is the key size in bits. */
const EVP_CIPHER *EVP_rc4(void);
const EVP_CIPHER *EVP_rc4_40(void);
const EVP_CIPHER *EVP_rc4_hmac_md5(void);
/* Works on a 32-byte key, with 16 further bytes of state for the block counter and the nonce. */
const EVP_CIPHER *EVP_chacha20(void);
/* Adds a 16-byte tag to the cipher, with a 12-byte nonce that must not repeat under one key. */
const EVP_CIPHER *EVP_chacha20_poly1305(void);
const EVP_CIPHER *EVP_null_cipher(void);
const EVP_MD *EVP_md2(void);
const EVP_MD *EVP_md4(void);
const EVP_MD *EVP_md5(void);
/* MD5 and SHA-1 of the same data placed side by side, 16 + 20 = 36 bytes, as the older TLS
   handshake signatures need. */
const EVP_MD *EVP_md5_sha1(void);
const EVP_MD *EVP_mdc2(void);
const EVP_MD *EVP_ripemd160(void);
const EVP_MD *EVP_sha1(void);
/* SHA-256 cut to 28 bytes but begun from other starting values, so it is not a prefix of the
   SHA-256 result. */
const EVP_MD *EVP_sha224(void);
const EVP_MD *EVP_sha256(void);
const EVP_MD *EVP_sha384(void);
const EVP_MD *EVP_sha512(void);
/* Runs as SHA-512 with its own starting values and keeps 28 bytes, so it matches neither SHA-224
   nor a shortened SHA-512. */
const EVP_MD *EVP_sha512_224(void);
const EVP_MD *EVP_sha512_256(void);
const EVP_MD *EVP_sha3_224(void);
const EVP_MD *EVP_sha3_256(void);
const EVP_MD *EVP_sha3_384(void);
const EVP_MD *EVP_sha3_512(void);
/* 128 is the security level in bits, not the output length. The length is open, so it has to be
   stated when finishing. */
const EVP_MD *EVP_shake128(void);
const EVP_MD *EVP_shake256(void);
/* The two BLAKE2 forms are different functions: this one works on 64-bit words and gives 64 bytes,
   the one below on 32-bit words and gives 32. */
const EVP_MD *EVP_blake2b512(void);
const EVP_MD *EVP_blake2s256(void);
const EVP_MD *EVP_whirlpool(void);
const EVP_MD *EVP_sm3(void);
const EVP_MD *EVP_null_digest(void);

/* The name registry of the static records. */
int EVP_add_cipher(const EVP_CIPHER *cipher);
int EVP_add_digest(const EVP_MD *digest);
/* Returns a const record like the static accessors, so the result is not freed. EVP_CIPHER_fetch
   is the call that gives a counted one. */
const EVP_CIPHER *EVP_get_cipherbyname(const char *name);
const EVP_MD *EVP_get_digestbyname(const char *name);

/* Password prompt and the legacy key-and-IV derivation. */
int EVP_set_pw_prompt(const char *prompt);
char *EVP_get_pw_prompt(void);
/* length is the size of buf, including room for the terminating zero; verify asks for the password
   to be entered a second time. */
int EVP_read_pw_string(char *buf, int length, const char *prompt, int verify);
int EVP_read_pw_string_min(char *buf, int minlen, int maxlen, const char *prompt, int verify);
/* salt has no length argument, so its size is fixed by the callee. key and iv must have room for
   the cipher's lengths: AES-256-CBC needs 32 + 16 = 48 bytes, more than one SHA-256 output. */
int EVP_BytesToKey(const EVP_CIPHER *type, const EVP_MD *md, const unsigned char *salt,
                   const unsigned char *data, int datalen, int count, unsigned char *key,
                   unsigned char *iv);
void EVP_CIPHER_do_all(void (*fn)(const EVP_CIPHER *ciph, const char *from, const char *to,
                                  void *x),
                       void *arg);
/* Visits the records ordered by name, which gives listings a stable order; the walk above promises
   none. */
void EVP_CIPHER_do_all_sorted(void (*fn)(const EVP_CIPHER *ciph, const char *from, const char *to,
                                         void *x),
                              void *arg);
void EVP_MD_do_all(void (*fn)(const EVP_MD *md, const char *from, const char *to, void *x),
                   void *arg);
void EVP_MD_do_all_sorted(void (*fn)(const EVP_MD *md, const char *from, const char *to, void *x),
                          void *arg);

/* Public-key objects: keys, key-management methods and operation contexts. */
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_keymgmt_st EVP_KEYMGMT;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
typedef struct evp_pkey_method_st EVP_PKEY_METHOD;
typedef struct evp_pkey_asn1_method_st EVP_PKEY_ASN1_METHOD;
/* A function type, not a pointer type, which is why the callback setter and getter write it with a
   star. */
typedef int EVP_PKEY_gen_cb(EVP_PKEY_CTX *ctx);

#define EVP_PKEY_NONE 0
#define EVP_PKEY_RSA 6
/* A type of its own: a key restricted to PSS does not compare equal to EVP_PKEY_RSA, so code that
   accepts RSA keys has to consider both. The same goes for DH and DHX. */
#define EVP_PKEY_RSA_PSS 912
#define EVP_PKEY_DSA 116
#define EVP_PKEY_DH 28
#define EVP_PKEY_DHX 920
#define EVP_PKEY_EC 408
#define EVP_PKEY_SM2 1172
#define EVP_PKEY_X25519 1034
#define EVP_PKEY_X448 1035
#define EVP_PKEY_ED25519 1087
#define EVP_PKEY_ED448 1088
#define EVP_PKEY_HMAC 855
#define EVP_PKEY_POLY1305 1061
#define EVP_PKEY_SIPHASH 1062

/* Selections of key parts. */
#define EVP_PKEY_KEY_PARAMETERS 0x84
/* 0x85 is the parameters' 0x84 with bit 0 added, and the public key below has bit 1 instead.
   Asking for either half therefore includes the parameters. */
#define EVP_PKEY_PRIVATE_KEY 0x85
#define EVP_PKEY_PUBLIC_KEY 0x86
/* Equals 0x85 | 0x86, so it selects both halves and the parameters. */
#define EVP_PKEY_KEYPAIR 0x87

/* Operation codes. */
#define EVP_PKEY_OP_UNDEFINED 0
/* The codes are single bits, so several can be joined where a set of operations is meant: signing
   or verifying is 0x0010 | 0x0020 = 0x0030. */
#define EVP_PKEY_OP_PARAMGEN 0x0002
#define EVP_PKEY_OP_KEYGEN 0x0004
#define EVP_PKEY_OP_FROMDATA 0x0008
#define EVP_PKEY_OP_SIGN 0x0010
#define EVP_PKEY_OP_VERIFY 0x0020
#define EVP_PKEY_OP_VERIFYRECOVER 0x0040
#define EVP_PKEY_OP_SIGNCTX 0x0080
#define EVP_PKEY_OP_VERIFYCTX 0x0100
#define EVP_PKEY_OP_ENCRYPT 0x0200
#define EVP_PKEY_OP_DECRYPT 0x0400
#define EVP_PKEY_OP_DERIVE 0x0800
#define EVP_PKEY_OP_ENCAPSULATE 0x1000
#define EVP_PKEY_OP_DECAPSULATE 0x2000
#define EVP_PKEY_OP_SIGNMSG 0x4000
#define EVP_PKEY_OP_VERIFYMSG 0x8000

EVP_PKEY *EVP_PKEY_new(void);
/* Adds a reference to the same key, to be matched by one EVP_PKEY_free. EVP_PKEY_dup makes a
   separate key instead, whose changes do not show in the first. */
int EVP_PKEY_up_ref(EVP_PKEY *pkey);
void EVP_PKEY_free(EVP_PKEY *pkey);
EVP_PKEY *EVP_PKEY_dup(EVP_PKEY *pkey);
int EVP_PKEY_set_type(EVP_PKEY *pkey, int type);
int EVP_PKEY_set_type_str(EVP_PKEY *pkey, const char *str, int len);
int EVP_PKEY_set_type_by_keymgmt(EVP_PKEY *pkey, EVP_KEYMGMT *keymgmt);
/* key is untyped, so the caller must make sure that type names the structure it really points to. */
int EVP_PKEY_assign(EVP_PKEY *pkey, int type, void *key);
int EVP_PKEY_get_id(const EVP_PKEY *pkey);
int EVP_PKEY_get_base_id(const EVP_PKEY *pkey);
int EVP_PKEY_type(int type);
int EVP_PKEY_is_a(const EVP_PKEY *pkey, const char *name);
int EVP_PKEY_type_names_do_all(const EVP_PKEY *pkey, void (*fn)(const char *name, void *data),
                               void *data);
const char *EVP_PKEY_get0_description(const EVP_PKEY *pkey);
void *EVP_PKEY_get0(const EVP_PKEY *pkey);
ENGINE *EVP_PKEY_get0_engine(const EVP_PKEY *pkey);
int EVP_PKEY_set1_engine(EVP_PKEY *pkey, ENGINE *e);
/* Three measures that are easily mixed up: an RSA key of 2048 bits has 112 bits of security and a
   size of 256 bytes. */
int EVP_PKEY_get_bits(const EVP_PKEY *pkey);
int EVP_PKEY_get_security_bits(const EVP_PKEY *pkey);
/* The largest output, useful for sizing a signature buffer. With P-256 a signature is two integers
   in DER, at most 2 + 35 + 35 = 72 bytes, and often a little shorter. */
int EVP_PKEY_get_size(const EVP_PKEY *pkey);
int EVP_PKEY_missing_parameters(const EVP_PKEY *pkey);
int EVP_PKEY_save_parameters(EVP_PKEY *pkey, int mode);
/* idx identifies a slot, so independent users can attach data to one key without overwriting each
   other. */
int EVP_PKEY_set_ex_data(EVP_PKEY *key, int idx, void *arg);
void *EVP_PKEY_get_ex_data(const EVP_PKEY *key, int idx);
int EVP_PKEY_eq(const EVP_PKEY *a, const EVP_PKEY *b);
int EVP_PKEY_cmp(const EVP_PKEY *a, const EVP_PKEY *b);
int EVP_PKEY_parameters_eq(const EVP_PKEY *a, const EVP_PKEY *b);
int EVP_PKEY_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b);
/* The destination comes first. Of use where a public key was sent without its domain parameters
   and takes them from another key. */
int EVP_PKEY_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from);
int EVP_PKEY_get_default_digest_nid(EVP_PKEY *pkey, int *pnid);
/* Needs a buffer and its size, while the form above gives a numeric identifier, which a provider's
   own digest may not have. */
int EVP_PKEY_get_default_digest_name(EVP_PKEY *pkey, char *mdname, size_t mdname_sz);
int EVP_PKEY_digestsign_supports_digest(EVP_PKEY *pkey, TSRL_LIB_CTX *libctx, const char *name,
                                        const char *propq);
int EVP_PKEY_can_sign(const EVP_PKEY *pkey);

int EVP_PKEY_get_params(const EVP_PKEY *pkey, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_PKEY_gettable_params(const EVP_PKEY *pkey);
int EVP_PKEY_set_params(EVP_PKEY *pkey, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_PKEY_settable_params(const EVP_PKEY *pkey);
int EVP_PKEY_get_int_param(const EVP_PKEY *pkey, const char *key_name, int *out);
int EVP_PKEY_get_size_t_param(const EVP_PKEY *pkey, const char *key_name, size_t *out);
/* The BIGNUM comes back through a double pointer, so start from a null or valid pointer and not an
   uninitialised one. */
int EVP_PKEY_get_bn_param(const EVP_PKEY *pkey, const char *key_name, BIGNUM **bn);
/* Writes into the caller's buffer of max_buf_sz bytes. out_len reports the string's length
   separately, so a result need not be measured again. */
int EVP_PKEY_get_utf8_string_param(const EVP_PKEY *pkey, const char *key_name, char *str,
                                   size_t max_buf_sz, size_t *out_len);
int EVP_PKEY_get_octet_string_param(const EVP_PKEY *pkey, const char *key_name, unsigned char *buf,
                                    size_t max_buf_sz, size_t *out_len);
int EVP_PKEY_get_group_name(const EVP_PKEY *pkey, char *name, size_t name_sz, size_t *gname_len);
int EVP_PKEY_get_ec_point_conv_form(const EVP_PKEY *pkey);
int EVP_PKEY_get_field_type(const EVP_PKEY *pkey);
int EVP_PKEY_set_int_param(EVP_PKEY *pkey, const char *key_name, int in);
int EVP_PKEY_set_size_t_param(EVP_PKEY *pkey, const char *key_name, size_t in);
int EVP_PKEY_set_bn_param(EVP_PKEY *pkey, const char *key_name, const BIGNUM *bn);
int EVP_PKEY_set_utf8_string_param(EVP_PKEY *pkey, const char *key_name, const char *str);
int EVP_PKEY_set_octet_string_param(EVP_PKEY *pkey, const char *key_name, const unsigned char *buf,
                                    size_t bsize);

/* Returns the length, and being unsigned it has no negative error value, so test for zero. An
   uncompressed P-256 point takes 1 + 32 + 32 = 65 bytes, an X25519 key 32. */
size_t EVP_PKEY_get1_encoded_public_key(EVP_PKEY *pkey, unsigned char **ppub);
int EVP_PKEY_set1_encoded_public_key(EVP_PKEY *pkey, const unsigned char *pub, size_t publen);
/* For key types that are a plain string of bytes, such as X25519 and Ed25519 with 32 bytes or X448
   with 56. RSA and EC keys have structure and go through the data or DER calls. */
EVP_PKEY *EVP_PKEY_new_raw_private_key(int type, ENGINE *e, const unsigned char *priv, size_t len);
EVP_PKEY *EVP_PKEY_new_raw_private_key_ex(TSRL_LIB_CTX *libctx, const char *keytype,
                                          const char *propq, const unsigned char *priv, size_t len);
EVP_PKEY *EVP_PKEY_new_raw_public_key(int type, ENGINE *e, const unsigned char *pub, size_t len);
EVP_PKEY *EVP_PKEY_new_raw_public_key_ex(TSRL_LIB_CTX *libctx, const char *keytype,
                                         const char *propq, const unsigned char *pub, size_t len);
/* len is a pointer because it works both ways: the room in priv on entry, the key's length on
   return. */
int EVP_PKEY_get_raw_private_key(const EVP_PKEY *pkey, unsigned char *priv, size_t *len);
int EVP_PKEY_get_raw_public_key(const EVP_PKEY *pkey, unsigned char *pub, size_t *len);
/* CMAC is built on a block cipher, so the key is useless without one, and len must suit it: 16
   bytes for AES-128. */
EVP_PKEY *EVP_PKEY_new_CMAC_key(ENGINE *e, const unsigned char *priv, size_t len,
                                const EVP_CIPHER *cipher);

int EVP_PKEY_print_public(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *pctx);
/* Writes the secret parts as readable text, so the destination has to be protected like the key
   itself. */
int EVP_PKEY_print_private(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *pctx);
int EVP_PKEY_print_params(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *pctx);

EVP_KEYMGMT *EVP_KEYMGMT_fetch(TSRL_LIB_CTX *ctx, const char *algorithm, const char *properties);
int EVP_KEYMGMT_up_ref(EVP_KEYMGMT *keymgmt);
void EVP_KEYMGMT_free(EVP_KEYMGMT *keymgmt);
const TSRL_PROVIDER *EVP_KEYMGMT_get0_provider(const EVP_KEYMGMT *keymgmt);
const char *EVP_KEYMGMT_get0_name(const EVP_KEYMGMT *keymgmt);
const char *EVP_KEYMGMT_get0_description(const EVP_KEYMGMT *keymgmt);
int EVP_KEYMGMT_is_a(const EVP_KEYMGMT *keymgmt, const char *name);
void EVP_KEYMGMT_do_all_provided(TSRL_LIB_CTX *libctx, void (*fn)(EVP_KEYMGMT *keymgmt, void *arg),
                                 void *arg);
int EVP_KEYMGMT_names_do_all(const EVP_KEYMGMT *keymgmt, void (*fn)(const char *name, void *data),
                             void *data);
const TSRL_PARAM *EVP_KEYMGMT_gettable_params(const EVP_KEYMGMT *keymgmt);
const TSRL_PARAM *EVP_KEYMGMT_settable_params(const EVP_KEYMGMT *keymgmt);
/* These tables concern generation settings, such as a key size, and are separate from the
   parameters of a finished key above. */
const TSRL_PARAM *EVP_KEYMGMT_gen_gettable_params(const EVP_KEYMGMT *keymgmt);
const TSRL_PARAM *EVP_KEYMGMT_gen_settable_params(const EVP_KEYMGMT *keymgmt);

EVP_PKEY_CTX *EVP_PKEY_CTX_new(EVP_PKEY *pkey, ENGINE *e);
/* Creates a context without a key, as generation needs; the form that takes an EVP_PKEY suits
   operations with an existing key. */
EVP_PKEY_CTX *EVP_PKEY_CTX_new_id(int id, ENGINE *e);
/* Identifies the algorithm by name, so it also reaches key types that have no numeric identifier. */
EVP_PKEY_CTX *EVP_PKEY_CTX_new_from_name(TSRL_LIB_CTX *libctx, const char *name,
                                         const char *propquery);
EVP_PKEY_CTX *EVP_PKEY_CTX_new_from_pkey(TSRL_LIB_CTX *libctx, EVP_PKEY *pkey,
                                         const char *propquery);
EVP_PKEY_CTX *EVP_PKEY_CTX_dup(const EVP_PKEY_CTX *ctx);
void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx);
/* Gives one of the EVP_PKEY_OP_ codes, set by the latest init call. The operation calls depend on
   it, which is why each needs its own init first. */
int EVP_PKEY_CTX_get_operation(EVP_PKEY_CTX *ctx);
TSRL_LIB_CTX *EVP_PKEY_CTX_get0_libctx(EVP_PKEY_CTX *ctx);
const char *EVP_PKEY_CTX_get0_propq(const EVP_PKEY_CTX *ctx);
const TSRL_PROVIDER *EVP_PKEY_CTX_get0_provider(const EVP_PKEY_CTX *ctx);
int EVP_PKEY_CTX_is_a(EVP_PKEY_CTX *ctx, const char *keytype);
EVP_PKEY *EVP_PKEY_CTX_get0_pkey(EVP_PKEY_CTX *ctx);
EVP_PKEY *EVP_PKEY_CTX_get0_peerkey(EVP_PKEY_CTX *ctx);
void EVP_PKEY_CTX_set_data(EVP_PKEY_CTX *ctx, void *data);
void *EVP_PKEY_CTX_get_data(const EVP_PKEY_CTX *ctx);
void EVP_PKEY_CTX_set_app_data(EVP_PKEY_CTX *ctx, void *data);
void *EVP_PKEY_CTX_get_app_data(EVP_PKEY_CTX *ctx);

int EVP_PKEY_paramgen_init(EVP_PKEY_CTX *ctx);
/* Settings such as the key size go in after this call and before the generation. For types with
   shared parameters the context starts from a key that holds them. */
int EVP_PKEY_keygen_init(EVP_PKEY_CTX *ctx);
int EVP_PKEY_generate(EVP_PKEY_CTX *ctx, EVP_PKEY **ppkey);
int EVP_PKEY_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY **ppkey);
int EVP_PKEY_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY **ppkey);
/* One-call generation: "RSA" takes the size in bits (size_t), "EC" the group name; "ED25519",
 * "X25519", "ED448", "X448" and "SM2" nothing more. */
EVP_PKEY *EVP_PKEY_Q_keygen(TSRL_LIB_CTX *libctx, const char *propq, const char *type, ...);
/* The variadic values are not converted to the type expected, so an RSA size has to be passed as a
   size_t: a plain 2048 is an int and would be read wrongly. */
EVP_PKEY *EVP_PKEY_Q_vkeygen(TSRL_LIB_CTX *libctx, const char *propq, const char *type,
                             va_list args);
/* The "group" parameter of a parameter or key generation. */
int EVP_PKEY_CTX_set_group_name(EVP_PKEY_CTX *ctx, const char *name);
int EVP_PKEY_CTX_get_group_name(EVP_PKEY_CTX *ctx, char *name, size_t namelen);
/* The callback receives the context alone, so it finds its own state and the progress numbers
   through the context's accessors. */
void EVP_PKEY_CTX_set_cb(EVP_PKEY_CTX *ctx, EVP_PKEY_gen_cb *cb);
EVP_PKEY_gen_cb *EVP_PKEY_CTX_get_cb(EVP_PKEY_CTX *ctx);
/* dat is an array of datlen ints that stays the caller's memory, so it has to live as long as the
   context uses it. */
void EVP_PKEY_CTX_set0_keygen_info(EVP_PKEY_CTX *ctx, int *dat, int datlen);
int EVP_PKEY_CTX_get_keygen_info(EVP_PKEY_CTX *ctx, int idx);
int EVP_PKEY_fromdata_init(EVP_PKEY_CTX *ctx);
/* params holds the key's components and selection says which of them to take: EVP_PKEY_KEYPAIR for
   a private key with its public half, EVP_PKEY_PUBLIC_KEY for the public half alone. */
int EVP_PKEY_fromdata(EVP_PKEY_CTX *ctx, EVP_PKEY **ppkey, int selection, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_PKEY_fromdata_settable(EVP_PKEY_CTX *ctx, int selection);
int EVP_PKEY_export(const EVP_PKEY *pkey, int selection, TSRL_CALLBACK *export_cb,
                    void *export_cbarg);
/* The reverse of EVP_PKEY_fromdata: it hands back a new parameter array, while EVP_PKEY_export
   passes the parameters to a callback. */
int EVP_PKEY_todata(const EVP_PKEY *pkey, int selection, TSRL_PARAM **params);

/* Legacy public-key methods. */
#define EVP_PKEY_FLAG_AUTOARGLEN 2
#define EVP_PKEY_FLAG_SIGCTX_CUSTOM 4
const EVP_PKEY_METHOD *EVP_PKEY_meth_find(int type);
EVP_PKEY_METHOD *EVP_PKEY_meth_new(int id, int flags);
void EVP_PKEY_meth_free(EVP_PKEY_METHOD *m);
/* The destination comes first. A method found by EVP_PKEY_meth_find is const, so copying it into a
   new one is the way to change a few functions. */
void EVP_PKEY_meth_copy(EVP_PKEY_METHOD *dst, const EVP_PKEY_METHOD *src);
void EVP_PKEY_meth_get0_info(int *ppkey_id, int *pflags, const EVP_PKEY_METHOD *m);
int EVP_PKEY_meth_add0(const EVP_PKEY_METHOD *m);
int EVP_PKEY_meth_remove(const EVP_PKEY_METHOD *m);
size_t EVP_PKEY_meth_get_count(void);
/* idx runs from 0 to one less than EVP_PKEY_meth_get_count. */
const EVP_PKEY_METHOD *EVP_PKEY_meth_get0(size_t idx);
void EVP_PKEY_meth_set_init(EVP_PKEY_METHOD *m, int (*init)(EVP_PKEY_CTX *));
void EVP_PKEY_meth_get_init(const EVP_PKEY_METHOD *m, int (**pinit)(EVP_PKEY_CTX *));
void EVP_PKEY_meth_set_copy(EVP_PKEY_METHOD *m, int (*copy)(EVP_PKEY_CTX *, const EVP_PKEY_CTX *));
void EVP_PKEY_meth_get_copy(const EVP_PKEY_METHOD *m,
                            int (**pcopy)(EVP_PKEY_CTX *, const EVP_PKEY_CTX *));
void EVP_PKEY_meth_set_cleanup(EVP_PKEY_METHOD *m, void (*cleanup)(EVP_PKEY_CTX *));
void EVP_PKEY_meth_get_cleanup(const EVP_PKEY_METHOD *m, void (**pcleanup)(EVP_PKEY_CTX *));
/* Init and operation are set together, so passing a null for one of them replaces what was there
   before. To change one, read both with the getter and write both back. */
void EVP_PKEY_meth_set_paramgen(EVP_PKEY_METHOD *m, int (*paramgen_init)(EVP_PKEY_CTX *),
                                int (*paramgen)(EVP_PKEY_CTX *, EVP_PKEY *));
/* Results come through pointers to function pointers, because one call returns two of them. */
void EVP_PKEY_meth_get_paramgen(const EVP_PKEY_METHOD *m, int (**pparamgen_init)(EVP_PKEY_CTX *),
                                int (**pparamgen)(EVP_PKEY_CTX *, EVP_PKEY *));
void EVP_PKEY_meth_set_keygen(EVP_PKEY_METHOD *m, int (*keygen_init)(EVP_PKEY_CTX *),
                              int (*keygen)(EVP_PKEY_CTX *, EVP_PKEY *));
void EVP_PKEY_meth_get_keygen(const EVP_PKEY_METHOD *m, int (**pkeygen_init)(EVP_PKEY_CTX *),
                              int (**pkeygen)(EVP_PKEY_CTX *, EVP_PKEY *));
/* The size_t pointer is the signature's length, in and out, followed by the input and its length,
   in the same order as EVP_PKEY_sign. */
void EVP_PKEY_meth_set_sign(EVP_PKEY_METHOD *m, int (*sign_init)(EVP_PKEY_CTX *),
                            int (*sign)(EVP_PKEY_CTX *, unsigned char *, size_t *,
                                        const unsigned char *, size_t));
void EVP_PKEY_meth_get_sign(const EVP_PKEY_METHOD *m, int (**psign_init)(EVP_PKEY_CTX *),
                            int (**psign)(EVP_PKEY_CTX *, unsigned char *, size_t *,
                                          const unsigned char *, size_t));
/* The signature's length is passed by value here, since verification reads the signature and does
   not produce it. */
void EVP_PKEY_meth_set_verify(EVP_PKEY_METHOD *m, int (*verify_init)(EVP_PKEY_CTX *),
                              int (*verify)(EVP_PKEY_CTX *, const unsigned char *, size_t,
                                            const unsigned char *, size_t));
void EVP_PKEY_meth_get_verify(const EVP_PKEY_METHOD *m, int (**pverify_init)(EVP_PKEY_CTX *),
                              int (**pverify)(EVP_PKEY_CTX *, const unsigned char *, size_t,
                                              const unsigned char *, size_t));
void EVP_PKEY_meth_set_verify_recover(EVP_PKEY_METHOD *m,
                                      int (*verify_recover_init)(EVP_PKEY_CTX *),
                                      int (*verify_recover)(EVP_PKEY_CTX *, unsigned char *,
                                                            size_t *, const unsigned char *,
                                                            size_t));
void EVP_PKEY_meth_get_verify_recover(const EVP_PKEY_METHOD *m,
                                      int (**pverify_recover_init)(EVP_PKEY_CTX *),
                                      int (**pverify_recover)(EVP_PKEY_CTX *, unsigned char *,
                                                              size_t *, const unsigned char *,
                                                              size_t));
/* Works from a digest context instead of finished digest bytes, so the method can finish the hash
   in its own way. */
void EVP_PKEY_meth_set_signctx(EVP_PKEY_METHOD *m,
                               int (*signctx_init)(EVP_PKEY_CTX *, EVP_MD_CTX *),
                               int (*signctx)(EVP_PKEY_CTX *, unsigned char *, size_t *,
                                              EVP_MD_CTX *));
void EVP_PKEY_meth_get_signctx(const EVP_PKEY_METHOD *m,
                               int (**psignctx_init)(EVP_PKEY_CTX *, EVP_MD_CTX *),
                               int (**psignctx)(EVP_PKEY_CTX *, unsigned char *, size_t *,
                                                EVP_MD_CTX *));
/* The signature length is an int in this callback, although the plain verify callback has a
   size_t. */
void EVP_PKEY_meth_set_verifyctx(EVP_PKEY_METHOD *m,
                                 int (*verifyctx_init)(EVP_PKEY_CTX *, EVP_MD_CTX *),
                                 int (*verifyctx)(EVP_PKEY_CTX *, const unsigned char *, int,
                                                  EVP_MD_CTX *));
void EVP_PKEY_meth_get_verifyctx(const EVP_PKEY_METHOD *m,
                                 int (**pverifyctx_init)(EVP_PKEY_CTX *, EVP_MD_CTX *),
                                 int (**pverifyctx)(EVP_PKEY_CTX *, const unsigned char *, int,
                                                    EVP_MD_CTX *));
void EVP_PKEY_meth_set_encrypt(EVP_PKEY_METHOD *m, int (*encrypt_init)(EVP_PKEY_CTX *),
                               int (*encrypt)(EVP_PKEY_CTX *, unsigned char *, size_t *,
                                              const unsigned char *, size_t));
void EVP_PKEY_meth_get_encrypt(const EVP_PKEY_METHOD *m, int (**pencrypt_init)(EVP_PKEY_CTX *),
                               int (**pencrypt)(EVP_PKEY_CTX *, unsigned char *, size_t *,
                                                const unsigned char *, size_t));
void EVP_PKEY_meth_set_decrypt(EVP_PKEY_METHOD *m, int (*decrypt_init)(EVP_PKEY_CTX *),
                               int (*decrypt)(EVP_PKEY_CTX *, unsigned char *, size_t *,
                                              const unsigned char *, size_t));
void EVP_PKEY_meth_get_decrypt(const EVP_PKEY_METHOD *m, int (**pdecrypt_init)(EVP_PKEY_CTX *),
                               int (**pdecrypt)(EVP_PKEY_CTX *, unsigned char *, size_t *,
                                                const unsigned char *, size_t));
/* Has an output and its length but no input: the peer's key and other inputs must already be in
   the context. */
void EVP_PKEY_meth_set_derive(EVP_PKEY_METHOD *m, int (*derive_init)(EVP_PKEY_CTX *),
                              int (*derive)(EVP_PKEY_CTX *, unsigned char *, size_t *));
void EVP_PKEY_meth_get_derive(const EVP_PKEY_METHOD *m, int (**pderive_init)(EVP_PKEY_CTX *),
                              int (**pderive)(EVP_PKEY_CTX *, unsigned char *, size_t *));
/* Two ways to the same settings: numbers with a pointer, or a name and a value as text. The text
   form usually parses the value and hands it to the first. */
void EVP_PKEY_meth_set_ctrl(EVP_PKEY_METHOD *m, int (*ctrl)(EVP_PKEY_CTX *, int, int, void *),
                            int (*ctrl_str)(EVP_PKEY_CTX *, const char *, const char *));
void EVP_PKEY_meth_get_ctrl(const EVP_PKEY_METHOD *m,
                            int (**pctrl)(EVP_PKEY_CTX *, int, int, void *),
                            int (**pctrl_str)(EVP_PKEY_CTX *, const char *, const char *));
/* Takes the digest context first and not the key context, which the function can get with
   EVP_MD_CTX_get_pkey_ctx. It sees the whole message in one piece. */
void EVP_PKEY_meth_set_digestsign(EVP_PKEY_METHOD *m,
                                  int (*digestsign)(EVP_MD_CTX *, unsigned char *, size_t *,
                                                    const unsigned char *, size_t));
void EVP_PKEY_meth_get_digestsign(const EVP_PKEY_METHOD *m,
                                  int (**pdigestsign)(EVP_MD_CTX *, unsigned char *, size_t *,
                                                      const unsigned char *, size_t));
void EVP_PKEY_meth_set_digestverify(EVP_PKEY_METHOD *m,
                                    int (*digestverify)(EVP_MD_CTX *, const unsigned char *, size_t,
                                                        const unsigned char *, size_t));
void EVP_PKEY_meth_get_digestverify(const EVP_PKEY_METHOD *m,
                                    int (**pdigestverify)(EVP_MD_CTX *, const unsigned char *,
                                                          size_t, const unsigned char *, size_t));
void EVP_PKEY_meth_set_check(EVP_PKEY_METHOD *m, int (*check)(EVP_PKEY *));
void EVP_PKEY_meth_get_check(const EVP_PKEY_METHOD *m, int (**pcheck)(EVP_PKEY *));
void EVP_PKEY_meth_set_public_check(EVP_PKEY_METHOD *m, int (*check)(EVP_PKEY *));
void EVP_PKEY_meth_get_public_check(const EVP_PKEY_METHOD *m, int (**pcheck)(EVP_PKEY *));
void EVP_PKEY_meth_set_param_check(EVP_PKEY_METHOD *m, int (*check)(EVP_PKEY *));
void EVP_PKEY_meth_get_param_check(const EVP_PKEY_METHOD *m, int (**pcheck)(EVP_PKEY *));
/* Lets a method feed bytes of its own into the digest before the message, as SM2 does with its
   identity value. */
void EVP_PKEY_meth_set_digest_custom(EVP_PKEY_METHOD *m,
                                     int (*digest_custom)(EVP_PKEY_CTX *, EVP_MD_CTX *));
void EVP_PKEY_meth_get_digest_custom(const EVP_PKEY_METHOD *m,
                                     int (**pdigest_custom)(EVP_PKEY_CTX *, EVP_MD_CTX *));

/* Context parameters and controls. */
int EVP_PKEY_CTX_set_params(EVP_PKEY_CTX *ctx, const TSRL_PARAM *params);
int EVP_PKEY_CTX_get_params(EVP_PKEY_CTX *ctx, TSRL_PARAM *params);
/* The AlgorithmIdentifier of the context's operation, and its parameters, as DER with the
 * operation. */
int EVP_PKEY_CTX_set_algor_params(EVP_PKEY_CTX *ctx, const X509_ALGOR *alg);
int EVP_PKEY_CTX_get_algor_params(EVP_PKEY_CTX *ctx, X509_ALGOR *alg);
int EVP_PKEY_CTX_get_algor(EVP_PKEY_CTX *ctx, X509_ALGOR **alg);
const TSRL_PARAM *EVP_PKEY_CTX_gettable_params(const EVP_PKEY_CTX *ctx);
const TSRL_PARAM *EVP_PKEY_CTX_settable_params(const EVP_PKEY_CTX *ctx);
/* keytype and optype state what the control is meant for, so a control that does not fit the
   context can be refused. cmd gives meaning to p1 and p2. */
int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int keytype, int optype, int cmd, int p1, void *p2);
/* For values that an int p1 cannot hold, such as large scrypt costs. */
int EVP_PKEY_CTX_ctrl_uint64(EVP_PKEY_CTX *ctx, int keytype, int optype, int cmd, uint64_t value);
int EVP_PKEY_CTX_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value);
int EVP_PKEY_CTX_md(EVP_PKEY_CTX *ctx, int optype, int cmd, const char *md);
int EVP_PKEY_CTX_str2ctrl(EVP_PKEY_CTX *ctx, int cmd, const char *str);
/* hex is text with two digits to a byte: "0aff" stands for the two bytes 0x0a and 0xff. The call
   above uses the string's characters as they are. */
int EVP_PKEY_CTX_hex2ctrl(EVP_PKEY_CTX *ctx, int cmd, const char *hex);
int EVP_PKEY_CTX_set_mac_key(EVP_PKEY_CTX *ctx, const unsigned char *key, int keylen);
int EVP_PKEY_CTX_set1_id(EVP_PKEY_CTX *ctx, const void *id, int len);
/* Has no buffer size, so ask EVP_PKEY_CTX_get1_id_len first and provide that much room. */
int EVP_PKEY_CTX_get1_id(EVP_PKEY_CTX *ctx, void *id);
int EVP_PKEY_CTX_get1_id_len(EVP_PKEY_CTX *ctx, size_t *id_len);

/* Public-key operations: signatures, digest-sign, asymmetric ciphers, key exchange and key
 * encapsulation. */
typedef struct evp_signature_st EVP_SIGNATURE;
typedef struct evp_keyexch_st EVP_KEYEXCH;
typedef struct evp_asym_cipher_st EVP_ASYM_CIPHER;
typedef struct evp_kem_st EVP_KEM;

EVP_SIGNATURE *EVP_SIGNATURE_fetch(TSRL_LIB_CTX *ctx, const char *algorithm,
                                   const char *properties);
/* One more reference to a fetched method, to be released by its own EVP_SIGNATURE_free. */
int EVP_SIGNATURE_up_ref(EVP_SIGNATURE *signature);
void EVP_SIGNATURE_free(EVP_SIGNATURE *signature);
const TSRL_PROVIDER *EVP_SIGNATURE_get0_provider(const EVP_SIGNATURE *signature);
const char *EVP_SIGNATURE_get0_name(const EVP_SIGNATURE *signature);
const char *EVP_SIGNATURE_get0_description(const EVP_SIGNATURE *signature);
int EVP_SIGNATURE_is_a(const EVP_SIGNATURE *signature, const char *name);
void EVP_SIGNATURE_do_all_provided(TSRL_LIB_CTX *libctx,
                                   void (*fn)(EVP_SIGNATURE *signature, void *arg), void *arg);
int EVP_SIGNATURE_names_do_all(const EVP_SIGNATURE *signature,
                               void (*fn)(const char *name, void *data), void *data);
const TSRL_PARAM *EVP_SIGNATURE_gettable_ctx_params(const EVP_SIGNATURE *sig);
const TSRL_PARAM *EVP_SIGNATURE_settable_ctx_params(const EVP_SIGNATURE *sig);

int EVP_PKEY_sign_init(EVP_PKEY_CTX *ctx);
int EVP_PKEY_sign_init_ex(EVP_PKEY_CTX *ctx, const TSRL_PARAM params[]);
int EVP_PKEY_sign_init_ex2(EVP_PKEY_CTX *ctx, EVP_SIGNATURE *algo, const TSRL_PARAM params[]);
/* tbs is normally a finished digest, 32 bytes for SHA-256, and not the message. siglen holds the
   room in sig on entry and the length on return. */
int EVP_PKEY_sign(EVP_PKEY_CTX *ctx, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
                  size_t tbslen);
/* The message forms take the data itself, with the hash as part of algo. Several updates may
   follow before the final, which the plain sign call has no way to express. */
int EVP_PKEY_sign_message_init(EVP_PKEY_CTX *ctx, EVP_SIGNATURE *algo, const TSRL_PARAM params[]);
int EVP_PKEY_sign_message_update(EVP_PKEY_CTX *ctx, const unsigned char *in, size_t inlen);
int EVP_PKEY_sign_message_final(EVP_PKEY_CTX *ctx, unsigned char *sig, size_t *siglen);
int EVP_PKEY_verify_init(EVP_PKEY_CTX *ctx);
int EVP_PKEY_verify_init_ex(EVP_PKEY_CTX *ctx, const TSRL_PARAM params[]);
int EVP_PKEY_verify_init_ex2(EVP_PKEY_CTX *ctx, EVP_SIGNATURE *algo, const TSRL_PARAM params[]);
int EVP_PKEY_verify(EVP_PKEY_CTX *ctx, const unsigned char *sig, size_t siglen,
                    const unsigned char *tbs, size_t tbslen);
int EVP_PKEY_verify_message_init(EVP_PKEY_CTX *ctx, EVP_SIGNATURE *algo, const TSRL_PARAM params[]);
int EVP_PKEY_verify_message_update(EVP_PKEY_CTX *ctx, const unsigned char *in, size_t inlen);
/* Has no signature argument, so the signature must already be in the context, set by
   EVP_PKEY_CTX_set_signature. */
int EVP_PKEY_verify_message_final(EVP_PKEY_CTX *ctx);
int EVP_PKEY_verify_recover_init(EVP_PKEY_CTX *ctx);
int EVP_PKEY_verify_recover_init_ex(EVP_PKEY_CTX *ctx, const TSRL_PARAM params[]);
int EVP_PKEY_verify_recover_init_ex2(EVP_PKEY_CTX *ctx, EVP_SIGNATURE *algo,
                                     const TSRL_PARAM params[]);
/* Gives back the data that was signed. That works for RSA, where the signature contains it, and
   not for DSA or ECDSA, whose signatures can just be checked. */
int EVP_PKEY_verify_recover(EVP_PKEY_CTX *ctx, unsigned char *rout, size_t *routlen,
                            const unsigned char *sig, size_t siglen);
int EVP_PKEY_CTX_set_signature(EVP_PKEY_CTX *ctx, const unsigned char *sig, size_t siglen);

/* pctx is an output through which signature settings, such as RSA padding, can be changed before
   the data goes in. */
int EVP_DigestSignInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e,
                       EVP_PKEY *pkey);
/* Names the digest by a string with a library context and properties, where the form above takes a
   record. */
int EVP_DigestSignInit_ex(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const char *mdname,
                          TSRL_LIB_CTX *libctx, const char *props, EVP_PKEY *pkey,
                          const TSRL_PARAM params[]);
int EVP_DigestSignUpdate(EVP_MD_CTX *ctx, const void *data, size_t dsize);
int EVP_DigestSignFinal(EVP_MD_CTX *ctx, unsigned char *sigret, size_t *siglen);
/* Ed25519 reads the message twice, so it cannot be fed in pieces; signing the whole message in one
   call is what suits it. */
int EVP_DigestSign(EVP_MD_CTX *ctx, unsigned char *sigret, size_t *siglen, const unsigned char *tbs,
                   size_t tbslen);
int EVP_DigestVerifyInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e,
                         EVP_PKEY *pkey);
/* Digest and settings have to match those used for signing, or a good signature will not verify. */
int EVP_DigestVerifyInit_ex(EVP_MD_CTX *ctx, EVP_PKEY_CTX **pctx, const char *mdname,
                            TSRL_LIB_CTX *libctx, const char *props, EVP_PKEY *pkey,
                            const TSRL_PARAM params[]);
int EVP_DigestVerifyUpdate(EVP_MD_CTX *ctx, const void *data, size_t dsize);
/* sig is const and siglen a plain value; the signature has to be known here and no earlier, so
   data can be hashed before it arrives. */
int EVP_DigestVerifyFinal(EVP_MD_CTX *ctx, const unsigned char *sig, size_t siglen);
int EVP_DigestVerify(EVP_MD_CTX *ctx, const unsigned char *sigret, size_t siglen,
                     const unsigned char *tbs, size_t tbslen);

EVP_ASYM_CIPHER *EVP_ASYM_CIPHER_fetch(TSRL_LIB_CTX *ctx, const char *algorithm,
                                       const char *properties);
int EVP_ASYM_CIPHER_up_ref(EVP_ASYM_CIPHER *cipher);
void EVP_ASYM_CIPHER_free(EVP_ASYM_CIPHER *cipher);
const TSRL_PROVIDER *EVP_ASYM_CIPHER_get0_provider(const EVP_ASYM_CIPHER *cipher);
const char *EVP_ASYM_CIPHER_get0_name(const EVP_ASYM_CIPHER *cipher);
const char *EVP_ASYM_CIPHER_get0_description(const EVP_ASYM_CIPHER *cipher);
int EVP_ASYM_CIPHER_is_a(const EVP_ASYM_CIPHER *cipher, const char *name);
void EVP_ASYM_CIPHER_do_all_provided(TSRL_LIB_CTX *libctx,
                                     void (*fn)(EVP_ASYM_CIPHER *cipher, void *arg), void *arg);
int EVP_ASYM_CIPHER_names_do_all(const EVP_ASYM_CIPHER *cipher,
                                 void (*fn)(const char *name, void *data), void *data);
const TSRL_PARAM *EVP_ASYM_CIPHER_gettable_ctx_params(const EVP_ASYM_CIPHER *cip);
const TSRL_PARAM *EVP_ASYM_CIPHER_settable_ctx_params(const EVP_ASYM_CIPHER *cip);
int EVP_PKEY_encrypt_init(EVP_PKEY_CTX *ctx);
int EVP_PKEY_encrypt_init_ex(EVP_PKEY_CTX *ctx, const TSRL_PARAM params[]);
/* For short inputs such as keys. RSA with 2048 bits and OAEP with SHA-256 takes at most 256 - 2 *
   32 - 2 = 190 bytes and gives 256. */
int EVP_PKEY_encrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *outlen, const unsigned char *in,
                     size_t inlen);
int EVP_PKEY_decrypt_init(EVP_PKEY_CTX *ctx);
int EVP_PKEY_decrypt_init_ex(EVP_PKEY_CTX *ctx, const TSRL_PARAM params[]);
int EVP_PKEY_decrypt(EVP_PKEY_CTX *ctx, unsigned char *out, size_t *outlen, const unsigned char *in,
                     size_t inlen);

EVP_KEYEXCH *EVP_KEYEXCH_fetch(TSRL_LIB_CTX *ctx, const char *algorithm, const char *properties);
int EVP_KEYEXCH_up_ref(EVP_KEYEXCH *exchange);
void EVP_KEYEXCH_free(EVP_KEYEXCH *exchange);
const TSRL_PROVIDER *EVP_KEYEXCH_get0_provider(const EVP_KEYEXCH *exchange);
const char *EVP_KEYEXCH_get0_name(const EVP_KEYEXCH *exchange);
const char *EVP_KEYEXCH_get0_description(const EVP_KEYEXCH *exchange);
int EVP_KEYEXCH_is_a(const EVP_KEYEXCH *exchange, const char *name);
void EVP_KEYEXCH_do_all_provided(TSRL_LIB_CTX *libctx, void (*fn)(EVP_KEYEXCH *exchange, void *arg),
                                 void *arg);
int EVP_KEYEXCH_names_do_all(const EVP_KEYEXCH *exchange, void (*fn)(const char *name, void *data),
                             void *data);
const TSRL_PARAM *EVP_KEYEXCH_gettable_ctx_params(const EVP_KEYEXCH *keyexch);
const TSRL_PARAM *EVP_KEYEXCH_settable_ctx_params(const EVP_KEYEXCH *keyexch);
/* The order is init, peer, derive: the context holds the own private key, and the peer's public
   key is added to it. */
int EVP_PKEY_derive_init(EVP_PKEY_CTX *ctx);
int EVP_PKEY_derive_init_ex(EVP_PKEY_CTX *ctx, const TSRL_PARAM params[]);
/* validate_peer decides whether the peer's key is checked first. A peer key from outside should
   be, because a crafted point can reveal parts of the private key. */
int EVP_PKEY_derive_set_peer_ex(EVP_PKEY_CTX *ctx, EVP_PKEY *peer, int validate_peer);
int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX *ctx, EVP_PKEY *peer);
/* The raw result, 32 bytes for X25519, is not evenly random and is normally put through a key
   derivation before use. */
int EVP_PKEY_derive(EVP_PKEY_CTX *ctx, unsigned char *key, size_t *keylen);

EVP_KEM *EVP_KEM_fetch(TSRL_LIB_CTX *ctx, const char *algorithm, const char *properties);
int EVP_KEM_up_ref(EVP_KEM *wrap);
void EVP_KEM_free(EVP_KEM *wrap);
const TSRL_PROVIDER *EVP_KEM_get0_provider(const EVP_KEM *wrap);
const char *EVP_KEM_get0_name(const EVP_KEM *wrap);
const char *EVP_KEM_get0_description(const EVP_KEM *wrap);
int EVP_KEM_is_a(const EVP_KEM *wrap, const char *name);
void EVP_KEM_do_all_provided(TSRL_LIB_CTX *libctx, void (*fn)(EVP_KEM *wrap, void *arg), void *arg);
int EVP_KEM_names_do_all(const EVP_KEM *wrap, void (*fn)(const char *name, void *data), void *data);
const TSRL_PARAM *EVP_KEM_gettable_ctx_params(const EVP_KEM *kem);
const TSRL_PARAM *EVP_KEM_settable_ctx_params(const EVP_KEM *kem);
int EVP_PKEY_encapsulate_init(EVP_PKEY_CTX *ctx, const TSRL_PARAM params[]);
/* Brings in the sender's private key, so the receiver can tell who made the secret; it opens the
   result with the matching public key. */
int EVP_PKEY_auth_encapsulate_init(EVP_PKEY_CTX *ctx, EVP_PKEY *authpriv,
                                   const TSRL_PARAM params[]);
/* Two outputs with opposite handling: wrappedkey is sent to the other side, genkey is the shared
   secret and stays here. */
int EVP_PKEY_encapsulate(EVP_PKEY_CTX *ctx, unsigned char *wrappedkey, size_t *wrappedkeylen,
                         unsigned char *genkey, size_t *genkeylen);
int EVP_PKEY_decapsulate_init(EVP_PKEY_CTX *ctx, const TSRL_PARAM params[]);
int EVP_PKEY_auth_decapsulate_init(EVP_PKEY_CTX *ctx, EVP_PKEY *authpub, const TSRL_PARAM params[]);
/* Needs wrapped as received from the other side, and gives in unwrapped the same secret the sender
   got as genkey. */
int EVP_PKEY_decapsulate(EVP_PKEY_CTX *ctx, unsigned char *unwrapped, size_t *unwrappedlen,
                         const unsigned char *wrapped, size_t wrappedlen);

/* Typed settings of the operations. */
int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
int EVP_PKEY_CTX_get_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD **pmd);
int EVP_PKEY_CTX_set_tls1_prf_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
int EVP_PKEY_CTX_set1_tls1_prf_secret(EVP_PKEY_CTX *pctx, const unsigned char *sec, int seclen);
/* Adds to the seed where the secret's call sets it. TLS joins label and seeds into one string, so
   the order of the calls affects the result. */
int EVP_PKEY_CTX_add1_tls1_prf_seed(EVP_PKEY_CTX *pctx, const unsigned char *seed, int seedlen);
int EVP_PKEY_CTX_set_hkdf_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX *ctx, const unsigned char *salt, int saltlen);
int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX *ctx, const unsigned char *key, int keylen);
/* Successive pieces are joined, so the info "ab" can be given as "a" and then "b". */
int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX *ctx, const unsigned char *info, int infolen);
/* HKDF has an extract and an expand step, and the mode says which to run. Expanding is limited to
   255 digests, 8160 bytes with SHA-256. */
int EVP_PKEY_CTX_set_hkdf_mode(EVP_PKEY_CTX *ctx, int mode);
int EVP_PKEY_CTX_set1_pbe_pass(EVP_PKEY_CTX *ctx, const char *pass, int passlen);
int EVP_PKEY_CTX_set1_scrypt_salt(EVP_PKEY_CTX *ctx, const unsigned char *salt, int saltlen);
/* Must be a power of two above 1. With r it sets the memory needed, 128 * N * r: 16384 and 8 give
   16777216 bytes, 16 MiB. */
int EVP_PKEY_CTX_set_scrypt_N(EVP_PKEY_CTX *ctx, uint64_t n);
int EVP_PKEY_CTX_set_scrypt_r(EVP_PKEY_CTX *ctx, uint64_t r);
int EVP_PKEY_CTX_set_scrypt_p(EVP_PKEY_CTX *ctx, uint64_t p);
/* An upper bound, not the amount to use, so it has to be raised along with larger costs. */
int EVP_PKEY_CTX_set_scrypt_maxmem_bytes(EVP_PKEY_CTX *ctx, uint64_t maxmem_bytes);
int EVP_PKEY_CTX_set_kem_op(EVP_PKEY_CTX *ctx, const char *op);
EVP_PKEY *EVP_PKEY_new_mac_key(int type, ENGINE *e, const unsigned char *key, int keylen);

/* DH, DSA and EC settings of a context. */
typedef struct asn1_object_st ASN1_OBJECT;
int EVP_PKEY_CTX_set_dh_paramgen_generator(EVP_PKEY_CTX *ctx, int gen);
int EVP_PKEY_CTX_set_dh_paramgen_gindex(EVP_PKEY_CTX *ctx, int gindex);
int EVP_PKEY_CTX_set_dh_paramgen_seed(EVP_PKEY_CTX *ctx, const unsigned char *seed, size_t seedlen);
/* Size of the prime in bits; the call below sets the size of the subgroup, 2048 with 256 for
   instance. */
int EVP_PKEY_CTX_set_dh_paramgen_prime_len(EVP_PKEY_CTX *ctx, int pbits);
int EVP_PKEY_CTX_set_dh_paramgen_subprime_len(EVP_PKEY_CTX *ctx, int qbits);
/* A shared secret can begin with zero bytes, about once in 256 exchanges. Padding keeps them, so
   the length stays that of the prime; both sides have to do the same. */
int EVP_PKEY_CTX_set_dh_pad(EVP_PKEY_CTX *ctx, int pad);
int EVP_PKEY_CTX_set_dh_kdf_outlen(EVP_PKEY_CTX *ctx, int len);
int EVP_PKEY_CTX_get_dh_kdf_outlen(EVP_PKEY_CTX *ctx, int *len);
/* The 0 in the name marks that ukm is handed over and not copied, so the caller should not free it
   after success. */
int EVP_PKEY_CTX_set0_dh_kdf_ukm(EVP_PKEY_CTX *ctx, unsigned char *ukm, int len);
int EVP_PKEY_CTX_get0_dh_kdf_ukm(EVP_PKEY_CTX *ctx, unsigned char **pukm);
int EVP_PKEY_CTX_set_dh_paramgen_type(EVP_PKEY_CTX *ctx, int typ);
int EVP_PKEY_CTX_set_dh_nid(EVP_PKEY_CTX *ctx, int nid);
/* gen picks one of that standard's three groups, of 1024, 2048 and 2048 bits with subgroups of
   160, 224 and 256 bits. */
int EVP_PKEY_CTX_set_dh_rfc5114(EVP_PKEY_CTX *ctx, int gen);
int EVP_PKEY_CTX_set_dhx_rfc5114(EVP_PKEY_CTX *ctx, int gen);
int EVP_PKEY_CTX_set_dh_kdf_type(EVP_PKEY_CTX *ctx, int kdf);
int EVP_PKEY_CTX_get_dh_kdf_type(EVP_PKEY_CTX *ctx);
int EVP_PKEY_CTX_set0_dh_kdf_oid(EVP_PKEY_CTX *ctx, ASN1_OBJECT *oid);
int EVP_PKEY_CTX_get0_dh_kdf_oid(EVP_PKEY_CTX *ctx, ASN1_OBJECT **oid);
int EVP_PKEY_CTX_set_dh_kdf_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
int EVP_PKEY_CTX_get_dh_kdf_md(EVP_PKEY_CTX *ctx, const EVP_MD **pmd);
int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX *ctx, int nbits);
/* The subgroup size goes with the prime's: 2048 bits are used with 224 or 256, 3072 with 256. */
int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX *ctx, int qbits);
int EVP_PKEY_CTX_set_dsa_paramgen_md_props(EVP_PKEY_CTX *ctx, const char *md_name,
                                           const char *md_properties);
int EVP_PKEY_CTX_set_dsa_paramgen_type(EVP_PKEY_CTX *ctx, const char *name);
int EVP_PKEY_CTX_set_dsa_paramgen_gindex(EVP_PKEY_CTX *ctx, int gindex);
int EVP_PKEY_CTX_set_dsa_paramgen_seed(EVP_PKEY_CTX *ctx, const unsigned char *seed,
                                       size_t seedlen);
int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
/* The cofactor is 1 on the usual prime curves such as P-256, so the mode makes no difference
   there. It matters on curves with a larger one, where both sides must agree. */
int EVP_PKEY_CTX_set_ecdh_cofactor_mode(EVP_PKEY_CTX *ctx, int mode);
int EVP_PKEY_CTX_get_ecdh_cofactor_mode(EVP_PKEY_CTX *ctx);
int EVP_PKEY_CTX_set_ecdh_kdf_outlen(EVP_PKEY_CTX *ctx, int len);
int EVP_PKEY_CTX_get_ecdh_kdf_outlen(EVP_PKEY_CTX *ctx, int *plen);
int EVP_PKEY_CTX_set0_ecdh_kdf_ukm(EVP_PKEY_CTX *ctx, unsigned char *ukm, int len);
int EVP_PKEY_CTX_get0_ecdh_kdf_ukm(EVP_PKEY_CTX *ctx, unsigned char **pukm);
int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX *ctx, int nid);
/* Chooses between writing a curve by name and writing out its full parameters; many readers accept
   just the named form. */
int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX *ctx, int param_enc);
int EVP_PKEY_CTX_set_ecdh_kdf_type(EVP_PKEY_CTX *ctx, int kdf);
int EVP_PKEY_CTX_get_ecdh_kdf_type(EVP_PKEY_CTX *ctx);
int EVP_PKEY_CTX_set_ecdh_kdf_md(EVP_PKEY_CTX *ctx, const EVP_MD *md);
int EVP_PKEY_CTX_get_ecdh_kdf_md(EVP_PKEY_CTX *ctx, const EVP_MD **pmd);

int EVP_PKEY_check(EVP_PKEY_CTX *ctx);
/* Tests that the private and the public half belong together, which checking each half on its own
   cannot show. */
int EVP_PKEY_pairwise_check(EVP_PKEY_CTX *ctx);
int EVP_PKEY_public_check(EVP_PKEY_CTX *ctx);
/* Skips the costlier tests of the full public check, so a key that passes here has been examined
   less. */
int EVP_PKEY_public_check_quick(EVP_PKEY_CTX *ctx);
int EVP_PKEY_param_check(EVP_PKEY_CTX *ctx);
int EVP_PKEY_param_check_quick(EVP_PKEY_CTX *ctx);
int EVP_PKEY_private_check(EVP_PKEY_CTX *ctx);

/* The key octets of a MAC key. */
const unsigned char *EVP_PKEY_get0_hmac(const EVP_PKEY *pkey, size_t *len);
/* len is an output, and the key octets themselves are const; a Poly1305 key has 32 bytes and a
   SipHash key 16. */
const unsigned char *EVP_PKEY_get0_poly1305(const EVP_PKEY *pkey, size_t *len);
const unsigned char *EVP_PKEY_get0_siphash(const EVP_PKEY *pkey, size_t *len);

/* The key's type name and provider: null for a key that has neither. */
const char *EVP_PKEY_get0_type_name(const EVP_PKEY *key);
const TSRL_PROVIDER *EVP_PKEY_get0_provider(const EVP_PKEY *key);

/* The key's attributes (X509_ATTRIBUTE of tessrel/x509.h); adding refuses a second attribute
 * of a type already present. */
typedef struct x509_attributes_st X509_ATTRIBUTE;
int EVP_PKEY_get_attr_count(const EVP_PKEY *key);
/* lastpos is where the previous match was, so a caller can go on from there; a first search begins
   before index 0, at -1. */
int EVP_PKEY_get_attr_by_NID(const EVP_PKEY *key, int nid, int lastpos);
int EVP_PKEY_get_attr_by_OBJ(const EVP_PKEY *key, const ASN1_OBJECT *obj, int lastpos);
X509_ATTRIBUTE *EVP_PKEY_get_attr(const EVP_PKEY *key, int loc);
/* Takes the attribute out of the key and returns it, and the attributes after it move down, so
   indexes found earlier no longer fit. */
X509_ATTRIBUTE *EVP_PKEY_delete_attr(EVP_PKEY *key, int loc);
int EVP_PKEY_add1_attr(EVP_PKEY *key, X509_ATTRIBUTE *attr);
int EVP_PKEY_add1_attr_by_OBJ(EVP_PKEY *key, const ASN1_OBJECT *obj, int type,
                              const unsigned char *bytes, int len);
int EVP_PKEY_add1_attr_by_NID(EVP_PKEY *key, int nid, int type, const unsigned char *bytes,
                              int len);
/* Names the attribute's type by text, where the two calls above use an object or a numeric
   identifier. */
int EVP_PKEY_add1_attr_by_txt(EVP_PKEY *key, const char *attrname, int type,
                              const unsigned char *bytes, int len);

/* The older one-shot calls. Key encryption with an RSA key and PKCS#1 v1.5 padding: the bytes
 * written (RSA_size of the key at most), or -1 (decrypt) / 0 (encrypt). */
int EVP_PKEY_decrypt_old(unsigned char *dec_key, const unsigned char *enc_key, int enc_key_len,
                         EVP_PKEY *private_key);
/* The padding takes at least 11 bytes, so a 2048-bit key accepts at most 256 - 11 = 245 bytes.
   Failure is 0 here but -1 when decrypting, so one test does not fit both. */
int EVP_PKEY_encrypt_old(unsigned char *enc_key, const unsigned char *key, int key_len,
                         EVP_PKEY *pub_key);
/* Envelopes: a random key and IV for the cipher, the key encrypted to each public key into
 * ek[i] (EVP_PKEY_get_size of that key bytes); then EVP_EncryptUpdate and EVP_SealFinal.
 * Opening decrypts the key with the private key and sets up the decryption. */
int EVP_SealInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *type, unsigned char **ek, int *ekl,
                 unsigned char *iv, EVP_PKEY **pubk, int npubk);
int EVP_SealFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
/* ek is the one encrypted key made for this recipient, not the whole array, and ekl is its own
   length from the sealing. */
int EVP_OpenInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *type, const unsigned char *ek, int ekl,
                 const unsigned char *iv, EVP_PKEY *priv);
int EVP_OpenFinal(EVP_CIPHER_CTX *ctx, unsigned char *out, int *outl);
/* Signs or verifies the hash of a digest context (left usable for more updates unless it is
 * marked for in-place finalisation). Verification: 1 good, 0 bad, -1 error. */
int EVP_SignFinal_ex(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *s, EVP_PKEY *pkey,
                     TSRL_LIB_CTX *libctx, const char *propq);
/* Shorter form that leaves the library context and property query unspecified. md receives the
   signature, despite its name, and needs EVP_PKEY_get_size bytes. */
int EVP_SignFinal(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *s, EVP_PKEY *pkey);
int EVP_VerifyFinal_ex(EVP_MD_CTX *ctx, const unsigned char *sigbuf, unsigned int siglen,
                       EVP_PKEY *pkey, TSRL_LIB_CTX *libctx, const char *propq);
/* Because an error is -1, a plain truth test would take it for a good signature; compare the
   result with 1. */
int EVP_VerifyFinal(EVP_MD_CTX *ctx, const unsigned char *sigbuf, unsigned int siglen,
                    EVP_PKEY *pkey);
/* Keys in DER: private keys of a given or guessed type, type-specific public keys and key
 * parameters. The decoders advance *pp past what they read; the encoders measure with a null
 * pp, allocate when *pp is null and otherwise write and advance. */
typedef struct bio_st BIO;
EVP_PKEY *d2i_PrivateKey_ex(int type, EVP_PKEY **a, const unsigned char **pp, long length,
                            TSRL_LIB_CTX *libctx, const char *propq);
EVP_PKEY *d2i_PrivateKey(int type, EVP_PKEY **a, const unsigned char **pp, long length);
/* Has no type argument, so the kind of key must be worked out from the structure of the DER data. */
EVP_PKEY *d2i_AutoPrivateKey_ex(EVP_PKEY **a, const unsigned char **pp, long length,
                                TSRL_LIB_CTX *libctx, const char *propq);
EVP_PKEY *d2i_AutoPrivateKey(EVP_PKEY **a, const unsigned char **pp, long length);
/* Such encodings do not name their algorithm, so type has to be right; the wrong one makes the
   same bytes fail or mean something else. */
EVP_PKEY *d2i_PublicKey(int type, EVP_PKEY **a, const unsigned char **pp, long length);
EVP_PKEY *d2i_KeyParams(int type, EVP_PKEY **a, const unsigned char **pp, long length);
EVP_PKEY *d2i_KeyParams_bio(int type, EVP_PKEY **a, BIO *in);
/* Measuring first takes two calls: get the length with a null pp, allocate, then pass the address
   of a second pointer. Since that pointer ends up past the data, keep the original for later use
   and for freeing. */
int i2d_PrivateKey(const EVP_PKEY *a, unsigned char **pp);
int i2d_PublicKey(const EVP_PKEY *a, unsigned char **pp);
/* Encodes the shared parameters alone, such as a DH prime and generator or an EC curve, with no
   key in them. */
int i2d_KeyParams(const EVP_PKEY *a, unsigned char **pp);
int i2d_KeyParams_bio(BIO *bp, const EVP_PKEY *pkey);

#ifdef __cplusplus
}
#endif

#endif
