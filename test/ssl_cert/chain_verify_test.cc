// Chains of the current slot (set, add, build with each flag), peer verification of chains and
// raw keys, and the CA-name lists with their loaders.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ssl_cert/cert_support.h"
#include "support/err_peek.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::cert_data;
using tsrl::test::error_data;
using tsrl::test::last_reason;
using tsrl::test::read_cert;
using tsrl::test::read_key;
using tsrl::test::X509Ptr;

class Chains : public tsrl::test::SslCertTest {
 protected:
  void SetUp() override {
    SslCertTest::SetUp();
    leaf_.reset(read_cert("rsa.pem"));
    inter_.reset(read_cert("inter.pem"));
    root_.reset(read_cert("root.pem"));
    weak_.reset(read_cert("rsa1024.pem"));
    ASSERT_TRUE(leaf_ && inter_ && root_ && weak_);
    ASSERT_EQ(SSL_CTX_use_certificate(ctx_, leaf_.get()), 1);
  }
  void TearDown() override {
    // The certificates go before the opener closes.
    leaf_.reset();
    inter_.reset();
    root_.reset();
    weak_.reset();
    SslCertTest::TearDown();
  }
  const CERT_PKEY& slot() { return *ctx_->cert->key; }
  X509Ptr<X509> leaf_, inter_, root_, weak_;
};

TEST_F(Chains, SettersCheckEveryCertificateAndKeepTheSlotOnRefusal) {
  TESSREL_STACK* chain = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(chain, inter_.get()), 0);
  ASSERT_EQ(ssl_cert_set1_chain(nullptr, ctx_, chain), 1);
  ASSERT_NE(slot().chain, chain);
  EXPECT_EQ(TESSREL_sk_num(slot().chain), 1);
  TESSREL_STACK* kept = slot().chain;
  ASSERT_GT(TESSREL_sk_push(chain, weak_.get()), 0);
  EXPECT_EQ(ssl_cert_set1_chain(nullptr, ctx_, chain), 0);
  EXPECT_EQ(last_reason(), SSL_R_CA_KEY_TOO_SMALL);
  EXPECT_EQ(slot().chain, kept);
  EXPECT_EQ(ssl_cert_add1_chain_cert(nullptr, ctx_, weak_.get()), 0);
  EXPECT_EQ(ssl_cert_add1_chain_cert(nullptr, ctx_, root_.get()), 1);
  EXPECT_EQ(TESSREL_sk_num(slot().chain), 2);
  EXPECT_EQ(ssl_cert_set0_chain(nullptr, ctx_, nullptr), 1);
  EXPECT_EQ(slot().chain, nullptr);
  // On a connection, the connection's set.
  EXPECT_EQ(ssl_cert_add1_chain_cert(conn(), nullptr, inter_.get()), 1);
  EXPECT_EQ(TESSREL_sk_num(conn()->cert->key->chain), 1);
  EXPECT_EQ(slot().chain, nullptr);
  TESSREL_sk_free(chain);
}

TEST_F(Chains, BuildingFromTheStore) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx_);
  ASSERT_EQ(X509_STORE_add_cert(store, root_.get()), 1);
  // The intermediate is found only among the slot's chain.
  EXPECT_EQ(ssl_build_cert_chain(nullptr, ctx_, 0), 0);
  EXPECT_EQ(last_reason(), SSL_R_CERTIFICATE_VERIFY_FAILED);
  EXPECT_EQ(error_data().rfind("Verify error:", 0), 0u) << error_data();
  ERR_clear_error();
  ASSERT_EQ(ssl_cert_add1_chain_cert(nullptr, ctx_, inter_.get()), 1);
  ASSERT_EQ(ssl_build_cert_chain(nullptr, ctx_, kSslBuildChainFlagUntrusted), 1);
  ASSERT_EQ(TESSREL_sk_num(slot().chain), 2);
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(slot().chain, 1)), root_.get()), 0);
  // Without the root.
  ASSERT_EQ(
      ssl_build_cert_chain(nullptr, ctx_, kSslBuildChainFlagUntrusted | kSslBuildChainFlagNoRoot),
      1);
  ASSERT_EQ(TESSREL_sk_num(slot().chain), 1);
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(slot().chain, 0)), inter_.get()), 0);
}

TEST_F(Chains, CheckOnlyBuildsMayIgnoreAFailure) {
  // No intermediate: the chain does not reach the leaf's issuer.
  EXPECT_EQ(ssl_build_cert_chain(nullptr, ctx_, kSslBuildChainFlagCheck), 0);
  ERR_clear_error();
  EXPECT_EQ(ssl_build_cert_chain(nullptr, ctx_,
                                 kSslBuildChainFlagCheck | kSslBuildChainFlagIgnoreError |
                                     kSslBuildChainFlagClearError),
            2);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(TESSREL_sk_num(slot().chain), 0);
  // A slot without a certificate has nothing to build.
  X509Ptr<EVP_PKEY> ed_key(read_key("ed25519.key"));
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx_, ed_key.get()), 1);
  EXPECT_EQ(ssl_build_cert_chain(nullptr, ctx_, 0), 0);
  EXPECT_EQ(last_reason(), SSL_R_NO_CERTIFICATE_SET);
}

TEST_F(Chains, PeerVerification) {
  SSL_CONNECTION* s = conn();
  TESSREL_STACK* peer = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(peer, leaf_.get()), 0);
  ASSERT_GT(TESSREL_sk_push(peer, inter_.get()), 0);
  X509Ptr<EVP_PKEY> key(read_key("rsa.key"));

  // Both a chain and a key, or neither: refused without an error.
  EXPECT_EQ(ssl_verify_internal(s, peer, key.get()), 0);
  EXPECT_EQ(ssl_verify_internal(s, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // An empty store: the result says why.
  EXPECT_EQ(ssl_verify_cert_chain(s, peer), 0);
  EXPECT_EQ(s->verify_result, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  ERR_clear_error();

  // The verify store of the set takes precedence over the context's store.
  X509_STORE* store = X509_STORE_new();
  ASSERT_EQ(X509_STORE_add_cert(store, root_.get()), 1);
  ASSERT_EQ(ssl_cert_set_store(s->cert, store, 0, 0), 1);
  // A server checks its peer as a client: this leaf is for servers only.
  s->server = 1;
  EXPECT_EQ(ssl_verify_cert_chain(s, peer), 0);
  EXPECT_EQ(s->verify_result, X509_V_ERR_INVALID_PURPOSE);
  s->server = 0;
  EXPECT_EQ(ssl_verify_cert_chain(s, peer), 1);
  EXPECT_EQ(s->verify_result, X509_V_OK);
  ASSERT_EQ(TESSREL_sk_num(s->verified_chain), 3);

  // The connection's verification callback and the context's application callback.
  s->verify_callback = [](int, X509_STORE_CTX*) { return 0; };
  EXPECT_EQ(ssl_verify_cert_chain(s, peer), 0);
  s->verify_callback = nullptr;
  ctx_->app_verify_callback = [](X509_STORE_CTX* xs, void* arg) {
    // The connection is reachable from the verification context.
    return X509_STORE_CTX_get_ex_data(xs, SSL_get_verify_ex_index()) == arg ? 1 : 0;
  };
  ctx_->app_verify_arg = ssl_;
  EXPECT_EQ(ssl_verify_cert_chain(s, peer), 1);
  ctx_->app_verify_callback = nullptr;
  TESSREL_sk_free(peer);
  ERR_clear_error();
}

TEST_F(Chains, TheVerifyIndexIsRegisteredOnce) {
  const int idx = SSL_get_verify_ex_index();
  EXPECT_GE(idx, 0);
  EXPECT_EQ(SSL_get_verify_ex_index(), idx);
}

class CaNames : public tsrl::test::SslCertTest {
 protected:
  static int names_in(const TESSREL_STACK* sk) { return TESSREL_sk_num(sk); }
  std::string scratch(const std::string& text) {
    // Named after the test: ctest runs the tests of this fixture side by side.
    path_ = std::string(TESSREL_BINARY_DIR) + "/ssl_cert_ca_names_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pem";
    std::ofstream(path_, std::ios::binary) << text;
    return path_;
  }
  static std::string text(const std::string& name) {
    std::ifstream in(cert_data(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
    SslCertTest::TearDown();
  }
  std::string path_;
};

TEST_F(CaNames, AddGetAndCopy) {
  X509Ptr<X509> root(read_cert("root.pem"));
  EXPECT_EQ(SSL_CTX_add1_ca_name(ctx_, nullptr), 0);
  ASSERT_EQ(SSL_CTX_add1_ca_name(ctx_, root.get()), 1);
  ASSERT_EQ(SSL_CTX_add_client_ca_name(ctx_, root.get()), 1);
  // A connection without its own list answers with the context's.
  EXPECT_EQ(SSL_get0_ca_names(ssl_), SSL_CTX_get0_ca_names(ctx_));
  conn()->server = 1;
  EXPECT_EQ(SSL_get_client_ca_names(ssl_), SSL_CTX_get_client_ca_names(ctx_));
  ASSERT_EQ(SSL_add1_ca_name(ssl_, root.get()), 1);
  EXPECT_NE(SSL_get0_ca_names(ssl_), SSL_CTX_get0_ca_names(ctx_));
  // A client answers with what the peer sent.
  conn()->server = 0;
  EXPECT_EQ(SSL_get_client_ca_names(ssl_), nullptr);

  TESSREL_STACK* copy = SSL_dup_CA_list(SSL_CTX_get0_ca_names(ctx_));
  ASSERT_EQ(names_in(copy), 1);
  EXPECT_NE(TESSREL_sk_value(copy, 0), TESSREL_sk_value(SSL_CTX_get0_ca_names(ctx_), 0));
  EXPECT_EQ(X509_NAME_cmp(static_cast<X509_NAME*>(TESSREL_sk_value(copy, 0)),
                          X509_get_subject_name(root.get())),
            0);
  SSL_set_client_ca_names(ssl_, copy);
  EXPECT_EQ(SSL_get_client_ca_names(ssl_), nullptr);  // still a client
  conn()->server = 1;
  EXPECT_EQ(SSL_get_client_ca_names(ssl_), copy);
}

TEST_F(CaNames, FileLoadersKeepOneOfEachName) {
  const std::string file = scratch(text("root.pem") + text("inter.pem") + text("root.pem"));
  TESSREL_STACK* names = SSL_load_client_CA_file(file.c_str());
  ASSERT_EQ(names_in(names), 2);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Adding the same file again adds nothing; another file adds its new names.
  EXPECT_EQ(SSL_add_file_cert_subjects_to_stack(names, file.c_str()), 1);
  EXPECT_EQ(names_in(names), 2);
  EXPECT_EQ(SSL_add_file_cert_subjects_to_stack(names, cert_data("ec_chain.pem").c_str()), 1);
  EXPECT_EQ(names_in(names), 3);
  EXPECT_EQ(SSL_add_file_cert_subjects_to_stack(names, cert_data("missing.pem").c_str()), 0);
  SSL_CTX_set0_ca_names(ctx_, names);

  // A file without certificates gives no list.
  EXPECT_EQ(SSL_load_client_CA_file(cert_data("rsa.key.der").c_str()), nullptr);
  EXPECT_EQ(SSL_load_client_CA_file(cert_data("missing.pem").c_str()), nullptr);
  ERR_clear_error();
}

TEST_F(CaNames, StoreUrisAddTheirCertificatesSubjects) {
  TESSREL_STACK* names = TESSREL_sk_new_null();
  ASSERT_EQ(SSL_add_store_cert_subjects_to_stack(names, cert_data("rsa_chain.pem").c_str()), 1);
  EXPECT_EQ(names_in(names), 2);
  ASSERT_EQ(SSL_add_store_cert_subjects_to_stack(names, cert_data("ec_chain.pem").c_str()), 1);
  EXPECT_EQ(names_in(names), 3);
  EXPECT_EQ(SSL_add_store_cert_subjects_to_stack(names, cert_data("missing.pem").c_str()), 0);
  SSL_CTX_set_client_ca_names(ctx_, names);
  ERR_clear_error();
}

// Directories cannot be listed on this platform: the call says so with a system error.
TEST_F(CaNames, DirectoriesCannotBeListed) {
  TESSREL_STACK* names = TESSREL_sk_new_null();
  ERR_clear_error();
  EXPECT_EQ(SSL_add_dir_cert_subjects_to_stack(names, cert_data("").c_str()), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_SSL, 0, ERR_R_SYS_LIB));
  unsigned long first = ERR_get_error();
  EXPECT_EQ(ERR_GET_LIB(first), ERR_LIB_SYS);
  EXPECT_EQ(names_in(names), 0);
  TESSREL_sk_free(names);
  ERR_clear_error();
}

}  // namespace
