// A server's key-exchange and authentication masks from its slots, the ECDSA signing check, and
// the TLS 1.x helpers: fragment lengths, unusable suites and automatic DH parameters.
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_session.h"
#include "ssl_cert/cert_support.h"
#include "support/err_peek.h"

namespace {

using tsrl::test::cert_data;
using tsrl::test::last_reason;
using tsrl::test::read_cert;
using tsrl::test::read_key;
using tsrl::test::X509Ptr;

// Key exchanges expected whatever the slots hold: a server whose only certificate may not sign
// still gets exactly these.
constexpr uint32_t kPskKx = SSL_kECDHE | SSL_kPSK | SSL_kECDHEPSK;
// The authentication counterpart, needing no certificate; tests OR the certificate's own bit onto
// it.
constexpr uint32_t kAlwaysAuth = SSL_aNULL | SSL_aPSK;

class Masks : public tsrl::test::SslCertTest {
 protected:
  // Puts the pair stem.pem and stem.key on the connection, not the context. The certificate goes
  // first because a certificate displaces an unmatched key, while an unmatched key is refused;
  // that order lets a second load replace a pair in the same slot. A failed assertion here leaves
  // only this helper, and the calling test runs on.
  void load(const std::string& stem) {
    ASSERT_EQ(SSL_use_certificate_file(ssl_, cert_data(stem + ".pem").c_str(), SSL_FILETYPE_PEM),
              1);
    ASSERT_EQ(SSL_use_PrivateKey_file(ssl_, cert_data(stem + ".key").c_str(), SSL_FILETYPE_PEM), 1);
  }
  // One validity word per slot, indexed like pkeys. No handshake runs in these tests, so they
  // write the words themselves before ssl_set_masks reads them.
  uint32_t* valid() { return conn()->s3.valid_flags; }
};

TEST_F(Masks, AnRsaServer) {
  load("rsa");
  valid()[kSslPkeyRsa] = 0x1 | 0x2;
  ssl_set_masks(conn());
  // The whole mask is compared, so an unexpected extra bit fails as surely as a missing one.
  EXPECT_EQ(conn()->s3.mask_k, SSL_kRSA | SSL_kRSAPSK | kPskKx);
  EXPECT_EQ(conn()->s3.mask_a, SSL_aRSA | kAlwaysAuth);
  // Any source of DH parameters adds DHE.
  conn()->cert->dh_tmp_auto = 1;
  // The masks are a snapshot: a change to the certificate set shows only after another call.
  ssl_set_masks(conn());
  EXPECT_EQ(conn()->s3.mask_k, SSL_kRSA | SSL_kRSAPSK | SSL_kDHE | SSL_kDHEPSK | kPskKx);
}

TEST_F(Masks, EcdsaNeedsACertificateThatMaySign) {
  load("ec_nosign");
  // The may-sign bit is set here, so the missing ECDSA below comes from the certificate itself.
  valid()[kSslPkeyEcc] = 0x1 | 0x2;
  ssl_set_masks(conn());
  EXPECT_EQ(conn()->s3.mask_k, kPskKx);
  EXPECT_EQ(conn()->s3.mask_a, kAlwaysAuth);
  // Both EC pairs use the same slot and its validity word is left alone, so only the certificate
  // differs from the run above.
  load("ec");
  ssl_set_masks(conn());
  EXPECT_EQ(conn()->s3.mask_a, SSL_aECDSA | kAlwaysAuth);
  // Without the may-sign bit of the validity word, no ECDSA.
  valid()[kSslPkeyEcc] = 0x1;
  ssl_set_masks(conn());
  EXPECT_EQ(conn()->s3.mask_a, kAlwaysAuth);
}

TEST_F(Masks, Ed25519CountsAsEcdsaOnTls12Only) {
  load("ed25519");
  valid()[kSslPkeyEd25519] = 0x1 | 0x100;
  // TLS 1.2 comes first, so the TLS 1.1 round also shows that a bit set by an earlier call is
  // cleared.
  for (int version : {TLS1_2_VERSION, TLS1_1_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    conn()->version = version;
    ssl_set_masks(conn());
    EXPECT_EQ((conn()->s3.mask_a & SSL_aECDSA) != 0, version == TLS1_2_VERSION);
  }
}

TEST_F(Masks, RawPublicKeysNeedNoCertificate) {
  X509Ptr<EVP_PKEY> key(read_key("rsa.key"));
  // Only the key is loaded; the slot's x509 stays empty, and the RSA bits must come from the key
  // and the validity word.
  ASSERT_EQ(SSL_use_PrivateKey(ssl_, key.get()), 1);
  valid()[kSslPkeyRsa] = 0x1000;
  ssl_set_masks(conn());
  EXPECT_EQ(conn()->s3.mask_a, SSL_aRSA | kAlwaysAuth);
  EXPECT_EQ(conn()->s3.mask_k & SSL_kRSA, SSL_kRSA);
}

TEST_F(Masks, EcdsaSuitesNeedACertificateThatMaySign) {
  X509Ptr<X509> nosign(read_cert("ec_nosign.pem"));
  X509Ptr<X509> ec(read_cert("ec.pem"));
  conn()->s3.new_cipher = ssl3_get_cipher_by_std_name("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256");
  ASSERT_NE(conn()->s3.new_cipher, nullptr);
  EXPECT_EQ(ssl_check_srvr_ecc_cert_and_alg(nosign.get(), conn()), 0);
  EXPECT_EQ(last_reason(), SSL_R_ECC_CERT_NOT_FOR_SIGNING);
  EXPECT_EQ(ssl_check_srvr_ecc_cert_and_alg(ec.get(), conn()), 1);
  conn()->s3.new_cipher = ssl3_get_cipher_by_std_name("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  // The certificate refused above passes here, because this suite authenticates with RSA and the
  // signing check concerns ECDSA suites only.
  EXPECT_EQ(ssl_check_srvr_ecc_cert_and_alg(nosign.get(), conn()), 1);
}

using Helpers = tsrl::test::SslCertTest;

// Mode 4 is accepted and 5 refused. A refused call keeps the earlier mode: 3 on the context, 4 on
// the connection.
TEST_F(Helpers, MaximumFragmentLengths) {
  ASSERT_EQ(SSL_CTX_set_tlsext_max_fragment_length(ctx_, 3), 1);
  EXPECT_EQ(SSL_CTX_set_tlsext_max_fragment_length(ctx_, 5), 0);
  EXPECT_EQ(last_reason(), SSL_R_SSL3_EXT_INVALID_MAX_FRAGMENT_LENGTH);
  EXPECT_EQ(ctx_->max_fragment_len_mode, 3);
  EXPECT_EQ(SSL_CTX_set_tlsext_max_fragment_length(ctx_, 0), 1);
  EXPECT_EQ(SSL_set_tlsext_max_fragment_length(ssl_, 4), 1);
  EXPECT_EQ(SSL_set_tlsext_max_fragment_length(ssl_, 5), 0);
  EXPECT_EQ(conn()->ext.max_fragment_len_mode, 4);
  SSL_SESSION* sess = SSL_SESSION_new();
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(SSL_SESSION_get_max_fragment_length(sess), 0);
  // Set directly, as no handshake has negotiated a value; the getter returns the mode number, not
  // a length in bytes.
  sess->max_fragment_len_mode = 2;
  EXPECT_EQ(SSL_SESSION_get_max_fragment_length(sess), 2);
  SSL_SESSION_free(sess);
}

TEST_F(Helpers, UnusableSuites) {
  SSL_CONNECTION* s = conn();
  const SSL_CIPHER* tls13 = ssl3_get_cipher_by_std_name("TLS_AES_128_GCM_SHA256");
  const SSL_CIPHER* ecdhe = ssl3_get_cipher_by_std_name("TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA");
  const SSL_CIPHER* rsa = ssl3_get_cipher_by_std_name("TLS_RSA_WITH_AES_128_GCM_SHA256");
  ASSERT_TRUE(tls13 && ecdhe && rsa);
  constexpr int op = kSslSecOpCipherSupported;
  s->s3.min_ver = TLS1_2_VERSION;
  s->s3.max_ver = TLS1_2_VERSION;
  // The result is inverted from most calls here: 1 means unusable. A TLS 1.3 suite has no version
  // in common with a range of 1.2 to 1.2.
  EXPECT_EQ(ssl_cipher_unusable(s, tls13, op, 0), 1);
  EXPECT_EQ(ssl_cipher_unusable(s, ecdhe, op, 0), 0);
  EXPECT_EQ(ssl_cipher_unusable(s, rsa, op, 0), 0);
  // SSL 3.0 only: the TLS 1.0 ECDHE suite serves it only with the flag.
  s->s3.min_ver = SSL3_VERSION;
  s->s3.max_ver = SSL3_VERSION;
  EXPECT_EQ(ssl_cipher_unusable(s, ecdhe, op, 0), 1);
  EXPECT_EQ(ssl_cipher_unusable(s, ecdhe, op, 1), 0);
  // Nothing enabled, disabled masks, and the security level.
  s->s3.min_ver = TLS1_2_VERSION;
  s->s3.max_ver = 0;
  EXPECT_EQ(ssl_cipher_unusable(s, ecdhe, op, 0), 1);
  // The range now admits the suite again, and each mask is reset before the next is set, so every
  // refusal has a single cause.
  s->s3.max_ver = TLS1_3_VERSION;
  s->s3.disabled_auth_mask = SSL_aRSA;
  EXPECT_EQ(ssl_cipher_unusable(s, ecdhe, op, 0), 1);
  s->s3.disabled_auth_mask = 0;
  s->s3.disabled_mkey_mask = SSL_kECDHE;
  EXPECT_EQ(ssl_cipher_unusable(s, ecdhe, op, 0), 1);
  s->s3.disabled_mkey_mask = 0;
  s->cert->sec_level = 3;
  // At level 3 the static RSA exchange is out for lack of forward secrecy, while the ECDHE and TLS
  // 1.3 suites stay usable.
  EXPECT_EQ(ssl_cipher_unusable(s, rsa, op, 0), 1);
  EXPECT_EQ(ssl_cipher_unusable(s, ecdhe, op, 0), 0);
  EXPECT_EQ(ssl_cipher_unusable(s, tls13, op, 0), 0);
}

// DTLS version numbers fall as versions rise (1.0 is 0xFEFF, 1.2 is 0xFEFD), so a plain numeric
// range test would give the wrong answers here.
TEST_F(Helpers, UnusableSuitesOnDtlsUseItsOrder) {
  SSL_CTX* dctx = SSL_CTX_new(DTLS_method());
  ASSERT_NE(dctx, nullptr);
  SSL* d = SSL_new(dctx);
  ASSERT_NE(d, nullptr);
  SSL_CONNECTION* s = tsrl_ssl_connection(d);
  const SSL_CIPHER* gcm = ssl3_get_cipher_by_std_name("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  const SSL_CIPHER* cbc = ssl3_get_cipher_by_std_name("TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA");
  // DTLS 1.0 only: the suites that need DTLS 1.2 are out.
  s->s3.min_ver = DTLS1_VERSION;
  s->s3.max_ver = DTLS1_VERSION;
  // Level 0 keeps the security level out of the result, leaving the version range to decide.
  s->cert->sec_level = 0;
  EXPECT_EQ(ssl_cipher_unusable(s, gcm, kSslSecOpCipherSupported, 0), 1);
  EXPECT_EQ(ssl_cipher_unusable(s, cbc, kSslSecOpCipherSupported, 0), 0);
  s->s3.max_ver = DTLS1_2_VERSION;
  EXPECT_EQ(ssl_cipher_unusable(s, gcm, kSslSecOpCipherSupported, 0), 0);
  SSL_free(d);
  SSL_CTX_free(dctx);
}

TEST_F(Helpers, AutomaticDhPrimes) {
  SSL_CONNECTION* s = conn();
  struct Case {
    const char* suite;
    bool rsa_slot;
    int dh_auto;
    int level;
    int prime_bits;
  };
  // The level sets a floor: the anonymous AES-128 suite goes from 1024 bits at level 0 to 2048 at
  // level 2. A stronger cipher can lift the size above it, as AES-256 gets 3072 at that same level
  // 2.
  const Case cases[] = {
      {"TLS_DH_anon_WITH_AES_256_CBC_SHA", false, 1, 2, 3072},
      {"TLS_DH_anon_WITH_AES_128_CBC_SHA", false, 1, 0, 1024},
      {"TLS_DH_anon_WITH_AES_128_CBC_SHA", false, 1, 2, 2048},
      {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", true, 1, 3, 3072},
      {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", true, 1, 2, 2048},
      {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", true, 2, 0, 1024},
      {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", true, 1, 4, 8192},
  };
  // Loaded before the loop changes sec_level, because loading checks the certificate's key against
  // the level in force.
  ASSERT_EQ(SSL_use_certificate_file(ssl_, cert_data("rsa.pem").c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_use_PrivateKey_file(ssl_, cert_data("rsa.key").c_str(), SSL_FILETYPE_PEM), 1);
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.suite << " level " << t.level);
    s->s3.new_cipher = ssl3_get_cipher_by_std_name(t.suite);
    ASSERT_NE(s->s3.new_cipher, nullptr);
    s->s3.cert = t.rsa_slot ? &s->cert->pkeys[kSslPkeyRsa] : nullptr;
    s->cert->dh_tmp_auto = t.dh_auto;
    s->cert->sec_level = t.level;
    EVP_PKEY* dh = ssl_auto_dh_params(s);
    ASSERT_NE(dh, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(dh), t.prime_bits);
    // Each call hands over a reference that the test must release.
    EVP_PKEY_free(dh);
  }
  // A certificate-authenticated suite without a chosen slot has nothing to size from.
  s->s3.cert = nullptr;
  s->cert->dh_tmp_auto = 1;
  // The suite is still the last row's DHE_RSA one, so only the missing slot separates this call
  // from the one that gave 8192 bits.
  EXPECT_EQ(ssl_auto_dh_params(s), nullptr);
}

}  // namespace
