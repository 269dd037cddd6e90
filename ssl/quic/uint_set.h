// An ordered set of 64-bit unsigned integers kept as a sorted list of disjoint inclusive ranges.
// QUIC mostly adds at the high end (and then at the low end), so every walk starts at the tail.
#pragma once

#include <cstddef>
#include <cstdint>

struct UINT_RANGE {
  uint64_t start, end;  // inclusive, start <= end
};

struct UINT_SET_ITEM {
  UINT_SET_ITEM* next;
  UINT_SET_ITEM* prev;
  UINT_RANGE range;
};

// Items ascend by start; ranges never overlap. Callers iterate the list directly.
struct UINT_SET {
  UINT_SET_ITEM* head;
  UINT_SET_ITEM* tail;
  size_t num_items;
};

void tsrl_uint_set_init(UINT_SET* s);
void tsrl_uint_set_destroy(UINT_SET* s);
// Adds every number of the range; 0 with the set unchanged for an inverted range or when memory
// runs out.
[[nodiscard]] int tsrl_uint_set_insert(UINT_SET* s, const UINT_RANGE* range);
// Removes every number of the range; 0 with the set unchanged for an inverted range or when the
// split of an item cannot be allocated.
[[nodiscard]] int tsrl_uint_set_remove(UINT_SET* s, const UINT_RANGE* range);
[[nodiscard]] int tsrl_uint_set_query(const UINT_SET* s, uint64_t v);
