// The calls by name that the interface headers make over slots of another form: a slot of
// another name, an argument-record pair, a by-pointer adapter, a 32-bit time slot, or a macro of
// the usual form. Each is called as a program calls it and must give the function's own result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "support/opener_fixture.h"

#define TESSREL_INTERFACE_POINTER g_wrapped
static struct TessrelIFace* g_wrapped = nullptr;
#include "tessrel/interface_calls.h"

namespace {

class InterfaceWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_wrapped = reinterpret_cast<TessrelIFace*>(opener_.main());
    const TessrelTagItem tags[] = {
        {TESSREL_TAG_ERRNO_PTR, reinterpret_cast<uintptr_t>(&task_errno_)},
        {TESSREL_TAG_DONE, 0},
    };
    ASSERT_EQ(g_wrapped->task_register(g_wrapped, tags), 0u);
  }
  void TearDown() override {
    ERR_clear_error();
    EXPECT_EQ(g_wrapped->task_release(g_wrapped), 0u);
  }

 private:
  tsrl::test::Opener opener_;
  int32_t task_errno_ = 0;
};

TEST_F(InterfaceWrappers, ParameterConstructorsReturnTheirRecord) {
  int i = 0;
  int64_t wide = 0;
  char text[8] = "abc";
  const TSRL_PARAM a = TSRL_PARAM_construct_int("i", &i);
  EXPECT_STREQ(a.key, "i");
  EXPECT_EQ(a.data_type, uint32_t{TSRL_PARAM_INTEGER});
  EXPECT_EQ(a.data, &i);
  EXPECT_EQ(a.data_size, sizeof i);
  EXPECT_EQ(a.return_size, TSRL_PARAM_UNMODIFIED);
  EXPECT_EQ(TSRL_PARAM_construct_int64("w", &wide).data_size, 8u);
  // A string's size 0 is the length of the string in the buffer.
  const TSRL_PARAM s = TSRL_PARAM_construct_utf8_string("s", text, 0);
  EXPECT_EQ(s.data_type, uint32_t{TSRL_PARAM_UTF8_STRING});
  EXPECT_EQ(s.data_size, 3u);
  const TSRL_PARAM end = TSRL_PARAM_construct_end();
  EXPECT_EQ(end.key, nullptr);
  EXPECT_EQ(end.data, nullptr);
  EXPECT_EQ(end.data_size, 0u);
}

TEST_F(InterfaceWrappers, TimeParametersHoldTheCallersTime) {
  // The record points at the caller's time_t, whatever its width: a value set through it fills
  // the whole variable and reads back, negative ones included.
  for (const time_t value : {time_t{5}, time_t{-86400}, time_t{2147483647}}) {
    time_t t = -1;
    TSRL_PARAM p[2] = {TSRL_PARAM_construct_time_t("t", &t), TSRL_PARAM_construct_end()};
    ASSERT_EQ(TSRL_PARAM_set_time_t(&p[0], value), 1);
    EXPECT_EQ(t, value);
    time_t back = 0;
    ASSERT_EQ(TSRL_PARAM_get_time_t(&p[0], &back), 1);
    EXPECT_EQ(back, value);
  }
  // A failed read leaves the caller's time alone.
  char text[] = "x";
  const TSRL_PARAM s = TSRL_PARAM_construct_utf8_string("s", text, 0);
  time_t untouched = 77;
  EXPECT_EQ(TSRL_PARAM_get_time_t(&s, &untouched), 0);
  EXPECT_EQ(untouched, 77);
}

TEST_F(InterfaceWrappers, TimesByAddressCrossAs32BitCounts) {
  // 2000-02-29 00:00:00 UTC.
  const time_t leap_day = 951782400;
  struct tm tm {};
  ASSERT_EQ(TESSREL_gmtime(&leap_day, &tm), &tm);
  EXPECT_EQ(tm.tm_year, 100);
  EXPECT_EQ(tm.tm_mon, 1);
  EXPECT_EQ(tm.tm_mday, 29);
  ASN1_TIME* s = ASN1_TIME_new();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ASN1_TIME_set_string(s, "20000229000000Z"), 1);
  time_t later = leap_day + 1;
  time_t earlier = leap_day - 1;
  EXPECT_EQ(X509_cmp_time(s, &later), -1);
  EXPECT_EQ(X509_cmp_time(s, &earlier), 1);
  time_t epoch = 0;
  ASSERT_EQ(X509_time_adj_ex(s, 1, 60, &epoch), s);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(s, 86460), 0);
  time_t base = leap_day;
  ASSERT_EQ(X509_time_adj(s, -60, &base), s);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(s, leap_day - 60), 0);
  if constexpr (sizeof(time_t) > sizeof(TessrelTime32)) {
    // A time the platform's count cannot hold fails with the reason, before the slot.
    time_t far = time_t{1} << 40;
    EXPECT_EQ(X509_cmp_time(s, &far), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_ILLEGAL_TIME_VALUE);
    EXPECT_EQ(X509_time_adj(s, 0, &far), nullptr);
    EXPECT_EQ(TESSREL_gmtime(&far, &tm), nullptr);
    ERR_clear_error();
  }
  ASN1_TIME_free(s);
}

TEST_F(InterfaceWrappers, ScryptRunsThroughItsArgumentRecord) {
  // RFC 7914 section 12, the second vector: the salt length travels in the record.
  static const unsigned char kExpected[64] = {
      0xfd, 0xba, 0xbe, 0x1c, 0x9d, 0x34, 0x72, 0x00, 0x78, 0x56, 0xe7, 0x19, 0x0d,
      0x01, 0xe9, 0xfe, 0x7c, 0x6a, 0xd7, 0xcb, 0xc8, 0x23, 0x78, 0x30, 0xe7, 0x73,
      0x76, 0x63, 0x4b, 0x37, 0x31, 0x62, 0x2e, 0xaf, 0x30, 0xd9, 0x2e, 0x22, 0xa3,
      0x88, 0x6f, 0xf1, 0x09, 0x27, 0x9d, 0x98, 0x30, 0xda, 0xc7, 0x27, 0xaf, 0xb9,
      0x4a, 0x83, 0xee, 0x6d, 0x83, 0x60, 0xcb, 0xdf, 0xa2, 0xcc, 0x06, 0x40};
  unsigned char key[64] = {};
  const auto* salt = reinterpret_cast<const unsigned char*>("NaCl");
  ASSERT_EQ(
      EVP_PBE_scrypt_ex("password", 8, salt, 4, 1024, 8, 16, 0, key, sizeof key, nullptr, nullptr),
      1);
  EXPECT_EQ(std::memcmp(key, kExpected, sizeof key), 0);
}

TEST_F(InterfaceWrappers, PairsFailAsTheirFunctions) {
  // No key, no certificate and no further certificates: the builder's own refusal.
  EXPECT_EQ(PKCS12_create_ex2("pass", "name", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr,
                              nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_NE(ERR_peek_last_error(), 0ul);
}

TEST_F(InterfaceWrappers, HpkeSuitesTravelByValue) {
  // RFC 9180 section 7: DHKEM(X25519, HKDF-SHA256) encapsulates 32 bytes; AES-128-GCM adds a
  // 16-byte tag.
  const TSRL_HPKE_SUITE suite = {TSRL_HPKE_KEM_ID_X25519, TSRL_HPKE_KDF_ID_HKDF_SHA256,
                                 TSRL_HPKE_AEAD_ID_AES_GCM_128};
  EXPECT_EQ(TSRL_HPKE_suite_check(suite), 1);
  EXPECT_EQ(TSRL_HPKE_get_public_encap_size(suite), 32u);
  EXPECT_EQ(TSRL_HPKE_get_ciphertext_size(suite, 10), 26u);
  EXPECT_EQ(TSRL_HPKE_get_recommended_ikmelen(suite), 32u);
  TSRL_HPKE_SUITE unknown = suite;
  unknown.kem_id = 0x7777;
  EXPECT_EQ(TSRL_HPKE_suite_check(unknown), 0);
  ERR_clear_error();
  TSRL_HPKE_CTX* ctx =
      TSRL_HPKE_CTX_new(TSRL_HPKE_MODE_BASE, suite, TSRL_HPKE_ROLE_SENDER, nullptr, nullptr);
  EXPECT_NE(ctx, nullptr);
  TSRL_HPKE_CTX_free(ctx);
}

TEST_F(InterfaceWrappers, OtherNamesReachTheirSlots) {
  // A slot listed under another member name.
  ASN1_PCTX* pctx = ASN1_PCTX_new();
  ASSERT_NE(pctx, nullptr);
  ASN1_PCTX_set_name_flags(pctx, 0x15);
  ASN1_PCTX_set_string_flags(pctx, 0x2a);
  EXPECT_EQ(ASN1_PCTX_get_name_flags(pctx), 0x15ul);
  EXPECT_EQ(ASN1_PCTX_get_string_flags(pctx), 0x2aul);
  ASN1_PCTX_free(pctx);
  ASSERT_NE(EVP_null_cipher(), nullptr);
  EXPECT_EQ(EVP_CIPHER_get_nid(EVP_null_cipher()), NID_undef);
  // The same function as another's slot.
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  TESSREL_STACK* names = TESSREL_sk_new_null();
  ASSERT_NE(names, nullptr);
  SSL_CTX_set0_ca_names(ctx, names);
  EXPECT_EQ(SSL_CTX_get0_ca_names(ctx), names);
  EXPECT_EQ(SSL_CTX_get0_CA_list(ctx), names);
  SSL_CTX_free(ctx);
  EXPECT_EQ(PKCS7_ATTR_SIGN_it(), PKCS7_ATTR_SIGN());
  // A macro of the usual form: 17 mod 5 over the division.
  BN_CTX* bn_ctx = BN_CTX_new();
  BIGNUM* a = BN_new();
  BIGNUM* m = BN_new();
  BIGNUM* rem = BN_new();
  ASSERT_TRUE(bn_ctx && a && m && rem);
  ASSERT_EQ(BN_set_word(a, 17), 1);
  ASSERT_EQ(BN_set_word(m, 5), 1);
  ASSERT_EQ(BN_mod(rem, a, m, bn_ctx), 1);
  EXPECT_EQ(BN_get_word(rem), 2ul);
  BN_free(rem);
  BN_free(m);
  BN_free(a);
  BN_CTX_free(bn_ctx);
}

}  // namespace
