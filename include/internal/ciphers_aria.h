// The ARIA ciphers of the default provider (dispatch tables), in the order of its cipher table.
#pragma once

#include "internal/ciphercommon.h"

// clang-format off
#define TSRL_ARIA_CIPHERS(X)                                                                  \
  X(aria256gcm) X(aria192gcm) X(aria128gcm) X(aria256ccm) X(aria192ccm) X(aria128ccm)        \
  X(aria256ecb) X(aria192ecb) X(aria128ecb) X(aria256cbc) X(aria192cbc) X(aria128cbc)        \
  X(aria256ofb) X(aria192ofb) X(aria128ofb) X(aria256cfb) X(aria192cfb) X(aria128cfb)        \
  X(aria256cfb1) X(aria192cfb1) X(aria128cfb1) X(aria256cfb8) X(aria192cfb8) X(aria128cfb8)  \
  X(aria256ctr) X(aria192ctr) X(aria128ctr)
// clang-format on
#define TSRL_DECLARE_ARIA(name) extern const TSRL_DISPATCH tsrl_##name##_functions[];
TSRL_ARIA_CIPHERS(TSRL_DECLARE_ARIA)
#undef TSRL_DECLARE_ARIA
