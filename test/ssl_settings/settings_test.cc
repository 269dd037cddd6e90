// The session-id, verification and callback settings of contexts and connections: their limits,
// the lookups that refuse objects without a connection, and what a refused call leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/x509_vfy.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// The tests here run no handshake, so these callbacks serve as addresses to compare. There are two
// verify functions so that a pointer read back shows whether it was the context's or the
// connection's.
int verify_a(int ok, X509_STORE_CTX*) { return ok; }
int verify_b(int, X509_STORE_CTX*) { return 1; }
int gen_id(SSL*, unsigned char*, unsigned int*) { return 1; }
int app_verify(X509_STORE_CTX*, void*) { return 1; }
int passwd(char*, int, int, void*) { return 0; }
size_t padding(SSL*, int, size_t, void*) { return 0; }
void msg(int, int, int, const void*, size_t, SSL*, void*) {}

// Each test gets its own context and one connection made from it. The tests set values through the
// public functions, then read either the getters or the internal fields, so a setter that returns
// 1 without storing anything is caught.
class SslSettings : public tsrl::test::OpenerTest {
 protected:
  // A fatal assertion here skips the test body, but gtest still runs TearDown, which then sees
  // whichever of the two pointers was left null.
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
  }
  // The connection goes before the context it was made from. The error queue is emptied because
  // several tests provoke refusals on purpose, and the base fixture is taken down last.
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  // The internal connection behind ssl_. The last test changes ssl_'s type tag for a while and
  // calls this only after the tag has been put back.
  SSL_CONNECTION* conn() { return tsrl_ssl_connection(ssl_); }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

TEST_F(SslSettings, SessionIdContextsAreLimitedTo32Bytes) {
  // One byte more than the limit, so the refused length of 33 still describes readable memory.
  const std::vector<unsigned char> bytes(33, 0x5a);
  struct Case {
    size_t len;
    int result;
  };
  // The cases sit on both edges of the range. Length 0 is valid and leaves an empty context, 32 is
  // the longest accepted, and 33 is the first refused.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{32, 1}, Case{33, 0}}) {
    SCOPED_TRACE(c.len);
    // A refused length leaves the previous context in place.
    ASSERT_EQ(SSL_CTX_set_session_id_context(ctx_, bytes.data(), 3), 1);
    // Both objects start from a 3-byte context, a length no case uses, so an accepted call must
    // change the length and a refused one must leave 3.
    ASSERT_EQ(SSL_set_session_id_context(ssl_, bytes.data(), 3), 1);
    ERR_clear_error();
    const auto len = static_cast<unsigned>(c.len);
    EXPECT_EQ(SSL_CTX_set_session_id_context(ctx_, bytes.data(), len), c.result);
    EXPECT_EQ(SSL_set_session_id_context(ssl_, bytes.data(), len), c.result);
    // For length 33 the result is 0 and 3 is expected, the length set just before. For length 0
    // the result is 1 and 0 is expected, so the memcmp below compares no bytes.
    const size_t want = c.result ? c.len : 3;
    EXPECT_EQ(ctx_->sid_ctx_length, want);
    EXPECT_EQ(conn()->sid_ctx_length, want);
    EXPECT_EQ(std::memcmp(conn()->sid_ctx, bytes.data(), want), 0);
    if (c.result == 0) {
      EXPECT_EQ(tsrl::test::last_reason(), SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
    } else {
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
  }
}

// The fields are read directly. A null callback is a valid argument on both objects and removes
// the one stored before.
TEST_F(SslSettings, GenerateSessionIdCallbacksAreStored) {
  EXPECT_EQ(SSL_CTX_set_generate_session_id(ctx_, gen_id), 1);
  EXPECT_EQ(ctx_->generate_session_id, gen_id);
  EXPECT_EQ(SSL_set_generate_session_id(ssl_, gen_id), 1);
  EXPECT_EQ(conn()->generate_session_id, gen_id);
  EXPECT_EQ(SSL_set_generate_session_id(ssl_, nullptr), 1);
  EXPECT_EQ(conn()->generate_session_id, nullptr);
  // The lock is released again: a second call would otherwise never return.
  EXPECT_EQ(SSL_CTX_set_generate_session_id(ctx_, nullptr), 1);
  EXPECT_EQ(ctx_->generate_session_id, nullptr);
}

TEST_F(SslSettings, MatchingSessionIdsAreFoundInTheSessionContextCache) {
  // The bytes run from 0xa0 to 0xc0 without repeats. The 33rd lets the lookups below use id + 1
  // with 32 bytes, and id with 33, without reading past the array.
  unsigned char id[33];
  for (size_t i = 0; i < sizeof(id); ++i) id[i] = static_cast<unsigned char>(0xa0 + i);
  SSL_SESSION* sess = SSL_SESSION_new();
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(SSL_SESSION_set1_id(sess, id, 32), 1);
  // The version is part of the cache key, so the session has to carry the connection's own version
  // or the first lookup below would miss.
  ASSERT_EQ(SSL_SESSION_set_protocol_version(sess, conn()->version), 1);
  ASSERT_EQ(SSL_CTX_add_session(ctx_, sess), 1);

  EXPECT_EQ(SSL_has_matching_session_id(ssl_, id, 32), 1);
  EXPECT_EQ(SSL_has_matching_session_id(ssl_, id, 31), 0);  // a prefix is another id
  EXPECT_EQ(SSL_has_matching_session_id(ssl_, id + 1, 32), 0);
  EXPECT_EQ(SSL_has_matching_session_id(ssl_, id, 33), 0);
  // Another protocol version is another key.
  const int version = conn()->version;
  // Picks whichever of the two versions the connection does not have. The old value is put back
  // afterwards so the change does not leak into later checks.
  conn()->version = version == TLS1_2_VERSION ? TLS1_3_VERSION : TLS1_2_VERSION;
  EXPECT_EQ(SSL_has_matching_session_id(ssl_, id, 32), 0);
  conn()->version = version;
  // Finding it takes no reference.
  EXPECT_EQ(sess->references, 2);
  EXPECT_EQ(SSL_has_matching_session_id(nullptr, id, 32), 0);
  // Of the two references counted above, one came from SSL_SESSION_new and the other was taken by
  // the cache. This gives back the test's own.
  SSL_SESSION_free(sess);
}

TEST_F(SslSettings, VerifyModesAndCallbacks) {
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, verify_a);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx_), SSL_VERIFY_PEER);
  EXPECT_EQ(SSL_CTX_get_verify_callback(ctx_), verify_a);
  // The context form stores a null callback; the connection form keeps the one it has.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx_), SSL_VERIFY_NONE);
  EXPECT_EQ(SSL_CTX_get_verify_callback(ctx_), nullptr);

  // verify_b differs from the verify_a used on the context, so the getter cannot pass by returning
  // the context's callback.
  SSL_set_verify(ssl_, SSL_VERIFY_PEER, verify_b);
  EXPECT_EQ(SSL_get_verify_mode(ssl_), SSL_VERIFY_PEER);
  EXPECT_EQ(SSL_get_verify_callback(ssl_), verify_b);
  SSL_set_verify(ssl_, SSL_VERIFY_NONE, nullptr);
  EXPECT_EQ(SSL_get_verify_mode(ssl_), SSL_VERIFY_NONE);
  // The mode went to SSL_VERIFY_NONE although the null callback was ignored: the two arguments are
  // handled separately.
  EXPECT_EQ(SSL_get_verify_callback(ssl_), verify_b);

  SSL_CTX_set_cert_verify_callback(ctx_, app_verify, ctx_);
  EXPECT_EQ(ctx_->app_verify_callback, app_verify);
  EXPECT_EQ(ctx_->app_verify_arg, ctx_);
}

TEST_F(SslSettings, VerificationParametersPassThrough) {
  // Different depths on the two objects show that the connection has parameters of its own. The
  // same numbers are then read through the parameter objects, so both routes must reach one field.
  SSL_CTX_set_verify_depth(ctx_, 7);
  SSL_set_verify_depth(ssl_, 3);
  EXPECT_EQ(SSL_CTX_get_verify_depth(ctx_), 7);
  EXPECT_EQ(SSL_get_verify_depth(ssl_), 3);
  EXPECT_EQ(SSL_CTX_get0_param(ctx_)->depth, 7);
  EXPECT_EQ(SSL_get0_param(ssl_)->depth, 3);

  // Purpose 2 is the TLS server purpose; 999 is none, and the parameters' refusal comes back.
  EXPECT_EQ(SSL_CTX_set_purpose(ctx_, 2), 1);
  EXPECT_EQ(SSL_set_purpose(ssl_, 2), 1);
  EXPECT_EQ(SSL_get0_param(ssl_)->purpose, 2);
  // A refused purpose leaves the earlier 2 in place, and the trust setting below behaves the same
  // way with 999.
  EXPECT_EQ(SSL_set_purpose(ssl_, 999), 0);
  EXPECT_EQ(SSL_get0_param(ssl_)->purpose, 2);
  EXPECT_EQ(SSL_CTX_set_trust(ctx_, X509_TRUST_SSL_SERVER), 1);
  EXPECT_EQ(SSL_set_trust(ssl_, X509_TRUST_SSL_SERVER), 1);
  EXPECT_EQ(SSL_get0_param(ssl_)->trust, X509_TRUST_SSL_SERVER);
  EXPECT_EQ(SSL_set_trust(ssl_, 999), 0);
  EXPECT_EQ(SSL_get0_param(ssl_)->trust, X509_TRUST_SSL_SERVER);

  X509_VERIFY_PARAM* vpm = X509_VERIFY_PARAM_new();
  ASSERT_NE(vpm, nullptr);
  // Eleven differs from the 7 and 3 set above, so reading it back from both objects can only come
  // from vpm. It is read after vpm has been freed, so the values must have been copied.
  X509_VERIFY_PARAM_set_depth(vpm, 11);
  EXPECT_EQ(SSL_set1_param(ssl_, vpm), 1);
  EXPECT_EQ(SSL_CTX_set1_param(ctx_, vpm), 1);
  X509_VERIFY_PARAM_free(vpm);
  EXPECT_EQ(SSL_get_verify_depth(ssl_), 11);
  EXPECT_EQ(SSL_CTX_get_verify_depth(ctx_), 11);

  SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_WILDCARDS);
  EXPECT_EQ(X509_VERIFY_PARAM_get_hostflags(SSL_get0_param(ssl_)), X509_CHECK_FLAG_NO_WILDCARDS);
  // No handshake has run, so no certificate name has been matched yet.
  EXPECT_EQ(SSL_get0_peername(ssl_), nullptr);
}

TEST_F(SslSettings, ExpectedHostsAndAddresses) {
  // This points at the connection's own parameters, so fetching it once is enough to see the
  // effect of the calls that follow.
  X509_VERIFY_PARAM* p = SSL_get0_param(ssl_);
  EXPECT_EQ(SSL_set1_host(ssl_, "a.example"), 1);
  EXPECT_EQ(SSL_add1_host(ssl_, "b.example"), 1);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(p, 0), "a.example");
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(p, 1), "b.example");
  // set1 replaces the names; null clears them.
  EXPECT_EQ(SSL_set1_host(ssl_, "c.example"), 1);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(p, 0), "c.example");
  EXPECT_EQ(X509_VERIFY_PARAM_get0_host(p, 1), nullptr);
  EXPECT_EQ(SSL_set1_host(ssl_, nullptr), 1);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_host(p, 0), nullptr);

  // An address text becomes the expected address, not a name; only one address is held.
  EXPECT_EQ(SSL_add1_host(ssl_, "192.0.2.7"), 1);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_host(p, 0), nullptr);
  // This has to be fatal, since the comparison below reads four bytes of the stored address.
  ASSERT_EQ(p->iplen, 4u);
  const unsigned char v4[] = {192, 0, 2, 7};
  EXPECT_EQ(std::memcmp(p->ip, v4, 4), 0);
  EXPECT_EQ(SSL_add1_host(ssl_, "198.51.100.1"), 0);
  EXPECT_EQ(std::memcmp(p->ip, v4, 4), 0);
  EXPECT_EQ(SSL_add1_host(ssl_, "d.example"), 1);
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(p, 0), "d.example");
  // set1 takes an address even when one is held.
  EXPECT_EQ(SSL_set1_host(ssl_, "2001:db8::1"), 1);
  EXPECT_EQ(p->iplen, 16u);
  // Setting an address through set1 replaces the address but does not clear the names, unlike
  // setting a name or null.
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(p, 0), "d.example");
}

TEST_F(SslSettings, CertificateTypeLists) {
  struct Case {
    std::vector<unsigned char> list;
    bool null;
    size_t len;
    int result;
  };
  // Type 0 is X.509 and type 2 a raw public key. Repeats, other types and a list of length 0 are
  // refused. The {0} entry with length 0 keeps a byte so that its pointer is not null. A null
  // pointer clears the list with length 0 but is refused with length 1.
  const Case cases[] = {
      {{0, 2}, false, 2, 1}, {{2}, false, 1, 1}, {{2, 0}, false, 2, 1}, {{2, 2}, false, 2, 0},
      {{0, 0}, false, 2, 0}, {{1}, false, 1, 0}, {{3}, false, 1, 0},    {{0, 2, 1}, false, 3, 0},
      {{0}, false, 0, 0},    {{}, true, 1, 0},   {{}, true, 0, 1},
  };
  const unsigned char start[] = {0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.list) + " len " + std::to_string(c.len));
    for (const bool client : {true, false}) {
      auto set = client ? SSL_set1_client_cert_type : SSL_set1_server_cert_type;
      // These are references to the connection's fields, not copies, so the checks after the call
      // see what the call stored.
      unsigned char*& list = client ? conn()->client_cert_type : conn()->server_cert_type;
      size_t& len = client ? conn()->client_cert_type_len : conn()->server_cert_type_len;
      // A known one-entry list is installed first, so that a refusal has something to preserve and
      // the null case something to clear.
      ASSERT_EQ(set(ssl_, start, 1), 1);
      EXPECT_EQ(set(ssl_, c.null ? nullptr : c.list.data(), c.len), c.result);
      if (c.result == 0) {
        ASSERT_EQ(len, 1u);  // a refusal leaves the old list
        EXPECT_EQ(list[0], 0);
      } else if (c.null) {
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(len, 0u);
      } else {
        ASSERT_EQ(len, c.len);
        EXPECT_NE(list, c.list.data());  // a copy
        EXPECT_EQ(std::memcmp(list, c.list.data(), c.len), 0);
      }
    }
  }
  // The refusals above are reported through the return value alone and queue no error.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SslSettings, PasswordMessageAndPaddingCallbacks) {
  int data = 0;
  SSL_CTX_set_default_passwd_cb(ctx_, passwd);
  SSL_CTX_set_default_passwd_cb_userdata(ctx_, &data);
  EXPECT_EQ(SSL_CTX_get_default_passwd_cb(ctx_), passwd);
  EXPECT_EQ(SSL_CTX_get_default_passwd_cb_userdata(ctx_), &data);
  SSL_set_default_passwd_cb(ssl_, passwd);
  // The context holds &data and the connection holds ctx_, two different pointers, so a field
  // shared between them would show up in the last check of this group.
  SSL_set_default_passwd_cb_userdata(ssl_, ctx_);
  EXPECT_EQ(SSL_get_default_passwd_cb(ssl_), passwd);
  EXPECT_EQ(SSL_get_default_passwd_cb_userdata(ssl_), ctx_);
  // The connection's fields are its own.
  EXPECT_EQ(SSL_CTX_get_default_passwd_cb_userdata(ctx_), &data);

  SSL_CTX_set_msg_callback(ctx_, msg);
  EXPECT_EQ(ctx_->msg_callback, msg);
  EXPECT_EQ(SSL_set_record_padding_callback(ssl_, padding), 1);
  EXPECT_EQ(conn()->rlayer.record_padding_cb, padding);
}

// Objects without a TLS connection (none, or a QUIC stream) are refused by every accessor.
TEST_F(SslSettings, ObjectsWithoutAConnectionAreRefused) {
  const unsigned char two[] = {2};
  // The first pass uses a null pointer and the second the fixture's connection tagged as a QUIC
  // stream. ssl_ itself stays valid in both, so the type can be saved and restored either way.
  for (SSL* s : {static_cast<SSL*>(nullptr), ssl_}) {
    SCOPED_TRACE(s == nullptr ? "null" : "stream");
    const uint32_t type = ssl_->type;
    // Only the tag changes; the object underneath is still the connection. It is restored at the
    // end of the pass so that conn() and TearDown find the type they expect.
    if (s != nullptr) ssl_->type = kSslTypeQuicStream;
    EXPECT_EQ(SSL_set_session_id_context(s, two, 1), 0);
    EXPECT_EQ(SSL_set_generate_session_id(s, gen_id), 0);
    EXPECT_EQ(SSL_has_matching_session_id(s, two, 1), 0);
    // These setters return nothing, so a refusal cannot be seen here. The checks after the loop
    // look for the values they would have stored.
    SSL_set_verify(s, SSL_VERIFY_PEER, verify_a);
    SSL_set_verify_depth(s, 9);
    SSL_set_hostflags(s, 1);
    SSL_set_default_passwd_cb(s, passwd);
    SSL_set_default_passwd_cb_userdata(s, ctx_);
    EXPECT_EQ(SSL_get_verify_mode(s), 0);
    EXPECT_EQ(SSL_get_verify_callback(s), nullptr);
    EXPECT_EQ(SSL_get_verify_depth(s), 0);
    // Purpose 2 and the SSL server trust are accepted on an ordinary connection in the tests
    // above, so a 0 here comes from the object and not from the value.
    EXPECT_EQ(SSL_set_purpose(s, 2), 0);
    EXPECT_EQ(SSL_set_trust(s, X509_TRUST_SSL_SERVER), 0);
    EXPECT_EQ(SSL_get0_param(s), nullptr);
    EXPECT_EQ(SSL_set1_host(s, "a.example"), 0);
    EXPECT_EQ(SSL_add1_host(s, "a.example"), 0);
    EXPECT_EQ(SSL_get0_peername(s), nullptr);
    EXPECT_EQ(SSL_get_default_passwd_cb(s), nullptr);
    EXPECT_EQ(SSL_get_default_passwd_cb_userdata(s), nullptr);
    EXPECT_EQ(SSL_set_record_padding_callback(s, padding), 0);
    EXPECT_EQ(SSL_set1_client_cert_type(s, two, 1), 0);
    EXPECT_EQ(SSL_set1_server_cert_type(s, two, 1), 0);
    ssl_->type = type;
  }
  // Nothing reached the connection.
  EXPECT_EQ(conn()->sid_ctx_length, 0u);
  EXPECT_EQ(conn()->generate_session_id, nullptr);
  EXPECT_EQ(conn()->verify_callback, nullptr);
  // The default depth is not assumed; it only has to differ from the 9 passed in the loop.
  EXPECT_NE(conn()->param->depth, 9);
  EXPECT_EQ(conn()->default_passwd_callback, nullptr);
  EXPECT_EQ(conn()->client_cert_type, nullptr);
  EXPECT_EQ(conn()->rlayer.record_padding_cb, nullptr);
  EXPECT_EQ(X509_VERIFY_PARAM_get0_host(conn()->param, 0), nullptr);
}

}  // namespace
