// A failed handshake's errors carry the file, line and function that raised them: the state
// machine's fatal errors, those of the record layer, and those a local failure helper raises
// for the function it serves.
#include <gtest/gtest.h>

#include <string>

#include "conn_pair.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace tsrl::test {
namespace {

struct Raised {
  unsigned long code = 0;
  std::string file;
  int line = 0;
  std::string func;
};

// The oldest queued error.
Raised oldest() {
  const char *file = nullptr, *func = nullptr;
  Raised r;
  r.code = ERR_peek_error_all(&file, &r.line, &func, nullptr, nullptr);
  r.file = file != nullptr ? file : "";
  r.func = func != nullptr ? func : "";
  return r;
}

void expect_raised(const Raised& r, int reason, const char* file, const char* func) {
  EXPECT_EQ(ERR_GET_LIB(r.code), ERR_LIB_SSL);
  EXPECT_EQ(ERR_GET_REASON(r.code), reason);
  EXPECT_TRUE(r.file.ends_with(file)) << r.file;
  EXPECT_GT(r.line, 0);
  EXPECT_EQ(r.func, func);
}

using ErrorLocation = ConnPair;

TEST_F(ErrorLocation, VersionMismatchNamesTheFailingFunctionOnBothSides) {
  ASSERT_EQ(SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_3_VERSION, nullptr), 1);
  ASSERT_EQ(SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
  connect_objects();

  int r = SSL_do_handshake(client_);
  ASSERT_EQ(SSL_get_error(client_, r), SSL_ERROR_WANT_READ);
  // The server's version choice fails inside its ClientHello processing, through the local
  // helper that raises for it.
  r = SSL_do_handshake(server_);
  ASSERT_EQ(SSL_get_error(server_, r), SSL_ERROR_SSL);
  expect_raised(oldest(), SSL_R_UNSUPPORTED_PROTOCOL, "ssl/statem/statem_srvr_hello.cc",
                "early_post_process");

  // The client reads the protocol_version alert (70): reason 1070, "tlsv1 alert protocol
  // version".
  r = SSL_do_handshake(client_);
  ASSERT_EQ(SSL_get_error(client_, r), SSL_ERROR_SSL);
  expect_raised(oldest(), 1070, "ssl/record/rec_layer_io.cc", "ssl3_read_bytes");
}

TEST_F(ErrorLocation, RecordLayerFailureNamesTheFailingFunction) {
  connect_objects();
  // A plain-text request where a ClientHello should be; the pair's other end writes it.
  BIO* peer = SSL_get_rbio(client_);
  static const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(BIO_write(peer, kRequest, sizeof kRequest - 1), static_cast<int>(sizeof kRequest - 1));
  const int r = SSL_do_handshake(server_);
  ASSERT_EQ(SSL_get_error(server_, r), SSL_ERROR_SSL);
  expect_raised(oldest(), SSL_R_HTTP_REQUEST, "ssl/record/methods/tls_read.cc",
                "tls_validate_record_header");
}

}  // namespace
}  // namespace tsrl::test
