// The X25519, X448, Ed25519 and Ed448 legacy methods: the RFC 8410 section 10 keys decoded,
// printed and re-encoded byte for byte; sizes, raw keys and comparison; and the operation methods
// registered by an application giving the provider path's results (RFC 7748 section 6.1 X25519,
// RFC 8032 section 7.1 test 1 Ed25519), with the short-buffer and small-order edge cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/asn1_ameth.h"
#include "internal/ecx.h"
#include "internal/evp_pkey.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/ameth.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// Drives the raw Curve25519 and Curve448 key types through two layers: the slots of each type's
// ASN.1 method table, called directly, and EVP contexts that derive or sign. The fixture builds
// the same key in two forms, one filled through a legacy slot and one through provider key
// management. A test first takes the provider's result, then registers a copy of the built-in
// operation method and expects the legacy path to give the same bytes. That order matters, since
// registration affects contexts made afterwards. Objects are held in unique_ptr with the one
// overloaded deleter below, so an early ASSERT return still releases them.
struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(X509_PUBKEY* p) const { X509_PUBKEY_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, Free>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free>;
using Spki = std::unique_ptr<X509_PUBKEY, Free>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Free>;
using Bio = std::unique_ptr<BIO, Free>;

// RFC 7748 section 6.1.
constexpr char kAlicePriv[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr char kAlicePub[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr char kBobPriv[] = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr char kShared[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// RFC 8032 section 7.1, test 1 (the empty message).
constexpr char kEdSecret[] = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
constexpr char kEdSig[] =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b";

// Keeps the methods a test registers and undoes the registration afterwards, so that a later test
// in the same process does not find them.
class EcxLegacyTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Tests read the last error reason or expect an empty queue, so leftovers from set-up must not
    // be there.
    ERR_clear_error();
  }
  void TearDown() override {
    // Each method leaves the registry before it is freed; the other way round the registry would
    // hold a dangling pointer for a moment. Keys and contexts are locals of the test body, so they
    // are already gone by now.
    for (EVP_PKEY_METHOD* m : registered_) {
      EVP_PKEY_meth_remove(m);
      EVP_PKEY_meth_free(m);
    }
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // A key of the type set through the type's raw-key slot.
  static Pkey raw_key(int type, const std::string& hex, bool priv) {
    Pkey pk(EVP_PKEY_new());
    // Setting the type comes first because it selects the method table fetched below. A failure
    // gives an empty Pkey, which callers catch with ASSERT_TRUE.
    if (!pk || !EVP_PKEY_set_type(pk.get(), type)) return Pkey();
    const Bytes b = from_hex(hex);
    const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pk.get());
    const int ok = priv ? m->set_priv_key(pk.get(), b.data(), b.size())
                        : m->set_pub_key(pk.get(), b.data(), b.size());
    // std::move is needed here: the conditional expression builds a new Pkey from its operand, and
    // a unique_ptr cannot be copied. When the slot refuses the bytes, pk goes out of scope and
    // frees the key.
    return ok == 1 ? std::move(pk) : Pkey();
  }

  // The same key held by the provider's key management.
  static Pkey provider_key(const char* name, const std::string& priv_hex) {
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr));
    // A named local, so that the pointer placed in params stays valid until the fromdata call is
    // over.
    Bytes priv = from_hex(priv_hex);
    // Only the private value is supplied. These keys also serve as derive peers, so the public
    // half has to be worked out from it.
    TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("priv", priv.data(), priv.size()),
                           TSRL_PARAM_construct_end()};
    EVP_PKEY* pk = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pk, EVP_PKEY_KEYPAIR, params) != 1)
      return Pkey();
    return Pkey(pk);
  }

  // An application copy of the built-in operation method, so that contexts take the legacy path.
  void register_legacy(const EVP_PKEY_METHOD* builtin) {
    // The copy carries the built-in's own key type id, which is what ties it to contexts for keys
    // of that type.
    EVP_PKEY_METHOD* m = EVP_PKEY_meth_new(builtin->pkey_id, builtin->flags);
    ASSERT_NE(m, nullptr);
    EVP_PKEY_meth_copy(m, builtin);
    // ASSERT in a helper returns from the helper only; the calling test carries on after a failure
    // here.
    ASSERT_EQ(EVP_PKEY_meth_add0(m), 1);
    // Recorded only once registration has succeeded, so TearDown never removes a method that was
    // not added.
    registered_.push_back(m);
  }

  // Runs one whole derivation with a fresh context. rc receives the result of EVP_PKEY_derive, or
  // -99 if the context, the init or the peer step failed, so a broken set-up cannot pass for the
  // expected refusal of 0.
  static Bytes derive(EVP_PKEY* own, EVP_PKEY* peer, size_t buflen, int* rc) {
    Ctx ctx(EVP_PKEY_CTX_new(own, nullptr));
    Bytes out(buflen);
    // In and out: the buffer's capacity going in, the secret's length coming back.
    size_t len = buflen;
    *rc = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx.get(), peer) == 1
              ? EVP_PKEY_derive(ctx.get(), out.data(), &len)
              : -99;
    // Anything but success gives an empty result: with buflen 31 and a 32-byte secret, rc is 0 and
    // the caller sees no bytes.
    out.resize(*rc == 1 ? len : 0);
    return out;
  }

  // Owned by the fixture; freed in TearDown.
  std::vector<EVP_PKEY_METHOD*> registered_;
};

// Calls the type's print slot directly and returns what it wrote to a memory BIO. A failed slot
// yields a marker text that matches no expected output, so the comparison shows the failure.
std::string printed(EVP_PKEY* pk, bool priv, int indent) {
  Bio out(BIO_new(BIO_s_mem()));
  const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pk);
  const int ok = priv ? m->priv_print(out.get(), pk, indent, nullptr)
                      : m->pub_print(out.get(), pk, indent, nullptr);
  return ok == 1 ? bio::pending_text(out.get()) : "<print failed>";
}

TEST_F(EcxLegacyTest, Rfc8410KeysDecodePrintAndReencode) {
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  std::string err;
  auto doc = json::parse_file(vectors_dir() + "/standards/rfc8410.json", &err);
  ASSERT_TRUE(doc) << err;
  std::string pub_der, priv_der, x25519_pub;
  for (const auto& e : doc->find("examples")->array()) {
    const std::string example = e.str("example");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (example.rfind("10.1", 0) == 0) pub_der = e.str("der_hex");
    if (example.rfind("10.2", 0) == 0) x25519_pub = e.str("subject_public_key");
    // An entry for 10.3 counts only if it also has a raw private key; if several qualify, the last
    // one wins.
    if (example.rfind("10.3", 0) == 0 && e.find("raw_private_key") != nullptr)
      priv_der = e.str("der_hex");
  }
  ASSERT_FALSE(pub_der.empty() || priv_der.empty() || x25519_pub.empty());

  // spki is both the input and the expected output, in hex. In the X25519 case the typed 12 bytes
  // are the DER header: 2a is 42 bytes of content, made of 7 for the algorithm identifier, 3 for
  // the bit string's tag, length and unused-bits count, and 32 for the key.
  struct Case {
    int type;
    std::string spki;
  };
  // The X25519 SubjectPublicKeyInfo of the 10.2 certificate, typed from RFC 8410 section 4.
  const Case cases[] = {{EVP_PKEY_ED25519, pub_der},
                        {EVP_PKEY_X25519, "302a300506032b656e032100" + x25519_pub}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spki);
    const Bytes der = from_hex(c.spki);
    // d2i advances the pointer it is given, so it works on a copy.
    const unsigned char* p = der.data();
    Spki in(d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(in);
    Pkey pk(EVP_PKEY_new());
    ASSERT_TRUE(EVP_PKEY_set_type(pk.get(), c.type));
    const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pk.get());
    ASSERT_EQ(m->pub_decode(pk.get(), in.get()), 1);
    // Encoding goes into a fresh structure, so the bytes compared below come from the key and not
    // from the parsed input.
    Spki out(X509_PUBKEY_new());
    ASSERT_EQ(m->pub_encode(out.get(), pk.get()), 1);
    // A null pointer makes i2d allocate the output, which is why it is freed by hand below.
    unsigned char* enc = nullptr;
    const int n = i2d_X509_PUBKEY(out.get(), &enc);
    ASSERT_GT(n, 0);
    EXPECT_EQ(to_hex(enc, static_cast<size_t>(n)), c.spki);
    CRYPTO_free(enc, __FILE__, __LINE__);
  }

  const Bytes der = from_hex(priv_der);
  const unsigned char* p = der.data();
  P8 in(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(in);
  Pkey pk(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_set_type(pk.get(), EVP_PKEY_ED25519));
  const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pk.get());
  ASSERT_EQ(m->priv_decode_ex(pk.get(), in.get(), nullptr, nullptr), 1);
  // Rows hold 15 bytes, so 32 bytes print as 15, 15 and 2. They sit four columns deeper than the
  // indent passed in: column 4 here, column 6 in the call with indent 2.
  EXPECT_EQ(printed(pk.get(), true, 0),
            "ED25519 Private-Key:\n"
            "priv:\n"
            "    d4:ee:72:db:f9:13:58:4a:d5:b6:d8:f1:f7:69:f8:\n"
            "    ad:3a:fe:7c:28:cb:f1:d4:fb:e0:97:a8:8f:44:75:\n"
            "    58:42\n"
            "pub:\n"
            "    19:bf:44:09:69:84:cd:fe:85:41:ba:c1:67:dc:3b:\n"
            "    96:c8:50:86:aa:30:b6:b6:cb:0c:5c:38:ad:70:31:\n"
            "    66:e1\n");
  EXPECT_EQ(printed(pk.get(), false, 2),
            "  ED25519 Public-Key:\n"
            "  pub:\n"
            "      19:bf:44:09:69:84:cd:fe:85:41:ba:c1:67:dc:3b:\n"
            "      96:c8:50:86:aa:30:b6:b6:cb:0c:5c:38:ad:70:31:\n"
            "      66:e1\n");
  P8 out(PKCS8_PRIV_KEY_INFO_new());
  ASSERT_EQ(m->priv_encode(out.get(), pk.get()), 1);
  unsigned char* enc = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(out.get(), &enc);
  ASSERT_GT(n, 0);
  EXPECT_EQ(to_hex(enc, static_cast<size_t>(n)), priv_der);
  CRYPTO_free(enc, __FILE__, __LINE__);
}

TEST_F(EcxLegacyTest, X448PublicKeyPrintsFourLines) {
  // RFC 7748 section 6.2: Alice's X448 public key.
  const std::string pub =
      "9b08f7cc31b7e3e67d22d5aea121074a273bd2b83de09c63faa73d2c22c5d9bbc836647241d953d40c5b12da88"
      "120d53177f80e532c41fa0";
  // The value is 56 bytes, which at 15 to a row makes three full rows and one of 11.
  Pkey pk = raw_key(EVP_PKEY_X448, pub, false);
  ASSERT_TRUE(pk);
  EXPECT_EQ(printed(pk.get(), false, 0),
            "X448 Public-Key:\n"
            "pub:\n"
            "    9b:08:f7:cc:31:b7:e3:e6:7d:22:d5:ae:a1:21:07:\n"
            "    4a:27:3b:d2:b8:3d:e0:9c:63:fa:a7:3d:2c:22:c5:\n"
            "    d9:bb:c8:36:64:72:41:d9:53:d4:0c:5b:12:da:88:\n"
            "    12:0d:53:17:7f:80:e5:32:c4:1f:a0\n");
  // A public key alone has no private part to print.
  EXPECT_EQ(printed(pk.get(), true, 1), " <INVALID PRIVATE KEY>\n");
}

TEST_F(EcxLegacyTest, SizesRawKeysAndComparison) {
  // keylen is the raw key's length, while size is that of the operation's output: the shared
  // secret for the X types, and a signature of two key lengths for the Ed types (2 * 32 = 64, 2 *
  // 57 = 114).
  struct Case {
    int type;
    size_t keylen;
    int size, bits, security;
  };
  const Case cases[] = {{EVP_PKEY_X25519, 32, 32, 253, 128},
                        {EVP_PKEY_X448, 56, 56, 448, 224},
                        {EVP_PKEY_ED25519, 32, 64, 253, 128},
                        {EVP_PKEY_ED448, 57, 114, 456, 224}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Has a type but no key, so the size, bits and security answers must come from the type alone.
    Pkey empty(EVP_PKEY_new());
    ASSERT_TRUE(EVP_PKEY_set_type(empty.get(), c.type));
    const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(empty.get());
    EXPECT_EQ(m->pkey_size(empty.get()), c.size);
    EXPECT_EQ(m->pkey_bits(empty.get()), c.bits);
    EXPECT_EQ(m->pkey_security_bits(empty.get()), c.security);
    // The length query needs no key; the copy does.
    size_t len = 0;
    EXPECT_EQ(m->get_pub_key(empty.get(), nullptr, &len), 1);
    EXPECT_EQ(len, c.keylen);
    // Fits the longest raw key of the four, Ed448's 57 bytes.
    unsigned char buf[57];
    len = sizeof(buf);
    EXPECT_EQ(m->get_pub_key(empty.get(), buf, &len), 0);

    // Two hex digits a byte, so every key byte is 0x55. The bytes must come back as set: clamping
    // an X25519 scalar in storage would turn the first byte into 0x50 and fail the comparison.
    const std::string priv_hex(2 * c.keylen, '5');
    Pkey pk = raw_key(c.type, priv_hex, true);
    ASSERT_TRUE(pk);
    len = c.keylen - 1;
    EXPECT_EQ(m->get_priv_key(pk.get(), buf, &len), 0);
    // The length is in and out, so it is set back to the full capacity before each call.
    len = sizeof(buf);
    ASSERT_EQ(m->get_priv_key(pk.get(), buf, &len), 1);
    EXPECT_EQ(to_hex(buf, len), priv_hex);
    len = sizeof(buf);
    // Only the private key was set, so this public value was computed from it.
    ASSERT_EQ(m->get_pub_key(pk.get(), buf, &len), 1);
    Pkey pub = raw_key(c.type, to_hex(buf, len), false);
    ASSERT_TRUE(pub);
    EXPECT_EQ(m->pub_cmp(pk.get(), pub.get()), 1);
    // A missing key is reported as -2, distinct from 0 for a mismatch. The parameter comparison
    // below still gives 1, as these types have no parameters that could differ.
    EXPECT_EQ(m->pub_cmp(pk.get(), empty.get()), -2);
    EXPECT_EQ(m->param_cmp(pk.get(), empty.get()), 1);
  }
}

TEST_F(EcxLegacyTest, X25519LegacyDeriveMatchesProviderPath) {
  Pkey alice = raw_key(EVP_PKEY_X25519, kAlicePriv, true);
  Pkey bob = raw_key(EVP_PKEY_X25519, kBobPriv, true);
  ASSERT_TRUE(alice && bob);
  Pkey palice = provider_key("X25519", kAlicePriv), pbob = provider_key("X25519", kBobPriv);
  ASSERT_TRUE(palice && pbob);
  int rc;
  // Alice's key with Bob as peer here, the reverse on the legacy path: both sides must reach the
  // same secret.
  EXPECT_EQ(to_hex(derive(palice.get(), pbob.get(), 32, &rc)), kShared);
  EXPECT_EQ(rc, 1);
  register_legacy(tsrl_ecx25519_pkey_method());
  EXPECT_EQ(to_hex(derive(bob.get(), alice.get(), 32, &rc)), kShared);
  EXPECT_EQ(rc, 1);
  // A buffer shorter than the secret is refused before anything is written into it.
  ERR_clear_error();
  EXPECT_TRUE(derive(alice.get(), bob.get(), 31, &rc).empty());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_BUFFER_TOO_SMALL);
  // The length query checks the keys and gives 32.
  Ctx ctx(EVP_PKEY_CTX_new(alice.get(), nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), bob.get()), 1);
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 1);
  EXPECT_EQ(len, 32u);
  // A peer value of small order (zero) gives an all-zero secret: failure without an error.
  Pkey zero = raw_key(EVP_PKEY_X25519, std::string(64, '0'), false);
  // The zero value is accepted as a public key; the refusal comes only at derivation.
  ASSERT_TRUE(zero);
  ERR_clear_error();
  EXPECT_TRUE(derive(alice.get(), zero.get(), 32, &rc).empty());
  EXPECT_EQ(rc, 0);
  // Callers have to go by the return value here, as the queue says nothing.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(EcxLegacyTest, X448LegacyDeriveMatchesProviderPath) {
  // RFC 7748 section 6.2.
  const std::string alice_priv =
      "9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf574a9419744897391006382a6f1"
      "27ab1d9ac2d8c0a598726b";
  const std::string bob_priv =
      "1c306a7ac2a0e2e0990b294470cba339e6453772b075811d8fad0d1d6927c120bb5ee8972b0d3e21374c9c921b"
      "09d1b0366f10b65173992d";
  Pkey alice = raw_key(EVP_PKEY_X448, alice_priv, true);
  Pkey bob = raw_key(EVP_PKEY_X448, bob_priv, true);
  ASSERT_TRUE(alice && bob);
  const std::string shared =
      "07fff4181ac6cc95ec1c16a94a0f74d12da232ce40a77552281d282bb60c0b56fd2464c335543936521c24403085"
      "d59a449a5037514a879d";
  Pkey palice = provider_key("X448", alice_priv), pbob = provider_key("X448", bob_priv);
  ASSERT_TRUE(palice && pbob);
  int rc;
  EXPECT_EQ(to_hex(derive(palice.get(), pbob.get(), 56, &rc)), shared);
  register_legacy(tsrl_ecx448_pkey_method());
  EXPECT_EQ(to_hex(derive(bob.get(), alice.get(), 56, &rc)), shared);
  // One byte less than the 56-byte secret.
  EXPECT_TRUE(derive(alice.get(), bob.get(), 55, &rc).empty());
  EXPECT_EQ(rc, 0);
}

TEST_F(EcxLegacyTest, Ed25519LegacySigningMatchesProviderPath) {
  Pkey pk = raw_key(EVP_PKEY_ED25519, kEdSecret, true);
  Pkey provided = provider_key("ED25519", kEdSecret);
  ASSERT_TRUE(pk && provided);
  // Captured by reference in sign, so pointing it at another key switches the path without a
  // second lambda.
  EVP_PKEY* key = provided.get();
  // No digest is named, because Ed25519 takes the message itself; the null pointer with length 0
  // is the empty message.
  auto sign = [&](size_t buflen, int* rc) {
    MdCtx md(EVP_MD_CTX_new());
    Bytes sig(buflen);
    size_t len = buflen;
    *rc = EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key) == 1
              ? EVP_DigestSign(md.get(), sig.data(), &len, nullptr, 0)
              : -99;
    sig.resize(*rc == 1 ? len : 0);
    return sig;
  };
  // Uses the legacy key, and is called only after the method is registered.
  auto verify = [&](const Bytes& sig) {
    MdCtx md(EVP_MD_CTX_new());
    return EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pk.get()) == 1
               ? EVP_DigestVerify(md.get(), sig.data(), sig.size(), nullptr, 0)
               : -99;
  };
  int rc;
  EXPECT_EQ(to_hex(sign(64, &rc)), kEdSig);
  register_legacy(tsrl_ed25519_pkey_method());
  key = pk.get();
  // Ed25519 signatures are deterministic, so both paths can be held to the exact bytes.
  EXPECT_EQ(to_hex(sign(64, &rc)), kEdSig);
  EXPECT_EQ(rc, 1);
  Bytes sig = from_hex(kEdSig);
  EXPECT_EQ(verify(sig), 1);
  // Flips the low bit of byte 10, e2 to e3, which lies in R, the first 32 bytes. Verification must
  // answer 0, not a negative error.
  sig[10] ^= 1;
  EXPECT_EQ(verify(sig), 0);
  sig.pop_back();
  ERR_clear_error();
  EXPECT_EQ(verify(sig), 0);
  EXPECT_TRUE(sign(63, &rc).empty());
  EXPECT_EQ(rc, 0);
}

// What an importer was handed by a method's export slot.
struct Imported {
  int calls = 0;
  int selection = 0;
  std::vector<std::string> keys;
};

// Stands in for a provider's import function. It walks the array up to the entry with a null key
// and returns 1, so that the export slot can report success.
int record_import(void* arg, int selection, const TSRL_PARAM params[]) {
  auto* rec = static_cast<Imported*>(arg);
  ++rec->calls;
  rec->selection = selection;
  for (const TSRL_PARAM* p = params; p->key != nullptr; ++p) rec->keys.emplace_back(p->key);
  return 1;
}

TEST_F(EcxLegacyTest, ExportHandsOverWhatTheKeyHas) {
  Pkey pub = raw_key(EVP_PKEY_X25519, kAlicePub, false);
  Pkey priv = raw_key(EVP_PKEY_X25519, kAlicePriv, true);
  ASSERT_TRUE(pub && priv);
  const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_get0_asn1(pub.get());
  Imported a;
  EXPECT_EQ(m->export_to(pub.get(), &a, record_import, nullptr, nullptr), 1);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.selection, EVP_SEL_PUBLIC);
  // The whole list is compared, so a stray private entry for a public-only key would fail.
  EXPECT_EQ(a.keys, std::vector<std::string>{"pub"});
  Imported b;
  EXPECT_EQ(m->export_to(priv.get(), &b, record_import, nullptr, nullptr), 1);
  EXPECT_EQ(b.selection, EVP_SEL_KEYPAIR);
  EXPECT_EQ(b.keys, (std::vector<std::string>{"pub", "priv"}));
}

TEST_F(EcxLegacyTest, SignatureContextControls) {
  const EVP_PKEY_METHOD* ed = tsrl_ed25519_pkey_method();
  EXPECT_EQ(ed->flags, static_cast<unsigned>(EVP_PKEY_FLAG_SIGCTX_CUSTOM));
  // The control slots are called with a null context, so these answers cannot depend on one.
  // Control 1 takes a digest pointer: null is accepted, SHA-256 is refused with an error.
  EXPECT_EQ(ed->ctrl(nullptr, 1, 0, nullptr), 1);
  EXPECT_EQ(ed->ctrl(nullptr, 1, 0, const_cast<EVP_MD*>(EVP_sha256())), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INVALID_DIGEST_TYPE);
  EXPECT_EQ(ed->ctrl(nullptr, 7, 0, nullptr), 1);
  // -2 means the control is not supported. The two types differ: Ed25519 answers 1 and not 2,
  // X25519 answers 2 and not 1.
  EXPECT_EQ(ed->ctrl(nullptr, 2, 0, nullptr), -2);
  const EVP_PKEY_METHOD* x = tsrl_ecx25519_pkey_method();
  EXPECT_EQ(x->ctrl(nullptr, 2, 0, nullptr), 1);
  EXPECT_EQ(x->ctrl(nullptr, 1, 0, nullptr), -2);
  // Ed25519 has no default digest; X25519 answers no such control.
  Pkey pk(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_set_type(pk.get(), EVP_PKEY_ED25519));
  // Starts at -1 so that the 0 expected below proves the slot wrote to it.
  int nid = -1;
  EXPECT_EQ(EVP_PKEY_get0_asn1(pk.get())->pkey_ctrl(pk.get(), 3, 0, &nid), 2);
  EXPECT_EQ(nid, 0);
}

}  // namespace
}  // namespace tsrl::test
