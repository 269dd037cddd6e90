// Session tickets of a server: the NewSessionTicket body and its stateless ticket, opened by an
// independent reading of the layout (key name, IV, AES-256-CBC, HMAC-SHA256), and tickets the
// test assembles itself opened by the server, with the key and decrypt-ticket callbacks and
// every failure status.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "internal/packet.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_ticket.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "support/wipe_check.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/hmac.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_reasons.h"

namespace tsrl::test {
namespace {

// 48 distinct bytes: registered as a secret, so no block may be freed still holding them.
Bytes master_key() {
  // The multiplier 37 is odd, so i * 37 + 11 takes a different low byte for each i below 256, and
  // the XOR keeps them distinct. The first two bytes are 0x0B ^ 0xA5 = 0xAE and 0x30 ^ 0xA5 =
  // 0x95.
  Bytes k(48);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(0xA5 ^ (i * 37 + 11));
  return k;
}

// Reads a big-endian 32-bit value, so 00 00 1c 20 gives 7200. The bytes are widened to uint32_t
// before the shift because a byte of 0x80 or more shifted by 24 would not fit an int. The caller
// guarantees four readable bytes.
uint32_t get_u32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The fixture checks both directions separately: construct() with read_ticket() judges what the
// server writes, and make_ticket() with open() judges what it accepts. The two sides share the
// keys of the connection's context and the session that start() fills in.
class TicketTest : public OpenerTest {
 protected:
  // A server connection of the method with a resumable TLS 1.2 (or 1.3) session.
  void start(const SSL_METHOD* method) {
    // emplace destroys an earlier connection first, so a test may call start() again to change the
    // protocol version. Pointers taken from sc() or ctx() before that call are then stale.
    conn_.emplace(method, true);
    ASSERT_TRUE(conn_->ok());
    const bool tls13 = method->version == TLS1_3_VERSION;
    ASSERT_TRUE(conn_->set_suite(tls13 ? "TLS_AES_128_GCM_SHA256"
                                       : "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"));
    SSL_SESSION* sess = sc()->session;
    sess->ssl_version = method->version;
    // The test keeps its own copy because a TLS 1.3 ticket replaces the key in the session, and
    // sessions read back from tickets are compared with this one.
    key_ = master_key();
    track_key_bytes(key_);
    ASSERT_EQ(SSL_SESSION_set1_master_key(sess, key_.data(), key_.size()), 1);
    const unsigned char id[4] = {1, 2, 3, 4};
    ASSERT_EQ(SSL_SESSION_set1_id(sess, id, sizeof(id)), 1);
    ASSERT_EQ(SSL_SESSION_set1_hostname(sess, "ticket.example"), 1);
    ASSERT_EQ(SSL_SESSION_set_timeout(sess, 7200), 1);
  }
  void TearDown() override {
    // The connection goes first, so the base fixture's TearDown runs when the session and keys it
    // owned have been released.
    conn_.reset();
    OpenerTest::TearDown();
  }

  SSL_CONNECTION* sc() { return conn_->sc(); }
  SSL_CTX* ctx() { return conn_->ctx(); }

  // Runs the NewSessionTicket constructor; the body it wrote.
  int construct(Bytes* body) {
    // The buffer belongs to this helper and the body is copied out before it is freed. When the
    // constructor returns anything but success, *body keeps its previous content, so callers look
    // at it only after checking the result.
    BUF_MEM* buf = BUF_MEM_new();
    WPACKET pkt;
    EXPECT_TRUE(WPACKET_init(&pkt, buf));
    const int r = tls_construct_new_session_ticket(sc(), &pkt);
    size_t n = 0;
    // The total is read while the packet is still open, then the packet is finished. If any step
    // fails, the other branch cleans the packet up, so it is closed on both paths before the
    // buffer goes.
    if (r == CONSTRUCT_SUCCESS && WPACKET_get_total_written(&pkt, &n) && WPACKET_finish(&pkt)) {
      body->assign(buf->data, buf->data + n);
    } else {
      WPACKET_cleanup(&pkt);
    }
    BUF_MEM_free(buf);
    return r;
  }

  // The ticket of a TLS 1.2 body: lifetime hint, 2-byte length, ticket.
  static Bytes ticket_of(const Bytes& body, uint32_t* hint) {
    // A body of 00001c20 00c0 followed by 192 bytes yields a hint of 7200 and a 192-byte ticket.
    // The second size check makes sure that nothing follows the ticket.
    EXPECT_GE(body.size(), 6u);
    *hint = get_u32(body.data());
    const size_t len = (size_t{body[4]} << 8) | body[5];
    EXPECT_EQ(body.size(), 6 + len);
    return Bytes(body.begin() + 6, body.end());
  }

  // Opens a default-layout ticket with the context's keys, as an independent reader would:
  // the MAC is checked first, then the DER decrypted and decoded.
  SSL_SESSION* read_ticket(const Bytes& t) {
    // Key name, IV and MAC take 16 + 16 + 32 = 64 bytes, and the subtractions below rely on at
    // least that many. Later mismatches are recorded as test failures but do not stop the reading.
    // The caller frees the returned session.
    if (t.size() < 16 + 16 + 32) return nullptr;
    EXPECT_EQ(0, std::memcmp(t.data(), ctx()->tick_key_name, 16));
    unsigned char mac[32];
    unsigned int maclen = 0;
    // The MAC covers key name, IV and ciphertext, which is everything except its own last 32
    // bytes.
    HMAC(EVP_sha256(), ctx()->secure->tick_hmac_key, 32, t.data(), t.size() - 32, mac, &maclen);
    EXPECT_EQ(0, std::memcmp(mac, t.data() + t.size() - 32, 32));
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, ctx()->secure->tick_aes_key, t.data() + 16);
    // A 256-byte ticket has 256 - 64 = 192 bytes of ciphertext, starting at offset 32 behind the
    // name and the IV.
    const int ctlen = static_cast<int>(t.size() - 64);
    // Sized to the whole ticket, which leaves 64 bytes more than the ciphertext. That covers the
    // extra block a decrypt update may need.
    std::vector<unsigned char> der(t.size());
    int n = 0;
    int f = 0;
    EXPECT_EQ(EVP_DecryptUpdate(c, der.data(), &n, t.data() + 32, ctlen), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(c, der.data() + n, &f), 1);
    EVP_CIPHER_CTX_free(c);
    const unsigned char* p = der.data();
    SSL_SESSION* s = d2i_SSL_SESSION(nullptr, &p, n + f);
    // d2i advances p past what it decoded, so this equality shows that the cleartext is one
    // session with no bytes after it.
    EXPECT_EQ(p, der.data() + n + f);
    // The cleartext contains the tracked master key, so it is wiped after decoding and before the
    // vector's memory is released.
    TESSREL_cleanse(der.data(), der.size());
    return s;
  }

  // A default-layout ticket over the given cleartext, built with the context's keys.
  Bytes make_ticket(const Bytes& clear, bool pad = true) {
    // The parts are appended in wire order: key name, IV, ciphertext, MAC. The MAC is computed
    // last, over all that is in t by then, so even a ticket with odd cleartext authenticates and
    // gets as far as decryption.
    Bytes t(ctx()->tick_key_name, ctx()->tick_key_name + 16);
    const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
    t.insert(t.end(), iv.begin(), iv.end());
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_256_cbc(), nullptr, ctx()->secure->tick_aes_key, iv.data());
    // With padding off the cleartext must be a multiple of 16 bytes, otherwise the final call
    // fails. This is how a ticket with a valid MAC but invalid padding is made.
    EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0);
    // Padding adds 1 to 16 bytes, so 32 spare bytes are enough; n + f gives the length really
    // used.
    std::vector<unsigned char> ct(clear.size() + 32);
    int n = 0;
    int f = 0;
    EXPECT_EQ(EVP_EncryptUpdate(c, ct.data(), &n, clear.data(), static_cast<int>(clear.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(c, ct.data() + n, &f), 1);
    EVP_CIPHER_CTX_free(c);
    t.insert(t.end(), ct.begin(), ct.begin() + n + f);
    unsigned char mac[32];
    unsigned int maclen = 0;
    HMAC(EVP_sha256(), ctx()->secure->tick_hmac_key, 32, t.data(), t.size(), mac, &maclen);
    t.insert(t.end(), mac, mac + 32);
    return t;
  }

  Bytes session_der() {
    // The first call, with a null output, only measures. The second writes and moves its pointer
    // forward, which is why it gets p and not the vector itself.
    const int n = i2d_SSL_SESSION(sc()->session, nullptr);
    Bytes der(static_cast<size_t>(n));
    unsigned char* p = der.data();
    EXPECT_EQ(i2d_SSL_SESSION(sc()->session, &p), n);
    return der;
  }

  // Returns the ticket status and stores the session, if there is one, in *out for the caller to
  // free. The session id is empty unless the test passes one.
  int open(const Bytes& t, SSL_SESSION** out, const Bytes& sid = {}) {
    return tls_open_ticket(sc(), t.data(), t.size(), sid.data(), sid.size(), out);
  }

  std::optional<KeyConn> conn_;
  Bytes key_;
};

TEST_F(TicketTest, Tls12TicketCarriesTheSessionUnderTheContextKeys) {
  start(tlsv1_2_server_method());
  Bytes body;
  ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
  uint32_t hint = 0;
  const Bytes t = ticket_of(body, &hint);
  EXPECT_EQ(hint, 7200u);
  SSL_SESSION* read = read_ticket(t);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Bytes(read->master_key, read->master_key + read->master_key_length), key_);
  EXPECT_STREQ(read->hostname, "ticket.example");
  SSL_SESSION_free(read);

  // The server opens its own ticket; the id the client offered beside it names the session.
  SSL_SESSION* opened = nullptr;
  // Differs from the id 01020304 that start() gave the session, so finding it in the opened
  // session proves that it came from this argument and not from the ticket.
  const Bytes sid = from_hex("99887766");
  EXPECT_EQ(open(t, &opened, sid), kSslTicketSuccess);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(Bytes(opened->master_key, opened->master_key + opened->master_key_length), key_);
  EXPECT_EQ(Bytes(opened->session_id, opened->session_id + opened->session_id_length), sid);
  EXPECT_EQ(sc()->ext.ticket_expected, 0);
  SSL_SESSION_free(opened);
}

// The ClientHello's session_ticket extension is opened with the hello's session id; an absent
// extension, or a connection that may not use tickets, gives none.
TEST_F(TicketTest, TheClientHellosTicketIsOpenedWithItsSessionId) {
  start(tlsv1_2_server_method());
  Bytes body;
  ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
  uint32_t hint = 0;
  const Bytes t = ticket_of(body, &hint);
  // The vector value-initialises its entries, so each extension starts out as not present.
  std::vector<RAW_EXTENSION> collected(kTlsBuiltinExtensionCount);
  clienthello_msg_st hello{};
  hello.collected = collected.data();
  hello.collected_count = collected.size();
  hello.session_id_len = 4;
  std::memcpy(hello.session_id, "\x01\x02\x03\x04", 4);

  SSL_SESSION* out = nullptr;
  // Set to 1 beforehand so that the check after the call shows the function clearing it, and not
  // just a value that was zero all along.
  sc()->ext.ticket_expected = 1;
  EXPECT_EQ(tls_ticket_from_client_hello(sc(), &hello, &out), kSslTicketNone);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sc()->ext.ticket_expected, 0);

  RAW_EXTENSION& ext = collected[TLSEXT_IDX_session_ticket];
  ext.present = 1;
  ASSERT_EQ(PACKET_buf_init(&ext.body, t.data(), t.size()), 1);
  EXPECT_EQ(tls_ticket_from_client_hello(sc(), &hello, &out), kSslTicketSuccess);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Bytes(out->master_key, out->master_key + out->master_key_length), key_);
  EXPECT_EQ(Bytes(out->session_id, out->session_id + out->session_id_length), from_hex("01020304"));
  SSL_SESSION_free(out);

  // The extension stays present but has a zero-length body, which is reported as empty and not as
  // none.
  ASSERT_EQ(PACKET_buf_init(&ext.body, t.data(), 0), 1);
  EXPECT_EQ(tls_ticket_from_client_hello(sc(), &hello, &out), kSslTicketEmpty);
  EXPECT_EQ(out, nullptr);

  // The valid ticket is put back below, so the option alone explains why the result is none.
  SSL_set_options(tsrl_ssl_of(sc()), SSL_OP_NO_TICKET);
  ASSERT_EQ(PACKET_buf_init(&ext.body, t.data(), t.size()), 1);
  EXPECT_EQ(tls_ticket_from_client_hello(sc(), &hello, &out), kSslTicketNone);
  EXPECT_EQ(out, nullptr);
}

TEST_F(TicketTest, Tls12LifetimeHintIsTheWholeTimeoutAndZeroOnResumption) {
  start(tlsv1_2_server_method());
  // Eight days are 691200 seconds. The TLS 1.2 hint carries the full value, while the TLS 1.3 test
  // with the same timeout expects it cut to a week.
  ASSERT_EQ(SSL_SESSION_set_timeout(sc()->session, 8 * 86400), 1);
  Bytes body;
  ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
  uint32_t hint = 0;
  ticket_of(body, &hint);
  EXPECT_EQ(hint, 8u * 86400u);

  // Marks the handshake as a resumption; the session and its timeout are unchanged, yet the hint
  // must become 0.
  sc()->hit = 1;
  ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
  ticket_of(body, &hint);
  EXPECT_EQ(hint, 0u);
}

TEST_F(TicketTest, SessionTooLargeForATicketIsAnInternalError) {
  start(tlsv1_2_server_method());
  // The application data alone takes 65280 bytes. Below the 65535 that a 2-byte ticket length can
  // express, that leaves 255 bytes for the other session fields, key name, IV, padding and MAC.
  Bytes big(0xFF00, 0x41);
  ASSERT_EQ(SSL_SESSION_set1_ticket_appdata(sc()->session, big.data(), big.size()), 1);
  Bytes body;
  EXPECT_EQ(construct(&body), CONSTRUCT_ERROR);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
}

TEST_F(TicketTest, GenerateTicketCallbackRefusalIsFatal) {
  start(tlsv1_2_server_method());
  // Only the generate callback is installed; its return of 0 must stop the constructor and put the
  // state machine in error.
  SSL_CTX_set_session_ticket_cb(
      ctx(), [](SSL*, void*) { return 0; }, nullptr, nullptr);
  Bytes body;
  EXPECT_EQ(construct(&body), CONSTRUCT_ERROR);
  EXPECT_TRUE(tsrl_statem_in_error(sc()));
}

// Opening: every status the layout can give, from tickets the test built.
TEST_F(TicketTest, OpeningStatusesOfMalformedTickets) {
  start(tlsv1_2_server_method());
  const Bytes good = make_ticket(session_der());
  // Changes one bit in a copy of the good ticket. Offsets 0 to 15 are the key name, 16 to 31 the
  // IV, then comes the ciphertext, and the last 32 bytes are the MAC.
  auto flip = [&](size_t at) {
    Bytes t = good;
    t[at] ^= 0x01;
    return t;
  };
  Bytes trailing = session_der();
  // The extra byte is added before encryption, so MAC and padding are valid and only the check for
  // leftover bytes after the session can refuse the ticket.
  trailing.push_back(0);
  // Read as DER, the first two bytes announce a SEQUENCE of 0x30 = 48 bytes, but only 46 follow,
  // so decoding fails after a successful decryption.
  const Bytes not_der(48, 0x30);
  Bytes unpadded_clear = session_der();
  // Rounds the size up to whole blocks, for example 100 to 112, since this cleartext is encrypted
  // without padding. The filler 0xEE is larger than the block size and so cannot be a valid
  // padding byte.
  unpadded_clear.resize((unpadded_clear.size() + 15) / 16 * 16, 0xEE);
  struct Case {
    const char* what;
    Bytes ticket;
    int status;
  } cases[] = {
      {"31 bytes", Bytes(good.begin(), good.begin() + 31), kSslTicketNoDecrypt},
      {"key name and IV only", Bytes(good.begin(), good.begin() + 32), kSslTicketNoDecrypt},
      {"short of one block after the MAC", Bytes(good.begin(), good.begin() + 64),
       kSslTicketNoDecrypt},
      {"other key name", flip(3), kSslTicketNoDecrypt},
      {"flipped IV", flip(20), kSslTicketNoDecrypt},
      {"flipped ciphertext", flip(40), kSslTicketNoDecrypt},
      {"flipped MAC", flip(good.size() - 1), kSslTicketNoDecrypt},
      {"bad padding", make_ticket(unpadded_clear, false), kSslTicketNoDecrypt},
      {"not a session", make_ticket(not_der), kSslTicketNoDecrypt},
      {"bytes after the session", make_ticket(trailing), kSslTicketNoDecrypt},
      {"good", good, kSslTicketSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sc()->ext.ticket_expected = 0;
    // Starts as a non-null pointer to no session, so a refusal that left *out untouched would fail
    // the check below. It must be overwritten before the free at the end of the loop.
    SSL_SESSION* out = reinterpret_cast<SSL_SESSION*>(&out);
    EXPECT_EQ(open(c.ticket, &out), c.status);
    EXPECT_EQ(out != nullptr, c.status == kSslTicketSuccess);
    // A ticket that cannot be opened asks for a new one to be issued, while a good one under TLS
    // 1.2 does not.
    EXPECT_EQ(sc()->ext.ticket_expected, c.status == kSslTicketNoDecrypt ? 1 : 0);
    SSL_SESSION_free(out);
  }
  // The refused tickets must leave nothing in the error queue, because a bad ticket leads to a
  // full handshake and is not an error of the connection.
  EXPECT_EQ(ERR_peek_error(), 0u);

  SSL_SESSION* out = nullptr;
  sc()->ext.ticket_expected = 0;
  // An empty ticket also requests a new one: the client supports tickets but has none to offer.
  EXPECT_EQ(open(Bytes{}, &out), kSslTicketEmpty);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sc()->ext.ticket_expected, 1);
}

TEST_F(TicketTest, Tls13TicketRenewsAndSessionSecretCallbackOnlyStopsTls12) {
  start(tlsv1_3_server_method());
  const Bytes t = make_ticket(session_der());
  SSL_SESSION* out = nullptr;
  // An intact ticket that TLS 1.2 would report as plain success is reported as success with
  // renewal under TLS 1.3, so the client gets a fresh one.
  EXPECT_EQ(open(t, &out), kSslTicketSuccessRenew);
  EXPECT_EQ(sc()->ext.ticket_expected, 1);
  SSL_SESSION_free(out);

  auto secret_cb = [](SSL*, void*, int*, TESSREL_STACK*, const SSL_CIPHER**, void*) { return 0; };
  // Under TLS 1.3 the callback makes no difference to the result; the same ticket is opened again
  // to show it.
  sc()->ext.session_secret_cb = secret_cb;
  EXPECT_EQ(open(t, &out), kSslTicketSuccessRenew);
  SSL_SESSION_free(out);

  start(tlsv1_2_server_method());
  const Bytes t12 = make_ticket(session_der());
  sc()->ext.session_secret_cb = secret_cb;
  // Here the status is no-decrypt although the ticket is intact, and unlike a damaged ticket it
  // does not set ticket_expected.
  EXPECT_EQ(open(t12, &out), kSslTicketNoDecrypt);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sc()->ext.ticket_expected, 0);
}

TEST_F(TicketTest, TicketsAllowedFollowsTheOptionAndSecurityCallback) {
  start(tlsv1_2_server_method());
  EXPECT_EQ(tls_tickets_allowed(sc()), 1);
  SSL_set_options(tsrl_ssl_of(sc()), SSL_OP_NO_TICKET);
  EXPECT_EQ(tls_tickets_allowed(sc()), 0);
  // The option is cleared first, so the refusal checked at the end can come only from the security
  // callback, which turns down the ticket operation and allows the rest.
  SSL_clear_options(tsrl_ssl_of(sc()), SSL_OP_NO_TICKET);
  SSL_set_security_callback(tsrl_ssl_of(sc()),
                            [](const SSL*, const SSL_CTX*, int op, int, int, void*, void*) {
                              return op == kSslSecopTicket ? 0 : 1;
                            });
  EXPECT_EQ(tls_tickets_allowed(sc()), 0);
}

// The key callbacks: a ticket under keys of the application's own (AES-128-CBC, HMAC-SHA384
// with a 48-byte MAC), built by the server and opened by it, over both MAC forms.
struct KeyCbState {
  int decrypt_result = 1;
  int encrypt_result = 1;
  int calls = 0;
};
// A global, since the key callbacks receive no application argument. Tests that install them
// assign a fresh state first, so results set by one test do not reach the next.
KeyCbState g_key_cb;
const unsigned char kAppName[16] = {'a', 'p', 'p', '-', 'k', 'e', 'y', '-',
                                    'n', 'a', 'm', 'e', '-', '0', '0', '1'};
const unsigned char kAppAes[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                   0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
const unsigned char kAppHmac[32] = {
    0x5e, 0x11, 0x7a, 0x3c, 0x90, 0x42, 0xd8, 0x6b, 0x21, 0xfe, 0x08, 0x97, 0x33, 0xc1, 0x4d, 0xa0,
    0x72, 0x19, 0xe5, 0x8c, 0x06, 0xbb, 0x44, 0x2f, 0xd1, 0x68, 0x3a, 0x95, 0x0e, 0xc7, 0x53, 0x8a};

// When encrypting, the callback fills in name and iv for the ticket; when decrypting, it reads the
// ones the ticket carried. In both directions it must key the cipher and the MAC before returning
// a positive result.
int evp_key_cb(SSL*, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* c, EVP_MAC_CTX* h,
               int enc) {
  ++g_key_cb.calls;
  TSRL_PARAM params[2];
  params[0] = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA384"), 0);
  params[1] = TSRL_PARAM_construct_end();
  if (enc) {
    // A refusal returns before the name, the IV or the contexts are touched.
    if (g_key_cb.encrypt_result <= 0) return g_key_cb.encrypt_result;
    std::memcpy(name, kAppName, 16);
    // The IV is written before the cipher is initialised, because the same buffer is passed to it
    // as input. The fixed value keeps the test repeatable.
    std::memset(iv, 0x3c, 16);
    EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kAppAes, iv);
    EVP_MAC_init(h, kAppHmac, sizeof(kAppHmac), params);
    return 1;
  }
  // A foreign key name answers 0 whatever decrypt_result says, so the configured result applies
  // only to the application's own tickets.
  if (std::memcmp(name, kAppName, 16) != 0) return 0;
  EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kAppAes, iv);
  EVP_MAC_init(h, kAppHmac, sizeof(kAppHmac), params);
  return g_key_cb.decrypt_result;
}

// The same keys, name and results as evp_key_cb, but through an HMAC context, so one set of
// expectations serves both forms.
int legacy_key_cb(SSL*, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* c, HMAC_CTX* h,
                  int enc) {
  ++g_key_cb.calls;
  if (enc) {
    if (g_key_cb.encrypt_result <= 0) return g_key_cb.encrypt_result;
    std::memcpy(name, kAppName, 16);
    std::memset(iv, 0x3c, 16);
    EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kAppAes, iv);
    HMAC_Init_ex(h, kAppHmac, sizeof(kAppHmac), EVP_sha384(), nullptr);
    return 1;
  }
  if (std::memcmp(name, kAppName, 16) != 0) return 0;
  EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kAppAes, iv);
  HMAC_Init_ex(h, kAppHmac, sizeof(kAppHmac), EVP_sha384(), nullptr);
  return g_key_cb.decrypt_result;
}

TEST_F(TicketTest, KeyCallbacksChooseKeysAndResults) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "HMAC context" : "MAC context");
    start(tlsv1_2_server_method());
    g_key_cb = {};
    if (legacy) {
      ctx()->ticket_key_cb = legacy_key_cb;
    } else {
      ASSERT_EQ(SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx(), evp_key_cb), 1);
    }
    Bytes body;
    ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
    uint32_t hint = 0;
    const Bytes t = ticket_of(body, &hint);
    // Name, IV, two AES blocks at least, a 48-byte MAC; the MAC checks independently.
    ASSERT_GT(t.size(), 16u + 16u + 48u);
    EXPECT_EQ(0, std::memcmp(t.data(), kAppName, 16));
    unsigned char mac[48];
    unsigned int maclen = 0;
    // The MAC is the last 48 bytes here, not 32, and is recomputed over all bytes before it with
    // the application's key.
    HMAC(EVP_sha384(), kAppHmac, sizeof(kAppHmac), t.data(), t.size() - 48, mac, &maclen);
    EXPECT_EQ(0, std::memcmp(mac, t.data() + t.size() - 48, 48));

    // The same ticket is opened four times and only the callback's answer changes: 1 uses it, 2
    // uses and renews it, 0 treats it as not decryptable and -1 is fatal.
    struct {
      int cb;
      int status;
    } results[] = {{1, kSslTicketSuccess},
                   {2, kSslTicketSuccessRenew},
                   {0, kSslTicketNoDecrypt},
                   {-1, kSslTicketFatalErrOther}};
    for (const auto& r : results) {
      SCOPED_TRACE(r.cb);
      g_key_cb.decrypt_result = r.cb;
      SSL_SESSION* out = nullptr;
      EXPECT_EQ(open(t, &out), r.status);
      if (out != nullptr) {
        EXPECT_EQ(Bytes(out->master_key, out->master_key + out->master_key_length), key_);
      }
      SSL_SESSION_free(out);
    }

    // A refusal while building sends an empty TLS 1.2 ticket; a negative one is fatal.
    g_key_cb.encrypt_result = 0;
    ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
    // Four bytes of lifetime hint and two bytes of ticket length, all zero, with no ticket after
    // them.
    EXPECT_EQ(body, from_hex("00000000 0000"));
    g_key_cb.encrypt_result = -1;
    EXPECT_EQ(construct(&body), CONSTRUCT_ERROR);
    EXPECT_EQ(last_reason(), SSL_R_CALLBACK_FAILED);
  }
}

// The decrypt-ticket callback of the application and what each answer does to each status.
struct DecryptCbState {
  int answer = 3;
  int seen_status = -1;
  size_t seen_name_len = 0;
  bool seen_session = false;
  int calls = 0;
};
DecryptCbState g_dec;

// Records what the server passed in and returns the configured answer. The session is null when
// the ticket did not open.
int decrypt_cb(SSL*, SSL_SESSION* ss, const unsigned char*, size_t name_len, int status, void*) {
  ++g_dec.calls;
  g_dec.seen_status = status;
  g_dec.seen_name_len = name_len;
  g_dec.seen_session = ss != nullptr;
  return g_dec.answer;
}

TEST_F(TicketTest, DecryptTicketCallbackAnswers) {
  start(tlsv1_2_server_method());
  SSL_CTX_set_session_ticket_cb(ctx(), nullptr, decrypt_cb, nullptr);
  const Bytes good = make_ticket(session_der());
  Bytes other_name = good;
  // Damages the key name, so this ticket is refused by the server before the callback is asked.
  other_name[0] ^= 0xff;
  const Bytes empty;
  // The answer and the opening status together decide the result. Ignoring a ticket drops the
  // session, a request to use one that did not open is fatal, and abort or an unknown answer is
  // fatal but still hands the session to the caller, who must free it.
  struct Case {
    const char* what;
    const Bytes* ticket;
    int answer;
    int status;
    bool session;
  } cases[] = {
      {"use a good one", &good, kSslTicketReturnUse, kSslTicketSuccess, true},
      {"use and renew", &good, kSslTicketReturnUseRenew, kSslTicketSuccessRenew, true},
      {"ignore", &good, kSslTicketReturnIgnore, kSslTicketNone, false},
      {"ignore and renew a good one", &good, kSslTicketReturnIgnoreRenew, kSslTicketNoDecrypt,
       false},
      {"ignore and renew an empty one", &empty, kSslTicketReturnIgnoreRenew, kSslTicketEmpty,
       false},
      {"use one that did not open", &other_name, kSslTicketReturnUse, kSslTicketFatalErrOther,
       false},
      {"abort", &good, kSslTicketReturnAbort, kSslTicketFatalErrOther, true},
      {"unknown answer", &good, 7, kSslTicketFatalErrOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_dec = {};
    g_dec.answer = c.answer;
    SSL_SESSION* out = nullptr;
    EXPECT_EQ(open(*c.ticket, &out), c.status);
    EXPECT_EQ(g_dec.calls, 1);
    EXPECT_EQ(out != nullptr, c.session);
    SSL_SESSION_free(out);
  }

  // The callback still sees a ticket under another key name, with the name's length.
  g_dec = {};
  g_dec.answer = kSslTicketReturnIgnoreRenew;
  SSL_SESSION* out = nullptr;
  EXPECT_EQ(open(other_name, &out), kSslTicketNoDecrypt);
  EXPECT_EQ(g_dec.seen_status, kSslTicketNoDecrypt);
  EXPECT_EQ(g_dec.seen_name_len, 16u);
  EXPECT_FALSE(g_dec.seen_session);
}

// The legacy MAC half against RFC 4231 test case 2 (HMAC-SHA-256, key "Jefe").
TEST_F(TicketTest, LegacyMacHalfFinishesWithoutALengthPointer) {
  TLS_TICKET_MAC mac{};
  // Creates the HMAC context inside the structure, which the calls below use until it is freed.
  ASSERT_EQ(ssl_hmac_old_new(&mac), 1);
  ASSERT_NE(ssl_hmac_get0_HMAC_CTX(&mac), nullptr);
  const char* data = "what do ya want for nothing?";
  ASSERT_EQ(ticket_mac_init(&mac, "Jefe", 4, "SHA256"), 1);
  EXPECT_EQ(ticket_mac_size(&mac), 32u);
  ASSERT_EQ(
      ticket_mac_update(&mac, reinterpret_cast<const unsigned char*>(data), std::strlen(data)), 1);
  unsigned char out[32];
  // The null length pointer is the point of the test: the final call must still succeed and write
  // the full 32 bytes.
  EXPECT_EQ(ssl_hmac_old_final(&mac, out, nullptr), 1);
  EXPECT_EQ(to_hex(out, sizeof(out)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  ssl_hmac_old_free(&mac);
  // After the free, size and update must report 0 and not reach for the released context.
  EXPECT_EQ(ticket_mac_size(&mac), 0u);
  EXPECT_EQ(ticket_mac_update(&mac, out, 1), 0);
}

// A TLS 1.3 body: lifetime, age add, nonce, ticket, extensions.
struct Tls13Ticket {
  uint32_t lifetime;
  uint32_t age_add;
  Bytes nonce;
  Bytes ticket;
  Bytes extensions;
};

// The offsets assume an 8-byte nonce, so the ticket length is at 17 and the ticket at 19. With a
// 32-byte ticket the extensions length is at 51 and the extensions begin at 53. The smallest body
// is 21 bytes.
Tls13Ticket split13(const Bytes& b) {
  Tls13Ticket t{};
  EXPECT_GE(b.size(), 4u + 4u + 1u + 8u + 2u + 2u);
  t.lifetime = get_u32(b.data());
  t.age_add = get_u32(b.data() + 4);
  EXPECT_EQ(b[8], 8);
  t.nonce.assign(b.begin() + 9, b.begin() + 17);
  const size_t tl = (size_t{b[17]} << 8) | b[18];
  t.ticket.assign(b.begin() + 19, b.begin() + 19 + static_cast<long>(tl));
  const size_t el = (size_t{b[19 + tl]} << 8) | b[20 + tl];
  t.extensions.assign(b.begin() + 21 + static_cast<long>(tl), b.end());
  EXPECT_EQ(t.extensions.size(), el);
  return t;
}

class Tls13TicketTest : public TicketTest {
 protected:
  void start13() {
    start(tlsv1_3_server_method());
    // The resumption master secret of RFC 8448 section 3, as a realistic input.
    const Bytes rms = from_hex("7df235f2031d2a051287d02b0241b0bfdaf86cc856231f2d5aba46c434ec196c");
    // The 32 bytes match the SHA-256 output of the suite that start() selects for TLS 1.3.
    std::memcpy(sc()->resumption_master_secret, rms.data(), rms.size());
  }
};

TEST_F(Tls13TicketTest, NoncesCountAndLaterTicketsCopyTheSession) {
  start13();
  SSL_SESSION* first = sc()->session;
  // The second construct() replaces the connection's session, so an extra reference keeps the
  // first one alive for the comparison. It is released at the end of the test.
  SSL_SESSION_up_ref(first);
  Bytes body;
  ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
  Tls13Ticket t1 = split13(body);
  EXPECT_EQ(to_hex(t1.nonce), "0000000000000000");
  EXPECT_EQ(t1.lifetime, 7200u);
  EXPECT_EQ(t1.age_add, sc()->session->tick_age_add);
  // The first ticket keeps the session, with a fresh id and a resumption secret of the hash's
  // length.
  EXPECT_EQ(sc()->session, first);
  // start() stored a 48-byte key and a 4-byte id, so a length of 32 for both shows that the
  // constructor replaced them.
  EXPECT_EQ(sc()->session->master_key_length, 32u);
  EXPECT_EQ(sc()->session->session_id_length, 32u);
  SSL_SESSION* read = read_ticket(t1.ticket);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Bytes(read->master_key, read->master_key + 32),
            Bytes(sc()->session->master_key, sc()->session->master_key + 32));
  SSL_SESSION_free(read);

  ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
  Tls13Ticket t2 = split13(body);
  EXPECT_EQ(to_hex(t2.nonce), "0000000000000001");
  // A later ticket is made from a copy: the cached session never changes.
  EXPECT_NE(sc()->session, first);
  // The nonce goes into the derivation of the resumption secret, so nonces 0 and 1 give different
  // keys from the same master secret.
  EXPECT_NE(Bytes(first->master_key, first->master_key + 32),
            Bytes(sc()->session->master_key, sc()->session->master_key + 32));
  EXPECT_EQ(sc()->sent_tickets, 2u);
  SSL_SESSION_free(first);
}

TEST_F(Tls13TicketTest, LifetimeIsCappedAtAWeek) {
  start13();
  ASSERT_EQ(SSL_SESSION_set_timeout(sc()->session, 8 * 86400), 1);
  Bytes body;
  ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
  // The timeout of 691200 seconds is cut to 7 * 86400 = 604800.
  EXPECT_EQ(split13(body).lifetime, 604800u);
}

TEST_F(Tls13TicketTest, EarlyDataWithAntiReplayGivesStatefulTickets) {
  start13();
  sc()->max_early_data = 4096;
  Bytes body;
  ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
  Tls13Ticket t = split13(body);
  // The ticket is just the 32-byte session id, so the session has to be looked up on the server.
  // That lets early data be tied to a single use.
  EXPECT_EQ(t.ticket, Bytes(sc()->session->session_id, sc()->session->session_id + 32));
  // Extension type 002a is early_data, 0004 its length, and 00001000 the limit of 4096 bytes.
  EXPECT_EQ(to_hex(t.extensions), "002a000400001000");

  SSL_set_options(tsrl_ssl_of(sc()), SSL_OP_NO_ANTI_REPLAY);
  ASSERT_EQ(construct(&body), CONSTRUCT_SUCCESS);
  t = split13(body);
  // With anti-replay off the ticket carries the session itself again: 64 bytes of name, IV and MAC
  // plus the ciphertext.
  EXPECT_GT(t.ticket.size(), 32u + 32u);
  SSL_SESSION* read = read_ticket(t.ticket);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->max_early_data, 4096u);
  SSL_SESSION_free(read);
}

TEST_F(Tls13TicketTest, DeclinedTicketIsNotSentButCounts) {
  start13();
  g_key_cb = {};
  // The same refusal that gives an empty ticket under TLS 1.2 suppresses the whole message here.
  g_key_cb.encrypt_result = 0;
  ASSERT_EQ(SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx(), evp_key_cb), 1);
  Bytes body;
  EXPECT_EQ(construct(&body), CONSTRUCT_DONT_SEND);
  EXPECT_EQ(sc()->sent_tickets, 1u);
  // The nonce is used up even though nothing was sent, so the next ticket gets a new one.
  EXPECT_EQ(sc()->ticket_nonce_counter, 1u);
  EXPECT_FALSE(tsrl_statem_in_error(sc()));
}

}  // namespace
}  // namespace tsrl::test
