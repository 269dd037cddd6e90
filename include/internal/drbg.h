// The DRBG framework of the default provider (NIST SP 800-90A life cycle, reseed limits, the
// chain to a parent generator) shared by the CTR, Hash and HMAC DRBGs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "internal/provider_ctx.h"
#include "internal/provider_digest.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"

// Declares the shared generator record, the life-cycle calls that drive it, the per-mechanism
// state, and the parameter rows and dispatch tables built around it. A mechanism plugs in through
// tsrl_rand_drbg_new, which takes its instantiate, uninstantiate, reseed and generate callbacks;
// the tsrl_prov_drbg_ calls then work on the PROV_DRBG that it returns. The record reaches a
// parent only through an opaque pointer and the parent_ function pointers, so the parent need not
// be a PROV_DRBG. An instance has to be instantiated before it can generate, and uninstantiating
// ends that life cycle.
inline constexpr int DRBG_UNINITIALISED = 0;
inline constexpr int DRBG_READY = 1;
inline constexpr int DRBG_ERROR = 2;
// This is 2^31 - 1 bytes, so a length within it also fits a 32-bit signed int. It stays below the
// 2^35 bits (2^32 bytes) that SP 800-90A allows for input lengths.
inline constexpr size_t kDrbgMaxLength = 2147483647;

// One generator instance of whichever mechanism. The mechanism supplies the callbacks and its own
// state in data, while the limits, counters and parent link have the same layout for all of them.
struct PROV_DRBG {
  CRYPTO_RWLOCK* lock;
  PROV_CTX* provctx;
  int (*instantiate)(PROV_DRBG*, const unsigned char* ent, size_t ent_len,
                     const unsigned char* nonce, size_t nonce_len, const unsigned char* pers,
                     size_t pers_len);
  int (*uninstantiate)(PROV_DRBG*);
  int (*reseed)(PROV_DRBG*, const unsigned char* ent, size_t ent_len, const unsigned char* adin,
                size_t adin_len);
  int (*generate)(PROV_DRBG*, unsigned char* out, size_t outlen, const unsigned char* adin,
                  size_t adin_len);
  // Opaque on purpose: the parent may come from another implementation, so it is touched only
  // through the seven pointers below and never cast to PROV_DRBG here.
  void* parent;
  int (*parent_enable_locking)(void*);
  int (*parent_lock)(void*);
  void (*parent_unlock)(void*);
  int (*parent_get_ctx_params)(void*, TSRL_PARAM params[]);
  size_t (*parent_nonce)(void*, unsigned char*, unsigned int, size_t, size_t);
  // The seed comes back through the second argument and is handed back to parent_clear_seed with
  // its length, so the side that produced the secret bytes also disposes of them.
  size_t (*parent_get_seed)(void*, unsigned char**, int, size_t, size_t, int, const unsigned char*,
                            size_t);
  void (*parent_clear_seed)(void*, unsigned char*, size_t);
  // A forked child starts with an identical copy of the state and would repeat its parent
  // process's output. A stored id that can be compared with the current one lets the fork be
  // noticed.
  uint32_t fork_id;
  unsigned int strength;
  size_t max_request;
  // Byte ranges for the seed inputs. A minimum and a maximum are kept apart because a source may
  // need more bytes than the strength suggests when its entropy is less than full.
  size_t min_entropylen, max_entropylen;
  size_t min_noncelen, max_noncelen;
  size_t max_perslen, max_adinlen;
  // Two separate limits call for a reseed: the number of generate requests, against
  // reseed_interval, and the time since the last seeding, against reseed_time_interval.
  unsigned int generate_counter;
  unsigned int reseed_interval;
  time_t reseed_time;
  time_t reseed_time_interval;
  unsigned int reseed_counter;
  unsigned int reseed_next_counter;
  unsigned int parent_reseed_counter;
  size_t seedlen;
  // One of DRBG_UNINITIALISED, DRBG_READY or DRBG_ERROR.
  int state;
  // Untyped, so each callback must cast it to the type its own mechanism stored, such as
  // PROV_DRBG_HASH or PROV_DRBG_HMAC. Pairing callbacks with another mechanism's data would
  // misread memory.
  void* data;
};

// The Hash_DRBG's state (PROV_DRBG::data); the secret values V and C.
inline constexpr size_t kHashMaxSeedLen = 111;  // 888 bits
// The arrays fit the largest seed length. Hash_DRBG over SHA-256 uses 440 bits, so 55 of the 111
// bytes; SHA-512 uses all 888 bits.
struct PROV_DRBG_HASH {
  PROV_DIGEST digest;
  EVP_MD_CTX* ctx;
  size_t blocklen;
  unsigned char V[kHashMaxSeedLen];
  unsigned char C[kHashMaxSeedLen];
  // As large as V, so it can hold the copy that Hashgen increments while V stays unchanged for the
  // state update that follows the output.
  unsigned char vtmp[kHashMaxSeedLen];
};

// The four mechanism callbacks have exactly the types of the PROV_DRBG members of the same names.
// The parent's functions come from parent_dispatch, while dnew and dfree handle the mechanism's
// own state.
PROV_DRBG* tsrl_rand_drbg_new(
    void* provctx, void* parent, const TSRL_DISPATCH* parent_dispatch, int (*dnew)(PROV_DRBG*),
    void (*dfree)(void*),
    int (*instantiate)(PROV_DRBG*, const unsigned char*, size_t, const unsigned char*, size_t,
                       const unsigned char*, size_t),
    int (*uninstantiate)(PROV_DRBG*),
    int (*reseed)(PROV_DRBG*, const unsigned char*, size_t, const unsigned char*, size_t),
    int (*generate)(PROV_DRBG*, unsigned char*, size_t, const unsigned char*, size_t));
void tsrl_rand_drbg_free(PROV_DRBG* drbg);
// Takes no entropy argument, unlike the reseed calls: the seed has to be obtained from the parent
// or another source, and pers only adds to it.
int tsrl_prov_drbg_instantiate(PROV_DRBG* drbg, unsigned int strength, int prediction_resistance,
                               const unsigned char* pers, size_t perslen);
int tsrl_prov_drbg_uninstantiate(PROV_DRBG* drbg);
// For a caller that already holds the generator's lock; tsrl_prov_drbg_reseed has the same
// parameters and is the entry point for everyone else.
int tsrl_prov_drbg_reseed_unlocked(PROV_DRBG* drbg, int prediction_resistance,
                                   const unsigned char* ent, size_t ent_len,
                                   const unsigned char* adin, size_t adinlen);
int tsrl_prov_drbg_reseed(PROV_DRBG* drbg, int prediction_resistance, const unsigned char* ent,
                          size_t ent_len, const unsigned char* adin, size_t adinlen);
int tsrl_prov_drbg_generate(PROV_DRBG* drbg, unsigned char* out, size_t outlen,
                            unsigned int strength, int prediction_resistance,
                            const unsigned char* adin, size_t adinlen);
// These three match parent_enable_locking, parent_lock and parent_unlock in type, which lets one
// PROV_DRBG act as the parent of another.
int tsrl_drbg_enable_locking(void* vctx);
int tsrl_drbg_lock(void* vctx);
void tsrl_drbg_unlock(void* vctx);
size_t tsrl_drbg_get_seed(void* vdrbg, unsigned char** pout, int entropy, size_t min_len,
                          size_t max_len, int prediction_resistance, const unsigned char* adin,
                          size_t adin_len);
void tsrl_drbg_clear_seed(void* vdrbg, unsigned char* out, size_t outlen);
int tsrl_drbg_verify_digest(PROV_DRBG* drbg, TSRL_LIB_CTX* libctx, const EVP_MD* md);
// The complete flag tells the caller whether the request was fully answered without the lock, or
// still needs the locked query.
int tsrl_drbg_get_ctx_params_no_lock(PROV_DRBG* drbg, TSRL_PARAM params[], int* complete);
int tsrl_drbg_get_ctx_params(PROV_DRBG* drbg, TSRL_PARAM params[]);
int tsrl_drbg_set_ctx_params(PROV_DRBG* drbg, const TSRL_PARAM params[]);

// The common descriptors every DRBG's lists end with.
#define TSRL_DRBG_GETTABLE_COMMON                                                                  \
  {"state", TSRL_PARAM_INTEGER, nullptr, sizeof(int), TSRL_PARAM_UNMODIFIED},                      \
      {"strength", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned), TSRL_PARAM_UNMODIFIED}, \
      {"max_request", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t),                        \
       TSRL_PARAM_UNMODIFIED},                                                                     \
      {"min_entropylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t),                     \
       TSRL_PARAM_UNMODIFIED},                                                                     \
      {"max_entropylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t),                     \
       TSRL_PARAM_UNMODIFIED},                                                                     \
      {"min_noncelen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t),                       \
       TSRL_PARAM_UNMODIFIED},                                                                     \
      {"max_noncelen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t),                       \
       TSRL_PARAM_UNMODIFIED},                                                                     \
      {"max_perslen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t),                        \
       TSRL_PARAM_UNMODIFIED},                                                                     \
      {"max_adinlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t),                        \
       TSRL_PARAM_UNMODIFIED},                                                                     \
      {"reseed_counter", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned),                   \
       TSRL_PARAM_UNMODIFIED},                                                                     \
      {"reseed_time", TSRL_PARAM_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},                      \
      {"reseed_requests", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned),                  \
       TSRL_PARAM_UNMODIFIED},                                                                     \
  {                                                                                                \
    "reseed_time_interval", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 8, TSRL_PARAM_UNMODIFIED         \
  }

// Expands without a trailing comma or a terminator, so a list using it adds the comma and then
// TSRL_PARAM_END_ROW. Both rows also appear in the gettable list.
#define TSRL_DRBG_SETTABLE_COMMON                                                          \
  {"reseed_requests", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned),              \
   TSRL_PARAM_UNMODIFIED},                                                                 \
  {                                                                                        \
    "reseed_time_interval", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 8, TSRL_PARAM_UNMODIFIED \
  }

// The null key ends a parameter list; without this row a scan would run past the array.
#define TSRL_PARAM_END_ROW \
  { nullptr, 0, nullptr, 0, 0 }
// Size 0 because a string's length varies, whereas the integer rows state the width of their C
// type.
#define TSRL_STR_ROW(k) \
  { k, TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }
#define TSRL_INT_ROW(k) \
  { k, TSRL_PARAM_INTEGER, nullptr, sizeof(int), TSRL_PARAM_UNMODIFIED }
#define TSRL_UINT_ROW(k) \
  { k, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned), TSRL_PARAM_UNMODIFIED }
#define TSRL_OCTET_ROW(k) \
  { k, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED }

// The HMAC_DRBG state (NIST SP 800-90A section 10.1.2): the HMAC over the chosen digest and the
// secret K and V, of which blocklen bytes are in use. The DRBG keeps one as its data; the
// "HMAC-DRBG-KDF" key derivation keeps one in its own context.
struct PROV_DRBG_HMAC {
  EVP_MAC_CTX* ctx;
  PROV_DIGEST digest;
  size_t blocklen;
  // Here blocklen is the digest's output size, not its input block: 32 for SHA-256, and 64, the
  // whole array, for SHA-512. A digest with longer output would not fit.
  unsigned char K[64];
  unsigned char V[64];
};

// Instantiate: K = 0x00.., V = 0x01.., then HMAC_DRBG_Update(entropy || nonce || pers).
[[nodiscard]] int tsrl_drbg_hmac_init(PROV_DRBG_HMAC* h, const unsigned char* ent, size_t ent_len,
                                      const unsigned char* nonce, size_t nonce_len,
                                      const unsigned char* pers, size_t pers_len);
// HMAC_DRBG_Generate without the reseed counter check: outlen bytes, optional additional input.
[[nodiscard]] int drbg_hmac_generate(PROV_DRBG_HMAC* h, unsigned char* out, size_t outlen,
                                     const unsigned char* adin, size_t adinlen);

// Declared without bounds, so sizeof cannot be used on these tables here; a reader has to walk to
// the terminating entry.
extern const TSRL_DISPATCH tsrl_drbg_ctr_functions[];
extern const TSRL_DISPATCH tsrl_drbg_hash_functions[];
extern const TSRL_DISPATCH tsrl_drbg_hmac_functions[];
extern const TSRL_DISPATCH tsrl_seed_src_functions[];
extern const TSRL_DISPATCH tsrl_test_rng_functions[];
