// The built-in named curves and their names, for the modules that decode and encode curve
// parameters.
#pragma once

#include "tessrel/bn.h"
#include "tessrel/ec.h"

// The first built-in curve whose values, cofactor (when the group has one), seed (when both have
// one) and name (when the group has one) match the group: its NID, 0 for none, -1 on error.
[[nodiscard]] int tsrl_ec_curve_nid_from_params(const EC_GROUP* group, BN_CTX* ctx);

// The NIST aliases ("P-256", "B-163", ...), compared exactly.
[[nodiscard]] const char* tsrl_ec_curve_nid2nist_int(int nid);
[[nodiscard]] int tsrl_ec_curve_nist2nid_int(const char* name);
// A NIST alias (exact) or a curve's short name (without regard to ASCII case); 0 for none.
[[nodiscard]] int tsrl_ec_curve_name2nid(const char* name);

// A named curve's group as EC_GROUP_new_by_curve_name_ex builds it, copied from one built once
// per opener; null, with "unknown group", for a NID that names no built-in curve.
[[nodiscard]] EC_GROUP* tsrl_ec_group_new_named_from_cache(TSRL_LIB_CTX* libctx, const char* propq,
                                                           int nid);
// Frees those groups (the library's clean-up).
void tsrl_ec_curve_cache_free();
