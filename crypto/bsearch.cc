// Binary search over any array, with options for the nearest element and for the first of a run
// of equal elements.
#include "internal/bsearch.h"

#include "internal/bridge.h"

const void* tsrl_bsearch(const void* key, const void* base, int num, int size,
                         int (*cmp)(const void*, const void*), int flags) {
  if (num <= 0) return nullptr;
  const auto* base_ = static_cast<const char*>(base);
  auto element = [&](int i) { return base_ + static_cast<ptrdiff_t>(i) * size; };
  int l = 0;
  int h = num;
  int i = 0;
  int c = -1;
  const char* p = nullptr;
  while (l < h) {
    i = l + (h - l) / 2;  // the midpoint without overflow of l + h
    p = element(i);
    c = tsrl::bridge::call(cmp, key, static_cast<const void*>(p));
    if (c < 0)
      h = i;
    else if (c > 0)
      l = i + 1;
    else
      break;
  }
  if (c != 0 && !(flags & TSRL_BSEARCH_VALUE_ON_NOMATCH)) return nullptr;
  if (c == 0 && (flags & TSRL_BSEARCH_FIRST_VALUE_ON_MATCH)) {
    while (i > 0 && tsrl::bridge::call(cmp, key, static_cast<const void*>(element(i - 1))) == 0)
      --i;
    p = element(i);
  }
  return p;
}
