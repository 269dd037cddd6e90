// The group and signature-scheme code points of our tables against what gnutls-serv negotiates:
// for each group and scheme both sides support, our client offers only that one and gnutls-serv
// accepts only that one, so a handshake succeeds only when both mean the same code point; the
// negotiated id is then checked against the standard's value (RFC 8446 section 4.2.7 and 4.2.3,
// RFC 7919, RFC 8422).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gnutls_peer.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test {
namespace {

using CodePointsInterop = OpenerTest;

// Each string takes gnutls's defaults, removes all protocol versions and puts a single one back,
// so the server can speak no other. The tests append their group or signature items to it and also
// print it in the case name.
constexpr const char* kTls13 = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
constexpr const char* kTls12 = "NORMAL:-VERS-ALL:+VERS-TLS1.2";

// A verifying client restricted by the given list command; the handshake's last result.
struct Restricted {
  // A constructor has no result to return, so a failed step returns early and leaves ssl null,
  // which both tests assert on before going further. The restriction is set on the context before
  // SSL_new, because a connection takes its settings from the context when it is made.
  explicit Restricted(int list_cmd, const char* list) {
    ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, client_data("root.pem").c_str(), nullptr) != 1) return;
    // The control takes a plain void pointer, hence the cast. A name our tables do not know makes
    // it fail, and the case then stops at the null ssl instead of running a handshake with the
    // default list.
    if (SSL_CTX_ctrl(ctx, list_cmd, 0, const_cast<char*>(list)) != 1) return;
    ssl = SSL_new(ctx);
    if (ssl != nullptr) SSL_set1_host(ssl, "server.test");
  }
  // Both free functions accept null, so an object whose constructor stopped halfway is released
  // the same way.
  ~Restricted() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
};

// The leaf is a base name shared by certificate and key: "rsa" gives rsa.pem and rsa.key.
std::vector<std::string> server_args(const std::string& leaf, const std::string& priority) {
  return {"--x509certfile", client_data(leaf + ".pem"),
          "--x509keyfile",  client_data(leaf + ".key"),
          "--priority",     priority};
}

// One group under one version. The outcome is checked twice, as the code point the connection
// holds (id) and as the object id the public control answers (nid), so a table entry that pairs
// the two wrongly shows up.
struct GroupCase {
  const char* ours;    // our group name
  const char* theirs;  // gnutls's priority item
  const char* versions;
  uint16_t id;  // the standard's code point
  int nid;
};

TEST_F(CodePointsInterop, EachSharedGroupIsNegotiatedByItsCodePoint) {
  // The curves appear under both versions with the same code point, since the number does not
  // depend on the version, while the place the connection keeps it does.
  const GroupCase cases[] = {
      {"X25519", "GROUP-X25519", kTls13, 0x001D, NID_X25519},
      {"X448", "GROUP-X448", kTls13, 0x001E, NID_X448},
      {"P-256", "GROUP-SECP256R1", kTls13, 0x0017, NID_X9_62_prime256v1},
      {"P-384", "GROUP-SECP384R1", kTls13, 0x0018, NID_secp384r1},
      {"P-521", "GROUP-SECP521R1", kTls13, 0x0019, NID_secp521r1},
      {"ffdhe2048", "GROUP-FFDHE2048", kTls13, 0x0100, NID_ffdhe2048},
      {"ffdhe3072", "GROUP-FFDHE3072", kTls13, 0x0101, NID_ffdhe3072},
      {"ffdhe4096", "GROUP-FFDHE4096", kTls13, 0x0102, NID_ffdhe4096},
      {"ffdhe6144", "GROUP-FFDHE6144", kTls13, 0x0103, NID_ffdhe6144},
      {"ffdhe8192", "GROUP-FFDHE8192", kTls13, 0x0104, NID_ffdhe8192},
      // TLS 1.2 ECDHE over the curves of RFC 8422 and RFC 7748.
      {"X25519", "GROUP-X25519", kTls12, 0x001D, NID_X25519},
      {"X448", "GROUP-X448", kTls12, 0x001E, NID_X448},
      {"P-256", "GROUP-SECP256R1", kTls12, 0x0017, NID_X9_62_prime256v1},
      {"P-384", "GROUP-SECP384R1", kTls12, 0x0018, NID_secp384r1},
      {"P-521", "GROUP-SECP521R1", kTls12, 0x0019, NID_secp521r1},
  };
  for (const GroupCase& c : cases) {
    const std::string name = std::string(c.ours) + " " + c.versions;
    // The items apply from left to right, so the removal has to stand before the addition. The
    // first row gives NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-X25519.
    const std::string prio = std::string(c.versions) + ":-GROUP-ALL:+" + c.theirs;
    // The priority is a start argument, so each case needs its own server. The certificate stays
    // RSA throughout, which leaves the group as the only thing that varies within a version.
    GnutlsServer server(server_args("rsa", prio));
    ASSERT_TRUE(server.ok()) << name << "\n" << server.log();
    Restricted run(SSL_CTRL_SET_GROUPS_LIST, c.ours);
    ASSERT_NE(run.ssl, nullptr) << name;
    // Declared after run and server, so it is destroyed first, while the SSL it drives still
    // exists.
    PumpedClient pc(run.ssl, server.connect_fd());
    // Leaves only errors of this handshake for the failure message below.
    ERR_clear_error();
    ASSERT_EQ(pc.handshake(), 1) << name << " error " << ERR_peek_error() << "\n" << server.log();
    EXPECT_EQ(SSL_get_verify_result(run.ssl), X509_V_OK) << name;
    EXPECT_EQ(SSL_ctrl(run.ssl, SSL_CTRL_GET_NEGOTIATED_GROUP, 0, nullptr), c.nid) << name;
    const SSL_CONNECTION* sc = tsrl_ssl_connection(run.ssl);
    // A TLS 1.3 connection has the group in its handshake state; for TLS 1.2 it is read from the
    // session, whose wider field is cut to the low 16 bits that form the code point.
    const uint16_t id = tsrl_ssl_connection_is_tls13(sc)
                            ? sc->s3.group_id
                            : static_cast<uint16_t>(sc->session->kex_group & 0xFFFF);
    EXPECT_EQ(id, c.id) << name;
    // A line that comes back unchanged shows that both sides derived the same keys from the group,
    // beyond agreeing on its number.
    EXPECT_EQ(pc.echo(name + "\n"), name + "\n") << server.log();
  }
}

// One scheme under one version. The leaf has to hold a key that can sign with the scheme, or the
// server would have nothing to offer and the handshake would fail.
struct SchemeCase {
  const char* ours;    // our scheme name
  const char* theirs;  // gnutls's priority item
  const char* leaf;    // the server's key
  const char* versions;
  uint16_t code;  // the standard's code point
  // NID_undef for Ed25519, which signs the message without a separately negotiated digest.
  int hash_nid;
  int type_nid;
};

TEST_F(CodePointsInterop, EachSharedSignatureSchemeIsNegotiatedByItsCodePoint) {
  // The TLS 1.2 ECDSA rows use the P-256 key on purpose: 0x0503 there means ECDSA with SHA-384 on
  // whatever curve the key has. Under TLS 1.3 the same code point also fixes the curve, so that
  // row needs the ec384 leaf.
  const SchemeCase cases[] = {
      {"rsa_pss_rsae_sha256", "SIGN-RSA-PSS-RSAE-SHA256", "rsa", kTls13, 0x0804, NID_sha256,
       NID_rsassaPss},
      {"rsa_pss_rsae_sha384", "SIGN-RSA-PSS-RSAE-SHA384", "rsa", kTls13, 0x0805, NID_sha384,
       NID_rsassaPss},
      {"rsa_pss_rsae_sha512", "SIGN-RSA-PSS-RSAE-SHA512", "rsa", kTls13, 0x0806, NID_sha512,
       NID_rsassaPss},
      {"rsa_pss_pss_sha256", "SIGN-RSA-PSS-SHA256", "rsa_pss", kTls13, 0x0809, NID_sha256,
       NID_rsassaPss},
      {"ecdsa_secp256r1_sha256", "SIGN-ECDSA-SECP256R1-SHA256", "ec256", kTls13, 0x0403, NID_sha256,
       NID_X9_62_id_ecPublicKey},
      {"ecdsa_secp384r1_sha384", "SIGN-ECDSA-SECP384R1-SHA384", "ec384", kTls13, 0x0503, NID_sha384,
       NID_X9_62_id_ecPublicKey},
      {"ed25519", "SIGN-EdDSA-Ed25519", "ed25519", kTls13, 0x0807, NID_undef, NID_ED25519},
      // TLS 1.2: PKCS #1 v1.5 signatures, and ECDSA whose code point names only the digest.
      {"rsa_pkcs1_sha256", "SIGN-RSA-SHA256", "rsa", kTls12, 0x0401, NID_sha256, NID_rsaEncryption},
      {"rsa_pkcs1_sha384", "SIGN-RSA-SHA384", "rsa", kTls12, 0x0501, NID_sha384, NID_rsaEncryption},
      {"rsa_pkcs1_sha512", "SIGN-RSA-SHA512", "rsa", kTls12, 0x0601, NID_sha512, NID_rsaEncryption},
      {"ecdsa_secp384r1_sha384", "SIGN-ECDSA-SHA384", "ec256", kTls12, 0x0503, NID_sha384,
       NID_X9_62_id_ecPublicKey},
      {"ecdsa_secp521r1_sha512", "SIGN-ECDSA-SHA512", "ec256", kTls12, 0x0603, NID_sha512,
       NID_X9_62_id_ecPublicKey},
  };
  for (const SchemeCase& c : cases) {
    const std::string name = std::string(c.ours) + " " + c.versions;
    const std::string prio = std::string(c.versions) + ":-SIGN-ALL:+" + c.theirs;
    GnutlsServer server(server_args(c.leaf, prio));
    ASSERT_TRUE(server.ok()) << name << "\n" << server.log();
    Restricted run(SSL_CTRL_SET_SIGALGS_LIST, c.ours);
    ASSERT_NE(run.ssl, nullptr) << name;
    PumpedClient pc(run.ssl, server.connect_fd());
    ERR_clear_error();
    ASSERT_EQ(pc.handshake(), 1) << name << " error " << ERR_peek_error() << "\n" << server.log();
    EXPECT_EQ(SSL_get_verify_result(run.ssl), X509_V_OK) << name;
    // The scheme the server signed its handshake with, as our table describes it. It is checked
    // for null first because the next line reads through it.
    const sigalg_lookup_st* lu = tsrl_ssl_connection(run.ssl)->s3.peer_sigalg;
    ASSERT_NE(lu, nullptr) << name;
    EXPECT_EQ(lu->sigalg, c.code) << name;
    int nid = 0;
    EXPECT_EQ(SSL_get_peer_signature_type_nid(run.ssl, &nid), 1) << name;
    EXPECT_EQ(nid, c.type_nid) << name;
    // Cleared so that the type id from the call above cannot be mistaken for a digest id if the
    // control writes nothing.
    nid = 0;
    (void)SSL_ctrl(run.ssl, SSL_CTRL_GET_PEER_SIGNATURE_NID, 0, &nid);
    EXPECT_EQ(nid, c.hash_nid) << name;
    EXPECT_EQ(pc.echo(name + "\n"), name + "\n") << server.log();
  }
}

}  // namespace
}  // namespace tsrl::test
