// Big numbers with allocations refused: Montgomery and reciprocal set-up, every exponentiation
// method, division and the conversions fail cleanly at every allocation, and when they succeed
// their result is the right one. Expected values are Python's integers (pow, divmod, str).
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "bn_test_support.h"
#include "internal/mem.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

// 2^255 - 19, a prime, so the Montgomery and the constant-time paths apply.
const char* const kP = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
// An even modulus: the Montgomery form does not apply, the reciprocal one does.
const char* const kEven = "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffe86";
// The base, below kP. It has 63 hex digits, an odd number, which the conversion test relies on for
// its leading zero.
const char* const kA = "123456789abcdeffedcba98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";
// The exponent, a full 256 bits and so longer than the 255-bit modulus.
const char* const kE = "c0ffee00deadbeef0123456789abcdef00112233445566778899aabbccddeeff";
// With kE2, the second base and exponent for the two-base exponentiation.
const char* const kA2 = "55555555aaaaaaaa33333333cccccccc";
const char* const kE2 = "1122334455";

// The operands are parsed in SetUp, outside any sweep, so the allocations under test are those
// made inside the sweep bodies.
class BnSweep : public BnTest {
 protected:
  void SetUp() override {
    BnTest::SetUp();
    p_ = from_hex(kP);
    even_ = from_hex(kEven);
    a_ = from_hex(kA);
    e_ = from_hex(kE);
    a2_ = from_hex(kA2);
    e2_ = from_hex(kE2);
  }
  void TearDown() override {
    // Members are destroyed only with the fixture object, after TearDown has returned. Resetting
    // them here frees the numbers before the base class's TearDown runs.
    for (Bn* b : {&p_, &even_, &a_, &e_, &a2_, &e2_}) b->reset();
    BnTest::TearDown();
  }
  // Sweeps one operation into a fresh result (holding a stale value first) with a fresh context;
  // a success must give the expected number.
  void sweep(const char* what, const std::function<int(BIGNUM* r, BN_CTX* ctx)>& op,
             const char* expect_hex) {
    SCOPED_TRACE(what);
    // Parsed before the sweep starts, so the expected value can't be hit by a refused allocation.
    const Bn expect = from_hex(expect_hex);
    alloc_sweep([&] {
      BN_CTX* ctx = BN_CTX_new();
      BIGNUM* r = BN_new();
      // The chain stops at the first refusal, so op never sees a null context or result. The stale
      // 12345 would expose an operation that adds to r or assumes it starts at zero.
      bool ok = ctx != nullptr && r != nullptr && BN_set_word(r, 12345) && op(r, ctx) == 1;
      if (ok) {
        EXPECT_EQ(BN_cmp(r, expect.get()), 0) << to_hex(r);
      }
      // Both frees run whether or not the operation succeeded, so an iteration that fails halfway
      // leaves nothing of its own behind.
      BN_free(r);
      BN_CTX_free(ctx);
      return ok;
    });
  }
  Bn p_, even_, a_, e_, a2_, e2_;
};

// a^e mod p. Five methods below must all arrive at this one value, whatever route they take.
const char* const kPowP = "223bd92458e9d1b63551dc8233eeb35c3d4e6d2e0361962fc0e47f27948c0d51";

TEST_F(BnSweep, ExponentiationMethods) {
  sweep(
      "mod_exp",
      [&](BIGNUM* r, BN_CTX* c) { return BN_mod_exp(r, a_.get(), e_.get(), p_.get(), c); }, kPowP);
  sweep(
      "mont",
      [&](BIGNUM* r, BN_CTX* c) {
        return BN_mod_exp_mont(r, a_.get(), e_.get(), p_.get(), c, nullptr);
      },
      kPowP);
  sweep(
      "mont consttime",
      [&](BIGNUM* r, BN_CTX* c) {
        return BN_mod_exp_mont_consttime(r, a_.get(), e_.get(), p_.get(), c, nullptr);
      },
      kPowP);
  sweep(
      "recp",
      [&](BIGNUM* r, BN_CTX* c) { return BN_mod_exp_recp(r, a_.get(), e_.get(), p_.get(), c); },
      kPowP);
  sweep(
      "simple",
      [&](BIGNUM* r, BN_CTX* c) { return BN_mod_exp_simple(r, a_.get(), e_.get(), p_.get(), c); },
      kPowP);
  // The base is a single machine word instead of a_, hence its own expected value.
  sweep(
      "mont word",
      [&](BIGNUM* r, BN_CTX* c) {
        return BN_mod_exp_mont_word(r, 0xfffffff1u, e_.get(), p_.get(), c, nullptr);
      },
      "408b536e595a31979a93b7d273785ad0706f67c41acb172bbc125d75d2cd1cb");
  // Computes a^e * a2^e2 mod p in one call.
  sweep(
      "mont2",
      [&](BIGNUM* r, BN_CTX* c) {
        return BN_mod_exp2_mont(r, a_.get(), e_.get(), a2_.get(), e2_.get(), p_.get(), c, nullptr);
      },
      "9f9717b4068cff018a4ff0f405d531678ba1d6739f63636e3cad6c8ee362b98");
  // The same entry point as the first sweep, but Montgomery reduction needs an odd modulus, so
  // this one has to be handled another way.
  sweep(
      "mod_exp even modulus",
      [&](BIGNUM* r, BN_CTX* c) { return BN_mod_exp(r, a_.get(), e_.get(), even_.get(), c); },
      "10772d475f96222156116c850b38088b148acd35ecf53dfa68d461e7ca8136840");
  // Made outside the sweep like the fixture's numbers. There is no modulus here: the fifth power
  // of a 127-bit number comes to 633 bits, so the result has to grow well beyond its operands.
  const Bn five = from_u64(5);
  sweep(
      "exp", [&](BIGNUM* r, BN_CTX* c) { return BN_exp(r, a2_.get(), five.get(), c); },
      "10db20a8e38e38e3c0ca45874f0329168edab4c6e9e0651e99fab0c238621a084eaf03f20a666f21b7d5e71b08"
      "c793dd43d53210770864ed62a8b3ba6b75f8ee10fc18aa72be1bbb83cf2d0d0678c00");
}

TEST_F(BnSweep, MontgomeryAndReciprocalSetUp) {
  alloc_sweep([&] {
    BN_CTX* ctx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    // On success the context must hold the modulus it was given, which the comparison of N checks.
    bool ok = ctx && mont && BN_MONT_CTX_set(mont, p_.get(), ctx) == 1;
    if (ok) {
      EXPECT_EQ(BN_cmp(&mont->N, p_.get()), 0);
    }
    BN_MONT_CTX_free(mont);
    BN_CTX_free(ctx);
    return ok;
  });
  alloc_sweep([&] {
    BN_CTX* ctx = BN_CTX_new();
    BN_RECP_CTX* recp = BN_RECP_CTX_new();
    // Only success and clean-up are checked here; the "recp" sweep above covers the values
    // computed with such a context.
    bool ok = ctx && recp && BN_RECP_CTX_set(recp, p_.get(), ctx) == 1;
    BN_RECP_CTX_free(recp);
    BN_CTX_free(ctx);
    return ok;
  });
  // The set-up under a lock makes the context once and shares it.
  alloc_sweep([&] {
    BN_CTX* ctx = BN_CTX_new();
    CRYPTO_RWLOCK* lock = CRYPTO_THREAD_lock_new();
    BN_MONT_CTX* shared = nullptr;
    // On success the new context is both returned and stored in shared. After a failure shared
    // must still be null, so that no partly built context is published.
    BN_MONT_CTX* got = ctx && lock ? BN_MONT_CTX_set_locked(&shared, lock, p_.get(), ctx) : nullptr;
    const bool ok = got != nullptr;
    if (ok) {
      EXPECT_EQ(got, shared);
    } else {
      EXPECT_EQ(shared, nullptr);
    }
    // got and shared are the same pointer, so freeing shared alone releases the context exactly
    // once.
    BN_MONT_CTX_free(shared);
    CRYPTO_THREAD_lock_free(lock);
    BN_CTX_free(ctx);
    return ok;
  });
}

TEST_F(BnSweep, DivisionAndInverse) {
  const Bn n = from_hex("1b72e7d29cd34e590ecfb5f39757e943fb9ca15a261d6b820151fc89816cd42");
  // n = a * e + 12345, divided by p: quotient and remainder from Python's divmod.
  const Bn num = [&] {
    // This lambda runs once, before the sweep, so building the dividend is not subject to refused
    // allocations.
    Bn t(BN_new());
    Ctx c(BN_CTX_new());
    EXPECT_TRUE(BN_mul(t.get(), a_.get(), e_.get(), c.get()));
    EXPECT_TRUE(BN_add_word(t.get(), 12345));
    return t;
  }();
  alloc_sweep([&] {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* q = BN_new();
    BIGNUM* r = BN_new();
    // One call yields both quotient and remainder, and both are checked, so a success with only
    // one of them right is caught.
    bool ok = ctx && q && r && BN_div(q, r, num.get(), p_.get(), ctx) == 1;
    if (ok) {
      EXPECT_EQ(BN_cmp(q, n.get()), 0) << to_hex(q);
      EXPECT_EQ(to_hex(r), "3c71b536142109636ac3a060ba6aab79333154dd3b5bf296354bfc68b2fd9a2f");
    }
    BN_free(q);
    BN_free(r);
    BN_CTX_free(ctx);
    return ok;
  });
  // BN_mod_inverse returns a pointer, not a status; comparing it with r turns it into the 1 or 0
  // that sweep() expects.
  sweep(
      "inverse",
      [&](BIGNUM* r, BN_CTX* c) { return BN_mod_inverse(r, a_.get(), p_.get(), c) == r ? 1 : 0; },
      "3c3f67c7ae358e94ce23534ea9245a672c45b45194123bc2637a2c24c767edb7");
}

TEST_F(BnSweep, Conversions) {
  // 63 digits plus the zero make 64. BN_bn2hex writes two digits per byte, in upper case, so its
  // output carries the same leading zero.
  const std::string hex = std::string("0") + kA;  // a whole number of bytes
  std::string upper = hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const char* const dec =
      "514631507721405312519378913364952599457899916736173488040697764812573303280";
  alloc_sweep([&] {
    char* s = BN_bn2hex(a_.get());
    if (s) {
      EXPECT_EQ(std::string(s), upper);
    }
    // The string belongs to the caller, so each successful iteration has to release it.
    TSRL_free(s);
    return s != nullptr;
  });
  alloc_sweep([&] {
    char* s = BN_bn2dec(a_.get());
    if (s) {
      EXPECT_STREQ(s, dec);
    }
    TSRL_free(s);
    return s != nullptr;
  });
  for (bool decimal : {false, true}) {
    alloc_sweep([&] {
      // Starting from null makes the parser allocate the number itself. If it fails, r must still
      // be null, so no half-parsed number is handed out.
      BIGNUM* r = nullptr;
      const int n = decimal ? BN_dec2bn(&r, dec) : BN_hex2bn(&r, hex.c_str());
      if (n != 0) {
        // The return value is the count of characters consumed: 75 for the decimal text and 64 for
        // the hex text, its leading zero included.
        EXPECT_EQ(static_cast<size_t>(n), decimal ? std::strlen(dec) : hex.size());
        EXPECT_EQ(BN_cmp(r, a_.get()), 0);
      } else {
        EXPECT_EQ(r, nullptr);
      }
      BN_free(r);
      return n != 0;
    });
  }
  unsigned char bytes[32];
  // The value has 249 bits, which round up to 32 bytes and fill the buffer exactly.
  ASSERT_EQ(BN_bn2bin(a_.get(), bytes), 32);
  alloc_sweep([&] {
    // The null last argument asks for a new number, so the allocation of the BIGNUM itself is part
    // of the sweep.
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    if (r) {
      EXPECT_EQ(BN_cmp(r, a_.get()), 0);
    }
    BN_free(r);
    return r != nullptr;
  });
}

}  // namespace
}  // namespace tsrl::test::bn
