// Reduction modulo the NIST primes: the boundary inputs and random inputs below p^2 against
// Python's %.
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnNist = BnTest;
using ModFn = int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*);

// One row ties together the library's constant, its reduction routine and an independent spelling
// of the prime, so that a wrong constant cannot confirm itself.
struct Prime {
  const char* name;
  const BIGNUM* (*get)();
  ModFn mod;
  const char* hex;  // typed from FIPS 186-4, appendix D.1.2
};

const Prime kPrimes[] = {
    {"P-192", BN_get0_nist_prime_192, BN_nist_mod_192,
     "fffffffffffffffffffffffffffffffeffffffffffffffff"},
    {"P-224", BN_get0_nist_prime_224, BN_nist_mod_224,
     "ffffffffffffffffffffffffffffffff000000000000000000000001"},
    {"P-256", BN_get0_nist_prime_256, BN_nist_mod_256,
     "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"},
    {"P-384", BN_get0_nist_prime_384, BN_nist_mod_384,
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffff"
     "ffff"},
    {"P-521", BN_get0_nist_prime_521, BN_nist_mod_521, nullptr},  // 2^521 - 1
};

// Failures come back as words that can never equal a hex number. The caller's single string
// comparison therefore covers the return value, the normal form and the residue, and a mismatch
// shows which of them went wrong.
std::string reduce(ModFn f, const BIGNUM* a, BN_CTX* ctx, bool in_place) {
  Bn r(BN_new());
  // In place, the routine reads its input from the very number it writes, so a word stored too
  // early would spoil the rest of the reduction.
  if (in_place) {
    if (BN_copy(r.get(), a) == nullptr) return "copy failed";
    if (!f(r.get(), r.get(), nullptr, ctx)) return "failed";
  } else if (!f(r.get(), a, nullptr, ctx)) {
    return "failed";
  }
  if (!normalised(r.get())) return "not normalised";
  return to_hex(r.get());
}

TEST_F(BnNist, BoundaryInputs) {
  for (const Prime& pr : kPrimes) {
    const BIGNUM* p = pr.get();
    // P-521 has no typed string: a leading 1 and 130 digits f make 1 + 4 * 130 = 521 one bits.
    const std::string hex = pr.hex != nullptr ? pr.hex : "1" + std::string(130, 'f');
    // This must hold before anything else is tested, since the expected residues below are all
    // derived from p.
    ASSERT_EQ(to_hex(p), hex) << pr.name;
    EXPECT_EQ(BN_nist_mod_func(p), pr.mod) << pr.name;
    Bn pm1(BN_dup(p)), pp1(BN_dup(p)), sq(BN_new()), psq(BN_new()), zero(BN_new());
    ASSERT_TRUE(BN_sub_word(pm1.get(), 1));
    ASSERT_TRUE(BN_add_word(pp1.get(), 1));
    // p - 1 is congruent to -1, so its square must reduce to 1, while p^2 must reduce to 0. These
    // are the large inputs with residues known in advance.
    ASSERT_TRUE(BN_sqr(sq.get(), pm1.get(), ctx()));
    ASSERT_TRUE(BN_sqr(psq.get(), p, ctx()));
    // The negative input is -(p + 1) * 2^40, which is longer than p and congruent to -2^40. The
    // general division in BN_nnmod supplies the expected non-negative residue, p - 2^40.
    Bn neg(BN_dup(pp1.get()));
    ASSERT_TRUE(BN_lshift(neg.get(), neg.get(), 40));
    BN_set_negative(neg.get(), 1);
    Bn want_neg(BN_new());
    ASSERT_TRUE(BN_nnmod(want_neg.get(), neg.get(), p, ctx()));
    const struct {
      const BIGNUM* a;
      std::string want;
    } cases[] = {
        {p, "0"},
        {pm1.get(), to_hex(pm1.get())},
        {pp1.get(), "1"},
        {zero.get(), "0"},
        {sq.get(), "1"},
        {psq.get(), "0"},
        {neg.get(), to_hex(want_neg.get())},
    };
    for (const auto& c : cases) {
      for (bool in_place : {false, true})
        EXPECT_EQ(reduce(pr.mod, c.a, ctx(), in_place), c.want) << pr.name << " " << to_hex(c.a);
    }
  }
  // The sign is not looked at; a near miss is no NIST prime.
  Bn p256(BN_dup(BN_get0_nist_prime_256()));
  BN_set_negative(p256.get(), 1);
  EXPECT_EQ(BN_nist_mod_func(p256.get()), &BN_nist_mod_256);
  // The sign is cleared again so that the refusal below can come only from the changed value.
  BN_set_negative(p256.get(), 0);
  ASSERT_TRUE(BN_add_word(p256.get(), 2));
  EXPECT_EQ(BN_nist_mod_func(p256.get()), nullptr);
}

TEST_F(BnNist, RandomInputsAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<std::string> lines, got;
  for (const Prime& pr : kPrimes) {
    const BIGNUM* p = pr.get();
    Bn sq(BN_new());
    ASSERT_TRUE(BN_sqr(sq.get(), p, ctx()));
    // The word count of p^2 bounds the random lengths: 12 words for P-192, and 33 for P-521, whose
    // square has 1042 bits. Shorter draws also cover inputs that are already below p.
    const int words = sq->top;
    for (int i = 0; i < 400; ++i) {
      // Random words, with words of all ones and zeros that drive the carries to their limits.
      Bn a = rng.number(1 + static_cast<int>(rng.below(static_cast<uint32_t>(words))), false);
      // Every fourth input is a full-length number reduced modulo p^2, which keeps long inputs
      // frequent and strictly below p^2. The release hands the number over to a, so it has one
      // owner.
      if (i % 4 == 0) {
        Bn b = rng.number(words, false);
        ASSERT_TRUE(BN_mod(b.get(), b.get(), sq.get(), ctx()));
        a.reset(b.release());
      }
      lines.push_back("nnmod " + to_hex(a.get()) + " " + to_hex(p));
      // Odd rounds reduce in place and even rounds into a separate result.
      got.push_back(reduce(pr.mod, a.get(), ctx(), i % 2 == 1));
    }
  }
  std::vector<std::string> want;
  // One call evaluates all 5 * 400 = 2000 expressions; the order of lines and got has to match for
  // the comparison by index.
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

}  // namespace
}  // namespace tsrl::test::bn
