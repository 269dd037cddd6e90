// The DER key encoders: PrivateKeyInfo and SubjectPublicKeyInfo against the RFC 8410 examples
// and the RFC 7748 and RFC 8032 keys, the algorithm identifiers each key type writes, the
// selection rules, the context parameters and the failures.
#include <cstring>
#include <optional>
#include <string>

#include "support/json.h"
#include "support/key_encoder_fixture.h"
#include "support/vectors.h"
#include "support/wipe_check.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace enctest {
namespace {

using tsrl::test::from_hex;
namespace json = tsrl::test::json;

// Algorithm identifiers typed from their standards.
const Bytes kRsaAlgid = from_hex("300d06092a864886f70d0101010500");  // RFC 8017 A.1, NULL
// The two RSA identifiers differ in what follows the OID: 0x0d is 13 bytes, an 11-byte OID element
// and a two-byte NULL, while 0x0b here is 11 bytes, the OID alone with no parameters field.
const Bytes kRsaPssAlgid = from_hex("300b06092a864886f70d01010a");   // RFC 8017 A.2.3, absent
// Both EC identifiers have length 0x13, which is 19: 9 bytes for the id-ecPublicKey element and 10
// for the curve's OID. They differ in the curve alone, so an SM2 key is told from an EC one by its
// parameters.
const Bytes kEcP256Algid = from_hex("301306072a8648ce3d020106082a8648ce3d030107");  // RFC 5480
const Bytes kEcSm2Algid = from_hex("301306072a8648ce3d020106082a811ccf5501822d");   // GB/T 32918

// Gives nullopt both when no vectors directory is set and when the file does not parse. The parse
// error is dropped, so the callers treat the two cases alike and skip.
std::optional<json::Value> standard(const char* file) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) return std::nullopt;
  std::string err;
  return json::parse_file(dir + "/standards/" + file, &err);
}

// Takes the left operand by value and appends to that copy, so a constant or a Bytes still needed
// later can be passed and calls can be nested.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Key2any = EncoderTest;

TEST_F(Key2any, Rfc8410Ed25519Examples) {
  const auto v = standard("rfc8410.json");
  if (!v) GTEST_SKIP() << "RFC 8410 examples not found (TESSREL_TEST_VECTORS)";
  const json::Value* ex = v->find("examples");
  ASSERT_NE(ex, nullptr);
  Bytes spki, pki, priv;
  // The public example is found by its title, the private one by having a raw key. The expected
  // DER and the raw key are taken from the same entry, so they stay a pair; if several entries
  // carry a raw key, the last one is used.
  for (const json::Value& e : ex->array()) {
    if (e.str("example") == "10.1 Ed25519 public key") spki = from_hex(e.str("der_hex"));
    if (!e.str("raw_private_key").empty()) {
      pki = from_hex(e.str("der_hex"));
      priv = from_hex(e.str("raw_private_key"));
    }
  }
  // An example that is not in the file must fail here: a failed encode returns empty Bytes, which
  // would compare equal to an empty expectation.
  ASSERT_FALSE(spki.empty());
  ASSERT_FALSE(pki.empty());
  tsrl::test::track_key_bytes(priv);
  EVP_PKEY* pk = ecx_from_private("ED25519", priv);
  ASSERT_NE(pk, nullptr);
  int ok = 0;
  // The key is built from the private bytes alone, so the second comparison, with the public
  // example, also shows that the public half was derived correctly.
  EXPECT_EQ(encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", &ok), pki);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo", &ok), spki);
  EXPECT_EQ(ok, 1);
}

// RFC 8410 section 7: the key is an OCTET STRING whose contents are the DER of the private key
// OCTET STRING; the public key's BIT STRING holds the raw key.
TEST_F(Key2any, EcxKeysOfTheStandards) {
  const auto x = standard("rfc7748.json");
  const auto ed = standard("rfc8032.json");
  if (!x || !ed) GTEST_SKIP() << "RFC 7748 / RFC 8032 vectors not found (TESSREL_TEST_VECTORS)";
  struct Case {
    const char* type;
    Bytes oid;  // the algorithm OID's DER (RFC 8410 section 3)
    std::string priv, pub;
  };
  std::vector<Case> cases;
  // One case per entry of the file; an entry whose function is not X25519 is taken as X448. The
  // four algorithm OIDs differ in their last byte, 6e to 71.
  for (const json::Value& d : x->find("diffie_hellman")->array())
    cases.push_back({d.str("function") == "X25519" ? "X25519" : "X448",
                     from_hex(d.str("function") == "X25519" ? "06032b656e" : "06032b656f"),
                     d.str("alice_private"), d.str("alice_public")});
  // One vector for each signature algorithm is enough, since the test concerns the wrapping of the
  // key and not the signature. They are picked by name and algorithm together.
  for (const json::Value& t : ed->find("vectors")->array()) {
    if (t.str("name") == "TEST 1" && t.str("algorithm") == "Ed25519")
      cases.push_back(
          {"ED25519", from_hex("06032b6570"), t.str("secret_key"), t.str("public_key")});
    if (t.str("name") == "Blank" && t.str("algorithm") == "Ed448")
      cases.push_back({"ED448", from_hex("06032b6571"), t.str("secret_key"), t.str("public_key")});
  }
  // Two key-exchange entries and two signature entries. Without the count, a vector whose name no
  // longer matches would drop out of the test unnoticed.
  ASSERT_EQ(cases.size(), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Bytes priv = from_hex(c.priv), pub = from_hex(c.pub);
    EVP_PKEY* pk = ecx_from_private(c.type, priv);
    ASSERT_NE(pk, nullptr);
    // The expected DER is built from the inside out with one-byte lengths, which DER allows up to
    // 127. The longest case stays below that: an Ed448 key of 57 bytes gives an inner string of
    // 59, a key field of 61 and a body of 3 + 7 + 61 = 71.
    const Bytes algid = cat({0x30, static_cast<unsigned char>(c.oid.size())}, c.oid);
    const Bytes inner = cat({0x04, static_cast<unsigned char>(priv.size())}, priv);
    const Bytes key_field = cat({0x04, static_cast<unsigned char>(inner.size())}, inner);
    const Bytes body = cat(cat(from_hex("020100"), algid), key_field);
    const Bytes want_pki = cat({0x30, static_cast<unsigned char>(body.size())}, body);
    // A BIT STRING starts with an octet that counts its unused bits, here 0. It belongs to the
    // length, so a 32-byte key has length 33.
    const Bytes bits = cat({0x03, static_cast<unsigned char>(pub.size() + 1), 0x00}, pub);
    const Bytes spki_body = cat(algid, bits);
    const Bytes want_spki = cat({0x30, static_cast<unsigned char>(spki_body.size())}, spki_body);
    // Comparing the whole output also shows what is absent: the version is 0 and no attributes or
    // public key follow the key field.
    EXPECT_EQ(encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo"), want_pki);
    EXPECT_EQ(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo"), want_spki);
  }
}

TEST_F(Key2any, AlgorithmIdentifiersOfEachKeyType) {
  struct Case {
    const char* type;
    const char* group;
    unsigned bits;
    Bytes algid;
  };
  // Each identifier is checked in both structures, where it sits at different places: first in a
  // SubjectPublicKeyInfo, second in a PrivateKeyInfo, after the version.
  const Case cases[] = {
      {"RSA", nullptr, 1024, kRsaAlgid},
      {"RSA-PSS", nullptr, 1024, kRsaPssAlgid},
      {"EC", "P-256", 0, kEcP256Algid},
      // SM2 keys are written with id-ecPublicKey; the curve names SM2.
      {"SM2", nullptr, 0, kEcSm2Algid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EVP_PKEY* pk = generate(c.type, c.group, c.bits);
    ASSERT_NE(pk, nullptr);
    const auto spki = children(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo"));
    ASSERT_EQ(spki.size(), 2u);
    EXPECT_EQ(spki[0].whole, c.algid);
    // The key itself is checked by its tag alone, BIT STRING here and OCTET STRING below, because
    // a freshly generated key has no fixed value to compare with.
    EXPECT_EQ(spki[1].tag, 0x03u);
    const auto pki = children(encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo"));
    ASSERT_EQ(pki.size(), 3u);
    EXPECT_EQ(pki[0].whole, from_hex("020100"));
    EXPECT_EQ(pki[1].whole, c.algid);
    EXPECT_EQ(pki[2].tag, 0x04u);
  }
}

// RFC 5915 section 3: inside a PrivateKeyInfo the ECPrivateKey has no parameters; the
// type-specific one carries the curve and the public key.
TEST_F(Key2any, EcPrivateKeyWithAndWithoutParameters) {
  EVP_PKEY* pk = generate("EC", "P-256");
  ASSERT_NE(pk, nullptr);
  const auto pki = children(encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo"));
  ASSERT_EQ(pki.size(), 3u);
  // The contents of the OCTET STRING are a complete ECPrivateKey, so its value goes to children;
  // the whole element would put the OCTET STRING header in front of the SEQUENCE.
  const auto inner = children(pki[2].value);
  ASSERT_EQ(inner.size(), 3u);  // version, privateKey, [1] publicKey
  // 0xa1 is the context class 0x80, the constructed bit 0x20 and tag number 1. The parameters
  // would be 0xa0, tag number 0, and would stand before it.
  EXPECT_EQ(inner[2].tag, 0xa1u);
  int ok = 0;
  const auto ts = children(encode(pk, EVP_PKEY_KEYPAIR, "DER", "type-specific", &ok));
  EXPECT_EQ(ok, 1);
  // One element more than in the PrivateKeyInfo: the [0] parameters at index 2, which move the
  // public key to index 3.
  ASSERT_EQ(ts.size(), 4u);
  EXPECT_EQ(ts[2].tag, 0xa0u);
  EXPECT_EQ(ts[2].value, from_hex("06082a8648ce3d030107"));
  // The encoder put the key's own flags back.
  EXPECT_EQ(EC_KEY_get_enc_flags(static_cast<EC_KEY*>(pk->keydata)), 0u);
  // Parameters alone: the named curve.
  EXPECT_EQ(encode(pk, EVP_PKEY_KEY_PARAMETERS, "DER", "type-specific", &ok),
            from_hex("06082a8648ce3d030107"));
}

// Without the named-curve flag the algorithm identifier carries explicit ECParameters (a
// SEQUENCE starting with version 1, RFC 3279 section 2.3.5).
TEST_F(Key2any, EcExplicitParameters) {
  EVP_PKEY* pk = generate("EC", "P-256");
  ASSERT_NE(pk, nullptr);
  auto* ec = static_cast<EC_KEY*>(pk->keydata);
  // The flag is changed on the key object that the encoder is given, so it has to be cleared
  // before encoding. The key belongs to this test alone, which keeps the change from reaching
  // others.
  EC_KEY_set_asn1_flag(ec, 0);
  const auto spki = children(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo"));
  ASSERT_EQ(spki.size(), 2u);
  const auto alg = children(spki[0].whole);
  ASSERT_EQ(alg.size(), 2u);
  // The tag tells the two forms apart: a named curve would be an OBJECT IDENTIFIER, 0x06, where
  // explicit parameters are a SEQUENCE, 0x30.
  EXPECT_EQ(alg[1].tag, 0x30u);
  const auto params = children(alg[1].whole);
  ASSERT_FALSE(params.empty());
  EXPECT_EQ(params[0].whole, from_hex("020101"));
}

TEST_F(Key2any, RsaPkcs1Structures) {
  EVP_PKEY* pk = generate("RSA", nullptr, 1024);
  ASSERT_NE(pk, nullptr);
  int ok = 0;
  // RFC 8017 A.1.2: version and eight integers; A.1.1: modulus and exponent.
  const auto priv = children(encode(pk, EVP_PKEY_KEYPAIR, "DER", "type-specific", &ok));
  EXPECT_EQ(ok, 1);
  ASSERT_EQ(priv.size(), 9u);
  const auto pub = children(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "pkcs1", &ok));
  EXPECT_EQ(ok, 1);
  ASSERT_EQ(pub.size(), 2u);
  // Index 0 of the private structure is the version, so the modulus is at 1 and the public
  // exponent at 2, against 0 and 1 in the public structure.
  EXPECT_EQ(pub[0].whole, priv[1].whole);
  EXPECT_EQ(pub[1].whole, priv[2].whole);
  // The SubjectPublicKeyInfo's bits hold the same RSAPublicKey.
  const auto spki = children(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo"));
  ASSERT_EQ(spki.size(), 2u);
  // Skips the unused-bits octet of the BIT STRING; what remains is the DER of the RSAPublicKey.
  const Bytes bits(spki[1].value.begin() + 1, spki[1].value.end());
  EXPECT_EQ(children(bits).size(), 2u);
  // "rsa" and "pkcs1" are two names for the same structure.
  EXPECT_EQ(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "rsa", &ok),
            encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "pkcs1", &ok));
}

// A restricted RSA-PSS key carries its RSASSA-PSS-params (RFC 8017 A.2.3, RFC 4055 section 3.1).
TEST_F(Key2any, RsaPssRestrictions) {
  // The key is generated through its own context so that a digest can be set, which is what
  // restricts it. The test therefore owns this key and frees it at the end.
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx_, "RSA-PSS", nullptr);
  ASSERT_NE(pctx, nullptr);
  size_t bits = 1024;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("bits", &bits),
                         TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
                         TSRL_PARAM_construct_end()};
  EVP_PKEY* pk = nullptr;
  // The init call comes first because it puts the context into key generation, the operation that
  // the parameters then apply to.
  ASSERT_GT(EVP_PKEY_keygen_init(pctx), 0);
  ASSERT_GT(EVP_PKEY_CTX_set_params(pctx, params), 0);
  ASSERT_GT(EVP_PKEY_generate(pctx, &pk), 0);
  EVP_PKEY_CTX_free(pctx);
  const auto spki = children(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo"));
  ASSERT_EQ(spki.size(), 2u);
  const auto alg = children(spki[0].whole);
  // Two elements, where the unrestricted key in AlgorithmIdentifiersOfEachKeyType has the OID
  // alone.
  ASSERT_EQ(alg.size(), 2u);
  EXPECT_EQ(alg[0].whole, from_hex("06092a864886f70d01010a"));
  ASSERT_EQ(alg[1].tag, 0x30u);
  // hashAlgorithm [0] names SHA-256 (2.16.840.1.101.3.4.2.1).
  const auto pss = children(alg[1].whole);
  ASSERT_FALSE(pss.empty());
  EXPECT_EQ(pss[0].tag, 0xa0u);
  // Looks for the OID's content bytes inside the field, so the test does not depend on what else
  // the hash identifier holds. The arcs 2.16 become 2 * 40 + 16 = 96 = 0x60, and 840 = 6 * 128 +
  // 72 becomes 86 48.
  const std::string hex = tsrl::test::to_hex(pss[0].value);
  EXPECT_NE(hex.find("608648016503040201"), std::string::npos) << hex;
  EVP_PKEY_free(pk);
}

// does_selection of each kind of encoder, one row per selection.
TEST_F(Key2any, SelectionRules) {
  // The selection bits are 0x01 private key, 0x02 public key and 0x04 domain parameters; 0x03 and
  // 0x06 combine them.
  struct Row {
    const char* name;
    const char* props;
    int sel0, priv, pub, keypair, params, pub_params;
  };
  // In these rows the first part asked for, in the order private, public, parameters, decides a
  // combined selection. The EC type-specific encoder takes 0x04 but not 0x06, since the public key
  // comes first and it has no form for it; the blob encoder takes 0x02 but not 0x03.
  const Row rows[] = {
      {"RSA", "output=der,structure=PrivateKeyInfo", 1, 1, 0, 1, 0, 0},
      {"RSA", "output=der,structure=SubjectPublicKeyInfo", 1, 0, 1, 0, 0, 1},
      {"RSA", "output=der,structure=type-specific", 1, 1, 1, 1, 0, 1},
      {"EC", "output=der,structure=type-specific", 1, 1, 0, 1, 1, 0},
      {"EC", "output=blob", 1, 0, 1, 0, 1, 1},
      {"SM2", "output=blob", 1, 0, 1, 0, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + r.props);
    TSRL_ENCODER* e = fetch(r.name, r.props);
    ASSERT_NE(e, nullptr);
    void* pc = provctx(e);
    // Selection 0 is accepted as a question about the encoder, although an encode call with it is
    // refused, as EncodeRefusals shows.
    EXPECT_EQ(e->does_selection(pc, 0), r.sel0);
    EXPECT_EQ(e->does_selection(pc, 0x01), r.priv);
    EXPECT_EQ(e->does_selection(pc, 0x02), r.pub);
    EXPECT_EQ(e->does_selection(pc, 0x03), r.keypair);
    EXPECT_EQ(e->does_selection(pc, 0x04), r.params);
    EXPECT_EQ(e->does_selection(pc, 0x06), r.pub_params);
  }
}

TEST_F(Key2any, EncodeRefusals) {
  EVP_PKEY* rsa = generate("RSA", nullptr, 1024);
  EVP_PKEY* ec = generate("EC", "P-256");
  ASSERT_NE(rsa, nullptr);
  ASSERT_NE(ec, nullptr);
  Bytes out;
  TSRL_ENCODER* pki = fetch("RSA", "output=der,structure=PrivateKeyInfo");
  ASSERT_NE(pki, nullptr);
  // Selection 0 names no part.
  ERR_clear_error();
  EXPECT_EQ(encode_with(pki, rsa->keydata, 0, &out), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  // Abstract parameters in place of a key object.
  const TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  ERR_clear_error();
  // The key object passed is a valid one, so the refusal comes from the abstract list being there
  // at all, even with no entries.
  EXPECT_EQ(encode_with(pki, rsa->keydata, 1, &out, nullptr, none), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  // A null key.
  ERR_clear_error();
  EXPECT_EQ(encode_with(pki, nullptr, 1, &out), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  // A plain RSA key given to an RSA-PSS encoder.
  TSRL_ENCODER* pss = fetch("RSA-PSS", "output=der,structure=SubjectPublicKeyInfo");
  ASSERT_NE(pss, nullptr);
  ERR_clear_error();
  // Selection 2 suits this structure, so what is refused is the type of the key.
  EXPECT_EQ(encode_with(pss, rsa->keydata, 2, &out), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  // All refusals so far share one buffer; it is still empty, so none of them wrote part of an
  // encoding before failing.
  EXPECT_TRUE(out.empty());
  // The EC type-specific structure has no public-key form.
  TSRL_ENCODER* ects = fetch("EC", "output=der,structure=type-specific");
  ASSERT_NE(ects, nullptr);
  ERR_clear_error();
  EXPECT_EQ(encode_with(ects, ec->keydata, 2, &out), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  // An EC key without a public point has no SubjectPublicKeyInfo.
  TSRL_ENCODER* ecspki = fetch("EC", "output=der,structure=SubjectPublicKeyInfo");
  ASSERT_NE(ecspki, nullptr);
  // This key has a curve but neither a private number nor a public point. The test made it and
  // frees it below.
  EC_KEY* bare = EC_KEY_new_by_curve_name_ex(ctx_, nullptr, OBJ_sn2nid("prime256v1"));
  ASSERT_NE(bare, nullptr);
  ERR_clear_error();
  EXPECT_EQ(encode_with(ecspki, bare, 2, &out), 0);
  // Two errors are queued: the oldest gives the cause and the latest the layer that gave up. The
  // oldest can be relied on because the queue was cleared just before the call.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), PROV_R_NOT_A_PUBLIC_KEY);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_X509_LIB));
  EC_KEY_free(bare);
}

// A PrivateKeyInfo encoder with selection 3 writes the private key.
TEST_F(Key2any, KeypairSelectionWritesThePrivateKey) {
  EVP_PKEY* pk = generate("EC", "P-256");
  ASSERT_NE(pk, nullptr);
  TSRL_ENCODER* e = fetch("EC", "output=der,structure=PrivateKeyInfo");
  ASSERT_NE(e, nullptr);
  Bytes out;
  // The encoder is called directly with both key bits set, and the result must equal what encode
  // gives for the key pair.
  EXPECT_EQ(encode_with(e, pk->keydata, 3, &out), 1);
  EXPECT_EQ(out, encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo"));
}

TEST_F(Key2any, ContextParameters) {
  EVP_PKEY* pk = generate("EC", "P-256");
  ASSERT_NE(pk, nullptr);
  TSRL_ENCODER* e = fetch("EC", "output=der,structure=PrivateKeyInfo");
  ASSERT_NE(e, nullptr);
  const TSRL_PARAM* settable = e->settable_ctx_params(provctx(e));
  ASSERT_NE(settable, nullptr);
  EXPECT_STREQ(settable[0].key, "cipher");
  EXPECT_STREQ(settable[1].key, "properties");
  // The null key ends the list, so these two are all the parameters it announces.
  EXPECT_EQ(settable[2].key, nullptr);
  Bytes plain, out;
  // The output without context parameters is the baseline for the comparison below.
  ASSERT_EQ(encode_with(e, pk->keydata, 1, &plain), 1);
  // "properties" alone changes nothing.
  const TSRL_PARAM props[] = {
      TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>("provider=default"), 0),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(encode_with(e, pk->keydata, 1, &out, props), 1);
  EXPECT_EQ(out, plain);
  // A cipher that cannot be fetched fails the setting.
  void* ectx = e->newctx(provctx(e));
  ASSERT_NE(ectx, nullptr);
  const TSRL_PARAM bad[] = {
      TSRL_PARAM_construct_utf8_string("cipher", const_cast<char*>("NO-SUCH-CIPHER"), 0),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(e->set_ctx_params(ectx, bad), 0);
  // A cipher given as a null name clears cipher and intent.
  const TSRL_PARAM cleared[] = {TSRL_PARAM_construct_utf8_string("cipher", nullptr, 0),
                                TSRL_PARAM_construct_end()};
  // The same context is used after the failed call above, so a failed setting does not keep a
  // later one from succeeding.
  EXPECT_EQ(e->set_ctx_params(ectx, cleared), 1);
  const TSRL_PARAM save_bad[] = {
      TSRL_PARAM_construct_utf8_string("save-parameters", const_cast<char*>("x"), 0),
      TSRL_PARAM_construct_end()};
  // The value is a text where an integer belongs, which fails the setting. The key is checked
  // although the settable list does not name it.
  EXPECT_EQ(e->set_ctx_params(ectx, save_bad), 0);
  e->freectx(ectx);
  // After a failed cipher fetch the write fails silently.
  ERR_clear_error();
  EXPECT_EQ(encode_with(e, pk->keydata, 1, &out, bad), -101);
}

// Without a cipher the EncryptedPrivateKeyInfo encoders write nothing.
TEST_F(Key2any, EncryptedPrivateKeyInfoNeedsACipher) {
  EVP_PKEY* pk = generate("EC", "P-256");
  ASSERT_NE(pk, nullptr);
  // Starts at 1 so that the check below shows that encode itself reported the failure.
  int ok = 1;
  EXPECT_TRUE(encode(pk, EVP_PKEY_KEYPAIR, "DER", "EncryptedPrivateKeyInfo", &ok).empty());
  EXPECT_EQ(ok, 0);
  EXPECT_TRUE(encode(pk, EVP_PKEY_KEYPAIR, "PEM", "EncryptedPrivateKeyInfo", &ok).empty());
  EXPECT_EQ(ok, 0);
}

// The key's private bytes are gone from the pool once the encoding is freed.
TEST_F(Key2any, PrivateDerIsWiped) {
  const Bytes priv = from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  // Tracking starts before the key is created, so the bytes are already known when the key and its
  // encoding copy them.
  tsrl::test::track_key_bytes(priv);
  EVP_PKEY* pk = ecx_from_private("X25519", priv);
  ASSERT_NE(pk, nullptr);
  int ok = 0;
  EXPECT_FALSE(encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", &ok).empty());
  EXPECT_EQ(ok, 1);
  // The generated EC key adds a second private encoding, the type-specific one; its bytes are not
  // known beforehand and are not tracked.
  EVP_PKEY* ec = generate("EC", "P-256");
  ASSERT_NE(ec, nullptr);
  EXPECT_FALSE(encode(ec, EVP_PKEY_KEYPAIR, "DER", "type-specific", &ok).empty());
  EXPECT_EQ(ok, 1);
}

// SEC 1 section 2.3.3: 0x04 and two coordinates, or 0x02/0x03 and one.
TEST_F(Key2any, EcBlobIsTheBarePoint) {
  EVP_PKEY* pk = generate("EC", "P-256");
  ASSERT_NE(pk, nullptr);
  int ok = 0;
  const Bytes full = encode(pk, EVP_PKEY_PUBLIC_KEY, "blob", nullptr, &ok);
  EXPECT_EQ(ok, 1);
  // 65 is the form octet and two coordinates of 32 bytes; the compressed form below has one
  // coordinate, so 33.
  ASSERT_EQ(full.size(), 65u);
  EXPECT_EQ(full[0], 0x04);
  const auto spki = children(encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo"));
  ASSERT_EQ(spki.size(), 2u);
  // Past the unused-bits octet, the SubjectPublicKeyInfo holds the same point as the blob.
  EXPECT_EQ(Bytes(spki[1].value.begin() + 1, spki[1].value.end()), full);
  // The form is a setting of the key object and changes what later encodings write, so the
  // uncompressed outputs have to be taken first.
  EC_KEY_set_conv_form(static_cast<EC_KEY*>(pk->keydata), POINT_CONVERSION_COMPRESSED);
  const Bytes compressed = encode(pk, EVP_PKEY_PUBLIC_KEY, "blob", nullptr, &ok);
  ASSERT_EQ(compressed.size(), 33u);
  // Byte 64 is the last of y, and its low bit chooses the form octet: a y ending in 0x5b is odd
  // and gives 0x03, one ending in 0x5a gives 0x02. The x coordinate is the same in both forms.
  EXPECT_EQ(compressed[0], 0x02 | (full[64] & 1));
  EXPECT_TRUE(std::equal(full.begin() + 1, full.begin() + 33, compressed.begin() + 1));
  TSRL_ENCODER* e = fetch("EC", "output=blob");
  ASSERT_NE(e, nullptr);
  const TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  Bytes out;
  ERR_clear_error();
  EXPECT_EQ(encode_with(e, pk->keydata, 2, &out, nullptr, none), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
}

}  // namespace
}  // namespace enctest
