// A pass phrase handed to the legacy PEM encryption by the caller comes with its length: a
// negative length is refused before the phrase is read or anything is written, and a zero
// length is an empty phrase that reads back.
#include <gtest/gtest.h>

#include <climits>

#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"

namespace {

class PemPassLength : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    EVP_PKEY_free(key_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  EVP_PKEY* key_ = nullptr;
};

TEST_F(PemPassLength, NegativeLengthIsRefusedAndZeroIsAnEmptyPhrase) {
  key_ = tsrl::test::cert_key_generate("EC", "P-256");
  ASSERT_NE(key_, nullptr);
  // The phrase is shorter than what a wrong length would have the key derivation read.
  static const char kPass[] = "pass";
  for (const int klen : {-5, -1, INT_MIN}) {
    SCOPED_TRACE(klen);
    BIO* out = BIO_new(BIO_s_mem());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(PEM_write_bio_PrivateKey_traditional(out, key_, EVP_aes_128_cbc(),
                                                   reinterpret_cast<const unsigned char*>(kPass),
                                                   klen, nullptr, nullptr),
              0);
    const unsigned long e = ERR_peek_error();
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_PEM);
    EXPECT_EQ(ERR_GET_REASON(e), ERR_R_PASSED_INVALID_ARGUMENT);
    EXPECT_EQ(BIO_pending(out), 0);
    BIO_free(out);
    ERR_clear_error();
  }

  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(PEM_write_bio_PrivateKey_traditional(out, key_, EVP_aes_128_cbc(),
                                                 reinterpret_cast<const unsigned char*>(kPass), 0,
                                                 nullptr, nullptr),
            1);
  pem_password_cb* empty = [](char*, int, int, void*) { return 0; };
  EVP_PKEY* back = PEM_read_bio_PrivateKey(out, nullptr, empty, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(back, key_), 1);
  EVP_PKEY_free(back);
  BIO_free(out);
}

}  // namespace
