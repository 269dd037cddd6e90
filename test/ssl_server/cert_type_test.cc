// The server's client_certificate_type answer: sent only when a certificate request follows and
// the offer had a type in common; an offer without one fails only once a certificate is asked
// for.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ssl/ssl_local.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::KeyConn;
using Bytes = std::vector<unsigned char>;

constexpr int kRawPublicKey = 2;

class ServerClientCertTypeTest : public tsrl::test::OpenerTest {};

TEST_F(ServerClientCertTypeTest, AnswerByOfferAndRequest) {
  struct Case {
    const char* name;
    bool list;    // the server accepts raw keys or X.509
    int offer;    // kOfferNone, kOfferGood or kOfferError
    int type;     // negotiated so far
    bool verify;  // a certificate request will be sent
    bool pha;     // the client offered post-handshake authentication
    int result;   // EXT_SENT, EXT_NOT_SENT or EXT_FAIL
    Bytes written;
  };
  const Bytes sent = {0x00, 0x13, 0x00, 0x01, kRawPublicKey};
  const Case cases[] = {
      {"raw key agreed, request follows", true, kOfferGood, kRawPublicKey, true, false, EXT_SENT,
       sent},
      {"raw key agreed, post-handshake request", true, kOfferGood, kRawPublicKey, false, true,
       EXT_SENT, sent},
      {"raw key agreed, no request",
       true,
       kOfferGood,
       kRawPublicKey,
       false,
       false,
       EXT_NOT_SENT,
       {}},
      {"X.509 agreed", true, kOfferGood, kCertTypeX509, true, false, EXT_NOT_SENT, {}},
      {"nothing common, request follows",
       true,
       kOfferError,
       kCertTypeX509,
       true,
       false,
       EXT_FAIL,
       {}},
      {"nothing common, no request",
       true,
       kOfferError,
       kCertTypeX509,
       false,
       false,
       EXT_NOT_SENT,
       {}},
      {"no list configured", false, kOfferGood, kRawPublicKey, true, false, EXT_NOT_SENT, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyConn conn(TLS_server_method(), true);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.set_suite("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"));
    SSL_CONNECTION* s = conn.sc();
    s->version = TLS1_2_VERSION;
    if (c.list) {
      const unsigned char types[] = {kRawPublicKey, kCertTypeX509};
      ASSERT_EQ(SSL_set1_client_cert_type(&s->ssl, types, sizeof(types)), 1);
    }
    s->ext.client_cert_type_offer = c.offer;
    s->ext_client_cert_type = c.type;
    s->verify_mode = c.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE;
    if (c.pha) s->ext.pha_state = kPhaExtReceived;

    BUF_MEM* buf = BUF_MEM_new();
    WPACKET pkt;
    ASSERT_TRUE(WPACKET_init(&pkt, buf));
    ERR_clear_error();
    EXPECT_EQ(tls_construct_stoc_client_cert_type(s, &pkt, SSL_EXT_TLS1_2_SERVER_HELLO, nullptr, 0),
              c.result);
    size_t len = 0;
    ASSERT_TRUE(WPACKET_get_total_written(&pkt, &len));
    ASSERT_TRUE(WPACKET_finish(&pkt));
    const Bytes body(buf->data, buf->data + len);
    BUF_MEM_free(buf);
    EXPECT_EQ(body, c.written);
    if (c.result == EXT_FAIL) {
      EXPECT_EQ(s->s3.send_alert[1], TSRL_AD_UNSUPPORTED_CERTIFICATE);
    } else {
      EXPECT_EQ(s->s3.send_alert[1], 0);
    }
    if (c.result == EXT_NOT_SENT) {
      // Whatever was agreed before, the client is left with X.509.
      EXPECT_EQ(s->ext.client_cert_type_offer, kOfferNone);
      EXPECT_EQ(s->ext_client_cert_type, kCertTypeX509);
    }
    ERR_clear_error();
  }
}

}  // namespace
