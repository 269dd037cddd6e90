// The default provider's asymmetric ciphers.
#pragma once

#include "tessrel/core.h"

extern const TSRL_DISPATCH tsrl_rsa_asym_cipher_functions[];
extern const TSRL_DISPATCH tsrl_sm2_asym_cipher_functions[];
