// The built-in curve table's records, shared by the curve table and the curve-name lookups.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/ec.h"

namespace tsrl::ec {
inline constexpr size_t kBuiltinCurves = 82;
}  // namespace tsrl::ec

// A curve's constant values: the seed (seed_len bytes), then p (or the reduction polynomial as a
// bit string), a, b, the generator's x and y, and the order, each param_len bytes big-endian.
struct EC_CURVE_DATA {
  int32_t field_type;  // NID of the prime or characteristic-two field type
  int32_t seed_len;    // 20, or 0 for none
  int32_t param_len;
  uint32_t cofactor;
  const unsigned char* bytes;
};

// One row of the curve table; several rows may share a record.
struct EC_CURVE_TABLE_ENTRY {
  int32_t nid;
  const EC_CURVE_DATA* data;
  const EC_METHOD* (*meth)(void);  // null in every built-in row
  const char* comment;
};

struct EcCurveName {
  const char* name;
  int nid;
};
