// Records an error at the caller's file, line and function and yields the failure value, so a
// detected failure is one line:
//   if (m == nullptr) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_DIV_BY_ZERO);
//   return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "length %zu", n);
#pragma once

#include "tessrel/err.h"

#define TSRL_FAIL(ret, lib, reason) (ERR_raise((lib), (reason)), (ret))
#define TSRL_FAIL_DATA(ret, lib, reason, ...) (ERR_raise_data((lib), (reason), __VA_ARGS__), (ret))
