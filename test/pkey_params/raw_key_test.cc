// Raw keys (RFC 7748, RFC 8032) made by type number and by name, read back from provider keys
// and from their legacy twins; CMAC keys; the encoded public key of EC and X25519 keys.
#include <cstring>
#include <string>

#include "internal/evp_pkey.h"
#include "params_fixture.h"
#include "tessrel/ameth.h"
#include "tessrel/objects.h"

namespace pkeyparams {
namespace {

std::string raw(const EVP_PKEY* pk, bool priv) {
  size_t len = 0;
  auto get = priv ? EVP_PKEY_get_raw_private_key : EVP_PKEY_get_raw_public_key;
  if (get(pk, nullptr, &len) != 1) return "<none>";
  Bytes b(len);
  if (get(pk, b.data(), &len) != 1) return "<none>";
  b.resize(len);
  return tsrl::test::to_hex(b);
}

// The hex must be lower case, because it is compared as text with what raw() returns.
struct RawCase {
  const char* name;
  int type;
  const char* priv;
  const char* pub;
};

// In each row the name and the number must mean the same algorithm: the key made by name is also
// checked against the number.
const RawCase kRawCases[] = {
    {"X25519", EVP_PKEY_X25519, kX25519AlicePriv, kX25519AlicePub},
    {"X448", EVP_PKEY_X448, kX448AlicePriv, kX448AlicePub},
    {"ED25519", EVP_PKEY_ED25519, kEd25519Priv, kEd25519Pub},
};

TEST_F(ParamsTest, RawPrivateKeysByNumberAndByName) {
  for (const RawCase& c : kRawCases) {
    SCOPED_TRACE(c.name);
    const Bytes priv = tsrl::test::from_hex(c.priv);
    // Made without a library context, unlike the key below, which is made in the fixture's ctx_.
    EVP_PKEY* by_num = EVP_PKEY_new_raw_private_key(c.type, nullptr, priv.data(), priv.size());
    EVP_PKEY* by_name =
        EVP_PKEY_new_raw_private_key_ex(ctx_, c.name, nullptr, priv.data(), priv.size());
    ASSERT_NE(by_num, nullptr);
    ASSERT_NE(by_name, nullptr);
    // Checked first so that legacy_of() starts from a provider key and the loop below covers both
    // representations.
    EXPECT_TRUE(evp_pkey_is_provided(by_name));
    EVP_PKEY* legacy = legacy_of(by_name);
    ASSERT_NE(legacy, nullptr);
    for (EVP_PKEY* pk : {by_num, by_name, legacy}) {
      EXPECT_EQ(raw(pk, true), c.priv);
      // Only the private key was supplied, so a match here shows that the public half was derived
      // from it.
      EXPECT_EQ(raw(pk, false), c.pub);
      EXPECT_EQ(EVP_PKEY_get_id(pk), c.type);
    }
    EVP_PKEY_free(legacy);
    EVP_PKEY_free(by_name);
    EVP_PKEY_free(by_num);
  }
}

TEST_F(ParamsTest, RawKeyLengthsAndShortBuffers) {
  const Bytes priv = tsrl::test::from_hex(kX25519AlicePriv);
  EVP_PKEY* pk = EVP_PKEY_new_raw_private_key_ex(ctx_, "X25519", nullptr, priv.data(), priv.size());
  ASSERT_NE(pk, nullptr);
  EVP_PKEY* legacy = legacy_of(pk);
  ASSERT_NE(legacy, nullptr);
  // Both representations must follow the same length rules.
  for (EVP_PKEY* k : {pk, legacy}) {
    size_t len = 0;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(k, nullptr, &len), 1);
    EXPECT_EQ(len, 32u);
    unsigned char small[31];
    // The length argument works both ways: it carries the buffer's capacity in and the key's
    // length out. At 31 the buffer is one byte short of an X25519 key.
    len = sizeof(small);
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(k, small, &len), 0);
  }
  // A public key alone has no private half.
  const Bytes pub = tsrl::test::from_hex(kX25519BobPub);
  EVP_PKEY* pubkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), pub.size());
  ASSERT_NE(pubkey, nullptr);
  EXPECT_EQ(raw(pubkey, false), kX25519BobPub);
  EXPECT_EQ(raw(pubkey, true), "<none>");
  EVP_PKEY* pubkey2 =
      EVP_PKEY_new_raw_public_key_ex(ctx_, "X25519", nullptr, pub.data(), pub.size());
  ASSERT_NE(pubkey2, nullptr);
  // Made by number and by name from the same octets, the two keys must compare equal.
  EXPECT_EQ(EVP_PKEY_eq(pubkey, pubkey2), 1);
  // A wrong length is refused.
  ERR_clear_error();
  // These are the bytes that made a valid key above, so only the length of 31 can be the reason
  // for the refusal.
  EXPECT_EQ(EVP_PKEY_new_raw_private_key_ex(ctx_, "X25519", nullptr, priv.data(), 31), nullptr);
  EXPECT_EQ(last_reason(), EVP_R_KEY_SETUP_FAILED);
  // A key type without raw keys.
  Params params;
  // The prefix 04 marks an uncompressed point: 1 + 32 + 32 = 65 octets.
  params.utf8("group", "P-256").octets("pub", std::string("04") + kP256Ux + kP256Uy);
  // 0x04 selects the domain parameters, here the group, which the public point needs beside it.
  EVP_PKEY* ec = make("EC", kPub | 0x04, params);
  ASSERT_NE(ec, nullptr);
  EVP_PKEY* ec_legacy = legacy_of(ec);
  size_t len = 0;
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(ec_legacy, nullptr, &len), 0);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  EVP_PKEY_free(ec_legacy);
  EVP_PKEY_free(ec);
  EVP_PKEY_free(pubkey2);
  EVP_PKEY_free(pubkey);
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(pk);
}

// A legacy-only type: an application method for an object no provider knows.
int app_set_priv(EVP_PKEY* pk, const unsigned char* priv, size_t len) {
  // The key is a heap string holding the raw bytes, zeros included, since the length is given.
  // Once assigned it belongs to pk and is released by app_free; if the assign fails it is deleted
  // here.
  auto* key = new std::string(reinterpret_cast<const char*>(priv), len);
  if (EVP_PKEY_assign(pk, EVP_PKEY_get_id(pk), key) != 1) {
    delete key;
    return 0;
  }
  return 1;
}
// A null buffer asks for the length only. Otherwise *len is the capacity on entry, and a buffer
// that is too small fails before anything is copied.
int app_get_priv(const EVP_PKEY* pk, unsigned char* priv, size_t* len) {
  const auto* key = static_cast<const std::string*>(EVP_PKEY_get0(pk));
  if (priv != nullptr) {
    if (*len < key->size()) return 0;
    std::memcpy(priv, key->data(), key->size());
  }
  *len = key->size();
  return 1;
}
// Deleting null does nothing, so a key that was never given a string can be freed too.
void app_free(EVP_PKEY* pk) { delete static_cast<std::string*>(EVP_PKEY_get0(pk)); }

TEST_F(ParamsTest, TypeOnlyALegacyMethodKnowsFallsBackCleanly) {
  // OBJ_sn2nid gives 0 for an unknown short name, and both methods below need a real number to
  // register under.
  const int nid = OBJ_sn2nid("cryptopro");
  ASSERT_NE(nid, 0);
  // The operation method an application adds for the type; the key method knows raw keys.
  EVP_PKEY_METHOD* pm = EVP_PKEY_meth_new(nid, 0);
  ASSERT_NE(pm, nullptr);
  // From here the library's method list refers to pm, so it must be removed from the list before
  // it is freed at the end.
  ASSERT_EQ(EVP_PKEY_meth_add0(pm), 1);
  EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_asn1_new(nid, 0, "cryptopro", "application raw key");
  ASSERT_NE(m, nullptr);
  // Just the private setter and getter are installed; the public-key refusals below depend on
  // there being no public counterparts.
  EVP_PKEY_asn1_set_set_priv_key(m, app_set_priv);
  EVP_PKEY_asn1_set_get_priv_key(m, app_get_priv);
  EVP_PKEY_asn1_set_free(m, app_free);
  ASSERT_EQ(EVP_PKEY_asn1_add0(m), 1);
  const unsigned char secret[] = {1, 2, 3, 4, 5};
  ERR_clear_error();
  EVP_PKEY* pk =
      EVP_PKEY_new_raw_private_key_ex(ctx_, "cryptopro", nullptr, secret, sizeof(secret));
  ASSERT_NE(pk, nullptr);
  // An empty queue shows that trying the providers first left no stray error behind once the
  // legacy method had succeeded.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_TRUE(evp_pkey_is_legacy(pk));
  EXPECT_EQ(raw(pk, true), "0102030405");
  // The method's getter refuses a short buffer.
  unsigned char small[4];
  // Four bytes for a five-byte secret, which app_get_priv refuses.
  size_t len = sizeof(small);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_get_raw_private_key(pk, small, &len), 0);
  EXPECT_EQ(last_reason(), EVP_R_GET_RAW_KEY_FAILED);
  // The method has no public-key setter or getter.
  EXPECT_EQ(raw(pk, false), "<none>");
  // The reason comes from the failed getter call inside raw() just above, so no other library call
  // may come between them.
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_new_raw_public_key_ex(ctx_, "cryptopro", nullptr, secret, sizeof(secret)),
            nullptr);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  EVP_PKEY_free(pk);
  // Takes pm off the list, which makes the free below legal.
  ASSERT_EQ(EVP_PKEY_meth_remove(pm), 1);
  EVP_PKEY_meth_free(pm);
}

TEST_F(ParamsTest, CmacKey) {
  // SP 800-38B appendix D.1: the AES-128 key.
  const Bytes key = tsrl::test::from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  EVP_PKEY* pk = EVP_PKEY_new_CMAC_key(nullptr, key.data(), key.size(), EVP_aes_128_cbc());
  ASSERT_NE(pk, nullptr);
  // A CMAC key has no public half; its secret is read through the raw private-key getter.
  EXPECT_EQ(raw(pk, true), "2b7e151628aed2a6abf7158809cf4f3c");
  // Zero-filled, so the string comparison still has a terminated string if the getter fails.
  char cipher[32] = {};
  EXPECT_EQ(EVP_PKEY_get_utf8_string_param(pk, "cipher", cipher, sizeof(cipher), nullptr), 1);
  EXPECT_STREQ(cipher, "AES-128-CBC");
  EVP_PKEY_free(pk);
  ERR_clear_error();
  // Same key bytes but no cipher: the key can't be set up.
  EXPECT_EQ(EVP_PKEY_new_CMAC_key(nullptr, key.data(), key.size(), nullptr), nullptr);
  EXPECT_EQ(last_reason(), EVP_R_KEY_SETUP_FAILED);
}

std::string encoded(EVP_PKEY* pk) {
  unsigned char* p = nullptr;
  const size_t n = EVP_PKEY_get1_encoded_public_key(pk, &p);
  if (n == 0) return "<none>";
  const std::string s = tsrl::test::to_hex(p, n);
  CRYPTO_free(p, __FILE__, __LINE__);
  return s;
}

// SEC 1 section 2.3.3 octets of the RFC 6979 A.2.5 point, both ways, and set from the encoding.
TEST_F(ParamsTest, EncodedPublicKeys) {
  const std::string point = std::string("04") + kP256Ux + kP256Uy;
  Params params;
  params.utf8("group", "P-256").octets("pub", point);
  EVP_PKEY* ec = make("EC", kPub | 0x04, params);
  ASSERT_NE(ec, nullptr);
  EVP_PKEY* ec_legacy = legacy_of(ec);
  ASSERT_NE(ec_legacy, nullptr);
  EXPECT_EQ(encoded(ec), point);
  EXPECT_EQ(encoded(ec_legacy), point);
  // A domain-only key takes its public point from the encoding.
  Params domain;
  domain.utf8("group", "P-256");
  // Selecting 0x04 alone gives a key with a group and no point.
  EVP_PKEY* bare = make("EC", 0x04, domain);
  ASSERT_NE(bare, nullptr);
  // The vector holds 65 octets. The later call that claims 2^31 of them must therefore fail before
  // reading, as that length is far past the end of the buffer.
  const Bytes pt = tsrl::test::from_hex(point);
  ASSERT_EQ(EVP_PKEY_set1_encoded_public_key(bare, pt.data(), pt.size()), 1);
  // Equality with the key built from the same point shows that the encoding was taken in whole.
  EXPECT_EQ(EVP_PKEY_eq(bare, ec), 1);
  EVP_PKEY* bare_legacy = legacy_of(bare);
  ASSERT_NE(bare_legacy, nullptr);
  EXPECT_EQ(EVP_PKEY_set1_encoded_public_key(bare_legacy, pt.data(), pt.size()), 1);
  // The y coordinate is the last 32 octets of the encoding. It begins with 79, not 00, so the
  // minimal hex from bn() is as long as the constant.
  EXPECT_EQ(bn(bare_legacy, "qy"), kP256Uy);
  // A length past what the method's control can carry is refused before the call.
  EXPECT_EQ(EVP_PKEY_set1_encoded_public_key(bare_legacy, pt.data(), size_t{1} << 31), 0);
  // X25519: the encoding is the raw key.
  const Bytes pub = tsrl::test::from_hex(kX25519BobPub);
  EVP_PKEY* x = EVP_PKEY_new_raw_public_key_ex(ctx_, "X25519", nullptr, pub.data(), pub.size());
  ASSERT_NE(x, nullptr);
  EVP_PKEY* x_legacy = legacy_of(x);
  ASSERT_NE(x_legacy, nullptr);
  EXPECT_EQ(encoded(x), kX25519BobPub);
  EXPECT_EQ(encoded(x_legacy), kX25519BobPub);
  // Keys without a way to the encoding.
  EVP_PKEY* blank = EVP_PKEY_new();
  // A fresh EVP_PKEY has no type yet, so neither reading nor setting an encoding can work. The
  // null key below must fail in the same quiet way.
  EXPECT_EQ(encoded(blank), "<none>");
  EXPECT_EQ(EVP_PKEY_set1_encoded_public_key(blank, pt.data(), pt.size()), 0);
  EXPECT_EQ(encoded(nullptr), "<none>");
  EVP_PKEY_free(blank);
  EVP_PKEY_free(x_legacy);
  EVP_PKEY_free(x);
  EVP_PKEY_free(bare_legacy);
  EVP_PKEY_free(bare);
  EVP_PKEY_free(ec_legacy);
  EVP_PKEY_free(ec);
}

}  // namespace
}  // namespace pkeyparams
