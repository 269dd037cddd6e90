// The rest of the key object: the copy of every part (EC_KEY_dup) and the key pair derived
// from input keying material (RFC 9180 DeriveKeyPair), against the RFC 9180 test vectors.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/ec/ec_local.h"
#include "internal/ec_backend.h"
#include "internal/ec_kem.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::test {
namespace {

struct KeyFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
using Key = std::unique_ptr<EC_KEY, KeyFree>;

class EcKeyRestTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

int copy_calls = 0;
int counting_copy(EC_KEY*, const EC_KEY*) {
  ++copy_calls;
  return 1;
}

TEST_F(EcKeyRestTest, DupCopiesEveryPart) {
  Key src(EC_KEY_new_by_curve_name(OBJ_sn2nid("secp384r1")));
  ASSERT_TRUE(src);
  ASSERT_EQ(EC_KEY_generate_key(src.get()), 1);
  EC_KEY_set_conv_form(src.get(), POINT_CONVERSION_COMPRESSED);
  EC_KEY_set_enc_flags(src.get(), 0x2);
  EC_KEY_set_flags(src.get(), EC_FLAG_COFACTOR_ECDH);
  Key dup(EC_KEY_dup(src.get()));
  ASSERT_TRUE(dup);
  EXPECT_EQ(EC_GROUP_cmp(EC_KEY_get0_group(dup.get()), EC_KEY_get0_group(src.get()), nullptr), 0);
  EXPECT_NE(EC_KEY_get0_group(dup.get()), EC_KEY_get0_group(src.get()));
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(dup.get()), EC_KEY_get0_private_key(src.get())), 0);
  EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(src.get()), EC_KEY_get0_public_key(dup.get()),
                         EC_KEY_get0_public_key(src.get()), nullptr),
            0);
  EXPECT_EQ(EC_KEY_get_conv_form(dup.get()), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EC_KEY_get_enc_flags(dup.get()), 0x2u);
  EXPECT_EQ(EC_KEY_get_flags(dup.get()) & EC_FLAG_COFACTOR_ECDH, EC_FLAG_COFACTOR_ECDH);
  EXPECT_EQ(EC_KEY_check_key(dup.get()), 1);
  // The copy is independent: a new pair in the source leaves it as it was.
  ASSERT_EQ(EC_KEY_generate_key(src.get()), 1);
  EXPECT_NE(BN_cmp(EC_KEY_get0_private_key(dup.get()), EC_KEY_get0_private_key(src.get())), 0);
  EXPECT_EQ(EC_KEY_check_key(dup.get()), 1);

  // The key method's copy hook runs for a full copy.
  EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_Tessrel());
  EC_KEY_METHOD_set_init(m, nullptr, nullptr, counting_copy, nullptr, nullptr, nullptr);
  ASSERT_EQ(EC_KEY_set_method(src.get(), m), 1);
  copy_calls = 0;
  Key hooked(EC_KEY_dup(src.get()));
  ASSERT_TRUE(hooked);
  EXPECT_EQ(copy_calls, 1);
  EXPECT_EQ(EC_KEY_get_method(hooked.get()), m);
  // ... and refuses a copy without both halves of the pair.
  EXPECT_EQ(tsrl_ec_key_dup(src.get(), 0x84), nullptr);
  hooked.reset();
  src.reset();
  EC_KEY_METHOD_free(m);
  // A public point cannot be copied without the group.
  Key pub(EC_KEY_new_by_curve_name(OBJ_sn2nid("prime256v1")));
  ASSERT_EQ(EC_KEY_generate_key(pub.get()), 1);
  EXPECT_EQ(tsrl_ec_key_dup(pub.get(), 0x02), nullptr);
  EXPECT_EQ(EC_KEY_dup(nullptr), nullptr);
}

// RFC 9180 appendix A: ikmE and ikmR give skEm, skRm (and the public keys) for DHKEM(P-256)
// and DHKEM(P-521).
TEST_F(EcKeyRestTest, DhkemDerivationMatchesRfc9180) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/hpke/test-vectors.json", &error);
  ASSERT_TRUE(doc) << error;
  const struct {
    long kem_id;
    const char* curve;
  } kems[] = {{0x10, "prime256v1"}, {0x11, "secp384r1"}, {0x12, "secp521r1"}};
  int done[3] = {0, 0, 0};
  for (const json::Value& v : doc->array()) {
    for (size_t i = 0; i < 3; ++i) {
      if (v.integer("kem_id") != kems[i].kem_id) continue;
      Key key(EC_KEY_new_by_curve_name(OBJ_sn2nid(kems[i].curve)));
      ASSERT_TRUE(key);
      for (const char* who : {"E", "R"}) {
        const Bytes ikm = from_hex(v.str(std::string("ikm") + who));
        ASSERT_EQ(tsrl_ec_generate_key_dhkem(key.get(), ikm.data(), ikm.size()), 1);
        unsigned char sk[66];
        const size_t n = EC_KEY_priv2oct(key.get(), sk, sizeof sk);
        EXPECT_EQ(to_hex(sk, n), v.str(std::string("sk") + who + "m")) << kems[i].curve;
        unsigned char* pk = nullptr;
        const size_t pn = EC_KEY_key2buf(key.get(), POINT_CONVERSION_UNCOMPRESSED, &pk, nullptr);
        EXPECT_EQ(to_hex(pk, pn), v.str(std::string("pk") + who + "m")) << kems[i].curve;
        CRYPTO_free(pk, __FILE__, __LINE__);
      }
      ++done[i];
    }
  }
  // The file carries P-256 and P-521 (the RFC's appendix has no DHKEM(P-384) example).
  EXPECT_GT(done[0], 0);
  EXPECT_GT(done[2], 0);
}

TEST_F(EcKeyRestTest, DhkemRefusals) {
  Key key(EC_KEY_new_by_curve_name(OBJ_sn2nid("prime256v1")));
  ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
  const Bytes ikm(31, 0x42);
  // Fewer bytes than the suite's Nsecret: no scalar left, the point at infinity.
  EXPECT_EQ(tsrl_ec_generate_key_dhkem(key.get(), ikm.data(), ikm.size()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_INVALID_INPUT_LENGTH);
  EXPECT_EQ(EC_KEY_get0_private_key(key.get()), nullptr);
  EXPECT_EQ(
      EC_POINT_is_at_infinity(EC_KEY_get0_group(key.get()), EC_KEY_get0_public_key(key.get())), 1);
  // A curve without a DHKEM suite.
  Key k1(EC_KEY_new_by_curve_name(OBJ_sn2nid("secp256k1")));
  const Bytes long_ikm(64, 0x42);
  BIGNUM* d = BN_new();
  EXPECT_EQ(tsrl_ec_dhkem_derive_private(k1.get(), d, long_ikm.data(), long_ikm.size()), -2);
  EXPECT_EQ(tsrl_ec_generate_key_dhkem(k1.get(), long_ikm.data(), long_ikm.size()), 0);
  BN_free(d);
}

}  // namespace
}  // namespace tsrl::test
