// The DER encoders of keys with one allocation refused: a call either fails or gives the same
// structure as with every allocation granted, never another form of the key (PKCS#8 in place
// of the type-specific structure).
#include <gtest/gtest.h>

#include <string>

#include "support/alloc_sweep.h"
#include "support/bytes.h"
#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

struct KeyType {
  const char* type;
  const char* group;
};

class KeyEncodeSweep : public OpenerTest, public ::testing::WithParamInterface<KeyType> {
 protected:
  void TearDown() override {
    EVP_PKEY_free(key_);
    OpenerTest::TearDown();
  }
  EVP_PKEY* key_ = nullptr;
};

Bytes encoded(int (*i2d)(const EVP_PKEY*, unsigned char**), const EVP_PKEY* k, bool* ok) {
  unsigned char* der = nullptr;
  const int n = i2d(k, &der);
  *ok = n > 0;
  Bytes out = *ok ? Bytes(der, der + n) : Bytes();
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

TEST_P(KeyEncodeSweep, AFailedFormIsNotReplacedByAnother) {
  key_ = cert_key_generate(GetParam().type, GetParam().group);
  ASSERT_NE(key_, nullptr);
  struct Encoder {
    const char* name;
    int (*i2d)(const EVP_PKEY*, unsigned char**);
  };
  const Encoder encoders[] = {{"i2d_PrivateKey", i2d_PrivateKey}, {"i2d_PublicKey", i2d_PublicKey}};
  for (const Encoder& e : encoders) {
    SCOPED_TRACE(e.name);
    bool ok = false;
    const Bytes expected = encoded(e.i2d, key_, &ok);
    ASSERT_TRUE(ok);
    SweepOptions o;
    o.refuse = Refuse::kOnlyNth;
    // A refused block of a cache may be made up for; the result must still be the same.
    o.may_recover = true;
    // Some refused blocks record nothing: the memory sink's growth, for one.
    o.check_errors = errors_may_be_empty;
    alloc_sweep(
        [&] {
          bool done = false;
          const Bytes got = encoded(e.i2d, key_, &done);
          if (done) {
            EXPECT_EQ(got, expected);
          }
          return done;
        },
        o);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, KeyEncodeSweep,
                         ::testing::Values(KeyType{"RSA", ""}, KeyType{"EC", "P-256"}),
                         [](const ::testing::TestParamInfo<KeyType>& info) {
                           return std::string(info.param.type);
                         });

}  // namespace
}  // namespace tsrl::test
