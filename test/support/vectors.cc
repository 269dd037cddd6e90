#include "support/vectors.h"

#include <sys/stat.h>

#include <cstdlib>

namespace tsrl::test {

std::string vectors_dir() {
  std::string dir;
  if (const char* env = std::getenv("TESSREL_TEST_VECTORS"))
    dir = env;
  else
    dir = std::string(TESSREL_SOURCE_DIR) + "/../shared/vectors";
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

}  // namespace tsrl::test
