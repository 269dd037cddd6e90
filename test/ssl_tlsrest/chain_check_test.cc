// The chain checks against a connection's settings (validity words of the certificate slots and
// the caller's form), over the certtool-made chains of test/ssl_cert/data.
#include <gtest/gtest.h>

#include "internal/mem.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl_cert/cert_support.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

constexpr uint32_t kValid = 0x1;
constexpr uint32_t kSignBits = 0x102;
constexpr uint32_t kEeSig = 0x10;
constexpr uint32_t kCaSig = 0x20;
constexpr uint32_t kEeParam = 0x40;
constexpr uint32_t kCaParam = 0x80;
constexpr uint32_t kIssuer = 0x200;
constexpr uint32_t kCertType = 0x400;
constexpr uint32_t kRpk = 0x1000;

class ChainCheckTest : public SslCertTest {
 protected:
  void load(const std::string& chain_file, const std::string& key_file) {
    ASSERT_EQ(SSL_use_certificate_chain_file(ssl_, cert_data(chain_file).c_str()), 1);
    X509Ptr<EVP_PKEY> key(read_key(key_file));
    ASSERT_TRUE(key);
    ASSERT_EQ(SSL_use_PrivateKey(ssl_, key.get()), 1);
  }
  uint32_t& word(size_t idx) {
    if (conn()->s3.valid_flags == nullptr)
      conn()->s3.valid_flags =
          static_cast<uint32_t*>(TSRL_zalloc(conn()->ssl_pkey_num * sizeof(uint32_t)));
    return conn()->s3.valid_flags[idx];
  }
  // The peer's signature_algorithms and the shared set computed from them.
  void peer_sigalgs(std::initializer_list<uint16_t> codes) {
    SSL_CONNECTION* s = conn();
    s->s3.peer_sigalgs = static_cast<uint16_t*>(TSRL_malloc(codes.size() * sizeof(uint16_t)));
    std::copy(codes.begin(), codes.end(), s->s3.peer_sigalgs);
    s->s3.peer_sigalgslen = codes.size();
    ASSERT_EQ(tls1_process_peer_sigalgs(s), 1);
  }
  void peer_ca_name(const X509_NAME* name) {
    SSL_CONNECTION* s = conn();
    s->s3.peer_ca_names = TESSREL_sk_new_null();
    ASSERT_GT(TESSREL_sk_push(s->s3.peer_ca_names, X509_NAME_dup(name)), 0);
  }
  void peer_ctypes(std::initializer_list<unsigned char> types) {
    SSL_CONNECTION* s = conn();
    s->s3.ctype = static_cast<unsigned char*>(TSRL_malloc(types.size()));
    std::copy(types.begin(), types.end(), s->s3.ctype);
    s->s3.ctype_len = types.size();
  }
};

TEST_F(ChainCheckTest, AnEmptySlotKeepsOnlyItsSigningBits) {
  SSL_CONNECTION* s = conn();
  s->version = TLS1_2_VERSION;
  word(kSslPkeyEcc) = 0x1F3;
  EXPECT_EQ(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyEcc), 0);
  EXPECT_EQ(word(kSslPkeyEcc), 0x102u);
  // Below TLS 1.2 the signing bits are assumed, but an empty slot stays invalid.
  s->version = TLS1_1_VERSION;
  word(kSslPkeyEcc) = 0;
  EXPECT_EQ(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyEcc), 0);
  EXPECT_EQ(word(kSslPkeyEcc), 0u);
}

TEST_F(ChainCheckTest, ATls12ServerOutsideStrictModeValidatesAnRsaSlot) {
  load("rsa_chain.pem", "rsa.key");
  SSL_CONNECTION* s = conn();
  s->server = 1;
  s->version = TLS1_2_VERSION;
  word(kSslPkeyRsa) = 0x2;
  const int rv = tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyRsa);
  EXPECT_EQ(rv, 0x643);
  EXPECT_EQ(word(kSslPkeyRsa), 0x643u);
  // The set of every built-in slot: the RSA word is recomputed, the others stay invalid.
  word(kSslPkeyRsa) = 0x100;
  tls1_set_slot_validity(s);
  EXPECT_EQ(word(kSslPkeyRsa), 0x741u);
  EXPECT_EQ(word(kSslPkeyEcc), 0u);
  EXPECT_EQ(word(kSslPkeyEd25519), 0u);
  // The current slot form is the same slot.
  EXPECT_EQ(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, -2), 0x741);
}

TEST_F(ChainCheckTest, AStrictClientNeedsTheIssuerAmongThePeersCaNames) {
  load("rsa_chain.pem", "rsa.key");
  SSL_CONNECTION* s = conn();
  s->server = 0;
  s->version = TLS1_2_VERSION;
  s->cert->cert_flags |= kCertFlagTls1Strict;
  peer_sigalgs({0x0401, 0x0804});
  peer_ctypes({1, 64});
  X509* leaf = s->cert->pkeys[kSslPkeyRsa].x509;
  // The leaf's own subject names no certificate of the chain as its issuer.
  peer_ca_name(X509_get_subject_name(leaf));
  EXPECT_EQ(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyRsa), 0);
  EXPECT_EQ(word(kSslPkeyRsa) & ~kSignBits, 0u);

  CERT_PKEY& slot = s->cert->pkeys[kSslPkeyRsa];
  const int rv = SSL_check_cert_chain(ssl_, slot.x509, slot.privatekey, slot.chain);
  EXPECT_EQ(rv & (kIssuer | kValid), 0);
  const uint32_t others = kEeSig | kCaSig | kEeParam | kCaParam | kCertType;
  EXPECT_EQ(rv & others, static_cast<int>(others));

  // With the leaf's issuer listed the slot becomes valid.
  TESSREL_sk_pop_free(s->s3.peer_ca_names,
                      [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
  peer_ca_name(X509_get_issuer_name(leaf));
  const int ok = tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyRsa);
  EXPECT_EQ(ok & (others | kIssuer | kValid), static_cast<int>(others | kIssuer | kValid));
  // A request for ECDSA certificates only refuses the RSA key.
  TSRL_free(s->s3.ctype);
  peer_ctypes({64});
  EXPECT_EQ(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyRsa), 0);
  EXPECT_EQ(SSL_check_cert_chain(ssl_, slot.x509, slot.privatekey, slot.chain) & kCertType, 0);
}

TEST_F(ChainCheckTest, AStrictListWithoutSha1LeavesNoSignatureBits) {
  load("rsa_chain.pem", "rsa.key");
  SSL_CONNECTION* s = conn();
  s->server = 1;
  s->version = TLS1_2_VERSION;
  s->cert->cert_flags |= kCertFlagTls1Strict;
  ASSERT_EQ(
      SSL_ctrl(ssl_, SSL_CTRL_SET_SIGALGS_LIST, 0, const_cast<char*>("RSA+SHA256:ECDSA+SHA256")),
      1);
  EXPECT_EQ(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyRsa), 0);
  CERT_PKEY& slot = s->cert->pkeys[kSslPkeyRsa];
  const int rv = SSL_check_cert_chain(ssl_, slot.x509, slot.privatekey, slot.chain);
  EXPECT_EQ(rv & (kEeSig | kCaSig | kValid), 0);
  EXPECT_NE(rv & kEeParam, 0);
  // With SHA-1 RSA listed the signatures are tested against the slot's default, which the
  // SHA-256 certificates do not carry.
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_SIGALGS_LIST, 0, const_cast<char*>("RSA+SHA256:RSA+SHA1")),
            1);
  EXPECT_EQ(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyRsa), 0);
  // The peer's list replaces the defaults, and its SHA-256 scheme accepts the chain.
  peer_sigalgs({0x0401});
  EXPECT_NE(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyRsa) & kValid, 0);
}

TEST_F(ChainCheckTest, TheCallersFormNeedsACertificateAndAKeyOfAKnownType) {
  load("rsa_chain.pem", "rsa.key");
  SSL_CONNECTION* s = conn();
  s->version = TLS1_2_VERSION;
  CERT_PKEY& slot = s->cert->pkeys[kSslPkeyRsa];
  EXPECT_EQ(SSL_check_cert_chain(ssl_, nullptr, slot.privatekey, nullptr), 0);
  EXPECT_EQ(SSL_check_cert_chain(ssl_, slot.x509, nullptr, nullptr), 0);
  word(kSslPkeyRsa) = 0x2;
  // Without the peer's schemes the certificate must carry the slot's SHA-1 default.
  int rv = SSL_check_cert_chain(ssl_, slot.x509, slot.privatekey, slot.chain);
  EXPECT_EQ(rv & 0x53, 0x42);
  peer_sigalgs({0x0401});
  word(kSslPkeyRsa) = 0x2;
  rv = SSL_check_cert_chain(ssl_, slot.x509, slot.privatekey, slot.chain);
  EXPECT_EQ(rv & 0x53, 0x53);
  // The caller's form never writes the word.
  EXPECT_EQ(word(kSslPkeyRsa), 0x2u);
}

TEST_F(ChainCheckTest, PointFormatsAndGroupsOfAnEcCertificate) {
  load("ec_chain.pem", "ec.key");
  SSL_CONNECTION* s = conn();
  s->server = 1;
  s->version = TLS1_2_VERSION;
  X509* x = s->cert->pkeys[kSslPkeyEcc].x509;
  EXPECT_EQ(tls1_check_cert_params(s, x, 1), 1);
  struct Row {
    std::vector<unsigned char> formats;
    int expected;
  };
  const Row rows[] = {{{0}, 1}, {{1, 2}, 0}, {{2, 0}, 1}, {{}, 0}};
  for (const Row& r : rows) {
    TSRL_free(s->ext.peer_ecpointformats);
    // An empty list is present but refuses every format.
    s->ext.peer_ecpointformats = static_cast<unsigned char*>(TSRL_malloc(r.formats.size() + 1));
    std::copy(r.formats.begin(), r.formats.end(), s->ext.peer_ecpointformats);
    s->ext.peer_ecpointformats_len = r.formats.size();
    EXPECT_EQ(tls1_check_cert_params(s, x, 1), r.expected) << r.formats.size();
  }
  // An RSA certificate has no point format to test.
  X509Ptr<X509> rsa(read_cert("rsa.pem"));
  EXPECT_EQ(tls1_check_cert_params(s, rsa.get(), 1), 1);
  // A client accepts only a curve of its own list; a server also takes other curves.
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("X25519:P-384")), 1);
  TSRL_free(s->ext.peer_ecpointformats);
  s->ext.peer_ecpointformats = nullptr;
  EXPECT_EQ(tls1_check_cert_params(s, x, 1), 1);
  s->server = 0;
  EXPECT_EQ(tls1_check_cert_params(s, x, 1), 0);
}

TEST_F(ChainCheckTest, ANegotiatedRawPublicKeyNeedsOnlyTheKey) {
  X509Ptr<EVP_PKEY> key(read_key("ed25519.key"));
  ASSERT_TRUE(key);
  ASSERT_EQ(SSL_use_PrivateKey(ssl_, key.get()), 1);
  SSL_CONNECTION* s = conn();
  s->server = 1;
  s->version = TLS1_3_VERSION;
  s->ext_server_cert_type = 2;
  EXPECT_EQ(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyEd25519),
            static_cast<int>(kRpk));
  EXPECT_EQ(word(kSslPkeyEd25519), kRpk);
  // Without the negotiation the missing certificate leaves the slot invalid.
  s->ext_server_cert_type = 0;
  EXPECT_EQ(tls1_check_slot_chain(s, nullptr, nullptr, nullptr, kSslPkeyEd25519), 0);
}

}  // namespace
}  // namespace tsrl::test
