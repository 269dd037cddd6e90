#include "support/vectors.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tsrl::test {

std::string vectors_dir() {
  std::string dir;
  if (const char* env = std::getenv("TESSREL_TEST_VECTORS"))
    dir = env;
  else
    dir = std::string(TESSREL_SOURCE_DIR) + "/../shared/vectors";
  std::error_code ec;
  // An empty directory holds no vectors either: the suites skip as when it is missing.
  if (!std::filesystem::is_directory(dir, ec) || std::filesystem::is_empty(dir, ec) || ec)
    return {};
  return dir;
}

}  // namespace tsrl::test
