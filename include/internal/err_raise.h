// Records an error at the caller's file, line and function and yields the failure value, so a
// detected failure is one line:
//   if (m == nullptr) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_DIV_BY_ZERO);
//   return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "length %zu", n);
//
// Every object of the library is compiled with this header included first, so that each raising
// site, ERR_raise and ERR_raise_data included, records the function it is in even from inside a
// lambda (internal/func_name.h).
#pragma once

#include "internal/func_name.h"
#include "tessrel/err.h"

#undef ERR_raise_data
#define ERR_raise_data (ERR_new(), ERR_set_debug(__FILE__, __LINE__, TSRL_FUNC_NAME), ERR_set_error)

#define TSRL_FAIL(ret, lib, reason) (ERR_raise((lib), (reason)), (ret))
#define TSRL_FAIL_DATA(ret, lib, reason, ...) (ERR_raise_data((lib), (reason), __VA_ARGS__), (ret))
