// The "ssl" filter's connecting chains of a QUIC client context run over a datagram socket and
// have no buffering filter; those of a TLS context keep a stream socket and the buffer.
#include <gtest/gtest.h>

#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// One table-driven test builds both kinds of connecting chain from each context method and walks
// them link by link with BIO_next, checking the filter types, the socket type of the connect BIO
// and the kind of SSL object inside.
constexpr long kStreamSocket = 1;
constexpr long kDatagramSocket = 2;

class SslFilterChains : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(SslFilterChains, ByMethod) {
  struct Case {
    const SSL_METHOD* (*method)();
    long sock_type;
    bool buffered;
    // Compared with the type field of the SSL in the chain; the TLS row expects 0.
    uint32_t ssl_type;
  };
  const Case cases[] = {
      {TSRL_QUIC_client_method, kDatagramSocket, false, kSslTypeQuicConnection},
      {TSRL_QUIC_client_thread_method, kDatagramSocket, false, kSslTypeQuicConnection},
      {TLS_client_method, kStreamSocket, true, 0},
  };
  for (const Case& c : cases) {
    SSL_CTX* ctx = SSL_CTX_new(c.method());
    ASSERT_NE(ctx, nullptr);

    BIO* chain = BIO_new_ssl_connect(ctx);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(BIO_method_type(chain), BIO_TYPE_SSL);
    BIO* con = BIO_next(chain);
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(BIO_method_type(con), BIO_TYPE_CONNECT);
    EXPECT_EQ(BIO_get_sock_type(con), c.sock_type);
    // Borrowed from the chain: BIO_free_all below releases it, so the test must not free it
    // itself.
    SSL* ssl = nullptr;
    ASSERT_EQ(BIO_get_ssl(chain, &ssl), 1);
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(ssl->type, c.ssl_type);
    BIO_free_all(chain);

    chain = BIO_new_buffer_ssl_connect(ctx);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(BIO_method_type(chain), c.buffered ? BIO_TYPE_BUFFER : BIO_TYPE_SSL);
    // With TLS the chain is buffer, ssl, connect, so the ssl filter is one step in; with QUIC it
    // is ssl, connect, and the head is already the filter.
    BIO* ssl_bio = c.buffered ? BIO_next(chain) : chain;
    ASSERT_NE(ssl_bio, nullptr);
    EXPECT_EQ(BIO_method_type(ssl_bio), BIO_TYPE_SSL);
    ASSERT_NE(BIO_next(ssl_bio), nullptr);
    EXPECT_EQ(BIO_get_sock_type(BIO_next(ssl_bio)), c.sock_type);
    BIO_free_all(chain);

    SSL_CTX_free(ctx);
  }
}

}  // namespace
