// The handshake's choice of scheme and slot (TLS 1.3 search, the shared list, the defaults
// without a peer list, the legacy RSA signature) and the check of the peer's scheme. The slots
// hold raw public keys, so no certificates are needed.
#include <gtest/gtest.h>

#include <vector>

#include "internal/mem.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_sigalgs.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

using Codes = std::vector<uint16_t>;

EVP_PKEY* rsa_key(unsigned bits) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  const TSRL_PARAM params[] = {
      {"bits", TSRL_PARAM_UNSIGNED_INTEGER, &bits, sizeof(bits), TSRL_PARAM_UNMODIFIED},
      TSRL_PARAM_construct_end()};
  if (pctx == nullptr || EVP_PKEY_keygen_init(pctx) <= 0 ||
      EVP_PKEY_CTX_set_params(pctx, params) <= 0 || EVP_PKEY_keygen(pctx, &pkey) <= 0)
    pkey = nullptr;
  EVP_PKEY_CTX_free(pctx);
  return pkey;
}

class SigalgChoose : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    rsa1024_ = rsa_key(1024);
    ASSERT_NE(rsa1024_, nullptr);
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    // A fatal error sends its alert: give it somewhere to go.
    BIO* sink = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, sink, sink);
    sc_ = tsrl_ssl_connection(ssl_);
    // A server offering and using raw public keys.
    static const unsigned char rpk[] = {2};
    ASSERT_EQ(ssl_set1_cert_types(&sc_->server_cert_type, &sc_->server_cert_type_len, rpk, 1), 1);
    sc_->ext_server_cert_type = 2;
    sc_->server = 1;
  }
  void TearDown() override {
    if (sc_ != nullptr) sc_->ssl.method = sc_->ssl.defltmeth;
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    EVP_PKEY_free(rsa1024_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  void put_key(size_t slot, EVP_PKEY* pkey) {
    ASSERT_EQ(EVP_PKEY_up_ref(pkey), 1);
    EVP_PKEY_free(sc_->cert->pkeys[slot].privatekey);
    sc_->cert->pkeys[slot].privatekey = pkey;
  }
  void peer_list(const Codes& codes) {
    TSRL_free(sc_->s3.peer_sigalgs);
    sc_->s3.peer_sigalgs = static_cast<uint16_t*>(TSRL_malloc(codes.size() * sizeof(uint16_t)));
    std::copy(codes.begin(), codes.end(), sc_->s3.peer_sigalgs);
    sc_->s3.peer_sigalgslen = codes.size();
  }
  void suite(const char* stdname) {
    sc_->s3.new_cipher = ssl3_get_cipher_by_std_name(stdname);
    ASSERT_NE(sc_->s3.new_cipher, nullptr) << stdname;
  }
  uint16_t chosen() const { return sc_->s3.sigalg != nullptr ? sc_->s3.sigalg->sigalg : 0xFFFF; }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

  EVP_PKEY* rsa1024_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

TEST_F(SigalgChoose, Tls13TakesTheFirstSharedSchemeARsaKeyCanSignWith) {
  sc_->ssl.method = tlsv1_3_server_method();
  suite("TLS_AES_128_GCM_SHA256");
  put_key(0, rsa1024_);
  sc_->cert->sec_level = 1;
  peer_list({0x0401, 0x0806, 0x0804});
  ASSERT_EQ(tls1_set_server_sigalgs(sc_), 1);
  // PKCS#1 never signs TLS 1.3; SHA-512 PSS needs 2 * 64 + 2 bytes, more than 128.
  ASSERT_EQ(tls_choose_sigalg(sc_, 1), 1);
  EXPECT_EQ(chosen(), 0x0804);
  EXPECT_EQ(sc_->s3.cert, &sc_->cert->pkeys[0]);
  EXPECT_EQ(sc_->cert->key, &sc_->cert->pkeys[0]);
  int nid = 0;
  EXPECT_EQ(SSL_get_signature_type_nid(ssl_, &nid), 1);
  EXPECT_EQ(nid, NID_RSASSA_PSS);

  peer_list({0x0401});
  ASSERT_EQ(tls1_set_server_sigalgs(sc_), 1);
  EXPECT_EQ(tls_choose_sigalg(sc_, 1), 0);
  EXPECT_EQ(last_reason(), SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM);
  EXPECT_EQ(sc_->s3.sigalg, nullptr);
  // Without the fatal flag a failed choice chooses nothing and goes on.
  EXPECT_EQ(tls_choose_sigalg(sc_, 0), 1);
  EXPECT_EQ(sc_->s3.sigalg, nullptr);
}

TEST_F(SigalgChoose, Tls12WithoutAPeerListUsesTheSlotsDefault) {
  sc_->ssl.method = tlsv1_2_server_method();
  suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  put_key(0, rsa1024_);
  sc_->cert->sec_level = 0;
  ASSERT_EQ(tls1_set_server_sigalgs(sc_), 1);
  EXPECT_EQ(sc_->s3.valid_flags[0], 0x2u);
  ASSERT_EQ(tls_choose_sigalg(sc_, 1), 1);
  EXPECT_EQ(chosen(), 0x0201);
  // Not in the list this side sends: the wrong type.
  ASSERT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, "rsa_pkcs1_sha256", 0), 1);
  EXPECT_EQ(tls_choose_sigalg(sc_, 1), 0);
  EXPECT_EQ(last_reason(), SSL_R_WRONG_SIGNATURE_TYPE);
  // From level 1 on SHA-1 (64 bits) is no default at all.
  ERR_clear_error();
  ASSERT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, "rsa_pkcs1_sha1", 0), 1);
  sc_->cert->sec_level = 1;
  EXPECT_EQ(tls_choose_sigalg(sc_, 1), 0);
  EXPECT_EQ(last_reason(), SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM);
}

TEST_F(SigalgChoose, BeforeTls12RsaSignsWithTheLegacyPair) {
  sc_->ssl.method = tlsv1_server_method();
  suite("TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA");
  put_key(0, rsa1024_);
  sc_->cert->sec_level = 0;
  ASSERT_EQ(tls_choose_sigalg(sc_, 1), 1);
  EXPECT_EQ(sc_->s3.sigalg, tls1_legacy_rsa_sigalg());
  // A suite without certificate authentication chooses nothing.
  suite("TLS_ECDHE_PSK_WITH_AES_128_CBC_SHA256");
  sc_->ssl.method = tlsv1_2_server_method();
  ASSERT_EQ(tls_choose_sigalg(sc_, 1), 1);
  EXPECT_EQ(sc_->s3.sigalg, nullptr);
}

TEST_F(SigalgChoose, Tls12WithAPeerListNeedsAValidSlot) {
  sc_->ssl.method = tlsv1_2_server_method();
  suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  put_key(0, rsa1024_);
  peer_list({0x0403, 0x0401, 0x0804});
  ASSERT_EQ(tls1_set_server_sigalgs(sc_), 1);
  EXPECT_EQ(sc_->s3.valid_flags[0], 0x102u);
  EXPECT_EQ(sc_->s3.valid_flags[3], 0x102u);
  // The chain checks have not marked the raw key valid yet.
  EXPECT_EQ(tls_choose_sigalg(sc_, 1), 0);
  sc_->s3.valid_flags[0] |= 0x1000;
  ASSERT_EQ(tls_choose_sigalg(sc_, 1), 1);
  EXPECT_EQ(chosen(), 0x0401);
  // No shared scheme at all is its own failure.
  ASSERT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, "rsa_pkcs1_sha256", 0), 1);
  peer_list({0x0808, 0x0804});
  EXPECT_EQ(tls1_set_server_sigalgs(sc_), 0);
  EXPECT_EQ(last_reason(), SSL_R_NO_SHARED_SIGNATURE_ALGORITHMS);
}

TEST_F(SigalgChoose, AClientWithoutAKeySendsNoSignature) {
  sc_->server = 0;
  sc_->ssl.method = tlsv1_2_client_method();
  suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  ASSERT_EQ(tls_choose_sigalg(sc_, 0), 1);
  EXPECT_EQ(sc_->s3.sigalg, nullptr);
  EXPECT_EQ(sc_->s3.cert, nullptr);
}

TEST_F(SigalgChoose, ThePeersSchemeMustFitItsKeyTheOfferAndTheLevel) {
  sc_->ssl.method = tlsv1_2_server_method();
  suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  sc_->cert->sec_level = 0;
  ASSERT_EQ(
      tls1_set_sigalgs_list(nullptr, sc_->cert, "rsa_pss_rsae_sha256:ecdsa_secp256r1_sha256", 0),
      1);
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0804, rsa1024_), 1);
  EXPECT_EQ(sc_->s3.peer_sigalg->sigalg, 0x0804);
  // Not offered: SHA-1 still passes outside strict mode, SHA-256 PKCS#1 does not.
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0201, rsa1024_), 1);
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0401, rsa1024_), 0);
  EXPECT_EQ(last_reason(), SSL_R_WRONG_SIGNATURE_TYPE);
  sc_->cert->cert_flags = 0x1;
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0201, rsa1024_), 0);
  sc_->cert->cert_flags = 0;
  // A scheme of another key type, and an unknown code point.
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0403, rsa1024_), 0);
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0904, rsa1024_), 0);
  int nid = 0;
  EXPECT_EQ(SSL_get_peer_signature_type_nid(ssl_, &nid), 1);
  EXPECT_EQ(nid, NID_rsaEncryption);
  // From level 1 on, SHA-1 is refused by the security check.
  sc_->cert->sec_level = 1;
  ERR_clear_error();
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0201, rsa1024_), 0);
  EXPECT_EQ(last_reason(), SSL_R_WRONG_SIGNATURE_TYPE);
}

TEST_F(SigalgChoose, EcdsaKeysAreCheckedForCurveAndPointForm) {
  sc_->cert->sec_level = 0;
  EVP_PKEY* p256 = ssl_generate_pkey_group(sc_, 0x0017);
  ASSERT_NE(p256, nullptr);
  ASSERT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, "ECDSA+SHA256:ECDSA+SHA384", 0), 1);
  // TLS 1.2 outside Suite B: the scheme's curve is not the key's business.
  sc_->ssl.method = tlsv1_2_server_method();
  suite("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256");
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0503, p256), 1);
  // TLS 1.3 ties ecdsa_secp384r1_sha384 to P-384.
  sc_->ssl.method = tlsv1_3_server_method();
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0503, p256), 0);
  EXPECT_EQ(last_reason(), SSL_R_WRONG_CURVE);
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0403, p256), 1);
  // A compressed point where the peer announced only uncompressed points.
  sc_->ssl.method = tlsv1_2_server_method();
  ASSERT_EQ(EVP_PKEY_set_utf8_string_param(p256, "point-format", "compressed"), 1);
  static const unsigned char uncompressed_only[] = {0};
  sc_->ext.peer_ecpointformats = static_cast<unsigned char*>(TSRL_malloc(1));
  sc_->ext.peer_ecpointformats[0] = uncompressed_only[0];
  sc_->ext.peer_ecpointformats_len = 1;
  ERR_clear_error();
  EXPECT_EQ(tls12_check_peer_sigalg(sc_, 0x0403, p256), 0);
  EXPECT_EQ(last_reason(), SSL_R_ILLEGAL_POINT_COMPRESSION);
  EVP_PKEY_free(p256);
}

}  // namespace
}  // namespace tsrl::test
