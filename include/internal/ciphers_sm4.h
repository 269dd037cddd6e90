// The SM4 ciphers of the default provider (dispatch tables).
#pragma once

#include "internal/ciphercommon.h"

#define TSRL_SM4_CIPHERS(X) X(sm4gcm) X(sm4ccm) X(sm4ecb) X(sm4cbc) X(sm4ctr) X(sm4ofb) X(sm4cfb)
#define TSRL_DECLARE_SM4(name) extern const TSRL_DISPATCH tsrl_##name##_functions[];
TSRL_SM4_CIPHERS(TSRL_DECLARE_SM4)
#undef TSRL_DECLARE_SM4
