// The messages both sides build and check: Finished and CertificateVerify against the simple
// 1-RTT trace of RFC 8448 (read at run time from the shared vectors), Finished length and value
// failures, KeyUpdate values, a long run of KeyUpdates without data, the certificate-error
// alerts, certificate lists, raw public keys, CA names and the signed key-exchange data.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/mem.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/statem_local.h"
#include "support/bytes.h"
#include "support/cert_keys.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test {
namespace {

// ---- RFC 8448's trace: entries ("{server}  construct ...") with named hex fields.
using Entry = std::map<std::string, Bytes>;
using Trace = std::vector<std::pair<std::string, Entry>>;

// The parser is driven by indentation: a digit in column one opens a section, three blanks and a
// brace an entry, six blanks a field, nine blanks more of the last value. The nine-blank test has
// to come before the six-blank one, because a continuation line passes both. A file that can't be
// opened gives an empty trace, which get() then reports as nullopt.
Trace load_section(const std::string& path, int wanted) {
  Trace out;
  std::ifstream in(path);
  int section = 0;
  std::string field, value;
  // Stores the field gathered so far, but only inside the wanted section and once an entry exists
  // to hold it. The name and value are cleared in either case, so text from another section can't
  // leak into the next field. A value that from_hex rejects is kept as an empty one, so the field
  // still counts as present.
  auto flush = [&] {
    if (!field.empty() && section == wanted && !out.empty()) {
      try {
        out.back().second[field] = from_hex(value);
      } catch (const std::invalid_argument&) {
        out.back().second[field] = {};
      }
    }
    field.clear();
    value.clear();
  };
  for (std::string line; std::getline(in, line);) {
    // Blank lines are passed over without a flush, so a value that runs on after one is still
    // gathered whole.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] >= '1' && line[0] <= '9' && line.find(".  ") != std::string::npos) {
      // The pending field belongs to the section that is ending, so it is flushed before the
      // number changes. stoi stops at the first non-digit: "3.  Title" gives 3.
      flush();
      section = std::stoi(line);
    } else if (line.rfind("   {", 0) == 0) {
      flush();
      if (section == wanted) out.push_back({line.substr(3), {}});
    } else if (line.rfind("         ", 0) == 0) {
      // The indent goes into the value along with the digits, so from_hex receives the text with
      // its blanks.
      value += line;
    } else if (line.rfind("      ", 0) == 0) {
      flush();
      const size_t colon = line.find(':');
      // The flush above has already cleared the field name, so continuation lines after a line
      // without a colon collect under an empty name and the next flush drops them.
      if (colon == std::string::npos) continue;
      field = line.substr(6, colon - 6);
      // The octet count in brackets is cut off, so that "Finished (36 octets)" is looked up as
      // plain "Finished".
      if (const size_t paren = field.find(" ("); paren != std::string::npos) field.resize(paren);
      value = line.substr(colon + 1);
    }
  }
  // No later line follows the last field to push it out.
  flush();
  return out;
}

// Titles match by prefix and the first entry that also holds the field wins. Entries with the
// right title but without that field are passed over, which matters because the same title can
// occur several times in a trace.
std::optional<Bytes> get(const Trace& t, const std::string& title, const std::string& name) {
  for (const auto& [entry_title, fields] : t) {
    if (entry_title.rfind(title, 0) != 0) continue;
    if (auto it = fields.find(name); it != fields.end()) return it->second;
  }
  return std::nullopt;
}

// Holds the trace's messages as plaintext handshake messages, each still with its 4-byte header,
// since the transcript covers that header. Tests that need a body alone start at offset 4.
class Rfc8448Messages : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    const std::string dir = vectors_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    const Trace t = load_section(dir + "/standards/rfc8448.txt", 3);
    const auto ch = get(t, "{client}  send handshake record", "complete record");
    const auto sh = get(t, "{server}  send handshake record", "complete record");
    const auto ee = get(t, "{server}  construct an EncryptedExtensions", "EncryptedExtensions");
    const auto cert = get(t, "{server}  construct a Certificate handshake", "Certificate");
    const auto cv = get(t, "{server}  construct a CertificateVerify", "CertificateVerify");
    const auto fin = get(t, "{server}  construct a Finished", "Finished");
    const auto key = get(t, "{server}  calculate finished", "expanded");
    // The optionals are dereferenced right after this, so the check has to come first and end the
    // setup if one of them is empty.
    ASSERT_TRUE(ch && sh && ee && cert && cv && fin && key) << "RFC 8448 section 3 incomplete";
    ch_ = Bytes(ch->begin() + 5, ch->end());  // plaintext records: strip the header
    sh_ = Bytes(sh->begin() + 5, sh->end());
    ee_ = *ee;
    cert_ = *cert;
    cv_ = *cv;
    fin_ = *fin;
    server_finished_key_ = *key;
  }
  // A TLS 1.3 connection of the trace's suite with the messages up to `upto` in its
  // transcript.
  std::unique_ptr<KeyConn> conn(bool server, const std::vector<const Bytes*>& msgs) {
    // The suite is set before the cached messages are digested, because it decides the
    // transcript's hash. The messages must be added in wire order, as the hash depends on it.
    auto c = std::make_unique<KeyConn>(server ? tlsv1_3_server_method() : tlsv1_3_client_method(),
                                       server);
    EXPECT_TRUE(c->ok());
    EXPECT_TRUE(c->set_suite("TLS_AES_128_GCM_SHA256"));
    SSL_CONNECTION* s = c->sc();
    EXPECT_TRUE(ssl3_init_finished_mac(s));
    for (const Bytes* m : msgs) EXPECT_TRUE(ssl3_finish_mac(s, m->data(), m->size()));
    EXPECT_TRUE(ssl3_digest_cached_records(s, 1));
    // The trace's expanded finished key is put in place directly, so no key schedule has to run.
    // The server side makes its Finished with it and the client side works out the expected one
    // from the same field. 32 bytes is the SHA-256 output size of this suite.
    memcpy(s->server_finished_secret, server_finished_key_.data(), 32);
    return c;
  }
  // The server's certificate from its Certificate message (context, list length, length).
  X509* server_cert() {
    // Handshake header 4, context length 1, list length 3 and certificate length 3 put the DER at
    // offset 11, with its length in bytes 8 to 10: 00 01 B0 would give 432. This holds only while
    // the request context is empty. The caller owns the returned certificate.
    const unsigned char* p = cert_.data() + 4 + 1 + 3 + 3;
    const size_t n = (size_t{cert_[8]} << 16) | (size_t{cert_[9]} << 8) | cert_[10];
    return d2i_X509(nullptr, &p, static_cast<long>(n));
  }
  Bytes ch_, sh_, ee_, cert_, cv_, fin_, server_finished_key_;
};

// The transcript stops at CertificateVerify, because a Finished covers what came before it and not
// itself. The packet is opened without a handshake header, so the output is compared with the
// traced message from offset 4 on. The same bytes must also be saved as the server's previous
// Finished.
TEST_F(Rfc8448Messages, TheServerFinishedIsTheTracedOne) {
  auto c = conn(true, {&ch_, &sh_, &ee_, &cert_, &cv_});
  SSL_CONNECTION* s = c->sc();
  s->statem.hand_state = HS_SW_FINISHED;
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET pkt;
  ASSERT_TRUE(WPACKET_init(&pkt, buf));
  ASSERT_EQ(tls_construct_finished(s, &pkt), CONSTRUCT_SUCCESS);
  size_t len = 0;
  ASSERT_TRUE(WPACKET_get_total_written(&pkt, &len));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(to_hex(Bytes(buf->data, buf->data + len)), to_hex(Bytes(fin_.begin() + 4, fin_.end())));
  EXPECT_EQ(to_hex(Bytes(s->s3.previous_server_finished,
                         s->s3.previous_server_finished + s->s3.previous_server_finished_len)),
            to_hex(Bytes(fin_.begin() + 4, fin_.end())));
  // A server's Finished does not end the handshake on its own.
  EXPECT_EQ(s->statem.cleanup_handshake, 0);
  BUF_MEM_free(buf);
}

TEST_F(Rfc8448Messages, TheClientExpectsTheTracedFinishedAndRefusesAnyOther) {
  struct Case {
    size_t cut;  // bytes dropped from the end
    int flip;    // byte flipped, or -1
    int reason;
    int alert;
  };
  // The first case keeps the length and flips a bit in byte 5, so it gets as far as the
  // comparison. The second drops the last byte, 31 instead of 32, and must fail on length with a
  // different alert.
  const Case cases[] = {
      {0, 5, SSL_R_DIGEST_CHECK_FAILED, TSRL_AD_DECRYPT_ERROR},
      {1, -1, SSL_R_BAD_DIGEST_LENGTH, TSRL_AD_DECODE_ERROR},
  };
  for (const Case& k : cases) {
    auto c = conn(false, {&ch_, &sh_, &ee_, &cert_, &cv_});
    SSL_CONNECTION* s = c->sc();
    // Fills peer_finish_md from the transcript, which tls_process_finished compares against.
    // Checking it against the trace first means that the refusals below come from the altered body
    // and not from a wrong expectation.
    ASSERT_EQ(ssl3_take_mac(s), 1);
    ASSERT_EQ(to_hex(Bytes(s->s3.peer_finish_md, s->s3.peer_finish_md + s->s3.peer_finish_md_len)),
              to_hex(Bytes(fin_.begin() + 4, fin_.end())));
    Bytes body(fin_.begin() + 4, fin_.end() - static_cast<long>(k.cut));
    if (k.flip >= 0) body[static_cast<size_t>(k.flip)] ^= 0x01;
    PACKET pkt;
    ASSERT_TRUE(PACKET_buf_init(&pkt, body.data(), body.size()));
    EXPECT_EQ(tls_process_finished(s, &pkt), MSGPROC_ERROR);
    EXPECT_EQ(last_reason(), k.reason);
    EXPECT_EQ(s->s3.send_alert[1], k.alert);
    ERR_clear_error();
  }
}

// The signature covers the transcript up to and including Certificate, so cv_ is left out of the
// messages.
TEST_F(Rfc8448Messages, TheTracedCertificateVerifyChecksAndAFlippedBitDoesNot) {
  for (const bool corrupt : {false, true}) {
    auto c = conn(false, {&ch_, &sh_, &ee_, &cert_});
    SSL_CONNECTION* s = c->sc();
    s->statem.hand_state = HS_CR_CERTIFICATE_VERIFY;
    // The reading side takes the hash to verify from cert_verify_hash, so it is filled here before
    // the message is processed.
    ASSERT_TRUE(ssl_handshake_hash(s, s->s3.cert_verify_hash, sizeof(s->s3.cert_verify_hash),
                                   &s->s3.cert_verify_hash_len));
    s->session->peer = server_cert();
    ASSERT_NE(s->session->peer, nullptr);
    Bytes body(cv_.begin() + 4, cv_.end());
    // The body starts with a 2-byte algorithm and a 2-byte signature length, so byte 20 is byte 16
    // of the signature. Algorithm and length stay valid and the failure comes from the
    // verification itself.
    if (corrupt) body[20] ^= 0x80;
    PACKET pkt;
    ASSERT_TRUE(PACKET_buf_init(&pkt, body.data(), body.size()));
    const TsrlMsgProcess ret = tls_process_cert_verify(s, &pkt);
    if (!corrupt) {
      EXPECT_EQ(ret, MSGPROC_CONTINUE_READING) << last_reason();
      EXPECT_EQ(s->s3.peer_sigalg->sigalg, 0x0804);
    } else {
      EXPECT_EQ(ret, MSGPROC_ERROR);
      EXPECT_EQ(last_reason(), SSL_R_BAD_SIGNATURE);
      EXPECT_EQ(s->s3.send_alert[1], TSRL_AD_DECRYPT_ERROR);
    }
    ERR_clear_error();
  }
}

TEST_F(Rfc8448Messages, OurCertificateVerifySignsTheContextStringAndTheTranscript) {
  // Our signature over the same transcript with a fresh key, checked by the reading side:
  // the server's context string must be used on both sides for it to pass.
  EVP_PKEY* key = cert_key_generate("EC", "P-256");
  ASSERT_NE(key, nullptr);
  auto server = conn(true, {&ch_, &sh_, &ee_, &cert_});
  SSL_CONNECTION* s = server->sc();
  s->statem.hand_state = HS_SW_CERTIFICATE_VERIFY;
  // 0x0403 is ecdsa_secp256r1_sha256, which fits the P-256 key generated above.
  s->s3.sigalg = tls1_lookup_sigalg(s->ssl.ctx, 0x0403);
  ASSERT_NE(s->s3.sigalg, nullptr);
  // The slot is a local lent to the connection. It is destroyed before `server`, which was
  // declared earlier, so the pointer is taken back below once the message is built.
  CERT_PKEY slot{};
  slot.privatekey = key;
  s->s3.cert = &slot;
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET pkt;
  ASSERT_TRUE(WPACKET_init(&pkt, buf));
  ASSERT_EQ(tls_construct_cert_verify(s, &pkt), CONSTRUCT_SUCCESS) << last_reason();
  size_t len = 0;
  ASSERT_TRUE(WPACKET_get_total_written(&pkt, &len));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  const Bytes body(buf->data, buf->data + len);
  BUF_MEM_free(buf);
  s->s3.cert = nullptr;

  // Both rounds use the same kind of connection, transcript, key and body. Only the handshake
  // state differs, and it decides whose context string goes into the signed data.
  for (const int state : {HS_CR_CERTIFICATE_VERIFY, HS_SR_CERTIFICATE_VERIFY}) {
    auto client = conn(false, {&ch_, &sh_, &ee_, &cert_});
    SSL_CONNECTION* r = client->sc();
    r->statem.hand_state = state;
    ASSERT_TRUE(ssl_handshake_hash(r, r->s3.cert_verify_hash, sizeof(r->s3.cert_verify_hash),
                                   &r->s3.cert_verify_hash_len));
    // The session gets a reference of its own, so the key stays valid for the next round and for
    // the final free. peer_rpk stands in for a peer certificate, so none has to be made.
    EVP_PKEY_up_ref(key);
    r->session->peer_rpk = key;
    PACKET in;
    ASSERT_TRUE(PACKET_buf_init(&in, body.data(), body.size()));
    // Read as a server's signature it verifies; read as a client's it must not.
    EXPECT_EQ(tls_process_cert_verify(r, &in) != MSGPROC_ERROR, state == HS_CR_CERTIFICATE_VERIFY);
    ERR_clear_error();
  }
  EVP_PKEY_free(key);
}

// Gives each test a TLS 1.3 client connection that it can replace halfway. s_ is borrowed from
// conn_, so after fresh() a pointer saved from the old connection dangles and any field set by
// hand, the protocol version included, must be set again.
class Shared : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    fresh();
  }
  // A new TLS 1.3 client connection in place of the last one.
  void fresh() {
    // The old connection goes before the error queue is cleared, so nothing it may report while
    // being freed is picked up by a later last_reason().
    conn_.reset();
    ERR_clear_error();
    conn_ = std::make_unique<KeyConn>(tlsv1_3_client_method(), false);
    ASSERT_TRUE(conn_->ok());
    ASSERT_TRUE(conn_->set_suite("TLS_AES_128_GCM_SHA256"));
    s_ = conn_->sc();
  }
  void TearDown() override {
    conn_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  int process_rpk(const Bytes& body, EVP_PKEY** got) {
    PACKET pkt;
    EXPECT_TRUE(PACKET_buf_init(&pkt, body.data(), body.size()));
    return tls_process_rpk(s_, &pkt, got);
  }
  // Runs one message handler on a body without its handshake header. The packet only points into
  // `body`, which therefore has to outlive the call.
  TsrlMsgProcess process(TsrlMsgProcess (*fn)(SSL_CONNECTION*, PACKET*), const Bytes& body) {
    PACKET pkt;
    EXPECT_TRUE(PACKET_buf_init(&pkt, body.data(), body.size()));
    return fn(s_, &pkt);
  }
  std::unique_ptr<KeyConn> conn_;
  SSL_CONNECTION* s_ = nullptr;
};

TEST_F(Shared, KeyUpdateValuesOtherThanZeroAndOneAreRefused) {
  struct Case {
    Bytes body;
    int reason;
    int alert;
  };
  // One byte of value 2 has the right length but a bad value, hence illegal_parameter. Two bytes
  // or none are a length error, hence decode_error. The reason is the same for all three, so the
  // alert is what tells them apart.
  const Case cases[] = {
      {{2}, SSL_R_BAD_KEY_UPDATE, TSRL_AD_ILLEGAL_PARAMETER},
      {{1, 0}, SSL_R_BAD_KEY_UPDATE, TSRL_AD_DECODE_ERROR},
      {{}, SSL_R_BAD_KEY_UPDATE, TSRL_AD_DECODE_ERROR},
  };
  for (const Case& c : cases) {
    fresh();
    EXPECT_EQ(process(tls_process_key_update, c.body), MSGPROC_ERROR);
    EXPECT_EQ(last_reason(), c.reason);
    EXPECT_EQ(s_->s3.send_alert[1], c.alert);
  }
}

TEST_F(Shared, KeyUpdatesAreAnsweredAndAnyNumberInARowIsTaken) {
  // Application keys for the read side to update.
  s_->s3.new_sym_enc = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  ASSERT_NE(s_->s3.new_sym_enc, nullptr);
  memset(s_->server_app_traffic_secret, 0x5A, 32);
  auto secret = [this] {
    return Bytes(s_->server_app_traffic_secret, s_->server_app_traffic_secret + 32);
  };
  // Starts with the secret in use, so an update that left it unchanged, or went back to an earlier
  // one, would show as too small a set at the end.
  std::set<Bytes> secrets{secret()};

  // A requested update makes our answer carry "not requested".
  ASSERT_EQ(process(tls_process_key_update, {1}), MSGPROC_FINISHED_READING) << last_reason();
  EXPECT_EQ(s_->key_update, SSL_KEY_UPDATE_NOT_REQUESTED);
  secrets.insert(secret());
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET pkt;
  ASSERT_TRUE(WPACKET_init(&pkt, buf));
  ASSERT_EQ(tls_construct_key_update(s_, &pkt), CONSTRUCT_SUCCESS);
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(Bytes(buf->data, buf->data + 1), Bytes{0});
  EXPECT_EQ(s_->key_update, SSL_KEY_UPDATE_NONE);
  BUF_MEM_free(buf);

  // A long run without data between them: each is taken and moves to a secret not seen yet.
  constexpr size_t kRun = 100;
  for (size_t i = 0; i < kRun; ++i) {
    // The values alternate between 0 and 1, so both kinds are taken in a row, and no answer is
    // built in between even though the odd rounds ask for one.
    ASSERT_EQ(process(tls_process_key_update, {static_cast<unsigned char>(i % 2)}),
              MSGPROC_FINISHED_READING)
        << i << " " << last_reason();
    secrets.insert(secret());
  }
  // The starting secret, the one after the first requested update and one for each round: 1 + 1 +
  // 100 = 102.
  EXPECT_EQ(secrets.size(), kRun + 2);
  EVP_CIPHER_free(const_cast<EVP_CIPHER*>(s_->s3.new_sym_enc));
  // Cleared so that the connection isn't left pointing at the cipher just released.
  s_->s3.new_sym_enc = nullptr;
}

TEST_F(Shared, VerificationErrorsMapToTheirAlerts) {
  // The right-hand values are TLS alert numbers, for example 48 for unknown_ca and 80 for
  // internal_error. 46, certificate_unknown, is the fallback, and X509_V_OK and unknown codes end
  // there too.
  const std::pair<int, int> cases[] = {
      {X509_V_ERR_APPLICATION_VERIFICATION, 40},
      {X509_V_ERR_CERT_HAS_EXPIRED, 45},
      {X509_V_ERR_CRL_HAS_EXPIRED, 45},
      {X509_V_ERR_CERT_REVOKED, 44},
      {X509_V_ERR_CERT_SIGNATURE_FAILURE, 51},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 48},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 48},
      {X509_V_ERR_HOSTNAME_MISMATCH, 42},
      {X509_V_ERR_INVALID_PURPOSE, 43},
      {X509_V_ERR_OUT_OF_MEM, 80},
      {X509_V_ERR_UNSPECIFIED, 80},
      {X509_V_ERR_EC_KEY_EXPLICIT_PARAMS, 42},
      {X509_V_OK, 46},
      {X509_V_ERR_SUBJECT_ISSUER_MISMATCH, 46},  // not in the table
      {-1, 46},
  };
  for (const auto& [err, alert] : cases) EXPECT_EQ(ssl_x509err2alert(err), alert) << err;
}

TEST_F(Shared, TheSignedKeyExchangeDataIsBothRandomsThenTheParameters) {
  // The two randoms use separate ranges, 0x00 to 0x1F and 0x80 to 0x9F, so swapped or shifted
  // halves would show. The total is 32 + 32 + 5 = 69 bytes, in a buffer that the caller frees.
  for (size_t i = 0; i < 32; ++i) {
    s_->s3.client_random[i] = static_cast<unsigned char>(i);
    s_->s3.server_random[i] = static_cast<unsigned char>(0x80 + i);
  }
  const Bytes params = {3, 0, 23, 1, 4};
  unsigned char* tbs = nullptr;
  ASSERT_EQ(construct_key_exchange_tbs(s_, &tbs, params.data(), params.size()), 69u);
  EXPECT_EQ(Bytes(tbs, tbs + 32), Bytes(s_->s3.client_random, s_->s3.client_random + 32));
  EXPECT_EQ(Bytes(tbs + 32, tbs + 64), Bytes(s_->s3.server_random, s_->s3.server_random + 32));
  EXPECT_EQ(Bytes(tbs + 64, tbs + 69), params);
  TSRL_free(tbs);
}

TEST_F(Shared, TheSyntheticMessageHashRestartsTheTranscript) {
  ASSERT_TRUE(ssl3_init_finished_mac(s_));
  const Bytes ch1 = {1, 0, 0, 2, 0xAA, 0xBB};
  ASSERT_TRUE(ssl3_finish_mac(s_, ch1.data(), ch1.size()));
  // With no hash passed in, the ClientHello1 hash has to come from the transcript gathered so far,
  // which is then replaced by the synthetic message.
  ASSERT_EQ(create_synthetic_message_hash(s_, nullptr, 0, nullptr, 0), 1);
  // Transcript-Hash(message_hash || 00 00 Hash.length || Hash(ClientHello1)) of RFC 8446 4.4.1.
  unsigned char h1[32];
  unsigned int n = 0;
  ASSERT_TRUE(EVP_Digest(ch1.data(), ch1.size(), h1, &n, EVP_sha256(), nullptr));
  // Type 254 is message_hash, followed by the 24-bit length 32, so the restarted transcript is 36
  // bytes long.
  Bytes synth = {254, 0, 0, 32};
  synth.insert(synth.end(), h1, h1 + 32);
  unsigned char want[32];
  ASSERT_TRUE(EVP_Digest(synth.data(), synth.size(), want, &n, EVP_sha256(), nullptr));
  unsigned char got[64];
  size_t gotlen = 0;
  ASSERT_TRUE(ssl3_digest_cached_records(s_, 0));
  ASSERT_TRUE(ssl_handshake_hash(s_, got, sizeof(got), &gotlen));
  EXPECT_EQ(to_hex(Bytes(got, got + gotlen)), to_hex(Bytes(want, want + 32)));
}

TEST_F(Shared, ChangeCipherSpecBodiesAndTimingAreChecked) {
  s_->ssl.method = tlsv1_2_client_method();
  s_->version = TLS1_2_VERSION;
  // The leading 1 of the record is consumed with the header, so a valid body is empty here and a
  // single byte of any value is too much.
  EXPECT_EQ(process(tls_process_change_cipher_spec, {0}), MSGPROC_ERROR);
  EXPECT_EQ(last_reason(), SSL_R_BAD_CHANGE_CIPHER_SPEC);
  fresh();
  s_->ssl.method = tlsv1_2_client_method();
  s_->version = TLS1_2_VERSION;
  // The empty body is well formed, so what is refused is the timing: no cipher has been negotiated
  // yet.
  s_->s3.new_cipher = nullptr;
  EXPECT_EQ(process(tls_process_change_cipher_spec, {}), MSGPROC_ERROR);
  EXPECT_EQ(last_reason(), SSL_R_CCS_RECEIVED_EARLY);
  // A Finished before any ChangeCipherSpec is refused before TLS 1.3.
  fresh();
  s_->ssl.method = tlsv1_2_client_method();
  s_->version = TLS1_2_VERSION;
  // The length is set to match the 12-byte body, so that the absent ChangeCipherSpec is the cause
  // of the refusal and not a length error.
  s_->s3.peer_finish_md_len = 12;
  EXPECT_EQ(process(tls_process_finished, Bytes(12, 0)), MSGPROC_ERROR);
  EXPECT_EQ(last_reason(), SSL_R_GOT_A_FIN_BEFORE_A_CCS);
  // With it, the expected value is compared and the flag is used up.
  fresh();
  s_->ssl.method = tlsv1_2_client_method();
  s_->version = TLS1_2_VERSION;
  s_->s3.change_cipher_spec = 1;
  s_->s3.finish_md_len = 12;
  s_->s3.peer_finish_md_len = 12;
  memset(s_->s3.peer_finish_md, 0x33, 12);
  EXPECT_EQ(process(tls_process_finished, Bytes(12, 0x33)), MSGPROC_FINISHED_READING);
  EXPECT_EQ(s_->s3.change_cipher_spec, 0);
  EXPECT_EQ(Bytes(s_->s3.previous_server_finished, s_->s3.previous_server_finished + 12),
            Bytes(12, 0x33));
}

}  // namespace
}  // namespace tsrl::test

namespace tsrl::test {
namespace {

// Certificates made by certtool (test/ssl_cert/make_data.sh).
X509* load_cert(const char* name) {
  // Returns null if the file can't be opened or parsed, so callers assert on the result. They also
  // own it.
  const std::string path = std::string(TESSREL_SOURCE_DIR) + "/test/ssl_cert/data/" + name;
  BIO* in = BIO_new_file(path.c_str(), "r");
  if (in == nullptr) return nullptr;
  X509* x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return x;
}

Bytes der_of(X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_X509(x, &p);
  // A failed encoding gives zero or less and becomes an empty result. i2d_X509 allocates the
  // buffer because p starts as null.
  Bytes out(p, p + (n > 0 ? n : 0));
  TSRL_free(p);
  return out;
}

class CertLists : public Shared {
 protected:
  // Empty bytes mean that the builder failed, while a successful empty list still has its length
  // bytes, 00 00 00. Tests rely on this difference. The output is copied out before the buffer is
  // freed.
  Bytes built(int (*fn)(SSL_CONNECTION*, WPACKET*, CERT_PKEY*), CERT_PKEY* cpk) {
    BUF_MEM* buf = BUF_MEM_new();
    WPACKET pkt;
    EXPECT_TRUE(WPACKET_init(&pkt, buf));
    Bytes out;
    if (fn(s_, &pkt, cpk)) {
      size_t len = 0;
      EXPECT_TRUE(WPACKET_get_total_written(&pkt, &len));
      EXPECT_TRUE(WPACKET_finish(&pkt));
      out.assign(buf->data, buf->data + len);
    } else {
      WPACKET_cleanup(&pkt);
    }
    BUF_MEM_free(buf);
    return out;
  }
  // Has to be called again after each fresh(), which goes back to TLS 1.3. Before TLS 1.3 the list
  // has neither a request context nor per-entry extensions.
  void as_tls12() {
    s_->ssl.method = tlsv1_2_client_method();
    s_->version = TLS1_2_VERSION;
  }
};

TEST_F(CertLists, TheLeafGoesFirstThenTheSlotsChainInOrder) {
  as_tls12();
  X509* leaf = load_cert("rsa.pem");
  X509* inter = load_cert("inter.pem");
  X509* root = load_cert("root.pem");
  ASSERT_TRUE(leaf && inter && root);
  CERT_PKEY cpk{};
  cpk.x509 = leaf;
  cpk.chain = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(cpk.chain, inter), 0);
  ASSERT_GT(TESSREL_sk_push(cpk.chain, root), 0);
  Bytes want;
  for (X509* x : {leaf, inter, root}) {
    const Bytes d = der_of(x);
    // Each certificate is preceded by its own 24-bit length; the 3 bytes added in the size check
    // below are the length of the whole list.
    want.insert(want.end(),
                {static_cast<unsigned char>(d.size() >> 16),
                 static_cast<unsigned char>(d.size() >> 8), static_cast<unsigned char>(d.size())});
    want.insert(want.end(), d.begin(), d.end());
  }
  const Bytes list = built(ssl3_output_cert_chain, &cpk);
  ASSERT_EQ(list.size(), want.size() + 3);
  EXPECT_EQ((size_t{list[0]} << 16) | (size_t{list[1]} << 8) | list[2], want.size());
  EXPECT_TRUE(Bytes(list.begin() + 3, list.end()) == want);
  // Without a certificate the list is empty.
  EXPECT_EQ(built(ssl3_output_cert_chain, nullptr), Bytes({0, 0, 0}));
  // Frees the stack alone. The certificates in it are still owned by the test and are freed one by
  // one.
  TESSREL_sk_free(cpk.chain);
  X509_free(leaf);
  X509_free(inter);
  X509_free(root);
}

TEST_F(CertLists, AnEmptyRawPublicKeyListIsAcceptedOnlyInTls13) {
  const Bytes empty = {0, 0, 0};
  as_tls12();
  EVP_PKEY* got = nullptr;
  EXPECT_EQ(process_rpk(empty, &got), 0);
  EXPECT_EQ(last_reason(), SSL_R_EMPTY_RAW_PUBLIC_KEY);
  EXPECT_EQ(s_->s3.send_alert[1], TSRL_AD_DECODE_ERROR);
  fresh();
  // TLS 1.3: an empty request context, then an empty list.
  EXPECT_EQ(process_rpk({0, 0, 0, 0}, &got), 1);
  EXPECT_EQ(got, nullptr);
  // A TLS 1.3 entry of length 0 is no key either.
  fresh();
  // Context length 0, list length 5, then a 3-byte key length of 0 and a 2-byte extensions length
  // of 0. The list itself isn't empty, so this is refused where the one above was taken.
  EXPECT_EQ(process_rpk({0, 0, 0, 5, 0, 0, 0, 0, 0}, &got), 0);
  EXPECT_EQ(last_reason(), SSL_R_EMPTY_RAW_PUBLIC_KEY);
}

TEST_F(CertLists, ARawPublicKeyGoesOutAndComesBackBeforeTls13) {
  as_tls12();
  EVP_PKEY* key = cert_key_generate("EC", "P-256");
  ASSERT_NE(key, nullptr);
  CERT_PKEY cpk{};
  // The slot has no certificate, so the public key sent has to come from the private key.
  cpk.privatekey = key;
  const Bytes rpk = built(tls_output_rpk, &cpk);
  ASSERT_GT(rpk.size(), 3u);
  EVP_PKEY* got = nullptr;
  ASSERT_EQ(process_rpk(rpk, &got), 1) << last_reason();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(got, key), 1);
  EVP_PKEY_free(got);
  // A byte more, or a byte less, than the list says.
  Bytes longer = rpk;
  // The list length stays as it was, so the extra byte lies outside the list.
  longer.push_back(0);
  EXPECT_EQ(process_rpk(longer, &got), 0);
  EXPECT_EQ(last_reason(), SSL_R_LENGTH_MISMATCH);
  Bytes shorter(rpk.begin(), rpk.end() - 1);
  EXPECT_EQ(process_rpk(shorter, &got), 0);
  // A client without a key answers with an empty list; a server fails.
  EXPECT_EQ(built(tls_output_rpk, nullptr), Bytes({0, 0, 0}));
  s_->server = 1;
  // Empty bytes, not 00 00 00: the builder itself reported failure.
  EXPECT_TRUE(built(tls_output_rpk, nullptr).empty());
  EVP_PKEY_free(key);
}

TEST_F(CertLists, CaNamesRoundTripAndBadEntriesAreRefused) {
  X509* root = load_cert("root.pem");
  X509* inter = load_cert("inter.pem");
  ASSERT_TRUE(root && inter);
  // The stack borrows the names from inside the certificates, so both certificates must live until
  // its last use at the end of the test.
  TESSREL_STACK* names = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(names, X509_get_subject_name(inter)), 0);
  ASSERT_GT(TESSREL_sk_push(names, X509_get_subject_name(root)), 0);
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET pkt;
  ASSERT_TRUE(WPACKET_init(&pkt, buf));
  ASSERT_EQ(construct_ca_names(s_, names, &pkt), 1);
  size_t len = 0;
  ASSERT_TRUE(WPACKET_get_total_written(&pkt, &len));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  const Bytes wire(buf->data, buf->data + len);
  BUF_MEM_free(buf);

  PACKET in;
  ASSERT_TRUE(PACKET_buf_init(&in, wire.data(), wire.size()));
  ASSERT_EQ(parse_ca_names(s_, &in), 1) << last_reason();
  ASSERT_EQ(TESSREL_sk_num(s_->s3.peer_ca_names), 2);
  int found = 0;
  for (int i = 0; i < 2; ++i) {
    const auto* n = static_cast<const X509_NAME*>(TESSREL_sk_value(s_->s3.peer_ca_names, i));
    // Each parsed name is compared with both subjects, so the test doesn't depend on the order in
    // which they come out.
    found += X509_NAME_cmp(n, X509_get_subject_name(root)) == 0;
    found += X509_NAME_cmp(n, X509_get_subject_name(inter)) == 0;
  }
  EXPECT_EQ(found, 2);

  struct Case {
    Bytes wire;
    int reason;
  };
  Bytes trailing = wire;  // an entry whose DER ends before its length
  // The list length and the first entry's length both grow by one and a zero byte goes in at the
  // end of that entry: with an entry of 20 bytes, at index 24. The outer lengths still agree, so
  // only the DER ending early is wrong. Just the low bytes are raised, so neither may be 0xFF.
  trailing[1] = static_cast<unsigned char>(trailing[1] + 1);
  trailing[3] = static_cast<unsigned char>(trailing[3] + 1);
  trailing.insert(trailing.begin() + 4 + ((size_t{wire[2]} << 8) | wire[3]), 0);
  // In order: a list one byte shorter than it says; an entry that claims 5 bytes with 1 left; an
  // entry holding an OCTET STRING where a name must be a SEQUENCE; and the entry with a spare byte
  // after its DER.
  const Case cases[] = {
      {Bytes(wire.begin(), wire.end() - 1), SSL_R_LENGTH_MISMATCH},
      {{0, 3, 0, 5, 0x30}, SSL_R_LENGTH_MISMATCH},
      {{0, 4, 0, 2, 0x04, 0x00}, ERR_R_ASN1_LIB},
      {trailing, SSL_R_CA_DN_LENGTH_MISMATCH},
  };
  for (const Case& c : cases) {
    fresh();
    ASSERT_TRUE(PACKET_buf_init(&in, c.wire.data(), c.wire.size()));
    EXPECT_EQ(parse_ca_names(s_, &in), 0);
    EXPECT_EQ(last_reason(), c.reason) << c.wire.size();
    EXPECT_EQ(s_->s3.send_alert[1], TSRL_AD_DECODE_ERROR);
  }
  // The option leaves the list empty.
  fresh();
  s_->options |= 0x200;
  buf = BUF_MEM_new();
  ASSERT_TRUE(WPACKET_init(&pkt, buf));
  ASSERT_EQ(construct_ca_names(s_, names, &pkt), 1);
  ASSERT_TRUE(WPACKET_get_total_written(&pkt, &len));
  ASSERT_TRUE(WPACKET_finish(&pkt));
  // The same two names were passed in, so the bare 2-byte length of zero is due to the option.
  EXPECT_EQ(Bytes(buf->data, buf->data + len), Bytes({0, 0}));
  BUF_MEM_free(buf);
  TESSREL_sk_free(names);
  X509_free(root);
  X509_free(inter);
}

}  // namespace
}  // namespace tsrl::test
