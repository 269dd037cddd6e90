// The built-in protocol method tables: version, flags, option mask, role and key schedule of
// each, the operations they share, and the fillers of the operations a table lacks.
#include <gtest/gtest.h>

#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

using SslMethods = tsrl::test::OpenerTest;

// Compares the table behind each getter with a constant list of expected values, one row per
// getter. The other tests call table entries and fillers, or put a table on a live connection, so
// they show what an entry does and not just which function it points to. Error checks peek at the
// queue without removing the entry, so the queue has to be cleared before the next call that is
// expected to record an error.
enum Role { kBoth, kServer, kClient };

struct Row {
  const char* name;
  const SSL_METHOD* (*get)();
  int version;
  unsigned flags;
  uint64_t mask;
  // Decides which handshake entry must be the filler: kClient expects it for accept, kServer for
  // connect, kBoth for neither.
  Role role;
  uint32_t enc_flags;
};

// Rows of one version differ only in name, getter and role, so a change to a version's flags, mask
// or enc_flags has to be made in each of its rows. DTLS 1.0 and 1.2 carry the masks of TLS 1.0 and
// 1.2; the version-flexible tables have mask 0.
const Row kRows[] = {
    {"TLS_method", TLS_method, 0x10000, 0, 0, kBoth, 0x16},
    {"TLS_server_method", TLS_server_method, 0x10000, 0, 0, kServer, 0x16},
    {"TLS_client_method", TLS_client_method, 0x10000, 0, 0, kClient, 0x16},
    {"TLSv1_method", TLSv1_method, 0x0301, 2, 0x4000000, kBoth, 0x0},
    {"TLSv1_server_method", TLSv1_server_method, 0x0301, 2, 0x4000000, kServer, 0x0},
    {"TLSv1_client_method", TLSv1_client_method, 0x0301, 2, 0x4000000, kClient, 0x0},
    {"tlsv1_server_method", tlsv1_server_method, 0x0301, 2, 0x4000000, kServer, 0x0},
    {"tlsv1_client_method", tlsv1_client_method, 0x0301, 2, 0x4000000, kClient, 0x0},
    {"tlsv1_1_server_method", tlsv1_1_server_method, 0x0302, 2, 0x10000000, kServer, 0x0},
    {"tlsv1_1_client_method", tlsv1_1_client_method, 0x0302, 2, 0x10000000, kClient, 0x0},
    {"tlsv1_2_server_method", tlsv1_2_server_method, 0x0303, 0, 0x8000000, kServer, 0x16},
    {"tlsv1_2_client_method", tlsv1_2_client_method, 0x0303, 0, 0x8000000, kClient, 0x16},
    {"tlsv1_3_server_method", tlsv1_3_server_method, 0x0304, 0, 0x20000000, kServer, 0x6},
    {"tlsv1_3_client_method", tlsv1_3_client_method, 0x0304, 0, 0x20000000, kClient, 0x6},
    {"DTLS_method", DTLS_method, 0x1FFFF, 0, 0, kBoth, 0x1E},
    {"DTLS_server_method", DTLS_server_method, 0x1FFFF, 0, 0, kServer, 0x1E},
    {"DTLS_client_method", DTLS_client_method, 0x1FFFF, 0, 0, kClient, 0x1E},
    {"dtlsv1_server_method", dtlsv1_server_method, 0xFEFF, 2, 0x4000000, kServer, 0x8},
    {"dtlsv1_client_method", dtlsv1_client_method, 0xFEFF, 2, 0x4000000, kClient, 0x8},
    {"dtlsv1_2_server_method", dtlsv1_2_server_method, 0xFEFD, 0, 0x8000000, kServer, 0x1E},
    {"dtlsv1_2_client_method", dtlsv1_2_client_method, 0xFEFD, 0, 0x8000000, kClient, 0x1E},
    {"dtls_bad_ver_client_method", dtls_bad_ver_client_method, 0x0100, 2, 0x4000000, kClient, 0x8},
};

TEST_F(SslMethods, EveryTableHasItsVersionFlagsMaskRoleAndKeySchedule) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    const SSL_METHOD* m = r.get();
    // Fatal because the pointer is dereferenced below; a null table ends the test and leaves the
    // later rows unchecked.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, r.get());  // a constant table, not a copy
    EXPECT_EQ(m->version, r.version);
    EXPECT_EQ(m->flags, r.flags);
    EXPECT_EQ(m->mask, r.mask);
    ASSERT_NE(m->ssl3_enc, nullptr);
    EXPECT_EQ(m->ssl3_enc->enc_flags, r.enc_flags);
    // Bit 0x8 must agree with the DTLS query: 0x1E & 0x8 is 8, so DTLS_method counts as DTLS,
    // while 0x16 & 0x8 is 0 for TLS_method.
    EXPECT_EQ(tsrl_ssl_method_is_dtls(m), (r.enc_flags & 0x8) != 0);
    EXPECT_STREQ(m->ssl3_enc->client_finished_label, "client finished");
    // The length leaves out the terminating null: 6 + 1 + 8 = 15.
    EXPECT_EQ(m->ssl3_enc->client_finished_label_len, 15u);
    EXPECT_STREQ(m->ssl3_enc->server_finished_label, "server finished");
    EXPECT_EQ(m->ssl3_enc->server_finished_label_len, 15u);
    // Comparing two truth values tests both directions: a client row must have the filler here,
    // and a server or two-role row must not.
    EXPECT_EQ(m->ssl_accept == ssl_undefined_function, r.role == kClient);
    EXPECT_EQ(m->ssl_connect == ssl_undefined_function, r.role == kServer);
    // The operations every table shares.
    EXPECT_EQ(m->ssl_new, &tsrl_ssl_connection_new);
    EXPECT_EQ(m->ssl_free, &tsrl_ssl_connection_free);
    EXPECT_EQ(m->ssl_reset, &tsrl_ssl_connection_reset);
    EXPECT_EQ(m->ssl_version_query, &ssl_undefined_void_function);
    EXPECT_EQ(m->get_cipher_by_char, &ssl3_get_cipher_by_char);
    EXPECT_EQ(m->put_cipher_by_char, &ssl3_put_cipher_by_char);
    EXPECT_EQ(m->num_ciphers, &ssl3_num_ciphers);
    EXPECT_EQ(m->get_cipher, &ssl3_get_cipher);
    // RFC 5246 leaves the session lifetime open: two hours for every table.
    EXPECT_EQ(m->get_timeout(), TSRL_TIME{7200} * 1000000000u);
  }
  // The public getters of TLS 1.0 and the version tables of the handshake are the same.
  EXPECT_EQ(TLSv1_server_method(), tlsv1_server_method());
  EXPECT_EQ(TLSv1_client_method(), tlsv1_client_method());
}

TEST_F(SslMethods, TheCipherOperationsReachTheSuiteTable) {
  const SSL_METHOD* m = TLS_method();
  // Index 0 is valid only if the suite table has at least one entry.
  ASSERT_GT(m->num_ciphers(), 0);
  const SSL_CIPHER* first = m->get_cipher(0);
  ASSERT_NE(first, nullptr);
  // TLS_AES_128_GCM_SHA256 (RFC 8446 appendix B.4) by its wire bytes.
  const unsigned char wire[2] = {0x13, 0x01};
  const SSL_CIPHER* c = m->get_cipher_by_char(wire);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(SSL_CIPHER_standard_name(c), "TLS_AES_128_GCM_SHA256");
}

TEST_F(SslMethods, TheFillersRecordTheirError) {
  EXPECT_EQ(ssl_undefined_function(nullptr), 0);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_SSL);
  // The constant is cut down to the reason bits, so bits outside them cannot make the comparison
  // fail.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
            ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED & ERR_REASON_MASK);
  // Without this, the next check could pass on the error just recorded.
  ERR_clear_error();
  EXPECT_EQ(TLS_method()->ssl_version_query(), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
            ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED & ERR_REASON_MASK);
  ERR_clear_error();
  // A client-only table's accept entry is the filler; the connection is a client.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  SSL* ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  EXPECT_EQ(tsrl_ssl_connection(ssl)->server, 0);
  // Called straight through the table, not through the connection's own handshake function, so the
  // client table's accept entry itself is what runs.
  EXPECT_EQ(ssl->method->ssl_accept(ssl), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
            ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED & ERR_REASON_MASK);
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

TEST_F(SslMethods, OnlyTheVersionSpecificTableMakesAConnectionTls13) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  ctx->options |= SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2;
  SSL* ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  // Disabling everything below TLS 1.3 is not enough while the table is version-flexible. Its
  // version 0x10000 is numerically above 0x0304, so a plain "at least 1.3" comparison would
  // wrongly say yes.
  EXPECT_FALSE(tsrl_ssl_connection_is_tls13(s));
  // Assigned directly and not through SSL_set_ssl_method, so nothing but the table pointer changes
  // and the new answer must come from it.
  ssl->method = tlsv1_3_client_method();
  EXPECT_TRUE(tsrl_ssl_connection_is_tls13(s));
  // DTLS versions count down: 1.2 (0xFEFD) is never TLS 1.3.
  ssl->method = dtlsv1_2_client_method();
  EXPECT_FALSE(tsrl_ssl_connection_is_tls13(s));
  // Only method was overwritten, so defltmeth still holds the table the connection was created
  // with; it is put back before the connection is freed.
  ssl->method = ssl->defltmeth;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

}  // namespace
