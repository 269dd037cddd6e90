// The default signing digest and the signing-capability queries, for provider keys and their
// legacy twins.
#include <string>

#include "params_fixture.h"
#include "tessrel/objects.h"

namespace pkeyparams {
namespace {

// Builds one EC, DH, Ed25519 and X25519 key in SetUp, then asks each query about a key picked by
// type. Two of the tests repeat their questions on a twin from legacy_of, which the test frees
// itself, while the keys in keys_ belong to the fixture until TearDown.
class SignQueries : public ParamsTest {
 protected:
  void SetUp() override {
    ParamsTest::SetUp();
    Params ec;
    ec.utf8("group", "P-256").bn("priv", kP256Priv);
    ec.octets("pub", std::string("04") + kP256Ux + kP256Uy);
    keys_.push_back(make("EC", kAll, ec));
    Params dh;
    // With generator 2 and private value 0x2A = 42, the public value is 2^42: byte 04 followed by
    // five zero bytes.
    dh.utf8("group", "ffdhe2048").bn("priv", "2A").bn("pub", "040000000000");
    keys_.push_back(make("DH", kAll, dh));
    for (const char* type : {"ED25519", "X25519"}) {
      const Bytes priv = tsrl::test::from_hex(type[0] == 'E' ? kEd25519Priv : kX25519AlicePriv);
      keys_.push_back(
          EVP_PKEY_new_raw_private_key_ex(ctx_, type, nullptr, priv.data(), priv.size()));
    }
    // A fatal failure here keeps the test body from running, but TearDown still runs.
    for (EVP_PKEY* pk : keys_) ASSERT_NE(pk, nullptr);
  }
  void TearDown() override {
    for (EVP_PKEY* pk : keys_) EVP_PKEY_free(pk);
    ParamsTest::TearDown();
  }
  // The returned key is borrowed from keys_, so callers must not free it.
  EVP_PKEY* key(int type) {
    for (EVP_PKEY* pk : keys_)
      if (pk != nullptr && EVP_PKEY_get_base_id(pk) == type) return pk;
    ADD_FAILURE() << type;
    return nullptr;
  }
  std::vector<EVP_PKEY*> keys_;
};

TEST_F(SignQueries, DefaultDigestBothWays) {
  const int sha256 = OBJ_sn2nid("SHA256");
  // An unknown name also gives 0, so without this check the name comparisons below could match 0
  // with 0.
  ASSERT_NE(sha256, 0);
  EVP_PKEY* prov = key(EVP_PKEY_EC);
  EVP_PKEY* legacy = legacy_of(prov);
  ASSERT_NE(legacy, nullptr);
  for (EVP_PKEY* pk : {prov, legacy}) {
    int nid = 0;
    EXPECT_GT(EVP_PKEY_get_default_digest_nid(pk, &nid), 0);
    EXPECT_EQ(nid, sha256);
    char name[80] = {};
    EXPECT_GT(EVP_PKEY_get_default_digest_name(pk, name, sizeof(name)), 0);
    EXPECT_EQ(OBJ_sn2nid(name), sha256) << name;
  }
  // Ed25519 signs its message whole: an empty mandatory digest reads as "UNDEF".
  char name[80] = {};
  // The exact 2 matters: 1 would mean a digest that is only advised.
  EXPECT_EQ(EVP_PKEY_get_default_digest_name(key(EVP_PKEY_ED25519), name, sizeof(name)), 2);
  EXPECT_STREQ(name, "UNDEF");
  int nid = -1;
  EXPECT_EQ(EVP_PKEY_get_default_digest_nid(nullptr, &nid), 0);
  EVP_PKEY_free(legacy);
}

TEST_F(SignQueries, CanSign) {
  struct Case {
    int type;
    int can;
  };
  // DH and X25519 only agree on secrets, hence 0.
  constexpr Case cases[] = {
      {EVP_PKEY_EC, 1}, {EVP_PKEY_DH, 0}, {EVP_PKEY_ED25519, 1}, {EVP_PKEY_X25519, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EVP_PKEY* prov = key(c.type);
    EVP_PKEY* legacy = legacy_of(prov);
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(EVP_PKEY_can_sign(prov), c.can);
    EXPECT_EQ(EVP_PKEY_can_sign(legacy), c.can);
    EVP_PKEY_free(legacy);
  }
}

TEST_F(SignQueries, DigestSignSupportsDigest) {
  EVP_PKEY* ec = key(EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_digestsign_supports_digest(ec, ctx_, "SHA256", nullptr), 1);
  // Empties the queue so that the final check sees only what the two refused queries leave.
  ERR_clear_error();
  EXPECT_LE(EVP_PKEY_digestsign_supports_digest(ec, ctx_, "NO-SUCH-DIGEST", nullptr), 0);
  EXPECT_LE(EVP_PKEY_digestsign_supports_digest(key(EVP_PKEY_X25519), ctx_, "SHA256", nullptr), 0);
  // A trial start leaves no errors behind.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace pkeyparams
