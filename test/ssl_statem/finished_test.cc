// The Finished a peer sends, checked against the value this side expects: on a client and a
// server, in TLS 1.2 (12 bytes) and TLS 1.3 (a SHA-256 hash), any one flipped bit is refused
// with decrypt_error, and a body one byte short or long with decode_error; the expected value
// itself is taken.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "internal/packet.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/ssl_reasons.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tsrl::test::KeyConn;
using tsrl::test::last_reason;

using Finished = tsrl::test::OpenerTest;

struct Side {
  const char* name;
  const SSL_METHOD* (*method)();
  bool server;
  bool tls13;
  size_t md_len;
};

// A connection that has taken the peer's ChangeCipherSpec (TLS 1.2) and expects `expected`.
struct Waiting {
  explicit Waiting(const Side& side, const Bytes& expected) : c(side.method(), side.server) {
    EXPECT_TRUE(c.ok());
    SSL_CONNECTION* s = c.sc();
    s->statem.in_init = 1;
    std::memcpy(s->s3.peer_finish_md, expected.data(), expected.size());
    s->s3.peer_finish_md_len = expected.size();
    s->s3.change_cipher_spec = 1;
    // The digest a TLS 1.3 server keeps for a later certificate request, made already.
    if (side.tls13 && side.server) s->pha_dgst = EVP_MD_CTX_new();
    ERR_clear_error();
  }
  TsrlMsgProcess process(const Bytes& body) {
    PACKET p;
    EXPECT_TRUE(PACKET_buf_init(&p, body.data(), body.size()));
    return tls_process_finished(c.sc(), &p);
  }
  int alert() const { return c.sc()->s3.send_alert[1]; }
  KeyConn c;
};

const Side kSides[] = {
    {"TLS 1.2 client", tlsv1_2_client_method, false, false, 12},
    {"TLS 1.2 server", tlsv1_2_server_method, true, false, 12},
    {"TLS 1.3 client", tlsv1_3_client_method, false, true, 32},
    {"TLS 1.3 server", tlsv1_3_server_method, true, true, 32},
};

Bytes expected_value(size_t len) {
  Bytes v(len);
  for (size_t i = 0; i < len; ++i) v[i] = static_cast<unsigned char>(0x91 + 7 * i);
  return v;
}

TEST_F(Finished, EveryFlippedBitIsADecryptError) {
  for (const Side& side : kSides) {
    const Bytes expected = expected_value(side.md_len);
    for (size_t i = 0; i < expected.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        Waiting w(side, expected);
        Bytes body = expected;
        body[i] ^= static_cast<unsigned char>(1u << bit);
        EXPECT_EQ(w.process(body), MSGPROC_ERROR) << side.name << " byte " << i << " bit " << bit;
        EXPECT_EQ(w.alert(), TSRL_AD_DECRYPT_ERROR) << side.name << " byte " << i;
        EXPECT_EQ(last_reason(), SSL_R_DIGEST_CHECK_FAILED) << side.name << " byte " << i;
      }
    }
  }
}

TEST_F(Finished, ABodyOfAnotherLengthIsADecodeError) {
  for (const Side& side : kSides) {
    const Bytes expected = expected_value(side.md_len);
    Bytes longer = expected;
    longer.push_back(0);
    const Bytes shorter(expected.begin(), expected.end() - 1);
    for (const Bytes& body : {longer, shorter, Bytes{}}) {
      Waiting w(side, expected);
      EXPECT_EQ(w.process(body), MSGPROC_ERROR) << side.name << " " << body.size();
      EXPECT_EQ(w.alert(), TSRL_AD_DECODE_ERROR) << side.name << " " << body.size();
      EXPECT_EQ(last_reason(), SSL_R_BAD_DIGEST_LENGTH) << side.name << " " << body.size();
    }
  }
}

TEST_F(Finished, TheExpectedValueEndsTheTls12Handshake) {
  for (const Side& side : kSides) {
    if (side.tls13) continue;  // there the keys change next, which needs a real handshake
    const Bytes expected = expected_value(side.md_len);
    Waiting w(side, expected);
    EXPECT_EQ(w.process(expected), MSGPROC_FINISHED_READING) << side.name;
    EXPECT_EQ(ERR_peek_error(), 0u) << side.name;
    // Kept for secure renegotiation.
    SSL_CONNECTION* s = w.c.sc();
    const unsigned char* kept =
        side.server ? s->s3.previous_client_finished : s->s3.previous_server_finished;
    EXPECT_EQ(Bytes(kept, kept + side.md_len), expected) << side.name;
  }
}

}  // namespace
