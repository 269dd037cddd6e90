/* Random generators: the generator methods and contexts of the providers, and the library's
 * own random bytes per library context and task. */
#ifndef TESSREL_RAND_H
#define TESSREL_RAND_H

#include <stddef.h>

#include "tessrel/core.h"
#include "tessrel/crypto.h"
#include "tessrel/provider.h"
#include "tessrel/randerr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The algorithm as a provider implements it. It holds no random state; that lives in an
   EVP_RAND_CTX, and many contexts can be made from one method. */
typedef struct evp_rand_st EVP_RAND;

/* The legacy replaceable method. */
typedef struct rand_meth_st {
  int (*seed)(const void *buf, int num);
  int (*bytes)(unsigned char *buf, int num);
  void (*cleanup)(void);
  /* randomness is the caller's estimate of the entropy in buf, which can be far less than num
     bytes, and it is a double so that it can be fractional. */
  int (*add)(const void *buf, int num, double randomness);
  int (*pseudorand)(unsigned char *buf, int num);
  int (*status)(void);
} RAND_METHOD;
typedef struct evp_rand_ctx_st EVP_RAND_CTX;

/* The state is what EVP_RAND_get_state reports. A generator has to be instantiated to become
   ready, and one in the error state cannot give output until it has been recovered. */
#define EVP_RAND_STATE_UNINITIALISED 0
#define EVP_RAND_STATE_READY 1
#define EVP_RAND_STATE_ERROR 2

EVP_RAND *EVP_RAND_fetch(TSRL_LIB_CTX *libctx, const char *algorithm, const char *properties);
/* Methods are reference counted: each fetch or extra reference needs its own EVP_RAND_free. */
int EVP_RAND_up_ref(EVP_RAND *rand);
void EVP_RAND_free(EVP_RAND *rand);
const TSRL_PROVIDER *EVP_RAND_get0_provider(const EVP_RAND *rand);
const char *EVP_RAND_get0_name(const EVP_RAND *rand);
const char *EVP_RAND_get0_description(const EVP_RAND *rand);
int EVP_RAND_is_a(const EVP_RAND *rand, const char *name);
int EVP_RAND_names_do_all(const EVP_RAND *rand, void (*fn)(const char *name, void *data),
                          void *data);
void EVP_RAND_do_all_provided(TSRL_LIB_CTX *libctx, void (*fn)(EVP_RAND *rand, void *arg),
                              void *arg);
int EVP_RAND_get_params(EVP_RAND *rand, TSRL_PARAM params[]);
const TSRL_PARAM *EVP_RAND_gettable_params(const EVP_RAND *rand);
const TSRL_PARAM *EVP_RAND_gettable_ctx_params(const EVP_RAND *rand);
const TSRL_PARAM *EVP_RAND_settable_ctx_params(const EVP_RAND *rand);

/* A context with a parent draws its seed from it, so generators form a chain with the seed source
   at its root. The parent must stay usable as long as the child reseeds. */
EVP_RAND_CTX *EVP_RAND_CTX_new(EVP_RAND *rand, EVP_RAND_CTX *parent);
int EVP_RAND_CTX_up_ref(EVP_RAND_CTX *ctx);
void EVP_RAND_CTX_free(EVP_RAND_CTX *ctx);
EVP_RAND *EVP_RAND_CTX_get0_rand(const EVP_RAND_CTX *ctx);
int EVP_RAND_CTX_get_params(EVP_RAND_CTX *ctx, TSRL_PARAM params[]);
int EVP_RAND_CTX_set_params(EVP_RAND_CTX *ctx, const TSRL_PARAM params[]);
const TSRL_PARAM *EVP_RAND_CTX_gettable_params(EVP_RAND_CTX *ctx);
const TSRL_PARAM *EVP_RAND_CTX_settable_params(EVP_RAND_CTX *ctx);
/* strength is in bits. The personalisation string has an explicit length, so it may contain zero
   bytes; it sets instances apart and does not replace entropy. */
int EVP_RAND_instantiate(EVP_RAND_CTX *ctx, unsigned int strength, int prediction_resistance,
                         const unsigned char *pstr, size_t pstr_len, const TSRL_PARAM params[]);
int EVP_RAND_uninstantiate(EVP_RAND_CTX *ctx);
/* A request for more strength than the generator was instantiated with cannot be met. addin is
   mixed into the state for this request. */
int EVP_RAND_generate(EVP_RAND_CTX *ctx, unsigned char *out, size_t outlen, unsigned int strength,
                      int prediction_resistance, const unsigned char *addin, size_t addin_len);
/* ent is entropy supplied by the caller, and addin is extra input that is not counted as entropy. */
int EVP_RAND_reseed(EVP_RAND_CTX *ctx, int prediction_resistance, const unsigned char *ent,
                    size_t ent_len, const unsigned char *addin, size_t addin_len);
int EVP_RAND_nonce(EVP_RAND_CTX *ctx, unsigned char *out, size_t outlen);
int EVP_RAND_enable_locking(EVP_RAND_CTX *ctx);
int EVP_RAND_verify_zeroization(EVP_RAND_CTX *ctx);
unsigned int EVP_RAND_get_strength(EVP_RAND_CTX *ctx);
int EVP_RAND_get_state(EVP_RAND_CTX *ctx);

int RAND_set_rand_method(const RAND_METHOD *meth);
const RAND_METHOD *RAND_get_rand_method(void);
RAND_METHOD *RAND_builtin_method(void);
int RAND_pseudo_bytes(unsigned char *buf, int num);

/* The length is a size_t, whereas RAND_bytes takes an int, so a request above INT_MAX bytes has to
   come through here. Check the result before using buf, as after a failure its content is not
   random. */
int RAND_bytes_ex(TSRL_LIB_CTX *ctx, unsigned char *buf, size_t num, unsigned int strength);
/* Meant for values that stay secret, such as private keys. It draws on a generator separate from
   the public one, so output that is published, such as nonces, comes from a different state. */
int RAND_priv_bytes_ex(TSRL_LIB_CTX *ctx, unsigned char *buf, size_t num, unsigned int strength);
int RAND_bytes(unsigned char *buf, int num);
int RAND_priv_bytes(unsigned char *buf, int num);
EVP_RAND_CTX *RAND_get0_primary(TSRL_LIB_CTX *ctx);
EVP_RAND_CTX *RAND_get0_public(TSRL_LIB_CTX *ctx);
EVP_RAND_CTX *RAND_get0_private(TSRL_LIB_CTX *ctx);
/* Replaces the generator that RAND_get0_public returns for this context. */
int RAND_set0_public(TSRL_LIB_CTX *ctx, EVP_RAND_CTX *rand);
int RAND_set0_private(TSRL_LIB_CTX *ctx, EVP_RAND_CTX *rand);
void RAND_seed(const void *buf, int num);
void RAND_add(const void *buf, int num, double randomness);
int RAND_status(void);
int RAND_poll(void);
void RAND_keep_random_devices_open(int keep);
/* Everything is chosen by name. cipher matters to a counter-mode generator, and digest to a hash
   or HMAC one. */
int RAND_set_DRBG_type(TSRL_LIB_CTX *ctx, const char *drbg, const char *propq, const char *cipher,
                       const char *digest);
int RAND_set_seed_source_type(TSRL_LIB_CTX *ctx, const char *seed, const char *propq);

/* Builds the name in the caller's buffer, so the result is valid only as long as buf is, and num
   must leave room for the terminating zero. */
const char *RAND_file_name(char *buf, size_t num);
int RAND_load_file(const char *file, long max_bytes);
int RAND_write_file(const char *file);

#ifdef __cplusplus
}
#endif

#endif
