// Our server and our client joined by a BIO pair, each with its own context: the server with
// the test EC certificate, the client trusting the test root and checking the name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace tsrl::test {

inline std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_server/data/" + name;
}

class ServerPairTest : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    sctx_ = SSL_CTX_new(TLS_server_method());
    cctx_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(sctx_, nullptr);
    ASSERT_NE(cctx_, nullptr);
    ASSERT_EQ(
        SSL_CTX_use_certificate_file(sctx_, data_file("server_ec.pem").c_str(), SSL_FILETYPE_PEM),
        1);
    ASSERT_EQ(
        SSL_CTX_use_PrivateKey_file(sctx_, data_file("server_ec.key").c_str(), SSL_FILETYPE_PEM),
        1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(cctx_, data_file("root.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(cctx_, SSL_VERIFY_PEER, nullptr);
    max_version(TLS1_2_VERSION);
  }
  void TearDown() override {
    SSL_free(server_);
    SSL_free(client_);
    SSL_CTX_free(sctx_);
    SSL_CTX_free(cctx_);
    OpenerTest::TearDown();
  }
  void max_version(int v) {
    ASSERT_EQ(SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, v, nullptr), 1);
    ASSERT_EQ(SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, v, nullptr), 1);
  }
  void connect_objects() {
    server_ = SSL_new(sctx_);
    ASSERT_NE(server_, nullptr);
    ASSERT_NO_FATAL_FAILURE(new_client());
    SSL_set_accept_state(server_);
  }
  // A new client, the old one freed, joined to the server by a fresh BIO pair.
  void new_client() {
    SSL_free(client_);
    client_ = SSL_new(cctx_);
    ASSERT_NE(client_, nullptr);
    BIO* a = nullptr;
    BIO* b = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&a, 0, &b, 0), 1);
    SSL_set_bio(server_, a, a);
    SSL_set_bio(client_, b, b);
    SSL_set_connect_state(client_);
    ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
  }
  // Both connections freed, for the next pair.
  void drop() {
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
  }
  // A stateless server's cookie: one byte the server makes and checks again.
  void stateless_cookies() {
    SSL_CTX_set_stateless_cookie_generate_cb(sctx_, [](SSL*, unsigned char* cookie, size_t* len) {
      cookie[0] = 'c';
      *len = 1;
      return 1;
    });
    SSL_CTX_set_stateless_cookie_verify_cb(sctx_,
                                           [](SSL*, const unsigned char* cookie, size_t len) {
                                             return static_cast<int>(len == 1 && cookie[0] == 'c');
                                           });
  }
  // The error queue as text, for failure messages.
  std::string errors() {
    std::string out;
    ERR_print_errors_cb(
        [](const char* str, size_t len, void* u) {
          static_cast<std::string*>(u)->append(str, len);
          return 1;
        },
        &out);
    return out;
  }

  // Runs both sides until both finished or one failed; true when both finished.
  bool handshake() {
    bool sdone = false, cdone = false;
    for (int round = 0; round < 200 && !(sdone && cdone); ++round) {
      if (!cdone) {
        const int r = SSL_do_handshake(client_);
        if (r == 1) {
          cdone = true;
        } else if (SSL_get_error(client_, r) != SSL_ERROR_WANT_READ) {
          return false;
        }
      }
      if (!sdone) {
        const int r = SSL_do_handshake(server_);
        if (r == 1) {
          sdone = true;
        } else {
          const int err = SSL_get_error(server_, r);
          if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_CLIENT_HELLO_CB) return false;
        }
      }
    }
    return sdone && cdone;
  }
  // A server under SSL_stateless: the client's first ClientHello answered with a
  // HelloRetryRequest (0), then the one that returns the cookie accepted (1); from the second
  // when the first was answered already.
  void stateless_retry(int from = 0) {
    for (int expected = from; expected <= 1; ++expected) {
      SCOPED_TRACE(expected);
      int r = -1;
      for (int round = 0; round < 20 && r < 0; ++round) {
        const int c = SSL_do_handshake(client_);
        ASSERT_EQ(SSL_get_error(client_, c), SSL_ERROR_WANT_READ) << errors();
        r = SSL_stateless(server_);
      }
      ASSERT_EQ(r, expected) << errors();
    }
  }
  // Both directions carry data.
  void exchange() {
    char buf[64];
    ASSERT_EQ(SSL_write(server_, "ping", 4), 4);
    ASSERT_EQ(SSL_read(client_, buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ASSERT_EQ(SSL_write(client_, "pong", 4), 4);
    ASSERT_EQ(SSL_read(server_, buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
  }
  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* cctx_ = nullptr;
  SSL* server_ = nullptr;
  SSL* client_ = nullptr;
};

}  // namespace tsrl::test
