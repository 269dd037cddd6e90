// Starts libgcrypt with its hardware paths off but SSSE3 (its vector-permute code), so that
// the comparisons are with code of our class. Must run before anything else calls libgcrypt:
// its start-up picks the code paths once.
#pragma once

#include <gcrypt.h>

namespace tsrl::bench {

inline void start_gcrypt_without_hardware_paths() {
  for (const char* hwf :
       {"intel-aesni", "intel-pclmul", "intel-avx", "intel-avx2", "intel-vaes-vpclmul",
        "intel-avx512", "intel-gfni", "intel-shaext", "intel-sse4.1", "intel-bmi2"})
    gcry_control(GCRYCTL_DISABLE_HWF, hwf, nullptr);
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

}  // namespace tsrl::bench
