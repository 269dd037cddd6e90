// The default provider's key-encapsulation implementations.
#pragma once

#include "tessrel/core.h"

extern const TSRL_DISPATCH tsrl_ec_asym_kem_functions[];
extern const TSRL_DISPATCH tsrl_ecx_asym_kem_functions[];
extern const TSRL_DISPATCH tsrl_rsa_asym_kem_functions[];
