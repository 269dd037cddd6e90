// Our TLS 1.2 client against our server through a man in the middle that changes the server's
// first flight: a ServerKeyExchange signature that no longer verifies, because the signature or
// the server random it covers was changed, is refused with decrypt_error, for ECDSA, RSA and
// RSA-PSS keys and each (EC)DHE exchange; the same flight unchanged completes. A verification
// that ends in an internal error (a negative answer) fails the handshake like a refused chain.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/ssl_reasons.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tsrl::test::last_reason;

constexpr int kRtHandshake = 22;
constexpr int kMtServerHello = 2;
constexpr int kMtServerKeyExchange = 12;
constexpr unsigned char kAlertDecryptError = 51;

std::string data_file(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_client_interop/data/" + name;
}

// Bytes waiting in a memory BIO.
Bytes drain(BIO* b) {
  Bytes out(BIO_ctrl_pending(b));
  if (!out.empty()) {
    EXPECT_EQ(BIO_read(b, out.data(), static_cast<int>(out.size())), out.size());
  }
  return out;
}

void put(BIO* b, const Bytes& d) {
  if (!d.empty()) {
    ASSERT_EQ(BIO_write(b, d.data(), static_cast<int>(d.size())), d.size());
  }
}

// The body offset and length of each plaintext handshake message of `type` in a flight of
// handshake records (each message within one record, as our server writes them).
std::vector<std::pair<size_t, size_t>> find_messages(const Bytes& flight, int type) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t r = 0; r + 5 <= flight.size();) {
    const size_t rlen = (size_t{flight[r + 3]} << 8) | flight[r + 4];
    if (flight[r] == kRtHandshake) {
      for (size_t m = r + 5; m + 4 <= r + 5 + rlen;) {
        const size_t mlen =
            (size_t{flight[m + 1]} << 16) | (size_t{flight[m + 2]} << 8) | flight[m + 3];
        if (flight[m] == type) found.emplace_back(m + 4, mlen);
        m += 4 + mlen;
      }
    }
    r += 5 + rlen;
  }
  return found;
}

using Edit = std::function<void(Bytes*)>;

// A client and a server over memory BIOs; every flight of the server passes `edit` first.
class ManInTheMiddle : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    cctx_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(cctx_, nullptr);
    ASSERT_EQ(SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(cctx_, data_file("root.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(cctx_, SSL_VERIFY_PEER, nullptr);
  }
  void TearDown() override {
    SSL_free(server_);
    SSL_free(client_);
    SSL_CTX_free(sctx_);
    SSL_CTX_free(cctx_);
    OpenerTest::TearDown();
  }
  // A fresh server context with this leaf only, and no connections yet.
  void use_key(const char* leaf) {
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
    SSL_CTX_free(sctx_);
    sctx_ = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(sctx_, nullptr);
    ASSERT_EQ(SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
    ASSERT_EQ(SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_DH_AUTO, 1, nullptr), 1);
    const std::string name(leaf);
    ASSERT_EQ(
        SSL_CTX_use_certificate_file(sctx_, data_file(name + ".pem").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(
        SSL_CTX_use_PrivateKey_file(sctx_, data_file(name + ".key").c_str(), SSL_FILETYPE_PEM), 1);
  }
  void connect_objects() {
    server_ = SSL_new(sctx_);
    client_ = SSL_new(cctx_);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(client_, nullptr);
    for (BIO** b : {&c_in_, &c_out_, &s_in_, &s_out_}) {
      *b = BIO_new(BIO_s_mem());
      ASSERT_NE(*b, nullptr);
      BIO_ctrl(*b, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
    }
    SSL_set_bio(client_, c_in_, c_out_);
    SSL_set_bio(server_, s_in_, s_out_);
    SSL_set_connect_state(client_);
    SSL_set_accept_state(server_);
    ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
  }
  // Runs both sides, the server's flights through `edit`, until both finished or one failed;
  // true when both finished. What the client sent last is in client_sent_.
  bool handshake(const Edit& edit) {
    bool sdone = false, cdone = false;
    for (int round = 0; round < 20 && !(sdone && cdone); ++round) {
      if (!cdone) {
        const int r = SSL_do_handshake(client_);
        cdone = r == 1;
        client_error_ = cdone ? SSL_ERROR_NONE : SSL_get_error(client_, r);
        client_sent_ = drain(c_out_);
        put(s_in_, client_sent_);
        if (!cdone && client_error_ != SSL_ERROR_WANT_READ) return false;
      }
      if (!sdone) {
        const int r = SSL_do_handshake(server_);
        sdone = r == 1;
        Bytes flight = drain(s_out_);
        if (edit) edit(&flight);
        put(c_in_, flight);
        if (!sdone && SSL_get_error(server_, r) != SSL_ERROR_WANT_READ) return false;
      }
    }
    return sdone && cdone;
  }

  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* cctx_ = nullptr;
  SSL* server_ = nullptr;
  SSL* client_ = nullptr;
  BIO* c_in_ = nullptr;
  BIO* c_out_ = nullptr;
  BIO* s_in_ = nullptr;
  BIO* s_out_ = nullptr;
  Bytes client_sent_;
  int client_error_ = SSL_ERROR_NONE;
};

// Flips a bit of the first message of `type`, at `offset` into its body (from its end when
// negative); a flight without it passes unchanged.
Edit flip_in(int type, long offset) {
  return [type, offset](Bytes* flight) {
    const auto found = find_messages(*flight, type);
    if (found.empty()) return;
    const auto [start, len] = found.front();
    ASSERT_GT(len, 40u);
    const size_t at = offset >= 0 ? start + static_cast<size_t>(offset)
                                  : start + len - static_cast<size_t>(-offset);
    (*flight)[at] ^= 0x01;
  };
}

TEST_F(ManInTheMiddle, AServerKeyExchangeWhoseSignatureFailsIsADecryptError) {
  struct Key {
    const char* leaf;
    const char* sigalg;
    const char* suite;
  };
  const Key kKeys[] = {
      {"ec256", "ecdsa_secp256r1_sha256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"rsa", "rsa_pkcs1_sha256", "ECDHE-RSA-AES128-GCM-SHA256"},
      {"rsa", "rsa_pss_rsae_sha256", "ECDHE-RSA-AES128-GCM-SHA256"},
      {"rsa", "rsa_pkcs1_sha256", "DHE-RSA-AES128-GCM-SHA256"},
      {"rsa", "rsa_pss_rsae_sha256", "DHE-RSA-AES128-GCM-SHA256"},
      {"rsa_pss", "rsa_pss_pss_sha256", "ECDHE-RSA-AES128-GCM-SHA256"},
  };
  struct Change {
    const char* name;
    Edit edit;
    bool refused;
  };
  // The ServerHello's random starts 2 bytes into its body; the signature ends the exchange.
  const Change kChanges[] = {
      {"nothing", nullptr, false},
      {"server random", flip_in(kMtServerHello, 2), true},
      {"last signature byte", flip_in(kMtServerKeyExchange, -1), true},
  };
  for (const Key& k : kKeys) {
    for (const Change& c : kChanges) {
      SCOPED_TRACE(std::string(k.leaf) + " " + k.sigalg + " " + k.suite + ": " + c.name);
      use_key(k.leaf);
      ASSERT_EQ(SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_SIGALGS_LIST, 0, const_cast<char*>(k.sigalg)), 1);
      ASSERT_EQ(SSL_CTX_set_cipher_list(cctx_, k.suite), 1);
      connect_objects();
      ERR_clear_error();
      const bool done = handshake(c.edit);
      if (!c.refused) {
        EXPECT_TRUE(done);
        const SSL_CIPHER* suite = SSL_get_current_cipher(client_);
        ASSERT_NE(suite, nullptr);
        EXPECT_STREQ(SSL_CIPHER_get_name(suite), k.suite);
        continue;
      }
      EXPECT_FALSE(done);
      EXPECT_EQ(client_error_, SSL_ERROR_SSL);
      EXPECT_EQ(last_reason(), SSL_R_BAD_SIGNATURE);
      // One plaintext fatal alert and nothing else: no key exchange went out.
      EXPECT_EQ(client_sent_, (Bytes{21, 3, 3, 0, 2, 2, kAlertDecryptError}));
    }
  }
}

int g_verify_answer = 1;
int answer_verify(X509_STORE_CTX*, void*) { return g_verify_answer; }

TEST_F(ManInTheMiddle, AVerificationThatFailsOrErrsFailsTheHandshake) {
  SSL_CTX_set_cert_verify_callback(cctx_, answer_verify, nullptr);
  for (const int answer : {1, 0, -1}) {
    SCOPED_TRACE(answer);
    use_key("ec256");
    g_verify_answer = answer;
    connect_objects();
    ERR_clear_error();
    const bool done = handshake(nullptr);
    EXPECT_EQ(done, answer == 1);
    if (answer == 1) continue;
    EXPECT_EQ(client_error_, SSL_ERROR_SSL);
    EXPECT_EQ(last_reason(), SSL_R_CERTIFICATE_VERIFY_FAILED);
    ASSERT_EQ(client_sent_.size(), 7u);
    EXPECT_EQ(client_sent_[0], 21);
    EXPECT_EQ(client_sent_[5], 2);
  }
}

}  // namespace
