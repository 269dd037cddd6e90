// The Camellia ciphers of the default provider (dispatch tables), in the order of its cipher
// table.
#pragma once

#include "internal/ciphercommon.h"

// clang-format off
#define TSRL_CAMELLIA_CIPHERS(X)                                                              \
  X(camellia256ecb) X(camellia192ecb) X(camellia128ecb) X(camellia256cbc) X(camellia192cbc)  \
  X(camellia128cbc) X(camellia128cbc_cts) X(camellia192cbc_cts) X(camellia256cbc_cts)        \
  X(camellia256ofb) X(camellia192ofb) X(camellia128ofb) X(camellia256cfb) X(camellia192cfb)  \
  X(camellia128cfb) X(camellia256cfb1) X(camellia192cfb1) X(camellia128cfb1)                 \
  X(camellia256cfb8) X(camellia192cfb8) X(camellia128cfb8) X(camellia256ctr)                 \
  X(camellia192ctr) X(camellia128ctr)
// clang-format on
#define TSRL_DECLARE_CAMELLIA(name) extern const TSRL_DISPATCH tsrl_##name##_functions[];
TSRL_CAMELLIA_CIPHERS(TSRL_DECLARE_CAMELLIA)
#undef TSRL_DECLARE_CAMELLIA
