// What a provider brings TLS through its capabilities. A key-encapsulation group ("TLS-GROUP"):
// the provider's DHKEM against RFC 9180's known answers, then our client and server negotiating
// it in TLS 1.3 (directly, after a HelloRetryRequest and in a resumption), refusing a corrupted
// encapsulation or key, and a TLS 1.2 client not offering it. A signature scheme ("TLS-SIGALG"):
// the provider's signature against RFC 8032's known answers, then a server signing its
// CertificateVerify with it over a raw public key (RFC 7250), a client authenticating with it the
// same way, and each side refusing a bad signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conn_pair.h"
#include "support/bytes.h"
#include "support/capability_provider.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/ssl_ctrl.h"

namespace tsrl::test {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PctxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

constexpr int kAlertBadRecordMac = 20;
constexpr int kAlertDecryptError = 51;
constexpr int kAlertInternalError = 80;
constexpr int kInfoWriteAlert = 0x4008;
constexpr int kVerifyFailIfNoPeerCert = 0x02;
constexpr int kUnknownGroupNid = 0x1000000;

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

class ProviderCaps : public ConnPair {
 protected:
  void SetUp() override {
    ConnPair::SetUp();
    ASSERT_NE(caps_, nullptr);
  }
  void TearDown() override {
    // Everything made in the library context goes before the opener closes.
    drop();
    SSL_CTX_free(sctx_);
    SSL_CTX_free(cctx_);
    sctx_ = cctx_ = nullptr;
    if (caps_ != nullptr) TSRL_PROVIDER_unload(caps_);
    if (default_ != nullptr) TSRL_PROVIDER_unload(default_);
    TSRL_LIB_CTX_free(libctx_);
    ERR_clear_error();
    ConnPair::TearDown();
  }
  TSRL_LIB_CTX* make_library_context() override {
    libctx_ = TSRL_LIB_CTX_new();
    default_ = TSRL_PROVIDER_load(libctx_, "default");
    caps_ = load_capability_provider(libctx_);
    return libctx_;
  }

  void groups(SSL_CTX* ctx, const char* list) {
    ASSERT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(list)), 1)
        << errors();
  }
  // A key of the provider's type from a raw private ("priv") or public ("pub") value.
  PkeyPtr raw_key(const char* type, const char* which, const Bytes& raw) {
    PctxPtr c(EVP_PKEY_CTX_new_from_name(libctx_, type, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string(
                               which, const_cast<unsigned char*>(raw.data()), raw.size()),
                           TSRL_PARAM_construct_end()};
    if (c == nullptr || EVP_PKEY_fromdata_init(c.get()) != 1 ||
        EVP_PKEY_fromdata(c.get(), &key, EVP_PKEY_KEYPAIR, params) != 1)
      key = nullptr;
    return PkeyPtr(key, EVP_PKEY_free);
  }
  // A key of the provider's signature type, generated.
  PkeyPtr new_sig_key() {
    PctxPtr c(EVP_PKEY_CTX_new_from_name(libctx_, kCapsSigKeyType, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (c == nullptr || EVP_PKEY_keygen_init(c.get()) != 1 || EVP_PKEY_keygen(c.get(), &key) != 1)
      key = nullptr;
    return PkeyPtr(key, EVP_PKEY_free);
  }
  // The server signs with key over a raw public key, which the client expects; the client
  // accepts no other scheme than the provider's.
  void raw_key_server(EVP_PKEY* key) {
    const unsigned char rpk[] = {2};
    ASSERT_EQ(SSL_CTX_set1_server_cert_type(sctx_, rpk, sizeof(rpk)), 1);
    ASSERT_EQ(SSL_CTX_set1_server_cert_type(cctx_, rpk, sizeof(rpk)), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(sctx_, key), 1) << errors();
    ASSERT_EQ(SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_SIGALGS_LIST, 0, const_cast<char*>(kCapsSigKeyType)),
              1)
        << errors();
    ASSERT_EQ(SSL_CTX_dane_enable(cctx_), 1);
    connect_objects();
    ASSERT_EQ(SSL_dane_enable(client_, nullptr), 1);
    ASSERT_EQ(SSL_add_expected_rpk(client_, key), 1) << errors();
  }
  // Decapsulation of enc with the key; empty when it fails.
  Bytes decapsulate(EVP_PKEY* key, const Bytes& enc) {
    PctxPtr c(EVP_PKEY_CTX_new_from_pkey(libctx_, key, nullptr), EVP_PKEY_CTX_free);
    size_t len = 0;
    if (c == nullptr || EVP_PKEY_decapsulate_init(c.get(), nullptr) != 1 ||
        EVP_PKEY_decapsulate(c.get(), nullptr, &len, enc.data(), enc.size()) != 1)
      return {};
    Bytes out(len);
    if (EVP_PKEY_decapsulate(c.get(), out.data(), &len, enc.data(), enc.size()) != 1) return {};
    out.resize(len);
    return out;
  }

  Bytes sign(EVP_PKEY* key, const Bytes& msg) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = 0;
    if (m == nullptr ||
        EVP_DigestSignInit_ex(m.get(), nullptr, nullptr, libctx_, nullptr, key, nullptr) != 1 ||
        EVP_DigestSign(m.get(), nullptr, &len, msg.data(), msg.size()) != 1)
      return {};
    Bytes sig(len);
    if (EVP_DigestSign(m.get(), sig.data(), &len, msg.data(), msg.size()) != 1) return {};
    sig.resize(len);
    return sig;
  }
  bool verify(EVP_PKEY* key, const Bytes& sig, const Bytes& msg) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return m != nullptr &&
           EVP_DigestVerifyInit_ex(m.get(), nullptr, nullptr, libctx_, nullptr, key, nullptr) ==
               1 &&
           EVP_DigestVerify(m.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  }

  // Both connections over four memory streams, the test carrying each flight across so that
  // it can see and change either side's.
  void connect_relayed() {
    drop();
    server_ = SSL_new(sctx_);
    client_ = SSL_new(cctx_);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(client_, nullptr);
    BIO* ends[4];
    for (BIO*& b : ends) {
      b = BIO_new(BIO_s_mem());
      ASSERT_NE(b, nullptr);
      BIO_ctrl(b, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
    }
    c_in_ = ends[0];
    c_out_ = ends[1];
    s_in_ = ends[2];
    s_out_ = ends[3];
    SSL_set_bio(client_, c_in_, c_out_);
    SSL_set_bio(server_, s_in_, s_out_);
    SSL_set_connect_state(client_);
    SSL_set_accept_state(server_);
    ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
    client_hellos_.clear();
    server_handshake_.clear();
    server_protected_ = false;
  }
  static std::vector<unsigned char> drain(BIO* b) {
    std::vector<unsigned char> out(BIO_ctrl_pending(b));
    if (!out.empty()) {
      EXPECT_EQ(BIO_read(b, out.data(), static_cast<int>(out.size())),
                static_cast<int>(out.size()));
    }
    return out;
  }
  static void fill(BIO* b, const std::vector<unsigned char>& data) {
    if (!data.empty()) {
      EXPECT_EQ(BIO_write(b, data.data(), static_cast<int>(data.size())),
                static_cast<int>(data.size()));
    }
  }
  // Like handshake(), carrying the flights; each flight passes through its side's change first.
  using Change = std::function<void(std::vector<unsigned char>&)>;
  bool relayed_handshake(const Change& from_server = {}, const Change& from_client = {}) {
    bool sdone = false, cdone = false;
    for (int round = 0; round < 50 && !(sdone && cdone); ++round) {
      if (!cdone) {
        const int r = SSL_do_handshake(client_);
        cdone = r == 1;
        std::vector<unsigned char> flight = drain(c_out_);
        // The second ClientHello may follow a change_cipher_spec record (RFC 8446 D.4).
        size_t at = 0;
        while (at + 5 <= flight.size() && flight[at] == 20) at += 5 + be16(&flight[at + 3]);
        if (at + 5 < flight.size() && flight[at] == 22 && flight[at + 5] == 1)
          client_hellos_.emplace_back(flight.begin() + static_cast<std::ptrdiff_t>(at),
                                      flight.end());
        if (from_client) from_client(flight);
        fill(s_in_, flight);
        if (!cdone && SSL_get_error(client_, r) != SSL_ERROR_WANT_READ) return false;
      }
      if (!sdone) {
        const int r = SSL_do_handshake(server_);
        sdone = r == 1;
        std::vector<unsigned char> flight = drain(s_out_);
        if (from_server) from_server(flight);
        // The server's plaintext handshake messages, up to its first protected record.
        for (size_t at = 0; !server_protected_ && at + 5 <= flight.size();
             at += 5 + be16(&flight[at + 3])) {
          const size_t end = std::min(flight.size(), at + 5 + be16(&flight[at + 3]));
          if (flight[at] == 22)
            server_handshake_.insert(server_handshake_.end(),
                                     flight.begin() + static_cast<std::ptrdiff_t>(at + 5),
                                     flight.begin() + static_cast<std::ptrdiff_t>(end));
          else if (flight[at] != 21)
            server_protected_ = true;
        }
        fill(c_in_, flight);
        if (!sdone && SSL_get_error(server_, r) != SSL_ERROR_WANT_READ) return false;
      }
    }
    return sdone && cdone;
  }
  // Over the relay both directions carry what was written.
  void carry() override {
    // The streams of an earlier relayed pair went with its connections.
    if (client_ == nullptr || SSL_get_wbio(client_) != c_out_) return;
    fill(s_in_, drain(c_out_));
    fill(c_in_, drain(s_out_));
  }

  TSRL_LIB_CTX* libctx_ = nullptr;
  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* caps_ = nullptr;
  BIO* c_in_ = nullptr;
  BIO* c_out_ = nullptr;
  BIO* s_in_ = nullptr;
  BIO* s_out_ = nullptr;
  std::vector<std::vector<unsigned char>> client_hellos_;
  std::vector<unsigned char> server_handshake_;
  bool server_protected_ = false;
};

// The body of an extension of the first hello message of a flight (ClientHello or
// ServerHello, in the first record), as offset and length; false when absent.
bool hello_extension(const std::vector<unsigned char>& flight, uint16_t type, size_t* at,
                     size_t* len) {
  const size_t end = flight.size();
  size_t p = 5 + 4 + 2 + 32;  // record and message headers, version, random
  if (p >= end) return false;
  p += 1 + flight[p];  // session id
  if (p + 2 > end) return false;
  if (flight[5] == 1) {
    p += 2 + be16(&flight[p]);  // cipher suites
    if (p >= end) return false;
    p += 1 + flight[p];  // compression methods
  } else {
    p += 2 + 1;  // the suite and the compression method
  }
  if (p + 2 > end) return false;
  const size_t ext_end = p + 2 + be16(&flight[p]);
  p += 2;
  while (p + 4 <= ext_end && ext_end <= end) {
    const uint16_t t = be16(&flight[p]);
    const size_t l = be16(&flight[p + 2]);
    if (t == type) {
      *at = p + 4;
      *len = l;
      return true;
    }
    p += 4 + l;
  }
  return false;
}

// The body of the first handshake message of the type among the messages; false when absent.
bool message(const std::vector<unsigned char>& msgs, uint8_t type, size_t* at, size_t* len) {
  for (size_t p = 0; p + 4 <= msgs.size();) {
    const size_t l = static_cast<size_t>(msgs[p + 1]) << 16 |
                     static_cast<size_t>(msgs[p + 2]) << 8 | msgs[p + 3];
    if (msgs[p] == type && p + 4 + l <= msgs.size()) {
      *at = p + 4;
      *len = l;
      return true;
    }
    p += 4 + l;
  }
  return false;
}

// The hello's list extension (supported_groups, signature_algorithms) holds the value.
bool lists(const std::vector<unsigned char>& hello, uint16_t type, uint16_t value) {
  size_t at = 0, len = 0;
  if (!hello_extension(hello, type, &at, &len) || len < 2) return false;
  for (size_t i = at + 2; i + 2 <= at + len; i += 2)
    if (be16(&hello[i]) == value) return true;
  return false;
}
bool lists_group(const std::vector<unsigned char>& hello, uint16_t group) {
  return lists(hello, 10, group);
}

TEST_F(ProviderCaps, KemMatchesRfc9180Vectors) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  std::string why;
  auto doc = json::parse_file(dir + "/hpke/test-vectors.json", &why);
  ASSERT_TRUE(doc) << why;
  int checked = 0;
  for (const json::Value& v : doc->array()) {
    if (v.integer("kem_id") != 0x20 || v.integer("mode") != 0) continue;
    PkeyPtr recipient = raw_key(kCapsKemKeyType, "priv", from_hex(v.str("skRm")));
    ASSERT_TRUE(recipient) << errors();
    EXPECT_EQ(to_hex(decapsulate(recipient.get(), from_hex(v.str("enc")))), v.str("shared_secret"));
    // An encapsulation to the public key opens to the same secret.
    PkeyPtr pub = raw_key(kCapsKemKeyType, "pub", from_hex(v.str("pkRm")));
    ASSERT_TRUE(pub);
    PctxPtr e(EVP_PKEY_CTX_new_from_pkey(libctx_, pub.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_TRUE(e);
    ASSERT_EQ(EVP_PKEY_encapsulate_init(e.get(), nullptr), 1);
    Bytes enc(32), secret(32);
    size_t enclen = enc.size(), secretlen = secret.size();
    ASSERT_EQ(EVP_PKEY_encapsulate(e.get(), enc.data(), &enclen, secret.data(), &secretlen), 1);
    EXPECT_EQ(decapsulate(recipient.get(), enc), secret);
    // A low-order enc makes an all-zero DH output, which the KEM refuses.
    EXPECT_TRUE(decapsulate(recipient.get(), Bytes(32, 0)).empty());
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(ProviderCaps, Tls13NegotiatesTheKemGroup) {
  groups(cctx_, "x25519kem:x25519");
  groups(sctx_, "x25519kem");
  connect_objects();
  ASSERT_TRUE(handshake()) << errors();
  for (SSL* s : {client_, server_}) {
    EXPECT_STREQ(SSL_get0_group_name(s), kCapsKemGroup);
    EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_GET_NEGOTIATED_GROUP, 0, nullptr),
              kUnknownGroupNid | kCapsKemGroupId);
    EXPECT_EQ(SSL_get_negotiated_group(s), kUnknownGroupNid | kCapsKemGroupId);
  }
  // Both sides made the same keys from the encapsulated secret.
  exchange("over an encapsulated secret");
}

TEST_F(ProviderCaps, ResumptionKeepsTheKemGroup) {
  groups(cctx_, "x25519kem");
  groups(sctx_, "x25519kem");
  connect_objects();
  ASSERT_TRUE(handshake()) << errors();
  exchange("before the ticket");  // the client reads the ticket on the way
  std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(SSL_get1_session(client_),
                                                                    SSL_SESSION_free);
  ASSERT_TRUE(session);
  // A connection freed before its close would take its session out of use.
  (void)SSL_shutdown(client_);
  (void)SSL_shutdown(server_);
  connect_objects();
  ASSERT_EQ(SSL_set_session(client_, session.get()), 1);
  ASSERT_TRUE(handshake()) << errors();
  EXPECT_EQ(SSL_session_reused(client_), 1);
  EXPECT_EQ(SSL_session_reused(server_), 1);
  // The resumption ran the key exchange again (psk_dhe_ke) over the same group.
  EXPECT_STREQ(SSL_get0_group_name(client_), kCapsKemGroup);
  EXPECT_STREQ(SSL_get0_group_name(server_), kCapsKemGroup);
  exchange("resumed over an encapsulated secret");
}

TEST_F(ProviderCaps, HelloRetryRequestAsksForTheKemGroup) {
  groups(cctx_, "x25519:x25519kem");
  groups(sctx_, "x25519kem");
  connect_relayed();
  ASSERT_TRUE(relayed_handshake()) << errors();
  ASSERT_EQ(client_hellos_.size(), 2u);
  size_t at = 0, len = 0;
  ASSERT_TRUE(hello_extension(client_hellos_[0], 51, &at, &len));
  EXPECT_EQ(be16(&client_hellos_[0][at + 2]), 0x001D);  // the first share: x25519
  ASSERT_TRUE(hello_extension(client_hellos_[1], 51, &at, &len));
  EXPECT_EQ(be16(&client_hellos_[1][at + 2]), kCapsKemGroupId);
  EXPECT_STREQ(SSL_get0_group_name(client_), kCapsKemGroup);
  EXPECT_STREQ(SSL_get0_group_name(server_), kCapsKemGroup);
  exchange("after a retry");
}

// The description of the last alert a connection sent, and that connection.
int g_sent_alert = -1;
const SSL* g_alert_sender = nullptr;
void note_alert(const SSL* s, int where, int value) {
  if (where != kInfoWriteAlert) return;
  g_sent_alert = value & 0xFF;
  g_alert_sender = s;
}

TEST_F(ProviderCaps, CorruptedEncapsulationFailsTheHandshake) {
  struct Case {
    const char* what;
    bool client_share;  // else the server's encapsulation
    std::function<void(unsigned char*, size_t)> change;
    int alert;  // sent by the other side
  };
  auto flip = [](unsigned char* v, size_t) { v[7] ^= 0x10; };
  auto zero = [](unsigned char* v, size_t n) { std::memset(v, 0, n); };
  const Case cases[] = {
      // Another enc opens to another secret: the server's encrypted flight does not decrypt.
      {"enc with one bit flipped", false, flip, kAlertBadRecordMac},
      // A low-order point makes an all-zero DH output: decapsulation itself fails.
      {"enc all zero", false, zero, kAlertInternalError},
      // The same for the server's encapsulation to a low-order public key.
      {"client key all zero", true, zero, kAlertInternalError},
  };
  groups(cctx_, "x25519kem");
  groups(sctx_, "x25519kem");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connect_relayed();
    g_sent_alert = -1;
    g_alert_sender = nullptr;
    SSL_set_info_callback(client_, note_alert);
    SSL_set_info_callback(server_, note_alert);
    bool changed = false;
    // The key_share of the hello: the client's list of shares, or the server's one share.
    const uint8_t hello_type = c.client_share ? 1 : 2;
    const size_t key_at = c.client_share ? 6 : 4;
    const Change change = [&](std::vector<unsigned char>& flight) {
      size_t at = 0, len = 0;
      if (changed || flight.size() < 6 || flight[0] != 22 || flight[5] != hello_type ||
          !hello_extension(flight, 51, &at, &len))
        return;
      ASSERT_EQ(len, key_at + 32);
      ASSERT_EQ(be16(&flight[at + key_at - 4]), kCapsKemGroupId);
      c.change(&flight[at + key_at], 32);
      changed = true;
    };
    EXPECT_FALSE(c.client_share ? relayed_handshake({}, change) : relayed_handshake(change));
    EXPECT_TRUE(changed);
    EXPECT_EQ(g_sent_alert, c.alert) << errors();
    EXPECT_EQ(g_alert_sender, c.client_share ? server_ : client_);
    ERR_clear_error();
  }
}

TEST_F(ProviderCaps, Tls12ClientDoesNotOfferTheTls13OnlyGroup) {
  // The server's certificate is on P-256, which a TLS 1.2 client must list (RFC 8422).
  groups(cctx_, "x25519kem:x25519:P-256");
  groups(sctx_, "x25519kem:x25519:P-256");
  // A TLS 1.3 client lists it; one limited to TLS 1.2 does not, and agrees on x25519.
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    max_version(version);
    connect_relayed();
    ASSERT_TRUE(relayed_handshake()) << errors();
    ASSERT_FALSE(client_hellos_.empty());
    EXPECT_EQ(lists_group(client_hellos_[0], kCapsKemGroupId), version == TLS1_3_VERSION);
    EXPECT_TRUE(lists_group(client_hellos_[0], 0x001D));
    EXPECT_STREQ(SSL_get0_group_name(client_),
                 version == TLS1_3_VERSION ? kCapsKemGroup : "x25519");
  }
}

TEST_F(ProviderCaps, SignatureMatchesRfc8032Vectors) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  std::string why;
  auto doc = json::parse_file(dir + "/standards/rfc8032.json", &why);
  ASSERT_TRUE(doc) << why;
  const json::Value* vectors = doc->find("vectors");
  ASSERT_NE(vectors, nullptr);
  int checked = 0;
  for (const json::Value& v : vectors->array()) {
    if (v.str("algorithm") != "Ed25519") continue;
    SCOPED_TRACE(v.str("name"));
    const Bytes msg = from_hex(v.str("message"));
    const Bytes want = from_hex(v.str("signature"));
    PkeyPtr priv = raw_key(kCapsSigKeyType, "priv", from_hex(v.str("secret_key")));
    PkeyPtr pub = raw_key(kCapsSigKeyType, "pub", from_hex(v.str("public_key")));
    ASSERT_TRUE(priv && pub) << errors();
    EXPECT_EQ(to_hex(sign(priv.get(), msg)), to_hex(want));
    EXPECT_TRUE(verify(pub.get(), want, msg));
    Bytes bad = want;
    bad[10] ^= 0x04;
    EXPECT_FALSE(verify(pub.get(), bad, msg));
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(ProviderCaps, CertificateVerifyUsesTheProviderScheme) {
  PkeyPtr key = new_sig_key();
  ASSERT_TRUE(key) << errors();
  raw_key_server(key.get());
  ASSERT_TRUE(handshake()) << errors();
  int nid = 0;
  ASSERT_EQ(SSL_get_peer_signature_type_nid(client_, &nid), 1);
  EXPECT_EQ(nid, OBJ_sn2nid(kCapsSigKeyType));
  EVP_PKEY* peer = SSL_get0_peer_rpk(client_);
  ASSERT_NE(peer, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(peer, kCapsSigKeyType));
  exchange("signed by the provider");
}

TEST_F(ProviderCaps, BadProviderSignatureIsRefused) {
  PkeyPtr key = new_sig_key();
  ASSERT_TRUE(key) << errors();
  raw_key_server(key.get());
  corrupt_capability_signatures(true);
  g_sent_alert = -1;
  SSL_set_info_callback(client_, note_alert);
  EXPECT_FALSE(handshake());
  corrupt_capability_signatures(false);
  EXPECT_EQ(g_sent_alert, kAlertDecryptError) << errors();
}

TEST_F(ProviderCaps, ClientCertificateVerifyUsesTheProviderScheme) {
  // The client authenticates with the provider's key over a raw public key that the server
  // expects; the server keeps its certificate.
  PkeyPtr key = new_sig_key();
  ASSERT_TRUE(key) << errors();
  const unsigned char rpk[] = {2};
  ASSERT_EQ(SSL_CTX_set1_client_cert_type(sctx_, rpk, sizeof(rpk)), 1);
  ASSERT_EQ(SSL_CTX_set1_client_cert_type(cctx_, rpk, sizeof(rpk)), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(cctx_, key.get()), 1) << errors();
  SSL_CTX_set_verify(sctx_, SSL_VERIFY_PEER | kVerifyFailIfNoPeerCert, nullptr);
  ASSERT_EQ(SSL_CTX_dane_enable(sctx_), 1);
  for (bool bad : {false, true}) {
    SCOPED_TRACE(bad ? "bad signature" : "good signature");
    connect_objects();
    ASSERT_EQ(SSL_dane_enable(server_, nullptr), 1);
    ASSERT_EQ(SSL_add_expected_rpk(server_, key.get()), 1) << errors();
    g_sent_alert = -1;
    SSL_set_info_callback(server_, note_alert);
    corrupt_capability_signatures(bad);
    const bool done = handshake();
    corrupt_capability_signatures(false);
    if (bad) {
      EXPECT_FALSE(done);
      EXPECT_EQ(g_sent_alert, kAlertDecryptError) << errors();
      continue;
    }
    ASSERT_TRUE(done) << errors();
    int nid = 0;
    ASSERT_EQ(SSL_get_peer_signature_type_nid(server_, &nid), 1);
    EXPECT_EQ(nid, OBJ_sn2nid(kCapsSigKeyType));
    exchange("the client signed");
  }
}

TEST_F(ProviderCaps, Tls12NeitherOffersNorUsesTheTls13OnlyScheme) {
  // A client that may authenticate with the provider's key, as above, to a server that asks
  // for a key and does not insist.
  PkeyPtr key = new_sig_key();
  ASSERT_TRUE(key) << errors();
  const unsigned char rpk[] = {2};
  ASSERT_EQ(SSL_CTX_set1_client_cert_type(sctx_, rpk, sizeof(rpk)), 1);
  ASSERT_EQ(SSL_CTX_set1_client_cert_type(cctx_, rpk, sizeof(rpk)), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(cctx_, key.get()), 1) << errors();
  SSL_CTX_set_verify(sctx_, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    max_version(version);
    connect_relayed();
    const bool done = relayed_handshake();
    ASSERT_FALSE(client_hellos_.empty());
    int nid = 0;
    const bool signed_with_it = done && SSL_get_peer_signature_type_nid(server_, &nid) == 1 &&
                                nid == OBJ_sn2nid(kCapsSigKeyType);
    if (version == TLS1_3_VERSION) {
      EXPECT_TRUE(lists(client_hellos_[0], 13, kCapsSigalgCode));  // signature_algorithms
      EXPECT_TRUE(signed_with_it) << errors();
      continue;
    }
    EXPECT_FALSE(lists(client_hellos_[0], 13, kCapsSigalgCode));
    // Nor does a TLS 1.2 server's CertificateRequest name it, nor does the client sign with it
    // (with nothing else to send over a raw public key, the client's empty key fails the
    // handshake).
    size_t at = 0, len = 0;
    ASSERT_TRUE(message(server_handshake_, 13, &at, &len));
    const size_t list_at = at + 1 + server_handshake_[at];
    ASSERT_LE(list_at + 2, at + len);
    bool named = false;
    for (size_t i = list_at + 2; i + 2 <= list_at + 2 + be16(&server_handshake_[list_at]); i += 2)
      named |= be16(&server_handshake_[i]) == kCapsSigalgCode;
    EXPECT_FALSE(named);
    EXPECT_FALSE(signed_with_it);
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace tsrl::test
