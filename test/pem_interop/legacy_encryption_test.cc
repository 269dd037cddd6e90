// The RFC 1421 pass-phrase encryption of a PEM body (Proc-Type and DEK-Info headers) against
// independent peers: pycryptodome's PEM module reads what we write and writes what we read, a
// model built from pycryptodome's MD5 and block ciphers gives fixed blocks for every cipher,
// and certtool (gnutls-bin) loads the RSA keys we encrypt.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

constexpr char kLabel[] = "RSA PRIVATE KEY";
constexpr char kPass[] = "secret";

struct Der {
  const unsigned char* p;
  int n;
};

// The DER writer and reader handed to the generic operations: the value is the bytes.
int der_i2d(const void* a, unsigned char** out) {
  const auto* d = static_cast<const Der*>(a);
  if (out != nullptr) {
    std::memcpy(*out, d->p, static_cast<size_t>(d->n));
    *out += d->n;
  }
  return d->n;
}
void* der_d2i(void**, const unsigned char** in, long len) {
  auto* v = new Bytes(*in, *in + len);
  *in += len;
  return v;
}

int pass_cb(char* buf, int size, int rwflag, void* u) {
  EXPECT_EQ(rwflag, *static_cast<int*>(u));
  const int n = static_cast<int>(std::strlen(kPass));
  if (size < n) return -1;
  std::memcpy(buf, kPass, static_cast<size_t>(n));
  return n;
}

// The reason of the newest error when it is one of the PEM library's, else -1; clears the queue.
int last_pem_reason() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return ERR_GET_LIB(e) == ERR_LIB_PEM ? ERR_GET_REASON(e) : -1;
}

std::string peer(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> argv = {TSRL_PEER_PYTHON, TSRL_PEM_PEER};
  argv.insert(argv.end(), args.begin(), args.end());
  const tsrl::test::ToolResult r = tsrl::test::run_tool(argv, input);
  EXPECT_EQ(r.status, 0) << args[0];
  return r.out;
}

// A fresh RSA key from pycryptodome, PKCS#1 DER.
Bytes rsa_der() {
  std::string hex = peer({"rsa", "1024"});
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return from_hex(hex);
}

// A fixed body for the model cases, 100 bytes so that the last block is padded.
Bytes fixed_body() {
  Bytes b(100);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(0x30 + i * 13);
  return b;
}

class PemLegacyEncryption : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    default_ = TSRL_PROVIDER_load(nullptr, "default");
  }
  void TearDown() override {
    ERR_clear_error();
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) TSRL_PROVIDER_unload(default_);
    OpenerTest::TearDown();
  }

  static std::string write(const Bytes& der, const EVP_CIPHER* enc, const char* pass,
                           pem_password_cb* cb = nullptr, void* u = nullptr) {
    BIO* out = BIO_new(BIO_s_mem());
    const Der d{der.data(), static_cast<int>(der.size())};
    const auto* k = reinterpret_cast<const unsigned char*>(pass);
    const int rv =
        PEM_ASN1_write_bio(der_i2d, kLabel, out, &d, enc, k,
                           pass != nullptr ? static_cast<int>(std::strlen(pass)) : 0, cb, u);
    std::string text = rv == 1 ? tsrl::test::bio::pending_text(out) : std::string();
    EXPECT_EQ(rv, 1);
    BIO_free(out);
    return text;
  }

  // The body read back through the generic reader; empty when it fails.
  static Bytes read(const std::string& text, const char* pass) {
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    void* v = PEM_ASN1_read_bio(der_d2i, kLabel, in, nullptr, nullptr, const_cast<char*>(pass));
    BIO_free(in);
    if (v == nullptr) return {};
    auto* b = static_cast<Bytes*>(v);
    Bytes out = *b;
    delete b;
    return out;
  }

  TSRL_PROVIDER* legacy_ = nullptr;
  TSRL_PROVIDER* default_ = nullptr;
};

constexpr const char* kCiphers[] = {"DES-CBC", "DES-EDE3-CBC", "AES-128-CBC", "AES-192-CBC",
                                    "AES-256-CBC"};

TEST_F(PemLegacyEncryption, PycryptodomeReadsWhatWeWrite) {
  const Bytes der = rsa_der();
  for (const char* name : kCiphers) {
    SCOPED_TRACE(name);
    const EVP_CIPHER* enc = EVP_get_cipherbyname(name);
    ASSERT_NE(enc, nullptr);
    const std::string text = write(der, enc, kPass);
    // "Proc-Type: 4,ENCRYPTED", then the cipher and its IV in upper-case hexadecimal.
    const std::string dek = std::string("\nDEK-Info: ") + name + ",";
    ASSERT_EQ(text.find("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED" + dek), 0u)
        << text;
    const size_t iv_at = text.find(dek) + dek.size();
    const size_t iv_end = text.find("\n\n", iv_at);
    const std::string iv = text.substr(iv_at, iv_end - iv_at);
    EXPECT_EQ(iv.size(), 2u * static_cast<size_t>(EVP_CIPHER_get_iv_length(enc)));
    EXPECT_EQ(iv.find_first_not_of("0123456789ABCDEF"), std::string::npos) << iv;

    std::istringstream lines(peer({"decode", kPass}, text));
    std::string label, hex;
    std::getline(lines, label);
    std::getline(lines, hex);
    EXPECT_EQ(label, kLabel);
    EXPECT_EQ(hex, to_hex(der));
    EXPECT_EQ(read(text, kPass), der);
  }
}

TEST_F(PemLegacyEncryption, WeReadWhatPycryptodomeWrites) {
  const Bytes der = fixed_body();
  const std::string text = peer({"encode", kLabel, kPass}, to_hex(der));
  EXPECT_EQ(read(text, kPass), der);
}

// Fixed blocks from the model: every cipher, the right pass phrase, a wrong one, an empty one.
TEST_F(PemLegacyEncryption, ModelBlocks) {
  const Bytes der = fixed_body();
  for (const char* name : kCiphers) {
    SCOPED_TRACE(name);
    const bool des = std::strncmp(name, "DES", 3) == 0;
    const char* iv = des ? "0123456789abcdef" : "00112233445566778899aabbccddeeff";
    EXPECT_EQ(read(peer({"model", kLabel, name, kPass, iv}, to_hex(der)), kPass), der);
    // An empty pass phrase is a pass phrase.
    EXPECT_EQ(read(peer({"model", kLabel, name, "", iv}, to_hex(der)), ""), der);
    ERR_clear_error();
    EXPECT_TRUE(read(peer({"model", kLabel, name, kPass, iv}, to_hex(der)), "wrong").empty());
    EXPECT_EQ(last_pem_reason(), PEM_R_BAD_DECRYPT);
  }
}

TEST_F(PemLegacyEncryption, PassPhraseFromTheCallback) {
  const Bytes der = fixed_body();
  int encrypting = 1;
  const std::string text =
      write(der, EVP_get_cipherbyname("AES-128-CBC"), nullptr, pass_cb, &encrypting);
  int decrypting = 0;
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  unsigned char* data = nullptr;
  long len = 0;
  ASSERT_EQ(PEM_bytes_read_bio(&data, &len, nullptr, kLabel, in, pass_cb, &decrypting), 1);
  EXPECT_EQ(Bytes(data, data + len), der);
  CRYPTO_clear_free(data, static_cast<size_t>(len), __FILE__, __LINE__);
  BIO_free(in);

  // A callback that gives nothing: "read key" when writing, "bad password read" when reading.
  pem_password_cb* refuse = [](char*, int, int, void*) { return -1; };
  BIO* out = BIO_new(BIO_s_mem());
  const Der d{der.data(), static_cast<int>(der.size())};
  EXPECT_EQ(PEM_ASN1_write_bio(der_i2d, kLabel, out, &d, EVP_get_cipherbyname("AES-128-CBC"),
                               nullptr, 0, refuse, nullptr),
            0);
  EXPECT_EQ(last_pem_reason(), PEM_R_READ_KEY);
  BIO_free(out);
  in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(PEM_bytes_read_bio(&data, &len, nullptr, kLabel, in, refuse, nullptr), 0);
  EXPECT_EQ(last_pem_reason(), PEM_R_BAD_PASSWORD_READ);
  BIO_free(in);
}

TEST_F(PemLegacyEncryption, CiphersWithoutAnIvAreRefused) {
  const Bytes der = fixed_body();
  BIO* out = BIO_new(BIO_s_mem());
  const Der d{der.data(), static_cast<int>(der.size())};
  EXPECT_EQ(PEM_ASN1_write_bio(der_i2d, kLabel, out, &d, EVP_get_cipherbyname("AES-128-ECB"),
                               reinterpret_cast<const unsigned char*>(kPass), 6, nullptr, nullptr),
            0);
  EXPECT_EQ(last_pem_reason(), PEM_R_UNSUPPORTED_CIPHER);
  EXPECT_EQ(BIO_pending(out), 0);
  BIO_free(out);
}

TEST_F(PemLegacyEncryption, CerttoolLoadsOurEncryptedKeys) {
  const std::string certtool = tsrl::test::find_tool("certtool");
  if (certtool.empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
  const Bytes der = rsa_der();
  tsrl::test::TempDir dir;
  auto key_info = [&](const std::string& file, const char* pass) {
    std::vector<std::string> argv = {certtool, "--key-info", "--load-privkey", file};
    if (pass != nullptr) {
      argv.push_back("--password");
      argv.push_back(pass);
    }
    return tsrl::test::run_tool(argv);
  };
  const tsrl::test::ToolResult plain =
      key_info(dir.write("plain.pem", write(der, nullptr, nullptr)), nullptr);
  ASSERT_EQ(plain.status, 0);
  ASSERT_NE(plain.out.find("modulus:"), std::string::npos);
  for (const char* name : kCiphers) {
    SCOPED_TRACE(name);
    const std::string file =
        dir.write(std::string(name) + ".pem", write(der, EVP_get_cipherbyname(name), kPass));
    const tsrl::test::ToolResult r = key_info(file, kPass);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_NE(key_info(file, "wrong").status, 0);
  }
}

}  // namespace
