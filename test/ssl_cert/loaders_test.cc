// Certificates, keys and chains from objects, DER bytes and files into contexts and connections,
// with certtool's RSA, ECDSA and Ed25519 keys and chains; what a refused call leaves behind.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ssl_cert/cert_support.h"
#include "support/alloc_sweep.h"
#include "support/err_peek.h"
#include "tessrel/rsa.h"

namespace {

using tsrl::test::cert_data;
using tsrl::test::last_reason;
using tsrl::test::read_cert;
using tsrl::test::read_key;
using tsrl::test::X509Ptr;

std::vector<unsigned char> file_bytes(const std::string& name) {
  std::ifstream in(cert_data(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CertLoaders : public tsrl::test::SslCertTest {
 protected:
  // A file of the test's own in the build tree, removed at the end.
  std::string scratch(const std::string& name, const std::string& text) {
    const std::string path = std::string(TESSREL_BINARY_DIR) + "/ssl_cert_" + name;
    std::ofstream(path, std::ios::binary) << text;
    scratch_.push_back(path);
    return path;
  }
  std::string read_text(const std::string& name) {
    const auto b = file_bytes(name);
    return std::string(b.begin(), b.end());
  }
  void TearDown() override {
    for (const auto& p : scratch_) std::remove(p.c_str());
    SslCertTest::TearDown();
  }
  CERT* cert() { return ctx_->cert; }
  // A context of its own holding the certificate (when given) and then the key, made with
  // nothing refused: the set-up of a sweep's run.
  static SSL_CTX* unrefused_ctx(X509* x, EVP_PKEY* key) {
    tsrl::test::SweepPause pause;
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    EXPECT_NE(ctx, nullptr);
    if (x != nullptr) {
      EXPECT_EQ(SSL_CTX_use_certificate(ctx, x), 1);
    }
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx, key), 1);
    return ctx;
  }
  std::vector<std::string> scratch_;
};

TEST_F(CertLoaders, ChainFilesAndKeyFilesOfEachKeyType) {
  struct Case {
    const char* stem;
    size_t slot;
  };
  for (const Case& t :
       {Case{"rsa", kSslPkeyRsa}, Case{"ec", kSslPkeyEcc}, Case{"ed25519", kSslPkeyEd25519}}) {
    SCOPED_TRACE(t.stem);
    const std::string stem = t.stem;
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert_data(stem + "_chain.pem").c_str()), 1);
    EXPECT_EQ(ERR_peek_error(), 0u);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, cert_data(stem + ".key").c_str(), SSL_FILETYPE_PEM),
              1);
    const CERT_PKEY& cpk = cert()->pkeys[t.slot];
    EXPECT_EQ(cert()->key, &cpk);
    X509Ptr<X509> leaf(read_cert(stem + ".pem"));
    X509Ptr<X509> inter(read_cert("inter.pem"));
    ASSERT_NE(cpk.x509, nullptr);
    EXPECT_EQ(X509_cmp(cpk.x509, leaf.get()), 0);
    ASSERT_EQ(TESSREL_sk_num(cpk.chain), 1);
    EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(cpk.chain, 0)), inter.get()), 0);
    ASSERT_NE(cpk.privatekey, nullptr);
    EXPECT_EQ(X509_check_private_key(cpk.x509, cpk.privatekey), 1);

    // The same on a connection of its own, leaving the context alone.
    SSL* s = SSL_new(SSL_CTX_new(TLS_method()));
    ASSERT_NE(s, nullptr);
    SSL_CTX_free(s->ctx);  // the connection holds its own reference
    ASSERT_EQ(SSL_use_certificate_chain_file(s, cert_data(stem + "_chain.pem").c_str()), 1);
    ASSERT_EQ(SSL_use_PrivateKey_file(s, cert_data(stem + ".key").c_str(), SSL_FILETYPE_PEM), 1);
    const CERT* sc = tsrl_ssl_connection(s)->cert;
    EXPECT_EQ(sc->key, &sc->pkeys[t.slot]);
    EXPECT_EQ(s->ctx->cert->pkeys[t.slot].x509, nullptr);
    SSL_free(s);
  }
}

TEST_F(CertLoaders, DerFormsAndFileTypes) {
  const auto der = file_bytes("rsa.der");
  ASSERT_FALSE(der.empty());
  ASSERT_EQ(SSL_CTX_use_certificate_ASN1(ctx_, static_cast<int>(der.size()), der.data()), 1);
  const auto key = file_bytes("rsa.key.der");
  ASSERT_EQ(
      SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_RSA, ctx_, key.data(), static_cast<long>(key.size())),
      1);
  EXPECT_NE(cert()->pkeys[kSslPkeyRsa].privatekey, nullptr);
  ASSERT_EQ(SSL_use_certificate_file(ssl_, cert_data("rsa.der").c_str(), SSL_FILETYPE_ASN1), 1);
  ASSERT_EQ(SSL_use_PrivateKey_file(ssl_, cert_data("rsa.key.der").c_str(), SSL_FILETYPE_ASN1), 1);

  // A file type other than PEM or DER is refused once the file is open; a missing file first.
  ERR_clear_error();
  EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, cert_data("rsa.key").c_str(), 3), 0);
  EXPECT_EQ(last_reason(), SSL_R_BAD_SSL_FILETYPE);
  EXPECT_EQ(SSL_CTX_use_certificate_file(ctx_, cert_data("rsa.pem").c_str(), 3), 0);
  EXPECT_EQ(last_reason(), SSL_R_BAD_SSL_FILETYPE);
  EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, cert_data("missing.key").c_str(), 3), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_SSL, 0, ERR_R_SYS_LIB));
  // PEM text read as DER, and the reverse.
  EXPECT_EQ(SSL_CTX_use_certificate_file(ctx_, cert_data("rsa.pem").c_str(), SSL_FILETYPE_ASN1), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_SSL, 0, ERR_R_ASN1_LIB));
  EXPECT_EQ(SSL_CTX_use_certificate_file(ctx_, cert_data("rsa.der").c_str(), SSL_FILETYPE_PEM), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_SSL, 0, ERR_R_PEM_LIB));
  EXPECT_EQ(SSL_CTX_use_certificate(ctx_, nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx_, nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
}

TEST_F(CertLoaders, EncryptedKeysUseThePassPhraseCallback) {
  static const char kPass[] = "unit-pass";
  SSL_CTX_set_default_passwd_cb(ctx_, [](char* buf, int size, int, void* u) {
    const auto* p = static_cast<const char*>(u);
    const int n = static_cast<int>(strlen(p));
    if (n > size) return 0;
    memcpy(buf, p, static_cast<size_t>(n));
    return n;
  });
  SSL_CTX_set_default_passwd_cb_userdata(ctx_, const_cast<char*>(kPass));
  EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, cert_data("rsa_enc.key").c_str(), SSL_FILETYPE_PEM),
            1);
  SSL_CTX_set_default_passwd_cb_userdata(ctx_, const_cast<char*>("wrong"));
  EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, cert_data("rsa_enc.key").c_str(), SSL_FILETYPE_PEM),
            0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_SSL, 0, ERR_R_PEM_LIB));
}

TEST_F(CertLoaders, KeysAndCertificatesThatDoNotMatch) {
  X509Ptr<X509> rsa(read_cert("rsa.pem"));
  X509Ptr<X509> other(read_cert("rsa_other.pem"));
  X509Ptr<EVP_PKEY> rsa_key(read_key("rsa.key"));
  X509Ptr<EVP_PKEY> other_key(read_key("rsa_other.key"));
  ASSERT_EQ(SSL_CTX_use_certificate(ctx_, rsa.get()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx_, rsa_key.get()), 1);
  // A key of another certificate is refused and the old one stays.
  EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx_, other_key.get()), 0);
  EXPECT_EQ(cert()->pkeys[kSslPkeyRsa].privatekey, rsa_key.get());
  ERR_clear_error();
  // Another certificate goes in and takes the unmatched key out, quietly.
  EXPECT_EQ(SSL_CTX_use_certificate(ctx_, other.get()), 1);
  EXPECT_EQ(cert()->pkeys[kSslPkeyRsa].x509, other.get());
  EXPECT_EQ(cert()->pkeys[kSslPkeyRsa].privatekey, nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The certificate of the slot's own key under refused allocations (an EC key's comparison
// allocates): memory that cuts the match short fails the call and leaves the slot as it was; it
// never drops the key as another certificate's while reporting success.
TEST_F(CertLoaders, CertificateOfTheSlotKeyUnderRefusedAllocations) {
  X509Ptr<X509> ec(read_cert("ec.pem"));
  X509Ptr<EVP_PKEY> ec_key(read_key("ec.key"));
  ASSERT_TRUE(ec && ec_key);
  tsrl::test::SweepOptions options;
  options.may_recover = true;  // a refused fetch is tried again
  options.check_errors = [] {
    tsrl::test::expect_some_error();
    ERR_clear_error();
  };
  const tsrl::test::SweepResult r = tsrl::test::alloc_sweep(
      [&] {
        SSL_CTX* ctx = unrefused_ctx(nullptr, ec_key.get());
        if (ctx == nullptr) return false;
        const bool ok = SSL_CTX_use_certificate(ctx, ec.get()) == 1;
        tsrl::test::SweepPause pause;
        const CERT_PKEY& slot = ctx->cert->pkeys[kSslPkeyEcc];
        EXPECT_EQ(slot.privatekey, ec_key.get());
        EXPECT_EQ(slot.x509, ok ? ec.get() : nullptr);
        SSL_CTX_free(ctx);
        return ok;
      },
      options);
  EXPECT_GT(r.failed_runs, 0);
}

// The key of the slot's own certificate under refused allocations, checked by the context and
// put in: memory that cuts the match short is told as such, never as keys of another value or
// type.
TEST_F(CertLoaders, KeyOfTheSlotCertificateUnderRefusedAllocations) {
  X509Ptr<X509> ec(read_cert("ec.pem"));
  X509Ptr<EVP_PKEY> ec_key(read_key("ec.key"));
  ASSERT_TRUE(ec && ec_key);
  struct Step {
    const char* name;
    int (*call)(SSL_CTX*, EVP_PKEY*);
  };
  for (const Step& step : {Step{"SSL_CTX_check_private_key",
                                [](SSL_CTX*c, EVP_PKEY*) { return SSL_CTX_check_private_key(c); }},
                           Step{"SSL_CTX_use_PrivateKey", SSL_CTX_use_PrivateKey}}) {
    SCOPED_TRACE(step.name);
    tsrl::test::SweepOptions options;
    options.may_recover = true;  // a refused fetch is tried again
    options.check_errors = [] {
      bool memory = false;
      for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        if (ERR_GET_LIB(e) != ERR_LIB_X509) continue;
        memory = memory || ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE;
        EXPECT_NE(ERR_GET_REASON(e), X509_R_KEY_VALUES_MISMATCH);
        EXPECT_NE(ERR_GET_REASON(e), X509_R_KEY_TYPE_MISMATCH);
        EXPECT_NE(ERR_GET_REASON(e), X509_R_UNKNOWN_KEY_TYPE);
      }
      EXPECT_TRUE(memory);
    };
    const tsrl::test::SweepResult r = tsrl::test::alloc_sweep(
        [&] {
          SSL_CTX* ctx = unrefused_ctx(ec.get(), ec_key.get());
          if (ctx == nullptr) return false;
          const bool ok = step.call(ctx, ec_key.get()) == 1;
          tsrl::test::SweepPause pause;
          SSL_CTX_free(ctx);
          return ok;
        },
        options);
    EXPECT_GT(r.failed_runs, 0);
  }
}

TEST_F(CertLoaders, ChainFileEdges) {
  // Only the leaf: an empty chain.
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert_data("rsa.pem").c_str()), 1);
  EXPECT_EQ(cert()->pkeys[kSslPkeyRsa].chain, nullptr);

  // A damaged last block: the leaf and the chain read so far stay.
  std::string text = read_text("rsa_chain.pem") + read_text("root.pem");
  text.replace(text.rfind("-----END"), 8, "-----XND");
  const std::string damaged = scratch("damaged_chain.pem", text);
  EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert_data("ec_chain.pem").c_str()), 1);
  EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, damaged.c_str()), 0);
  EXPECT_EQ(cert()->key, &cert()->pkeys[kSslPkeyRsa]);
  EXPECT_EQ(TESSREL_sk_num(cert()->pkeys[kSslPkeyRsa].chain), 1);
  ERR_clear_error();

  // A leaf key that the security level refuses stops before the chain is touched.
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert_data("rsa_chain.pem").c_str()), 1);
  TESSREL_STACK* before = cert()->pkeys[kSslPkeyRsa].chain;
  EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert_data("rsa1024_chain.pem").c_str()), 0);
  EXPECT_EQ(last_reason(), SSL_R_EE_KEY_TOO_SMALL);
  EXPECT_EQ(cert()->pkeys[kSslPkeyRsa].chain, before);
  EXPECT_EQ(TESSREL_sk_num(before), 1);
  // Level 1 takes the 80-bit key.
  ctx_->cert->sec_level = 1;
  EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert_data("rsa1024_chain.pem").c_str()), 1);
}

TEST_F(CertLoaders, CertificateAndKeyInOneStep) {
  X509Ptr<X509> rsa(read_cert("rsa.pem"));
  X509Ptr<X509> inter(read_cert("inter.pem"));
  X509Ptr<EVP_PKEY> rsa_key(read_key("rsa.key"));
  X509Ptr<EVP_PKEY> other_key(read_key("rsa_other.key"));
  TESSREL_STACK* chain = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(chain, inter.get()), 0);

  EXPECT_EQ(SSL_use_cert_and_key(ssl_, rsa.get(), other_key.get(), chain, 1), 0);
  EXPECT_EQ(last_reason(), SSL_R_PRIVATE_KEY_MISMATCH);
  // Without a key the certificate's public key fills the key field.
  ASSERT_EQ(SSL_use_cert_and_key(ssl_, rsa.get(), nullptr, chain, 0), 1);
  const CERT_PKEY& cpk = conn()->cert->pkeys[kSslPkeyRsa];
  EXPECT_EQ(cpk.x509, rsa.get());
  ASSERT_NE(cpk.privatekey, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(cpk.privatekey, X509_get0_pubkey(rsa.get())), 1);
  ASSERT_NE(cpk.chain, chain);
  EXPECT_EQ(TESSREL_sk_num(cpk.chain), 1);
  EXPECT_EQ(SSL_use_cert_and_key(ssl_, rsa.get(), rsa_key.get(), nullptr, 0), 0);
  EXPECT_EQ(last_reason(), SSL_R_NOT_REPLACING_CERTIFICATE);
  ASSERT_EQ(SSL_use_cert_and_key(ssl_, rsa.get(), rsa_key.get(), nullptr, 1), 1);
  EXPECT_EQ(cpk.privatekey, rsa_key.get());
  EXPECT_EQ(cpk.chain, nullptr);
  TESSREL_sk_free(chain);
}

TEST_F(CertLoaders, RsaKeyForms) {
  ASSERT_EQ(SSL_CTX_use_certificate_file(ctx_, cert_data("rsa.pem").c_str(), SSL_FILETYPE_PEM), 1);
  EXPECT_EQ(SSL_CTX_use_RSAPrivateKey_file(ctx_, cert_data("rsa.key").c_str(), SSL_FILETYPE_PEM),
            1);
  EXPECT_NE(cert()->pkeys[kSslPkeyRsa].privatekey, nullptr);
  const auto der = file_bytes("rsa.key.der");
  EXPECT_EQ(SSL_use_RSAPrivateKey_ASN1(ssl_, der.data(), static_cast<long>(der.size())), 1);
  EXPECT_EQ(SSL_use_certificate_file(ssl_, cert_data("rsa.pem").c_str(), SSL_FILETYPE_PEM), 1);
  EXPECT_EQ(SSL_use_RSAPrivateKey_file(ssl_, cert_data("rsa.key.der").c_str(), SSL_FILETYPE_ASN1),
            1);
  EXPECT_EQ(SSL_CTX_use_RSAPrivateKey(ctx_, nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
}

}  // namespace
