// A scripted server over memory streams: our client sends its ClientHello, reads a hand-made
// ServerHello that is truncated, extended or mutated, and must stop with the fatal alert the
// fault calls for, nothing else sent and no crash or leak.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/err_peek.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/ssl_reasons.h"

namespace {

using Bytes = std::vector<unsigned char>;

using BadServer = tsrl::test::OpenerTest;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes u16(size_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }
Bytes u24(size_t v) {
  return {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}

// A plaintext handshake record holding one message.
Bytes handshake_record(int type, const Bytes& body) {
  const Bytes msg = cat({{static_cast<unsigned char>(type)}, u24(body.size()), body});
  return cat({{22, 3, 3}, u16(msg.size()), msg});
}

// The client under test over two memory streams.
struct Client {
  explicit Client(int max_version) {
    ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, max_version, nullptr);
    ssl = SSL_new(ctx);
    if (ssl == nullptr) return;
    SSL_set1_host(ssl, "server.test");
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    if (in == nullptr || out == nullptr) return;
    BIO_ctrl(in, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
    SSL_set_bio(ssl, in, out);
  }
  ~Client() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  // What the client wrote since the last call.
  Bytes sent() {
    Bytes b(BIO_ctrl_pending(out));
    if (!b.empty()) BIO_read(out, b.data(), static_cast<int>(b.size()));
    return b;
  }
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;
  BIO* out = nullptr;
};

// A TLS 1.2 ServerHello choosing ECDHE-RSA-AES128-GCM-SHA256 with renegotiation_info.
Bytes tls12_server_hello() {
  return cat({{3, 3}, Bytes(32, 0x42), {0}, {0xc0, 0x2f, 0}, {0, 5, 0xff, 0x01, 0, 1, 0}});
}

struct Mutation {
  const char* name;
  Bytes body;
  int alert;
};

TEST_F(BadServer, EveryBrokenServerHelloEndsInOneFatalAlert) {
  const Bytes good = tls12_server_hello();
  std::vector<Mutation> cases;
  // Every truncation of the body.
  // Every truncation of the body; at 38 bytes it is a ServerHello without extensions.
  for (size_t n = 0; n < good.size(); ++n)
    if (n != 38) cases.push_back({"truncated", Bytes(good.begin(), good.begin() + n), 50});
  // No renegotiation_info: the server does not support secure renegotiation (RFC 5746).
  cases.push_back({"without extensions", Bytes(good.begin(), good.begin() + 38), 40});
  cases.push_back({"one byte more", cat({good, {0}}), 50});
  cases.push_back({"33-byte session id",
                   cat({{3, 3}, Bytes(32, 0x42), {33}, Bytes(33, 1), {0xc0, 0x2f, 0}}), 47});
  cases.push_back({"suite not offered", cat({{3, 3}, Bytes(32, 0x42), {0}, {0x00, 0x0a, 0}}), 47});
  cases.push_back({"unknown suite", cat({{3, 3}, Bytes(32, 0x42), {0}, {0xfe, 0xfe, 0}}), 47});
  cases.push_back(
      {"compression not offered", cat({{3, 3}, Bytes(32, 0x42), {0}, {0xc0, 0x2f, 1}}), 47});
  cases.push_back({"extension block overruns",
                   cat({{3, 3}, Bytes(32, 0x42), {0}, {0xc0, 0x2f, 0}, {0, 9, 0xff, 1}}), 50});
  for (const Mutation& m : cases) {
    Client c(TLS1_2_VERSION);
    ASSERT_NE(c.in, nullptr);
    ASSERT_EQ(SSL_connect(c.ssl), -1) << m.name;
    ASSERT_EQ(SSL_get_error(c.ssl, -1), SSL_ERROR_WANT_READ) << m.name;
    const Bytes hello = c.sent();
    ASSERT_GT(hello.size(), 9u);
    EXPECT_EQ(hello[0], 22);
    EXPECT_EQ(hello[5], 1);  // ClientHello
    const Bytes rec = handshake_record(2, m.body);
    ASSERT_EQ(BIO_write(c.in, rec.data(), static_cast<int>(rec.size())),
              static_cast<int>(rec.size()));
    ERR_clear_error();
    EXPECT_EQ(SSL_connect(c.ssl), -1) << m.name << " " << m.body.size();
    EXPECT_EQ(SSL_get_error(c.ssl, -1), SSL_ERROR_SSL) << m.name << " " << m.body.size();
    // One plaintext fatal alert record, nothing else.
    EXPECT_EQ(c.sent(), (Bytes{21, 3, 3, 0, 2, 2, static_cast<unsigned char>(m.alert)}))
        << m.name << " " << m.body.size();
  }
}

TEST_F(BadServer, ATls13ClientRefusesADowngradedServerHello) {
  // RFC 8446 section 4.1.3: the last 8 random bytes of a TLS 1.2 server that could do 1.3.
  const Bytes random = cat({Bytes(24, 0x42), tsrl::test::from_hex("444f574e47524401")});
  const Bytes body = cat({{3, 3}, random, {0}, {0xc0, 0x2f, 0}, {0, 5, 0xff, 0x01, 0, 1, 0}});
  Client c(TLS1_3_VERSION);
  ASSERT_NE(c.in, nullptr);
  ASSERT_EQ(SSL_connect(c.ssl), -1);
  (void)c.sent();
  const Bytes rec = handshake_record(2, body);
  ASSERT_EQ(BIO_write(c.in, rec.data(), static_cast<int>(rec.size())),
            static_cast<int>(rec.size()));
  EXPECT_EQ(SSL_connect(c.ssl), -1);
  EXPECT_EQ(SSL_get_error(c.ssl, -1), SSL_ERROR_SSL);
  EXPECT_EQ(c.sent(), (Bytes{21, 3, 3, 0, 2, 2, 47}));
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_INAPPROPRIATE_FALLBACK);
}

}  // namespace
