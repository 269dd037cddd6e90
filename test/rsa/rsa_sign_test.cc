// Signature encodings: the DigestInfo table's limits, MD5+SHA-1, recovery, wrong lengths, the
// PSS salt-length conventions and the OCTET STRING form.
#include <gtest/gtest.h>

#include <cstring>

#include "rsa_support.h"

namespace tsrl::test::rsa {
namespace {

// Holds a 1024-bit two-prime key grown from a fixed seed, so the same key comes back on each run
// and num_ is 128. Tests sign and verify with that key unless they need another size.
class RsaSignTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    key_ = generated_key(1024, 2, 0x5167);
    ASSERT_TRUE(key_);
    num_ = RSA_size(key_.get());
    ERR_clear_error();
  }
  void TearDown() override {
    // gtest destroys fixture members after TearDown, so without this the key would outlive the
    // base teardown.
    key_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  RsaPtr key_;
  int num_ = 0;
};

// What must fit into 64 bytes is the DigestInfo plus 11 bytes of PKCS#1 v1.5 padding. SHA-256
// needs 19 + 32 + 11 = 62 and signs; SHA-512 needs 19 + 64 + 11 = 94 and is refused.
TEST_F(RsaSignTest, DigestInfoSizesOnA512BitKey) {
  RsaPtr small = generated_key(512, 2, 0x512);
  ASSERT_TRUE(small);
  Bytes sha256(32, 1), sha512(64, 2), sig(64);
  unsigned int siglen = 0;
  EXPECT_EQ(RSA_sign(672, sha256.data(), 32, sig.data(), &siglen, small.get()), 1);
  EXPECT_EQ(siglen, 64u);
  EXPECT_EQ(RSA_verify(672, sha256.data(), 32, sig.data(), siglen, small.get()), 1);
  EXPECT_EQ(RSA_sign(674, sha512.data(), 64, sig.data(), &siglen, small.get()), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
  // 0 and 6 fail for different reasons: the first counts as no known algorithm, the second as one
  // without a digest identifier.
  EXPECT_EQ(RSA_sign(0, sha256.data(), 32, sig.data(), &siglen, small.get()), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_UNKNOWN_ALGORITHM_TYPE);
  EXPECT_EQ(RSA_sign(6, sha256.data(), 32, sig.data(), &siglen, small.get()), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD);
}

TEST_F(RsaSignTest, Md5Sha1AndRecovery) {
  Bytes both(36, 0x36), sig(num_), rec(64);
  unsigned int siglen = 0;
  // The joined digest is 16 + 20 = 36 bytes, so 35 is refused.
  EXPECT_EQ(RSA_sign(114, both.data(), 35, sig.data(), &siglen, key_.get()), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_INVALID_MESSAGE_LENGTH);
  ASSERT_EQ(RSA_sign(114, both.data(), 36, sig.data(), &siglen, key_.get()), 1);
  EXPECT_EQ(RSA_verify(114, both.data(), 36, sig.data(), siglen, key_.get()), 1);
  size_t rec_len = 0;
  // Recovery mode: with no digest to compare, the function writes the one found in the signature
  // to rec and its length to rec_len.
  ASSERT_EQ(tsrl_rsa_verify(114, nullptr, 0, rec.data(), &rec_len, sig.data(), siglen, key_.get()),
            1);
  EXPECT_EQ(rec_len, 36u);
  both[0] ^= 1;
  EXPECT_EQ(RSA_verify(114, both.data(), 36, sig.data(), siglen, key_.get()), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_BAD_SIGNATURE);

  Bytes sha1(20, 0x11);
  ASSERT_EQ(RSA_sign(64, sha1.data(), 20, sig.data(), &siglen, key_.get()), 1);
  ASSERT_EQ(tsrl_rsa_verify(64, nullptr, 0, rec.data(), &rec_len, sig.data(), siglen, key_.get()),
            1);
  EXPECT_EQ(rec_len, 20u);
  EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 20), sha1);
  // A signature one byte short is refused before the operation.
  EXPECT_EQ(RSA_verify(64, sha1.data(), 20, sig.data(), siglen - 1, key_.get()), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_WRONG_SIGNATURE_LENGTH);
  // The right digest under another algorithm is not the same signature.
  EXPECT_EQ(RSA_verify(117, sha1.data(), 20, sig.data(), siglen, key_.get()), 0);
}

TEST_F(RsaSignTest, Mdc2BareOctetString) {
  // An old MDC2 signature over 04 10 || digest without a DigestInfo.
  Bytes block = {0x04, 0x10};
  Bytes digest(16, 0xd2);
  block.insert(block.end(), digest.begin(), digest.end());
  Bytes sig(num_), rec(16);
  // RSA_private_encrypt pads and signs the 18 bytes as they are, 2 of header and 16 of digest, so
  // no DigestInfo gets in.
  ASSERT_EQ(RSA_private_encrypt(18, block.data(), sig.data(), key_.get(), RSA_PKCS1_PADDING), num_);
  EXPECT_EQ(RSA_verify(95, digest.data(), 16, sig.data(), static_cast<unsigned>(num_), key_.get()),
            1);
  size_t len = 0;
  ASSERT_EQ(tsrl_rsa_verify(95, nullptr, 0, rec.data(), &len, sig.data(), static_cast<size_t>(num_),
                            key_.get()),
            1);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(rec, digest);
}

TEST_F(RsaSignTest, PssSaltLengths) {
  Md sha256("SHA2-256");
  Bytes mhash(32, 0x77), em(num_);
  struct Case {
    int sign_slen;
    int expect_slen;
  };
  // 1024 bits: emLen 128, the largest salt 128 - 32 - 2 = 94.
  constexpr Case kCases[] = {{-1, 32}, {-2, 94}, {-3, 94}, {-4, 32}, {0, 0}, {20, 20}};
  for (const Case& c : kCases) {
    // The encoder replaces a negative convention with the length it used, so a copy goes in: -1
    // becomes 32, the digest size; -2 and -3 become 94; -4 gives 32.
    int slen = c.sign_slen;
    ASSERT_EQ(tsrl_rsa_padding_add_PKCS1_PSS_mgf1(key_.get(), em.data(), mhash.data(), sha256.get(),
                                                  nullptr, &slen),
              1);
    EXPECT_EQ(slen, c.expect_slen) << c.sign_slen;
    EXPECT_EQ(em[static_cast<size_t>(num_) - 1], 0xbc);
    // AUTO goes in, and the length read back from the block comes out.
    int found = RSA_PSS_SALTLEN_AUTO;
    EXPECT_EQ(tsrl_rsa_verify_PKCS1_PSS_mgf1(key_.get(), mhash.data(), sha256.get(), nullptr,
                                             em.data(), &found),
              1);
    EXPECT_EQ(found, c.expect_slen);
    EXPECT_EQ(
        RSA_verify_PKCS1_PSS(key_.get(), mhash.data(), sha256.get(), em.data(), c.expect_slen), 1);
  }
  int slen = 32;
  ASSERT_EQ(tsrl_rsa_padding_add_PKCS1_PSS_mgf1(key_.get(), em.data(), mhash.data(), sha256.get(),
                                                nullptr, &slen),
            1);
  EXPECT_EQ(RSA_verify_PKCS1_PSS(key_.get(), mhash.data(), sha256.get(), em.data(), 20), 0);
  const char* data = nullptr;
  int flags = 0;
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error_data(&data, &flags)),
            RSA_R_SALT_LENGTH_CHECK_FAILED);
  // The error data carries both lengths as text, so a change to the wording of that message breaks
  // this test.
  EXPECT_STREQ(data, "expected: 20 retrieved: 32");
  EXPECT_EQ(RSA_verify_PKCS1_PSS(key_.get(), mhash.data(), sha256.get(), em.data(), -3), 0);
  // -5 lies outside the conventions -1 to -4 and is refused in verifying as well as in encoding.
  EXPECT_EQ(RSA_verify_PKCS1_PSS(key_.get(), mhash.data(), sha256.get(), em.data(), -5), 0);
  EXPECT_EQ(RSA_padding_add_PKCS1_PSS(key_.get(), em.data(), mhash.data(), sha256.get(), -5), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_SALT_LENGTH_CHECK_FAILED);
  // One past the largest salt: 95 + 32 + 2 = 129 exceeds the 128 bytes of the block.
  EXPECT_EQ(RSA_padding_add_PKCS1_PSS(key_.get(), em.data(), mhash.data(), sha256.get(), 95), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  // A damaged block.
  ASSERT_EQ(RSA_padding_add_PKCS1_PSS(key_.get(), em.data(), mhash.data(), sha256.get(), 32), 1);
  em[static_cast<size_t>(num_) - 1] = 0xbd;
  EXPECT_EQ(RSA_verify_PKCS1_PSS(key_.get(), mhash.data(), sha256.get(), em.data(), 32), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_LAST_OCTET_INVALID);
  em[static_cast<size_t>(num_) - 1] = 0xbc;
  // With a 1024-bit modulus the encoded message has 1023 bits, so the top bit of its first octet
  // must be clear. The trailer was put back first so that this is the sole damage.
  em[0] |= 0x80;
  EXPECT_EQ(RSA_verify_PKCS1_PSS(key_.get(), mhash.data(), sha256.get(), em.data(), 32), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_FIRST_OCTET_INVALID);
  em[0] &= 0x7f;
  // Octet 40 lies in the 95 masked bytes ahead of the hash. Unmasked, it falls among the 62 zero
  // octets before the 01 and the 32-byte salt, so the flipped bit breaks the padding there.
  em[40] ^= 1;
  EXPECT_EQ(RSA_verify_PKCS1_PSS(key_.get(), mhash.data(), sha256.get(), em.data(), 32), 0);
}

TEST_F(RsaSignTest, PssLeadingZeroWhenTheTopByteIsFull) {
  // 1025 bits: emBits 1024, a multiple of 8, so the block starts with 00.
  RsaPtr odd = generated_key(1025, 2, 0x1025);
  ASSERT_TRUE(odd);
  ASSERT_EQ(RSA_bits(odd.get()), 1025);
  Md sha256("SHA2-256");
  // RSA_size is 129 here while the encoded message takes 128 bytes; the extra one is the zero in
  // front.
  Bytes mhash(32, 3), em(static_cast<size_t>(RSA_size(odd.get())));
  ASSERT_EQ(RSA_padding_add_PKCS1_PSS(odd.get(), em.data(), mhash.data(), sha256.get(), -1), 1);
  EXPECT_EQ(em[0], 0);
  EXPECT_EQ(RSA_verify_PKCS1_PSS(odd.get(), mhash.data(), sha256.get(), em.data(), -1), 1);
}

TEST_F(RsaSignTest, OctetStringForm) {
  Bytes data = {'o', 'c', 't', 'e', 't'}, sig(num_);
  unsigned int siglen = 0;
  ASSERT_EQ(RSA_sign_ASN1_OCTET_STRING(0, data.data(), 5, sig.data(), &siglen, key_.get()), 1);
  EXPECT_EQ(RSA_verify_ASN1_OCTET_STRING(0, data.data(), 5, sig.data(), siglen, key_.get()), 1);
  EXPECT_EQ(RSA_verify_ASN1_OCTET_STRING(0, data.data(), 4, sig.data(), siglen, key_.get()), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_BAD_SIGNATURE);
  EXPECT_EQ(RSA_verify_ASN1_OCTET_STRING(0, data.data(), 5, sig.data(), siglen - 1, key_.get()), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_WRONG_SIGNATURE_LENGTH);
  // 116 bytes plus 2 of OCTET STRING header make 118, one more than the 128 - 11 = 117 that fit.
  Bytes big(static_cast<size_t>(num_) - 12, 1);
  EXPECT_EQ(RSA_sign_ASN1_OCTET_STRING(0, big.data(), static_cast<unsigned>(big.size()), sig.data(),
                                       &siglen, key_.get()),
            0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
}

}  // namespace
}  // namespace tsrl::test::rsa
