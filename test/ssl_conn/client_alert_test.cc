// A TLS 1.3 client that refuses the server's certificate sends its alert under its handshake
// keys, as a record of outer type application_data (RFC 8446 section 6), whether or not it
// keeps its own write side plain until its second flight (the middlebox option), and the
// server reads the alert and reports it. A client that sent early data protects its alert with
// the keys the server reads it under (RFC 8446 section 4.2.10): the early keys while the server
// reads accepted early data, the handshake keys once the server has not accepted it (a ticket
// it no longer takes, early data refused, a HelloRetryRequest first, the client's second PSK
// taken), as such a server skips what does not open under them; both, early keys first, while
// the client cannot tell yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "conn_pair.h"
#include "support/bio_test_util.h"
#include "support/external_psk.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::bio::drain;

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

// What both ends of a pair write and read from its attachment on.
struct Recorder {
  std::vector<Event> client, server;
  void attach(SSL* c, SSL* s) {
    SSL_set_msg_callback(c, record);
    SSL_ctrl(c, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &client);
    SSL_set_msg_callback(s, record);
    SSL_ctrl(s, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &server);
  }
  // The client wrote the alert, and the server read it, in a protected record.
  void expect_protected_alert(int alert) const {
    int sent = -1;
    int received = -1;
    EXPECT_EQ(alert_record_type(client, true, &sent), kApplicationData);
    EXPECT_EQ(sent, alert);
    EXPECT_EQ(alert_record_type(server, false, &received), kApplicationData);
    EXPECT_EQ(received, alert);
  }
};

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
      Recorder seen;
      seen.attach(client_, server_);

      ASSERT_FALSE(handshake());
      ASSERT_EQ(SSL_get_error(client_, -1), SSL_ERROR_SSL);
      ERR_clear_error();
      // The server reads the alert.
      EXPECT_LE(SSL_do_handshake(server_), 0);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), kAlertReasonOffset + c.alert);

      seen.expect_protected_alert(c.alert);
      ERR_clear_error();
    }
  }
  SSL_CTX_free(bare);
}

constexpr int kBadRecordMac = 20;
constexpr int kBadCertificate = 42;
constexpr int kIllegalParameter = 47;
constexpr char kEarly[] = "early words";
// What SSL_get_early_data_status answers.
constexpr int kEarlyRejected = 1;
constexpr int kEarlyAccepted = 2;

void put(BIO* b, const std::string& data) {
  if (data.empty()) return;
  ASSERT_EQ(BIO_write(b, data.data(), static_cast<int>(data.size())),
            static_cast<int>(data.size()));
}

// A record of a flight, the first protected one (the EncryptedExtensions) or the last, with one
// bit of its last byte (the AEAD tag's) turned.
void spoil_record(std::string& flight, bool first_protected) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(flight[at]); };
  size_t chosen = flight.size();
  for (size_t at = 0; at + 5 <= flight.size(); at += 5 + (byte(at + 3) << 8 | byte(at + 4))) {
    if (!first_protected || (chosen == flight.size() && byte(at) == 23)) chosen = at;
  }
  ASSERT_LT(chosen, flight.size());
  ASSERT_EQ(byte(chosen), 23);  // a protected record
  const size_t end = chosen + 5 + (byte(chosen + 3) << 8 | byte(chosen + 4));
  ASSERT_LE(end, flight.size());
  ASSERT_GE(end - chosen, 5u + 17u);
  flight[end - 1] = static_cast<char>(byte(end - 1) ^ 0x01);
}

// The server's ALPN callback: the protocol its argument names, when the client offers it.
int pick_protocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                  unsigned inlen, void* arg) {
  const std::string& want = *static_cast<const std::string*>(arg);
  for (unsigned at = 0; at < inlen; at += 1u + in[at]) {
    if (std::string(reinterpret_cast<const char*>(in + at + 1), in[at]) == want) {
      *out = in + at + 1;
      *outlen = in[at];
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}
constexpr unsigned char kProtocols[] = {1, 'a', 1, 'b'};

// An extension our client sends in its ClientHello and takes in no answer: the server's
// EncryptedExtensions carry it back, empty, when its argument says so, and the client refuses
// them before it reads their early_data extension.
constexpr unsigned kHelloOnlyExt = 1000;
int answer_hello_only_ext(SSL*, unsigned, unsigned, const unsigned char** out, size_t* outlen,
                          X509*, size_t, int*, void* arg) {
  *out = nullptr;
  *outlen = 0;
  return *static_cast<const bool*>(arg) ? 1 : 0;
}
void answer_in_encrypted_extensions(SSL_CTX* sctx, bool* when) {
  ASSERT_EQ(SSL_CTX_add_custom_ext(sctx, kHelloOnlyExt,
                                   SSL_EXT_CLIENT_HELLO | SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS,
                                   answer_hello_only_ext, nullptr, when, nullptr, nullptr),
            1);
}

class EarlyDataAlerts : public tsrl::test::ConnPair {
 protected:
  void SetUp() override {
    ConnPair::SetUp();
    max_version(TLS1_3_VERSION);
    ASSERT_EQ(SSL_CTX_set_max_early_data(sctx_, 1024), 1);
    // The external PSK's suite leads, so that a server may select that PSK.
    ASSERT_EQ(SSL_CTX_set_ciphersuites(cctx_, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"), 1);
    ASSERT_EQ(SSL_CTX_set_alpn_protos(cctx_, kProtocols, sizeof(kProtocols)), 0);
    SSL_CTX_set_alpn_select_cb(sctx_, pick_protocol, &protocol_);
    ASSERT_EQ(SSL_CTX_add_custom_ext(cctx_, kHelloOnlyExt, SSL_EXT_CLIENT_HELLO, nullptr, nullptr,
                                     nullptr, nullptr, nullptr),
              1);
    ASSERT_NO_FATAL_FAILURE(answer_in_encrypted_extensions(sctx_, &answer_ext_));
  }
  void TearDown() override {
    SSL_SESSION_free(session_);
    SSL_CTX_free(fresh_sctx_);
    ConnPair::TearDown();
  }
  // Client and server of these contexts over memory streams that the test carries.
  void make_objects(SSL_CTX* sctx) {
    drop();
    server_ = SSL_new(sctx);
    client_ = SSL_new(cctx_);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(client_, nullptr);
    c_in_ = BIO_new(BIO_s_mem());
    c_out_ = BIO_new(BIO_s_mem());
    s_in_ = BIO_new(BIO_s_mem());
    s_out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(client_, c_in_, c_out_);
    SSL_set_bio(server_, s_in_, s_out_);
    SSL_set_accept_state(server_);
    SSL_set_connect_state(client_);
    ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
  }
  // A full handshake whose ticket, which allows early data, the client keeps.
  void first_session() {
    SSL_SESSION_free(session_);
    session_ = nullptr;
    ASSERT_NO_FATAL_FAILURE(make_objects(sctx_));
    bool cdone = false, sdone = false;
    for (int i = 0; i < 20 && !(cdone && sdone); ++i) {
      if (!cdone) cdone = SSL_do_handshake(client_) == 1;
      ASSERT_NO_FATAL_FAILURE(put(s_in_, drain(c_out_)));
      if (!sdone) sdone = SSL_do_handshake(server_) == 1;
      ASSERT_NO_FATAL_FAILURE(put(c_in_, drain(s_out_)));
    }
    ASSERT_TRUE(cdone && sdone) << errors();
    char c;
    EXPECT_EQ(SSL_read(client_, &c, 1), -1);
    session_ = SSL_get1_session(client_);
    ASSERT_NE(session_, nullptr);
    ASSERT_GT(SSL_SESSION_get_max_early_data(session_), 0u);
    (void)SSL_shutdown(client_);
    (void)SSL_shutdown(server_);
  }
  // A server context like the first one, with ticket keys of its own: it takes no ticket of
  // the first.
  SSL_CTX* fresh_server_context() {
    SSL_CTX_free(fresh_sctx_);
    fresh_sctx_ = SSL_CTX_new(TLS_server_method());
    EXPECT_NE(fresh_sctx_, nullptr);
    if (fresh_sctx_ == nullptr) return nullptr;
    use_identity(fresh_sctx_, "server_ec.pem", "server_ec.key");
    EXPECT_EQ(SSL_CTX_set_max_early_data(fresh_sctx_, 1024), 1);
    EXPECT_EQ(SSL_CTX_ctrl(fresh_sctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_3_VERSION, nullptr),
              1);
    answer_in_encrypted_extensions(fresh_sctx_, &answer_ext_);
    return fresh_sctx_;
  }
  // One step of the server: it reads early data (and so would accept it) until it is told
  // there is no more, or only shakes hands. False when it failed.
  bool server_step(bool reads_early) {
    ERR_clear_error();
    char buf[64];
    size_t n = 0;
    while (reads_early && !early_finished_) {
      const int r = SSL_read_early_data(server_, buf, sizeof(buf), &n);
      if (r == SSL_READ_EARLY_DATA_SUCCESS) {
        early_read_.append(buf, n);
      } else if (r == SSL_READ_EARLY_DATA_FINISH) {
        early_finished_ = true;
      } else {
        return SSL_get_error(server_, -1) == SSL_ERROR_WANT_READ;
      }
    }
    const int r = SSL_do_handshake(server_);
    return r == 1 || SSL_get_error(server_, r) == SSL_ERROR_WANT_READ;
  }

  SSL_SESSION* session_ = nullptr;
  SSL_CTX* fresh_sctx_ = nullptr;
  BIO *c_in_ = nullptr, *c_out_ = nullptr, *s_in_ = nullptr, *s_out_ = nullptr;
  std::string early_read_;
  bool early_finished_ = false;
  std::string protocol_ = "a";  // what the server of sctx_ selects
  bool answer_ext_ = false;     // the servers answer the hello-only extension
};

TEST_F(EarlyDataAlerts, TheServerReadsTheAlertOfAClientThatSentEarlyData) {
  enum class Server {
    kTicket,       // the one that issued the ticket
    kFresh,        // one that takes no ticket of it: a full handshake
    kExternalPsk,  // a fresh one that knows the client's external PSK, its second identity
  };
  enum class Fault {
    kWrongName,            // the server's certificate refused
    kLastRecord,           // the server's last record spoilt
    kEncryptedExtensions,  // the first record after the ServerHello spoilt
    kEeRefused,            // the EncryptedExtensions carry an extension the client refuses
  };
  struct Case {
    const char* name;
    Server server;
    bool server_reads_early;
    bool hello_retry;      // the server wants a key share of another group
    const char* protocol;  // what the ticket's server selects this time (the ticket's is "a")
    Fault fault;
    bool early_accepted;  // the server reads the early data
  };
  constexpr Fault kName = Fault::kWrongName, kLast = Fault::kLastRecord,
                  kEe = Fault::kEncryptedExtensions, kRefused = Fault::kEeRefused;
  const Case cases[] = {
      {"a ticket the server no longer takes, a certificate refused", Server::kFresh, false, false,
       "a", kName, false},
      {"a new server that would read early data, a certificate refused", Server::kFresh, true,
       false, "a", kName, false},
      {"the ticket taken, early data refused, a spoilt record", Server::kTicket, false, false, "a",
       kLast, false},
      {"a HelloRetryRequest, a certificate refused", Server::kFresh, false, true, "a", kName,
       false},
      {"the ticket taken after a HelloRetryRequest, a spoilt record", Server::kTicket, true, true,
       "a", kLast, false},
      // The server reads early data until our EndOfEarlyData: the alert is early data to it.
      {"early data accepted, a spoilt record", Server::kTicket, true, false, "a", kLast, true},
      {"another protocol selected, a spoilt record", Server::kTicket, true, false, "b", kLast,
       false},
      // Raised before the server's answer is known, the alert goes under the early keys and
      // again under the handshake keys, unless the ServerHello tells already that the server
      // skips early data (no ticket taken, the second PSK taken) or reads none (a second hello).
      {"a ticket the server no longer takes, the EncryptedExtensions spoilt", Server::kFresh, false,
       false, "a", kEe, false},
      {"the ticket taken, early data refused, the EncryptedExtensions spoilt", Server::kTicket,
       false, false, "a", kEe, false},
      {"the ticket taken after a HelloRetryRequest, the EncryptedExtensions spoilt",
       Server::kTicket, true, true, "a", kEe, false},
      {"early data accepted, the EncryptedExtensions spoilt", Server::kTicket, true, false, "a",
       kEe, true},
      {"the client's second PSK taken, the EncryptedExtensions spoilt", Server::kExternalPsk, true,
       false, "a", kEe, false},
      {"another protocol selected, the EncryptedExtensions spoilt", Server::kTicket, true, false,
       "b", kEe, false},
      // Refused before their early_data extension is read, the EncryptedExtensions leave the
      // client as unsure as a spoilt record.
      {"a ticket the server no longer takes, the EncryptedExtensions refused", Server::kFresh,
       false, false, "a", kRefused, false},
      {"the ticket taken, early data refused, the EncryptedExtensions refused", Server::kTicket,
       false, false, "a", kRefused, false},
      {"the ticket taken after a HelloRetryRequest, the EncryptedExtensions refused",
       Server::kTicket, true, true, "a", kRefused, false},
      {"early data accepted, the EncryptedExtensions refused", Server::kTicket, true, false, "a",
       kRefused, true},
      {"the client's second PSK taken, the EncryptedExtensions refused", Server::kExternalPsk, true,
       false, "a", kRefused, false},
      {"another protocol selected, the EncryptedExtensions refused", Server::kTicket, true, false,
       "b", kRefused, false},
  };
  for (const Case& c : cases) {
    for (bool middlebox : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (middlebox ? ", middlebox option" : ""));
      // A session a failed handshake used is out of use: each case has one of its own.
      protocol_ = "a";
      answer_ext_ = false;
      ASSERT_NO_FATAL_FAILURE(first_session());
      protocol_ = c.protocol;
      answer_ext_ = c.fault == kRefused;
      early_read_.clear();
      early_finished_ = false;
      SSL_CTX* sctx = sctx_;
      if (c.server != Server::kTicket) sctx = fresh_server_context();
      if (c.server == Server::kExternalPsk)
        SSL_CTX_set_psk_server_callback(sctx, tsrl::test::external_psk_server);
      ASSERT_NO_FATAL_FAILURE(make_objects(sctx));
      ASSERT_EQ(SSL_set_session(client_, session_), 1);
      // The ticket first, the external PSK second.
      if (c.server == Server::kExternalPsk)
        SSL_set_psk_client_callback(client_, tsrl::test::external_psk_client);
      if (middlebox)
        SSL_set_options(client_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
      else
        SSL_clear_options(client_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
      if (c.fault == kName) {
        ASSERT_EQ(SSL_set1_host(client_, "other.test"), 1);
      }
      // Our client's key share is X25519's.
      if (c.hello_retry) {
        ASSERT_EQ(SSL_ctrl(server_, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("P-256")), 1);
      }
      Recorder seen;
      seen.attach(client_, server_);

      size_t written = 0;
      ASSERT_EQ(SSL_write_early_data(client_, kEarly, sizeof(kEarly) - 1, &written), 1) << errors();
      ASSERT_NO_FATAL_FAILURE(put(s_in_, drain(c_out_)));
      ASSERT_TRUE(server_step(c.server_reads_early)) << errors();
      std::string flight = drain(s_out_);
      if (c.hello_retry) {
        // The second ClientHello, and the server's flight for it.
        ASSERT_NO_FATAL_FAILURE(put(c_in_, flight));
        EXPECT_LE(SSL_do_handshake(client_), 0);
        ASSERT_NO_FATAL_FAILURE(put(s_in_, drain(c_out_)));
        ASSERT_TRUE(server_step(c.server_reads_early)) << errors();
        flight = drain(s_out_);
      }
      if (c.fault == kLast || c.fault == kEe) {
        ASSERT_NO_FATAL_FAILURE(spoil_record(flight, c.fault == kEe));
      }
      ASSERT_NO_FATAL_FAILURE(put(c_in_, flight));
      ERR_clear_error();
      const size_t before_alert = seen.client.size();
      ASSERT_LE(SSL_do_handshake(client_), 0);
      ASSERT_EQ(SSL_get_error(client_, -1), SSL_ERROR_SSL);
      // Before the server's answer is known the alert goes under both keys; else once.
      const bool undecided =
          (c.fault == kEe || c.fault == kRefused) && c.server == Server::kTicket && !c.hello_retry;
      EXPECT_EQ(
          std::count_if(
              seen.client.begin() + static_cast<std::ptrdiff_t>(before_alert), seen.client.end(),
              [](const Event& e) { return e.written && e.content_type == kRecordHeader; }),
          undecided ? 2 : 1);
      EXPECT_EQ(SSL_session_reused(client_), c.server == Server::kFresh ? 0 : 1);
      // Only the EncryptedExtensions tell the client that its early data was accepted.
      EXPECT_EQ(SSL_get_early_data_status(client_),
                c.early_accepted && (c.fault == kName || c.fault == kLast) ? kEarlyAccepted
                                                                           : kEarlyRejected);
      ERR_clear_error();

      // The server reads the client's alert.
      const int alert = c.fault == kName      ? kBadCertificate
                        : c.fault == kRefused ? kIllegalParameter
                                              : kBadRecordMac;
      ASSERT_NO_FATAL_FAILURE(put(s_in_, drain(c_out_)));
      EXPECT_FALSE(server_step(c.server_reads_early));
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), kAlertReasonOffset + alert) << errors();
      EXPECT_EQ(early_read_, c.early_accepted ? kEarly : "");
      ERR_clear_error();
      // Protected, whichever the keys.
      seen.expect_protected_alert(alert);
    }
  }
}

}  // namespace
