/* The high-level digest interface: digest methods fetched from providers, digest contexts and
 * one-shot digests. */
#ifndef TESSREL_EVP_H
#define TESSREL_EVP_H

#include <stddef.h>

#include "tessrel/core.h"
#include "tessrel/crypto.h"
#include "tessrel/evperr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVP_MAX_MD_SIZE 64

typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct engine_st ENGINE;

/* Digest flags. */
#define EVP_MD_FLAG_XOF 0x2
#define EVP_MD_FLAG_ALGID_ABSENT 0x8

/* Digest context flags. */
#define EVP_MD_CTX_FLAG_ONESHOT 0x0001
#define EVP_MD_CTX_FLAG_CLEANED 0x0002
#define EVP_MD_CTX_FLAG_REUSE 0x0004
#define EVP_MD_CTX_FLAG_NO_INIT 0x0100
#define EVP_MD_CTX_FLAG_KEEP_PKEY_CTX 0x0400
#define EVP_MD_CTX_FLAG_FINALISED 0x0800

/* Digest context controls. */
#define EVP_MD_CTRL_DIGALGID 0x1
#define EVP_MD_CTRL_MICALG 0x2
#define EVP_MD_CTRL_XOF_LEN 0x3
#define EVP_CTRL_SSL3_MASTER_SECRET 0x1d

EVP_MD *EVP_MD_fetch(TSRL_LIB_CTX *ctx, const char *algorithm, const char *properties);
int EVP_MD_up_ref(EVP_MD *md);
void EVP_MD_free(EVP_MD *md);
void EVP_MD_do_all_provided(TSRL_LIB_CTX *libctx, void (*fn)(EVP_MD *md, void *arg), void *arg);
int EVP_MD_get_params(const EVP_MD *digest, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_MD_gettable_params(const EVP_MD *digest);
const TSRL_PARAM *EVP_MD_settable_ctx_params(const EVP_MD *md);
const TSRL_PARAM *EVP_MD_gettable_ctx_params(const EVP_MD *md);

EVP_MD_CTX *EVP_MD_CTX_new(void);
void EVP_MD_CTX_free(EVP_MD_CTX *ctx);
int EVP_MD_CTX_reset(EVP_MD_CTX *ctx);
EVP_MD_CTX *EVP_MD_CTX_dup(const EVP_MD_CTX *in);
int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in);
int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in);
int EVP_MD_CTX_ctrl(EVP_MD_CTX *ctx, int cmd, int p1, void *p2);
int EVP_MD_CTX_set_params(EVP_MD_CTX *ctx, const TSRL_PARAM params[]);
int EVP_MD_CTX_get_params(EVP_MD_CTX *ctx, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_MD_CTX_settable_params(EVP_MD_CTX *ctx);
const TSRL_PARAM *EVP_MD_CTX_gettable_params(EVP_MD_CTX *ctx);

int EVP_DigestInit(EVP_MD_CTX *ctx, const EVP_MD *type);
int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl);
int EVP_DigestInit_ex2(EVP_MD_CTX *ctx, const EVP_MD *type, const TSRL_PARAM params[]);
int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t count);
int EVP_DigestFinal(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *size);
int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *size);
int EVP_DigestFinalXOF(EVP_MD_CTX *ctx, unsigned char *md, size_t len);
int EVP_DigestSqueeze(EVP_MD_CTX *ctx, unsigned char *out, size_t outlen);
int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size,
               const EVP_MD *type, ENGINE *impl);
int EVP_Q_digest(TSRL_LIB_CTX *libctx, const char *name, const char *propq, const void *data,
                 size_t datalen, unsigned char *md, size_t *mdlen);

/* The default property query of a library context. */
int EVP_set_default_properties(TSRL_LIB_CTX *libctx, const char *propq);
int EVP_default_properties_enable_fips(TSRL_LIB_CTX *libctx, int enable);
int EVP_default_properties_is_fips_enabled(TSRL_LIB_CTX *libctx);

#ifdef __cplusplus
}
#endif

#endif
