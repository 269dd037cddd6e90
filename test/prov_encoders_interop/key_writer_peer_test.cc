// Keys written here and read by independent peers: gnutls' certtool derives the public key from
// our PrivateKeyInfo and type-specific DER and reads our SubjectPublicKeyInfo, botan reads our
// PKCS#8, nettle's pkcs1-conv reads our PKCS#1 and SubjectPublicKeyInfo RSA keys, and dumpasn1
// checks every structure.
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/key_encoder_fixture.h"
#include "support/peer_tool.h"
#include "support/vectors.h"
#include "tessrel/bn.h"
#include "tessrel/evp.h"
#include "tessrel/rsa.h"

namespace enctest {
namespace {

using tsrl::test::find_tool;
using tsrl::test::run_tool;
using tsrl::test::TempDir;
using tsrl::test::ToolResult;

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

class KeyWriterPeer : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    certtool_ = find_tool("certtool");
    botan_ = find_tool("botan");
    pkcs1_conv_ = find_tool("pkcs1-conv");
    dumpasn1_ = find_tool("dumpasn1");
  }

  // dumpasn1 finds no fault in the structure. Where strings hold raw key bytes (scalars,
  // curve points, raw public keys) it is told not to read them as nested DER: random bytes that
  // happen to start with a constructed tag and a fitting length would be parsed and reported.
  void expect_clean_asn1(const Bytes& der, const char* name, bool raw_strings = false) {
    if (dumpasn1_.empty()) return;
    const std::string path = dir_.write(name, str(der));
    std::vector<std::string> argv = {dumpasn1_};
    if (raw_strings) argv.push_back("-e");
    argv.push_back(path);
    // Its exit status counts the errors it found.
    const ToolResult r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  }

  TempDir dir_;
  std::string certtool_, botan_, pkcs1_conv_, dumpasn1_;
};

struct KeyCase {
  const char* type;
  const char* group;
  unsigned bits;
  bool certtool;  // gnutls knows the key type
  bool botan;     // botan knows the key type (botan 2: no RSASSA-PSS, X448, Ed448)
  // Every key type but RSA keeps random bytes in its strings; RSA keys hold only integers.
  bool raw_strings() const { return std::string(type).rfind("RSA", 0) != 0; }
};

constexpr KeyCase kKeys[] = {
    {"RSA", nullptr, 2048, true, true}, {"RSA-PSS", nullptr, 2048, true, false},
    {"EC", "P-256", 0, true, true},     {"EC", "P-384", 0, true, true},
    {"EC", "P-521", 0, true, true},     {"ED25519", nullptr, 0, true, true},
    {"ED448", nullptr, 0, true, false}, {"X25519", nullptr, 0, true, true},
    {"X448", nullptr, 0, true, false},  {"SM2", nullptr, 0, false, true},
};

// gnutls reads our private key and writes the SubjectPublicKeyInfo it derives: it must be ours.
TEST_F(KeyWriterPeer, CerttoolDerivesOurPublicKey) {
  if (certtool_.empty()) GTEST_SKIP() << "certtool (gnutls-bin) not installed";
  for (const KeyCase& c : kKeys) {
    if (!c.certtool) continue;
    SCOPED_TRACE(std::string(c.type) + " " + (c.group ? c.group : ""));
    EVP_PKEY* pk = generate(c.type, c.group, c.bits);
    ASSERT_NE(pk, nullptr);
    int ok = 0;
    const Bytes pki = encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", &ok);
    ASSERT_EQ(ok, 1);
    const Bytes spki = encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo", &ok);
    ASSERT_EQ(ok, 1);
    expect_clean_asn1(pki, "pki.der", c.raw_strings());
    expect_clean_asn1(spki, "spki.der", c.raw_strings());
    const std::string pki_path = dir_.write("pki.der", str(pki));
    ToolResult r =
        run_tool({certtool_, "--pubkey-info", "--load-privkey", pki_path, "--inder", "--outder"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, str(spki));
    const std::string spki_path = dir_.write("spki.der", str(spki));
    r = run_tool({certtool_, "--pubkey-info", "--infile", spki_path, "--inder", "--outder"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, str(spki));
    r = run_tool({certtool_, "--key-info", "--infile", pki_path, "--inder"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The type-specific private keys: PKCS#1 RSA and the RFC 5915 ECPrivateKey.
    if (std::string(c.type) == "RSA" || std::string(c.type) == "EC") {
      const Bytes ts = encode(pk, EVP_PKEY_KEYPAIR, "DER", "type-specific", &ok);
      ASSERT_EQ(ok, 1);
      expect_clean_asn1(ts, "ts.der", c.raw_strings());
      const std::string ts_path = dir_.write("ts.der", str(ts));
      r = run_tool({certtool_, "--pubkey-info", "--load-privkey", ts_path, "--inder", "--outder"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, str(spki));
    }
  }
}

// botan reads our PKCS#8 and writes the public key it holds: it must be ours.
TEST_F(KeyWriterPeer, BotanReadsOurPkcs8) {
  if (botan_.empty()) GTEST_SKIP() << "botan not installed";
  for (const KeyCase& c : kKeys) {
    if (!c.botan) continue;
    SCOPED_TRACE(std::string(c.type) + " " + (c.group ? c.group : ""));
    EVP_PKEY* pk = generate(c.type, c.group, c.bits);
    ASSERT_NE(pk, nullptr);
    int ok = 0;
    const Bytes pki = encode(pk, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", &ok);
    ASSERT_EQ(ok, 1);
    const Bytes spki = encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo", &ok);
    ASSERT_EQ(ok, 1);
    const std::string path = dir_.write("pki.der", str(pki));
    const ToolResult r = run_tool({botan_, "pkcs8", "--pub-out", "--der-out", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, str(spki));
  }
}

// Our PEM PKCS#8, plain and encrypted under PBES2, and our type-specific PEM: the peers read
// them (the encrypted ones with the pass phrase) and derive our public key.
TEST_F(KeyWriterPeer, PeersReadOurPemAndEncryptedKeys) {
  if (certtool_.empty() || botan_.empty()) GTEST_SKIP() << "certtool or botan not installed";
  const std::string pass = kPass;
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(std::string(c.type) + " " + (c.group ? c.group : ""));
    EVP_PKEY* pk = generate(c.type, c.group, c.bits);
    ASSERT_NE(pk, nullptr);
    int ok = 0;
    const Bytes spki = encode(pk, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo", &ok);
    ASSERT_EQ(ok, 1);
    for (const char* cipher : {"AES-256-CBC", "AES-128-CBC"}) {
      const Bytes epki =
          encode(pk, EVP_PKEY_KEYPAIR, "PEM", "EncryptedPrivateKeyInfo", &ok, cipher);
      ASSERT_EQ(ok, 1);
      const std::string path = dir_.write("epki.pem", str(epki));
      if (c.certtool) {
        const ToolResult r = run_tool(
            {certtool_, "--pubkey-info", "--load-privkey", path, "--password", pass, "--outder"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, str(spki));
      }
      if (c.botan) {
        const ToolResult r =
            run_tool({botan_, "pkcs8", "--pass-in=" + pass, "--pub-out", "--der-out", path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, str(spki));
      }
    }
    if (!c.certtool) continue;
    const Bytes pem_spki = encode(pk, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", &ok);
    ASSERT_EQ(ok, 1);
    std::string path = dir_.write("spki.pem", str(pem_spki));
    ToolResult r = run_tool({certtool_, "--pubkey-info", "--infile", path, "--outder"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, str(spki));
    for (const char* structure : {"PrivateKeyInfo", "type-specific"}) {
      if (std::string(structure) == "type-specific" && std::string(c.type) != "RSA" &&
          std::string(c.type) != "EC")
        continue;
      const Bytes pem = encode(pk, EVP_PKEY_KEYPAIR, "PEM", structure, &ok);
      ASSERT_EQ(ok, 1);
      path = dir_.write("key.pem", str(pem));
      r = run_tool({certtool_, "--pubkey-info", "--load-privkey", path, "--outder"});
      EXPECT_EQ(r.status, 0) << structure;
      EXPECT_EQ(r.out, str(spki)) << structure;
    }
  }
}

// A DSA key on a Wycheproof domain and an RFC 7919 DH domain: certtool derives our DSA public
// key and reads our PKCS#3 parameters.
TEST_F(KeyWriterPeer, CerttoolReadsOurDsaKeyAndDhParameters) {
  if (certtool_.empty()) GTEST_SKIP() << "certtool (gnutls-bin) not installed";
  const std::string vdir = tsrl::test::vectors_dir();
  std::string err;
  const auto v = vdir.empty() ? std::nullopt
                              : tsrl::test::json::parse_file(
                                    vdir + "/wycheproof/dsa_2048_224_sha224_test.json", &err);
  if (!v) GTEST_SKIP() << "Wycheproof DSA file not found (TESSREL_TEST_VECTORS)";
  const auto& pub = *v->find("testGroups")->array()[0].find("publicKey");
  EVP_PKEY* dsa =
      generate_on("DSA", pub.str("p").c_str(), pub.str("q").c_str(), pub.str("g").c_str());
  ASSERT_NE(dsa, nullptr);
  int ok = 0;
  const Bytes spki = encode(dsa, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo", &ok);
  ASSERT_EQ(ok, 1);
  expect_clean_asn1(spki, "dsa_spki.der");
  for (const char* structure : {"PrivateKeyInfo", "type-specific"}) {
    const Bytes key = encode(dsa, EVP_PKEY_KEYPAIR, "DER", structure, &ok);
    ASSERT_EQ(ok, 1);
    expect_clean_asn1(key, "dsa.der");
    const std::string path = dir_.write("dsa.der", str(key));
    const ToolResult r =
        run_tool({certtool_, "--pubkey-info", "--load-privkey", path, "--inder", "--outder"});
    EXPECT_EQ(r.status, 0) << structure;
    EXPECT_EQ(r.out, str(spki)) << structure;
  }
  EVP_PKEY* dh = generate("DH", "ffdhe2048");
  ASSERT_NE(dh, nullptr);
  const Bytes params = encode(dh, EVP_PKEY_KEY_PARAMETERS, "PEM", "PKCS3", &ok);
  ASSERT_EQ(ok, 1);
  const std::string path = dir_.write("dh.pem", str(params));
  const ToolResult r = run_tool({certtool_, "--dh-info", "--infile", path, "--outder"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, str(encode(dh, EVP_PKEY_KEY_PARAMETERS, "DER", "PKCS3", &ok)));
}

// pkcs1-conv reads our RSA keys and writes them as S-expressions holding the same modulus.
TEST_F(KeyWriterPeer, Pkcs1ConvReadsOurRsaKeys) {
  if (pkcs1_conv_.empty()) GTEST_SKIP() << "pkcs1-conv (nettle-bin) not installed";
  EVP_PKEY* pk = generate("RSA", nullptr, 2048);
  ASSERT_NE(pk, nullptr);
  const BIGNUM* n = RSA_get0_n(static_cast<const RSA*>(pk->keydata));
  ASSERT_NE(n, nullptr);
  // The S-expression writes the modulus as a positive number: a leading zero byte.
  Bytes nbytes(static_cast<size_t>(BN_num_bits(n) + 7) / 8 + 1, 0);
  BN_bn2bin(n, nbytes.data() + 1);
  const std::string n_atom = "257:" + str(nbytes);
  struct Case {
    int selection;
    const char* structure;
    const char* flag;
    const char* head;
  };
  const Case cases[] = {
      {EVP_PKEY_KEYPAIR, "type-specific", "--private-rsa-key", "(11:private-key(9:rsa-pkcs1"},
      {EVP_PKEY_PUBLIC_KEY, "pkcs1", "--public-rsa-key", "(10:public-key(9:rsa-pkcs1"},
      {EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo", "--public-key-info",
       "(10:public-key(9:rsa-pkcs1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.structure);
    int ok = 0;
    const Bytes der = encode(pk, c.selection, "DER", c.structure, &ok);
    ASSERT_EQ(ok, 1);
    expect_clean_asn1(der, "rsa.der");
    const ToolResult r = run_tool({pkcs1_conv_, c.flag}, str(der));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(c.head, 0), 0u) << r.out.substr(0, 40);
    EXPECT_NE(r.out.find("(1:n" + n_atom + ")"), std::string::npos);
  }
}

}  // namespace
}  // namespace enctest
