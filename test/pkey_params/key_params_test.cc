// A key's parameters read through the provider path and through the key-parameter translation
// of its legacy twin: the same numbers, taken from the standards that published the keys.
#include <cstring>
#include <string>
#include <vector>

#include "internal/ctrl_params_translate.h"
#include "internal/evp_pkey.h"
#include "params_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace pkeyparams {
namespace {

struct Expect {
  const char* name;
  std::string hex;  // the number, or "<none>" when the key has no such part
};

// Each parameter read from both keys as a number.
void expect_numbers(EVP_PKEY* prov, EVP_PKEY* legacy, const std::vector<Expect>& want) {
  for (const Expect& e : want) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(ParamsTest::bn(prov, e.name), e.hex);
    EXPECT_EQ(ParamsTest::bn(legacy, e.name), e.hex);
  }
}

// The default signing digest of a key, by NID and by name.
void expect_default_sha256(EVP_PKEY* pk) {
  const int sha256 = OBJ_sn2nid("SHA256");
  int nid = 0;
  EXPECT_GT(EVP_PKEY_get_default_digest_nid(pk, &nid), 0);
  EXPECT_EQ(nid, sha256);
  char name[80] = {};
  EXPECT_GT(EVP_PKEY_get_default_digest_name(pk, name, sizeof(name)), 0);
  EXPECT_EQ(OBJ_sn2nid(name), sha256) << name;
}

TEST_F(ParamsTest, RsaWycheproofKeyBothWays) {
  auto doc = standard_file("wycheproof/rsa_oaep_2048_sha256_mgf1sha256_test.json");
  if (!doc) GTEST_SKIP() << "no shared vectors";
  const json::Value k = *doc->find("testGroups")->array().front().find("privateKey");
  Params params;
  params.bn("n", k.str("modulus"))
      .bn("e", k.str("publicExponent"))
      .bn("d", k.str("privateExponent"));
  params.bn("rsa-factor1", k.str("prime1")).bn("rsa-factor2", k.str("prime2"));
  params.bn("rsa-exponent1", k.str("exponent1")).bn("rsa-exponent2", k.str("exponent2"));
  params.bn("rsa-coefficient1", k.str("coefficient"));
  EVP_PKEY* prov = make("RSA", kPriv | kPub, params);
  ASSERT_NE(prov, nullptr);
  EVP_PKEY* legacy = legacy_of(prov);
  ASSERT_NE(legacy, nullptr);
  ASSERT_TRUE(evp_pkey_is_legacy(legacy));
  expect_numbers(prov, legacy,
                 {{"n", num(k.str("modulus"))},
                  {"e", "010001"},
                  {"d", num(k.str("privateExponent"))},
                  {"rsa-factor1", num(k.str("prime1"))},
                  {"rsa-factor2", num(k.str("prime2"))},
                  {"rsa-exponent1", num(k.str("exponent1"))},
                  {"rsa-exponent2", num(k.str("exponent2"))},
                  {"rsa-coefficient1", num(k.str("coefficient"))},
                  {"rsa-factor3", "<none>"},
                  {"rsa-exponent3", "<none>"},
                  {"rsa-coefficient2", "<none>"}});
  // A number asked of the wrong key family is no value.
  EXPECT_EQ(bn(legacy, "p"), "<none>");
  EXPECT_EQ(bn(legacy, "priv"), "<none>");
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_KEY_TYPE);
  expect_default_sha256(prov);
  expect_default_sha256(legacy);
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(prov);
}

// An RSA key with one additional prime, made as a legacy object: the additional parts are served
// by the factor, exponent and coefficient entries past the first two.
TEST_F(ParamsTest, LegacyMultiPrimeRsaGivesItsAdditionalParts) {
  EVP_PKEY_CTX* gctx = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", "provider=default");
  ASSERT_NE(gctx, nullptr);
  size_t bits = 1024, primes = 3;
  const TSRL_PARAM gen[] = {TSRL_PARAM_construct_size_t("bits", &bits),
                            TSRL_PARAM_construct_size_t("primes", &primes),
                            TSRL_PARAM_construct_end()};
  EVP_PKEY* prov = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(gctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(gctx, gen), 1);
  ASSERT_EQ(EVP_PKEY_generate(gctx, &prov), 1);
  EVP_PKEY_CTX_free(gctx);
  EVP_PKEY* legacy = legacy_of(prov);
  ASSERT_NE(legacy, nullptr);
  const RSA* r = EVP_PKEY_get0_RSA(legacy);
  ASSERT_EQ(RSA_get_multi_prime_extra_count(r), 1);
  const BIGNUM* extra[1] = {};
  const BIGNUM* exps[1] = {};
  const BIGNUM* coeffs[1] = {};
  ASSERT_EQ(RSA_get0_multi_prime_factors(r, extra), 1);
  ASSERT_EQ(RSA_get0_multi_prime_crt_params(r, exps, coeffs), 1);
  auto hex = [](const BIGNUM* b) {
    Bytes v(static_cast<size_t>((BN_num_bits(b) + 7) / 8));
    (void)BN_bn2bin(b, v.data());
    return tsrl::test::to_hex(v);
  };
  std::vector<Expect> want = {{"rsa-factor3", hex(extra[0])},
                              {"rsa-exponent3", hex(exps[0])},
                              {"rsa-coefficient2", hex(coeffs[0])}};
  // Every row past the key's own primes is no value.
  std::vector<std::string> names;
  for (int i = 4; i <= 10; ++i) {
    names.push_back("rsa-factor" + std::to_string(i));
    names.push_back("rsa-exponent" + std::to_string(i));
    names.push_back("rsa-coefficient" + std::to_string(i - 1));
  }
  for (const std::string& name : names) want.push_back({name.c_str(), "<none>"});
  expect_numbers(prov, legacy, want);
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(prov);
}

TEST_F(ParamsTest, EcP256KeyBothWays) {
  Params params;
  params.utf8("group", "P-256").bn("priv", kP256Priv);
  params.octets("pub", std::string("04") + kP256Ux + kP256Uy);
  EVP_PKEY* prov = make("EC", kAll, params);
  ASSERT_NE(prov, nullptr);
  EVP_PKEY* legacy = legacy_of(prov);
  ASSERT_NE(legacy, nullptr);
  expect_numbers(prov, legacy, {{"priv", kP256Priv}, {"qx", kP256Ux}, {"qy", kP256Uy}});
  for (EVP_PKEY* pk : {prov, legacy}) {
    char group[32] = {};
    size_t len = 0;
    EXPECT_EQ(EVP_PKEY_get_group_name(pk, group, sizeof(group), &len), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(len, 10u);
    int explicit_params = -1;
    EXPECT_EQ(EVP_PKEY_get_int_param(pk, "decoded-from-explicit", &explicit_params), 1);
    EXPECT_EQ(explicit_params, 0);
    EXPECT_EQ(EVP_PKEY_get_ec_point_conv_form(pk), 4);
    EXPECT_EQ(EVP_PKEY_get_field_type(pk), 406);
  }
  // The legacy twin gives its point in the compressed form (y is odd: prefix 03).
  EXPECT_EQ(octets(legacy, "pub"), std::string("03") + kP256Ux);
  EXPECT_EQ(octets(prov, "pub"), std::string("04") + kP256Ux + kP256Uy);
  // The EC public point is octets only.
  EXPECT_EQ(bn(legacy, "pub"), "<none>");
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(prov);
}

// RFC 7919 ffdhe2048 with x = 42, so y = 2^42.
TEST_F(ParamsTest, DhNamedGroupKeyBothWays) {
  Params params;
  params.utf8("group", "ffdhe2048").bn("priv", "2A").bn("pub", "040000000000");
  EVP_PKEY* prov = make("DH", kAll, params);
  ASSERT_NE(prov, nullptr);
  EVP_PKEY* legacy = legacy_of(prov);
  ASSERT_NE(legacy, nullptr);
  const std::string p = bn(prov, "p");
  ASSERT_EQ(p.size(), 512u);
  EXPECT_EQ(p.substr(0, 16), "ffffffffffffffff");  // RFC 7919 appendix A.1
  expect_numbers(prov, legacy, {{"priv", "2a"}, {"pub", "040000000000"}, {"p", p}, {"g", "02"}});
  EXPECT_EQ(bn(legacy, "q"), bn(prov, "q"));
  char group[32] = {};
  EXPECT_EQ(EVP_PKEY_get_group_name(legacy, group, sizeof(group), nullptr), 1);
  EXPECT_STREQ(group, "ffdhe2048");
  // As octets, the public value is padded to the size of p.
  EXPECT_EQ(octets(legacy, "pub"), std::string(500, '0') + "040000000000");
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(prov);
}

// RFC 6979 appendix A.2.1: the 1024-bit DSA key.
TEST_F(ParamsTest, DsaKeyBothWays) {
  auto doc = standard_file("standards/rfc6979.json");
  if (!doc) GTEST_SKIP() << "no shared vectors";
  const json::Value& v = doc->find("vectors")->array().front();
  ASSERT_EQ(v.str("section"), "A.2.1");
  Params params;
  params.bn("p", v.str("p")).bn("q", v.str("q")).bn("g", v.str("g"));
  params.bn("priv", v.str("x")).bn("pub", v.str("y"));
  EVP_PKEY* prov = make("DSA", kAll, params);
  ASSERT_NE(prov, nullptr);
  EVP_PKEY* legacy = legacy_of(prov);
  ASSERT_NE(legacy, nullptr);
  expect_numbers(prov, legacy,
                 {{"p", num(v.str("p"))},
                  {"q", num(v.str("q"))},
                  {"g", num(v.str("g"))},
                  {"pub", num(v.str("y"))}});
  // The translation serves no DSA private value; the group of a DSA key is no name.
  EXPECT_EQ(bn(legacy, "priv"), "<none>");
  char group[32] = {};
  EXPECT_EQ(EVP_PKEY_get_group_name(legacy, group, sizeof(group), nullptr), 0);
  expect_default_sha256(prov);
  expect_default_sha256(legacy);
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(prov);
}

// X25519 and Ed25519 keys give their raw octets as parameters; the key table has no rows for
// them, so their legacy twins answer through the raw-key getters only.
TEST_F(ParamsTest, EcxKeyParameters) {
  struct Case {
    const char* type;
    const char* priv;
    const char* pub;
  };
  constexpr Case cases[] = {{"X25519", kX25519AlicePriv, kX25519AlicePub},
                            {"ED25519", kEd25519Priv, kEd25519Pub}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Params params;
    params.octets("priv", c.priv);
    EVP_PKEY* prov = make(c.type, kPriv | kPub, params);
    ASSERT_NE(prov, nullptr);
    EXPECT_EQ(octets(prov, "pub"), c.pub);
    EXPECT_EQ(octets(prov, "priv"), c.priv);
    EVP_PKEY* legacy = legacy_of(prov);
    ASSERT_NE(legacy, nullptr);
    ERR_clear_error();
    EXPECT_EQ(octets(legacy, "pub"), "<none>");
    EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_KEY_TYPE);
    EVP_PKEY_free(legacy);
    EVP_PKEY_free(prov);
  }
}

TEST_F(ParamsTest, UnknownParametersAndKeys) {
  Params params;
  params.utf8("group", "P-256").octets("pub", std::string("04") + kP256Ux + kP256Uy);
  EVP_PKEY* prov = make("EC", kPub | 0x04, params);
  ASSERT_NE(prov, nullptr);
  EVP_PKEY* legacy = legacy_of(prov);
  ASSERT_NE(legacy, nullptr);
  int v = 7;
  TSRL_PARAM unknown[] = {TSRL_PARAM_construct_int("no-such-parameter", &v),
                          TSRL_PARAM_construct_end()};
  ERR_clear_error();
  EXPECT_EQ(evp_pkey_get_params_by_translation(legacy, unknown), -2);
  EXPECT_EQ(EVP_PKEY_get_params(legacy, unknown), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(v, 7);
  // An empty array asks nothing and succeeds.
  TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(evp_pkey_get_params_by_translation(legacy, none), 1);
  EXPECT_EQ(evp_pkey_get_params_by_translation(legacy, nullptr), 1);
  // No private value in a public key.
  EXPECT_EQ(bn(legacy, "priv"), "<none>");
  // A blank key and a null key are invalid.
  EVP_PKEY* blank = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_get_params(blank, unknown), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_KEY);
  EXPECT_EQ(EVP_PKEY_get_params(nullptr, unknown), 0);
  EXPECT_EQ(EVP_PKEY_gettable_params(nullptr), nullptr);
  EXPECT_EQ(EVP_PKEY_gettable_params(legacy), nullptr);
  EXPECT_EQ(EVP_PKEY_settable_params(legacy), nullptr);
  EXPECT_NE(EVP_PKEY_gettable_params(prov), nullptr);
  EXPECT_EQ(EVP_PKEY_get_int_param(prov, nullptr, &v), 0);
  EXPECT_EQ(EVP_PKEY_get_bn_param(prov, "qx", nullptr), 0);
  EVP_PKEY_free(blank);
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(prov);
}

TEST_F(ParamsTest, Utf8GetterNeedsRoomForTheTerminator) {
  Params params;
  params.utf8("group", "P-256").octets("pub", std::string("04") + kP256Ux + kP256Uy);
  EVP_PKEY* prov = make("EC", kPub | 0x04, params);
  ASSERT_NE(prov, nullptr);
  EVP_PKEY* legacy = legacy_of(prov);
  ASSERT_NE(legacy, nullptr);
  for (EVP_PKEY* pk : {prov, legacy}) {
    char buf[11];
    std::memset(buf, 'x', sizeof(buf));
    size_t len = 0;
    // "prime256v1" is ten characters: a ten-byte buffer has no room for the zero.
    EXPECT_EQ(EVP_PKEY_get_utf8_string_param(pk, "group", buf, 10, &len), 0);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(EVP_PKEY_get_utf8_string_param(pk, "group", buf, 11, &len), 1);
    EXPECT_STREQ(buf, "prime256v1");
  }
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(prov);
}

// A number longer than the getter's first buffer is fetched again at its own size; the setter
// refuses one past the limit before the provider sees it.
TEST_F(ParamsTest, BigNumberLimits) {
  for (const int bytes : {2048, 2100}) {
    SCOPED_TRACE(bytes);
    BIGNUM* n = BN_new();
    BIGNUM* e = BN_new();
    ASSERT_EQ(BN_set_bit(n, bytes * 8 - 1), 1);
    ASSERT_EQ(BN_set_bit(n, 0), 1);
    ASSERT_EQ(BN_set_word(e, 65537), 1);
    RSA* r = RSA_new();
    ASSERT_EQ(RSA_set0_key(r, n, e, nullptr), 1);
    EVP_PKEY* pk = EVP_PKEY_new();
    ASSERT_EQ(EVP_PKEY_assign(pk, EVP_PKEY_RSA, r), 1);
    BIGNUM* got = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(pk, "n", &got), 1);
    EXPECT_EQ(BN_cmp(got, n), 0);
    BN_free(got);
    EVP_PKEY_free(pk);
  }
  Params params;
  params.utf8("group", "P-256").octets("pub", std::string("04") + kP256Ux + kP256Uy);
  EVP_PKEY* prov = make("EC", kPub | 0x04, params);
  ASSERT_NE(prov, nullptr);
  BIGNUM* big = BN_new();
  ASSERT_EQ(BN_set_bit(big, 2049 * 8 - 1), 1);
  const uint32_t dirty = prov->dirty_count;
  EXPECT_EQ(EVP_PKEY_set_bn_param(prov, "priv", big), 0);
  EXPECT_EQ(prov->dirty_count, dirty);
  ASSERT_EQ(BN_clear_bit(big, 2049 * 8 - 1), 1);
  ASSERT_EQ(BN_set_bit(big, 2048 * 8 - 1), 1);
  (void)EVP_PKEY_set_bn_param(prov, "priv", big);
  EXPECT_EQ(prov->dirty_count, dirty + 1);
  EXPECT_EQ(EVP_PKEY_set_bn_param(prov, nullptr, big), 0);
  EVP_PKEY* blank = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_set_bn_param(blank, "priv", big), 0);
  EVP_PKEY_free(blank);
  BN_free(big);
  EVP_PKEY_free(prov);
}

TEST_F(ParamsTest, SettersReachOnlyProviderKeys) {
  Params params;
  params.utf8("group", "P-256").octets("pub", std::string("04") + kP256Ux + kP256Uy);
  EVP_PKEY* prov = make("EC", kPub | 0x04, params);
  ASSERT_NE(prov, nullptr);
  EVP_PKEY* legacy = legacy_of(prov);
  ASSERT_NE(legacy, nullptr);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_set_int_param(legacy, "bits", 1), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_KEY);
  EXPECT_EQ(EVP_PKEY_set_utf8_string_param(nullptr, "group", "P-384"), 0);
  EXPECT_EQ(EVP_PKEY_set_int_param(prov, nullptr, 1), 0);
  // The dirty count rises whatever the provider makes of the value.
  uint32_t dirty = prov->dirty_count;
  (void)EVP_PKEY_set_int_param(prov, "no-such-parameter", 1);
  EXPECT_EQ(prov->dirty_count, dirty + 1);
  (void)EVP_PKEY_set_size_t_param(prov, "no-such-parameter", 1);
  EXPECT_EQ(prov->dirty_count, dirty + 2);
  EXPECT_EQ(EVP_PKEY_set_utf8_string_param(prov, "point-format", "compressed"), 1);
  EXPECT_EQ(EVP_PKEY_get_ec_point_conv_form(prov), 2);
  EVP_PKEY_free(legacy);
  EVP_PKEY_free(prov);
}

// The low-level object of a provider key follows the key: after a parameter changes, the cached
// copy is made again instead of answering with the old value.
TEST_F(ParamsTest, LegacyCopyFollowsParameterChanges) {
  Params params;
  params.utf8("group", "P-256").octets("pub", std::string("04") + kP256Ux + kP256Uy);
  EVP_PKEY* prov = make("EC", kPub | 0x04, params);
  ASSERT_NE(prov, nullptr);
  const EC_KEY* before = EVP_PKEY_get0_EC_KEY(prov);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(EC_KEY_get_conv_form(before), POINT_CONVERSION_UNCOMPRESSED);
  // Asked again without a change: the same copy.
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(prov), before);
  ASSERT_EQ(EVP_PKEY_set_utf8_string_param(prov, "point-format", "compressed"), 1);
  const EC_KEY* after = EVP_PKEY_get0_EC_KEY(prov);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(EC_KEY_get_conv_form(after), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(prov), after);
  EVP_PKEY_free(prov);
}

}  // namespace
}  // namespace pkeyparams
