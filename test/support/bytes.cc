/*
 * Converts between hex text and bytes, and supplies tests with replayable random data and the
 * directory of shared vectors. Two environment variables override the defaults: one fixes the
 * random seed, the other names the vector directory.
 */
#include "support/bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tsrl::test {

Bytes from_hex(std::string_view text) {
  Bytes out;
  int hi = -1;
  for (char ch : text) {
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else if (ch == ' ' || ch == '\n' || ch == ':')
      continue;
    else
      throw std::invalid_argument("bad hex digit");
    // hi is a pending high digit, or -1 between bytes, so a separator may even split a pair: "4 f"
    // stores 4, then pushes 4 << 4 | 15 = 0x4f.
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<unsigned char>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::string hex_of(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::mt19937_64 logged_rng(const char* what) {
  uint64_t seed;
  // Base 0 accepts decimal or 0x-prefixed hex, so the printed decimal seed can be pasted back.
  if (const char* s = std::getenv("TESSREL_TEST_SEED"))
    seed = std::strtoull(s, nullptr, 0);
  else
    seed = std::random_device{}() ^ (uint64_t{std::random_device{}()} << 32);
  std::printf("%s: seed %llu (replay with TESSREL_TEST_SEED)\n", what,
              static_cast<unsigned long long>(seed));
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return std::mt19937_64(seed);
}

Bytes random_data(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

std::string shared_vectors_dir() {
  std::string dir;
  if (const char* env = std::getenv("TESSREL_TEST_VECTORS"))
    dir = env;
  else
    dir = std::string(TESSREL_SOURCE_DIR) + "/../shared/vectors";
  // A path that is missing or not a directory yields an empty string, not an error.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

}  // namespace tsrl::test
