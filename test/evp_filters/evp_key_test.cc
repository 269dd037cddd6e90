// The password prompt through the host requester (recording back end) and the edge cases of
// EVP_BytesToKey: the size query, a missing key or IV buffer, counts and salts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/fake.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::to_hex;

class PwPrompt : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    host::fake::record_requesters(1);
  }
  void TearDown() override {
    host::fake::reset_requesters();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(PwPrompt, DefaultPromptIsCutAt79Characters) {
  EXPECT_EQ(EVP_get_pw_prompt(), nullptr);
  const std::string longer(100, 'p');
  EVP_set_pw_prompt(longer.c_str());
  ASSERT_NE(EVP_get_pw_prompt(), nullptr);
  EXPECT_EQ(std::string(EVP_get_pw_prompt()), longer.substr(0, 79));
  // The default prompt is the one the requester shows when the caller gives none.
  host::fake::type_into_requesters({"hunter2"});
  char buf[64] = {};
  EXPECT_EQ(EVP_read_pw_string(buf, sizeof(buf) - 1, nullptr, 0), 0);
  EXPECT_STREQ(buf, "hunter2");
  const auto shown = host::fake::requesters_shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].body.find(longer.substr(0, 79)), std::string::npos);
  EXPECT_EQ(shown[0].body.find(longer.substr(0, 80)), std::string::npos);
  EVP_set_pw_prompt(nullptr);
  EXPECT_EQ(EVP_get_pw_prompt(), nullptr);
}

TEST_F(PwPrompt, VerifiedReadsAndMinimumLength) {
  char buf[64] = {};
  host::fake::type_into_requesters({"same words", "same words"});
  EXPECT_EQ(EVP_read_pw_string(buf, sizeof(buf) - 1, "Pass:", 1), 0);
  EXPECT_STREQ(buf, "same words");

  host::fake::type_into_requesters({"first", "second"});
  EXPECT_LT(EVP_read_pw_string(buf, sizeof(buf) - 1, "Pass:", 1), 0);
  ERR_clear_error();

  host::fake::type_into_requesters({"abc"});
  EXPECT_LT(EVP_read_pw_string_min(buf, 4, sizeof(buf) - 1, "Pass:", 0), 0);
  ERR_clear_error();
  host::fake::type_into_requesters({"abcd"});
  EXPECT_EQ(EVP_read_pw_string_min(buf, 4, sizeof(buf) - 1, "Pass:", 0), 0);
  EXPECT_STREQ(buf, "abcd");
}

TEST_F(PwPrompt, LengthAbove8191IsLimited) {
  std::string buf(9001, '\0');
  host::fake::type_into_requesters({std::string(9000, 'a')});
  EXPECT_EQ(EVP_read_pw_string(buf.data(), 9000, "Pass:", 0), 0);
  EXPECT_EQ(std::strlen(buf.c_str()), 8191u);
}

class BytesToKey : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static constexpr unsigned char kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static const unsigned char* data() { return reinterpret_cast<const unsigned char*>("secret"); }
};

TEST_F(BytesToKey, SizeQueryAndMissingBuffers) {
  unsigned char key[32];
  unsigned char iv[16];
  std::memset(key, 0xAA, sizeof(key));
  std::memset(iv, 0xAA, sizeof(iv));
  EXPECT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), kSalt, nullptr, 0, 1, key, iv), 32);
  EXPECT_EQ(key[0], 0xAA);
  EXPECT_EQ(iv[0], 0xAA);
  // Without a key buffer the IV still comes from the bytes after the key.
  unsigned char key2[32];
  unsigned char iv2[16];
  ASSERT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), kSalt, data(), 6, 1, key2, iv2), 32);
  ASSERT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), kSalt, data(), 6, 1, nullptr, iv), 32);
  EXPECT_EQ(to_hex(iv, 16), to_hex(iv2, 16));
  // A cipher without IV gets only key bytes.
  ASSERT_EQ(EVP_BytesToKey(EVP_rc4(), EVP_md5(), kSalt, data(), 6, 1, key, nullptr), 16);
  EXPECT_EQ(to_hex(key, 16), to_hex(key2, 16));
}

TEST_F(BytesToKey, CountsAndSalt) {
  unsigned char a[16];
  unsigned char b[16];
  ASSERT_EQ(EVP_BytesToKey(EVP_aes_128_ecb(), EVP_sha256(), kSalt, data(), 6, 1, a, nullptr), 16);
  ASSERT_EQ(EVP_BytesToKey(EVP_aes_128_ecb(), EVP_sha256(), kSalt, data(), 6, 2, b, nullptr), 16);
  EXPECT_NE(to_hex(a, 16), to_hex(b, 16));
  ASSERT_EQ(EVP_BytesToKey(EVP_aes_128_ecb(), EVP_sha256(), nullptr, data(), 6, 1, b, nullptr), 16);
  EXPECT_NE(to_hex(a, 16), to_hex(b, 16));
  // A count of 0 gives the one hash of a count of 1.
  unsigned char z[16];
  std::memset(z, 0, sizeof(z));
  ASSERT_EQ(EVP_BytesToKey(EVP_aes_128_ecb(), EVP_sha256(), kSalt, data(), 6, 0, z, nullptr), 16);
  EXPECT_EQ(to_hex(z, 16), to_hex(a, 16));
  // A negative count is refused: it would otherwise mean about 2^32 passes.
  for (int count : {-1, -2147483647 - 1}) {
    EXPECT_EQ(EVP_BytesToKey(EVP_aes_128_ecb(), EVP_sha256(), kSalt, data(), 6, count, b, nullptr),
              0)
        << count;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INVALID_VALUE);
    ERR_clear_error();
  }
}

}  // namespace
