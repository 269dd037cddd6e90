// The typed PEM readers and writers on files made by independent peers (certtool keys, public
// keys and encrypted PKCS#8; pycryptodome's unencrypted PKCS#8 and EC keys; asn1crypto's RSA
// public keys and EC parameters): each file is read and written back byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bio_test_util.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/ec.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"

namespace {

std::string typed_peer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TSRL_PEER_PYTHON, TSRL_TYPED_PEER};
  argv.insert(argv.end(), args.begin(), args.end());
  const tsrl::test::ToolResult r = tsrl::test::run_tool(argv);
  EXPECT_EQ(r.status, 0) << args[0];
  return r.out;
}

std::string slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

class TypedPem : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    certtool_ = tsrl::test::find_tool("certtool");
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Runs certtool with the arguments and returns the file it wrote.
  std::string certtool(std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), certtool_);
    args.insert(args.end(), {"--no-text", "--outfile", dir_.path() + "/" + out});
    const tsrl::test::ToolResult r = tsrl::test::run_tool(args);
    EXPECT_EQ(r.status, 0);
    return dir_.path() + "/" + out;
  }

  // Reads the text with `read`, writes the value with `write`, frees it with `free_fn`; the
  // text written.
  template <typename T, typename Read, typename Write, typename Free>
  static std::string round_trip(const std::string& text, Read read, Write write, Free free_fn) {
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    T* v = read(in);
    BIO_free(in);
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return {};
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_EQ(write(out, v), 1);
    std::string written = tsrl::test::bio::pending_text(out);
    BIO_free(out);
    free_fn(v);
    return written;
  }

  std::string certtool_;
  tsrl::test::TempDir dir_;
};

TEST_F(TypedPem, CerttoolFiles) {
  if (certtool_.empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
  const std::string key =
      certtool({"--generate-privkey", "--key-type", "rsa", "--bits", "1024"}, "rsa.pem");
  const std::string pub = certtool({"--load-privkey", key, "--pubkey-info"}, "pub.pem");
  const std::string p8 =
      certtool({"--load-privkey", key, "--to-p8", "--password", "secret"}, "p8.pem");

  const std::string key_text = slurp(key);
  ASSERT_EQ(key_text.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(
      round_trip<RSA>(
          key_text,
          [](BIO* in) {
            unsigned char* der = nullptr;
            long len = 0;
            RSA* rsa = nullptr;
            if (PEM_bytes_read_bio(&der, &len, nullptr, PEM_STRING_RSA, in, nullptr, nullptr)) {
              const unsigned char* p = der;
              rsa = d2i_RSAPrivateKey(nullptr, &p, len);
              CRYPTO_clear_free(der, static_cast<size_t>(len), __FILE__, __LINE__);
            }
            return rsa;
          },
          [](BIO* out, RSA* rsa) {
            return PEM_write_bio_RSAPrivateKey(out, rsa, nullptr, nullptr, 0, nullptr, nullptr);
          },
          RSA_free),
      key_text);

  const std::string pub_text = slurp(pub);
  EXPECT_EQ(
      round_trip<X509_PUBKEY>(
          pub_text, [](BIO* in) { return PEM_read_bio_X509_PUBKEY(in, nullptr, nullptr, nullptr); },
          PEM_write_bio_X509_PUBKEY, X509_PUBKEY_free),
      pub_text);

  const std::string p8_text = slurp(p8);
  ASSERT_EQ(p8_text.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(round_trip<X509_SIG>(
                p8_text, [](BIO* in) { return PEM_read_bio_PKCS8(in, nullptr, nullptr, nullptr); },
                PEM_write_bio_PKCS8, X509_SIG_free),
            p8_text);

  // The same key as PKCS#8 from pycryptodome, and its public half as PKCS#1 from asn1crypto.
  const std::string pk8_text = typed_peer({"pkcs8", key});
  ASSERT_EQ(pk8_text.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(
      round_trip<PKCS8_PRIV_KEY_INFO>(
          pk8_text,
          [](BIO* in) { return PEM_read_bio_PKCS8_PRIV_KEY_INFO(in, nullptr, nullptr, nullptr); },
          PEM_write_bio_PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free),
      pk8_text);
  const std::string rsapub_text = typed_peer({"rsapub", pub});
  EXPECT_EQ(round_trip<RSA>(
                rsapub_text,
                [](BIO* in) { return PEM_read_bio_RSAPublicKey(in, nullptr, nullptr, nullptr); },
                PEM_write_bio_RSAPublicKey, RSA_free),
            rsapub_text);
}

TEST_F(TypedPem, EcFiles) {
  for (const char* curve : {"secp256r1", "secp384r1"}) {
    SCOPED_TRACE(curve);
    const std::string params = typed_peer({"ecparams", curve});
    EXPECT_EQ(
        round_trip<EC_GROUP>(
            params,
            [](BIO* in) { return PEM_read_bio_ECPKParameters(in, nullptr, nullptr, nullptr); },
            PEM_write_bio_ECPKParameters, EC_GROUP_free),
        params);
    BIO* in = BIO_new_mem_buf(params.data(), static_cast<int>(params.size()));
    EC_GROUP* group = nullptr;
    ASSERT_NE(PEM_read_bio_ECPKParameters(in, &group, nullptr, nullptr), nullptr);
    // RFC 5480 section 2.1.1.1.
    EXPECT_EQ(
        EC_GROUP_get_curve_name(group),
        OBJ_txt2nid(std::string(curve) == "secp256r1" ? "1.2.840.10045.3.1.7" : "1.3.132.0.34"));
    EC_GROUP_free(group);
    BIO_free(in);

    const std::string key = typed_peer({"ecpriv", curve});
    EXPECT_EQ(round_trip<EC_KEY>(
                  key,
                  [](BIO* in) {
                    unsigned char* der = nullptr;
                    long len = 0;
                    EC_KEY* k = nullptr;
                    if (PEM_bytes_read_bio(&der, &len, nullptr, PEM_STRING_ECPRIVATEKEY, in,
                                           nullptr, nullptr)) {
                      const unsigned char* p = der;
                      k = d2i_ECPrivateKey(nullptr, &p, len);
                      CRYPTO_clear_free(der, static_cast<size_t>(len), __FILE__, __LINE__);
                    }
                    return k;
                  },
                  [](BIO* out, EC_KEY* k) {
                    return PEM_write_bio_ECPrivateKey(out, k, nullptr, nullptr, 0, nullptr,
                                                      nullptr);
                  },
                  EC_KEY_free),
              key);
  }
}

// A reader passes over blocks of other types and fails when none of its own follows.
TEST_F(TypedPem, OtherLabelsAreNotRead) {
  const std::string params = typed_peer({"ecparams", "secp256r1"});
  BIO* in = BIO_new_mem_buf(params.data(), static_cast<int>(params.size()));
  EXPECT_EQ(PEM_read_bio_X509_PUBKEY(in, nullptr, nullptr, nullptr), nullptr);
  const unsigned long e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_PEM);
  EXPECT_EQ(ERR_GET_REASON(e), PEM_R_NO_START_LINE);
  BIO_free(in);
}

}  // namespace
