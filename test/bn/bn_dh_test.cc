// The built-in primes: the RFC values, their sizes and shape, safe primality, and ownership.
#include "bn_test_support.h"

namespace tsrl::test::bn {
namespace {

using BnDh = BnTest;

// RFC 3526 section 3 (the 2048-bit MODP group) and RFC 7919 appendix A.1 (ffdhe2048), as printed.
constexpr const char* kRfc3526Prime2048 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA4836"
    "1C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804"
    "F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6"
    "955817183995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF";
// The adjacent literals join into one string of 512 hex digits, which is 2048 bits. They are in
// upper case, so they go through lower() before being compared with to_hex().
constexpr const char* kRfc7919Ffdhe2048 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE"
    "249B3EF97D2FE363630C75D8F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3"
    "B557135E7F57C935984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797ABC0AB182"
    "B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4AE56EDE76372BB190B07A7C8EE0A6D70"
    "9E02FCE1CDF7E2ECC03404CD28342F619172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC"
    "2EC22005C58EF1837D1683B2C6F34A26C1B2EFFA886B423861285C97FFFFFFFFFFFFFFFF";

// Changes only A to F and leaves digits alone; 'C' - 'A' + 'a' gives 'c'. The result then matches
// the lower-case text of to_hex().
std::string lower(const char* s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return r;
}

struct Prime {
  const char* name;
  // Borrowed: it points at a built-in constant or at a number held by the vector given to
  // primes().
  const BIGNUM* value;
  int bits;
  const char* constant;  // pi (RFC 2409, 3526) or e (RFC 7919)
  int k;                 // the RFC's offset
};

// The caller passes an empty vector, as entries 0 and 1 are read back here, and must keep it alive
// while it uses the rows. It owns the two RFC 2409 primes, which come from getters; the other
// eleven rows point at constants. Growth of the vector moves the handles, not the numbers, and the
// pointers are taken after both insertions.
std::vector<Prime> primes(std::vector<Bn>& keep) {
  keep.emplace_back(BN_get_rfc2409_prime_768(nullptr));
  keep.emplace_back(BN_get_rfc2409_prime_1024(nullptr));
  return {
      {"rfc2409 768", keep[0].get(), 768, "pi", 149686},
      {"rfc2409 1024", keep[1].get(), 1024, "pi", 129093},
      {"modp 1536", &tsrl_bignum_modp_1536_p, 1536, "pi", 741804},
      {"modp 2048", &tsrl_bignum_modp_2048_p, 2048, "pi", 124476},
      {"modp 3072", &tsrl_bignum_modp_3072_p, 3072, "pi", 1690314},
      {"modp 4096", &tsrl_bignum_modp_4096_p, 4096, "pi", 240904},
      {"modp 6144", &tsrl_bignum_modp_6144_p, 6144, "pi", 929484},
      {"modp 8192", &tsrl_bignum_modp_8192_p, 8192, "pi", 4743158},
      {"ffdhe2048", &tsrl_bignum_ffdhe2048_p, 2048, "e", 560316},
      {"ffdhe3072", &tsrl_bignum_ffdhe3072_p, 3072, "e", 2625351},
      {"ffdhe4096", &tsrl_bignum_ffdhe4096_p, 4096, "e", 5736041},
      {"ffdhe6144", &tsrl_bignum_ffdhe6144_p, 6144, "e", 15705020},
      {"ffdhe8192", &tsrl_bignum_ffdhe8192_p, 8192, "e", 10965728},
  };
}

// This check needs no Python, so one prime of each family is compared in full even where the
// formula test is skipped.
TEST_F(BnDh, ValuesAsPrintedInTheRfcs) {
  EXPECT_EQ(to_hex(&tsrl_bignum_modp_2048_p), lower(kRfc3526Prime2048));
  EXPECT_EQ(to_hex(&tsrl_bignum_ffdhe2048_p), lower(kRfc7919Ffdhe2048));
}

TEST_F(BnDh, ValuesFollowTheRfcFormulas) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  std::vector<Bn> keep;
  std::vector<std::string> lines, got;
  for (const Prime& p : primes(keep)) {
    // Builds one command per prime, such as "prime pi 768 149686", so that Python derives the
    // value independently from the constant, the size and the offset.
    lines.push_back(std::string("prime ") + p.constant + " " + std::to_string(p.bits) + " " +
                    std::to_string(p.k));
    got.push_back(to_hex(p.value));
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

// Fermat tests to bases 2 and 3 of p and (p - 1) / 2, and the shape: the top and bottom 64 bits
// all set.
TEST_F(BnDh, SafePrimesOfTheStatedShape) {
  std::vector<Bn> keep;
  for (const Prime& p : primes(keep)) {
    EXPECT_EQ(BN_num_bits(p.value), p.bits) << p.name;
    EXPECT_TRUE(BN_is_odd(p.value));
    // b runs up from bit 0 and down from the top bit at once: for 768 bits it covers 0 to 63 and
    // 767 to 704.
    for (int b = 0; b < 64; ++b) {
      EXPECT_TRUE(BN_is_bit_set(p.value, b)) << p.name;
      EXPECT_TRUE(BN_is_bit_set(p.value, p.bits - 1 - b)) << p.name;
    }
    // The size and shape checks above run for all 13 primes; only the four of 6144 and 8192 bits
    // skip the Fermat tests.
    if (p.bits > 4096) continue;  // the largest take too long for a unit test
    Bn q(BN_new()), e(BN_new()), r(BN_new());
    // p is odd, so dropping its lowest bit gives exactly (p - 1) / 2, as 23 gives 11. The result
    // is odd too, since bit 1 of p is set, and Montgomery arithmetic needs an odd modulus.
    ASSERT_TRUE(BN_rshift1(q.get(), p.value));
    // The cast gives both entries of the list the same type; without it the element type cannot be
    // deduced.
    for (const BIGNUM* n : {p.value, static_cast<const BIGNUM*>(q.get())}) {
      ASSERT_TRUE(BN_copy(e.get(), n));
      ASSERT_TRUE(BN_sub_word(e.get(), 1));
      for (BN_ULONG base : {2u, 3u}) {
        // For a prime n that does not divide the base, base^(n - 1) mod n is 1: with n = 11, 2^10
        // = 1024 = 93 * 11 + 1. A composite can pass now and then, so this is strong evidence and
        // not a proof.
        ASSERT_TRUE(BN_mod_exp_mont_word(r.get(), base, e.get(), n, ctx(), nullptr));
        EXPECT_TRUE(BN_is_one(r.get())) << p.name << " base " << base;
      }
    }
  }
}

TEST_F(BnDh, ResultsBelongToTheCaller) {
  using Getter = BIGNUM* (*)(BIGNUM*);
  // Entry i here belongs to entry i of bits, so a change to one list must be made in the other at
  // the same place.
  const Getter getters[] = {BN_get_rfc2409_prime_768,  BN_get_rfc2409_prime_1024,
                            BN_get_rfc3526_prime_1536, BN_get_rfc3526_prime_2048,
                            BN_get_rfc3526_prime_3072, BN_get_rfc3526_prime_4096,
                            BN_get_rfc3526_prime_6144, BN_get_rfc3526_prime_8192};
  const int bits[] = {768, 1024, 1536, 2048, 3072, 4096, 6144, 8192};
  for (size_t i = 0; i < std::size(getters); ++i) {
    // A null argument makes the getter allocate, and the handle frees the result.
    Bn fresh(getters[i](nullptr));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(BN_num_bits(fresh.get()), bits[i]);
    // The value is copied out of a static record, but that record's flag must not come along, or
    // the caller's number would count as constant data.
    EXPECT_EQ(BN_get_flags(fresh.get(), BN_FLG_STATIC_DATA), 0);
    EXPECT_EQ(fresh->flags & BN_FLG_MALLOCED, BN_FLG_MALLOCED);
    // A given number is overwritten and returned. Starting from a short negative value shows that
    // both the length and the sign are replaced.
    Bn mine = from_hex("-1234");
    EXPECT_EQ(getters[i](mine.get()), mine.get());
    EXPECT_EQ(to_hex(mine.get()), to_hex(fresh.get()));
    ASSERT_TRUE(BN_add_word(mine.get(), 1));  // writable: not the constant
  }
  // An exact comparison: after all the copies and additions above, the constant still carries the
  // static flag and no other.
  EXPECT_EQ(tsrl_bignum_modp_2048_p.flags, BN_FLG_STATIC_DATA);
}

}  // namespace
}  // namespace tsrl::test::bn
