// Keys that certtool generates, in DER, read through the decoder chain: each gives a key whose
// public part equals what certtool itself prints as the SubjectPublicKeyInfo of the key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/asn1.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/decoder.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace {

using namespace tsrl::test;

// Copies the hex text into a string so that the buffer from BN_bn2hex can be released here. A
// failed conversion gives an empty string. Expected and decoded numbers both pass through this
// function, so they are written the same way and compare as text.
std::string bn_hex(const BIGNUM* bn) {
  char* h = BN_bn2hex(bn);
  std::string out = h != nullptr ? h : "";
  CRYPTO_free(h, __FILE__, __LINE__);
  return out;
}

// The modulus (RSA), the public value (DSA) or the encoded public key (the others) of an exported
// key.
struct Exported {
  // A key type fills one of the two fields and leaves the other empty on both sides, so the tests
  // compare both without asking for the type.
  std::string n;
  std::string pub;
};

// Callback for EVP_PKEY_export, with an Exported behind arg. It returns 1 even when neither
// parameter is present, so a missing public part shows up as a mismatch with the expected value
// and not as a failed export.
int collect(const TSRL_PARAM params[], void* arg) {
  auto* e = static_cast<Exported*>(arg);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "n")) {
    BIGNUM* bn = nullptr;
    if (TSRL_PARAM_get_BN(p, &bn)) e->n = bn_hex(bn);
    BN_free(bn);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pub")) {
    // The parameter's own type decides how it is read. An integer goes through a BIGNUM, which
    // yields the same text as the DER INTEGER read in from_spki; an octet string is dumped byte
    // for byte.
    if (p->data_type == TSRL_PARAM_UNSIGNED_INTEGER) {
      BIGNUM* bn = nullptr;
      if (TSRL_PARAM_get_BN(p, &bn)) e->pub = bn_hex(bn);
      BN_free(bn);
    } else {
      e->pub = to_hex(static_cast<const unsigned char*>(p->data), p->data_size);
    }
  }
  return 1;
}

// Tells from_spki what the key bits hold: an RSAPublicKey structure, a DER INTEGER, or the public
// key bytes themselves.
enum class Pub { kRsa, kInteger, kOctets };

// The same from a SubjectPublicKeyInfo.
Exported from_spki(const std::string& der, Pub kind) {
  Exported e;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509_PUBKEY* spki =
      tsrl_d2i_X509_PUBKEY_INTERNAL(&p, static_cast<long>(der.size()), nullptr, nullptr);
  if (spki == nullptr) return e;
  const unsigned char* bits = nullptr;
  int len = 0;
  // The bits still belong to spki, so they are turned into strings before spki is freed. The d2i
  // calls move only the local pointer.
  if (X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, spki)) {
    if (kind == Pub::kRsa) {
      RSA* r = d2i_RSAPublicKey(nullptr, &bits, len);
      if (r != nullptr) e.n = bn_hex(RSA_get0_n(r));
      RSA_free(r);
    } else if (kind == Pub::kInteger) {
      ASN1_INTEGER* i = d2i_ASN1_INTEGER(nullptr, &bits, len);
      // Each step runs only if the one before gave an object, so a malformed INTEGER ends with pub
      // empty.
      BIGNUM* bn = i != nullptr ? ASN1_INTEGER_to_BN(i, nullptr) : nullptr;
      if (bn != nullptr) e.pub = bn_hex(bn);
      BN_free(bn);
      ASN1_INTEGER_free(i);
    } else {
      e.pub = to_hex(bits, static_cast<size_t>(len));
    }
  }
  tsrl_X509_PUBKEY_INTERNAL_free(spki);
  return e;
}

class Der2KeyPeer : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    certtool_ = find_tool("certtool");
    // The skip applies to each test of this fixture, the botan one included.
    if (certtool_.empty()) GTEST_SKIP() << "certtool missing";
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Runs one decode and returns the key, which the caller must free, or null. A null structure or
  // input leaves that property open for the decoder chain to find.
  static EVP_PKEY* decode(const std::string& der, const char* structure, int selection,
                          const char* input = "DER", const char* pass = nullptr) {
    // The context keeps the address of this variable and stores the key through it, so success is
    // judged by pkey and not by the result of the decode call.
    EVP_PKEY* pkey = nullptr;
    TSRL_DECODER_CTX* dctx = TSRL_DECODER_CTX_new_for_pkey(&pkey, input, structure, nullptr,
                                                           selection, nullptr, nullptr);
    if (dctx == nullptr) return nullptr;
    if (pass != nullptr) {
      // The pass phrase has to be in the context before the data is decoded; its length excludes
      // the terminating zero.
      EXPECT_EQ(TSRL_DECODER_CTX_set_passphrase(dctx, reinterpret_cast<const unsigned char*>(pass),
                                                std::strlen(pass)),
                1);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    size_t left = der.size();
    (void)TSRL_DECODER_from_data(dctx, &p, &left);
    TSRL_DECODER_CTX_free(dctx);
    return pkey;
  }
  TempDir dir_;
  std::string certtool_;
};

TEST_F(Der2KeyPeer, CerttoolKeysOfEveryTypeDecode) {
  const struct {
    const char* type;
    const char* name;  // the decoded key's type
    Pub pub;
    bool own;  // certtool writes the key type's own structure, not a PrivateKeyInfo
  } cases[] = {
      {"rsa", "RSA", Pub::kRsa, true},
      {"rsa-pss", "RSA-PSS", Pub::kRsa, false},
      {"dsa", "DSA", Pub::kInteger, true},
      {"ecdsa", "EC", Pub::kOctets, true},
      {"ed25519", "ED25519", Pub::kOctets, false},
      {"ed448", "ED448", Pub::kOctets, false},
      {"x25519", "X25519", Pub::kOctets, false},
      {"x448", "X448", Pub::kOctets, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string key = dir_.path() + "/key.der";
    ToolResult r = run_tool(
        {certtool_, "--generate-privkey", "--key-type", c.type, "--outder", "--outfile", key});
    ASSERT_EQ(r.status, 0);
    const std::string der = run_tool({find_tool("cat"), key}).out;
    r = run_tool({certtool_, "--pubkey-info", "--load-privkey", key, "--inder", "--outder"});
    ASSERT_EQ(r.status, 0);
    const Exported want = from_spki(r.out, c.pub);
    // Without this check, two empty results would compare equal and the test would pass with
    // nothing compared.
    ASSERT_FALSE(want.n.empty() && want.pub.empty());
    // The route through the EncryptedPrivateKeyInfo step names the key by its object's long
    // name ("rsassaPss" for RSA-PSS), which the name map holds with the key types' names.
    for (const char* structure :
         {static_cast<const char*>(nullptr), c.own ? "type-specific" : "PrivateKeyInfo"}) {
      SCOPED_TRACE(structure != nullptr ? structure : "any structure");
      EVP_PKEY* pkey = decode(der, structure, EVP_PKEY_KEYPAIR);
      ASSERT_NE(pkey, nullptr);
      EXPECT_TRUE(EVP_PKEY_is_a(pkey, c.name));
      Exported got;
      // The export covers the whole key pair, but collect picks out only the public values.
      EXPECT_EQ(EVP_PKEY_export(pkey, EVP_PKEY_KEYPAIR, collect, &got), 1);
      EXPECT_EQ(got.n, want.n);
      EXPECT_EQ(got.pub, want.pub);
      EVP_PKEY_free(pkey);
    }
    // Truncated input gives no key.
    EXPECT_EQ(decode(der.substr(0, der.size() / 2), nullptr, 0), nullptr);
    ERR_clear_error();
  }
}

// The same keys in PEM, in the clear and encrypted by certtool (PBES2) with a pass phrase, and
// botan's keys with and without a pass phrase, read without naming the input format.
TEST_F(Der2KeyPeer, PemAndEncryptedKeysDecode) {
  constexpr char kPass[] = "correct horse";
  const struct {
    const char* type;
    const char* name;
    Pub pub;
  } cases[] = {
      {"rsa", "RSA", Pub::kRsa},
      {"rsa-pss", "RSA-PSS", Pub::kRsa},
      {"dsa", "DSA", Pub::kInteger},
      {"ecdsa", "EC", Pub::kOctets},
      {"ed25519", "ED25519", Pub::kOctets},
      {"ed448", "ED448", Pub::kOctets},
      {"x25519", "X25519", Pub::kOctets},
      {"x448", "X448", Pub::kOctets},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // A new key is generated in each round, so the expected value is computed again for each.
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(encrypted ? "encrypted" : "in the clear");
      const std::string key = dir_.path() + "/key.pem";
      std::vector<std::string> argv = {certtool_, "--generate-privkey", "--key-type",
                                       c.type,    "--outfile",          key};
      if (encrypted) argv.insert(argv.end(), {"--pkcs8", "--password", kPass});
      ASSERT_EQ(run_tool(argv).status, 0);
      const std::string pem = run_tool({find_tool("cat"), key}).out;
      // The key is read as PEM here, so --inder is absent, but the public key is still requested
      // in DER because from_spki parses only that.
      argv = {certtool_, "--pubkey-info", "--load-privkey", key, "--outder"};
      // certtool has to decrypt its own file to print the public key, so it needs the same pass
      // phrase again.
      if (encrypted) argv.insert(argv.end(), {"--password", kPass});
      const ToolResult r = run_tool(argv);
      ASSERT_EQ(r.status, 0);
      const Exported want = from_spki(r.out, c.pub);
      // A null input makes the chain recognise PEM by itself; the second round names it.
      for (const char* input : {static_cast<const char*>(nullptr), "PEM"}) {
        EVP_PKEY* pkey = decode(pem, nullptr, 0, input, encrypted ? kPass : nullptr);
        ASSERT_NE(pkey, nullptr);
        EXPECT_TRUE(EVP_PKEY_is_a(pkey, c.name));
        Exported got;
        EXPECT_EQ(EVP_PKEY_export(pkey, EVP_PKEY_KEYPAIR, collect, &got), 1);
        EXPECT_EQ(got.n, want.n);
        EXPECT_EQ(got.pub, want.pub);
        EVP_PKEY_free(pkey);
      }
      if (encrypted) {
        // A wrong pass phrase must give no key at all. The errors it leaves are cleared before the
        // next round.
        EXPECT_EQ(decode(pem, nullptr, 0, "PEM", "wrong horse"), nullptr);
        ERR_clear_error();
      }
    }
  }
}

TEST_F(Der2KeyPeer, BotanKeysDecode) {
  const std::string botan = find_tool("botan");
  if (botan.empty()) GTEST_SKIP() << "botan missing";
  constexpr char kPass[] = "battery staple";
  for (const char* algo : {"RSA", "ECDSA", "Ed25519", "DSA"}) {
    SCOPED_TRACE(algo);
    for (bool encrypted : {false, true}) {
      std::vector<std::string> argv = {botan, "keygen", std::string("--algo=") + algo};
      // DSA keys need domain parameters, so a named 2048-bit group is passed for that algorithm
      // only.
      if (std::string(algo) == "DSA") argv.push_back("--params=dsa/botan/2048");
      if (encrypted) argv.push_back(std::string("--passphrase=") + kPass);
      const ToolResult r = run_tool(argv);
      ASSERT_EQ(r.status, 0);
      // The private key arrives on standard output. It is saved for the next botan command, which
      // reads a file, while the decoder later gets the same text from memory.
      const std::string path = dir_.write("botan.pem", r.out);
      argv = {botan, "pkcs8", "--pub-out", "--der-out", path};
      // botan takes the pass phrase under another option name when it reads a key than when it
      // writes one.
      if (encrypted) argv.push_back(std::string("--pass-in=") + kPass);
      const ToolResult pub = run_tool(argv);
      ASSERT_EQ(pub.status, 0);
      // ECDSA and Ed25519 both fall through to kOctets, since their key bits are the encoded
      // public key itself.
      const Pub kind = std::string(algo) == "RSA"   ? Pub::kRsa
                       : std::string(algo) == "DSA" ? Pub::kInteger
                                                    : Pub::kOctets;
      const Exported want = from_spki(pub.out, kind);
      EVP_PKEY* pkey = decode(r.out, nullptr, 0, "PEM", encrypted ? kPass : nullptr);
      ASSERT_NE(pkey, nullptr);
      Exported got;
      EXPECT_EQ(EVP_PKEY_export(pkey, EVP_PKEY_KEYPAIR, collect, &got), 1);
      EXPECT_EQ(got.n, want.n);
      EXPECT_EQ(got.pub, want.pub);
      EVP_PKEY_free(pkey);
    }
  }
}

}  // namespace
