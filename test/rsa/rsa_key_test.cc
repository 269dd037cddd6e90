// The key object: references, methods, the set0/get0 rules, extra primes, the strength table
// and the PKCS#1 DER encodings with damaged input.
#include <gtest/gtest.h>

#include <cstring>

#include "internal/ffc.h"
#include "rsa_support.h"

namespace tsrl::test::rsa {
namespace {

// Exercises key objects through the public calls, then the DER encodings of generated keys. The
// first fixture holds no key, so its tests build small ones from RSA_new; the second generates a
// 1024-bit two-prime key for each test, and its encode helper turns keys into bytes that the tests
// decode again, compare or damage. The method test counts hook calls in two globals and changes
// the default method for a while, so it has to restore the built-in one before its copy is freed.
class RsaKeyTest : public OpenerTest {};

TEST_F(RsaKeyTest, ReferencesAndFreeOfNull) {
  RSA_free(nullptr);
  RSA* r = RSA_new();
  ASSERT_NE(r, nullptr);
  // RSA_new gives one reference and this adds a second, so it takes both RSA_free calls to destroy
  // the key. The getters in between read a live object only because of the extra reference.
  EXPECT_EQ(RSA_up_ref(r), 1);
  RSA_free(r);
  // Still usable after one release.
  EXPECT_EQ(RSA_get_version(r), 0);
  EXPECT_EQ(RSA_get_method(r), RSA_PKCS1_builtin_method());
  RSA_free(r);
}

TEST_F(RsaKeyTest, BuiltinMethodAndFlags) {
  const RSA_METHOD* m = RSA_PKCS1_builtin_method();
  EXPECT_STREQ(RSA_meth_get0_name(m), "Tessrel PKCS#1 RSA");
  EXPECT_EQ(RSA_meth_get_flags(m), RSA_FLAG_NON_FIPS_ALLOW);
  EXPECT_EQ(RSA_meth_get_bn_mod_exp(m), &BN_mod_exp_mont);
  EXPECT_EQ(RSA_meth_get_sign(m), nullptr);
  EXPECT_EQ(RSA_meth_get_keygen(m), nullptr);
  EXPECT_EQ(RSA_PKCS1_Tessrel(), m);
  EXPECT_EQ(RSA_null_method(), nullptr);
  EXPECT_EQ(RSA_flags(nullptr), 0);
  RsaPtr r(RSA_new());
  // The key's flags drop 0x400 and the built-in init adds the caching bits.
  EXPECT_EQ(RSA_test_flags(r.get(), 0xffff), RSA_FLAG_CACHE_PUBLIC | RSA_FLAG_CACHE_PRIVATE);
  // RSA_flags still shows the bit that the key's own flags lack, so it reports the method's flags,
  // while RSA_test_flags reports the key's.
  EXPECT_EQ(RSA_flags(r.get()), RSA_FLAG_NON_FIPS_ALLOW);
  RSA_set_flags(r.get(), RSA_FLAG_TYPE_RSASSAPSS);
  EXPECT_EQ(RSA_test_flags(r.get(), RSA_FLAG_TYPE_MASK), RSA_FLAG_TYPE_RSASSAPSS);
  RSA_clear_flags(r.get(), RSA_FLAG_TYPE_MASK);
  EXPECT_EQ(RSA_test_flags(r.get(), RSA_FLAG_TYPE_MASK), 0);
}

// The hooks receive nothing but the key, so they count in globals, which the test sets to zero
// before use.
int g_init_calls = 0;
int g_finish_calls = 0;
int counting_init(RSA*) { return ++g_init_calls, 1; }
int counting_finish(RSA*) { return ++g_finish_calls, 1; }
int failing_init(RSA*) { return 0; }

TEST_F(RsaKeyTest, MethodCopiesAndTheirHooks) {
  RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_builtin_method());
  ASSERT_NE(m, nullptr);
  // Compares pointers, not text: the copy has its own name string, which can then be replaced
  // without touching the built-in method.
  EXPECT_NE(RSA_meth_get0_name(m), RSA_meth_get0_name(RSA_PKCS1_builtin_method()));
  ASSERT_EQ(RSA_meth_set1_name(m, "counting"), 1);
  EXPECT_STREQ(RSA_meth_get0_name(m), "counting");
  ASSERT_EQ(RSA_meth_set_init(m, counting_init), 1);
  ASSERT_EQ(RSA_meth_set_finish(m, counting_finish), 1);
  g_init_calls = g_finish_calls = 0;
  RsaPtr r(RSA_new());
  ASSERT_EQ(RSA_set_method(r.get(), m), 1);
  // The key was created with the built-in method, so this single call comes from RSA_set_method.
  EXPECT_EQ(g_init_calls, 1);
  r.reset();
  EXPECT_EQ(g_finish_calls, 1);

  // A default method is used by keys made afterwards; init failing frees the key.
  RSA_set_default_method(m);
  RsaPtr r2(RSA_new());
  EXPECT_EQ(RSA_get_method(r2.get()), m);
  // A key points at its method, as the pointer comparison above shows, so r2 has to go while m
  // still exists.
  r2.reset();
  ASSERT_EQ(RSA_meth_set_init(m, failing_init), 1);
  ERR_clear_error();
  EXPECT_EQ(RSA_new(), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_INIT_FAIL));
  // Must come before RSA_meth_free, or later calls of RSA_new would start from a freed method.
  RSA_set_default_method(RSA_PKCS1_builtin_method());
  RSA_meth_free(m);
  ERR_clear_error();

  RSA_METHOD* fresh = RSA_meth_new("fresh", 7);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(RSA_meth_get_flags(fresh), 7);
  EXPECT_EQ(RSA_meth_get_pub_enc(fresh), nullptr);
  RSA_meth_free(fresh);
  RSA_meth_free(nullptr);
}

TEST_F(RsaKeyTest, Set0NeedsWhatTheKeyLacks) {
  RsaPtr r(RSA_new());
  EXPECT_EQ(RSA_set0_key(r.get(), nullptr, nullptr, nullptr), 0);
  BIGNUM* n = BN_new();
  BIGNUM* e = BN_new();
  // A toy key: 3233 = 61 * 53 and 17 * 2753 = 46801 = 15 * 3120 + 1, where 3120 = 60 * 52. It has
  // 12 bits and so takes 2 bytes.
  ASSERT_TRUE(BN_set_word(n, 3233) && BN_set_word(e, 17));
  EXPECT_EQ(RSA_set0_key(r.get(), n, nullptr, nullptr), 0);  // no e yet
  // The refused call above left n with the caller, which is why n can be passed again. From here
  // on the key owns n and e.
  ASSERT_EQ(RSA_set0_key(r.get(), n, e, nullptr), 1);
  BIGNUM* d = BN_new();
  ASSERT_TRUE(BN_set_word(d, 2753));
  ASSERT_EQ(RSA_set0_key(r.get(), nullptr, nullptr, d), 1);  // n and e are kept
  EXPECT_EQ(RSA_get0_n(r.get()), n);
  EXPECT_EQ(RSA_get0_d(r.get()), d);
  // The setter marks the caller's own BIGNUM, as BN_new does not set this flag.
  EXPECT_NE(BN_get_flags(d, BN_FLG_CONSTTIME), 0);
  EXPECT_EQ(RSA_set0_factors(r.get(), nullptr, nullptr), 0);
  EXPECT_EQ(RSA_set0_crt_params(r.get(), nullptr, nullptr, nullptr), 0);
  const BIGNUM *gn = nullptr, *ge = nullptr, *gd = nullptr;
  RSA_get0_key(r.get(), &gn, &ge, &gd);
  EXPECT_EQ(gn, n);
  EXPECT_EQ(ge, e);
  EXPECT_EQ(gd, d);
  EXPECT_EQ(RSA_bits(r.get()), 12);
  EXPECT_EQ(RSA_size(r.get()), 2);
  EXPECT_EQ(RSA_get_multi_prime_extra_count(r.get()), 0);
  const BIGNUM* primes[1] = {nullptr};
  EXPECT_EQ(RSA_get0_multi_prime_factors(r.get(), primes), 0);
}

TEST_F(RsaKeyTest, StrengthTable) {
  struct Row {
    int bits;
    int strength;
  };
  // The fixed sizes and the examples of SP 800-56B rev. 2 Appendix D's formula.
  constexpr Row kRows[] = {{2048, 112},  {3072, 128},    {4096, 152},    {6144, 176},
                           {7680, 192},  {8192, 200},    {15360, 256},   {512, 56},
                           {1024, 80},   {2000, 112},    {4000, 152},    {7681, 200},
                           {16384, 272}, {687736, 1192}, {687737, 1200}, {7, 0}};
  // The fixed sizes win over the formula: 7680 gives 192, but 7681 already gives 200. The results
  // are multiples of 8, and 687736 and 687737 lie on either side of one such step.
  for (const Row& row : kRows)
    EXPECT_EQ(tsrl_ifc_ffc_compute_security_bits(row.bits), row.strength) << row.bits;
  // The cap counts p and q too, so a 1024-bit key with three primes is exactly at its limit.
  EXPECT_EQ(tsrl_rsa_multip_cap(1023), 2);
  EXPECT_EQ(tsrl_rsa_multip_cap(1024), 3);
  EXPECT_EQ(tsrl_rsa_multip_cap(4096), 4);
  EXPECT_EQ(tsrl_rsa_multip_cap(8192), 5);
}

class RsaDerTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    key_ = generated_key(1024, 2, 0x4b1d);
    ASSERT_TRUE(key_);
  }
  void TearDown() override {
    key_.reset();
    OpenerTest::TearDown();
  }
  Bytes encode(const RSA* r, bool priv) {
    // A null pointer makes the encoder allocate the buffer, which must then be released here. A
    // failed encoding comes back as an empty vector.
    unsigned char* out = nullptr;
    int len = priv ? i2d_RSAPrivateKey(r, &out) : i2d_RSAPublicKey(r, &out);
    if (len <= 0) return {};
    Bytes b(out, out + len);
    CRYPTO_free(out, __FILE__, __LINE__);
    return b;
  }
  RsaPtr key_;
};

TEST_F(RsaDerTest, RoundTripsBothForms) {
  Bytes priv = encode(key_.get(), true);
  ASSERT_FALSE(priv.empty());
  RsaPtr back = private_key_der(priv);
  ASSERT_TRUE(back);
  EXPECT_EQ(BN_cmp(RSA_get0_n(back.get()), RSA_get0_n(key_.get())), 0);
  EXPECT_EQ(BN_cmp(RSA_get0_iqmp(back.get()), RSA_get0_iqmp(key_.get())), 0);
  // Comparing the whole encoding covers the fields that the two BN_cmp checks leave out.
  EXPECT_EQ(encode(back.get(), true), priv);
  EXPECT_EQ(RSA_check_key(back.get()), 1);
  Bytes pub = encode(key_.get(), false);
  const unsigned char* p = pub.data();
  RsaPtr pubkey(d2i_RSAPublicKey(nullptr, &p, static_cast<long>(pub.size())));
  ASSERT_TRUE(pubkey);
  // A successful decode moves the pointer past the bytes it used, here the entire input.
  EXPECT_EQ(p, pub.data() + pub.size());
  EXPECT_EQ(RSA_get0_d(pubkey.get()), nullptr);
  RsaPtr dup(RSAPrivateKey_dup(key_.get()));
  ASSERT_TRUE(dup);
  EXPECT_EQ(encode(dup.get(), true), priv);
  RsaPtr pdup(RSAPublicKey_dup(key_.get()));
  ASSERT_TRUE(pdup);
  EXPECT_EQ(encode(pdup.get(), false), pub);
}

TEST_F(RsaDerTest, TruncatedAtEveryByteIsRefused) {
  for (bool priv : {true, false}) {
    Bytes der = encode(key_.get(), priv);
    for (size_t len = 0; len < der.size(); ++len) {
      // Set again for each length, because the decoder may move it. Length 0 is the empty input.
      const unsigned char* p = der.data();
      RSA* r = priv ? d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(len))
                    : d2i_RSAPublicKey(nullptr, &p, static_cast<long>(len));
      EXPECT_EQ(r, nullptr) << (priv ? "private " : "public ") << len;
      RSA_free(r);
    }
    ERR_clear_error();
  }
}

TEST_F(RsaDerTest, RedundantLengthsAndVersionOneWithoutPrimesAreRefused) {
  Bytes pub = encode(key_.get(), false);
  // The outer length in long form with a leading zero octet is not DER.
  ASSERT_EQ(pub[1], 0x81);
  // Rewrites the header 30 81 LL as 30 82 00 LL: the same length, with one octet more than needed.
  Bytes redundant = {0x30, 0x82, 0x00};
  redundant.insert(redundant.end(), pub.begin() + 2, pub.end());
  const unsigned char* p = redundant.data();
  RSA* r = d2i_RSAPublicKey(nullptr, &p, static_cast<long>(redundant.size()));
  EXPECT_EQ(r, nullptr);
  RSA_free(r);
  EXPECT_EQ(p, redundant.data());
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_BAD_OBJECT_HEADER);
  // A version-1 key must carry other-prime infos.
  Bytes priv = encode(key_.get(), true);
  // Skips the SEQUENCE header: 30 82 and two length octets, or 30 81 and one. The version follows
  // as 02 01 00, so its value is two bytes further on, at index 6 for the longer header.
  size_t version_at = priv[1] == 0x82 ? 4 : 3;
  ASSERT_EQ(priv[version_at], 0x02);
  priv[version_at + 2] = 1;
  EXPECT_FALSE(private_key_der(priv));
  ERR_clear_error();
}

TEST_F(RsaDerTest, ThreePrimeKeyEncodesItsOtherPrimes) {
  RsaPtr three = generated_key(1024, 3, 0x3333);
  ASSERT_TRUE(three);
  EXPECT_EQ(RSA_get_version(three.get()), RSA_ASN1_VERSION_MULTI);
  Bytes der = encode(three.get(), true);
  RsaPtr back = private_key_der(der);
  ASSERT_TRUE(back);
  EXPECT_EQ(RSA_get_multi_prime_extra_count(back.get()), 1);
  EXPECT_EQ(RSA_check_key(back.get()), 1);
  EXPECT_EQ(encode(back.get(), true), der);
  // pp of the extra prime is p q.
  BnPtr pq(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_TRUE(BN_mul(pq.get(), RSA_get0_p(back.get()), RSA_get0_q(back.get()), ctx));
  BN_CTX_free(ctx);
  // The encoding carries only r, d and t for an extra prime, so this pp was computed again while
  // decoding.
  EXPECT_EQ(
      BN_cmp(back->prime_infos ? tsrl::sk_value(back->prime_infos, 0)->pp : nullptr, pq.get()), 0);
  EXPECT_EQ(RSA_security_bits(back.get()), 80);
}

}  // namespace
}  // namespace tsrl::test::rsa
