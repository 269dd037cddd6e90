// Password forms: the BMP conversions both ways with their terminator rules and fall-backs,
// and the key derivation's distinction between a null and an empty password.
#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/pkcs12.h"

namespace {

using tsrl::test::from_hex;
using tsrl::test::to_hex;

class Pkcs12Strings : public tsrl::test::OpenerTest {};

std::string take(char* s, size_t n) {
  std::string r(s, n);
  CRYPTO_free(s, __FILE__, __LINE__);
  return r;
}

TEST_F(Pkcs12Strings, ToBmp) {
  struct Case {
    const char* in;
    int len;
    bool utf8;
    const char* bmp;
  } cases[] = {
      {"ab", -1, false,
       "0061006200"
       "00"},
      {"", 0, false, "0000"},
      {"\xC3\xA9", -1, true, "00e90000"},
      {"\xE9", -1, true, "00e90000"},  // not UTF-8: taken byte by byte
      {"\xF0\x9F\x98\x80", -1, true, "d83dde000000"},
      {"\xE9", -1, false, "00e90000"},
  };
  for (const Case& c : cases) {
    unsigned char* out = nullptr;
    int outlen = 0;
    unsigned char* r = c.utf8 ? TESSREL_utf82uni(c.in, c.len, &out, &outlen)
                              : TESSREL_asc2uni(c.in, c.len, &out, &outlen);
    ASSERT_NE(r, nullptr) << c.bmp;
    EXPECT_EQ(r, out);
    EXPECT_EQ(to_hex(tsrl::test::Bytes(out, out + outlen)), c.bmp);
    CRYPTO_free(out, __FILE__, __LINE__);
  }
  EXPECT_EQ(TESSREL_asc2uni(nullptr, 0, nullptr, nullptr), nullptr);
}

TEST_F(Pkcs12Strings, FromBmp) {
  // Only the last byte decides whether a terminator slot is added.
  const auto a = from_hex("00410100");
  char* s = TESSREL_uni2asc(a.data(), static_cast<int>(a.size()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(take(s, 2), std::string("A\0", 2));
  EXPECT_EQ(TESSREL_uni2asc(a.data(), 3), nullptr);

  const auto zh = from_hex("4e2d");
  s = TESSREL_uni2utf8(zh.data(), 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(take(s, 4), std::string("\xE4\xB8\xAD\0", 4));
  const auto term = from_hex("00410000");
  s = TESSREL_uni2utf8(term.data(), 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(take(s, 2), std::string("A\0", 2));
  // An unpaired surrogate falls back to the byte-wise form: the low bytes.
  const auto lone = from_hex("d83d");
  s = TESSREL_uni2utf8(lone.data(), 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(take(s, 2), std::string("\x3d\0", 2));
  const auto pair = from_hex("d83dde000000");
  s = TESSREL_uni2utf8(pair.data(), 6);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(take(s, 5), std::string("\xF0\x9F\x98\x80\0", 5));
}

TEST_F(Pkcs12Strings, NullAndEmptyPasswordsDeriveDifferentKeys) {
  unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char k_null[24], k_empty[24], k_uni[24];
  ASSERT_EQ(PKCS12_key_gen_utf8(nullptr, 0, salt, 8, PKCS12_KEY_ID, 1, 24, k_null, EVP_sha1()), 1);
  ASSERT_EQ(PKCS12_key_gen_utf8("", 0, salt, 8, PKCS12_KEY_ID, 1, 24, k_empty, EVP_sha1()), 1);
  EXPECT_NE(to_hex(tsrl::test::Bytes(k_null, k_null + 24)),
            to_hex(tsrl::test::Bytes(k_empty, k_empty + 24)));
  // The empty password is its terminator: the same key as the two BMP bytes 00 00.
  unsigned char bmp[2] = {0, 0};
  ASSERT_EQ(PKCS12_key_gen_uni(bmp, 2, salt, 8, PKCS12_KEY_ID, 1, 24, k_uni, EVP_sha1()), 1);
  EXPECT_EQ(to_hex(tsrl::test::Bytes(k_uni, k_uni + 24)),
            to_hex(tsrl::test::Bytes(k_empty, k_empty + 24)));
  EXPECT_EQ(PKCS12_key_gen_utf8("x", 1, salt, 8, PKCS12_KEY_ID, 1, 0, k_uni, EVP_sha1()), 0);
}

}  // namespace
