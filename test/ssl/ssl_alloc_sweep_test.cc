// Contexts, connections and duplicates with allocations refused: every failure is reported and
// leaves nothing behind.
#include <gtest/gtest.h>

#include "internal/o_str.h"
#include "ssl/ssl_local.h"
#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::alloc_sweep;
using tsrl::test::SweepPause;

class SslSweep : public tsrl::test::OpenerTest {
 protected:
  static tsrl::test::SweepOptions options() {
    tsrl::test::SweepOptions o;
    // Some blocks record nothing when refused (the context block, the ticket-key block, the
    // query copy), and a handshake digest that cannot be fetched is no failure.
    o.check_errors = tsrl::test::errors_may_be_empty;
    o.may_recover = true;
    return o;
  }
};

TEST_F(SslSweep, ContextCreation) {
  alloc_sweep(
      [] {
        SSL_CTX* ctx = SSL_CTX_new_ex(nullptr, "provider=default", TLS_method());
        if (ctx == nullptr) return false;
        EXPECT_NE(ctx->cert_store, nullptr);
        SSL_CTX_free(ctx);
        return true;
      },
      options());
}

TEST_F(SslSweep, ConnectionCreationAndDuplicates) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  ctx->alpn = static_cast<unsigned char*>(TSRL_memdup(kAlpn, sizeof(kAlpn)));
  ctx->alpn_len = sizeof(kAlpn);
  alloc_sweep(
      [ctx] {
        SSL* ssl = SSL_new(ctx);
        if (ssl == nullptr) return false;
        SSL* dup = SSL_dup(ssl);
        SSL_free(ssl);
        if (dup == nullptr) return false;
        EXPECT_EQ(tsrl_ssl_connection(dup)->ext.alpn_len, sizeof(kAlpn));
        SSL_free(dup);
        return true;
      },
      options());
  EXPECT_EQ(ctx->references, 1);
  SSL_CTX_free(ctx);
}

// Each of these makes the DTLS record layers again; a refused block there raises a fatal error
// whose alert has no write layer to go through.
TEST_F(SslSweep, DtlsConnectionRecordLayers) {
  SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
  ASSERT_NE(ctx, nullptr);
  alloc_sweep(
      [ctx] {
        SSL* ssl = SSL_new(ctx);
        if (ssl == nullptr) return false;
        SSL_set_accept_state(ssl);
        SSL_set_connect_state(ssl);
        bool ok = SSL_clear(ssl) == 1;
        if (ok) {
          // The state machine clears the connection before its first flight.
          BIO* rbio = BIO_new(BIO_s_mem());
          BIO* wbio = BIO_new(BIO_s_mem());
          if (rbio == nullptr || wbio == nullptr) {
            BIO_free(rbio);
            BIO_free(wbio);
            ok = false;
          } else {
            SSL_set_bio(ssl, rbio, wbio);
            const int r = SSL_do_handshake(ssl);
            ok = r == -1 && SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ;
            if (ok) {
              SweepPause pause;
              EXPECT_GT(BIO_ctrl_pending(wbio), 0u) << "no ClientHello written";
            }
          }
        }
        SSL_free(ssl);
        return ok;
      },
      options());
  SSL_CTX_free(ctx);
}

}  // namespace
