// The server's ClientKeyExchange processing: the PSK identity and callback bounds, the ECDHE
// point framing, and RSA key transport, where a badly padded premaster is answered exactly like
// a well-formed wrong one (RFC 5246, section 7.4.7.1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/rand.h"
#include "tessrel/rsa.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

using tsrl::test::KeyConn;
using tsrl::test::last_reason;
using Bytes = std::vector<unsigned char>;

constexpr int kAlertUnknownPskIdentity = 115;
constexpr int kAlertDecryptError = 51;

std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_server/data/" + name;
}

// What the PSK server callback of a case answers.
unsigned g_psk_answer = 16;
std::string g_psk_identity;

unsigned psk_cb(SSL*, const char* identity, unsigned char* psk, unsigned max_psk_len) {
  g_psk_identity = identity;
  if (g_psk_answer <= max_psk_len) std::memset(psk, 0x5a, g_psk_answer);
  return g_psk_answer;
}

class ServerKexTest : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    conn_.reset();
    OpenerTest::TearDown();
  }
  void use(const char* suite, int version = TLS1_2_VERSION) {
    conn_ = std::make_unique<KeyConn>(tlsv1_2_server_method(), true);
    ASSERT_TRUE(conn_->ok());
    ASSERT_TRUE(conn_->set_suite(suite));
    s()->version = version;
    s()->client_version = TLS1_2_VERSION;
    ASSERT_EQ(RAND_bytes(s()->s3.client_random, 32), 1);
    ASSERT_EQ(RAND_bytes(s()->s3.server_random, 32), 1);
  }
  SSL_CONNECTION* s() { return conn_->sc(); }
  // The groups a ClientHello's supported_groups offered.
  void peer_offers_x25519() {
    auto* groups = static_cast<uint16_t*>(TSRL_malloc(sizeof(uint16_t)));
    ASSERT_NE(groups, nullptr);
    groups[0] = 29;
    TSRL_free(s()->ext.peer_supportedgroups);
    s()->ext.peer_supportedgroups = groups;
    s()->ext.peer_supportedgroups_len = 1;
  }
  TsrlMsgProcess process(const Bytes& body) {
    PACKET pkt;
    EXPECT_TRUE(PACKET_buf_init(&pkt, body.data(), body.size()));
    ERR_clear_error();
    return tls_process_client_key_exchange(s(), &pkt);
  }
  Bytes master() const {
    const SSL_SESSION* sess = conn_->sc()->session;
    return Bytes(sess->master_key, sess->master_key + sess->master_key_length);
  }
  std::unique_ptr<KeyConn> conn_;
};

Bytes psk_body(size_t identity_len) {
  Bytes b{static_cast<unsigned char>(identity_len >> 8), static_cast<unsigned char>(identity_len)};
  b.insert(b.end(), identity_len, 'i');
  return b;
}

TEST_F(ServerKexTest, PskIdentityAndCallbackBounds) {
  struct Case {
    const char* name;
    size_t identity_len;
    unsigned answer;
    bool callback;
    int alert;  // 0: accepted
    int reason;
  };
  const Case cases[] = {
      {"identity of 256 bytes", 256, 16, true, 0, 0},
      {"identity of 257 bytes", 257, 16, true, TSRL_AD_DECODE_ERROR, SSL_R_DATA_LENGTH_TOO_LONG},
      {"key longer than the buffer", 4, 513, true, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR},
      {"unknown identity", 4, 0, true, kAlertUnknownPskIdentity, SSL_R_PSK_IDENTITY_NOT_FOUND},
      {"no callback", 4, 16, false, TSRL_AD_INTERNAL_ERROR, SSL_R_PSK_NO_SERVER_CB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use("TLS_PSK_WITH_AES_128_GCM_SHA256");
    g_psk_answer = c.answer;
    if (c.callback) SSL_set_psk_server_callback(&s()->ssl, psk_cb);
    const TsrlMsgProcess r = process(psk_body(c.identity_len));
    if (c.alert == 0) {
      EXPECT_EQ(r, MSGPROC_CONTINUE_PROCESSING);
      EXPECT_EQ(g_psk_identity, std::string(c.identity_len, 'i'));
      EXPECT_EQ(master().size(), 48u);
    } else {
      EXPECT_EQ(r, MSGPROC_ERROR);
      EXPECT_EQ(s()->s3.send_alert[1], c.alert);
      EXPECT_EQ(last_reason(), c.reason);
      // A failure leaves no PSK behind.
      EXPECT_EQ(s()->s3.psk, nullptr);
      EXPECT_EQ(s()->s3.psklen, 0u);
    }
  }
}

TEST_F(ServerKexTest, PlainPskTakesNothingAfterTheIdentity) {
  use("TLS_PSK_WITH_AES_128_GCM_SHA256");
  g_psk_answer = 16;
  SSL_set_psk_server_callback(&s()->ssl, psk_cb);
  Bytes body = psk_body(4);
  body.push_back(0);
  EXPECT_EQ(process(body), MSGPROC_ERROR);
  EXPECT_EQ(last_reason(), SSL_R_LENGTH_MISMATCH);
  EXPECT_EQ(s()->s3.psk, nullptr);
}

TEST_F(ServerKexTest, EcdhePointFraming) {
  use("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  constexpr uint16_t kX25519 = 29;
  s()->s3.tmp_key = ssl_generate_pkey_group(s(), kX25519);
  ASSERT_NE(s()->s3.tmp_key, nullptr);
  EVP_PKEY* peer = ssl_generate_pkey_group(s(), kX25519);
  ASSERT_NE(peer, nullptr);
  unsigned char* point = nullptr;
  const size_t point_len = EVP_PKEY_get1_encoded_public_key(peer, &point);
  EVP_PKEY_free(peer);
  ASSERT_EQ(point_len, 32u);
  Bytes good{static_cast<unsigned char>(point_len)};
  good.insert(good.end(), point, point + point_len);
  TSRL_free(point);

  // Fixed ECDH client certificates send an empty message: refused.
  EXPECT_EQ(process({}), MSGPROC_ERROR);
  EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_HANDSHAKE_FAILURE);
  EXPECT_EQ(last_reason(), SSL_R_MISSING_TMP_ECDH_KEY);

  use("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  s()->s3.tmp_key = ssl_generate_pkey_group(s(), kX25519);
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(process(trailing), MSGPROC_ERROR);
  EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_DECODE_ERROR);
  EXPECT_EQ(last_reason(), SSL_R_LENGTH_MISMATCH);

  use("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  s()->s3.tmp_key = ssl_generate_pkey_group(s(), kX25519);
  EXPECT_EQ(process(good), MSGPROC_CONTINUE_PROCESSING);
  // The ephemeral key is spent.
  EXPECT_EQ(s()->s3.tmp_key, nullptr);
  EXPECT_EQ(master().size(), 48u);
}

class ServerRsaKexTest : public ServerKexTest {
 protected:
  void use_rsa(int version) {
    use("TLS_RSA_WITH_AES_128_GCM_SHA256", version);
    ASSERT_EQ(
        SSL_use_certificate_file(&s()->ssl, data_file("server_rsa.pem").c_str(), SSL_FILETYPE_PEM),
        1);
    ASSERT_EQ(
        SSL_use_PrivateKey_file(&s()->ssl, data_file("server_rsa.key").c_str(), SSL_FILETYPE_PEM),
        1);
  }
  // The premaster under the server's key with PKCS #1 v1.5 padding.
  Bytes encrypt(const Bytes& premaster) {
    EVP_PKEY* key = SSL_get_privatekey(&s()->ssl);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EXPECT_NE(ctx, nullptr);
    Bytes out(256);
    size_t out_len = out.size();
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &out_len, premaster.data(), premaster.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    out.resize(out_len);
    return out;
  }
  static Bytes framed(const Bytes& enc) {
    Bytes b{static_cast<unsigned char>(enc.size() >> 8), static_cast<unsigned char>(enc.size())};
    b.insert(b.end(), enc.begin(), enc.end());
    return b;
  }
  static Bytes premaster(int version) {
    Bytes pm(48, 0x33);
    pm[0] = static_cast<unsigned char>(version >> 8);
    pm[1] = static_cast<unsigned char>(version);
    return pm;
  }
};

TEST_F(ServerRsaKexTest, WellFormedPremaster) {
  use_rsa(TLS1_2_VERSION);
  ASSERT_EQ(process(framed(encrypt(premaster(TLS1_2_VERSION)))), MSGPROC_CONTINUE_PROCESSING);
  const Bytes first = master();
  ASSERT_EQ(first.size(), 48u);

  // The same premaster with the same randoms gives the same master secret.
  const Bytes cr(s()->s3.client_random, s()->s3.client_random + 32);
  const Bytes sr(s()->s3.server_random, s()->s3.server_random + 32);
  use_rsa(TLS1_2_VERSION);
  std::memcpy(s()->s3.client_random, cr.data(), 32);
  std::memcpy(s()->s3.server_random, sr.data(), 32);
  ASSERT_EQ(process(framed(encrypt(premaster(TLS1_2_VERSION)))), MSGPROC_CONTINUE_PROCESSING);
  EXPECT_EQ(master(), first);
}

// Bad padding, a wrong length and a wrong version inside are all taken at this point: the
// handshake goes on with a master secret the client cannot know, and fails at Finished.
TEST_F(ServerRsaKexTest, ImplicitRejection) {
  struct Case {
    const char* name;
    bool raw;  // random bytes, not a PKCS #1 block at all
    Bytes premaster;
  };
  const Case cases[] = {
      {"not padded", true, {}},
      {"short premaster", false, Bytes(47, 0x03)},
      {"wrong client version", false, premaster(TLS1_1_VERSION)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_rsa(TLS1_2_VERSION);
    Bytes enc;
    if (c.raw) {
      enc.resize(256);
      ASSERT_EQ(RAND_bytes(enc.data(), static_cast<int>(enc.size())), 1);
      enc[0] = 0;
    } else {
      enc = encrypt(c.premaster);
    }
    EXPECT_EQ(process(framed(enc)), MSGPROC_CONTINUE_PROCESSING);
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(master().size(), 48u);
    EXPECT_EQ(s()->s3.send_alert[1], 0);
  }
}

TEST_F(ServerRsaKexTest, LengthPrefixByVersion) {
  // TLS 1.2 wants the 2-byte length.
  use_rsa(TLS1_2_VERSION);
  const Bytes bare = encrypt(premaster(TLS1_2_VERSION));
  EXPECT_EQ(process(bare), MSGPROC_ERROR);
  EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_DECODE_ERROR);
  EXPECT_EQ(last_reason(), SSL_R_LENGTH_MISMATCH);

  // SSL 3.0 takes the same bytes as the ciphertext.
  use_rsa(SSL3_VERSION);
  s()->client_version = SSL3_VERSION;
  EXPECT_EQ(process(encrypt(premaster(SSL3_VERSION))), MSGPROC_CONTINUE_PROCESSING);
}

TEST_F(ServerRsaKexTest, MissingKey) {
  use("TLS_RSA_WITH_AES_128_GCM_SHA256");
  EXPECT_EQ(process(framed(Bytes(256, 1))), MSGPROC_ERROR);
  EXPECT_EQ(last_reason(), SSL_R_MISSING_RSA_CERTIFICATE);
}

}  // namespace

namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kCtChildEnv = "TESSREL_SERVER_KEX_CT_CHILD";

// Under memcheck, with the server key's private values marked secret, a well-formed and a
// badly padded premaster take the same path through the ClientKeyExchange processing and the
// master-secret derivation: any branch or index on the decrypted block is reported.
TEST(ServerKexConstTime, RsaPremasterUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run = mc::run_self(std::string(kCtChildEnv) + "=1", "ServerKexConstTimeChild.*",
                                   mc::kRsaPrivateOperationOutcomes);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
}

class ServerKexConstTimeChild : public ServerRsaKexTest {
 protected:
  void SetUp() override {
    if (std::getenv(kCtChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    ServerRsaKexTest::SetUp();
  }
  void mark(bool secret) {
    const auto* r = static_cast<const RSA*>(SSL_get_privatekey(&s()->ssl)->keydata);
    for (const BIGNUM* b : {r->d, r->dmp1, r->dmq1, r->iqmp}) {
      const size_t n = static_cast<size_t>(b->dmax) * sizeof(BN_ULONG);
      secret ? mc::secret(b->d, n) : mc::reveal(b->d, n);
    }
  }
  // The result of processing, with the key's secrets marked only while it runs.
  TsrlMsgProcess process_secretly(const Bytes& body) {
    PACKET pkt;
    EXPECT_TRUE(PACKET_buf_init(&pkt, body.data(), body.size()));
    mark(true);
    TsrlMsgProcess r = tls_process_client_key_exchange(s(), &pkt);
    mark(false);
    mc::reveal(&r, sizeof(r));
    SSL_SESSION* sess = s()->session;
    mc::reveal(sess->master_key, sizeof(sess->master_key));
    mc::reveal(&sess->master_key_length, sizeof(sess->master_key_length));
    return r;
  }
};

TEST_F(ServerKexConstTimeChild, WellFormedAndMalformedPremaster) {
  Bytes bad_block(48, 0x01);
  bad_block[0] = 0x03;  // version bytes wrong, as a forgery's would be
  // A warm-up outside the marked region sets up the public Montgomery contexts.
  use_rsa(TLS1_2_VERSION);
  ASSERT_EQ(process(framed(encrypt(premaster(TLS1_2_VERSION)))), MSGPROC_CONTINUE_PROCESSING);
  for (const bool good : {true, false}) {
    SCOPED_TRACE(good);
    use_rsa(TLS1_2_VERSION);
    ASSERT_EQ(process(framed(encrypt(premaster(TLS1_2_VERSION)))), MSGPROC_CONTINUE_PROCESSING);
    const Bytes body = framed(encrypt(good ? premaster(TLS1_2_VERSION) : bad_block));
    EXPECT_EQ(process_secretly(body), MSGPROC_CONTINUE_PROCESSING);
    EXPECT_EQ(master().size(), 48u);
  }
}

}  // namespace

namespace {

// The ServerKeyExchange of an ECDHE suite: named curve, the group, the point, the scheme and a
// signature over both randoms and the parameters that the certificate's key verifies.
TEST_F(ServerKexTest, EcdheServerKeyExchangeIsSigned) {
  use("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256");
  ASSERT_EQ(
      SSL_use_certificate_file(&s()->ssl, data_file("server_ec.pem").c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(
      SSL_use_PrivateKey_file(&s()->ssl, data_file("server_ec.key").c_str(), SSL_FILETYPE_PEM), 1);
  s()->s3.cert = s()->cert->key;
  peer_offers_x25519();
  constexpr uint16_t kEcdsaSha256 = 0x0403;
  s()->s3.sigalg = tls1_lookup_sigalg(s()->ssl.ctx, kEcdsaSha256);
  ASSERT_NE(s()->s3.sigalg, nullptr);

  BUF_MEM* buf = BUF_MEM_new();
  WPACKET pkt;
  ASSERT_TRUE(WPACKET_init(&pkt, buf));
  ASSERT_EQ(tls_construct_server_key_exchange(s(), &pkt), CONSTRUCT_SUCCESS)
      << ERR_reason_error_string(ERR_peek_last_error());
  size_t len = 0;
  ASSERT_TRUE(WPACKET_get_total_written(&pkt, &len));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  const Bytes body(buf->data, buf->data + len);
  BUF_MEM_free(buf);

  ASSERT_GT(body.size(), 8u);
  EXPECT_EQ(body[0], 3);
  const uint16_t group = static_cast<uint16_t>(body[1] << 8 | body[2]);
  EXPECT_EQ(group, s()->session->kex_group);
  const size_t point_len = body[3];
  const size_t params_len = 4 + point_len;
  ASSERT_GT(body.size(), params_len + 4);
  EXPECT_EQ(body[params_len] << 8 | body[params_len + 1], kEcdsaSha256);
  const size_t sig_len = static_cast<size_t>(body[params_len + 2] << 8 | body[params_len + 3]);
  ASSERT_EQ(body.size(), params_len + 4 + sig_len);
  ASSERT_NE(s()->s3.tmp_key, nullptr);

  Bytes tbs(s()->s3.client_random, s()->s3.client_random + 32);
  tbs.insert(tbs.end(), s()->s3.server_random, s()->s3.server_random + 32);
  tbs.insert(tbs.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(params_len));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit_ex(md, nullptr, "SHA2-256", nullptr, nullptr,
                                    X509_get0_pubkey(SSL_get_certificate(&s()->ssl)), nullptr),
            1);
  EXPECT_EQ(EVP_DigestVerify(md, body.data() + params_len + 4, sig_len, tbs.data(), tbs.size()), 1);
  // Another random breaks it.
  tbs[0] ^= 1;
  EXPECT_NE(EVP_DigestVerify(md, body.data() + params_len + 4, sig_len, tbs.data(), tbs.size()), 1);
  EVP_MD_CTX_free(md);
}

// PSK suites write the identity hint alone (plain PSK), or before the ECDHE parameters, and sign
// nothing.
TEST_F(ServerKexTest, PskServerKeyExchangeCarriesTheHint) {
  use("TLS_ECDHE_PSK_WITH_AES_128_CBC_SHA256");
  ASSERT_EQ(SSL_use_psk_identity_hint(&s()->ssl, "hint"), 1);
  peer_offers_x25519();
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET pkt;
  ASSERT_TRUE(WPACKET_init(&pkt, buf));
  ASSERT_EQ(tls_construct_server_key_exchange(s(), &pkt), CONSTRUCT_SUCCESS)
      << ERR_reason_error_string(ERR_peek_last_error());
  size_t len = 0;
  ASSERT_TRUE(WPACKET_get_total_written(&pkt, &len));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  const Bytes body(buf->data, buf->data + len);
  BUF_MEM_free(buf);
  ASSERT_GT(body.size(), 10u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 6), (Bytes{0, 4, 'h', 'i', 'n', 't'}));
  EXPECT_EQ(body[6], 3);
  // Nothing after the point.
  EXPECT_EQ(body.size(), 10u + body[9]);
}

}  // namespace

namespace {

// The GOST key transports. This library has no GOST keys, so an RSA key stands in the GOST slots
// where a test needs a key that decrypts: it opens no GOST message, but lets the message's
// framing be checked first.
class ServerGostKexTest : public ServerRsaKexTest {
 protected:
  void use_gost(uint32_t suite_id, size_t slot) {
    use_rsa(TLS1_2_VERSION);
    const SSL_CIPHER* c = ssl3_get_cipher_by_id(suite_id);
    ASSERT_NE(c, nullptr);
    s()->s3.new_cipher = c;
    s()->session->cipher = c;
    if (slot != kNoSlot) {
      EVP_PKEY* key = SSL_get_privatekey(&s()->ssl);
      ASSERT_EQ(EVP_PKEY_up_ref(key), 1);
      s()->cert->pkeys[slot].privatekey = key;
    }
  }
  static constexpr size_t kNoSlot = ~size_t{0};
};

constexpr uint32_t kGost2001Suite = 0x03000081;  // GOST2001-GOST89-GOST89
constexpr uint32_t kGost2012Suite = 0x0300C100;  // GOST2012-KUZNYECHIK-KUZNYECHIKOMAC

TEST_F(ServerGostKexTest, Gost2001MessageFraming) {
  struct Case {
    const char* name;
    Bytes body;
    int alert;
  };
  const Case cases[] = {
      {"not DER", {0xff}, TSRL_AD_DECODE_ERROR},
      {"a key blob that is no SEQUENCE", {0x30, 0x02, 0x04, 0x00}, TSRL_AD_DECODE_ERROR},
      {"a byte after the message",
       {0x30, 0x04, 0x30, 0x02, 0x04, 0x00, 0x00},
       TSRL_AD_INTERNAL_ERROR},
      {"a blob the key does not open", {0x30, 0x04, 0x30, 0x02, 0x04, 0x00}, TSRL_AD_DECODE_ERROR},
      {"with the optional blob",
       {0x30, 0x06, 0x30, 0x02, 0x04, 0x00, 0x05, 0x00},
       TSRL_AD_DECODE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_gost(kGost2001Suite, kSslPkeyGost01);
    EXPECT_EQ(process(c.body), MSGPROC_ERROR);
    EXPECT_EQ(s()->s3.send_alert[1], c.alert);
    EXPECT_EQ(last_reason(), SSL_R_DECRYPTION_FAILED);
    EXPECT_EQ(s()->session->master_key_length, 0u);
  }
}

TEST_F(ServerGostKexTest, MissingOrUnfitKeys) {
  struct Case {
    const char* name;
    uint32_t suite;
    size_t slot;
    int reason;
  };
  const Case cases[] = {
      {"2001 without a key", kGost2001Suite, kNoSlot, ERR_GET_REASON(ERR_R_EVP_LIB)},
      // The keying material of the 2012 suites is a GOST R 34.11-2012 digest of the randoms,
      // which this library does not have: the exchange stops there, before any key is used.
      {"2012 without its digest", kGost2012Suite, kSslPkeyGost12_512,
       ERR_GET_REASON(ERR_R_INTERNAL_ERROR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_gost(c.suite, c.slot);
    EXPECT_EQ(process({0x30, 0x00}), MSGPROC_ERROR);
    EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_INTERNAL_ERROR);
    EXPECT_EQ(last_reason(), c.reason);
  }
}

}  // namespace
