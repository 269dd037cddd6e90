// The context-level control switch: the shared fields it reads and writes, its refusals, the
// version bounds and the message callback.
#include <gtest/gtest.h>

#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/ssl.h"

namespace {

// Each test starts from a new TLS_method() context and sends it control commands, checking both
// the returned value and what was stored, by a get command or by reading the field. State carries
// over from call to call within a test, so the order of calls matters and several row tables are
// sequences of steps, not independent cases. Contexts of other methods are made locally where the
// result depends on the method.
class SslCtxCtrl : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    SSL_CTX_free(ctx_);
    tsrl::test::OpenerTest::TearDown();
  }
  // The meaning of the result depends on the command: a stored value, the old value, a new bit
  // mask, or 1 and 0 for accepted and refused. The defaults let a get command be sent by its
  // number alone.
  long ctrl(int cmd, long larg = 0, void* parg = nullptr) {
    return SSL_CTX_ctrl(ctx_, cmd, larg, parg);
  }
  SSL_CTX* ctx_ = nullptr;
};

TEST_F(SslCtxCtrl, TheDefaultsReadBack) {
  EXPECT_EQ(ctrl(SSL_CTRL_GET_SESS_CACHE_SIZE), 20480);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_SESS_CACHE_MODE), 2);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_MAX_CERT_LIST), 102400);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_READ_AHEAD), 0);
  // The mode command adds bits and returns the resulting mask, so adding 0 reads the mode without
  // changing it.
  EXPECT_EQ(ctrl(SSL_CTRL_MODE, 0), 4);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_MIN_PROTO_VERSION), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_MAX_PROTO_VERSION), 0);
  // Relies on the statistics commands in this range having consecutive numbers.
  for (int cmd = SSL_CTRL_SESS_CONNECT; cmd <= SSL_CTRL_SESS_CACHE_FULL; ++cmd)
    EXPECT_EQ(ctrl(cmd), 0) << cmd;
}

TEST_F(SslCtxCtrl, EachStatisticsCommandReadsItsCounter) {
  // Every counter gets a different value, so a command that reads its neighbour's counter fails.
  // The values follow the field order of ssl_ctx_stats, and reordering those fields would break
  // the rows below.
  ctx_->stats = ssl_ctx_stats{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  struct Row {
    int cmd;
    long value;
  };
  const Row rows[] = {
      {SSL_CTRL_SESS_CONNECT, 1},
      {SSL_CTRL_SESS_CONNECT_RENEGOTIATE, 2},
      {SSL_CTRL_SESS_CONNECT_GOOD, 3},
      {SSL_CTRL_SESS_ACCEPT, 4},
      {SSL_CTRL_SESS_ACCEPT_RENEGOTIATE, 5},
      {SSL_CTRL_SESS_ACCEPT_GOOD, 6},
      {SSL_CTRL_SESS_MISSES, 7},
      {SSL_CTRL_SESS_TIMEOUTS, 8},
      {SSL_CTRL_SESS_CACHE_FULL, 9},
      {SSL_CTRL_SESS_HIT, 10},
      {SSL_CTRL_SESS_CB_HIT, 11},
  };
  for (const Row& r : rows) EXPECT_EQ(ctrl(r.cmd), r.value) << r.cmd;
}

TEST_F(SslCtxCtrl, SettersGiveTheOldValueAndRefuseNegativeSizes) {
  EXPECT_EQ(ctrl(SSL_CTRL_SET_SESS_CACHE_SIZE, 10), 20480);
  // A refused size returns 0, not the old value, and leaves the stored 10 alone, as the next read
  // shows.
  EXPECT_EQ(ctrl(SSL_CTRL_SET_SESS_CACHE_SIZE, -1), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_SESS_CACHE_SIZE), 10);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_SESS_CACHE_MODE, 0x303), 2);  // not checked
  EXPECT_EQ(ctrl(SSL_CTRL_GET_SESS_CACHE_MODE), 0x303);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_MAX_CERT_LIST, 100), 102400);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_MAX_CERT_LIST, -5), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_GET_MAX_CERT_LIST), 100);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_READ_AHEAD, 1), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_READ_AHEAD, 0), 1);
  // Unlike the size setters, the mode commands return the new mask: 4 | 1 = 5, and clearing 4 from
  // that leaves 1.
  EXPECT_EQ(ctrl(SSL_CTRL_MODE, 0x1), 5);
  EXPECT_EQ(ctrl(SSL_CTRL_CLEAR_MODE, 0x4), 1);
  int arg = 0;
  EXPECT_EQ(ctrl(SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &arg), 1);
  EXPECT_EQ(ctx_->msg_callback_arg, &arg);
  EXPECT_EQ(ctrl(SSL_CTRL_SESS_NUMBER), 0);
}

TEST_F(SslCtxCtrl, RecordSizesAndPipelines) {
  struct Row {
    int cmd;
    long larg;
    long result;
    // Both values as they stand after the call, so a refused row repeats the pair of the row
    // before it.
    size_t max_send, split;
  };
  // The rows run in order on one context. A send fragment is accepted from 512 to 16384, and a
  // split from 1 up to the current send fragment. Lowering the maximum to 512 pulls the split from
  // 1000 down to 512, and raising it again to 16384 does not bring the old split back.
  const Row rows[] = {
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 511, 0, 16384, 16384},
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 16385, 0, 16384, 16384},
      {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, 1000, 1, 16384, 1000},
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 4096, 1, 4096, 1000},  // the split stays below
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 512, 1, 512, 512},     // and is lowered
      {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, 0, 0, 512, 512},
      {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, 513, 0, 512, 512},
      {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, -1, 0, 512, 512},  // unsigned: far above
      {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 16384, 1, 16384, 512},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ctrl(r.cmd, r.larg), r.result) << r.cmd << " " << r.larg;
    EXPECT_EQ(ctx_->max_send_fragment, r.max_send) << r.cmd << " " << r.larg;
    EXPECT_EQ(ctx_->split_send_fragment, r.split) << r.cmd << " " << r.larg;
  }
  // The accepted range ends at 32, and 0 is refused rather than taken as a reset.
  EXPECT_EQ(ctrl(SSL_CTRL_SET_MAX_PIPELINES, 0), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_MAX_PIPELINES, 33), 0);
  EXPECT_EQ(ctrl(SSL_CTRL_SET_MAX_PIPELINES, 32), 1);
  EXPECT_EQ(ctx_->max_pipelines, 32u);
}

TEST_F(SslCtxCtrl, VersionBounds) {
  struct Row {
    int cmd;
    long version;
    long result;
    // The bounds expected after the call; 0 means that no bound is set.
    int min, max;
  };
  // Order matters here too. Setting 0 removes one bound and keeps the other, so the minimum is
  // cleared while the maximum stays at TLS 1.3. Both have to be cleared before the last row, since
  // a DTLS value is refused while a TLS bound is set, as the fourth row shows.
  const Row rows[] = {
      {SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, 1, TLS1_2_VERSION, 0},
      {SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_3_VERSION, 1, TLS1_2_VERSION, TLS1_3_VERSION},
      {SSL_CTRL_SET_MAX_PROTO_VERSION, 0x0305, 0, TLS1_2_VERSION, TLS1_3_VERSION},
      {SSL_CTRL_SET_MAX_PROTO_VERSION, DTLS1_2_VERSION, 0, TLS1_2_VERSION, TLS1_3_VERSION},
      {SSL_CTRL_SET_MIN_PROTO_VERSION, 0x0200, 0, TLS1_2_VERSION, TLS1_3_VERSION},
      {SSL_CTRL_SET_MIN_PROTO_VERSION, 0, 1, 0, TLS1_3_VERSION},
      {SSL_CTRL_SET_MAX_PROTO_VERSION, 0, 1, 0, 0},
      // A DTLS value passes the pair check with no TLS bound set, but a TLS method keeps
      // nothing of it.
      {SSL_CTRL_SET_MIN_PROTO_VERSION, DTLS1_VERSION, 1, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ctrl(r.cmd, r.version), r.result) << r.cmd << " " << std::hex << r.version;
    EXPECT_EQ(ctrl(SSL_CTRL_GET_MIN_PROTO_VERSION), r.min) << std::hex << r.version;
    EXPECT_EQ(ctrl(SSL_CTRL_GET_MAX_PROTO_VERSION), r.max) << std::hex << r.version;
  }
  // A fixed-version context accepts a bound and stores nothing.
  SSL_CTX* fixed = SSL_CTX_new(TLSv1_method());
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(SSL_CTX_ctrl(fixed, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
  EXPECT_EQ(fixed->min_proto_version, 0);
  SSL_CTX_free(fixed);
  // A DTLS context stores DTLS bounds.
  SSL_CTX* dtls = SSL_CTX_new(DTLS_method());
  ASSERT_NE(dtls, nullptr);
  EXPECT_EQ(SSL_CTX_ctrl(dtls, SSL_CTRL_SET_MAX_PROTO_VERSION, DTLS1_2_VERSION, nullptr), 1);
  EXPECT_EQ(dtls->max_proto_version, DTLS1_2_VERSION);
  // A TLS number is refused here, where the context already holds a DTLS maximum.
  EXPECT_EQ(SSL_CTX_ctrl(dtls, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr), 0);
  // Only defined DTLS numbers are bounds: 0xFEFE lies between DTLS 1.2 and 1.0 but names none,
  // and the value just below DTLS 1.2 is none either; the stored bound stays.
  for (const int v : {0xFEFE, 0xFEFC, 0xFF00, 0x0101}) {
    EXPECT_EQ(SSL_CTX_ctrl(dtls, SSL_CTRL_SET_MAX_PROTO_VERSION, v, nullptr), 0) << std::hex << v;
    EXPECT_EQ(dtls->max_proto_version, DTLS1_2_VERSION) << std::hex << v;
  }
  for (const int v : {DTLS1_VERSION, DTLS1_2_VERSION, DTLS1_BAD_VER}) {
    // The maximum is still DTLS 1.2 throughout this loop. DTLS1_VERSION, 0xFEFF, is numerically
    // above 0xFEFD but is the older version, so it is a valid minimum; an equal minimum and
    // maximum is accepted as well.
    EXPECT_EQ(SSL_CTX_ctrl(dtls, SSL_CTRL_SET_MIN_PROTO_VERSION, v, nullptr), 1) << std::hex << v;
    EXPECT_EQ(dtls->min_proto_version, v);
  }
  SSL_CTX_free(dtls);
}

// Never called here; the tests only compare its address.
void msg_cb(int, int, int, const void*, size_t, SSL*, void*) {}

TEST_F(SslCtxCtrl, NullContextsUnknownCommandsAndTheMessageCallback) {
  EXPECT_EQ(SSL_CTX_ctrl(nullptr, SSL_CTRL_GET_SESS_CACHE_SIZE, 0, nullptr), 0);
  EXPECT_EQ(ctrl(9999), 0);
  // The callback control takes one generic function pointer type, so the callback is cast on the
  // way in and must be stored under its real type again, which the next check compares.
  EXPECT_EQ(
      SSL_CTX_callback_ctrl(ctx_, SSL_CTRL_SET_MSG_CALLBACK, reinterpret_cast<void (*)()>(&msg_cb)),
      1);
  EXPECT_EQ(ctx_->msg_callback, &msg_cb);
  EXPECT_EQ(SSL_CTX_callback_ctrl(ctx_, 9999, nullptr), 0);
  // Created after the callback was set, because the connection is expected to take it over from
  // its context.
  SSL* ssl = SSL_new(ctx_);
  ASSERT_NE(ssl, nullptr);
  EXPECT_EQ(tsrl_ssl_connection(ssl)->msg_callback, &msg_cb);
  SSL_free(ssl);
}

}  // namespace
