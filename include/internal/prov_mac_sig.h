// The default provider's MAC-as-signature implementations: a MAC computed through the
// digest-sign calls on a legacy MAC key.
#pragma once

#include "tessrel/core.h"

extern const TSRL_DISPATCH tsrl_mac_legacy_hmac_signature_functions[];
extern const TSRL_DISPATCH tsrl_mac_legacy_siphash_signature_functions[];
extern const TSRL_DISPATCH tsrl_mac_legacy_poly1305_signature_functions[];
extern const TSRL_DISPATCH tsrl_mac_legacy_cmac_signature_functions[];
