// The server's suite choice, the certificate types of a CertificateRequest, the temporary EC
// key command and the TLS tables' set-up, reset and teardown of a connection.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "internal/mem.h"
#include "internal/packet.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_deprecated.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/statem.h"
#include "ssl_cert/cert_support.h"
#include "tessrel/buffer.h"
#include "tessrel/ec.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl_ctrl.h"

namespace tsrl::test {
namespace {

// The tests set up a connection's state by hand and call the library routines directly, without
// running a handshake. The fixture prepares a TLS 1.2 server with an RSA certificate, and choose()
// turns two id lists into cipher stacks, runs ssl3_choose_cipher on them and returns the pick.
// Options, callbacks, versions and certificates set within a test stay in force for its later
// checks, so the order of statements matters. The last test uses its own contexts instead, one for
// each method in its table.
constexpr uint32_t kEcdheRsaAes128Gcm = 0x0300C02F;
constexpr uint32_t kEcdheRsaAes256Gcm = 0x0300C030;
constexpr uint32_t kEcdheRsaChacha = 0x0300CCA8;
constexpr uint32_t kEcdheEcdsaAes128Gcm = 0x0300C02B;
constexpr uint32_t kPskAes128Gcm = 0x030000A8;
constexpr uint32_t kTls13Aes128Gcm = 0x03001301;
constexpr uint32_t kTls13Aes256Gcm = 0x03001302;
constexpr uint64_t kOpServerPreference = 0x00400000;
constexpr uint64_t kOpPrioritizeChacha = 0x00200000;

// Keeps the ids in the given order, because that order is the preference being tested. The entries
// are borrowed from the cipher lookup, so a caller frees the stack but not its elements.
TESSREL_STACK* suites(std::initializer_list<uint32_t> ids) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  for (uint32_t id : ids) {
    const SSL_CIPHER* c = ssl3_get_cipher_by_id(id);
    // EXPECT is used because gtest's ASSERT macros need a function returning void.
    EXPECT_NE(c, nullptr) << std::hex << id;
    TESSREL_sk_push(sk, c);
  }
  return sk;
}

// One deleter with an overload per handle type, so that Owned works for each of them.
struct Free {
  void operator()(SSL* s) const { SSL_free(s); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Maps "no suite chosen" to 0, so a failed choice shows up as an id mismatch instead of a null
// dereference.
uint32_t id_of(const SSL_CIPHER* c) { return c == nullptr ? 0 : c->id; }

class ChooseCipherTest : public SslCertTest {
 protected:
  void SetUp() override {
    SslCertTest::SetUp();
    ASSERT_EQ(SSL_use_certificate_chain_file(ssl_, cert_data("rsa_chain.pem").c_str()), 1);
    X509Ptr<EVP_PKEY> key(read_key("rsa.key"));
    ASSERT_EQ(SSL_use_PrivateKey(ssl_, key.get()), 1);
    conn()->server = 1;
    conn()->version = TLS1_2_VERSION;
    // The client offered P-256 and X25519.
    static constexpr uint16_t kPeerGroups[] = {0x0017, 0x001D};
    // The array is handed over to the connection and the fixture does not free it. The allocation
    // is sized in bytes (4), while the length field below counts groups (2).
    conn()->ext.peer_supportedgroups = static_cast<uint16_t*>(TSRL_malloc(sizeof(kPeerGroups)));
    std::copy(std::begin(kPeerGroups), std::end(kPeerGroups), conn()->ext.peer_supportedgroups);
    conn()->ext.peer_supportedgroups_len = std::size(kPeerGroups);
  }
  // The client's list comes first, the server's second. The result is still usable after both
  // stacks are freed, since it points to a suite and not into a stack.
  const SSL_CIPHER* choose(std::initializer_list<uint32_t> clnt,
                           std::initializer_list<uint32_t> srvr) {
    TESSREL_STACK* c = suites(clnt);
    TESSREL_STACK* s = suites(srvr);
    const SSL_CIPHER* r = ssl3_choose_cipher(conn(), c, s);
    TESSREL_sk_free(c);
    TESSREL_sk_free(s);
    return r;
  }
};

TEST_F(ChooseCipherTest, WhoseOrderLeads) {
  // The client's order by default, the server's with the option.
  EXPECT_EQ(id_of(choose({kEcdheRsaAes256Gcm, kEcdheRsaAes128Gcm},
                         {kEcdheRsaAes128Gcm, kEcdheRsaAes256Gcm})),
            kEcdheRsaAes256Gcm);
  SSL_set_options(ssl_, kOpServerPreference);
  EXPECT_EQ(id_of(choose({kEcdheRsaAes256Gcm, kEcdheRsaAes128Gcm},
                         {kEcdheRsaAes128Gcm, kEcdheRsaAes256Gcm})),
            kEcdheRsaAes128Gcm);
  // ChaCha20 first on the server's side only when the client leads with it; otherwise the
  // server's order stands and its first suite the client offers wins.
  SSL_set_options(ssl_, kOpPrioritizeChacha);
  // Options accumulate, so the server preference set above is still on here. By server order alone
  // AES-128 would win; the client leading with ChaCha20 moves that suite ahead.
  EXPECT_EQ(
      id_of(choose({kEcdheRsaChacha, kEcdheRsaAes128Gcm}, {kEcdheRsaAes128Gcm, kEcdheRsaChacha})),
      kEcdheRsaChacha);
  // The client leads with AES-128, so nothing is moved up. The server's AES-256 is not offered,
  // and its next entry, ChaCha20, is the first match, ahead of the AES-128 the client prefers.
  EXPECT_EQ(id_of(choose({kEcdheRsaAes128Gcm, kEcdheRsaChacha},
                         {kEcdheRsaAes256Gcm, kEcdheRsaChacha, kEcdheRsaAes128Gcm})),
            kEcdheRsaChacha);
  // Nothing shared.
  EXPECT_EQ(choose({kEcdheRsaAes256Gcm}, {kEcdheRsaAes128Gcm}), nullptr);
}

TEST_F(ChooseCipherTest, TheServersKeysVersionAndCallbacksDecide) {
  // An RSA certificate cannot serve ECDSA suites, and a PSK suite needs the server callback.
  EXPECT_EQ(id_of(choose({kEcdheEcdsaAes128Gcm, kPskAes128Gcm, kEcdheRsaAes128Gcm},
                         {kEcdheEcdsaAes128Gcm, kPskAes128Gcm, kEcdheRsaAes128Gcm})),
            kEcdheRsaAes128Gcm);
  // The callback returns 0, meaning no key, but the choice depends only on one being installed.
  SSL_set_psk_server_callback(
      ssl_, [](SSL*, const char*, unsigned char*, unsigned int) -> unsigned int { return 0; });
  EXPECT_EQ(id_of(choose({kPskAes128Gcm, kEcdheRsaAes128Gcm}, {kPskAes128Gcm, kEcdheRsaAes128Gcm})),
            kPskAes128Gcm);
  // The masks came from the slot validity words just computed.
  EXPECT_NE(conn()->s3.valid_flags[kSslPkeyRsa] & 0x1, 0u);
  // TLS 1.3 suites only on TLS 1.3, TLS 1.2 suites not there.
  EXPECT_EQ(choose({kTls13Aes128Gcm}, {kTls13Aes128Gcm}), nullptr);
  conn()->version = TLS1_3_VERSION;
  // The client's first entry is a TLS 1.2 suite and is skipped. Its next one, AES-256, wins
  // although the server lists AES-128 first, because server preference is not set in this test.
  EXPECT_EQ(id_of(choose({kEcdheRsaAes128Gcm, kTls13Aes256Gcm, kTls13Aes128Gcm},
                         {kTls13Aes128Gcm, kTls13Aes256Gcm, kEcdheRsaAes128Gcm})),
            kTls13Aes256Gcm);
}

TEST_F(ChooseCipherTest, APskOnlyTls13ServerPrefersSha256Suites) {
  SSL_CONNECTION* s = conn();
  s->version = TLS1_3_VERSION;
  SSL_set_psk_server_callback(
      ssl_, [](SSL*, const char*, unsigned char*, unsigned int) -> unsigned int { return 0; });
  // With a certificate the client's first suite wins.
  EXPECT_EQ(id_of(choose({kTls13Aes256Gcm, kTls13Aes128Gcm}, {kTls13Aes128Gcm, kTls13Aes256Gcm})),
            kTls13Aes256Gcm);
  // Without certificates the PSK callback is all the server has left to authenticate with, which
  // is what switches the preference on.
  ssl_cert_clear_slots(s->cert);
  // Same lists as before: the client's AES-256 suite uses SHA-384 and is passed over for AES-128
  // with SHA-256.
  EXPECT_EQ(id_of(choose({kTls13Aes256Gcm, kTls13Aes128Gcm}, {kTls13Aes128Gcm, kTls13Aes256Gcm})),
            kTls13Aes128Gcm);
  // Without a SHA-256 suite the first allowed one still answers.
  EXPECT_EQ(id_of(choose({kTls13Aes256Gcm}, {kTls13Aes256Gcm})), kTls13Aes256Gcm);
}

TEST_F(ChooseCipherTest, ASafariClientGetsEcdheEcdsaOnlyAsALastResort) {
  X509Ptr<X509> ec(read_cert("ec.pem"));
  X509Ptr<EVP_PKEY> eckey(read_key("ec.key"));
  // The EC pair joins the RSA pair from SetUp, so the server can serve both suites below.
  ASSERT_EQ(SSL_use_certificate(ssl_, ec.get()), 1);
  ASSERT_EQ(SSL_use_PrivateKey(ssl_, eckey.get()), 1);
  // The client's ECDSA and RSA schemes let both slots sign.
  static constexpr uint16_t kPeerSigalgs[] = {0x0403, 0x0804};
  SSL_CONNECTION* s = conn();
  s->s3.peer_sigalgs = static_cast<uint16_t*>(TSRL_malloc(sizeof(kPeerSigalgs)));
  std::copy(std::begin(kPeerSigalgs), std::end(kPeerSigalgs), s->s3.peer_sigalgs);
  s->s3.peer_sigalgslen = std::size(kPeerSigalgs);
  // Has to follow the storing of the peer's list, from which the usable schemes are worked out.
  ASSERT_EQ(tls1_set_server_sigalgs(s), 1);
  EXPECT_EQ(id_of(choose({kEcdheEcdsaAes128Gcm, kEcdheRsaAes128Gcm},
                         {kEcdheEcdsaAes128Gcm, kEcdheRsaAes128Gcm})),
            kEcdheEcdsaAes128Gcm);
  conn()->safari_client = 1;
  // Only the flag differs from the previous call, so the changed result is due to it alone.
  EXPECT_EQ(id_of(choose({kEcdheEcdsaAes128Gcm, kEcdheRsaAes128Gcm},
                         {kEcdheEcdsaAes128Gcm, kEcdheRsaAes128Gcm})),
            kEcdheRsaAes128Gcm);
  EXPECT_EQ(id_of(choose({kEcdheEcdsaAes128Gcm}, {kEcdheEcdsaAes128Gcm})), kEcdheEcdsaAes128Gcm);
}

// Returns the bytes ssl3_get_req_cert_type writes. They are copied out before the buffer is freed,
// and a failed write is reported and gives an empty vector.
std::vector<unsigned char> req_cert_types(SSL_CONNECTION* s) {
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET pkt;
  std::vector<unsigned char> out;
  if (WPACKET_init(&pkt, buf) && ssl3_get_req_cert_type(s, &pkt) && WPACKET_finish(&pkt)) {
    size_t written = 0;
    if (WPACKET_get_total_written(&pkt, &written)) out.assign(buf->data, buf->data + written);
  } else {
    ADD_FAILURE() << "certificate types not written";
  }
  BUF_MEM_free(buf);
  return out;
}

TEST_F(ChooseCipherTest, CertificateRequestTypes) {
  SSL_CONNECTION* s = conn();
  s->s3.new_cipher = ssl3_get_cipher_by_id(kEcdheRsaAes128Gcm);
  // In TLS these are the RSA, DSS and ECDSA signing types, in that order.
  EXPECT_EQ(req_cert_types(s), (std::vector<unsigned char>{1, 2, 64}));
  // Schemes for certificate requests without ECDSA drop its type.
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CLIENT_SIGALGS_LIST, 0,
                     const_cast<char*>("RSA+SHA256:DSA+SHA256:RSA+SHA384")),
            1);
  EXPECT_EQ(req_cert_types(s), (std::vector<unsigned char>{1, 2}));
  // An explicit list is written as it is.
  const unsigned char explicit_types[] = {64, 1};
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CLIENT_CERT_TYPES, sizeof(explicit_types),
                     const_cast<unsigned char*>(explicit_types)),
            1);
  // ECDSA (64) is back although the schemes set above still lack it: an explicit list bypasses
  // that filter, and its order is kept.
  EXPECT_EQ(req_cert_types(s), (std::vector<unsigned char>{64, 1}));
}

TEST_F(ChooseCipherTest, TheTemporaryEcKeyNamesTheOnlyGroup) {
  Owned<EC_KEY> key(EC_KEY_new_by_curve_name(NID_secp384r1));
  ASSERT_TRUE(key);
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_TMP_ECDH, 0, key.get()), 1);
  // The key's curve replaces the whole group list rather than being added to it; 0x0018 is P-384.
  ASSERT_EQ(conn()->ext.supportedgroups_len, 1u);
  EXPECT_EQ(conn()->ext.supportedgroups[0], 0x0018);
  ASSERT_EQ(SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_TMP_ECDH, 0, key.get()), 1);
  ASSERT_EQ(ctx_->supportedgroups_len, 1u);
  EXPECT_EQ(ctx_->supportedgroups[0], 0x0018);

  // A null key is refused with an error, a curve without a name quietly.
  ERR_clear_error();
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_TMP_ECDH, 0, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  // Emptied so that the check for a quiet refusal below does not see the null key's error.
  ERR_clear_error();
  Owned<EC_GROUP> unnamed(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  // Removing the name leaves a valid P-256 group that cannot be mapped to a TLS group id.
  EC_GROUP_set_curve_name(unnamed.get(), NID_undef);
  Owned<EC_KEY> explicit_key(EC_KEY_new());
  ASSERT_EQ(EC_KEY_set_group(explicit_key.get(), unnamed.get()), 1);
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_TMP_ECDH, 0, explicit_key.get()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A refused key leaves the earlier list untouched.
  EXPECT_EQ(conn()->ext.supportedgroups[0], 0x0018);
  // A key without a group is missing its parameters.
  Owned<EC_KEY> empty(EC_KEY_new());
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_TMP_ECDH, 0, empty.get()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_MISSING_PARAMETERS);
}

using TlsMethodSlots = OpenerTest;

TEST_F(TlsMethodSlots, ClearResetsTheVersionAndTeardownFreesTheTicket) {
  struct Row {
    const SSL_METHOD* method;
    int version;
  };
  const Row rows[] = {{TLS_method(), TLS1_3_VERSION},
                      {TLS_client_method(), TLS1_3_VERSION},
                      {tlsv1_2_server_method(), TLS1_2_VERSION},
                      {TLSv1_method(), TLS1_VERSION}};
  for (const Row& r : rows) {
    // Confirms that SSL_new below goes through tls1_new, the routine called by hand at the end of
    // the loop.
    ASSERT_EQ(r.method->ssl_init, tls1_new);
    Owned<SSL_CTX> ctx(SSL_CTX_new(r.method));
    ASSERT_TRUE(ctx);
    // Declared after the context, so it is destroyed before it.
    Owned<SSL> ssl(SSL_new(ctx.get()));
    ASSERT_TRUE(ssl);
    SSL_CONNECTION* s = tsrl_ssl_connection(ssl.get());
    EXPECT_EQ(s->version, r.version);
    // Both fields are set to values that differ from the expected ones, so the checks after the
    // clear prove a reset.
    s->version = SSL3_VERSION;
    s->s3.renegotiate = 1;
    ASSERT_EQ(tls1_connection_clear(ssl.get()), 1);
    EXPECT_EQ(s->version, r.version);
    EXPECT_EQ(s->s3.renegotiate, 0);
    // The stored ticket extension belongs to the teardown (the leak checks of the sanitizer
    // stage see it freed).
    s->ext.session_ticket = static_cast<TLS_SESSION_TICKET_EXT*>(TSRL_zalloc(16));
    tls1_connection_deinit(ssl.get());
    EXPECT_EQ(s->ext.session_ticket, nullptr);
    // The connection is still owned and will be torn down again at the end of the iteration, so
    // its state is rebuilt first.
    ASSERT_EQ(tls1_new(ssl.get()), 1);
    EXPECT_EQ(s->version, r.version);
  }
}

}  // namespace
}  // namespace tsrl::test
