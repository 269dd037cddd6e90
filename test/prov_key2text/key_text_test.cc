// Text dumps of every key type through the encoder chain, on keys made from published values
// (RFC 8032, RFC 7748, RFC 6979, Wycheproof), against the dump layout spelled out line by line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/json.h"
#include "support/vectors.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/provider.h"
#include "text_fixture.h"

namespace key2text {
namespace {

namespace json = tsrl::test::json;

// RFC 8032 section 7.1 TEST 1 and section 7.4 "-----Blank": secret and public keys.
constexpr char kEd25519Priv[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr char kEd25519Pub[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr char kEd448Pub[] =
    "5fd7449b59b461fd2ce787ec616ad46a1da1342485a70e1f8a0ea75d80e96778edf124769b46c7061bd6783df1e5"
    "0f6cd1fa1abeafe8256180";
// RFC 7748 section 6.1 and 6.2: Alice's keys.
constexpr char kX25519Priv[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr char kX25519Pub[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr char kX448Priv[] =
    "9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf574a9419744897391006382a6f127"
    "ab1d9ac2d8c0a598726b";
constexpr char kX448Pub[] =
    "9b08f7cc31b7e3e67d22d5aea121074a273bd2b83de09c63faa73d2c22c5d9bbc836647241d953d40c5b12da8812"
    "0d53177f80e532c41fa0";

// RFC 6979 appendix A.2.5: the P-256 key; the curve's numbers from SP 800-186 section 3.2.1.3.
constexpr char kP256Priv[] = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// The two coordinates are joined behind 04 to give kP256Point, the uncompressed form: 1 + 32 + 32
// = 65 bytes.
constexpr char kP256Ux[] = "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
constexpr char kP256Uy[] = "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
constexpr char kP256P[] = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
// This is p - 3, so it ends in FC where p ends in FF. Both have the top bit set, so as numbers
// their dumps start with an extra 00 byte; B starts with 5A and gets none.
constexpr char kP256A[] = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC";
constexpr char kP256B[] = "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B";
constexpr char kP256Gx[] = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
constexpr char kP256Gy[] = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
constexpr char kP256N[] = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
constexpr char kP256Seed[] = "C49D360886E704936A6678E1139D26B7819F7E90";

// An empty optional tells the caller to skip its test. The parse error text is dropped here, so a
// caller cannot tell a missing vector directory from a file that did not parse.
std::optional<json::Value> standard_file(const char* name) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) return std::nullopt;
  std::string err;
  return json::parse_file(dir + "/" + name, &err);
}

// The expected text is typed out without bytes_dump, so a mistake shared by that helper and the
// encoder would still show here. The 32 bytes fall into lines of 15, 15 and 2; a full line keeps
// its trailing colon when more bytes follow, and the last line has none.
TEST_F(Key2TextTest, Ed25519PrivateKeyTypedInFull) {
  Params params;
  params.octets("priv", kEd25519Priv).octets("pub", kEd25519Pub);
  EVP_PKEY* pk = make("ED25519", kPriv | kPub, params);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(text(pk, kAll),
            "ED25519 Private-Key:\n"
            "priv:\n"
            "    9d:61:b1:9d:ef:fd:5a:60:ba:84:4a:f4:92:ec:2c:\n"
            "    c4:44:49:c5:69:7b:32:69:19:70:3b:ac:03:1c:ae:\n"
            "    7f:60\n"
            "pub:\n"
            "    d7:5a:98:01:82:b1:0a:b7:d5:4b:fe:d3:c9:64:07:\n"
            "    3a:0e:e1:72:f3:da:a6:23:25:af:02:1a:68:f7:07:\n"
            "    51:1a\n");
  EVP_PKEY_free(pk);
}

TEST_F(Key2TextTest, EcxKeysByTypeAndSelection) {
  struct Case {
    const char* type;
    const char* priv;
    const char* pub;
    // This selects the parts to print. The selection the key is made with is worked out in the
    // loop from whether priv is null.
    int selection;
    std::string expect;
  };
  // The X448 row asks for the private part alone and still expects the public bytes, so the
  // private text includes both. The parameters-only row selects 0x04 | 0x80 = 0x84, with neither
  // key bit set.
  const Case cases[] = {
      {"X25519", kX25519Priv, kX25519Pub, kAll,
       "X25519 Private-Key:\npriv:\n" + bytes_dump(kX25519Priv) + "pub:\n" +
           bytes_dump(kX25519Pub)},
      {"X25519", kX25519Priv, kX25519Pub, kPub | kDomain,
       "X25519 Public-Key:\npub:\n" + bytes_dump(kX25519Pub)},
      // Parameters only: no header, the public bytes alone.
      {"X25519", kX25519Priv, kX25519Pub, kAllParams, "pub:\n" + bytes_dump(kX25519Pub)},
      {"X448", kX448Priv, kX448Pub, kPriv,
       "X448 Private-Key:\npriv:\n" + bytes_dump(kX448Priv) + "pub:\n" + bytes_dump(kX448Pub)},
      {"ED448", nullptr, kEd448Pub, kPub, "ED448 Public-Key:\npub:\n" + bytes_dump(kEd448Pub)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.selection));
    Params params;
    if (c.priv != nullptr) params.octets("priv", c.priv);
    params.octets("pub", c.pub);
    // The selection has to match the parts supplied: a row with a null priv makes a public-only
    // key.
    EVP_PKEY* pk = make(c.type, c.priv != nullptr ? kPriv | kPub : kPub, params);
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(text(pk, c.selection), c.expect);
    EVP_PKEY_free(pk);
  }
}

// The base provider's text encoders take a key of the default provider through its export.
TEST_F(Key2TextTest, BaseProviderEncodersImportTheKey) {
  // Both providers go into the fixture's context: default holds the key that make builds, and base
  // supplies the encoders that print it.
  TSRL_PROVIDER* deflt = TSRL_PROVIDER_load(ctx_, "default");
  TSRL_PROVIDER* base = TSRL_PROVIDER_load(ctx_, "base");
  ASSERT_NE(deflt, nullptr);
  ASSERT_NE(base, nullptr);
  Params params;
  params.octets("priv", kX25519Priv).octets("pub", kX25519Pub);
  EVP_PKEY* pk = make("X25519", kPriv | kPub, params);
  ASSERT_NE(pk, nullptr);
  const std::string expect =
      "X25519 Private-Key:\npriv:\n" + bytes_dump(kX25519Priv) + "pub:\n" + bytes_dump(kX25519Pub);
  // The property query limits the choice of encoder to the base provider, so a pass cannot come
  // from the default provider's own text encoders.
  EXPECT_EQ(text(pk, kAll, "provider=base"), expect);
  EXPECT_EQ(text(pk, kPub, "provider=base"), "X25519 Public-Key:\npub:\n" + bytes_dump(kX25519Pub));
  EVP_PKEY_free(pk);
  EXPECT_EQ(TSRL_PROVIDER_unload(base), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(deflt), 1);
}

// Asking for a private part the key does not hold fails the whole encoding instead of falling back
// to the public text. The helper reads its output only after success, so the comparison is with
// its failure marker.
TEST_F(Key2TextTest, Ed448PublicKeyRefusesPrivateSelection) {
  Params params;
  params.octets("pub", kEd448Pub);
  EVP_PKEY* pk = make("ED448", kPub, params);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(text(pk, kPriv | kPub), "<failed>");
  EVP_PKEY_free(pk);
}

// As a dump, the 65 bytes take four full lines of 15 and a last line of 5.
const std::string kP256Point = std::string("04") + kP256Ux + kP256Uy;

TEST_F(Key2TextTest, EcNamedCurveKey) {
  Params params;
  params.utf8("group", "P-256").bn("priv", kP256Priv).octets("pub", kP256Point);
  EVP_PKEY* pk = make("EC", kPriv | kPub | kDomain, params);
  ASSERT_NE(pk, nullptr);
  // The private value is set as a number but expected as plain bytes: 32 of them starting with c9,
  // without the 00 that a number dump puts before a set top bit.
  const std::string keys = "priv:\n" + bytes_dump(kP256Priv) + "pub:\n" + bytes_dump(kP256Point);
  const std::string curve = "ASN1 OID: prime256v1\nNIST CURVE: P-256\n";
  EXPECT_EQ(text(pk, kAll), "Private-Key: (256 bit)\n" + keys + curve);
  // The key holds a private part, but the selection 0x86 leaves out the private bit, so both the
  // heading and the body must be the public ones.
  EXPECT_EQ(text(pk, kPub | kAllParams),
            "Public-Key: (256 bit)\npub:\n" + bytes_dump(kP256Point) + curve);
  // With no key bit selected the heading names the parameters, and the body is the curve lines
  // alone.
  EXPECT_EQ(text(pk, kAllParams), "EC-Parameters: (256 bit)\n" + curve);
  // Key parts without the domain are a complete dump.
  EXPECT_EQ(text(pk, kPriv | kPub), "Private-Key: (256 bit)\n" + keys);
  EVP_PKEY_free(pk);
}

TEST_F(Key2TextTest, EcExplicitCurveKey) {
  Params params;
  // The group is still given by name; the explicit encoding makes the dump spell out the curve's
  // numbers in place of the ASN1 OID and NIST CURVE lines.
  params.utf8("group", "P-256").utf8("encoding", "explicit").octets("pub", kP256Point);
  EVP_PKEY* pk = make("EC", kPub | kDomain, params);
  ASSERT_NE(pk, nullptr);
  // Field numbers and order are number dumps, while generator and seed are byte dumps, so the seed
  // gets no leading 00 although it starts with c4. Label padding is part of the layout: a dumped
  // number leaves the blanks at the line's end, as in "Order: ", and an inline one adds its own
  // blank, which gives the two before the cofactor's 1.
  EXPECT_EQ(text(pk, kPub | kAllParams),
            "Public-Key: (256 bit)\npub:\n" + bytes_dump(kP256Point) +
                "Field Type: prime-field\n"
                "Prime:\n" +
                number_dump(kP256P) + "A:   \n" + number_dump(kP256A) + "B:   \n" +
                number_dump(kP256B) + "Generator (uncompressed):\n" +
                bytes_dump(std::string("04") + kP256Gx + kP256Gy) + "Order: \n" +
                number_dump(kP256N) + "Cofactor:  1 (0x1)\nSeed:\n" + bytes_dump(kP256Seed));
  EVP_PKEY_free(pk);
}

TEST_F(Key2TextTest, Sm2DomainAloneHasNoHeader) {
  Params params;
  params.utf8("group", "SM2");
  EVP_PKEY* pk = make("SM2", kDomain, params);
  ASSERT_NE(pk, nullptr);
  // The OID line is the whole text: there is no NIST CURVE line either, unlike the P-256 dumps.
  EXPECT_EQ(text(pk, kDomain), "ASN1 OID: SM2\n");
  EVP_PKEY_free(pk);
}

TEST_F(Key2TextTest, EcPublicKeyRefusesPrivateSelection) {
  Params params;
  params.utf8("group", "P-256").octets("pub", kP256Point);
  EVP_PKEY* pk = make("EC", kPub | kDomain, params);
  ASSERT_NE(pk, nullptr);
  // kAll includes the private bit, which this key cannot satisfy, so the result is a failure and
  // not the public dump.
  EXPECT_EQ(text(pk, kAll), "<failed>");
  EVP_PKEY_free(pk);
}

// RFC 6979 A.2.1: a 1024-bit DSA key with its domain.
TEST_F(Key2TextTest, DsaKey) {
  auto doc = standard_file("standards/rfc6979.json");
  if (!doc) GTEST_SKIP() << "no shared vectors";
  const json::Value& v = doc->find("vectors")->array().front();
  // The vector is taken by position, so this stops the test if the file's first entry is another
  // key; the 1024-bit headings below hold only for this one.
  ASSERT_EQ(v.str("section"), "A.2.1");
  Params params;
  params.bn("p", v.str("p")).bn("q", v.str("q")).bn("g", v.str("g"));
  params.bn("priv", v.str("x")).bn("pub", v.str("y"));
  EVP_PKEY* pk = make("DSA", kAll, params);
  ASSERT_NE(pk, nullptr);
  // The labels are padded to five characters and the order is P, Q, G. Every number here is far
  // longer than 32 bits, so each is expected as a dump and none inline.
  const std::string domain = "P:   \n" + number_dump(v.str("p")) + "Q:   \n" +
                             number_dump(v.str("q")) + "G:   \n" + number_dump(v.str("g"));
  // The public label keeps a trailing blank before the line break and the private one has none;
  // the comparison is exact, so both matter.
  EXPECT_EQ(text(pk, kAll), "Private-Key: (1024 bit)\npriv:\n" + number_dump(v.str("x")) +
                                "pub: \n" + number_dump(v.str("y")) + domain);
  EXPECT_EQ(text(pk, kPub | kAllParams),
            "Public-Key: (1024 bit)\npub: \n" + number_dump(v.str("y")) + domain);
  // Dropping the key bits changes the heading and removes both key values, while the domain text
  // stays the same.
  EXPECT_EQ(text(pk, kAllParams), "DSA-Parameters: (1024 bit)\n" + domain);
  EVP_PKEY_free(pk);
}

// A DH key in the RFC 7919 group ffdhe2048 (g = 2) with x = 42, so y = 2^42, and the
// short-exponent length RFC 7919 appendix A.1 suggests for the group.
TEST_F(Key2TextTest, DhNamedGroupKey) {
  Params params;
  // Only the group name is given, with no p, q or g. The private value 2A fits inline as 42, while
  // 2^42 needs 43 bits, more than the 32 an inline number may have, so its 6 bytes are dumped.
  params.utf8("group", "ffdhe2048").bn("priv", "2A").bn("pub", "040000000000");
  params.integer("priv_len", 225);
  EVP_PKEY* pk = make("DH", kAll, params);
  ASSERT_NE(pk, nullptr);
  // A named group prints its name in place of the P, Q and G numbers. The length line carries the
  // priv_len value set above, 225.
  const std::string tail = "GROUP: ffdhe2048\nrecommended-private-length: 225 bits\n";
  EXPECT_EQ(text(pk, kAll),
            "DH Private-Key: (2048 bit)\nprivate-key: 42 (0x2a)\npublic-key:\n"
            "    04:00:00:00:00:00\n" +
                tail);
  EXPECT_EQ(text(pk, kPub | kAllParams),
            "DH Public-Key: (2048 bit)\npublic-key:\n    04:00:00:00:00:00\n" + tail);
  // The private length belongs to the parameters, so it is printed even when no key part is
  // selected.
  EXPECT_EQ(text(pk, kAllParams), "DH Parameters: (2048 bit)\n" + tail);
  EVP_PKEY_free(pk);
}

// DHX with the RFC 6979 A.2.1 domain (p, q, g of the X9.42 form) and a public value.
TEST_F(Key2TextTest, DhxExplicitDomain) {
  auto doc = standard_file("standards/rfc6979.json");
  if (!doc) GTEST_SKIP() << "no shared vectors";
  const json::Value& v = doc->find("vectors")->array().front();
  Params params;
  params.bn("p", v.str("p")).bn("q", v.str("q")).bn("g", v.str("g")).bn("pub", v.str("y"));
  EVP_PKEY* pk = make("DHX", kPub | kAllParams, params);
  ASSERT_NE(pk, nullptr);
  // The heading says DH for a DHX key too. The domain was given as numbers and no private length
  // was set, so P, Q and G stand where the named group had its GROUP and length lines.
  EXPECT_EQ(text(pk, kPub | kAllParams),
            "DH Public-Key: (1024 bit)\npublic-key:\n" + number_dump(v.str("y")) + "P:   \n" +
                number_dump(v.str("p")) + "Q:   \n" + number_dump(v.str("q")) + "G:   \n" +
                number_dump(v.str("g")));
  EVP_PKEY_free(pk);
}

// The Wycheproof RSA key of the OAEP 2048-bit SHA-256 file, with all its CRT parts.
class RsaText : public Key2TextTest {
 protected:
  // The base set-up runs first because the tests build their keys in its context. A skip raised
  // here keeps the test body from running, so the bodies can rely on key_ being filled. The group
  // is assigned to the member because doc ends with this call.
  void SetUp() override {
    Key2TextTest::SetUp();
    auto doc = standard_file("wycheproof/rsa_oaep_2048_sha256_mgf1sha256_test.json");
    if (!doc) GTEST_SKIP() << "no shared vectors";
    key_ = *doc->find("testGroups")->array().front().find("privateKey");
  }
  void add_public(Params& p) { p.bn("n", key_.str("modulus")).bn("e", key_.str("publicExponent")); }
  // Maps the vector file's field names to the key's parameter names. Two primes need just one
  // coefficient, which is why the parameter numbered 1 takes the unnumbered field.
  void add_private(Params& p) {
    p.bn("d", key_.str("privateExponent"))
        .bn("rsa-factor1", key_.str("prime1"))
        .bn("rsa-factor2", key_.str("prime2"))
        .bn("rsa-exponent1", key_.str("exponent1"))
        .bn("rsa-exponent2", key_.str("exponent2"))
        .bn("rsa-coefficient1", key_.str("coefficient"));
  }
  // Suits only numbers longer than 32 bits; the public exponent 65537 prints inline and is spelled
  // out in the tests.
  std::string dump(const char* field) { return number_dump(key_.str(field)); }
  json::Value key_;
};

TEST_F(RsaText, PrivateKey) {
  Params params;
  add_public(params);
  add_private(params);
  EVP_PKEY* pk = make("RSA", kPriv | kPub, params);
  ASSERT_NE(pk, nullptr);
  // The private form uses the labels modulus and publicExponent, where the public form has Modulus
  // and Exponent.
  EXPECT_EQ(text(pk, kAll), "Private-Key: (2048 bit, 2 primes)\nmodulus:\n" + dump("modulus") +
                                "publicExponent: 65537 (0x10001)\nprivateExponent:\n" +
                                dump("privateExponent") + "prime1:\n" + dump("prime1") +
                                "prime2:\n" + dump("prime2") + "exponent1:\n" + dump("exponent1") +
                                "exponent2:\n" + dump("exponent2") + "coefficient:\n" +
                                dump("coefficient"));
  EVP_PKEY_free(pk);
}

TEST_F(RsaText, PublicKeyAndPlainRsaOtherParameters) {
  Params params;
  add_public(params);
  EVP_PKEY* pk = make("RSA", kPub, params);
  ASSERT_NE(pk, nullptr);
  const std::string pub =
      "Public-Key: (2048 bit)\nModulus:\n" + dump("modulus") + "Exponent: 65537 (0x10001)\n";
  // The selection includes kOther, yet a plain RSA key gets no line about PSS restrictions, unlike
  // the RSA-PSS keys in the next test.
  EXPECT_EQ(text(pk, kPub | kAllParams), pub);
  // Without labels a dumped number starts with its own empty label line.
  EXPECT_EQ(text(pk, kAllParams),
            "RSA key: (2048 bit)\n\n" + dump("modulus") + "65537 (0x10001)\n");
  EVP_PKEY_free(pk);
}

TEST_F(RsaText, PssRestrictions) {
  struct Case {
    bool restricted;
    std::string tail;
  };
  // An unrestricted key still gets a line saying so. In the restricted row the trailer field is
  // never set by the test, so its 0x1 is the default.
  const Case cases[] = {
      {false, "No PSS parameter restrictions\n"},
      {true,
       "PSS parameter restrictions:\n"
       "  Hash Algorithm: SHA2-256\n"
       "  Mask Algorithm: mgf1 with SHA2-256\n"
       "  Minimum Salt Length: 32\n"
       "  Trailer Field: 0x1 (default)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.restricted);
    Params params;
    add_public(params);
    // The digests are set as SHA256 but printed under the name SHA2-256.
    if (c.restricted)
      params.utf8("digest", "SHA256").utf8("mgf1-digest", "SHA256").integer("saltlen", 32);
    EVP_PKEY* pk = make("RSA-PSS", kPub | kOther, params);
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(text(pk, kPub | kAllParams), "Public-Key: (2048 bit)\nModulus:\n" + dump("modulus") +
                                               "Exponent: 65537 (0x10001)\n" + c.tail);
    EVP_PKEY_free(pk);
  }
}

// Primes past the second carry their number in a label line of their own; the numbers are the
// key's own, read back through its parameters.
TEST_F(Key2TextTest, ThreePrimeRsaKeyNumbersItsExtraParts) {
  EVP_PKEY_CTX* gctx = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", "provider=default");
  ASSERT_NE(gctx, nullptr);
  // The three primes share the 1024 bits, so each is still far too long to print inline.
  size_t bits = 1024, primes = 3;
  const TSRL_PARAM gen[] = {TSRL_PARAM_construct_size_t("bits", &bits),
                            TSRL_PARAM_construct_size_t("primes", &primes),
                            TSRL_PARAM_construct_end()};
  EVP_PKEY* pk = nullptr;
  // The size and prime count are set after the init call and before generation, so that they apply
  // to this key.
  ASSERT_EQ(EVP_PKEY_keygen_init(gctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(gctx, gen), 1);
  ASSERT_EQ(EVP_PKEY_generate(gctx, &pk), 1);
  EVP_PKEY_CTX_free(gctx);
  TSRL_PARAM* parts = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(pk, kPriv | kPub, &parts), 1);
  // Reads one number of the exported key as hex for number_dump. The number and its string are
  // both allocated for this call and released here; the number is cleared first, since it is part
  // of a private key.
  auto hex = [&](const char* name) {
    BIGNUM* b = nullptr;
    EXPECT_EQ(TSRL_PARAM_get_BN(TSRL_PARAM_locate_const(parts, name), &b), 1) << name;
    char* h = BN_bn2hex(b);
    std::string s = h != nullptr ? h : "";
    CRYPTO_free(h, __FILE__, __LINE__);
    BN_clear_free(b);
    return s;
  };
  // The key is new in each run, so no fixed text can be compared. The test checks the first line,
  // the exact tail, and the place where the third prime's parts begin.
  const std::string out = text(pk, kAll);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(out.rfind("Private-Key: (1024 bit, 3 primes)\n", 0), 0u);
  // The text numbers a coefficient by its prime, but the parameters count coefficients from the
  // second prime on, so coefficient3 in the text is rsa-coefficient2 in the key.
  const std::string extra = "prime3:\n" + number_dump(hex("rsa-factor3")) + "exponent3:\n" +
                            number_dump(hex("rsa-exponent3")) + "coefficient3:\n" +
                            number_dump(hex("rsa-coefficient2"));
  // Without this the subtraction below would wrap around for a text shorter than the tail.
  ASSERT_GE(out.size(), extra.size());
  EXPECT_EQ(out.substr(out.size() - extra.size()), extra);
  // The first coefficient must be followed directly by prime3, with nothing between the two-prime
  // part and the extra parts.
  EXPECT_NE(out.find("coefficient:\n" + number_dump(hex("rsa-coefficient1")) + "prime3:"),
            std::string::npos);
  TSRL_PARAM_free(parts);
  EVP_PKEY_free(pk);
}

}  // namespace
}  // namespace key2text
