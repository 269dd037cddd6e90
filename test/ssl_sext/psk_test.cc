// The server's pre_shared_key parser over a ClientHello in the message buffer: an external PSK
// found by the application's callback, its binder (computed over the partial ClientHello as a
// client would) checked, and the malformed identity and binder lists refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal/packet.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_reasons.h"

namespace tsrl::test {
namespace {

const Bytes kPsk = from_hex("b3c47a91d02e5f6817a4c9e03b6d2f8156e7a09c4d13b28f6a0e5c7d91f2a3b4");

int find_session(SSL*, const unsigned char* id, size_t len, SSL_SESSION** sess) {
  *sess = nullptr;
  if (len != 7 || std::memcmp(id, "ext-psk", 7) != 0) return 1;
  SSL_SESSION* s = SSL_SESSION_new();
  if (s == nullptr) return 0;
  SSL_SESSION_set1_master_key(s, kPsk.data(), kPsk.size());
  SSL_SESSION_set_cipher(s, ssl3_get_cipher_by_std_name("TLS_AES_128_GCM_SHA256"));
  SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION);
  *sess = s;
  return 1;
}

class PskTest : public OpenerTest {
 protected:
  void TearDown() override {
    conn_.reset();
    OpenerTest::TearDown();
  }
  void fresh() {
    conn_.reset();
    ERR_clear_error();
    conn_.emplace(tlsv1_3_server_method(), true);
    ASSERT_TRUE(conn_->ok());
    ASSERT_TRUE(conn_->set_suite("TLS_AES_128_GCM_SHA256"));
    sc()->ext.psk_modes = kPskModeDheKe;
    SSL_set_psk_find_session_callback(tsrl_ssl_of(sc()), find_session);
    ASSERT_TRUE(ssl3_init_finished_mac(sc()));
  }
  SSL_CONNECTION* sc() { return conn_->sc(); }

  // Puts a ClientHello whose last extension body is `identities` followed by the binders into
  // the message buffer; with `bind` the binder of identity 0 (the external PSK) is computed over
  // everything before the binder list, as the client computes it. The parser's result.
  int run(const std::string& identities, const std::string& binders_hex, bool bind, int* alert) {
    const Bytes prefix = from_hex("010000ff0303" + std::string(64, 'a'));
    const Bytes ids = from_hex(identities);
    Bytes binders = from_hex(binders_hex);
    Bytes msg = prefix;
    msg.insert(msg.end(), ids.begin(), ids.end());
    const size_t binderoffset = msg.size();
    msg.insert(msg.end(), binders.begin(), binders.end());
    BUF_MEM_free(sc()->init_buf);
    sc()->init_buf = BUF_MEM_new();
    EXPECT_GT(BUF_MEM_grow(sc()->init_buf, msg.size()), 0u);
    auto* data = reinterpret_cast<unsigned char*>(sc()->init_buf->data);
    std::memcpy(data, msg.data(), msg.size());
    if (bind) {
      SSL_SESSION* sess = nullptr;
      find_session(nullptr, reinterpret_cast<const unsigned char*>("ext-psk"), 7, &sess);
      const EVP_MD* md = ssl_handshake_md(sc());
      // The binder's bytes sit after the list length and the binder's own length.
      EXPECT_EQ(tls_psk_do_binder(sc(), md, data, binderoffset, nullptr, data + binderoffset + 3,
                                  sess, 1, 1),
                1);
      SSL_SESSION_free(sess);
    }
    PACKET pkt;
    EXPECT_TRUE(PACKET_buf_init(&pkt, data + prefix.size(), msg.size() - prefix.size()));
    sc()->s3.send_alert[1] = 0;
    const int r = tls_parse_ctos_psk(sc(), &pkt, SSL_EXT_CLIENT_HELLO, nullptr, 0);
    *alert = r ? 0 : sc()->s3.send_alert[1];
    return r;
  }

  std::optional<KeyConn> conn_;
};

// One identity "ext-psk" with age 0.
const std::string kIdentity =
    "000d"
    "0007"
    "6578742d70736b"
    "00000000";
const std::string kBinder32 =
    "0021"
    "20" +
    std::string(64, '0');

TEST_F(PskTest, ExternalPskWithAGoodBinderResumes) {
  fresh();
  SSL_SESSION* before = sc()->session;
  int alert = 0;
  ASSERT_EQ(run(kIdentity, kBinder32, true, &alert), 1);
  EXPECT_NE(sc()->session, before);
  EXPECT_EQ(Bytes(sc()->session->master_key,
                  sc()->session->master_key + sc()->session->master_key_length),
            kPsk);
  EXPECT_EQ(sc()->ext.tick_identity, 0u);
  EXPECT_EQ(sc()->ext.early_data_ok, 1);
  EXPECT_EQ(sc()->ext.ticket_expected, 1);
}

TEST_F(PskTest, MalformedListsAndWrongBinders) {
  struct Case {
    const char* what;
    std::string identities;
    std::string binders;
    bool bind;
    int result;
    int alert;
  } cases[] = {
      {"wrong binder", kIdentity, kBinder32, false, 0, TSRL_AD_DECRYPT_ERROR},
      {"binder of the wrong length", kIdentity,
       "0020"
       "1f" +
           std::string(62, '0'),
       false, 0, TSRL_AD_DECODE_ERROR},
      {"no binder list", kIdentity, "", false, 0, TSRL_AD_DECODE_ERROR},
      {"binder list short of the binder", kIdentity,
       "0021"
       "20"
       "0000",
       false, 0, TSRL_AD_DECODE_ERROR},
      {"identity list past the body",
       "00ff"
       "0007"
       "6578742d70736b"
       "00000000",
       kBinder32, false, 0, TSRL_AD_DECODE_ERROR},
      {"identity without its age",
       "0009"
       "0007"
       "6578742d70736b",
       kBinder32, false, 0, TSRL_AD_DECODE_ERROR},
      {"an identity nothing knows",
       "000d"
       "0007"
       "6f746865722d69"
       "00000000",
       kBinder32, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    SSL_SESSION* before = sc()->session;
    int alert = 0;
    EXPECT_EQ(run(c.identities, c.binders, c.bind, &alert), c.result);
    EXPECT_EQ(alert, c.alert);
    EXPECT_EQ(sc()->session, before);
  }

  // Without a usable mode the extension is not read at all.
  fresh();
  sc()->ext.psk_modes = 0;
  SSL_SESSION* before = sc()->session;
  int alert = 0;
  EXPECT_EQ(run("ffff", "", false, &alert), 1);
  EXPECT_EQ(sc()->session, before);
}

}  // namespace
}  // namespace tsrl::test
