// SubjectPublicKeyInfo against independent peers: the public keys certtool and botan print for
// keys they generate decode into keys equal to the private keys' and encode back byte for byte,
// in DER and through the PEM decoder chain; ours are read back by certtool, and our EC keys by
// python3-ecdsa and asn1crypto, which find the same curve and point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/cert_keys.h"
#include "support/certtool_fixture.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/decoder.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

const char* const kView = TESSREL_SOURCE_DIR "/test/x509_pubkey_interop/ec_spki_view.py";

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string contents(BIO* mem) {
  char* p = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  return std::string(p, static_cast<size_t>(n > 0 ? n : 0));
}

// One object through the decoder chain; null when nothing came of it.
EVP_PKEY* decode(const std::string& in, const char* input, const char* structure, int selection,
                 const char* pass = nullptr) {
  EVP_PKEY* pkey = nullptr;
  TSRL_DECODER_CTX* dctx =
      TSRL_DECODER_CTX_new_for_pkey(&pkey, input, structure, nullptr, selection, nullptr, nullptr);
  if (dctx == nullptr) return nullptr;
  if (pass != nullptr)
    (void)TSRL_DECODER_CTX_set_passphrase(dctx, reinterpret_cast<const unsigned char*>(pass),
                                          std::strlen(pass));
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t left = in.size();
  (void)TSRL_DECODER_from_data(dctx, &p, &left);
  TSRL_DECODER_CTX_free(dctx);
  return pkey;
}

Bytes spki_of(const EVP_PKEY* pkey) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(pkey, &der);
  Bytes out;
  if (len > 0 && der != nullptr) out.assign(der, der + len);
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

class SpkiPeer : public CerttoolTest {
 protected:
  // The peer's SubjectPublicKeyInfo of a private key, in DER and in PEM (with whatever text the
  // peer prints around the block), checked against that private key.
  void check_public_key(const EVP_PKEY* priv, const std::string& der, const std::string& pem,
                        const char* name) {
    const Bytes want = bytes_of(der);
    ASSERT_FALSE(want.empty());
    const unsigned char* p = want.data();
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(want.size()));
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(p, want.data() + want.size());
    EXPECT_TRUE(EVP_PKEY_is_a(pub, name));
    EXPECT_EQ(EVP_PKEY_eq(pub, priv), 1);
    EXPECT_EQ(spki_of(pub), want);
    EVP_PKEY_free(pub);
    // The same through the chain: DER with and without the structure named, and PEM.
    const struct {
      const std::string* in;
      const char* input;
      const char* structure;
    } routes[] = {{&der, "DER", "SubjectPublicKeyInfo"},
                  {&der, nullptr, nullptr},
                  {&pem, "PEM", "SubjectPublicKeyInfo"},
                  {&pem, nullptr, nullptr}};
    for (const auto& r : routes) {
      SCOPED_TRACE(std::string(r.in == &der ? "DER" : "PEM") + (r.structure ? " named" : ""));
      pub = decode(*r.in, r.input, r.structure, EVP_PKEY_PUBLIC_KEY);
      ASSERT_NE(pub, nullptr);
      EXPECT_TRUE(EVP_PKEY_is_a(pub, name));
      EXPECT_EQ(EVP_PKEY_eq(pub, priv), 1);
      EXPECT_EQ(spki_of(pub), want);
      EVP_PKEY_free(pub);
    }
    // Truncated at every byte: never a key.
    for (size_t n = 0; n < want.size(); ++n) {
      p = want.data();
      EVP_PKEY* cut = d2i_PUBKEY(nullptr, &p, static_cast<long>(n));
      EXPECT_EQ(cut, nullptr) << n;
      EVP_PKEY_free(cut);
    }
    ERR_clear_error();
  }
  // certtool's reading of our SubjectPublicKeyInfo, written back in DER.
  std::string certtool_reads(const TempDir& dir, const Bytes& ours) {
    const std::string path = dir.write("ours.der", std::string(ours.begin(), ours.end()));
    const ToolResult r =
        run_tool({certtool_, "--pubkey-info", "--load-pubkey", path, "--inder", "--outder"});
    EXPECT_EQ(r.status, 0);
    return r.out;
  }
};

TEST_F(SpkiPeer, CerttoolPublicKeysOfEveryType) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* name;
  } cases[] = {
      {"rsa", {"--key-type=rsa", "--bits=2048"}, "RSA"},
      {"rsa-pss", {"--key-type=rsa-pss", "--bits=2048"}, "RSA-PSS"},
      {"dsa", {"--key-type=dsa", "--bits=2048"}, "DSA"},
      {"p256", {"--key-type=ecdsa", "--curve=secp256r1"}, "EC"},
      {"p384", {"--key-type=ecdsa", "--curve=secp384r1"}, "EC"},
      {"p521", {"--key-type=ecdsa", "--curve=secp521r1"}, "EC"},
      {"ed25519", {"--key-type=ed25519"}, "ED25519"},
      {"ed448", {"--key-type=ed448"}, "ED448"},
      {"x25519", {"--key-type=x25519"}, "X25519"},
      {"x448", {"--key-type=x448"}, "X448"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string key = dir.path() + "/key.pem";
    std::vector<std::string> argv = {certtool_, "--generate-privkey", "--outfile", key};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run_tool(argv).status, 0);
    EVP_PKEY* priv = decode(read_file(key), "PEM", nullptr, EVP_PKEY_KEYPAIR);
    ASSERT_NE(priv, nullptr);
    const ToolResult der =
        run_tool({certtool_, "--pubkey-info", "--load-privkey", key, "--outder"});
    const ToolResult pem = run_tool({certtool_, "--pubkey-info", "--load-privkey", key});
    ASSERT_EQ(der.status, 0);
    ASSERT_EQ(pem.status, 0);
    check_public_key(priv, der.out, pem.out, c.name);
    // Ours, from the private key, read by certtool: the same structure.
    const Bytes ours = spki_of(priv);
    EXPECT_EQ(ours, bytes_of(der.out));
    EXPECT_EQ(certtool_reads(dir, ours), der.out);
    EVP_PKEY_free(priv);
  }
}

// certtool's DSA private key (its own structure, DER) through the stream forms, and its public
// key as SubjectPublicKeyInfo through the typed stream writer.
TEST_F(SpkiPeer, DsaKeysThroughStreams) {
  TempDir dir;
  const std::string key = dir.path() + "/dsa.der";
  ASSERT_EQ(run_tool({certtool_, "--generate-privkey", "--key-type=dsa", "--bits=2048", "--outder",
                      "--outfile", key})
                .status,
            0);
  const std::string der = read_file(key);
  BIO* in = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
  DSA* dsa = d2i_DSAPrivateKey_bio(in, nullptr);
  BIO_free(in);
  ASSERT_NE(dsa, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(i2d_DSAPrivateKey_bio(out, dsa), 1);
  EXPECT_EQ(contents(out), der);
  BIO_free(out);
  const ToolResult pub =
      run_tool({certtool_, "--pubkey-info", "--load-privkey", key, "--inder", "--outder"});
  ASSERT_EQ(pub.status, 0);
  out = BIO_new(BIO_s_mem());
  EXPECT_EQ(i2d_DSA_PUBKEY_bio(out, dsa), 1);
  EXPECT_EQ(contents(out), pub.out);
  BIO_free(out);
  DSA_free(dsa);
}

TEST_F(SpkiPeer, BotanPublicKeys) {
  const std::string botan = find_tool("botan");
  if (botan.empty()) GTEST_SKIP() << "botan is not installed";
  const struct {
    const char* algo;
    const char* params;
    const char* name;
  } cases[] = {
      {"RSA", "2048", "RSA"},
      {"ECDSA", "secp256r1", "EC"},
      {"ECDSA", "secp384r1", "EC"},
      {"Ed25519", nullptr, "ED25519"},
      {"Curve25519", nullptr, "X25519"},
      {"DSA", "dsa/botan/2048", "DSA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.algo) + " " + (c.params != nullptr ? c.params : ""));
    TempDir dir;
    std::vector<std::string> argv = {botan, "keygen", std::string("--algo=") + c.algo};
    if (c.params != nullptr) argv.push_back(std::string("--params=") + c.params);
    const ToolResult key = run_tool(argv);
    ASSERT_EQ(key.status, 0);
    const std::string path = dir.write("key.pem", key.out);
    const ToolResult pem = run_tool({botan, "pkcs8", "--pub-out", path});
    const ToolResult der = run_tool({botan, "pkcs8", "--pub-out", "--der-out", path});
    ASSERT_EQ(pem.status, 0);
    ASSERT_EQ(der.status, 0);
    EVP_PKEY* priv = decode(key.out, "PEM", nullptr, EVP_PKEY_KEYPAIR);
    ASSERT_NE(priv, nullptr);
    check_public_key(priv, der.out, pem.out, c.name);
    EVP_PKEY_free(priv);
  }
}

TEST_F(SpkiPeer, OurEcKeysReadByPeers) {
  const bool python = run_tool({"/usr/bin/python3", "-c", "import ecdsa, asn1crypto"}).status == 0;
  if (!python) std::fprintf(stderr, "python3-ecdsa or asn1crypto missing: certtool alone\n");
  for (const char* group : {"P-256", "P-384", "P-521"}) {
    SCOPED_TRACE(group);
    TempDir dir;
    EVP_PKEY* pkey = cert_key_generate("EC", group);
    ASSERT_NE(pkey, nullptr);
    const Bytes ours = spki_of(pkey);
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(certtool_reads(dir, ours), std::string(ours.begin(), ours.end()));
    // The typed writer gives the same bytes, and its point and curve are what the peers see.
    EC_KEY* ec = EVP_PKEY_get1_EC_KEY(pkey);
    ASSERT_NE(ec, nullptr);
    unsigned char* typed = nullptr;
    const int typed_len = i2d_EC_PUBKEY(ec, &typed);
    EXPECT_EQ(Bytes(typed, typed + (typed_len > 0 ? typed_len : 0)), ours);
    CRYPTO_free(typed, __FILE__, __LINE__);
    unsigned char point[200];
    const size_t point_len =
        EC_POINT_point2oct(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec),
                           POINT_CONVERSION_UNCOMPRESSED, point, sizeof(point), nullptr);
    char oid[64];
    ASSERT_GT(OBJ_obj2txt(oid, sizeof(oid),
                          OBJ_nid2obj(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec))), 1),
              0);
    EC_KEY_free(ec);
    // Another key on the curve is another key.
    EVP_PKEY* other = cert_key_generate("EC", group);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(pkey, other), 0);
    EVP_PKEY_free(other);
    if (python) {
      const std::string path = dir.write("ec.der", std::string(ours.begin(), ours.end()));
      const ToolResult r = run_tool({"/usr/bin/python3", kView, path});
      ASSERT_EQ(r.status, 0);
      const std::string seen = std::string(oid) + " " + to_hex(point, point_len) + "\n";
      EXPECT_EQ(r.out, "ecdsa " + seen + "asn1crypto " + seen);
    }
    EVP_PKEY_free(pkey);
  }
}

}  // namespace
}  // namespace tsrl::test
