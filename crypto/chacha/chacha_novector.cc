// A build for a processor class without a vector core of ours: the integer core serves always.
#include "internal/chacha.h"

#if !defined(__ALTIVEC__) && !defined(__x86_64__) && !defined(__i386__)

namespace tsrl::chacha {

bool vector_core_available() { return false; }

size_t ctr32_vector(unsigned char*, const unsigned char*, size_t, const uint32_t*,
                    const uint32_t*) {
  return 0;
}

}  // namespace tsrl::chacha

#endif
