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
