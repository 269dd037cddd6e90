// RSA key identifiers and RSASSA-PSS-params against encodings typed from RFC 8017 appendix
// A.2.3 and RFC 4055, and read back through the key's parameter decoder.
#include <string>

#include "der_algid_support.h"
#include "internal/der_algid.h"
#include "internal/rsa.h"
#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// Writes RSASSA-PSS-params and RSA key identifiers from RSA_PSS_PARAMS_INT values, compares them
// with typed hex, and checks which values are refused. The helpers params and algid wrap the two
// writers in write_der, so each encoding is also checked against the counting writer. The last
// test closes the loop by decoding written identifiers into a fresh key and comparing the fields.
class DerRsaPss : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

// A tag of -1 leaves the SEQUENCE bare; 0 or above wraps it in that context tag.
std::optional<Bytes> params(RSA_PSS_PARAMS_INT p, int tag = -1) {
  return write_der([&](WPACKET* w) { return tsrl_DER_w_RSASSA_PSS_params(w, tag, &p); });
}
std::optional<Bytes> algid(int type, RSA_PSS_PARAMS_INT p) {
  return write_der([&](WPACKET* w) { return tsrl_DER_w_algid_RSA_PSS(w, -1, type, &p); });
}

// The length 0x34 = 52 is the sum of [0] hash (17), [1] mask generation (30) and [2] salt (5).
// There is no [3], because trailer field 1 is the default and DER leaves defaults out.
constexpr const char* kSha256Mgf1Sha256Salt32 =
    "3034A00F300D06096086480165030402010500A11C301A06092A864886F70D010108300D060960864801650304"
    "02010500A203020120";

TEST_F(DerRsaPss, TypedParameters) {
  struct Case {
    RSA_PSS_PARAMS_INT p;
    const char* der;
  };
  // The values are hash, mask generation function, its hash, salt length and trailer field. The
  // defaults are 64, 911, 64, 20 and 1. A salt of 0 differs from the default 20 and therefore has
  // to be written.
  const Case cases[] = {
      // Every value at its default: the SEQUENCE has no content.
      {{64, 911, 64, 20, 1}, "3000"},
      {{672, 911, 672, 32, 1}, kSha256Mgf1Sha256Salt32},
      {{64, 911, 64, 0, 1}, "3005A203020100"},
      // SHA-512 with the default MGF1 over SHA-1 and a salt of 64.
      {{674, 911, 64, 64, 1}, "3016A00F300D06096086480165030402030500A203020140"},
      // SHA-1 kept out, MGF1 over SHA-512/256, salt 300 (two content bytes).
      {{64, 911, 1095, 300, 1},
       "3024A11C301A06092A864886F70D010108300D06096086480165030402060500A2040202012C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    auto der = params(c.p);
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ(to_hex(*der, true), c.der);
  }
  auto tagged = params({672, 911, 672, 32, 1}, 2);
  ASSERT_TRUE(tagged.has_value());
  // 0x36 = 54 covers the 52 content bytes plus the two-byte header of the inner SEQUENCE.
  EXPECT_EQ(to_hex(*tagged, true), std::string("A236") + kSha256Mgf1Sha256Salt32);
}

TEST_F(DerRsaPss, UnwritableParametersAreRefused) {
  struct Case {
    const char* what;
    RSA_PSS_PARAMS_INT p;
    int reason;  // 0: refused without an RSA reason
  };
  // The all-zero value means "unrestricted". It has no encoding as parameters, although the key
  // identifier writer accepts it and leaves the parameters out.
  const Case cases[] = {
      {"unrestricted", {0, 0, 0, 0, 0}, 0},
      {"negative salt length", {672, 911, 672, -1, 1}, RSA_R_INVALID_SALT_LENGTH},
      {"trailer field 2", {672, 911, 672, 32, 2}, RSA_R_INVALID_TRAILER},
      {"SHA3-256 hash", {1097, 911, 672, 32, 1}, 0},
      {"mask generation other than MGF1", {672, 912, 672, 32, 1}, 0},
      {"MGF1 over MD5", {672, 911, 4, 32, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing first makes sure that the error peeked at below comes from this case.
    ERR_clear_error();
    EXPECT_FALSE(params(c.p).has_value());
    if (c.reason != 0) {
      EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_RSA);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
    }
  }
}

TEST_F(DerRsaPss, KeyTypeIdentifiers) {
  constexpr RSA_PSS_PARAMS_INT kNone = {0, 0, 0, 0, 0};
  // rsaEncryption without the NULL, and RSASSA-PSS without parameters when unrestricted.
  auto plain = algid(RSA_FLAG_TYPE_RSA, {672, 911, 672, 32, 1});
  // The restrictions passed in have no effect for the plain RSA type: the output ends after the
  // OBJECT IDENTIFIER.
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(to_hex(*plain, true), "300B06092A864886F70D010101");
  auto open = algid(RSA_FLAG_TYPE_RSASSAPSS, kNone);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(to_hex(*open, true), "300B06092A864886F70D01010A");
  auto restricted = algid(RSA_FLAG_TYPE_RSASSAPSS, {672, 911, 672, 32, 1});
  ASSERT_TRUE(restricted.has_value());
  // 0x41 = 65 is the 11-byte OBJECT IDENTIFIER plus the 54 bytes of parameters.
  EXPECT_EQ(to_hex(*restricted, true),
            std::string("304106092A864886F70D01010A") + kSha256Mgf1Sha256Salt32);
  // A type that is neither plain RSA nor RSASSA-PSS is refused.
  EXPECT_FALSE(algid(0x2000, kNone).has_value());

  // A key's own type and restrictions.
  RSA* key = RSA_new();
  ASSERT_NE(key, nullptr);
  // Reads the key's state at the time of each call, so k1 sees the new key and k2 the restricted
  // one.
  auto of_key = [&] {
    return write_der([&](WPACKET* w) { return tsrl_DER_w_algid_RSA(w, -1, key); });
  };
  auto k1 = of_key();
  ASSERT_TRUE(k1.has_value());
  EXPECT_EQ(to_hex(*k1, true), "300B06092A864886F70D010101");
  RSA_set_flags(key, RSA_FLAG_TYPE_RSASSAPSS);
  // The defaults go in before the salt length, as setting them afterwards would put 20 back. With
  // only the salt changed, the parameters hold nothing but [2].
  ASSERT_EQ(tsrl_rsa_pss_params_int_set_defaults(tsrl_rsa_get0_pss_params_int(key)), 1);
  ASSERT_EQ(tsrl_rsa_pss_params_int_set_saltlen(tsrl_rsa_get0_pss_params_int(key), 0), 1);
  auto k2 = of_key();
  ASSERT_TRUE(k2.has_value());
  EXPECT_EQ(to_hex(*k2, true), "301206092A864886F70D01010A3005A203020100");
  RSA_free(key);
}

// Every pair of allowed digests with a few salt lengths reads back to the same restrictions.
TEST_F(DerRsaPss, WrittenIdentifiersReadBack) {
  // Seven digests in both roles with five salt lengths make 245 round trips.
  constexpr int kNids[] = {64, 675, 672, 673, 674, 1094, 1095};
  for (int h : kNids) {
    for (int m : kNids) {
      // 20 is the default and is left out of the encoding, 0 has to be written, and 255 needs a
      // leading zero byte (00 FF) to stay positive.
      for (int salt : {0, 20, 32, 255, 4096}) {
        const RSA_PSS_PARAMS_INT p = {h, 911, m, salt, 1};
        SCOPED_TRACE(std::to_string(h) + " " + std::to_string(m) + " " + std::to_string(salt));
        auto der = algid(RSA_FLAG_TYPE_RSASSAPSS, p);
        ASSERT_TRUE(der.has_value());
        const unsigned char* q = der->data();
        X509_ALGOR* a = d2i_X509_ALGOR(nullptr, &q, static_cast<long>(der->size()));
        ASSERT_NE(a, nullptr);
        // d2i_X509_ALGOR moves q past what it read, so this shows that no bytes were left over.
        EXPECT_EQ(q, der->data() + der->size());
        RSA* key = RSA_new();
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(tsrl_rsa_param_decode(key, a), 1);
        // Points into the key, so the fields are compared before RSA_free.
        const RSA_PSS_PARAMS_INT* got = tsrl_rsa_get0_pss_params_int(key);
        EXPECT_EQ(got->hash_algorithm_nid, h);
        EXPECT_EQ(got->mask_gen_algorithm_nid, 911);
        EXPECT_EQ(got->mask_gen_hash_nid, m);
        EXPECT_EQ(got->salt_len, salt);
        // The trailer field is absent from these encodings, so the decoder has to supply the 1
        // itself.
        EXPECT_EQ(got->trailer_field, 1);
        RSA_free(key);
        X509_ALGOR_free(a);
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test
