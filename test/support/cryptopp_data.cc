/*
 * Resolves the data directories and the strictness setting from the environment, reading it afresh
 * on every call, so a change made by a test takes effect at once.
 */
#include "support/cryptopp_data.h"

#include <cstdlib>
#include <cstring>

namespace tsrl::test::cryptopp {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* env = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return env != nullptr && *env != '\0' ? env : fallback;
}

}  // namespace

std::string vectors_dir() {
  return env_or("TESSREL_CRYPTOPP_VECTORS", "/usr/share/crypto++/TestVectors");
}

std::string testdata_dir() {
  return env_or("TESSREL_CRYPTOPP_TESTDATA", "/usr/share/crypto++/TestData");
}

bool data_required() {
  const char* env = std::getenv("TESSREL_REQUIRE_PEER_DATA");
  return env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
}

}  // namespace tsrl::test::cryptopp
