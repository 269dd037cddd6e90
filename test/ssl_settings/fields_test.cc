// The plain settings of contexts and connections: the trust store's ownership, the ALPN list's
// wire-form rules, certificate-type lists of contexts, and which objects each accessor refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/x509_vfy.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// Sets values on contexts and connections and reads them back, through the getters or straight
// from the structures. These stub callbacks serve as addresses to compare; no test runs a
// handshake. The fixture gives each test a fresh context and a connection made from it, and frees
// both afterwards. Since a connection copies the context's values when it is made, tests of that
// copying create another one after the context is set up. The last test changes the connection's
// type tag to see that the accessors refuse it.
unsigned psk_client(SSL*, const char*, char*, unsigned, unsigned char*, unsigned) { return 0; }
unsigned psk_server(SSL*, const char*, unsigned char*, unsigned) { return 0; }
int psk_find(SSL*, const unsigned char*, size_t, SSL_SESSION**) { return 0; }
int psk_use(SSL*, const EVP_MD*, const unsigned char**, size_t*, SSL_SESSION**) { return 0; }
int allow_early(SSL*, void*) { return 1; }
void keylog(const SSL*, const char*) {}
void info(const SSL*, int, int) {}

// Owns one context and one connection per test. conn() gives the inner connection, for fields the
// tests read or write directly.
class SslFields : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so it surrounds the life of both
    // objects.
    tsrl::test::OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    // Many checks provoke failures on purpose; the errors they queue are dropped before the base
    // teardown runs.
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  SSL_CONNECTION* conn() { return tsrl_ssl_connection(ssl_); }

  // Null from the start, because TearDown runs even when an assertion in SetUp fails, and must not
  // free an indeterminate pointer.
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

TEST_F(SslFields, ContextFieldsReadBackWhatWasSet) {
  SSL_CTX_set_quiet_shutdown(ctx_, 1);
  EXPECT_EQ(SSL_CTX_get_quiet_shutdown(ctx_), 1);
  EXPECT_EQ(SSL_CTX_set_num_tickets(ctx_, 5), 1);
  EXPECT_EQ(SSL_CTX_get_num_tickets(ctx_), 5u);
  // Both early-data limits lie above INT32_MAX, so passing them through a signed type on the way
  // would risk a different reading.
  EXPECT_EQ(SSL_CTX_set_max_early_data(ctx_, 0xfffffffeu), 1);
  EXPECT_EQ(SSL_CTX_get_max_early_data(ctx_), 0xfffffffeu);
  EXPECT_EQ(SSL_CTX_set_recv_max_early_data(ctx_, 0x80000001u), 1);
  EXPECT_EQ(SSL_CTX_get_recv_max_early_data(ctx_), 0x80000001u);
  SSL_CTX_set_post_handshake_auth(ctx_, 1);
  EXPECT_EQ(ctx_->pha_enabled, 1);
  // Only the address of arg matters: it is the mark that must come back as callback data and as
  // ex-data.
  int arg = 0;
  SSL_CTX_set_allow_early_data_cb(ctx_, allow_early, &arg);
  EXPECT_EQ(ctx_->allow_early_data_cb, allow_early);
  EXPECT_EQ(ctx_->allow_early_data_cb_data, &arg);
  SSL_CTX_set_keylog_callback(ctx_, keylog);
  EXPECT_EQ(SSL_CTX_get_keylog_callback(ctx_), keylog);
  SSL_CTX_set_psk_client_callback(ctx_, psk_client);
  SSL_CTX_set_psk_server_callback(ctx_, psk_server);
  SSL_CTX_set_psk_find_session_callback(ctx_, psk_find);
  SSL_CTX_set_psk_use_session_callback(ctx_, psk_use);
  EXPECT_EQ(ctx_->psk_client_callback, psk_client);
  EXPECT_EQ(ctx_->psk_server_callback, psk_server);
  EXPECT_EQ(ctx_->psk_find_session_cb, psk_find);
  EXPECT_EQ(ctx_->psk_use_session_cb, psk_use);

  const int idx =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(idx, 0);
  EXPECT_EQ(SSL_CTX_set_ex_data(ctx_, idx, &arg), 1);
  EXPECT_EQ(SSL_CTX_get_ex_data(ctx_, idx), &arg);

  // A connection made now copies the context's values; later changes do not reach it.
  SSL* s = SSL_new(ctx_);
  // The fixture's ssl_ was made before the setters ran and would not show their values, so a new
  // connection is needed.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SSL_get_num_tickets(s), 5u);
  EXPECT_EQ(SSL_get_max_early_data(s), 0xfffffffeu);
  EXPECT_EQ(SSL_get_quiet_shutdown(s), 1);
  EXPECT_EQ(SSL_CTX_set_num_tickets(ctx_, 1), 1);
  // Still 5 although the context now says 1.
  EXPECT_EQ(SSL_get_num_tickets(s), 5u);
  SSL_free(s);
}

TEST_F(SslFields, TrustStoreOwnership) {
  X509_STORE* store = X509_STORE_new();
  ASSERT_NE(store, nullptr);
  // set1 takes a reference of its own; the old store is freed.
  SSL_CTX_set1_cert_store(ctx_, store);
  EXPECT_EQ(SSL_CTX_get_cert_store(ctx_), store);
  // One reference is the test's and one is the context's. The free below drops the test's, and the
  // context keeps the store alive.
  EXPECT_EQ(store->references, 2);
  X509_STORE_free(store);
  // set takes the caller's reference over.
  X509_STORE* other = X509_STORE_new();
  ASSERT_NE(other, nullptr);
  SSL_CTX_set_cert_store(ctx_, other);
  EXPECT_EQ(SSL_CTX_get_cert_store(ctx_), other);
  // The count stays at 1 because ownership moved, so the test must not free this store itself.
  EXPECT_EQ(other->references, 1);
  // Null is accepted and leaves the context without a store, giving up the reference it took over
  // above.
  SSL_CTX_set1_cert_store(ctx_, nullptr);
  EXPECT_EQ(SSL_CTX_get_cert_store(ctx_), nullptr);
}

TEST_F(SslFields, TrustStoreLocations) {
  const std::string pem = std::string(TESSREL_SOURCE_DIR) + "/test/ssl_session/data/peer.pem";
  const std::string missing = std::string(TESSREL_SOURCE_DIR) + "/test/ssl_session/data/none.pem";
  // With neither a file nor a directory there is nothing to load, and the call fails.
  EXPECT_EQ(SSL_CTX_load_verify_locations(ctx_, nullptr, nullptr), 0);
  EXPECT_EQ(SSL_CTX_load_verify_locations(ctx_, missing.c_str(), nullptr), 0);
  EXPECT_EQ(SSL_CTX_load_verify_file(ctx_, missing.c_str()), 0);
  ERR_clear_error();
  // The failed loads must have added nothing. This also gives the count of 0 from which the next
  // load goes to 1.
  EXPECT_EQ(TESSREL_sk_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx_))), 0);
  EXPECT_EQ(SSL_CTX_load_verify_locations(ctx_, pem.c_str(), nullptr), 1);
  EXPECT_EQ(TESSREL_sk_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx_))), 1);
  EXPECT_EQ(SSL_CTX_load_verify_file(ctx_, pem.c_str()), 1);  // the same certificate once
  EXPECT_EQ(TESSREL_sk_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx_))), 1);
}

TEST_F(SslFields, AlpnProtocolListsInWireForm) {
  struct Case {
    std::vector<unsigned char> list;
    int result;  // 0 stored, 1 refused
  };
  const Case cases[] = {
      {{2, 'h', '2'}, 0},
      {{2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'}, 0},
      {{3, 'h', '2'}, 1},     // runs past the end
      {{0}, 1},               // a single byte is never a list
      {{2, 'h', '2', 0}, 1},  // an empty entry
      {{1, 'a', 0, 'b'}, 1},  // an empty entry inside
      {{1, 'a', 3, 'b'}, 1},  // the last entry runs past the end
  };
  // A list known to be valid is stored before each case, so a refused list can be seen to leave
  // the old one in place.
  const unsigned char start[] = {1, 'x'};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.list));
    ASSERT_EQ(SSL_CTX_set_alpn_protos(ctx_, start, sizeof(start)), 0);
    // This setter reports the other way round from most here: 0 is success. Each entry is a length
    // byte and that many bytes, so h2 and http/1.1 together take 3 + 9 = 12.
    EXPECT_EQ(SSL_CTX_set_alpn_protos(ctx_, c.list.data(), static_cast<unsigned>(c.list.size())),
              c.result);
    // The conditional yields a temporary vector, which the const reference keeps alive to the end
    // of the loop body.
    const auto& want = c.result == 0 ? c.list : std::vector<unsigned char>(start, start + 2);
    ASSERT_EQ(ctx_->alpn_len, want.size());
    EXPECT_EQ(std::memcmp(ctx_->alpn, want.data(), want.size()), 0);
  }
  // An empty list clears and succeeds.
  EXPECT_EQ(SSL_CTX_set_alpn_protos(ctx_, start, 0), 0);
  EXPECT_EQ(ctx_->alpn, nullptr);
  EXPECT_EQ(ctx_->alpn_len, 0u);
  // A null pointer also clears, even with a length of 2.
  EXPECT_EQ(SSL_CTX_set_alpn_protos(ctx_, nullptr, 2), 0);
  // Looks at the oldest queued error, so it covers the refused lists as well: they report through
  // the return value alone.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SslFields, ContextCertificateTypeLists) {
  struct Case {
    std::vector<unsigned char> list;
    bool null;
    size_t len;
    int result;
  };
  // In order: two different types are stored; a repeated type, type 1, a null list with length 3
  // and a list with length 0 are refused; null with length 0 clears. The null flag is needed to
  // tell an absent list from an empty one.
  const Case cases[] = {
      {{2, 0}, false, 2, 1}, {{0, 0}, false, 2, 0}, {{1}, false, 1, 0},
      {{}, true, 3, 0},      {{2}, false, 0, 0},    {{}, true, 0, 1},
  };
  // The value that must survive each refused call, and that a clearing call must remove.
  const unsigned char start[] = {2};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.list) + " len " + std::to_string(c.len));
    for (const bool client : {true, false}) {
      // The client and server calls have the same signatures, so one body checks both lists
      // through function pointers.
      auto set = client ? SSL_CTX_set1_client_cert_type : SSL_CTX_set1_server_cert_type;
      auto get = client ? SSL_CTX_get0_client_cert_type : SSL_CTX_get0_server_cert_type;
      ASSERT_EQ(set(ctx_, start, 1), 1);
      EXPECT_EQ(set(ctx_, c.null ? nullptr : c.list.data(), c.len), c.result);
      unsigned char* got = nullptr;
      // Neither 1 nor any length in the table of cases except by a write, so a getter that leaves
      // it alone fails the checks below.
      size_t len = 99;
      ASSERT_EQ(get(ctx_, &got, &len), 1);
      if (c.result == 0) {
        ASSERT_EQ(len, 1u);
        EXPECT_EQ(got[0], 2);
      } else if (c.null) {
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(len, 0u);
      } else {
        ASSERT_EQ(len, c.len);
        EXPECT_EQ(std::memcmp(got, c.list.data(), c.len), 0);
      }
      // Both outputs are required here, unlike for the session's ticket getter; a null one makes
      // the call return 0.
      EXPECT_EQ(get(ctx_, nullptr, &len), 0);
      EXPECT_EQ(get(ctx_, &got, nullptr), 0);
    }
  }
  // A connection copies the context's lists and reads its own back.
  ASSERT_EQ(SSL_CTX_set1_client_cert_type(ctx_, start, 1), 1);
  // The last case cleared both lists, so the client list was set again just before this connection
  // was made.
  SSL* s = SSL_new(ctx_);
  ASSERT_NE(s, nullptr);
  unsigned char* got = nullptr;
  size_t len = 0;
  EXPECT_EQ(SSL_get0_client_cert_type(s, &got, &len), 1);
  ASSERT_EQ(len, 1u);
  EXPECT_EQ(got[0], 2);
  // Refused for the null length output.
  EXPECT_EQ(SSL_get0_server_cert_type(s, &got, nullptr), 0);
  SSL_free(s);
}

TEST_F(SslFields, ConnectionFieldsReadBackWhatWasSet) {
  SSL_set_info_callback(ssl_, info);
  EXPECT_EQ(SSL_get_info_callback(ssl_), info);
  SSL_set_quiet_shutdown(ssl_, 1);
  EXPECT_EQ(SSL_get_quiet_shutdown(ssl_), 1);
  SSL_set_shutdown(ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  // The two flags are 1 and 2, so both together read as 3.
  EXPECT_EQ(SSL_get_shutdown(ssl_), 3);
  SSL_set_shutdown(ssl_, SSL_RECEIVED_SHUTDOWN);  // replaced, not added to
  EXPECT_EQ(SSL_get_shutdown(ssl_), SSL_RECEIVED_SHUTDOWN);
  SSL_set_verify_result(ssl_, 20);
  EXPECT_EQ(SSL_get_verify_result(ssl_), 20);
  // Zero is a valid count and must be stored, not taken as a request for the default.
  EXPECT_EQ(SSL_set_num_tickets(ssl_, 0), 1);
  EXPECT_EQ(SSL_get_num_tickets(ssl_), 0u);
  EXPECT_EQ(SSL_set_max_early_data(ssl_, 16384), 1);
  EXPECT_EQ(SSL_get_max_early_data(ssl_), 16384u);
  EXPECT_EQ(SSL_set_recv_max_early_data(ssl_, 1), 1);
  EXPECT_EQ(SSL_get_recv_max_early_data(ssl_), 1u);
  SSL_set_post_handshake_auth(ssl_, 1);
  // Read from the inner connection, which is where the setters called on the handle must have
  // stored their values.
  EXPECT_EQ(conn()->pha_enabled, 1);
  int arg = 0;
  SSL_set_allow_early_data_cb(ssl_, allow_early, &arg);
  EXPECT_EQ(conn()->allow_early_data_cb, allow_early);
  EXPECT_EQ(conn()->allow_early_data_cb_data, &arg);
  SSL_set_psk_client_callback(ssl_, psk_client);
  SSL_set_psk_server_callback(ssl_, psk_server);
  SSL_set_psk_find_session_callback(ssl_, psk_find);
  SSL_set_psk_use_session_callback(ssl_, psk_use);
  EXPECT_EQ(conn()->psk_client_callback, psk_client);
  EXPECT_EQ(conn()->psk_server_callback, psk_server);
  EXPECT_EQ(conn()->psk_find_session_cb, psk_find);
  EXPECT_EQ(conn()->psk_use_session_cb, psk_use);
  const int idx =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(idx, 0);
  EXPECT_EQ(SSL_set_ex_data(ssl_, idx, &arg), 1);
  EXPECT_EQ(SSL_get_ex_data(ssl_, idx), &arg);
  SSL_set_debug(ssl_, 1);
}

// A QUIC stream has no TLS connection: every connection accessor gives its failure value and
// nothing reaches the connection behind the header; the header's own data still works.
TEST_F(SslFields, ObjectsWithoutAConnectionAreRefused) {
  unsigned char* got = nullptr;
  size_t len = 0;
  const int idx =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(idx, 0);
  // Values other than the getters' failure result of 0 are planted, so a getter that reached the
  // connection would return 1, 7 or 9 and be caught.
  conn()->shutdown = SSL_SENT_SHUTDOWN;
  conn()->verify_result = 7;
  conn()->max_early_data = 9;
  // The cast gives both entries the same type, without which the list's element type could not be
  // deduced.
  for (SSL* s : {static_cast<SSL*>(nullptr), ssl_}) {
    SCOPED_TRACE(s == nullptr ? "null" : "stream");
    // Taken from ssl_ and not from s, which is null on the first pass.
    const uint32_t type = ssl_->type;
    // Only the tag changes; the connection behind it stays intact, so a setter that got through
    // would leave a trace there.
    if (s != nullptr) ssl_->type = kSslTypeQuicStream;
    SSL_set_info_callback(s, info);
    SSL_set_quiet_shutdown(s, 1);
    SSL_set_shutdown(s, 3);
    SSL_set_verify_result(s, 1);
    SSL_set_psk_client_callback(s, psk_client);
    SSL_set_post_handshake_auth(s, 1);
    SSL_set_allow_early_data_cb(s, allow_early, nullptr);
    EXPECT_EQ(SSL_get_info_callback(s), nullptr);
    EXPECT_EQ(SSL_get_quiet_shutdown(s), 0);
    // The connection holds SSL_SENT_SHUTDOWN at this point, so 0 can only mean that the object was
    // refused.
    EXPECT_EQ(SSL_get_shutdown(s), 0);
    EXPECT_EQ(SSL_get_verify_result(s), 0);
    EXPECT_EQ(SSL_set_num_tickets(s, 4), 0);
    EXPECT_EQ(SSL_get_num_tickets(s), 0u);
    EXPECT_EQ(SSL_set_max_early_data(s, 4), 0);
    EXPECT_EQ(SSL_get_max_early_data(s), 0u);
    EXPECT_EQ(SSL_set_recv_max_early_data(s, 4), 0);
    EXPECT_EQ(SSL_get_recv_max_early_data(s), 0u);
    EXPECT_EQ(SSL_get0_client_cert_type(s, &got, &len), 0);
    EXPECT_EQ(SSL_get0_server_cert_type(s, &got, &len), 0);
    if (s != nullptr) {
      // Ex-data belongs to the header, so it works for a stream as well. The null pass is left out
      // because it has no header to store into.
      EXPECT_EQ(SSL_set_ex_data(s, idx, &len), 1);
      EXPECT_EQ(SSL_get_ex_data(s, idx), &len);
    }
    // The real type goes back before the next pass, the direct field checks and the teardown that
    // frees the object.
    ssl_->type = type;
  }
  // From here the fields are read directly, past the accessors: each setter tried above must have
  // left its field as it was.
  EXPECT_EQ(conn()->info_callback, nullptr);
  EXPECT_EQ(conn()->quiet_shutdown, 0);
  EXPECT_EQ(conn()->shutdown, SSL_SENT_SHUTDOWN);
  EXPECT_EQ(conn()->verify_result, 7);
  EXPECT_EQ(conn()->max_early_data, 9u);
  // The default count is not assumed here; it only must not be the 4 that was refused.
  EXPECT_NE(conn()->num_tickets, 4u);
  EXPECT_EQ(conn()->psk_client_callback, nullptr);
  EXPECT_EQ(conn()->pha_enabled, 0);
  EXPECT_EQ(conn()->allow_early_data_cb, nullptr);
}

}  // namespace
