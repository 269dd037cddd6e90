// The default provider's SM2 signature implementation.
#pragma once

#include "tessrel/core.h"

extern const TSRL_DISPATCH tsrl_sm2_signature_functions[];
