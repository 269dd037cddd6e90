// The CCM and GCM provider cipher frameworks: their contexts, the per-cipher hardware tables and
// the dispatch operations the AEAD ciphers share.
#pragma once

#include "internal/ciphercommon.h"
#include "internal/modes.h"

// Gives the CCM and GCM ciphers a shared state and operation layer per mode, with cipher-specific
// work reached through a table of function pointers. The initctx call takes that table, and the
// context holds it through a pointer to const. After an init call with key and IV, data goes
// through update and final, or through the single cipher call. Table and context refer to each
// other, so each table type is declared before its context and defined after it.
struct PROV_CCM_HW;

struct PROV_CCM_CTX {
  // A one-bit unsigned field keeps only the lowest bit of what is assigned, so storing 2 would
  // leave 0; reduce a flag to 0 or 1 first.
  unsigned int enc : 1;
  unsigned int key_set : 1;
  unsigned int iv_set : 1;
  unsigned int tag_set : 1;
  unsigned int len_set : 1;
  // CCM shares 15 bytes between nonce and length field: the nonce takes 15 - L bytes and the
  // message must stay below 2^(8L) bytes. L = 3 gives a 12-byte nonce and messages under 16 MiB.
  size_t l;  // length-field size L
  // CCM codes M into the first MAC block as (M - 2) / 2, so 12 becomes 5; M must therefore be
  // settled before the MAC starts.
  size_t m;  // tag length M
  size_t keylen;
  size_t tls_aad_len;
  size_t tls_aad_pad_sz;
  unsigned char iv[16];
  unsigned char buf[16];
  CCM128_CONTEXT ccm_ctx;
  ccm128_fn str;
  const PROV_CCM_HW* hw;
};

struct PROV_CCM_HW {
  int (*setkey)(PROV_CCM_CTX* ctx, const unsigned char* key, size_t keylen);
  // Takes the message length along with the nonce because CCM authenticates both in its first
  // block, before any associated data or payload.
  int (*setiv)(PROV_CCM_CTX* ctx, const unsigned char* nonce, size_t noncelen, size_t mlen);
  int (*setaad)(PROV_CCM_CTX* ctx, const unsigned char* aad, size_t aadlen);
  int (*auth_encrypt)(PROV_CCM_CTX* ctx, const unsigned char* in, unsigned char* out, size_t len,
                      unsigned char* tag, size_t taglen);
  // The CCM tag covers the plaintext, so decryption has to produce output before the tag can be
  // compared; callers must not use that output unless the call succeeds.
  int (*auth_decrypt)(PROV_CCM_CTX* ctx, const unsigned char* in, unsigned char* out, size_t len,
                      unsigned char* expected_tag, size_t taglen);
  int (*gettag)(PROV_CCM_CTX* ctx, unsigned char* tag, size_t taglen);
};

void tsrl_ccm_initctx(PROV_CCM_CTX* ctx, size_t keybits, const PROV_CCM_HW* hw);
int tsrl_ccm_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                   size_t ivlen, const TSRL_PARAM params[]);
int tsrl_ccm_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                   size_t ivlen, const TSRL_PARAM params[]);
int tsrl_ccm_stream_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                           const unsigned char* in, size_t inl);
int tsrl_ccm_stream_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize);
int tsrl_ccm_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                    const unsigned char* in, size_t inl);
int tsrl_ccm_get_ctx_params(void* vctx, TSRL_PARAM params[]);
int tsrl_ccm_set_ctx_params(void* vctx, const TSRL_PARAM params[]);
// These functions match every table slot except setkey, so a cipher can fill the rest of its table
// with them and supply just its key setup.
int tsrl_ccm_hw_setiv(PROV_CCM_CTX* ctx, const unsigned char* nonce, size_t nlen, size_t mlen);
int tsrl_ccm_hw_setaad(PROV_CCM_CTX* ctx, const unsigned char* aad, size_t alen);
int tsrl_ccm_hw_auth_encrypt(PROV_CCM_CTX* ctx, const unsigned char* in, unsigned char* out,
                             size_t len, unsigned char* tag, size_t taglen);
int tsrl_ccm_hw_auth_decrypt(PROV_CCM_CTX* ctx, const unsigned char* in, unsigned char* out,
                             size_t len, unsigned char* expected_tag, size_t taglen);
int tsrl_ccm_hw_gettag(PROV_CCM_CTX* ctx, unsigned char* tag, size_t taglen);

inline constexpr size_t kGcmIvMaxSize = 128;
inline constexpr size_t kGcmTagMaxSize = 16;

// The fixed underlying type matches iv_state, and the zero value means a zero-filled context
// starts as uninitialised.
enum : unsigned int {
  kIvStateUninitialised = 0,
  kIvStateBuffered = 1,
  kIvStateCopied = 2,
  kIvStateFinished = 3,
};

struct PROV_GCM_HW;

struct PROV_GCM_CTX {
  unsigned int mode;
  size_t keylen;
  size_t ivlen;
  size_t taglen;
  size_t tls_aad_pad_sz;
  size_t tls_aad_len;
  uint64_t tls_enc_records;
  // Holds a kIvState value. Tracking matters because encrypting twice with one key and IV in GCM
  // reveals the XOR of the plaintexts and endangers the authentication key.
  unsigned int iv_state;
  unsigned int enc : 1;
  unsigned int pad : 1;
  unsigned int key_set : 1;
  unsigned int iv_gen_rand : 1;
  unsigned int iv_gen : 1;
  unsigned char iv[kGcmIvMaxSize];
  unsigned char buf[16];
  TSRL_LIB_CTX* libctx;
  const PROV_GCM_HW* hw;
  GCM128_CONTEXT gcm;
  ctr128_fn ctr;
};

struct PROV_GCM_HW {
  int (*setkey)(PROV_GCM_CTX* ctx, const unsigned char* key, size_t keylen);
  int (*setiv)(PROV_GCM_CTX* ctx, const unsigned char* iv, size_t ivlen);
  // GCM hashes all associated data, zero-padded to 16-byte blocks, ahead of the ciphertext, so it
  // must be complete before payload: 20 bytes fill two blocks.
  int (*aadupdate)(PROV_GCM_CTX* ctx, const unsigned char* aad, size_t aadlen);
  int (*cipherupdate)(PROV_GCM_CTX* ctx, const unsigned char* in, size_t len, unsigned char* out);
  int (*cipherfinal)(PROV_GCM_CTX* ctx, unsigned char* tag);
  int (*oneshot)(PROV_GCM_CTX* ctx, unsigned char* aad, size_t aad_len, const unsigned char* in,
                 size_t in_len, unsigned char* out, unsigned char* tag, size_t taglen);
};

// The key size is in bits here, 256 for a 32-byte key.
void tsrl_gcm_initctx(void* provctx, PROV_GCM_CTX* ctx, size_t keybits, const PROV_GCM_HW* hw);
int tsrl_gcm_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                   size_t ivlen, const TSRL_PARAM params[]);
int tsrl_gcm_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                   size_t ivlen, const TSRL_PARAM params[]);
int tsrl_gcm_stream_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                           const unsigned char* in, size_t inl);
int tsrl_gcm_stream_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize);
int tsrl_gcm_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                    const unsigned char* in, size_t inl);
int tsrl_gcm_get_ctx_params(void* vctx, TSRL_PARAM params[]);
int tsrl_gcm_set_ctx_params(void* vctx, const TSRL_PARAM params[]);
int tsrl_gcm_hw_setiv(PROV_GCM_CTX* ctx, const unsigned char* iv, size_t ivlen);
int tsrl_gcm_hw_aad_update(PROV_GCM_CTX* ctx, const unsigned char* aad, size_t aadlen);
// GCM's block counter has 32 bits, which limits the payload under one IV to 2^36 - 32 bytes across
// all updates.
int tsrl_gcm_hw_cipher_update(PROV_GCM_CTX* ctx, const unsigned char* in, size_t len,
                              unsigned char* out);
int tsrl_gcm_hw_cipher_final(PROV_GCM_CTX* ctx, unsigned char* tag);
int tsrl_gcm_hw_one_shot(PROV_GCM_CTX* ctx, unsigned char* aad, size_t aad_len,
                         const unsigned char* in, size_t in_len, unsigned char* out,
                         unsigned char* tag, size_t tag_len);
