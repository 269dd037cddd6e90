// The default provider's key-exchange implementations.
#pragma once

#include "tessrel/core.h"

// Declares one dispatch table per exchange; the last three, tls1prf, hkdf and scrypt, are key
// derivations reached through the same key-exchange interface.
extern const TSRL_DISPATCH tsrl_dh_keyexch_functions[];
extern const TSRL_DISPATCH tsrl_ecdh_keyexch_functions[];
extern const TSRL_DISPATCH tsrl_x25519_keyexch_functions[];
extern const TSRL_DISPATCH tsrl_x448_keyexch_functions[];
extern const TSRL_DISPATCH tsrl_tls1prf_keyexch_functions[];
extern const TSRL_DISPATCH tsrl_hkdf_keyexch_functions[];
extern const TSRL_DISPATCH tsrl_scrypt_keyexch_functions[];
