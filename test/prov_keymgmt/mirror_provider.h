// A second provider made by the tests, "mirror", whose "RSA" key management keeps the numbers
// it imports and counts its imports: a key of the default provider exported into it once is
// then served from the key's cache.
#pragma once

#include <atomic>

#include "tessrel/core_dispatch.h"

namespace mirror {

struct Key {
  unsigned char n[1024];
  size_t n_len;
  bool has_d;
};

extern std::atomic<int> g_imports;

int init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
         void** provctx);

}  // namespace mirror
