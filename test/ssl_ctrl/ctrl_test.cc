// The control commands of connections and contexts: argument, result and effect of each, the
// refusals that leave fields alone, and that every level answers only the commands it lists.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/pem.h"
#include "tessrel/ssl.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"

namespace {

#include "ssl/ctrl_commands.inc"

// CommandsALevelDoesNotListGiveZero takes its idea of a known command from these six lists. Length
// and element type are deduced from the macro, and listed accepts arrays of int, so every list has
// to hold plain int values. A number missing from its list is expected to be answered with 0.
constexpr std::array kConn{TSRL_SSL_CTRL_CONN};
constexpr std::array kCtx{TSRL_SSL_CTRL_CTX};
// These are the numbers ssl3_ctrl answers itself. They also count as known to SSL_ctrl, so the
// connection check there looks in kConn and in this list together.
constexpr std::array kS3{TSRL_SSL_CTRL_S3};
constexpr std::array kS3Ctx{TSRL_SSL_CTRL_S3CTX};
constexpr std::array kCb{TSRL_SSL_CTRL_CB};
constexpr std::array kCbCtx{TSRL_SSL_CTRL_CBCTX};

// N is deduced, so one helper serves lists of different lengths. The search is linear and needs no
// sorted order.
template <size_t N>
bool listed(const std::array<int, N>& a, int cmd) {
  return std::find(a.begin(), a.end(), cmd) != a.end();
}

// The tests store these four and mostly compare their addresses. No test here runs a handshake
// that would call them, so the return values carry no meaning for the results.
void msg_cb(int, int, int, const void*, size_t, SSL*, void*) {}
int servername_cb(SSL*, int*, void*) { return 0; }
int status_cb(SSL*, void*) { return 1; }
int not_resumable(SSL*, int) { return 0; }

// Gives each test one context and one connection made from it. The connection exists before the
// test body runs, so what a test later sets on ctx_ is not a way to prepare ssl_; tests that need
// that create a second connection after configuring the context.
class SslCtrl : public tsrl::test::OpenerTest {
 protected:
  // The base set-up runs first and its tear-down last, so the objects made here live entirely
  // inside the base fixture's span. A failed ASSERT in here keeps the test body from running with
  // null pointers.
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    // A view into ssl_, not an object of its own: it is never freed separately and is dead once
    // SSL_free has run.
    sc_ = tsrl_ssl_connection(ssl_);
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    // Many tests end with a refusal still queued. Emptying the queue here keeps those errors out
    // of the base tear-down and the next test.
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  // The defaults let a getter or a command without arguments be written with its number alone. A
  // command that reports through a pointer gets the address of the variable as parg.
  long ctrl(int cmd, long larg = 0, void* parg = nullptr) {
    return SSL_ctrl(ssl_, cmd, larg, parg);
  }
  long cctrl(int cmd, long larg = 0, void* parg = nullptr) {
    return SSL_CTX_ctrl(ctx_, cmd, larg, parg);
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

// A size command with its refusals: each row is applied to a fresh connection and context.
struct SizeRow {
  int cmd;
  long larg;
  long result;
  // A pointer to member, so a row can watch a field other than the one its command is named for.
  // The row setting the maximum to 1024 watches split_send_fragment and expects it to come down
  // from 16384 to 1024 with it.
  size_t SSL_CONNECTION::*conn_field;
  size_t expect;  // the field afterwards
};

TEST_F(SslCtrl, SizeCommandsCheckTheirRangesOnConnectionsAndContexts) {
  // The rows sit on both sides of each limit: 511 and 512, 16384 and 16385, 32 and 33. A refused
  // row expects the field's starting value. SET_MAX_CERT_LIST differs from the others, as it
  // returns the previous size: setting 5000 gives 102400, and 0 is a legal size while -1 is
  // refused.
  const SizeRow rows[] = {
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 511, 0, &SSL_CONNECTION::max_send_fragment, 16384},
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 512, 1, &SSL_CONNECTION::max_send_fragment, 512},
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 16384, 1, &SSL_CONNECTION::max_send_fragment, 16384},
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 16385, 0, &SSL_CONNECTION::max_send_fragment, 16384},
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 1024, 1, &SSL_CONNECTION::split_send_fragment, 1024},
      {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, 0, 0, &SSL_CONNECTION::split_send_fragment, 16384},
      {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, 16384, 1, &SSL_CONNECTION::split_send_fragment, 16384},
      {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, 16385, 0, &SSL_CONNECTION::split_send_fragment, 16384},
      {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, -1, 0, &SSL_CONNECTION::split_send_fragment, 16384},
      {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, 700, 1, &SSL_CONNECTION::split_send_fragment, 700},
      {SSL_CTRL_SET_MAX_PIPELINES, 0, 0, &SSL_CONNECTION::max_pipelines, 0},
      {SSL_CTRL_SET_MAX_PIPELINES, 1, 1, &SSL_CONNECTION::max_pipelines, 1},
      {SSL_CTRL_SET_MAX_PIPELINES, 32, 1, &SSL_CONNECTION::max_pipelines, 32},
      {SSL_CTRL_SET_MAX_PIPELINES, 33, 0, &SSL_CONNECTION::max_pipelines, 0},
      {SSL_CTRL_SET_MAX_CERT_LIST, -1, 0, &SSL_CONNECTION::max_cert_list, 102400},
      {SSL_CTRL_SET_MAX_CERT_LIST, 0, 102400, &SSL_CONNECTION::max_cert_list, 0},
      {SSL_CTRL_SET_MAX_CERT_LIST, 5000, 102400, &SSL_CONNECTION::max_cert_list, 5000},
  };
  for (const SizeRow& r : rows) {
    SCOPED_TRACE(testing::Message() << r.cmd << " " << r.larg);
    // New objects for each row keep an accepted value from becoming the starting value of the
    // next. Without that, a refusal after the 512 row would find 512 where the table says 16384.
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx, nullptr);
    SSL* s = SSL_new(ctx);
    ASSERT_NE(s, nullptr);
    SSL_CONNECTION* sc = tsrl_ssl_connection(s);
    EXPECT_EQ(SSL_ctrl(s, r.cmd, r.larg, nullptr), r.result);
    EXPECT_EQ(sc->*r.conn_field, r.expect);
    // The connection was measured first, while its context was still untouched. For the context
    // just the result is compared, because conn_field names a member of the connection.
    EXPECT_EQ(SSL_CTX_ctrl(ctx, r.cmd, r.larg, nullptr), r.result);
    SSL_free(s);
    SSL_CTX_free(ctx);
  }
  // Refusals record no error.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SslCtrl, ModeReadAheadAndCertificateFlagsReturnWhatTheTableSays) {
  // Setting no bits changes nothing and returns the current mask, which makes this a read.
  const long mode = ctrl(SSL_CTRL_MODE, 0);
  EXPECT_EQ(ctrl(SSL_CTRL_MODE, 0x80), mode | 0x80);
  // The clear command returns what is left. The argument holds every bit now set, so both the
  // result and the field must be 0.
  EXPECT_EQ(ctrl(SSL_CTRL_CLEAR_MODE, 0x80 | mode), 0);
  EXPECT_EQ(sc_->mode, 0u);
  // The setter returns the previous value, not success: 0 on the first call, then 1 when the flag
  // set here is cleared again.
  EXPECT_EQ(ctrl(SSL_CTRL_SET_READ_AHEAD, 1), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_READ_AHEAD, 0), 1);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_READ_AHEAD), 0);
  const long flags = ctrl(SSL_CTRL_CERT_FLAGS, 0);
  EXPECT_EQ(ctrl(SSL_CTRL_CERT_FLAGS, 0x4), flags | 0x4);
  // Works out as long as 0x4 was not among the starting flags: the set returned flags | 0x4, and
  // clearing that bit must give flags back.
  EXPECT_EQ(ctrl(SSL_CTRL_CLEAR_CERT_FLAGS, 0x4), flags);
  // The context's flags are its own set's.
  EXPECT_EQ(cctrl(SSL_CTRL_CERT_FLAGS, 0x8) & 0x8, 0x8);
  EXPECT_EQ(ctx_->cert->cert_flags & 0x8, 0x8u);
  // The flag was put on the context after the connection was made. Its absence here shows that the
  // connection has a certificate set of its own.
  EXPECT_EQ(sc_->cert->cert_flags & 0x8, 0u);
}

struct BoundRow {
  // The method decides whether a bound is kept. With the fixed-version TLSv1_method a valid
  // minimum returns 1, yet the getter still reports 0.
  const SSL_METHOD* (*method)();
  int cmd;
  long other;  // the opposite bound set first (through the other command)
  long value;
  long result;
  // What the matching getter returns afterwards. Every refused row has 0 here, since the bound
  // under test was never set before the refused call.
  long stored;
};

TEST_F(SslCtrl, VersionBoundsAreCheckedAgainstTheOtherBound) {
  // The first row sets a TLS 1.2 maximum and then offers a DTLS 1.2 minimum, which is refused
  // because the two bounds belong to different families. The row with a DTLS 1.0 minimum and a TLS
  // 1.2 maximum tests the same from the other side. Values naming no known version, such as
  // 0x0305, one past TLS 1.3, or 0xFEFE, between the DTLS numbers, are refused even without an
  // opposite bound.
  const BoundRow rows[] = {
      {TLS_method, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, DTLS1_2_VERSION, 0, 0},
      {TLS_method, SSL_CTRL_SET_MIN_PROTO_VERSION, 0, 0x0200, 0, 0},
      {TLS_method, SSL_CTRL_SET_MIN_PROTO_VERSION, 0, TLS1_VERSION, 1, TLS1_VERSION},
      {TLS_method, SSL_CTRL_SET_MIN_PROTO_VERSION, 0, 0x0305, 0, 0},
      {TLS_method, SSL_CTRL_SET_MIN_PROTO_VERSION, 0, 0x0999, 0, 0},
      {DTLS_method, SSL_CTRL_SET_MAX_PROTO_VERSION, 0, 0xFEFE, 0, 0},
      {TLS_method, SSL_CTRL_SET_MAX_PROTO_VERSION, 0, TLS1_3_VERSION, 1, TLS1_3_VERSION},
      {DTLS_method, SSL_CTRL_SET_MAX_PROTO_VERSION, DTLS1_VERSION, TLS1_2_VERSION, 0, 0},
      // A DTLS value on a TLS method passes the checks but is not stored.
      {TLS_method, SSL_CTRL_SET_MAX_PROTO_VERSION, 0, DTLS1_2_VERSION, 1, 0},
      {TLSv1_method, SSL_CTRL_SET_MIN_PROTO_VERSION, 0, TLS1_VERSION, 1, 0},
      {DTLS_method, SSL_CTRL_SET_MIN_PROTO_VERSION, 0, DTLS1_VERSION, 1, DTLS1_VERSION},
      {DTLS_method, SSL_CTRL_SET_MIN_PROTO_VERSION, 0, DTLS1_BAD_VER, 1, DTLS1_BAD_VER},
  };
  for (const BoundRow& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.cmd << " " << r.other << " " << r.value);
    SSL_CTX* ctx = SSL_CTX_new(r.method());
    ASSERT_NE(ctx, nullptr);
    SSL* s = SSL_new(ctx);
    ASSERT_NE(s, nullptr);
    // The command under test picks the other two: a minimum is checked against a maximum set first
    // and read back with the minimum's getter, and the reverse.
    const bool min = r.cmd == SSL_CTRL_SET_MIN_PROTO_VERSION;
    const int other_cmd = min ? SSL_CTRL_SET_MAX_PROTO_VERSION : SSL_CTRL_SET_MIN_PROTO_VERSION;
    const int get_cmd = min ? SSL_CTRL_GET_MIN_PROTO_VERSION : SSL_CTRL_GET_MAX_PROTO_VERSION;
    // 0 means that the row has no opposite bound. Otherwise it must be accepted on both objects,
    // or the row would not test what it claims to.
    if (r.other != 0) {
      ASSERT_EQ(SSL_ctrl(s, other_cmd, r.other, nullptr), 1);
      ASSERT_EQ(SSL_CTX_ctrl(ctx, other_cmd, r.other, nullptr), 1);
    }
    // A refusal says why; an accepted value queues nothing.
    auto expect_reason = [&] {
      const unsigned long e = ERR_peek_last_error();
      if (r.result != 0) {
        EXPECT_EQ(e, 0u);
      } else {
        EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_SSL);
        EXPECT_EQ(ERR_GET_REASON(e), SSL_R_BAD_PROTOCOL_VERSION_NUMBER);
      }
      // The lambda runs twice for each row. Emptying the queue lets the check after the context
      // call see that call's error and not the connection's.
      ERR_clear_error();
    };
    // Creating the objects and setting the opposite bound may have queued something, which an
    // accepted row would mistake for its own error.
    ERR_clear_error();
    EXPECT_EQ(SSL_ctrl(s, r.cmd, r.value, nullptr), r.result);
    expect_reason();
    EXPECT_EQ(SSL_ctrl(s, get_cmd, 0, nullptr), r.stored);
    EXPECT_EQ(SSL_CTX_ctrl(ctx, r.cmd, r.value, nullptr), r.result);
    expect_reason();
    EXPECT_EQ(SSL_CTX_ctrl(ctx, get_cmd, 0, nullptr), r.stored);
    SSL_free(s);
    SSL_CTX_free(ctx);
  }
}

// A long of 64 bits with bits above an int's is none of the numbers a control takes; cut to
// an int these would name TLS 1.0 (twice) and TLS 1.1, be 0 (a flag cleared, no bound), or be
// 1 and 2 (the first and the next certificate, the OCSP status type).
std::vector<long> values_above_int() {
  // The low 32 bits are what counts. 0x100000301 leaves 0x301, and -0xfffffcff is
  // 0xffffffff00000301 in two's complement, so it leaves 0x301 as well. In the same way
  // -0xfffffffe leaves 2. Negative values are included so that a check of the upper limit alone
  // would not pass.
  std::vector<long> out;
  for (const int64_t wide :
       {INT64_C(0x100000301), -INT64_C(0xfffffcff), INT64_C(0x7fffffff00000302),
        INT64_C(0x100000000), -INT64_C(0x100000000), INT64_C(0x100000001), -INT64_C(0xfffffffe)}) {
    const long v = static_cast<long>(wide);
    // Where long has 32 bits, the cast changes every value, the comparison fails and the list
    // stays empty. The loops over it then run zero times and their tests pass without checking
    // anything.
    if (v == wide) out.push_back(v);  // a long of 32 bits holds none of them
  }
  return out;
}

TEST_F(SslCtrl, VersionBoundsWithBitsAboveAnIntAreRefused) {
  for (const long v : values_above_int()) {
    SCOPED_TRACE(testing::Message() << std::hex << v);
    for (const int cmd : {SSL_CTRL_SET_MIN_PROTO_VERSION, SSL_CTRL_SET_MAX_PROTO_VERSION}) {
      const int get = cmd == SSL_CTRL_SET_MIN_PROTO_VERSION ? SSL_CTRL_GET_MIN_PROTO_VERSION
                                                            : SSL_CTRL_GET_MAX_PROTO_VERSION;
      for (const bool on_ctx : {false, true}) {
        // Sends the same call to the context or the connection, so both levels go through
        // identical checks.
        auto call = [&](int c, long larg) { return on_ctx ? cctrl(c, larg) : ctrl(c, larg); };
        ERR_clear_error();
        EXPECT_EQ(call(cmd, v), 0);
        const unsigned long e = ERR_peek_last_error();
        EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_SSL);
        EXPECT_EQ(ERR_GET_REASON(e), SSL_R_BAD_PROTOCOL_VERSION_NUMBER);
        // 0 means that no bound is set. For 0x100000000 the result check above matters more: cut
        // to 0 it would be taken as a request for no bound and return 1, while this getter would
        // still read 0.
        EXPECT_EQ(call(get, 0), 0);
      }
    }
  }
  ERR_clear_error();
}

TEST_F(SslCtrl, NumbersWithBitsAboveAnIntAreNotCut) {
  const std::string dir = std::string(TESSREL_SOURCE_DIR) + "/test/ssl_cert/data/";
  ASSERT_EQ(SSL_CTX_use_certificate_file(ctx_, (dir + "rsa.pem").c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, (dir + "rsa.key").c_str(), SSL_FILETYPE_PEM), 1);
  // The fixture's connection was made before the certificate was loaded. The certificate commands
  // need a connection that starts with one, hence a second connection from the configured context.
  SSL* s = SSL_new(ctx_);
  ASSERT_NE(s, nullptr);
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  // The controls in range, the ground the refusals below are measured against.
  ASSERT_EQ(cctrl(SSL_CTRL_SET_CURRENT_CERT, kSslCertSetFirst), 1);
  // Selecting the first certificate must work here. Otherwise the 0 expected for 0x100000001 below
  // could come from a missing certificate and not from the extra bits.
  ASSERT_EQ(SSL_ctrl(s, SSL_CTRL_SET_CURRENT_CERT, kSslCertSetFirst, nullptr), 1);
  static uint16_t kGroups[] = {0x1d};  // X25519
  // Shared groups are worked out on the server's side from the list the peer sent, so the test
  // plays a server whose client offered X25519 alone.
  sc->server = 1;
  sc->ext.peer_supportedgroups = kGroups;
  sc->ext.peer_supportedgroups_len = 1;
  // Index 5 is past the single shared group and gives the answer for an index out of range. Index
  // 0 gives X25519. A value such as 0x100000000 must match the first answer; cut to an int it
  // would be index 0 and give the second.
  const long beyond = SSL_ctrl(s, SSL_CTRL_GET_SHARED_GROUP, 5, nullptr);
  ASSERT_EQ(SSL_ctrl(s, SSL_CTRL_GET_SHARED_GROUP, 0, nullptr), NID_X25519);
  const int strength = ctx_->srp_ctx.strength;
  for (const long v : values_above_int()) {
    SCOPED_TRACE(testing::Message() << std::hex << v);
    // Numbers: refused, and nothing changes.
    ERR_clear_error();
    EXPECT_EQ(ctrl(SSL_CTRL_SET_STATUS_TYPE, v), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_INVALID_ARGUMENT);
    // -1 stands for no status type set. Cut to an int, 0x100000001 would be type 1, which the
    // setter accepts, and this would read 1.
    EXPECT_EQ(ctrl(SSL_CTRL_GET_STATUS_TYPE), -1);
    EXPECT_EQ(cctrl(SSL_CTRL_SET_STATUS_TYPE, v), 0);
    EXPECT_EQ(cctrl(SSL_CTRL_GET_STATUS_TYPE), -1);
    EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_STRENGTH, v), 0);
    EXPECT_EQ(ctx_->srp_ctx.strength, strength);
    EXPECT_EQ(cctrl(SSL_CTRL_SET_CURRENT_CERT, v), 0);
    EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_SET_CURRENT_CERT, v, nullptr), 0);
    EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_SHARED_GROUP, v, nullptr), beyond);
    // Flags: any value but 0 sets them.
    ctrl(SSL_CTRL_SET_READ_AHEAD, 0);
    // The flag is cleared just before, so a nonzero reading can come from this call alone.
    // 0x100000000 is the telling value: cut to an int it is 0 and would leave the flag off.
    ctrl(SSL_CTRL_SET_READ_AHEAD, v);
    EXPECT_NE(ctrl(SSL_CTRL_GET_READ_AHEAD), 0);
    cctrl(SSL_CTRL_SET_READ_AHEAD, 0);
    cctrl(SSL_CTRL_SET_READ_AHEAD, v);
    EXPECT_NE(cctrl(SSL_CTRL_GET_READ_AHEAD), 0);
    // Reset on each pass, so that the value left by the previous one cannot satisfy the check.
    sc_->cert->dh_tmp_auto = 0;
    EXPECT_EQ(ctrl(SSL_CTRL_SET_DH_AUTO, v), 1);
    EXPECT_NE(sc_->cert->dh_tmp_auto, 0);
    // A store set with a reference stays the caller's too.
    X509_STORE* store = X509_STORE_new();
    ASSERT_NE(store, nullptr);
    // A nonzero larg asks the connection to take a reference of its own. Cut to 0, 0x100000000
    // would hand over the caller's reference instead, and the next call, which drops the store
    // from the connection, would free it while the test still uses it.
    EXPECT_EQ(ctrl(SSL_CTRL_SET_VERIFY_CERT_STORE, v, store), 1);
    EXPECT_EQ(ctrl(SSL_CTRL_SET_VERIFY_CERT_STORE, 0, nullptr), 1);
    EXPECT_EQ(X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN), 1);
    X509_STORE_free(store);
  }
  // The list borrows a static array. It is taken off before SSL_free, so that releasing the
  // connection does not meet memory that was never allocated.
  sc->ext.peer_supportedgroups = nullptr;
  SSL_free(s);
  ERR_clear_error();
}

TEST_F(SslCtrl, HandshakeStateCommandsReadTheConnection) {
  // Without a pointer to fill, the command answers with the size of one cipher suite in bytes.
  EXPECT_EQ(ctrl(SSL_CTRL_GET_RAW_CIPHERLIST), 2);
  unsigned char* raw = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_RAW_CIPHERLIST, 0, &raw), 0);
  static unsigned char kRaw[] = {0x13, 0x01, 0x00, 0xFF};
  sc_->s3.ciphers_raw = kRaw;
  sc_->s3.ciphers_rawlen = sizeof(kRaw);
  // The result is a length in bytes, not a number of suites: the four bytes are two suites of two
  // bytes. The pointer handed out is the connection's own, with no copy made.
  EXPECT_EQ(ctrl(SSL_CTRL_GET_RAW_CIPHERLIST, 0, &raw), 4);
  EXPECT_EQ(raw, kRaw);
  sc_->s3.ciphers_raw = nullptr;

  // The extended master secret: unknown without a session and during a handshake.
  sc_->statem.in_init = 0;
  // The command has three answers: -1 for unknown, 0 for not used and 1 for used. Here the
  // handshake is marked as over, so the -1 comes from the missing session alone.
  EXPECT_EQ(ctrl(SSL_CTRL_GET_EXTENDED_MASTER_SECRET), -1);
  SSL_SESSION* sess = SSL_SESSION_new();
  ASSERT_NE(sess, nullptr);
  // The connection owns the session from here on, and freeing ssl_ in the tear-down releases it.
  // The test keeps a plain pointer for changing the flags.
  sc_->session = sess;
  EXPECT_EQ(ctrl(SSL_CTRL_GET_EXTENDED_MASTER_SECRET), 0);
  sess->flags |= SSL_SESS_FLAG_EXTMS;
  EXPECT_EQ(ctrl(SSL_CTRL_GET_EXTENDED_MASTER_SECRET), 1);
  // The session still carries the flag that gave 1 a moment ago, so the -1 comes from the running
  // handshake.
  sc_->statem.in_init = 1;
  EXPECT_EQ(ctrl(SSL_CTRL_GET_EXTENDED_MASTER_SECRET), -1);

  sc_->s3.send_connection_binding = 1;
  EXPECT_EQ(ctrl(SSL_CTRL_GET_SECURE_RENEGOTIATION), 1);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_RETRY_VERIFY), 1);
  EXPECT_EQ(sc_->rwstate, 8);

  sc_->s3.num_renegotiations = 3;
  sc_->s3.total_renegotiations = 7;
  sc_->s3.flags = 0x1234;
  EXPECT_EQ(ctrl(SSL_CTRL_GET_NUM_RENEGOTIATIONS), 3);
  // Clearing returns the count it removes, 3, and resets that counter alone. The total stays at 7.
  EXPECT_EQ(ctrl(SSL_CTRL_CLEAR_NUM_RENEGOTIATIONS), 3);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_NUM_RENEGOTIATIONS), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_TOTAL_RENEGOTIATIONS), 7);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_FLAGS), 0x1234);
}

TEST_F(SslCtrl, SendSizesFollowTheNegotiatedFragmentLength) {
  EXPECT_EQ(ssl_get_max_send_fragment(sc_), 16384u);
  // Set while there is no session. The value stays stored, and the rows below show how it is
  // capped later.
  ASSERT_EQ(ctrl(SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, 4000), 1);
  EXPECT_EQ(ssl_get_split_send_fragment(sc_), 4000u);
  SSL_SESSION* sess = SSL_SESSION_new();
  ASSERT_NE(sess, nullptr);
  sc_->session = sess;
  struct Row {
    uint8_t code;
    size_t max, split;
  };
  // Codes 1 to 4 stand for 512 doubled code - 1 times. The split size is the smaller of that and
  // the 4000 set above: code 3 gives 2048 for both, code 4 gives 4096 and 4000. Code 0 and
  // kSslMaxFragmentLenNone negotiate nothing, so the connection's own 16384 applies.
  const Row rows[] = {{1, 512, 512},
                      {2, 1024, 1024},
                      {3, 2048, 2048},
                      {4, 4096, 4000},
                      {kSslMaxFragmentLenNone, 16384, 4000},
                      {0, 16384, 4000}};
  for (const Row& r : rows) {
    // The session's code is changed directly and the next calls already follow it, so the sizes
    // are worked out at each call and not kept.
    sess->max_fragment_len_mode = r.code;
    EXPECT_EQ(ssl_get_max_send_fragment(sc_), r.max) << int{r.code};
    EXPECT_EQ(ssl_get_split_send_fragment(sc_), r.split) << int{r.code};
  }
}

TEST_F(SslCtrl, AHostNameIsCheckedBeforeItReplacesTheOldOne) {
  // 255 characters is the longest name accepted. The 256 used below is the first length refused.
  const std::string ok(255, 'a');
  ASSERT_EQ(ctrl(SSL_CTRL_SET_HOST_NAME, 0, const_cast<char*>("example.test")), 1);
  EXPECT_STREQ(sc_->ext.hostname, "example.test");
  const std::string too_long(256, 'b');
  EXPECT_EQ(ctrl(SSL_CTRL_SET_HOST_NAME, 0, const_cast<char*>(too_long.c_str())), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_SSL3_EXT_INVALID_SERVERNAME);
  // A refused name leaves the one set before in place.
  EXPECT_STREQ(sc_->ext.hostname, "example.test");
  // An empty string is refused, while a null pointer further down is accepted and removes the
  // name. The two are not interchangeable.
  EXPECT_EQ(ctrl(SSL_CTRL_SET_HOST_NAME, 0, const_cast<char*>("")), 0);
  // larg is the type of the name. 0, the host name, passes above, while 1 is refused with a reason
  // of its own although the name itself is fine.
  EXPECT_EQ(ctrl(SSL_CTRL_SET_HOST_NAME, 1, const_cast<char*>("x")), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_SSL3_EXT_INVALID_SERVERNAME_TYPE);
  EXPECT_STREQ(sc_->ext.hostname, "example.test");
  EXPECT_EQ(ctrl(SSL_CTRL_SET_HOST_NAME, 0, const_cast<char*>(ok.c_str())), 1);
  EXPECT_EQ(std::string(sc_->ext.hostname), ok);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_HOST_NAME, 0, nullptr), 1);
  EXPECT_EQ(sc_->ext.hostname, nullptr);
}

TEST_F(SslCtrl, StatusRequestSettingsAndTheStapledResponse) {
  EXPECT_EQ(ctrl(SSL_CTRL_GET_STATUS_TYPE), -1);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_STATUS_TYPE, 1), 1);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_STATUS_TYPE), 1);

  // Starts out non-null, so the null found after the call shows that the command writes the
  // pointer even when there is no response.
  unsigned char* resp = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_OCSP_RESPONSE, 0, &resp), -1);
  EXPECT_EQ(resp, nullptr);
  // The block comes from the library's allocator because the connection takes it over and frees
  // it. The equal pointers below show that it is kept without a copy, so the test must not free
  // it.
  auto* bytes = static_cast<unsigned char*>(CRYPTO_malloc(3, __FILE__, __LINE__));
  ASSERT_NE(bytes, nullptr);
  std::memcpy(bytes, "\x30\x01\x00", 3);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_OCSP_RESPONSE, 3, bytes), 1);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_OCSP_RESPONSE, 0, &resp), 3);
  EXPECT_EQ(resp, bytes);
  // A second response frees the first (the opener's leak check would see it otherwise).
  auto* again = static_cast<unsigned char*>(CRYPTO_malloc(1, __FILE__, __LINE__));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_OCSP_RESPONSE, 1, again), 1);

  // Replacing the request extensions frees the stack set before, with its extensions.
  TESSREL_STACK* first = TESSREL_sk_new_null();
  ASSERT_NE(first, nullptr);
  ASSERT_GT(TESSREL_sk_push(first, X509_EXTENSION_new()), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_STATUS_EXTENSIONS, 0, first), 1);
  // Replacing frees the old stack, so setting the one already held has to be recognised. Otherwise
  // the connection would keep a pointer to a stack it had just freed.
  EXPECT_EQ(ctrl(SSL_CTRL_SET_STATUS_EXTENSIONS, 0, first), 1);  // the same stack stays
  TESSREL_STACK* got = nullptr;
  EXPECT_EQ(ctrl(SSL_CTRL_GET_STATUS_EXTENSIONS, 0, &got), 1);
  EXPECT_EQ(got, first);
  TESSREL_STACK* second = TESSREL_sk_new_null();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_STATUS_EXTENSIONS, 0, second), 1);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_STATUS_EXTENSIONS, 0, &got), 1);
  // From the second set on, first is gone and must not be touched. The second stack belongs to the
  // connection and goes with it.
  EXPECT_EQ(got, second);
}

TEST_F(SslCtrl, PeerListsOfTheHandshakeAreHandedOut) {
  sc_->server = 0;
  const unsigned char* p = nullptr;
  // With nothing received yet, every list reports length 0.
  EXPECT_EQ(ctrl(SSL_CTRL_GET_EC_POINT_FORMATS, 0, &p), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_CLIENT_CERT_TYPES, 0, &p), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_PEER_GROUP_IDS), 0);
  static unsigned char kFormats[] = {0, 1};
  static unsigned char kTypes[] = {1, 64, 2};
  static uint16_t kGroups[] = {0x1d, 0x17, 0x100};
  // The connection is lent static arrays in place of lists parsed from a peer. They are detached
  // at the end of the test, before the tear-down frees the connection.
  sc_->ext.peer_ecpointformats = kFormats;
  sc_->ext.peer_ecpointformats_len = 2;
  sc_->s3.ctype = kTypes;
  sc_->s3.ctype_len = 3;
  sc_->ext.peer_supportedgroups = kGroups;
  sc_->ext.peer_supportedgroups_len = 3;
  // The result is the number of entries and the list itself comes back through parg, as a pointer
  // into the connection.
  EXPECT_EQ(ctrl(SSL_CTRL_GET_EC_POINT_FORMATS, 0, &p), 2);
  EXPECT_EQ(p, kFormats);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_CLIENT_CERT_TYPES, 0, &p), 3);
  EXPECT_EQ(p, kTypes);
  // Leaving out the pointer is allowed and still gives the count.
  EXPECT_EQ(ctrl(SSL_CTRL_GET_CLIENT_CERT_TYPES), 3);
  const uint16_t* g = nullptr;
  EXPECT_EQ(ctrl(SSL_CTRL_GET_PEER_GROUP_IDS, 0, &g), 3);
  EXPECT_EQ(g, kGroups);
  // A server never received a certificate request.
  sc_->server = 1;
  // The certificate types are still in place and the role alone has changed, so the 0 comes from
  // the role check.
  EXPECT_EQ(ctrl(SSL_CTRL_GET_CLIENT_CERT_TYPES, 0, &p), 0);
  sc_->ext.peer_ecpointformats = nullptr;
  sc_->s3.ctype = nullptr;
  sc_->ext.peer_supportedgroups = nullptr;
}

TEST_F(SslCtrl, TicketKeysTravelAsOneEightyByteBlock) {
  // Without a buffer, both the getter and the setter answer with the length they need and touch no
  // key.
  EXPECT_EQ(cctrl(SSL_CTRL_GET_TICKET_KEYS), 80);
  EXPECT_EQ(cctrl(SSL_CTRL_SET_TICKET_KEYS), 80);
  unsigned char block[80];
  // The bytes run from 1 to 80 with no repeats, so swapped parts or a wrong offset would show up
  // in the comparisons below.
  for (int i = 0; i < 80; ++i) block[i] = static_cast<unsigned char>(i + 1);
  // The length has to be exactly 80. Both 48 here and 81 for the getter below are refused.
  EXPECT_EQ(cctrl(SSL_CTRL_SET_TICKET_KEYS, 48, block), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_INVALID_TICKET_KEYS_LENGTH);
  ASSERT_EQ(cctrl(SSL_CTRL_SET_TICKET_KEYS, 80, block), 1);
  // The block is the name in bytes 0 to 15, the HMAC key in 16 to 47 and the AES key in 48 to 79:
  // 16 + 32 + 32 = 80.
  EXPECT_EQ(std::memcmp(ctx_->tick_key_name, block, 16), 0);
  EXPECT_EQ(std::memcmp(ctx_->secure->tick_hmac_key, block + 16, 32), 0);
  EXPECT_EQ(std::memcmp(ctx_->secure->tick_aes_key, block + 48, 32), 0);
  unsigned char out[80] = {};
  ASSERT_EQ(cctrl(SSL_CTRL_GET_TICKET_KEYS, 80, out), 1);
  EXPECT_EQ(std::memcmp(out, block, 80), 0);
  EXPECT_EQ(cctrl(SSL_CTRL_GET_TICKET_KEYS, 81, out), 0);
}

TEST_F(SslCtrl, SrpSettingsCheckTheUserNameAndKeepCopies) {
  // Command 78 of a context is the mode switch; the SRP argument is the method's command.
  int arg = 0;
  EXPECT_EQ(ssl3_ctx_ctrl(ctx_, SSL_CTRL_SET_SRP_ARG, 0, &arg), 1);
  EXPECT_EQ(ctx_->srp_ctx.SRP_cb_arg, &arg);
  EXPECT_EQ(ctx_->srp_ctx.srp_Mask & kSrpMaskKsrp, kSrpMaskKsrp);
  // The previous command has already set the bit. Clearing it lets the check after the user name
  // prove that this command sets it too.
  ctx_->srp_ctx.srp_Mask = 0;
  EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_USERNAME, 0, const_cast<char*>("alice")), 1);
  EXPECT_STREQ(ctx_->srp_ctx.login, "alice");
  EXPECT_EQ(ctx_->srp_ctx.srp_Mask & kSrpMaskKsrp, kSrpMaskKsrp);
  const std::string long_name(256, 'u');
  EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_USERNAME, 0, const_cast<char*>(long_name.c_str())), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_INVALID_SRP_USERNAME);
  // A refused user name also removes the one set before, so "alice" is gone. This is unlike the
  // host name of a connection, where a refusal leaves the old value in place.
  EXPECT_EQ(ctx_->srp_ctx.login, nullptr);
  EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_USERNAME, 0, const_cast<char*>("")), 0);
  const std::string longest(255, 'u');
  EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_USERNAME, 0, const_cast<char*>(longest.c_str())), 1);
  // Null is a valid request to have no user name and returns 1, while the empty string above
  // returns 0.
  EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_USERNAME, 0, nullptr), 1);
  EXPECT_EQ(ctx_->srp_ctx.login, nullptr);
  EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_STRENGTH, 2048), 1);
  EXPECT_EQ(ctx_->srp_ctx.strength, 2048);

  EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_PASSWORD, 0, const_cast<char*>("secret")), 1);
  EXPECT_STREQ(ctx_->srp_ctx.info, "secret");
  // Setting a password also installs the callback that later hands it out, which is tested on its
  // own at the end.
  ASSERT_EQ(ctx_->srp_ctx.SRP_give_srp_client_pwd_callback, &ssl_srp_password_from_info);
  {
    // A replaced password is wiped before its block goes back.
    tsrl::test::WipeCheck wipe;
    // The old password's block has to be marked before the replacement, while info still points to
    // it. Afterwards the context holds a different block.
    ASSERT_TRUE(wipe.mark(ctx_->srp_ctx.info));
    EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_PASSWORD, 0, const_cast<char*>("another secret")), 1);
    EXPECT_TRUE(wipe.verify());
  }
  EXPECT_EQ(cctrl(SSL_CTRL_SET_SRP_PASSWORD, 0, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));

  // The installed callback hands out a fresh copy of the connection's SRP information.
  EXPECT_EQ(ssl_srp_password_from_info(ssl_, nullptr), nullptr);
  sc_->srp_ctx.info = static_cast<char*>(CRYPTO_malloc(4, __FILE__, __LINE__));
  ASSERT_NE(sc_->srp_ctx.info, nullptr);
  // Four bytes are the three letters and the terminating zero. The block is allocated by the
  // library's allocator because the connection frees it in the tear-down.
  std::memcpy(sc_->srp_ctx.info, "pwd", 4);
  char* copy = ssl_srp_password_from_info(ssl_, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "pwd");
  // The copy is a separate block that belongs to the caller, so the test frees it and the
  // connection still has its own.
  EXPECT_NE(copy, sc_->srp_ctx.info);
  CRYPTO_free(copy, __FILE__, __LINE__);
  EXPECT_EQ(ssl_srp_password_from_info(nullptr, nullptr), nullptr);
}

TEST_F(SslCtrl, ContextPointersAndExtraCertificates) {
  int arg = 0;
  EXPECT_EQ(cctrl(SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &arg), 1);
  EXPECT_EQ(ctx_->msg_callback_arg, &arg);
  EXPECT_EQ(cctrl(SSL_CTRL_SET_SERVERNAME_ARG, 0, &arg), 1);
  EXPECT_EQ(ctx_->servername_arg, &arg);
  EXPECT_EQ(cctrl(SSL_CTRL_SET_STATUS_CALLBACK_ARG, 0, &arg), 1);
  void* got = nullptr;
  // This getter returns 1 for success and writes the stored pointer through parg, so parg is the
  // address of a pointer.
  EXPECT_EQ(cctrl(SSL_CTRL_GET_STATUS_CALLBACK_ARG, 0, &got), 1);
  EXPECT_EQ(got, &arg);
  EXPECT_EQ(cctrl(SSL_CTRL_SET_STATUS_TYPE, 1), 1);
  EXPECT_EQ(cctrl(SSL_CTRL_GET_STATUS_TYPE), 1);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &arg), 1);
  EXPECT_EQ(sc_->msg_callback_arg, &arg);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_EXTENSION_DEBUG_ARG, 0, &arg), 1);
  EXPECT_EQ(sc_->ext.debug_arg, &arg);

  // Extra chain certificates are taken over and freed with the stack.
  EXPECT_EQ(cctrl(SSL_CTRL_EXTRA_CHAIN_CERT, 0, X509_new()), 1);
  EXPECT_EQ(cctrl(SSL_CTRL_EXTRA_CHAIN_CERT, 0, X509_new()), 1);
  EXPECT_EQ(TESSREL_sk_num(ctx_->extra_certs), 2);
  EXPECT_EQ(cctrl(SSL_CTRL_CLEAR_EXTRA_CHAIN_CERTS), 1);
  // Clearing removes the stack itself and does not leave an empty one. The next added certificate
  // therefore has to start a new stack.
  EXPECT_EQ(ctx_->extra_certs, nullptr);
  EXPECT_EQ(cctrl(SSL_CTRL_EXTRA_CHAIN_CERT, 0, X509_new()), 1);  // freed with the context

  // The temporary-DH callback command is only a callback control.
  EXPECT_EQ(ctrl(SSL_CTRL_SET_TMP_DH_CB), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
            ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  EXPECT_EQ(cctrl(SSL_CTRL_SET_TMP_DH_CB), 0);
}

TEST_F(SslCtrl, CallbackControlsStoreTheirFunctions) {
  using Fn = void (*)();
  // Every callback passes through one general function pointer type, and the command number tells
  // which type it really has. The comparison below shows that the original address arrives in its
  // field.
  EXPECT_EQ(SSL_callback_ctrl(ssl_, SSL_CTRL_SET_MSG_CALLBACK, reinterpret_cast<Fn>(msg_cb)), 1);
  EXPECT_EQ(sc_->msg_callback, &msg_cb);
  EXPECT_EQ(SSL_callback_ctrl(ssl_, SSL_CTRL_SET_NOT_RESUMABLE_SESSION_CALLBACK,
                              reinterpret_cast<Fn>(not_resumable)),
            1);
  EXPECT_EQ(sc_->not_resumable_session_cb, &not_resumable);
  // Null is a valid function here, and so it is for the ticket key callback below. It stores no
  // callback and still counts as success.
  EXPECT_EQ(SSL_callback_ctrl(ssl_, SSL_CTRL_SET_EXTENSION_DEBUG_CALLBACK, nullptr), 1);
  EXPECT_EQ(SSL_CTX_callback_ctrl(ctx_, SSL_CTRL_SET_MSG_CALLBACK, reinterpret_cast<Fn>(msg_cb)),
            1);
  EXPECT_EQ(ctx_->msg_callback, &msg_cb);
  EXPECT_EQ(SSL_CTX_callback_ctrl(ctx_, SSL_CTRL_SET_SERVERNAME_CALLBACK,
                                  reinterpret_cast<Fn>(servername_cb)),
            1);
  EXPECT_EQ(ctx_->servername_cb, &servername_cb);
  EXPECT_EQ(
      SSL_CTX_callback_ctrl(ctx_, SSL_CTRL_SET_STATUS_CALLBACK, reinterpret_cast<Fn>(status_cb)),
      1);
  ssl_status_cb cb = nullptr;
  EXPECT_EQ(cctrl(SSL_CTRL_GET_STATUS_CALLBACK, 0, &cb), 1);
  EXPECT_EQ(cb, &status_cb);
  EXPECT_EQ(SSL_CTX_callback_ctrl(ctx_, SSL_CTRL_SET_NOT_RESUMABLE_SESSION_CALLBACK,
                                  reinterpret_cast<Fn>(not_resumable)),
            1);
  EXPECT_EQ(ctx_->not_resumable_session_cb, &not_resumable);
  // Each SRP callback also turns SRP key exchange on.
  for (int cmd : {SSL_CTRL_SET_SRP_USERNAME_CALLBACK, SSL_CTRL_SET_SRP_VERIFY_PARAM_CALLBACK,
                  SSL_CTRL_SET_SRP_CLIENT_PASSWORD_CALLBACK}) {
    // Cleared before each command, so the bit found afterwards was set by that command and not by
    // an earlier one.
    ctx_->srp_ctx.srp_Mask = 0;
    // status_cb does not have the type these fields expect. It is good enough for storing, but
    // calling it through them would be undefined behaviour.
    EXPECT_EQ(SSL_CTX_callback_ctrl(ctx_, cmd, reinterpret_cast<Fn>(status_cb)), 1) << cmd;
    EXPECT_EQ(ctx_->srp_ctx.srp_Mask, kSrpMaskKsrp) << cmd;
  }
  EXPECT_NE(ctx_->srp_ctx.TLS_ext_srp_username_callback, nullptr);
  EXPECT_NE(ctx_->srp_ctx.SRP_verify_param_callback, nullptr);
  EXPECT_EQ(SSL_CTX_callback_ctrl(ctx_, SSL_CTRL_SET_TICKET_KEY_CALLBACK, nullptr), 1);
}

// Every number a level does not list gives 0 there and changes nothing visible.
TEST_F(SslCtrl, CommandsALevelDoesNotListGiveZero) {
  // The range starts at a negative number and ends at 140. A command numbered above that would not
  // be covered until the limit is raised.
  for (int cmd = -1; cmd <= 140; ++cmd) {
    SCOPED_TRACE(cmd);
    // SSL_ctrl passes on what it does not handle itself to the method's level, so a number is
    // unknown to a connection if neither list has it. The context check below joins its two lists
    // for the same reason.
    if (!listed(kConn, cmd) && !listed(kS3, cmd)) {
      EXPECT_EQ(ctrl(cmd, 1, nullptr), 0);
    }
    if (!listed(kCtx, cmd) && !listed(kS3Ctx, cmd)) {
      EXPECT_EQ(cctrl(cmd, 1, nullptr), 0);
    }
    if (!listed(kCb, cmd)) {
      EXPECT_EQ(SSL_callback_ctrl(ssl_, cmd, nullptr), 0);
    }
    // SSL_CTX_callback_ctrl answers the message callback itself, although kCbCtx, the method's
    // list, does not have it. Without this exception the loop would expect 0 from a command that
    // works.
    if (!listed(kCbCtx, cmd) && cmd != SSL_CTRL_SET_MSG_CALLBACK) {
      EXPECT_EQ(SSL_CTX_callback_ctrl(ctx_, cmd, nullptr), 0);
    }
    // Calls the method's level directly, where the connection's own commands must be unknown.
    // Going through SSL_ctrl could not show this, as they would be answered before they got there.
    if (!listed(kS3, cmd)) {
      EXPECT_EQ(ssl3_ctrl(ssl_, cmd, 1, nullptr), 0);
    }
    if (!listed(kS3Ctx, cmd)) {
      EXPECT_EQ(ssl3_ctx_ctrl(ctx_, cmd, 1, nullptr), 0);
    }
  }
  // The context's message callback is the switch's own, not the method's.
  EXPECT_EQ(
      ssl3_ctx_callback_ctrl(ctx_, SSL_CTRL_SET_MSG_CALLBACK, reinterpret_cast<void (*)()>(msg_cb)),
      0);
  EXPECT_EQ(ctx_->cert->dh_tmp_cb, nullptr);
  // Objects without a connection and a missing context answer nothing.
  EXPECT_EQ(SSL_ctrl(nullptr, SSL_CTRL_MODE, 1, nullptr), 0);
  EXPECT_EQ(SSL_CTX_ctrl(nullptr, SSL_CTRL_MODE, 1, nullptr), 0);
  EXPECT_EQ(ssl3_ctrl(nullptr, SSL_CTRL_GET_FLAGS, 0, nullptr), 0);
  EXPECT_EQ(SSL_callback_ctrl(nullptr, SSL_CTRL_SET_MSG_CALLBACK, nullptr), 0);
  // The type is changed to make the object look like something other than a connection. It has to
  // be put back before the tear-down, which frees ssl_ as the connection it really is.
  const uint32_t type = ssl_->type;
  ssl_->type = kSslTypeQuicStream;
  EXPECT_EQ(ssl3_ctrl(ssl_, SSL_CTRL_GET_FLAGS, 0, nullptr), 0);
  EXPECT_EQ(tsrl_ssl_ctrl_internal(ssl_, SSL_CTRL_MODE, 0, nullptr, 1), 0);
  ssl_->type = type;
}

}  // namespace

namespace {

// Copies a pointer and length pair into a vector so that a whole list can be compared at once,
// length and order included. A length of 0 gives an empty vector.
std::vector<uint16_t> ids(const uint16_t* p, size_t n) { return {p, p + n}; }

}  // namespace

// The group and signature-scheme commands reach their lists: text and NID forms on both levels,
// the text check of a null context, and the negotiated values read back as NIDs.
TEST_F(SslCtrl, GroupAndSignatureSchemeCommandsReachTheirLists) {
  // With a null context the text is parsed and nothing is stored, so the result just tells whether
  // the text is valid: 1 for known names, 0 for "bogus". The NID form has no such check and gives
  // 0.
  EXPECT_EQ(SSL_CTX_ctrl(nullptr, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("x25519:P-256")),
            1);
  EXPECT_EQ(SSL_CTX_ctrl(nullptr, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("bogus")), 0);
  EXPECT_EQ(
      SSL_CTX_ctrl(nullptr, SSL_CTRL_SET_SIGALGS_LIST, 0, const_cast<char*>("rsa_pss_rsae_sha256")),
      1);
  EXPECT_EQ(SSL_CTX_ctrl(nullptr, SSL_CTRL_SET_CLIENT_SIGALGS_LIST, 0, const_cast<char*>("bogus")),
            0);
  EXPECT_EQ(SSL_CTX_ctrl(nullptr, SSL_CTRL_SET_GROUPS, 0, nullptr), 0);

  // Code points from RFC 8446 section 4.2.7 and 4.2.3.
  EXPECT_EQ(cctrl(SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("P-384:x25519")), 1);
  // The names are stored as code points in the order given, P-384 as 0x0018 before x25519 as
  // 0x001d, so the caller's preference is kept.
  EXPECT_EQ(ids(ctx_->supportedgroups, ctx_->supportedgroups_len),
            (std::vector<uint16_t>{0x0018, 0x001d}));
  const int nids[] = {NID_X9_62_prime256v1, NID_secp521r1};
  // larg counts the NIDs in the array. A negative count is refused below before it could be taken
  // for a size.
  EXPECT_EQ(ctrl(SSL_CTRL_SET_GROUPS, 2, const_cast<int*>(nids)), 1);
  EXPECT_EQ(ids(sc_->ext.supportedgroups, sc_->ext.supportedgroups_len),
            (std::vector<uint16_t>{0x0017, 0x0019}));
  EXPECT_EQ(ctrl(SSL_CTRL_SET_GROUPS, -1, const_cast<int*>(nids)), 0);

  EXPECT_EQ(cctrl(SSL_CTRL_SET_SIGALGS_LIST, 0, const_cast<char*>("ecdsa_secp256r1_sha256")), 1);
  ASSERT_EQ(ctx_->cert->conf_sigalgslen, 1u);
  EXPECT_EQ(ctx_->cert->conf_sigalgs[0], 0x0403);
  const int pairs[] = {NID_sha384, NID_rsassaPss};
  // larg counts ints, not pairs. The two ints, a hash and a key type, make one scheme: SHA-384
  // with RSA-PSS becomes 0x0805, which is why the stored length is 1.
  EXPECT_EQ(ctrl(SSL_CTRL_SET_CLIENT_SIGALGS, 2, const_cast<int*>(pairs)), 1);
  ASSERT_EQ(sc_->cert->client_sigalgslen, 1u);
  EXPECT_EQ(sc_->cert->client_sigalgs[0], 0x0805);

  // Nothing negotiated yet; then a session's key-exchange group and this side's scheme.
  int nid = -1;
  EXPECT_EQ(ctrl(SSL_CTRL_GET_SIGNATURE_NID, 0, &nid), 0);
  sc_->s3.sigalg = tls1_lookup_sigalg(ctx_, 0x0403);
  ASSERT_NE(sc_->s3.sigalg, nullptr);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_SIGNATURE_NID, 0, &nid), 1);
  // The command reports the hash of the scheme, so 0x0403, ECDSA on P-256 with SHA-256, reads back
  // as NID_sha256.
  EXPECT_EQ(nid, NID_sha256);
  // This side's scheme and the peer's are separate. Setting the first leaves the second without an
  // answer.
  EXPECT_EQ(ctrl(SSL_CTRL_GET_PEER_SIGNATURE_NID, 0, &nid), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_NEGOTIATED_GROUP), 0);  // no session
  sc_->session = SSL_SESSION_new();
  ASSERT_NE(sc_->session, nullptr);
  sc_->session->kex_group = 0x001d;
  EXPECT_EQ(ctrl(SSL_CTRL_GET_NEGOTIATED_GROUP), NID_X25519);
  sc_->session->kex_group = 0x1234;  // not in the table
  // A group without a NID comes back as its code point with 0x1000000 added: 0x1234 becomes
  // 0x1001234. The caller can tell it from a real NID and still recover the number.
  EXPECT_EQ(ctrl(SSL_CTRL_GET_NEGOTIATED_GROUP), 0x1001234);
}

// The chain commands work on the current slot's chain: a referenced certificate is added, a
// taken-over stack replaces the chain, and a build from the store fills it.
TEST_F(SslCtrl, ChainCommandsReachTheCurrentSlot) {
  const std::string dir = std::string(TESSREL_SOURCE_DIR) + "/test/ssl_cert/data/";
  // Loading the certificate makes its slot the current one. The chain commands below work on
  // ctx_->cert->key, so this has to come first.
  ASSERT_EQ(SSL_CTX_use_certificate_file(ctx_, (dir + "rsa.pem").c_str(), SSL_FILETYPE_PEM), 1);
  BIO* in = BIO_new_file((dir + "inter.pem").c_str(), "r");
  ASSERT_NE(in, nullptr);
  X509* inter = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(inter, nullptr);
  EXPECT_EQ(cctrl(SSL_CTRL_CHAIN_CERT, 1, inter), 1);  // referenced: still ours
  ASSERT_NE(ctx_->cert->key->chain, nullptr);
  EXPECT_EQ(TESSREL_sk_num(ctx_->cert->key->chain), 1);
  // The chain holds the very same object, not a copy. The test gives up its own reference next,
  // and the chain's reference keeps the certificate alive.
  EXPECT_EQ(TESSREL_sk_value(ctx_->cert->key->chain, 0), inter);
  X509_free(inter);
  // A null stack frees the chain with the reference it held, so the certificate's last reference
  // goes here.
  EXPECT_EQ(cctrl(SSL_CTRL_CHAIN, 0, nullptr), 1);  // an empty chain
  EXPECT_EQ(ctx_->cert->key->chain, nullptr);
}
