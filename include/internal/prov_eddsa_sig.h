// The default provider's EdDSA signature implementations, one table per algorithm row.
#pragma once

#include "tessrel/core.h"

extern const TSRL_DISPATCH tsrl_ed25519_signature_functions[];
extern const TSRL_DISPATCH tsrl_ed25519ph_signature_functions[];
extern const TSRL_DISPATCH tsrl_ed25519ctx_signature_functions[];
extern const TSRL_DISPATCH tsrl_ed448_signature_functions[];
extern const TSRL_DISPATCH tsrl_ed448ph_signature_functions[];
