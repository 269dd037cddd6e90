// SSL 3.0 record protection between a client and a server connection of our own: both derive
// the key block from one master secret and switch their cipher state, and records go both ways
// under it. The protection is installed only where the connection allows SSL 3.0: security
// level 0, version bounds that reach down to it, and not DTLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/ssl_reasons.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::KeyConn;
using tsrl::test::to_hex;

class Ssl3Protection : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }

  // Both sides share the randoms and the master secret of a finished SSL 3.0 handshake.
  static void share_secrets(SSL_CONNECTION* sc) {
    for (size_t i = 0; i < 32; ++i) {
      sc->s3.client_random[i] = static_cast<unsigned char>(i);
      sc->s3.server_random[i] = static_cast<unsigned char>(0x80 + i);
    }
    std::memset(sc->session->master_key, 0x4d, 48);
    sc->session->master_key_length = 48;
  }
  static bool prepare(KeyConn& c, const char* suite, int level) {
    if (!c.ok() || !c.set_suite(suite)) return false;
    SSL_set_security_level(tsrl_ssl_of(c.sc()), level);
    share_secrets(c.sc());
    return ssl3_setup_key_block(c.sc()) == 1;
  }
  static int write(SSL_CONNECTION* sc, const Bytes& data) {
    TSRL_RECORD_TEMPLATE t{23, SSL3_VERSION, data.data(), data.size()};
    return sc->rlayer.wrlmethod->write_records(sc->rlayer.wrl, &t, 1);
  }
  // The next record with data, past the empty record that CBC suites send before application
  // data to hide the next IV.
  static bool read(SSL_CONNECTION* sc, Bytes* out, int* version) {
    for (int i = 0; i < 2; ++i) {
      if (!read_one(sc, out, version)) return false;
      if (!out->empty()) return true;
    }
    return false;
  }
  static bool read_one(SSL_CONNECTION* sc, Bytes* out, int* version) {
    void* handle = nullptr;
    uint8_t type = 0;
    const unsigned char* data = nullptr;
    size_t len = 0;
    if (sc->rlayer.rrlmethod->read_record(sc->rlayer.rrl, &handle, version, &type, &data, &len,
                                          nullptr, nullptr) != RLAYER_RET_SUCCESS ||
        type != 23)
      return false;
    out->assign(data, data + len);
    return sc->rlayer.rrlmethod->release_record(sc->rlayer.rrl, handle, len) == RLAYER_RET_SUCCESS;
  }
};

TEST_F(Ssl3Protection, RecordsGoBothWaysBetweenClientAndServer) {
  struct Case {
    const char* suite;
    bool encrypts;
  };
  for (const Case& c :
       {Case{"TLS_RSA_WITH_AES_128_CBC_SHA", true}, Case{"TLS_RSA_WITH_AES_256_CBC_SHA", true},
        Case{"TLS_RSA_WITH_NULL_SHA", false}}) {
    const char* suite = c.suite;
    SCOPED_TRACE(suite);
    KeyConn client(TLS_client_method(), false);
    KeyConn server(TLS_server_method(), true);
    ASSERT_TRUE(prepare(client, suite, 0));
    ASSERT_TRUE(prepare(server, suite, 0));
    // Each direction's wire is a memory BIO between the writer and the reader.
    BIO* c2s = BIO_new(BIO_s_mem());
    BIO* s2c = BIO_new(BIO_s_mem());
    SSL_set_bio(tsrl_ssl_of(client.sc()), s2c, c2s);
    SSL_set_bio(tsrl_ssl_of(server.sc()), c2s, s2c);
    ASSERT_EQ(BIO_up_ref(c2s), 1);
    ASSERT_EQ(BIO_up_ref(s2c), 1);
    ASSERT_EQ(ssl3_change_cipher_state(client.sc(), kSslCcsClientWrite), 1);
    ASSERT_EQ(ssl3_change_cipher_state(server.sc(), kSslCcsServerRead), 1);
    ASSERT_EQ(ssl3_change_cipher_state(server.sc(), kSslCcsServerWrite), 1);
    ASSERT_EQ(ssl3_change_cipher_state(client.sc(), kSslCcsClientRead), 1);

    for (size_t len : {size_t{1}, size_t{100}, size_t{16384}}) {
      Bytes data(len);
      for (size_t i = 0; i < len; ++i) data[i] = static_cast<unsigned char>(i * 7);
      ASSERT_EQ(write(client.sc(), data), RLAYER_RET_SUCCESS) << len;
      // An SSL 3.0 record header, and the data is not in the clear.
      char* wire = nullptr;
      const long n = BIO_ctrl(c2s, BIO_CTRL_INFO, 0, &wire);
      ASSERT_GT(n, 5);
      const Bytes rec(wire, wire + n);
      EXPECT_EQ(to_hex(rec.data(), 3), "170300");
      if (len >= 16) {
        EXPECT_EQ(std::search(rec.begin(), rec.end(), data.begin(), data.begin() + 16) == rec.end(),
                  c.encrypts);
      }
      Bytes got;
      int version = 0;
      ASSERT_TRUE(read(server.sc(), &got, &version)) << len;
      EXPECT_EQ(version, SSL3_VERSION);
      EXPECT_EQ(got, data) << len;

      ASSERT_EQ(write(server.sc(), data), RLAYER_RET_SUCCESS) << len;
      ASSERT_TRUE(read(client.sc(), &got, &version)) << len;
      EXPECT_EQ(got, data) << len;
    }
  }
}

TEST_F(Ssl3Protection, InstalledOnlyWhereTheConnectionAllowsSsl3) {
  struct Case {
    const char* what;
    const SSL_METHOD* (*method)();
    int level;
    long min, max;
    bool allowed;
  };
  const Case cases[] = {
      {"level 0, no bounds", TLS_client_method, 0, 0, 0, true},
      {"level 0, bounds SSL 3.0 to TLS 1.2", TLS_client_method, 0, SSL3_VERSION, TLS1_2_VERSION,
       true},
      {"default level 1", TLS_client_method, 1, 0, 0, false},
      {"level 2", TLS_client_method, 2, 0, 0, false},
      {"level 0, minimum TLS 1.0", TLS_client_method, 0, TLS1_VERSION, 0, false},
      {"DTLS, level 0", DTLS_client_method, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyConn conn(c.method(), false);
    ASSERT_TRUE(prepare(conn, "TLS_RSA_WITH_AES_128_CBC_SHA", c.level));
    SSL* ssl = tsrl_ssl_of(conn.sc());
    if (c.min != 0) {
      ASSERT_EQ(SSL_ctrl(ssl, SSL_CTRL_SET_MIN_PROTO_VERSION, c.min, nullptr), 1);
    }
    if (c.max != 0) {
      ASSERT_EQ(SSL_ctrl(ssl, SSL_CTRL_SET_MAX_PROTO_VERSION, c.max, nullptr), 1);
    }
    ERR_clear_error();
    const int r = ssl3_change_cipher_state(conn.sc(), kSslCcsClientWrite);
    EXPECT_EQ(r, c.allowed ? 1 : 0);
    if (!c.allowed) {
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_UNSUPPORTED_PROTOCOL);
    }
  }
}

}  // namespace
