// The legacy provider's Blowfish, CAST5, IDEA, RC2 and RC5 ciphers in ECB, CBC, OFB and CFB
// (RC2 also in its 40- and 64-bit CBC forms), RC4, RC4-40 and RC4-HMAC-MD5: their dispatch
// tables.
#pragma once

#include "tessrel/core.h"

// clang-format off
#define TSRL_LEGACY_BLOCK_CIPHERS(X)                                                          \
  X(bf_ecb) X(bf_cbc) X(bf_ofb64) X(bf_cfb64)                                                 \
  X(cast5_ecb) X(cast5_cbc) X(cast5_ofb64) X(cast5_cfb64)                                     \
  X(idea_ecb) X(idea_cbc) X(idea_ofb64) X(idea_cfb64)                                         \
  X(rc2_ecb) X(rc2_cbc) X(rc2_40_cbc) X(rc2_64_cbc) X(rc2_ofb64) X(rc2_cfb64)                 \
  X(rc5_ecb) X(rc5_cbc) X(rc5_ofb64) X(rc5_cfb64)
#define TSRL_LEGACY_STREAM_CIPHERS(X) X(rc4) X(rc4_40) X(rc4_hmac_md5)
// clang-format on
#define TSRL_DECLARE_LEGACY(name) extern const TSRL_DISPATCH tsrl_##name##_functions[];
TSRL_LEGACY_BLOCK_CIPHERS(TSRL_DECLARE_LEGACY)
TSRL_LEGACY_STREAM_CIPHERS(TSRL_DECLARE_LEGACY)
#undef TSRL_DECLARE_LEGACY
