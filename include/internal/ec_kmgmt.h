// The default provider's EC and SM2 key-management dispatch tables.
#pragma once

#include "tessrel/core.h"

extern const TSRL_DISPATCH tsrl_ec_keymgmt_functions[];
extern const TSRL_DISPATCH tsrl_sm2_keymgmt_functions[];
