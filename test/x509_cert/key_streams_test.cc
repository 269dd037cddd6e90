// Key formats through memory streams: what is written reads back to the same encoding, one
// object at a time, and a truncated stream reads nothing.
#include <gtest/gtest.h>

#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace tsrl::test {
namespace {

class KeyStreamTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

// An RSAPublicKey (RFC 8017 appendix A.1.1) with a 64-bit toy modulus and e = 65537.
RSA* toy_rsa() {
  RSA* r = RSA_new();
  const Bytes n = from_hex("c5a1b3d2e4f60789");
  const Bytes e = from_hex("010001");
  BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  EXPECT_EQ(RSA_set0_key(r, bn, be, nullptr), 1);
  return r;
}

TEST_F(KeyStreamTest, RsaPublicKeyTwiceInOneStream) {
  RSA* r = toy_rsa();
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(i2d_RSAPublicKey_bio(mem, r), 1);
  ASSERT_EQ(i2d_RSAPublicKey_bio(mem, r), 1);
  for (int i = 0; i < 2; ++i) {
    RSA* back = d2i_RSAPublicKey_bio(mem, nullptr);
    ASSERT_NE(back, nullptr) << i;
    EXPECT_EQ(BN_cmp(RSA_get0_n(back), RSA_get0_n(r)), 0);
    EXPECT_EQ(BN_cmp(RSA_get0_e(back), RSA_get0_e(r)), 0);
    RSA_free(back);
  }
  EXPECT_EQ(d2i_RSAPublicKey_bio(mem, nullptr), nullptr);
  BIO_free(mem);
  RSA_free(r);
}

TEST_F(KeyStreamTest, PrivateKeyInfoAndTruncation) {
  // PrivateKeyInfo { 0, { id-ecPublicKey }, OCTET STRING 04 01 07 }, typed by hand (RFC 5208).
  const Bytes der = from_hex("3013020100300906072a8648ce3d02010403040107");
  BIO* mem = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO_bio(mem, nullptr);
  ASSERT_NE(p8, nullptr);
  BIO_free(mem);
  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_EQ(i2d_PKCS8_PRIV_KEY_INFO_bio(out, p8), 1);
  Bytes written(64);
  const int len = BIO_read(out, written.data(), static_cast<int>(written.size()));
  ASSERT_GT(len, 0);
  written.resize(static_cast<size_t>(len));
  EXPECT_EQ(written, der);
  BIO_free(out);
  PKCS8_PRIV_KEY_INFO_free(p8);
  const Bytes cut(der.begin(), der.end() - 1);
  mem = BIO_new_mem_buf(cut.data(), static_cast<int>(cut.size()));
  EXPECT_EQ(d2i_PKCS8_PRIV_KEY_INFO_bio(mem, nullptr), nullptr);
  BIO_free(mem);
}

}  // namespace
}  // namespace tsrl::test
