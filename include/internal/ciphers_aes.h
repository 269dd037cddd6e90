// The AES ciphers of the default provider (dispatch tables) and the ciphertext-stealing layer of
// the CBC-CTS ciphers.
#pragma once

#include "internal/ciphercommon.h"

// Ciphertext stealing over a CBC context.
const char* tsrl_cts_mode_name_of(unsigned int id);
int tsrl_cts_mode_id_of(const char* name);
int tsrl_cbc_cts_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                        const unsigned char* in, size_t inl);
int tsrl_cbc_cts_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize);
// The CBC-CTS parameters: the generic ones and "cts_mode"; the inits take them after the key.
int tsrl_cbc_cts_get_ctx_params(void* vctx, TSRL_PARAM params[]);
int tsrl_cbc_cts_set_ctx_params(void* vctx, const TSRL_PARAM params[]);
int tsrl_cbc_cts_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                       size_t ivlen, const TSRL_PARAM params[]);
int tsrl_cbc_cts_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                       size_t ivlen, const TSRL_PARAM params[]);
const TSRL_PARAM* tsrl_cbc_cts_gettable_ctx_params(void* cctx, void* provctx);
const TSRL_PARAM* tsrl_cbc_cts_settable_ctx_params(void* cctx, void* provctx);

// The operations of a CBC-CTS table (see TSRL_CIPHER_TABLE in internal/cipher_table.h).
#define TSRL_CIPHER_CTS_OPS(freectx, dupctx)                                               \
  TSRL_DISPATCH_ENTRY(kCipherFuncEncryptInit, tsrl_cbc_cts_einit),                         \
      TSRL_DISPATCH_ENTRY(kCipherFuncDecryptInit, tsrl_cbc_cts_dinit),                     \
      TSRL_DISPATCH_ENTRY(kCipherFuncUpdate, tsrl_cbc_cts_update),                         \
      TSRL_DISPATCH_ENTRY(kCipherFuncFinal, tsrl_cbc_cts_final),                           \
      TSRL_DISPATCH_ENTRY(kCipherFuncGetCtxParams, tsrl_cbc_cts_get_ctx_params),           \
      TSRL_DISPATCH_ENTRY(kCipherFuncSetCtxParams, tsrl_cbc_cts_set_ctx_params),           \
      TSRL_DISPATCH_ENTRY(kCipherFuncGettableCtxParams, tsrl_cbc_cts_gettable_ctx_params), \
      TSRL_DISPATCH_ENTRY(kCipherFuncSettableCtxParams, tsrl_cbc_cts_settable_ctx_params), \
      TSRL_DISPATCH_ENTRY(kCipherFuncCipher, tsrl_cipher_generic_cipher),                  \
      TSRL_DISPATCH_ENTRY(kCipherFuncFreectx, freectx),                                    \
      TSRL_DISPATCH_ENTRY(kCipherFuncDupctx, dupctx),                                      \
      TSRL_DISPATCH_ENTRY(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params)

// The dispatch tables, in the order of the default provider's cipher table.
// clang-format off
#define TSRL_AES_CIPHERS(X)                                                                    \
  X(aes256ecb) X(aes192ecb) X(aes128ecb) X(aes256cbc) X(aes192cbc) X(aes128cbc)               \
  X(aes128cbc_cts) X(aes192cbc_cts) X(aes256cbc_cts) X(aes256ofb) X(aes192ofb) X(aes128ofb)   \
  X(aes256cfb) X(aes192cfb) X(aes128cfb) X(aes256cfb1) X(aes192cfb1) X(aes128cfb1)            \
  X(aes256cfb8) X(aes192cfb8) X(aes128cfb8) X(aes256ctr) X(aes192ctr) X(aes128ctr) \
  X(aes256gcm) X(aes192gcm) X(aes128gcm) X(aes256ccm) X(aes192ccm) X(aes128ccm)
// clang-format on
#define TSRL_DECLARE_CIPHER_TABLE(name) extern const TSRL_DISPATCH tsrl_##name##_functions[];
TSRL_AES_CIPHERS(TSRL_DECLARE_CIPHER_TABLE)
#undef TSRL_DECLARE_CIPHER_TABLE
