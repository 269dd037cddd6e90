// X9.31 prime derivation: the divisibility conditions of the derived prime, the auxiliary-prime
// search and its events, and the starting-value rules.
#include <vector>

#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnX931 = BnTest;

// The callback argument must point to the vector of pairs. Returning 1 lets the search go on; 0
// would stop it.
int record(int a, int b, BN_GENCB* cb) {
  static_cast<std::vector<std::pair<int, int>>*>(BN_GENCB_get_arg(cb))->emplace_back(a, b);
  return 1;
}

TEST_F(BnX931, DerivedPrimeConditions) {
  RandDouble rnd;
  Bn e = from_hex("10001"), Xp(BN_new()), Xq(BN_new());
  ASSERT_TRUE(BN_X931_generate_Xpq(Xp.get(), Xq.get(), 1024, ctx()));
  EXPECT_EQ(BN_num_bits(Xp.get()), 512);
  // Bits 511 and 510 both set put Xp at or above 3/4 of 2^512.
  EXPECT_TRUE(BN_is_bit_set(Xp.get(), 510));
  Bn d(BN_new());
  ASSERT_TRUE(BN_sub(d.get(), Xp.get(), Xq.get()));
  // More than 412 bits means that Xp and Xq lie at least 2^412 apart, whichever is larger.
  EXPECT_GT(BN_num_bits(d.get()), 412);
  for (const BIGNUM* X : {Xp.get(), Xq.get()}) {
    Bn p(BN_new()), p1(BN_new()), p2(BN_new()), t(BN_new());
    // With null starting values for p1 and p2, the call draws them itself.
    ASSERT_TRUE(BN_X931_generate_prime_ex(p.get(), p1.get(), p2.get(), nullptr, nullptr, X, e.get(),
                                          ctx(), nullptr));
    EXPECT_GE(BN_cmp(p.get(), X), 0);
    EXPECT_EQ(BN_check_prime(p.get(), ctx(), nullptr), 1);
    EXPECT_EQ(BN_check_prime(p1.get(), ctx(), nullptr), 1);
    EXPECT_EQ(BN_check_prime(p2.get(), ctx(), nullptr), 1);
    Bn pm1(BN_dup(p.get())), pp1(BN_dup(p.get()));
    // p1 must divide p - 1 and p2 must divide p + 1. The gcd of 1 makes e invertible modulo p - 1,
    // as an RSA exponent has to be.
    ASSERT_TRUE(BN_sub_word(pm1.get(), 1));
    ASSERT_TRUE(BN_add_word(pp1.get(), 1));
    ASSERT_TRUE(BN_mod(t.get(), pm1.get(), p1.get(), ctx()));
    EXPECT_TRUE(BN_is_zero(t.get()));
    ASSERT_TRUE(BN_mod(t.get(), pp1.get(), p2.get(), ctx()));
    EXPECT_TRUE(BN_is_zero(t.get()));
    ASSERT_TRUE(BN_gcd(t.get(), pm1.get(), e.get(), ctx()));
    EXPECT_TRUE(BN_is_one(t.get()));
  }
  // An even exponent fails at once.
  Bn even = from_hex("10000"), p(BN_new());
  Bn x1 = from_hex("10000000000000000000000001"), x2 = from_hex("10000000000000000000000003");
  // p - 1 is even for an odd prime p, so an even exponent always shares the factor 2 with it and
  // no candidate could pass.
  EXPECT_EQ(BN_X931_derive_prime_ex(p.get(), nullptr, nullptr, Xp.get(), x1.get(), x2.get(),
                                    even.get(), ctx(), nullptr),
            0);
  // 1100 is no multiple of 256, 512 is below 1024, and 1000 breaks both rules. 1280 = 1024 + 256
  // is accepted.
  for (int nbits : {1000, 1100, 512}) {
    EXPECT_EQ(BN_X931_generate_Xpq(Xp.get(), Xq.get(), nbits, ctx()), 0) << nbits;
  }
  EXPECT_TRUE(BN_X931_generate_Xpq(Xp.get(), Xq.get(), 1280, ctx()));
  // The failed calls above must also have handed back their temporaries.
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnX931, AuxiliaryPrimeSearch) {
  RandDouble rnd;
  // 2^89 - 1 is prime: returned unchanged with events (0, 1) and (2, 1); 2^89 - 2 is made odd.
  Bn prime = from_hex("1ffffffffffffffffffffff"), even = from_hex("1fffffffffffffffffffffe");
  Bn Xp = from_hex("c000000000000000000000000000000000000000"), e = from_hex("3");
  Bn m61 = from_hex("1fffffffffffffff");  // 2^61 - 1
  for (const BIGNUM* X1 : {prime.get(), even.get()}) {
    // A new list for each starting value, so ev[0] is the first event of this derivation.
    std::vector<std::pair<int, int>> ev;
    BN_GENCB cb;
    BN_GENCB_set(&cb, record, &ev);
    Bn p(BN_new()), p1(BN_new()), p2(BN_new());
    ASSERT_TRUE(BN_X931_derive_prime_ex(p.get(), p1.get(), p2.get(), Xp.get(), X1, m61.get(),
                                        e.get(), ctx(), &cb));
    EXPECT_EQ(BN_cmp(p1.get(), prime.get()), 0);
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[0], std::make_pair(0, 1));
    bool saw_end = false;
    // Other events may come between, so (2, 1) is looked for at any position.
    for (const auto& x : ev) saw_end |= x == std::make_pair(2, 1);
    EXPECT_TRUE(saw_end);
    EXPECT_EQ(ev.back(), std::make_pair(3, 0));
  }
}

}  // namespace
}  // namespace tsrl::test::bn
