// Primality tests and prime generation over a deterministic byte source: the small cases, known
// composites and strong pseudoprimes, the round-count rules, the callback's events.
#include <vector>

#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnPrime = BnTest;

struct Events {
  std::vector<std::pair<int, int>> seen;
  int stop_at_event = -1;
};

int record(int a, int b, BN_GENCB* cb) {
  auto* ev = static_cast<Events*>(BN_GENCB_get_arg(cb));
  ev->seen.emplace_back(a, b);
  return a == ev->stop_at_event ? 0 : 1;
}

TEST_F(BnPrime, SmallCasesAndKnownComposites) {
  RandDouble rnd;
  const struct {
    const char* hex;
    int want;
  } cases[] = {
      {"0", 0},
      {"1", 0},
      {"-7", 0},
      {"2", 1},
      {"3", 1},
      {"4", 0},
      {"9", 0},
      {"45c7", 1},              // 17863
      {"231", 0},               // 561, Carmichael
      {"451", 0},               // 1105
      {"6c1", 0},               // 1729
      {"bfa17dc7", 0},          // 3215031751, strong pseudoprime to 2, 3, 5, 7
      {"351591274f9af9fb", 0},  // 3825123056546413051, to bases 2 .. 23
      {"7ff", 0},               // 2047, strong pseudoprime to base 2
      {"14f5d5", 0},            // 1373653, to bases 2 and 3
      {"18271b1", 0},           // 25326001, to bases 2, 3 and 5
      {"ffffffffffffffc5", 1},  // 2^64 - 59
  };
  for (const auto& c : cases) {
    Bn w = from_hex(c.hex);
    for (int td = 0; td < 2; ++td) {
      EXPECT_EQ(BN_is_prime_fasttest_ex(w.get(), 0, ctx(), td, nullptr), c.want) << c.hex;
      EXPECT_EQ(bn_is_prime_int(w.get(), 64, nullptr, td, nullptr), c.want) << c.hex;
    }
    EXPECT_EQ(BN_check_prime(w.get(), ctx(), nullptr), c.want) << c.hex;
  }
  // Every table prime passes trial division.
  Bn p(BN_new());
  ASSERT_TRUE(BN_set_word(p.get(), 17863));
  EXPECT_EQ(bn_is_prime_int(p.get(), 1, ctx(), 1, nullptr), 1);
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnPrime, RoundCountsAndEvents) {
  RandDouble rnd;
  // A 2048-bit number gets 64 rounds, a 2049-bit one 128: count the passed-round events. Fixed
  // primes keep the test short under the thread checker: the RFC 3526 2048-bit group prime, and
  // 2^2048 + 981, the least prime above 2^2048 (GMP's next_prime).
  for (int bits : {2048, 2049}) {
    Bn p(BN_new());
    if (bits == 2048) {
      ASSERT_NE(BN_get_rfc3526_prime_2048(p.get()), nullptr);
    } else {
      ASSERT_TRUE(BN_set_bit(p.get(), 2048));
      ASSERT_TRUE(BN_add_word(p.get(), 981));
    }
    ASSERT_EQ(BN_num_bits(p.get()), bits);
    Events ev;
    BN_GENCB cb;
    BN_GENCB_set(&cb, record, &ev);
    ASSERT_EQ(tsrl_bn_check_prime(p.get(), 3, ctx(), 1, &cb), 1);
    int rounds = 0;
    for (const auto& e : ev.seen) rounds += e.first == 1 && e.second >= 0;
    EXPECT_EQ(rounds, bits > 2048 ? 128 : 64);
    EXPECT_EQ(ev.seen.front(), std::make_pair(1, -1));  // trial division first
    ev.seen.clear();
    ASSERT_EQ(tsrl_bn_check_generated_prime(p.get(), 3, ctx(), &cb), 1);
    EXPECT_EQ(ev.seen.size(), 4u);
  }
}

TEST_F(BnPrime, EnhancedTestAndCarmichael) {
  RandDouble rnd;
  Bn w = from_hex("f");
  for (int i = 0; i < 20; ++i) {
    int status = -1;
    ASSERT_TRUE(tsrl_bn_miller_rabin_is_prime(w.get(), 1, ctx(), nullptr, 1, &status));
    EXPECT_TRUE(status == 1 || status == 2) << status;
  }
  Bn c = from_hex("231");
  int status = -1;
  ASSERT_TRUE(tsrl_bn_miller_rabin_is_prime(c.get(), 0, ctx(), nullptr, 0, &status));
  EXPECT_EQ(status, 0);
  Bn even = from_hex("10"), three = from_hex("3");
  EXPECT_EQ(tsrl_bn_miller_rabin_is_prime(even.get(), 1, ctx(), nullptr, 0, &status), 0);
  EXPECT_EQ(tsrl_bn_miller_rabin_is_prime(three.get(), 1, ctx(), nullptr, 0, &status), 0);
  // The small-factor constant: 1037 bits, divisible by 3 and 751, odd.
  const BIGNUM* sf = tsrl_bn_get0_small_factors();
  EXPECT_EQ(BN_num_bits(sf), 1037);
  EXPECT_EQ(BN_mod_word(sf, 3), 0u);
  EXPECT_EQ(BN_mod_word(sf, 751), 0u);
  EXPECT_NE(BN_mod_word(sf, 757), 0u);
  EXPECT_TRUE(BN_is_odd(sf));
}

TEST_F(BnPrime, GenerationRules) {
  RandDouble rnd;
  Bn p(BN_new());
  ASSERT_TRUE(BN_generate_prime_ex2(p.get(), 3, 1, nullptr, nullptr, nullptr, ctx()));
  EXPECT_EQ(to_hex(p.get()), "7");
  for (int bits : {1, 2, 4, 5}) {
    ERR_clear_error();
    EXPECT_EQ(BN_generate_prime_ex2(p.get(), bits, bits != 1, nullptr, nullptr, nullptr, ctx()), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_BITS_TOO_SMALL) << bits;
  }
  ERR_clear_error();
  for (int bits : {2, 3, 8, 17, 31, 32, 33, 64, 100, 256}) {
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(BN_generate_prime_ex2(p.get(), bits, 0, nullptr, nullptr, nullptr, ctx()));
      EXPECT_EQ(BN_num_bits(p.get()), bits);
      if (bits >= 2) {
        EXPECT_TRUE(BN_is_bit_set(p.get(), bits - 2)) << bits;
      }
      EXPECT_EQ(BN_check_prime(p.get(), ctx(), nullptr), 1);
    }
  }
  Bn add = from_hex("c"), rem = from_hex("b");
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(BN_generate_prime_ex2(p.get(), 64, 0, add.get(), rem.get(), nullptr, ctx()));
    EXPECT_EQ(BN_mod_word(p.get(), 12), 11u);
    EXPECT_GE(BN_num_bits(p.get()), 64);
    EXPECT_EQ(BN_check_prime(p.get(), ctx(), nullptr), 1);
  }
  // A stop at the first candidate ends generation without an error entry.
  Events ev;
  ev.stop_at_event = 0;
  BN_GENCB cb;
  BN_GENCB_set(&cb, record, &ev);
  ERR_clear_error();
  EXPECT_EQ(BN_generate_prime_ex2(p.get(), 128, 0, nullptr, nullptr, &cb, ctx()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_EQ(ev.seen.size(), 1u);
  EXPECT_EQ(ev.seen[0], std::make_pair(0, 0));
  // Safe primes report the per-round event 2 with the candidate counter.
  Events ev2;
  BN_GENCB cb2;
  BN_GENCB_set(&cb2, record, &ev2);
  ASSERT_TRUE(BN_generate_prime_ex2(p.get(), 96, 1, nullptr, nullptr, &cb2, ctx()));
  int zeros = 0, twos = 0;
  for (const auto& e : ev2.seen) {
    if (e.first == 0) {
      EXPECT_EQ(e.second, zeros++);
    }
    if (e.first == 2) {
      ++twos;
      EXPECT_EQ(e.second, zeros - 1);
    }
  }
  EXPECT_EQ(twos, 64);
  Bn q(BN_new());
  ASSERT_TRUE(BN_rshift1(q.get(), p.get()));
  EXPECT_EQ(BN_check_prime(q.get(), ctx(), nullptr), 1);
  EXPECT_EQ(ctx()->used, 0u);
}

}  // namespace
}  // namespace tsrl::test::bn
