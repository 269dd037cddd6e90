// Files of several PEM objects: `cat` of certtool certificates and keys grouped into records,
// keys kept encrypted with their header, records written back and read again (certtool reading
// the keys written), and a failed read that leaves the caller's records alone.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "support/hex.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/rsa.h"
#include "tessrel/stack.h"
#include "tessrel/x509_info.h"

namespace tsrl::test::bundle {
namespace {

void free_info(void* p) { X509_INFO_free(static_cast<X509_INFO*>(p)); }

struct InfoStack {
  TESSREL_STACK* sk = nullptr;
  InfoStack() = default;
  explicit InfoStack(TESSREL_STACK* s) : sk(s) {}
  ~InfoStack() { TESSREL_sk_pop_free(sk, free_info); }
  InfoStack(const InfoStack&) = delete;
  InfoStack& operator=(const InfoStack&) = delete;
  int size() const { return TESSREL_sk_num(sk); }
  X509_INFO* at(int i) const { return static_cast<X509_INFO*>(TESSREL_sk_value(sk, i)); }
};

TESSREL_STACK* read_all(const std::string& text, TESSREL_STACK* onto = nullptr,
                        pem_password_cb* cb = nullptr, void* u = nullptr) {
  TextBio in(text);
  return PEM_X509_INFO_read_bio(in.get(), onto, cb, u);
}

// One letter per filled slot: C certificate, K decoded key, E key kept encrypted.
std::string shape(const X509_INFO* xi) {
  std::string s;
  if (xi->x509 != nullptr) s += 'C';
  if (xi->x_pkey != nullptr && xi->x_pkey->dec_pkey != nullptr) s += 'K';
  if (xi->enc_data != nullptr) s += 'E';
  return s;
}

std::string shapes(const InfoStack& st) {
  std::string s;
  for (int i = 0; i < st.size(); ++i) s += (i ? " " : "") + shape(st.at(i));
  return s;
}

std::string written(const X509_INFO* xi, const EVP_CIPHER* enc = nullptr,
                    const char* pass = nullptr) {
  BIO* out = BIO_new(BIO_s_mem());
  const int ok =
      PEM_X509_INFO_write_bio(out, xi, enc, reinterpret_cast<const unsigned char*>(pass),
                              pass ? static_cast<int>(std::strlen(pass)) : 0, nullptr, nullptr);
  EXPECT_EQ(ok, 1);
  std::string text = tsrl::test::bio::pending_text(out);
  BIO_free(out);
  return text;
}

int pass_cb(char* buf, int size, int, void* u) {
  const char* p = static_cast<const char*>(u);
  const int n = static_cast<int>(std::strlen(p));
  if (n > size) return -1;
  std::memcpy(buf, p, static_cast<size_t>(n));
  return n;
}

class InfoPem : public BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    if (!have_certtool()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
    rsa_key_ = make_key("rsa");
    ec_key_ = make_key("ecdsa");
    ed_key_ = make_key("ed25519");
    rsa_cert_ = make_cert(rsa_key_, "RSA");
    ec_cert_ = make_cert(ec_key_, "EC");
    ed_cert_ = make_cert(ed_key_, "Ed25519");
  }

  // certtool's RSA key again, written here with the legacy encryption under the pass phrase.
  std::string legacy_encrypted(const char* pass) {
    TextBio in(rsa_key_);
    unsigned char* der = nullptr;
    long len = 0;
    EXPECT_EQ(PEM_bytes_read_bio(&der, &len, nullptr, PEM_STRING_RSA, in.get(), nullptr, nullptr),
              1);
    const unsigned char* p = der;
    RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, len);
    CRYPTO_clear_free(der, static_cast<size_t>(len), __FILE__, __LINE__);
    EXPECT_NE(rsa, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_RSAPrivateKey(out, rsa, EVP_aes_128_cbc(),
                                          reinterpret_cast<const unsigned char*>(pass),
                                          static_cast<int>(std::strlen(pass)), nullptr, nullptr),
              1);
    std::string text = tsrl::test::bio::pending_text(out);
    BIO_free(out);
    RSA_free(rsa);
    return text;
  }

  // Whether certtool decrypts and reads the key file with the pass phrase.
  bool certtool_reads_key(const std::string& pem, const char* pass) {
    const ToolResult r = run_tool(
        {find_tool("certtool"), "--key-info", "--load-privkey", file(pem), "--password", pass});
    return r.status == 0;
  }

  std::string rsa_key_, ec_key_, ed_key_, rsa_cert_, ec_cert_, ed_cert_;
};

TEST_F(InfoPem, BlocksGroupIntoRecords) {
  const std::string pkcs7 = "-----BEGIN PKCS7-----\nMAA=\n-----END PKCS7-----\n";
  const std::string trusted = peer({"trusted", file(ec_cert_), "t"});
  // CRL blocks are passed over while the library has no CRL object.
  const std::string crl = make_crl(rsa_key_, rsa_cert_);
  ASSERT_EQ(crl.rfind("-----BEGIN X509 CRL-----\n", 0), 0u);
  struct Case {
    std::vector<const std::string*> blocks;
    const char* shapes;
  };
  const std::vector<Case> cases = {
      {{&rsa_cert_, &rsa_key_, &ec_cert_}, "CK C"},
      {{&rsa_key_, &rsa_cert_}, "CK"},
      {{&rsa_cert_, &pkcs7, &ec_cert_}, "C C"},
      {{&rsa_cert_, &crl, &rsa_key_}, "CK"},
      {{&ec_key_, &ed_key_, &ed_cert_}, "K CK"},
      {{&trusted, &rsa_cert_, &ec_key_}, "C CK"},
      {{&pkcs7}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const std::string* b : c.blocks) text += "junk between blocks\n" + *b;
    SCOPED_TRACE(c.shapes);
    InfoStack st(read_all(text));
    ASSERT_NE(st.sk, nullptr);
    EXPECT_EQ(shapes(st), c.shapes);
    // The end of the input is not an error.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }

  // The records' contents: the certificate and the key of the file, each of its own type.
  InfoStack st(read_all(ed_cert_ + ed_key_ + ec_cert_ + ec_key_ + rsa_key_));
  ASSERT_EQ(shapes(st), "CK CK K");
  EXPECT_EQ(EVP_PKEY_get_base_id(st.at(0)->x_pkey->dec_pkey), EVP_PKEY_ED25519);
  EXPECT_EQ(EVP_PKEY_get_base_id(st.at(1)->x_pkey->dec_pkey), EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_get_base_id(st.at(2)->x_pkey->dec_pkey), EVP_PKEY_RSA);
  // Each key is the one of the certificate it was grouped with.
  for (int i = 0; i < 2; ++i) {
    unsigned char* cert_spki = nullptr;
    unsigned char* key_spki = nullptr;
    const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(st.at(i)->x509), &cert_spki);
    const int m = i2d_PUBKEY(st.at(i)->x_pkey->dec_pkey, &key_spki);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key_spki), m > 0 ? static_cast<size_t>(m) : 0),
              std::string(reinterpret_cast<char*>(cert_spki), static_cast<size_t>(n)));
    CRYPTO_free(cert_spki, __FILE__, __LINE__);
    CRYPTO_free(key_spki, __FILE__, __LINE__);
  }
}

TEST_F(InfoPem, EncryptedKeysStayEncrypted) {
  const std::string legacy = legacy_encrypted("secret");
  ASSERT_NE(legacy.find("Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,"), std::string::npos);
  const ToolResult p8 = run_tool({find_tool("certtool"), "--load-privkey", file(rsa_key_),
                                  "--to-p8", "--password", "secret", "--no-text"});
  ASSERT_EQ(p8.status, 0);
  ASSERT_EQ(p8.out.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);

  // Not decrypted, with or without a callback that knows the pass phrase.
  for (bool with_cb : {false, true}) {
    SCOPED_TRACE(with_cb);
    InfoStack st(read_all(rsa_cert_ + legacy + p8.out, nullptr, with_cb ? pass_cb : nullptr,
                          const_cast<char*>("secret")));
    ASSERT_NE(st.sk, nullptr);
    ASSERT_EQ(shapes(st), "CE E");
    const X509_INFO* a = st.at(0);
    EXPECT_EQ(a->x_pkey->dec_pkey, nullptr);
    EXPECT_EQ(a->enc_cipher.cipher, EVP_aes_128_cbc());
    // The IV of the DEK-Info line, in the record.
    const size_t iv_at = legacy.find("AES-128-CBC,") + 12;
    EXPECT_EQ(tsrl::test::to_hex(a->enc_cipher.iv, 16), [&] {
      std::string h = legacy.substr(iv_at, 32);
      for (char& ch : h) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return h;
    }());
    EXPECT_EQ(a->enc_len % 16, 0);
    EXPECT_EQ(st.at(1)->enc_cipher.cipher, nullptr);

    // Written back unchanged under the labels they came with; certtool decrypts both.
    const std::string first = written(a, EVP_aes_128_cbc());
    EXPECT_EQ(first, legacy + rsa_cert_);
    const std::string second = written(st.at(1), EVP_aes_128_cbc());
    EXPECT_EQ(second, p8.out);
    EXPECT_TRUE(certtool_reads_key(first, "secret"));
    EXPECT_FALSE(certtool_reads_key(first, "wrong"));
    EXPECT_TRUE(certtool_reads_key(second, "secret"));

    // And read again: the same records.
    InfoStack again(read_all(first + second));
    EXPECT_EQ(shapes(again), "CE E");
  }
}

TEST_F(InfoPem, DecodedKeysWrittenUnderTheirOwnLabels) {
  InfoStack st(read_all(rsa_key_ + rsa_cert_ + ec_key_ + ec_cert_));
  ASSERT_EQ(shapes(st), "CK CK");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string label = i == 0 ? "RSA PRIVATE KEY" : "EC PRIVATE KEY";
    const std::string plain = written(st.at(i));
    EXPECT_EQ(plain.rfind("-----BEGIN " + label + "-----\n", 0), 0u);
    const std::string enc = written(st.at(i), EVP_aes_256_cbc(), "pass phrase");
    EXPECT_EQ(enc.rfind("-----BEGIN " + label + "-----\nProc-Type: 4,ENCRYPTED\n", 0), 0u);
    EXPECT_TRUE(certtool_reads_key(enc, "pass phrase"));
    // Read again: the key written first joins the certificate after it; the encrypted one
    // stays encrypted even with a callback that has the pass phrase.
    InfoStack again(read_all(plain));
    ASSERT_EQ(shapes(again), "CK");
    EXPECT_EQ(EVP_PKEY_eq(again.at(0)->x_pkey->dec_pkey, st.at(i)->x_pkey->dec_pkey), 1);
    InfoStack again_enc(read_all(enc, nullptr, pass_cb, const_cast<char*>("pass phrase")));
    EXPECT_EQ(shapes(again_enc), "CE");
  }
  // RSA written plainly is certtool's own file again.
  EXPECT_EQ(written(st.at(0)), rsa_key_ + rsa_cert_);
}

TEST_F(InfoPem, CommentHeaderDoesNotMakeAKeyEncrypted) {
  std::string commented = rsa_key_;
  commented.insert(std::strlen("-----BEGIN RSA PRIVATE KEY-----\n"),
                   "Comment: the key of the test\n\n");
  InfoStack st(read_all(commented));
  ASSERT_NE(st.sk, nullptr);
  EXPECT_EQ(shapes(st), "K");
}

TEST_F(InfoPem, WriterErrors) {
  InfoStack st(read_all(legacy_encrypted("secret") + ed_key_));
  ASSERT_EQ(shapes(st), "E K");
  BIO* out = BIO_new(BIO_s_mem());
  // Stored encrypted bytes need a cipher argument.
  EXPECT_EQ(PEM_X509_INFO_write_bio(out, st.at(0), nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_CIPHER_IS_NULL);
  ERR_clear_error();
  // A key type without a type-specific form.
  EXPECT_EQ(PEM_X509_INFO_write_bio(out, st.at(1), nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_UNSUPPORTED_PUBLIC_KEY_TYPE);
  ERR_clear_error();
  // An empty record writes nothing and succeeds.
  X509_INFO* empty = X509_INFO_new();
  EXPECT_EQ(PEM_X509_INFO_write_bio(out, empty, nullptr, nullptr, 0, nullptr, nullptr), 1);
  X509_INFO_free(empty);
  BIO_free(out);
}

TEST_F(InfoPem, FailedReadKeepsTheCallersRecords) {
  InfoStack st(read_all(rsa_cert_ + rsa_key_));
  ASSERT_EQ(shapes(st), "CK");
  X509_INFO* mine = st.at(0);
  const std::string damaged_der =
      "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
  const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\nMI*&IB\n-----END CERTIFICATE-----\n";
  const std::string truncated = "-----BEGIN CERTIFICATE-----\nMIIB\n";
  for (const std::string* bad : {&damaged_der, &bad_base64, &truncated}) {
    // The records read before the damaged block are freed again (the leak checker sees them).
    EXPECT_EQ(read_all(ec_cert_ + ec_key_ + ed_cert_ + *bad + rsa_cert_, st.sk), nullptr);
    EXPECT_NE(ERR_peek_error(), 0u);
    ERR_clear_error();
    ASSERT_EQ(st.size(), 1);
    EXPECT_EQ(st.at(0), mine);
    EXPECT_EQ(shapes(st), "CK");
  }
  // On success the new records follow the caller's.
  ASSERT_EQ(read_all(ec_cert_, st.sk), st.sk);
  EXPECT_EQ(shapes(st), "CK C");
  EXPECT_EQ(st.at(0), mine);
}

}  // namespace
}  // namespace tsrl::test::bundle
