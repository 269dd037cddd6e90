// A deterministic stand-in for the random generators: a seeded splitmix64 stream installed as the
// big-number draw source for the lifetime of the object.
#pragma once

#include <cstdint>

#include "internal/bn.h"

namespace tsrl::test::bn {

class RandDouble {
 public:
  explicit RandDouble(uint64_t seed = 0x0123456789abcdefULL) {
    state() = seed;
    calls() = 0;
    prev_ = tsrl_bn_set_rand_source(&fill);
  }
  ~RandDouble() { tsrl_bn_set_rand_source(prev_); }
  RandDouble(const RandDouble&) = delete;
  RandDouble& operator=(const RandDouble&) = delete;
  static uint64_t& calls() {
    static uint64_t c = 0;
    return c;
  }

 private:
  static uint64_t& state() {
    static uint64_t s = 0;
    return s;
  }
  static int fill(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
    ++calls();
    for (size_t i = 0; i < len; ++i) {
      uint64_t z = (state() += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
    }
    return 1;
  }
  tsrl_bn_rand_source_fn prev_;
};

}  // namespace tsrl::test::bn
