// The parameter-name index: exact, case-sensitive matches of the library's list of keys.
#include "internal/param_names.h"

#include <gtest/gtest.h>

namespace {

// Looks up names in the key index and compares the result with fixed numbers, -1 meaning not a
// key. Near misses include a cut-off name, an extended one, the empty string and other letter
// cases.
TEST(ParamNameIndex, ExactNamesOnly) {
  struct Row {
    const char* name;
    int index;
  };
  // Pairs such as "tag" and "taglen" check that a key which begins another is still found.
  // "maxium_length" and "minium_length" are the spellings in the list, so the usual ones must
  // miss.
  const Row kRows[] = {
      {"algorithm-id", 0},
      {"iv", 52},
      {"ivlen", 53},
      {"ivl", -1},
      {"ivlenx", -1},
      {"", -1},
      {"IV", -1},
      {"Iv", -1},
      {"1", -1},
      {"yes", -1},
      {"zeta", -1},
      {"a", 181},
      {"ad", 111},
      {"aa", -1},
      {"tls1multi_aad", 63},
      {"tls1multi_aadpacklen", 64},
      {"rsa-exponent1", 238},
      {"rsa-exponent10", 239},
      {"rsa-coefficient", 224},
      {"maxium_length", 87},
      {"minium_length", 91},
      {"maximum_length", -1},
      {"minimum_length", -1},
      {"tls-mac", 71},
      {"tls-mac-size", 72},
      {"subject", 328},
      {"tag", 37},
      {"taglen", 38},
      {"tlsaad", 39},
      {"tlsaadpad", 40},
      {"tlsivgen", 41},
      {"tlsivfixed", 42},
      {"tlsivinv", 43},
      {"updated-iv", 74},
      {"keylen", 54},
      {"iv-generated", 35},
  };
  for (const Row& r : kRows) EXPECT_EQ(tsrl_param_name_index(r.name), r.index) << r.name;
}

}  // namespace
