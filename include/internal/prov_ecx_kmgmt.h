// The default provider's key managements of the X25519, X448, Ed25519 and Ed448 keys.
#pragma once

#include "tessrel/core.h"

extern const TSRL_DISPATCH tsrl_x25519_keymgmt_functions[];
extern const TSRL_DISPATCH tsrl_x448_keymgmt_functions[];
extern const TSRL_DISPATCH tsrl_ed25519_keymgmt_functions[];
extern const TSRL_DISPATCH tsrl_ed448_keymgmt_functions[];
