// The library's one binary search.
#pragma once

#include <cstddef>

// Options of tsrl_bsearch.
inline constexpr int TSRL_BSEARCH_VALUE_ON_NOMATCH = 0x01;
inline constexpr int TSRL_BSEARCH_FIRST_VALUE_ON_MATCH = 0x02;

// Searches num elements of size bytes at base for key; cmp receives the key first and is called
// through the bridge. Returns the element found, or null (see the options).
const void* tsrl_bsearch(const void* key, const void* base, int num, int size,
                         int (*cmp)(const void*, const void*), int flags);
