/*
 * Takes the seed from the environment or draws 64 random bits, and logs it before returning it.
 */
#include "support/seed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tsrl::test {

uint64_t test_seed() {
  uint64_t seed;
  // Base 0 accepts decimal, hex and octal: 0x10 gives 16, 010 gives 8.
  if (const char* s = std::getenv("TESSREL_TEST_SEED"))
    seed = std::strtoull(s, nullptr, 0);
  else
    seed = (static_cast<uint64_t>(std::random_device{}()) << 32) | std::random_device{}();
  std::printf("[ seed     ] TESSREL_TEST_SEED=%llu\n", static_cast<unsigned long long>(seed));
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

}  // namespace tsrl::test
