// Helpers of the big-number tests: owned numbers built from words, hex text read from the words,
// a seeded generator whose seed is logged, and Python's integers as the reference.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal/bn.h"
#include "support/int_oracle.h"
#include "support/opener_fixture.h"

namespace tsrl::test::bn {

struct BnFree {
  void operator()(BIGNUM* a) const { BN_free(a); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

// A number with exactly these words (least significant first), top as given: leading zero words
// stay, so fixed-length numbers can be made too.
Bn from_words(const std::vector<BN_ULONG>& words, bool neg = false);
Bn from_u64(uint64_t v, bool neg = false);
// Parses "-1f..." as Python's hex() without the 0x prefix writes it.
Bn from_hex(const std::string& hex);
// Hex of the magnitude read from the used words, "0" for zero, '-' for negative.
std::string to_hex(const BIGNUM* a);
std::vector<BN_ULONG> words_of(const BIGNUM* a);
// True when the record is normalised: no leading zero word and no negative zero.
bool normalised(const BIGNUM* a);

// Words of the kinds that break carries: random, zero, all ones, top bit only, one.
class Rng {
 public:
  Rng();  // seed from TESSREL_TEST_SEED or random_device, logged on stdout
  uint32_t word();
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(gen_() % n); }
  bool coin() { return (gen_() & 1) != 0; }
  std::vector<BN_ULONG> words(int n);  // top word not zero when n > 0
  Bn number(int words, bool random_sign = true);
  uint64_t seed() const { return seed_; }

 private:
  uint64_t seed_;
  std::mt19937_64 gen_;
};

using tsrl::test::python_available;
using tsrl::test::python_eval;

class BnTest : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  BN_CTX* ctx() { return ctx_.get(); }

 private:
  Ctx ctx_;
};

}  // namespace tsrl::test::bn
