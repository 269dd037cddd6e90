// The default provider's further AES-family ciphers: NULL, AES key wrap, XTS (AES and SM4), OCB,
// SIV and GCM-SIV (dispatch tables).
#pragma once

#include "internal/ciphercommon.h"

// Mode numbers of these modes.
inline constexpr unsigned int kModeXts = 0x10001;
inline constexpr unsigned int kModeWrap = 0x10002;
inline constexpr unsigned int kModeOcb = 0x10003;
inline constexpr unsigned int kModeSiv = 0x10004;
inline constexpr unsigned int kModeGcmSiv = 0x10005;

// clang-format off
#define TSRL_AES_MODE_CIPHERS(X)                                                                \
  X(null) X(aes256xts) X(aes128xts) X(sm4xts) X(aes256ocb) X(aes192ocb) X(aes128ocb)          \
  X(aes128siv) X(aes192siv) X(aes256siv) X(aes128gcm_siv) X(aes192gcm_siv) X(aes256gcm_siv)   \
  X(aes256wrap) X(aes192wrap) X(aes128wrap) X(aes256wrappad) X(aes192wrappad)                 \
  X(aes128wrappad) X(aes256wrapinv) X(aes192wrapinv) X(aes128wrapinv) X(aes256wrappadinv)    \
  X(aes192wrappadinv) X(aes128wrappadinv)
// clang-format on
#define TSRL_DECLARE_AES_MODE(name) extern const TSRL_DISPATCH tsrl_##name##_functions[];
TSRL_AES_MODE_CIPHERS(TSRL_DECLARE_AES_MODE)
#undef TSRL_DECLARE_AES_MODE
