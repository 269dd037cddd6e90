// Arrays of plain entries that start in their owner's own storage and move to an allocated
// array when more are needed: the record layers' records and write buffers.
#pragma once

#include <cstddef>
#include <cstring>

#include "internal/mem.h"

namespace tsrl::ssl {

// Moves `entries` to a zeroed array of `want` entries, keeping the `cap` it held; the owner's
// storage `own` is left in place, an allocated array is freed. False (nothing changed) when
// the allocation fails.
template <typename T>
bool grow_entries(T*& entries, size_t& cap, size_t want, const T* own) {
  if (want <= cap) return true;
  auto* p = static_cast<T*>(TSRL_zalloc(sizeof(T) * want));
  if (p == nullptr) return false;
  std::memcpy(p, entries, sizeof(T) * cap);
  if (entries != own) TSRL_free(entries);
  entries = p;
  cap = want;
  return true;
}

}  // namespace tsrl::ssl
