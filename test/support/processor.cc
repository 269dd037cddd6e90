/*
 * Asks the processor itself on x86 and reads the kernel's capability bits on PowerPC; any other
 * architecture reports false.
 */
#include "support/processor.h"

#if defined(__powerpc__)
#include <asm/cputable.h>
#include <sys/auxv.h>
#endif

namespace tsrl::test {

bool processor_has_vector_permute() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
#elif defined(__powerpc__)
  return (getauxval(AT_HWCAP) & PPC_FEATURE_HAS_ALTIVEC) != 0;
#else
  return false;
#endif
}

}  // namespace tsrl::test
