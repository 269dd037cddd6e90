// Allocation inside the library: every call passes its source location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tessrel/crypto.h"

#define TSRL_malloc(n) CRYPTO_malloc((n), __FILE__, __LINE__)
#define TSRL_zalloc(n) CRYPTO_zalloc((n), __FILE__, __LINE__)
#define TSRL_realloc(p, n) CRYPTO_realloc((p), (n), __FILE__, __LINE__)
#define TSRL_clear_realloc(p, o, n) CRYPTO_clear_realloc((p), (o), (n), __FILE__, __LINE__)
#define TSRL_free(p) CRYPTO_free((p), __FILE__, __LINE__)
#define TSRL_clear_free(p, n) CRYPTO_clear_free((p), (n), __FILE__, __LINE__)

// The opener's count of refused allocations and reallocations so far: a step that must not
// remember a failure caused by short memory compares it before and after.
[[nodiscard]] uint32_t tsrl_mem_refusals();

namespace tsrl {

// Owns a block from the library's allocator.
struct Freer {
  void operator()(void* p) const { TSRL_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freer>;

}  // namespace tsrl
