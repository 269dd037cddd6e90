// The SEED ciphers of the legacy provider: dispatch tables of ECB, CBC, OFB and CFB.
#pragma once

#include "tessrel/core.h"

// clang-format off
#define TSRL_SEED_CIPHERS(X) X(seed128ecb) X(seed128cbc) X(seed128ofb128) X(seed128cfb128)
// clang-format on
#define TSRL_DECLARE_SEED(name) extern const TSRL_DISPATCH tsrl_##name##_functions[];
TSRL_SEED_CIPHERS(TSRL_DECLARE_SEED)
#undef TSRL_DECLARE_SEED
