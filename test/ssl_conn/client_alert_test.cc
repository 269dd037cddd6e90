// A TLS 1.3 client that refuses the server's certificate sends its alert under its handshake
// keys, as a record of outer type application_data (RFC 8446 section 6), whether or not it
// keeps its own write side plain until its second flight (the middlebox option), and the
// server reads the alert and reports it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "conn_pair.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509_vfy.h"

namespace {

constexpr int kRecordHeader = 256;
constexpr int kAlert = 21;
constexpr int kApplicationData = 23;
// Reasons of a received fatal alert: this offset plus the description.
constexpr int kAlertReasonOffset = 1000;

// What an end wrote or read, in order: the outer type of each record header, and each alert.
struct Event {
  bool written;
  int content_type;
  int value;  // the header's outer type, or the alert's description
};

void record(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  const auto* b = static_cast<const unsigned char*>(buf);
  if ((content_type == kRecordHeader && len >= 1) || (content_type == kAlert && len == 2))
    static_cast<std::vector<Event>*>(arg)->push_back(
        {write_p != 0, content_type, content_type == kAlert ? b[1] : b[0]});
}

// The outer type of the record that carried the alert: the last header before it on that end.
int alert_record_type(const std::vector<Event>& events, bool written, int* alert) {
  int type = -1;
  for (const Event& e : events) {
    if (e.written != written) continue;
    if (e.content_type == kRecordHeader) type = e.value;
    if (e.content_type == kAlert) {
      *alert = e.value;
      return type;
    }
  }
  return -1;
}

class ClientAlerts : public tsrl::test::ConnPair {
 protected:
  void SetUp() override {
    ConnPair::SetUp();
    max_version(TLS1_3_VERSION);
  }
};

TEST_F(ClientAlerts, ARefusedCertificateIsAlertedUnderTheHandshakeKeys) {
  // A client context that trusts no root.
  SSL_CTX* bare = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(bare, nullptr);
  SSL_CTX_set_verify(bare, SSL_VERIFY_PEER, nullptr);
  ASSERT_EQ(SSL_CTX_set_max_proto_version(bare, TLS1_3_VERSION), 1);
  struct Case {
    const char* name;
    SSL_CTX* client_ctx;  // null: the fixture's, which trusts the server's root
    std::function<void(SSL*)> setup;
    int alert;  // the alert of the verification error
  };
  const Case cases[] = {
      {"wrong name", nullptr, [](SSL* c) { ASSERT_EQ(SSL_set1_host(c, "other.test"), 1); }, 42},
      {"untrusted", bare, [](SSL*) {}, 48},
      // 1971: before the certificate's validity.
      {"not yet valid", nullptr,
       [](SSL* c) { X509_VERIFY_PARAM_set_time(SSL_get0_param(c), 365 * 86400); }, 42},
  };
  for (const Case& c : cases) {
    for (bool middlebox : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (middlebox ? ", middlebox option" : ""));
      SSL_CTX* keep = cctx_;
      if (c.client_ctx != nullptr) cctx_ = c.client_ctx;
      connect_objects();
      cctx_ = keep;
      ASSERT_FALSE(HasFatalFailure());
      c.setup(client_);
      if (middlebox)
        SSL_set_options(client_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
      else
        SSL_clear_options(client_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
      std::vector<Event> client_events, server_events;
      SSL_set_msg_callback(client_, record);
      SSL_ctrl(client_, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &client_events);
      SSL_set_msg_callback(server_, record);
      SSL_ctrl(server_, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &server_events);

      ASSERT_FALSE(handshake());
      ASSERT_EQ(SSL_get_error(client_, -1), SSL_ERROR_SSL);
      ERR_clear_error();
      // The server reads the alert.
      EXPECT_LE(SSL_do_handshake(server_), 0);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), kAlertReasonOffset + c.alert);

      int sent = -1;
      int received = -1;
      EXPECT_EQ(alert_record_type(client_events, true, &sent), kApplicationData);
      EXPECT_EQ(sent, c.alert);
      EXPECT_EQ(alert_record_type(server_events, false, &received), kApplicationData);
      EXPECT_EQ(received, c.alert);
      ERR_clear_error();
    }
  }
  SSL_CTX_free(bare);
}

}  // namespace
