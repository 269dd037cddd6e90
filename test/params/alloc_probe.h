// Allocation hooks that record the size of every live block, so tests can check how values
// are laid out in the blocks the library allocates.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <map>

namespace tsrl::test::params {

constexpr size_t round8(size_t n) { return (n + 7) / 8 * 8; }

// Live blocks and their sizes, by address.
inline std::map<void*, size_t> g_sizes;

inline void* probe_malloc(size_t n, const char*, int) {
  void* p = std::malloc(n);
  if (p) g_sizes[p] = n;
  return p;
}

inline void* probe_realloc(void* p, size_t n, const char*, int) {
  g_sizes.erase(p);
  void* q = std::realloc(p, n);
  if (q) g_sizes[q] = n;
  return q;
}

inline void probe_free(void* p, const char*, int) {
  g_sizes.erase(p);
  std::free(p);
}

}  // namespace tsrl::test::params
