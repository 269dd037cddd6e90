// The QUIC handshake layer, with two of them (a client and a server) handing each other CRYPTO
// bytes through their callbacks: the handshake completes for each suite with the same secrets
// on both sides at each level, messages go out at the level their keys belong to, transport
// parameters arrive both ways, partial crypto-stream writes resume where they stopped, and the
// failures come out as the layer states them: missing ALPN, no transport parameters from the
// peer, a TLS 1.2-only peer, a suite QUIC has no packet protection for, and bad handshake
// messages, whose alerts give the channel its CRYPTO_ERROR code.
#include "ssl/quic/quic_tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/mem.h"
#include "ssl/quic/quic_types.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_custom_ext.h"
#include "ssl/ssl_local.h"
#include "support/alloc_sweep.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace {

constexpr size_t kInCapacity = 1 << 16;
const std::string kClientParams = "client transport parameters \x01\x02";
const std::string kServerParams = "server transport parameters \x03";
const unsigned char kAlpnH3[] = {2, 'h', '3'};

std::string server_data(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_server/data/" + name;
}

struct Secret {
  uint32_t suite_id;
  std::string md;
  std::vector<unsigned char> bytes;
};

// One endpoint and what its channel would have seen.
struct Side {
  QUIC_TLS* qtls = nullptr;
  SSL* ssl = nullptr;
  Side* peer = nullptr;
  // Received crypto bytes, one stream per encryption level as the channel keeps them; capacity
  // reserved so that held pointers stay valid.
  std::array<std::vector<unsigned char>, kQuicEncLevelNum> in;
  std::array<size_t, kQuicEncLevelNum> in_off{};
  size_t held = 0;
  uint32_t held_level = 0;
  // Reading follows the receive secrets, as the channel's does.
  uint32_t rx_level = kQuicEncLevelInitial;
  bool holding = false;
  size_t max_accept = SIZE_MAX;
  // The send level follows the send secrets, as the channel's does.
  uint32_t send_level = kQuicEncLevelInitial;
  std::vector<std::pair<uint32_t, size_t>> sends;
  std::map<std::pair<uint32_t, int>, Secret> secrets;
  std::vector<std::string> peer_params;
  int completions = 0;
  std::vector<int> alerts;
  // The channel's first error: an alert's CRYPTO_ERROR code.
  uint64_t channel_error = 0;
  bool bad_callback_use = false;
};

int on_send(const unsigned char* buf, size_t len, size_t* consumed, void* arg) {
  auto* s = static_cast<Side*>(arg);
  const size_t n = std::min(len, s->max_accept);
  auto& in = s->peer->in[s->send_level];
  if (in.size() + n > kInCapacity) return 0;
  in.insert(in.end(), buf, buf + n);
  s->sends.emplace_back(s->send_level, n);
  *consumed = n;
  return 1;
}

int on_recv(const unsigned char** buf, size_t* len, void* arg) {
  auto* s = static_cast<Side*>(arg);
  if (s->holding) s->bad_callback_use = true;
  const auto& in = s->in[s->rx_level];
  *buf = in.data() + s->in_off[s->rx_level];
  *len = in.size() - s->in_off[s->rx_level];
  s->held = *len;
  s->held_level = s->rx_level;
  s->holding = *len > 0;
  return 1;
}

int on_release(size_t len, void* arg) {
  auto* s = static_cast<Side*>(arg);
  if (!s->holding || len != s->held) s->bad_callback_use = true;
  s->in_off[s->held_level] += len;
  s->holding = false;
  return 1;
}

int on_secret(uint32_t level, int dir, uint32_t suite_id, EVP_MD* md, const unsigned char* secret,
              size_t len, void* arg) {
  auto* s = static_cast<Side*>(arg);
  Secret& sec = s->secrets[{level, dir}];
  sec.suite_id = suite_id;
  sec.md = EVP_MD_get0_name(md);
  sec.bytes.assign(secret, secret + len);
  EVP_MD_free(md);
  (dir == 1 ? s->send_level : s->rx_level) = level;
  return 1;
}

int on_params(const unsigned char* p, size_t len, void* arg) {
  static_cast<Side*>(arg)->peer_params.emplace_back(reinterpret_cast<const char*>(p), len);
  return 1;
}

int on_complete(void* arg) {
  ++static_cast<Side*>(arg)->completions;
  return 1;
}

int on_alert(void* arg, unsigned char alert) {
  auto* s = static_cast<Side*>(arg);
  s->alerts.push_back(alert);
  if (s->channel_error == 0) s->channel_error = kQuicErrCryptoErrBegin + alert;
  return 1;
}

int select_h3(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
              unsigned inlen, void*) {
  for (unsigned i = 0; i + 1 <= inlen; i += 1u + in[i]) {
    if (in[i] == 2 && i + 3 <= inlen && std::memcmp(in + i + 1, "h3", 2) == 0) {
      *out = in + i + 1;
      *outlen = 2;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

int select_nothing(SSL*, const unsigned char**, unsigned char*, const unsigned char*, unsigned,
                   void*) {
  return SSL_TLSEXT_ERR_NOACK;
}

int skip_extension(SSL*, unsigned, unsigned, const unsigned char**, size_t*, X509*, size_t, int*,
                   void*) {
  return 0;
}

// The layer's saved error entries, read back through the thread's queue.
struct SavedError {
  int reason = 0;
  std::string data;
  std::vector<int> reasons;
};

SavedError restore_saved(ERR_STATE* es) {
  ERR_clear_error();
  TSRL_ERR_STATE_restore(es);
  SavedError out;
  const char* data = nullptr;
  int flags = 0;
  unsigned long code = 0;
  while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
    out.reasons.push_back(ERR_GET_REASON(code));
    out.reason = ERR_GET_REASON(code);
    out.data = data != nullptr && (flags & ERR_TXT_STRING) ? data : "";
  }
  return out;
}

class QuicTls : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    sctx_ = SSL_CTX_new_ex(nullptr, nullptr, TLS_server_method());
    cctx_ = SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method());
    ASSERT_NE(sctx_, nullptr);
    ASSERT_NE(cctx_, nullptr);
    ASSERT_EQ(
        SSL_CTX_use_certificate_file(sctx_, server_data("server_ec.pem").c_str(), SSL_FILETYPE_PEM),
        1);
    ASSERT_EQ(
        SSL_CTX_use_PrivateKey_file(sctx_, server_data("server_ec.key").c_str(), SSL_FILETYPE_PEM),
        1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(cctx_, server_data("root.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(cctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_alpn_select_cb(sctx_, select_h3, nullptr);
    reset_sides();
  }
  void TearDown() override {
    reset_sides();
    SSL_CTX_free(sctx_);
    SSL_CTX_free(cctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Frees both endpoints and starts afresh.
  void reset_sides() {
    for (Side* s : {&client_, &server_}) {
      // The connection first: its record layers call back through the handshake layer.
      SSL_free(s->ssl);
      tsrl_quic_tls_free(s->qtls);
      *s = Side{};
      reserve(*s);
    }
    client_.peer = &server_;
    server_.peer = &client_;
  }
  static void reserve(Side& s) {
    for (auto& in : s.in) in.reserve(kInCapacity);
  }
  static std::string sends_text(const Side& s) {
    std::string out;
    for (const auto& [level, n] : s.sends)
      out += std::to_string(level) + ":" + std::to_string(n) + " ";
    return out;
  }
  using ParamsCb = int (*)(const unsigned char*, size_t, void*);
  void make_side(Side& side, bool server, bool alpn = true, ParamsCb params_cb = on_params) {
    side.ssl = SSL_new(server ? sctx_ : cctx_);
    ASSERT_NE(side.ssl, nullptr);
    if (!server) {
      ASSERT_EQ(SSL_set1_host(side.ssl, "server.test"), 1);
      if (alpn) {
        ASSERT_EQ(SSL_set_alpn_protos(side.ssl, kAlpnH3, sizeof kAlpnH3), 0);
      }
    }
    QUIC_TLS_ARGS a{};
    a.s = side.ssl;
    a.crypto_send_cb = on_send;
    a.crypto_send_cb_arg = &side;
    a.crypto_recv_rcd_cb = on_recv;
    a.crypto_recv_rcd_cb_arg = &side;
    a.crypto_release_rcd_cb = on_release;
    a.crypto_release_rcd_cb_arg = &side;
    a.yield_secret_cb = on_secret;
    a.yield_secret_cb_arg = &side;
    a.got_transport_params_cb = params_cb;
    a.got_transport_params_cb_arg = &side;
    a.handshake_complete_cb = on_complete;
    a.handshake_complete_cb_arg = &side;
    a.alert_cb = on_alert;
    a.alert_cb_arg = &side;
    a.is_server = server ? 1 : 0;
    side.qtls = tsrl_quic_tls_new(&a);
    ASSERT_NE(side.qtls, nullptr);
    const std::string& p = server ? kServerParams : kClientParams;
    ASSERT_EQ(tsrl_quic_tls_set_transport_params(
                  side.qtls, reinterpret_cast<const unsigned char*>(p.data()), p.size()),
              1);
  }
  void make_pair() {
    make_side(client_, false);
    make_side(server_, true);
  }
  void suites(const char* list) {
    ASSERT_EQ(SSL_CTX_set_ciphersuites(sctx_, list), 1);
    ASSERT_EQ(SSL_CTX_set_ciphersuites(cctx_, list), 1);
  }
  // Ticks both sides in turn until both completed or one failed.
  bool run(int rounds = 40) {
    for (int i = 0; i < rounds; ++i) {
      for (Side* s : {&client_, &server_}) {
        if (tsrl_quic_tls_tick(s->qtls) != 1) {
          last_failure_ = describe(*s);
          return false;
        }
      }
      if (client_.completions > 0 && server_.completions > 0) return true;
    }
    return false;
  }
  // The failed side's error and saved entries, for failure messages.
  std::string describe(Side& s) {
    uint64_t code = 0;
    const char* msg = nullptr;
    ERR_STATE* es = nullptr;
    if (tsrl_quic_tls_get_error(s.qtls, &code, &msg, &es) != 1) return "no error";
    std::string out = std::string(&s == &client_ ? "client" : "server") + ": " + msg;
    ERR_clear_error();
    TSRL_ERR_STATE_restore(es);
    const char* file = nullptr;
    int line = 0;
    unsigned long e = 0;
    char buf[256];
    while ((e = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0) {
      ERR_error_string_n(e, buf, sizeof buf);
      out += std::string("; ") + buf + " at " + file + ":" + std::to_string(line);
    }
    return out;
  }
  uint64_t error_code(Side& s, const char** msg = nullptr, ERR_STATE** es = nullptr) {
    uint64_t code = 0;
    const char* m = nullptr;
    ERR_STATE* e = nullptr;
    EXPECT_EQ(tsrl_quic_tls_get_error(s.qtls, &code, &m, &e), 1);
    if (msg != nullptr) *msg = m;
    if (es != nullptr) *es = e;
    return code;
  }
  void expect_same_secrets(uint32_t suite_id, const char* md, size_t len) {
    for (uint32_t level : {uint32_t{kQuicEncLevelHandshake}, uint32_t{kQuicEncLevel1Rtt}}) {
      for (int dir : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "level " << level << " client dir " << dir);
        const auto c = client_.secrets.find({level, dir});
        const auto s = server_.secrets.find({level, 1 - dir});
        ASSERT_NE(c, client_.secrets.end());
        ASSERT_NE(s, server_.secrets.end());
        EXPECT_EQ(c->second.bytes, s->second.bytes);
        EXPECT_EQ(c->second.bytes.size(), len);
        EXPECT_EQ(c->second.suite_id, suite_id);
        EXPECT_EQ(s->second.suite_id, suite_id);
        EXPECT_TRUE(EVP_MD_is_a(EVP_get_digestbyname(c->second.md.c_str()), md)) << c->second.md;
      }
    }
    // The two directions of a level have different secrets; there is no 0-RTT.
    const auto hs_rx = std::make_pair(uint32_t{kQuicEncLevelHandshake}, 0);
    const auto hs_tx = std::make_pair(uint32_t{kQuicEncLevelHandshake}, 1);
    EXPECT_NE(client_.secrets[hs_rx].bytes, client_.secrets[hs_tx].bytes);
    EXPECT_EQ(client_.secrets.size(), 4u);
    EXPECT_EQ(server_.secrets.size(), 4u);
  }

  std::string last_failure_;
  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* cctx_ = nullptr;
  Side client_;
  Side server_;
};

struct SuiteCase {
  const char* tls_name;
  uint32_t suite_id;
  const char* md;
  size_t secret_len;
};

void PrintTo(const SuiteCase& c, std::ostream* os) { *os << c.tls_name; }

class QuicTlsSuites : public QuicTls, public testing::WithParamInterface<SuiteCase> {};

TEST_P(QuicTlsSuites, HandshakeCompletesWithTheSameSecretsOnBothSides) {
  const SuiteCase& c = GetParam();
  suites(c.tls_name);
  make_pair();
  ASSERT_TRUE(run()) << last_failure_;
  EXPECT_EQ(client_.completions, 1);
  EXPECT_EQ(server_.completions, 1);
  EXPECT_EQ(SSL_version(client_.ssl), TLS1_3_VERSION);
  EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(client_.ssl)), c.tls_name);
  expect_same_secrets(c.suite_id, c.md, c.secret_len);
  EXPECT_EQ(client_.peer_params, std::vector<std::string>{kServerParams});
  EXPECT_EQ(server_.peer_params, std::vector<std::string>{kClientParams});
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(client_.ssl, &alpn, &alpn_len);
  ASSERT_EQ(alpn_len, 2u);
  EXPECT_EQ(std::memcmp(alpn, "h3", 2), 0);
  EXPECT_TRUE(client_.alerts.empty());
  EXPECT_TRUE(server_.alerts.empty());

  // ClientHello and ServerHello at Initial, the rest of both flights at Handshake.
  ASSERT_GE(client_.sends.size(), 2u);
  EXPECT_EQ(client_.sends.front().first, kQuicEncLevelInitial);
  EXPECT_EQ(client_.sends.back().first, kQuicEncLevelHandshake) << sends_text(client_);
  ASSERT_GE(server_.sends.size(), 2u);
  EXPECT_EQ(server_.sends.front().first, kQuicEncLevelInitial);
  EXPECT_EQ(server_.sends[1].first, kQuicEncLevelHandshake);

  // Later ticks read the server's session tickets, sent at 1-RTT.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(tsrl_quic_tls_tick(server_.qtls), 1);
    ASSERT_EQ(tsrl_quic_tls_tick(client_.qtls), 1);
  }
  EXPECT_EQ(server_.sends.back().first, kQuicEncLevel1Rtt);
  for (uint32_t l = 0; l < kQuicEncLevelNum; ++l) {
    EXPECT_EQ(client_.in_off[l], client_.in[l].size()) << l;
    EXPECT_EQ(server_.in_off[l], server_.in[l].size()) << l;
  }
  EXPECT_GT(client_.in[kQuicEncLevel1Rtt].size(), 0u);
  EXPECT_EQ(SSL_SESSION_has_ticket(SSL_get_session(client_.ssl)), 1);
  EXPECT_EQ(client_.completions, 1);
  EXPECT_FALSE(client_.bad_callback_use);
  EXPECT_FALSE(server_.bad_callback_use);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Suites, QuicTlsSuites,
    testing::Values(SuiteCase{"TLS_AES_128_GCM_SHA256", 1, "SHA2-256", 32},
                    SuiteCase{"TLS_AES_256_GCM_SHA384", 2, "SHA2-384", 48},
                    SuiteCase{"TLS_CHACHA20_POLY1305_SHA256", 3, "SHA2-256", 32}),
    [](const testing::TestParamInfo<SuiteCase>& info) { return std::string(info.param.tls_name); });

// What the message trace sees: a TLS 1.3 record header for each handshake write and read
// (application data outside level none, with the inner content type after it).
struct Trace {
  size_t written_bytes = 0;
  size_t read_bytes = 0;
  int plain_headers = 0;
  int protected_headers = 0;
  int inner_handshake = 0;
  bool bad = false;
};

void on_trace(int write_p, int version, int content_type, const void* buf, size_t len, SSL*,
              void* arg) {
  auto* t = static_cast<Trace*>(arg);
  const auto* b = static_cast<const unsigned char*>(buf);
  if (content_type == 256) {
    if (len != 5 || version != TLS1_3_VERSION) {
      t->bad = true;
      return;
    }
    if (b[0] == 22)
      ++t->plain_headers;
    else if (b[0] == 23)
      ++t->protected_headers;
    else
      t->bad = true;
    if (!write_p && (b[1] != 3 || b[2] != 3)) t->bad = true;
    (write_p ? t->written_bytes : t->read_bytes) += size_t{b[3]} << 8 | b[4];
  } else if (content_type == 257) {
    if (len != 1 || b[0] != 22)
      t->bad = true;
    else
      ++t->inner_handshake;
  }
}

TEST_F(QuicTls, MessageTraceSeesRecordHeadersOfTheCryptoBytes) {
  make_pair();
  Trace trace;
  SSL_set_msg_callback(client_.ssl, on_trace);
  ASSERT_EQ(SSL_ctrl(client_.ssl, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &trace), 1);
  ASSERT_TRUE(run()) << last_failure_;
  EXPECT_FALSE(trace.bad);
  size_t sent = 0;
  for (const auto& s : client_.sends) sent += s.second;
  EXPECT_EQ(trace.written_bytes, sent);
  size_t received = 0;
  for (uint32_t l = 0; l < kQuicEncLevelNum; ++l) received += client_.in_off[l];
  EXPECT_EQ(trace.read_bytes, received);
  // The ClientHello and the ServerHello at level none; everything else protected.
  EXPECT_EQ(trace.plain_headers, 2);
  EXPECT_GE(trace.protected_headers, 2);
  EXPECT_EQ(trace.inner_handshake, trace.protected_headers);
}

// The handshake messages of one crypto stream: (offset, type).
std::vector<std::pair<size_t, int>> messages(const std::vector<unsigned char>& in) {
  std::vector<std::pair<size_t, int>> out;
  for (size_t off = 0; off + 4 <= in.size();
       off += 4 + (size_t{in[off + 1]} << 16 | size_t{in[off + 2]} << 8 | in[off + 3]))
    out.emplace_back(off, in[off]);
  return out;
}

// The channel asks, when an alert comes, whether the peer had asked for a certificate.
TEST_F(QuicTls, CertificateRequestIsTheLastMessageWhenItsParsingFails) {
  SSL_CTX_set_verify(sctx_, SSL_VERIFY_PEER, nullptr);
  make_pair();
  ASSERT_EQ(tsrl_quic_tls_tick(client_.qtls), 1);
  ASSERT_EQ(tsrl_quic_tls_tick(server_.qtls), 1);
  auto& hs = client_.in[kQuicEncLevelHandshake];
  size_t cr = 0;
  for (const auto& [off, type] : messages(hs))
    if (type == 13) cr = off;
  ASSERT_NE(cr, 0u);
  EXPECT_EQ(tsrl_quic_tls_is_cert_request(client_.qtls), 0);
  hs[cr + 4] = 0xFF;  // request context longer than the message
  EXPECT_EQ(tsrl_quic_tls_tick(client_.qtls), 0);
  EXPECT_EQ(client_.alerts, std::vector<int>{50});
  EXPECT_EQ(tsrl_quic_tls_is_cert_request(client_.qtls), 1);
}

TEST_F(QuicTls, CertificateRequestIsNotTheLastMessageAfterCompletion) {
  SSL_CTX_set_verify(sctx_, SSL_VERIFY_PEER, nullptr);
  make_pair();
  ASSERT_TRUE(run()) << last_failure_;
  EXPECT_EQ(tsrl_quic_tls_is_cert_request(client_.qtls), 0);
}

// QUIC allows early data of 0xFFFFFFFF bytes or none (RFC 9001 section 4.6.1).
TEST_F(QuicTls, MaxEarlyDataOfTheTicketSession) {
  const std::pair<uint32_t, int> cases[] = {{0, 0}, {0xFFFFFFFF, 0}, {16384, 1}};
  for (const auto& [max_early, bad] : cases) {
    SCOPED_TRACE(max_early);
    reset_sides();
    ASSERT_EQ(SSL_CTX_set_max_early_data(sctx_, max_early), 1);
    make_pair();
    ASSERT_TRUE(run()) << last_failure_;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(tsrl_quic_tls_tick(server_.qtls), 1);
      ASSERT_EQ(tsrl_quic_tls_tick(client_.qtls), 1);
    }
    ASSERT_EQ(SSL_SESSION_has_ticket(SSL_get_session(client_.ssl)), 1);
    EXPECT_EQ(tsrl_quic_tls_has_bad_max_early_data(client_.qtls), bad);
  }
}

// A crypto stream that takes a few bytes at a time: each write resumes at the first byte not
// taken, so the peer still reads whole, correct messages.
TEST_F(QuicTls, PartialCryptoWritesResume) {
  suites("TLS_CHACHA20_POLY1305_SHA256");
  make_pair();
  client_.max_accept = 7;
  server_.max_accept = 5;
  ASSERT_TRUE(run(2000)) << last_failure_;
  expect_same_secrets(3, "SHA2-256", 32);
  EXPECT_GT(server_.sends.size(), 100u);
  for (const auto& s : server_.sends) EXPECT_LE(s.second, 5u);
}

TEST_F(QuicTls, ClientWithoutAlpnFailsBeforeItsClientHello) {
  make_side(client_, false, /*alpn=*/false);
  make_side(server_, true);
  EXPECT_EQ(tsrl_quic_tls_tick(client_.qtls), 0);
  EXPECT_TRUE(client_.sends.empty());
  const char* msg = nullptr;
  ERR_STATE* es = nullptr;
  EXPECT_EQ(error_code(client_, &msg, &es), 0x178u);
  EXPECT_STREQ(msg, "ALPN must be configured when using QUIC");
  // The entry went to the layer, not to the caller's queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
  const SavedError saved = restore_saved(es);
  EXPECT_EQ(saved.reason, SSL_R_QUIC_HANDSHAKE_LAYER_ERROR);
  EXPECT_EQ(saved.data,
            "handshake layer error, error code 376 (0x178) (\"ALPN must be configured when "
            "using QUIC\")");
  // The layer is dead.
  EXPECT_EQ(tsrl_quic_tls_tick(client_.qtls), 0);
  EXPECT_TRUE(client_.sends.empty());
}

TEST_F(QuicTls, ServerWithoutAlpnCallbackIsAnInternalError) {
  SSL_CTX_set_alpn_select_cb(sctx_, nullptr, nullptr);
  make_pair();
  EXPECT_EQ(tsrl_quic_tls_tick(client_.qtls), 1);
  EXPECT_EQ(tsrl_quic_tls_tick(server_.qtls), 0);
  const char* msg = nullptr;
  EXPECT_EQ(error_code(server_, &msg), kQuicErrInternalError);
  EXPECT_STREQ(msg, "internal error");
  EXPECT_TRUE(server_.sends.empty());
}

TEST_F(QuicTls, NoNegotiatedProtocolFailsAtCompletion) {
  SSL_CTX_set_alpn_select_cb(sctx_, select_nothing, nullptr);
  make_pair();
  EXPECT_FALSE(run());
  const char* msg = nullptr;
  // The client finishes TLS first (the server waits for its Finished).
  EXPECT_EQ(error_code(client_, &msg), 0x178u);
  EXPECT_STREQ(msg, "no application protocol negotiated");
  EXPECT_EQ(client_.completions, 0);
  EXPECT_EQ(tsrl_quic_tls_tick(server_.qtls), 0);
  EXPECT_EQ(error_code(server_, &msg), 0x178u);
  EXPECT_STREQ(msg, "no application protocol negotiated");
  EXPECT_EQ(server_.completions, 0);
}

// A server that sends no transport parameters: the client's handshake completes with none
// received, which its channel turns into CRYPTO_ERROR for missing_extension.
TEST_F(QuicTls, PeerWithoutTransportParametersCompletesWithNoneReceived) {
  make_pair();
  ASSERT_EQ(tsrl_quic_tls_tick(server_.qtls), 1);  // configures it
  SSL_CONNECTION* sc = tsrl_ssl_connection(server_.ssl);
  custom_ext_method* m = custom_ext_find(&sc->cert->custext, CUSTOM_EXT_ROLE_SERVER,
                                         kQuicTlsExtTransportParams, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->context, kQuicTlsExtTransportParamsContext);
  m->add_cb = skip_extension;
  ASSERT_TRUE(run()) << last_failure_;
  EXPECT_TRUE(client_.peer_params.empty());
  EXPECT_EQ(server_.peer_params, std::vector<std::string>{kClientParams});
  EXPECT_EQ(client_.completions, 1);
}

TEST_F(QuicTls, TransportParametersRefusedByTheChannelFailTheHandshake) {
  make_side(client_, false);
  make_side(server_, true, true, [](const unsigned char*, size_t, void*) { return 0; });
  EXPECT_FALSE(run());
  ASSERT_EQ(server_.alerts.size(), 1u);
  EXPECT_EQ(error_code(server_), kQuicErrInternalError);
  EXPECT_EQ(server_.channel_error, kQuicErrCryptoErrBegin + server_.alerts[0]);
  EXPECT_EQ(server_.completions, 0);
}

// QUIC runs TLS 1.3 only: a peer limited to TLS 1.2 ends the handshake with protocol_version.
TEST_F(QuicTls, Tls12OnlyPeerGivesProtocolVersion) {
  ASSERT_EQ(SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
  make_pair();
  EXPECT_FALSE(run());
  EXPECT_EQ(server_.alerts, std::vector<int>{70});
  EXPECT_EQ(server_.channel_error, 0x146u);
  EXPECT_EQ(error_code(server_), kQuicErrInternalError);
  EXPECT_EQ(server_.completions, 0);
  EXPECT_EQ(client_.completions, 0);
}

TEST_F(QuicTls, Tls12OnlyClientSendsNothing) {
  ASSERT_EQ(SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
  make_pair();
  EXPECT_EQ(tsrl_quic_tls_tick(client_.qtls), 0);
  EXPECT_EQ(error_code(client_), kQuicErrInternalError);
  EXPECT_TRUE(client_.sends.empty());
}

// A suite without QUIC packet protection cannot yield its secrets.
TEST_F(QuicTls, SuiteWithoutQuicProtectionIsRefused) {
  suites("TLS_AES_128_CCM_SHA256");
  make_pair();
  EXPECT_FALSE(run());
  ERR_STATE* es = nullptr;
  EXPECT_EQ(error_code(server_, nullptr, &es), kQuicErrInternalError);
  const SavedError saved = restore_saved(es);
  EXPECT_NE(std::find(saved.reasons.begin(), saved.reasons.end(), SSL_R_UNKNOWN_CIPHER_TYPE),
            saved.reasons.end());
  EXPECT_TRUE(server_.secrets.empty());
  EXPECT_EQ(server_.alerts, std::vector<int>{80});
}

// A damaged first server message: the client's alert becomes its channel's CRYPTO_ERROR.
class QuicTlsAlerts : public QuicTls {
 protected:
  void expect_alerts_for_damaged_server_hellos() {
    struct Case {
      const char* what;
      size_t offset;        // into the server's first message
      unsigned char value;  // 0: flip the lowest bit instead
      int alert;
    };
    const Case cases[] = {
        {"unknown message type", 0, 0xFE, 10},
        {"ServerHello as a Finished", 0, 20, 10},
        {"body shorter than its fields", 3, 20, 50},
        {"server random altered, so the signed transcript differs", 10, 0, 51},
        {"session id longer than the body", 38, 0xF0, 50},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      reset_sides();
      make_pair();
      ASSERT_EQ(tsrl_quic_tls_tick(client_.qtls), 1);
      ASSERT_EQ(tsrl_quic_tls_tick(server_.qtls), 1);
      auto& initial = client_.in[kQuicEncLevelInitial];
      ASSERT_GT(initial.size(), 40u);
      ASSERT_EQ(initial[0], 2);  // ServerHello
      initial[c.offset] = c.value != 0 ? c.value : initial[c.offset] ^ 1;
      EXPECT_EQ(tsrl_quic_tls_tick(client_.qtls), 0);
      EXPECT_EQ(client_.alerts, std::vector<int>{c.alert});
      EXPECT_EQ(client_.channel_error, kQuicErrCryptoErrBegin + static_cast<uint64_t>(c.alert));
      EXPECT_EQ(error_code(client_), kQuicErrInternalError);
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
  }
};

TEST_F(QuicTlsAlerts, BadHandshakeMessagesGiveAlertCodes) {
  expect_alerts_for_damaged_server_hellos();
}

// The count of refused allocations runs for the whole process: a refusal before the step, of
// another operation, is none of this step's, and the alerts damaged server messages draw
// afterwards are still the honest ones.
TEST_F(QuicTlsAlerts, AnEarlierRefusedAllocationLeavesLaterAlertsHonest) {
  tsrl::test::SweepOptions opts;
  opts.refuse = tsrl::test::Refuse::kOnlyNth;
  opts.check_errors = [] {};
  (void)tsrl::test::alloc_sweep(
      [] {
        void* p = TSRL_malloc(64);
        TSRL_free(p);
        return p != nullptr;
      },
      opts);
  ASSERT_GT(tsrl_mem_refusals(), 0u);
  ERR_clear_error();
  expect_alerts_for_damaged_server_hellos();
}

// A client whose own allocations are refused during the handshake blames itself: an honest
// server never draws an alert other than internal_error from it (RFC 8446 section 6.2), so that
// the connection does not end with a CRYPTO_ERROR that accuses the peer.
TEST_F(QuicTls, RefusedAllocationsOfTheClientAlertInternalError) {
  // Sessions the server would keep per handshake are no leak of a run.
  SSL_CTX_set_session_cache_mode(sctx_, SSL_SESS_CACHE_OFF);
  tsrl::test::SweepOptions opts;
  opts.refuse = tsrl::test::Refuse::kOnlyNth;
  opts.may_recover = true;
  opts.check_errors = [] {};
  std::map<int, int> alerts;  // alert code to runs that sent it
  const tsrl::test::SweepResult r = tsrl::test::alloc_sweep(
      [&] {
        {
          const tsrl::test::SweepPause pause;
          reset_sides();
          make_pair();
        }
        bool done = false;
        for (int i = 0; i < 40 && !done; ++i) {
          if (tsrl_quic_tls_tick(client_.qtls) != 1) break;
          const tsrl::test::SweepPause pause;
          if (tsrl_quic_tls_tick(server_.qtls) != 1) break;
          done = client_.completions > 0 && server_.completions > 0;
        }
        const tsrl::test::SweepPause pause;
        for (const int a : client_.alerts) ++alerts[a];
        reset_sides();
        ERR_clear_error();
        return done;
      },
      opts);
  EXPECT_GT(r.failed_runs, 0);
  for (const auto& [alert, runs] : alerts)
    EXPECT_EQ(alert, 80) << "alert " << alert << " in " << runs << " runs";
}

TEST_F(QuicTls, CreationNeedsTheCryptoCallbacks) {
  QUIC_TLS_ARGS a{};
  a.crypto_send_cb = on_send;
  a.crypto_recv_rcd_cb = on_recv;
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_tls_new(&a), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  ERR_clear_error();
}

}  // namespace

namespace {

// The record method itself, through the layers a configured client's connection holds.
class QuicTlsRecordLayer : public QuicTls {
 protected:
  void SetUp() override {
    QuicTls::SetUp();
    make_side(client_, false);
    // The first step configures the connection and sends the ClientHello.
    ASSERT_EQ(tsrl_quic_tls_tick(client_.qtls), 1);
    sc_ = tsrl_ssl_connection(client_.ssl);
    ASSERT_NE(sc_->rlayer.rrl, nullptr);
    ASSERT_NE(sc_->rlayer.wrl, nullptr);
    meth_ = sc_->rlayer.wrlmethod;
    ASSERT_EQ(meth_, sc_->rlayer.rrlmethod);
    ERR_clear_error();
  }
  int write(uint8_t type, const std::vector<unsigned char>& data, size_t count = 1) {
    TSRL_RECORD_TEMPLATE t[2] = {{type, TLS1_2_VERSION, data.data(), data.size()},
                                 {type, TLS1_2_VERSION, data.data(), data.size()}};
    return meth_->write_records(sc_->rlayer.wrl, t, count);
  }
  std::string state() {
    const char* s = nullptr;
    const char* l = nullptr;
    meth_->get_state(sc_->rlayer.rrl, &s, &l);
    return std::string(s) + "/" + l;
  }
  // After a fatal failure: internal_error for the connection, one entry, the layer dead.
  void expect_fatal(int reason, bool in_read_layer = false) {
    EXPECT_EQ(tsrl::test::last_reason(), reason);
    EXPECT_EQ(meth_->get_alert_code(in_read_layer ? sc_->rlayer.rrl : sc_->rlayer.wrl), 80);
    EXPECT_EQ(state(), "unknown/unknown");
    EXPECT_EQ(tsrl_quic_tls_tick(client_.qtls), 0);
    ERR_clear_error();
  }
  SSL_CONNECTION* sc_ = nullptr;
  const TSRL_RECORD_METHOD* meth_ = nullptr;
};

TEST_F(QuicTlsRecordLayer, AlertRecordsGoToTheAlertCallback) {
  EXPECT_EQ(state(), "RH/read header");
  EXPECT_EQ(write(21, {2, 42}), 1);
  EXPECT_EQ(client_.alerts, std::vector<int>{42});
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(QuicTlsRecordLayer, AlertRecordsOfOtherLengthsAreBadValues) {
  for (const auto& body : {std::vector<unsigned char>{2}, std::vector<unsigned char>{2, 40, 0}}) {
    EXPECT_EQ(write(21, body), RLAYER_RET_FATAL);
    EXPECT_TRUE(client_.alerts.empty());
    expect_fatal(SSL_R_BAD_VALUE);
  }
}

TEST_F(QuicTlsRecordLayer, OnlyOneHandshakeOrAlertRecordIsWritten) {
  EXPECT_EQ(write(23, {1, 2, 3}), RLAYER_RET_FATAL);
  expect_fatal(ERR_R_INTERNAL_ERROR);
}

TEST_F(QuicTlsRecordLayer, TwoTemplatesAreRefused) {
  const size_t sent = client_.sends.size();
  EXPECT_EQ(write(22, {1, 0, 0, 0}, 2), RLAYER_RET_FATAL);
  EXPECT_EQ(client_.sends.size(), sent);
  expect_fatal(ERR_R_INTERNAL_ERROR);
}

TEST_F(QuicTlsRecordLayer, ReadsWaitForDataAndNeedTheirRelease) {
  TSRL_RECORD_LAYER* rl = sc_->rlayer.rrl;
  void* handle = nullptr;
  int version = 0;
  uint8_t type = 0;
  const unsigned char* data = nullptr;
  size_t len = 0;
  EXPECT_EQ(meth_->read_record(rl, &handle, &version, &type, &data, &len, nullptr, nullptr),
            RLAYER_RET_RETRY);
  BIO* rbio = SSL_get_rbio(client_.ssl);
  EXPECT_TRUE(BIO_should_retry(rbio));
  EXPECT_TRUE(BIO_should_read(rbio));

  client_.in[kQuicEncLevelInitial] = {9, 8, 7, 6, 5};
  ASSERT_EQ(meth_->read_record(rl, &handle, &version, &type, &data, &len, nullptr, nullptr), 1);
  EXPECT_FALSE(BIO_should_retry(rbio));
  EXPECT_EQ(handle, static_cast<void*>(rl));
  EXPECT_EQ(version, TLS1_3_VERSION);
  EXPECT_EQ(type, 22);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(data, client_.in[kQuicEncLevelInitial].data());
  // Not released: a second read is fatal, without an entry of its own.
  EXPECT_EQ(meth_->read_record(rl, &handle, &version, &type, &data, &len, nullptr, nullptr),
            RLAYER_RET_FATAL);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Released in two parts: the crypto stream hears of it once, for all of it.
  ASSERT_EQ(meth_->release_record(rl, handle, 2), 1);
  EXPECT_EQ(client_.in_off[kQuicEncLevelInitial], 0u);
  ASSERT_EQ(meth_->release_record(rl, handle, 3), 1);
  EXPECT_EQ(client_.in_off[kQuicEncLevelInitial], 5u);
  EXPECT_FALSE(client_.bad_callback_use);
  // Nothing is held now.
  EXPECT_EQ(meth_->release_record(rl, handle, 1), RLAYER_RET_FATAL);
  expect_fatal(ERR_R_INTERNAL_ERROR, true);
}

TEST_F(QuicTlsRecordLayer, OnlyTls13AndNoRecordQueries) {
  EXPECT_EQ(meth_->set_protocol_version(sc_->rlayer.wrl, TLS1_3_VERSION), 1);
  EXPECT_EQ(meth_->set_in_init, nullptr);
  EXPECT_EQ(meth_->get_compression(sc_->rlayer.wrl), nullptr);
  EXPECT_EQ(meth_->get_max_records(sc_->rlayer.wrl, 22, 100000, 16384, nullptr), 1u);
  EXPECT_EQ(meth_->set_protocol_version(sc_->rlayer.wrl, TLS1_2_VERSION), 0);
  expect_fatal(ERR_R_INTERNAL_ERROR);
}

TEST_F(QuicTlsRecordLayer, RecordOverheadIsNotAskedOf) {
  EXPECT_EQ(meth_->get_max_record_overhead(sc_->rlayer.wrl), 0u);
  expect_fatal(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

}  // namespace
