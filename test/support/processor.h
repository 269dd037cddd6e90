// What the real processor offers, read from the processor itself for the tests to compare with.
#pragma once

namespace tsrl::test {

// The vector permute unit: AltiVec on PowerPC, SSSE3 (its analog) on x86.
bool processor_has_vector_permute();

}  // namespace tsrl::test
