// A client or server connection over memory streams for the extension tests, with helpers to
// build extension blocks and to read back the fatal alert and reason a step raised.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ssl/ssl_local.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

using ExtBytes = std::vector<unsigned char>;

// One extension on the wire: type, 2-byte length, body.
inline ExtBytes ext(unsigned type, const ExtBytes& body = {}) {
  ExtBytes out{static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type),
               static_cast<unsigned char>(body.size() >> 8),
               static_cast<unsigned char>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline ExtBytes cat(std::initializer_list<ExtBytes> parts) {
  ExtBytes out;
  for (const ExtBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class ExtTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(server_ ? TLS_server_method() : TLS_client_method());
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    TSRL_free(exts_);
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // The connection, made on first use so that a test may register on the context first.
  SSL_CONNECTION* conn() {
    if (ssl_ == nullptr) {
      ssl_ = SSL_new(ctx_);
      EXPECT_NE(ssl_, nullptr);
      SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
      SSL_CONNECTION* s = tsrl_ssl_connection(ssl_);
      s->server = server_ ? 1 : 0;
      // The handshake's session, as a hello's processing has it.
      if (s->session == nullptr) s->session = SSL_SESSION_new();
    }
    return tsrl_ssl_connection(ssl_);
  }

  // Collects a block in a context (the fixture owns the records).
  int collect(const ExtBytes& block, unsigned context, int init = 1) {
    TSRL_free(exts_);
    exts_ = nullptr;
    PACKET pkt;
    if (!PACKET_buf_init(&pkt, block.data(), block.size())) return 0;
    return tls_collect_extensions(conn(), &pkt, context, &exts_, &num_exts_, init);
  }

  // The fatal alert sent and the reason recorded.
  int alert() { return conn()->s3.send_alert[1]; }
  bool failed_with(int alert_value, int reason) {
    return conn()->statem.state == FLOW_ERROR && alert() == alert_value && last_reason() == reason;
  }

  bool server_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  RAW_EXTENSION* exts_ = nullptr;
  size_t num_exts_ = 0;
};

class ServerExtTest : public ExtTest {
 protected:
  void SetUp() override {
    server_ = true;
    ExtTest::SetUp();
  }
};

}  // namespace tsrl::test
