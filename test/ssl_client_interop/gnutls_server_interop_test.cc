// Our client against gnutls-serv: TLS 1.3 and 1.2 handshakes over each server key type, suite
// family and group, with a HelloRetryRequest, resumption and application data echoed back; and
// the verification failures a client that checks its peer must report, with the alert that the
// server must be able to read (under our handshake keys in TLS 1.3).
#include <gtest/gtest.h>

#include <string>

#include "gnutls_peer.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/ssl_reasons.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::client_data;
using tsrl::test::GnutlsServer;
using tsrl::test::PumpedClient;

using GnutlsInterop = tsrl::test::OpenerTest;

// A verifying client context: the suite's root, the peer's name checked.
struct Client {
  // Each early return leaves ssl null, so the one check of ssl that every test makes covers a
  // failed context, an unreadable root file and a failed SSL_new alike. A max_version of 0 keeps
  // the library's own maximum.
  explicit Client(int max_version = 0) {
    ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return;
    // With peer verification on and no callback, a failed check of the chain or the name ends the
    // handshake instead of only being recorded, which VerificationFailuresEndTheHandshake relies
    // on.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, client_data("root.pem").c_str(), nullptr) != 1) return;
    if (max_version != 0) SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, max_version, nullptr);
    // The TLS 1.3 suites with CCM, which are not in the default list.
    SSL_CTX_set_ciphersuites(ctx,
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                             "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_CCM_SHA256");
    ssl = SSL_new(ctx);
    if (ssl == nullptr) return;
    // The name to check and the name sent to the server are separate settings. A test that calls
    // SSL_set1_host again changes only the check, and the server still sees server.test.
    SSL_set1_host(ssl, "server.test");
    SSL_ctrl(ssl, SSL_CTRL_SET_HOST_NAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>("server.test"));
  }
  // Both calls accept null, so a half-built client is released too. The tests declare their
  // PumpedClient after the Client, so it is destroyed first, while the SSL it points to still
  // exists.
  ~Client() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
};

// The leaf is the base name of a pair in the data directory: "rsa" gives rsa.pem for the
// certificate and rsa.key for the key.
std::vector<std::string> server_args(const std::string& leaf, const std::string& priority) {
  return {"--x509certfile", client_data(leaf + ".pem"),
          "--x509keyfile",  client_data(leaf + ".key"),
          "--priority",     priority};
}

struct Combo {
  const char* name;
  const char* leaf;
  const char* priority;
  const char* version;
  // The client's TLS 1.2 cipher list when the default one lacks the suite (its first entry is
  // the suite expected); an 8-byte CCM tag is below the default security level.
  const char* ciphers = nullptr;
};

// Each row gets a new server and a new client, so no session or error state passes from one to the
// next. The priorities start from NONE, so the server offers only what the row adds; a handshake
// that completes must have used the row's version and cipher, even where the cipher name is not
// compared below.
TEST_F(GnutlsInterop, HandshakesAndEchoesOverEachKeyVersionAndSuite) {
  const Combo kCombos[] = {
      {"TLS 1.3 RSA AES-128-GCM x25519", "rsa",
       "NONE:+VERS-TLS1.3:+AES-128-GCM:+AEAD:+GROUP-X25519:+SIGN-ALL:+CTYPE-X509", "TLSv1.3"},
      {"TLS 1.3 RSA-PSS AES-256-GCM", "rsa_pss",
       "NONE:+VERS-TLS1.3:+AES-256-GCM:+AEAD:+GROUP-ALL:+SIGN-ALL:+CTYPE-X509", "TLSv1.3"},
      {"TLS 1.3 P-256 ChaCha20", "ec256",
       "NONE:+VERS-TLS1.3:+CHACHA20-POLY1305:+AEAD:+GROUP-SECP256R1:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.3"},
      {"TLS 1.3 P-384 AES-128-CCM", "ec384",
       "NONE:+VERS-TLS1.3:+AES-128-CCM:+AEAD:+GROUP-SECP384R1:+SIGN-ALL:+CTYPE-X509", "TLSv1.3"},
      {"TLS 1.3 Ed25519", "ed25519",
       "NONE:+VERS-TLS1.3:+AES-128-GCM:+AEAD:+GROUP-ALL:+SIGN-ALL:+CTYPE-X509", "TLSv1.3"},
      {"TLS 1.3 ffdhe2048", "rsa",
       "NONE:+VERS-TLS1.3:+AES-128-GCM:+AEAD:+GROUP-FFDHE2048:+SIGN-ALL:+CTYPE-X509", "TLSv1.3"},
      {"TLS 1.2 ECDHE-RSA GCM", "rsa",
       "NONE:+VERS-TLS1.2:+AES-128-GCM:+AEAD:+ECDHE-RSA:+GROUP-ALL:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.2"},
      {"TLS 1.2 ECDHE-ECDSA P-384 CBC with ETM and EMS", "ec384",
       "NONE:+VERS-TLS1.2:+AES-128-CBC:+SHA256:+ECDHE-ECDSA:+GROUP-ALL:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.2"},
      {"TLS 1.2 DHE-RSA ffdhe2048", "rsa",
       "NONE:+VERS-TLS1.2:+AES-256-GCM:+AEAD:+DHE-RSA:+GROUP-FFDHE2048:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.2"},
      {"TLS 1.2 RSA key transport", "rsa",
       "NONE:+VERS-TLS1.2:+AES-128-GCM:+AEAD:+RSA:+SIGN-ALL:+CTYPE-X509", "TLSv1.2"},
      {"TLS 1.2 ECDHE-ECDSA ChaCha20", "ec256",
       "NONE:+VERS-TLS1.2:+CHACHA20-POLY1305:+AEAD:+ECDHE-ECDSA:+GROUP-ALL:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.2"},
      {"TLS 1.2 ECDHE with an RSA-PSS key", "rsa_pss",
       "NONE:+VERS-TLS1.2:+AES-128-GCM:+AEAD:+ECDHE-RSA:+GROUP-ALL:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.2"},
      {"TLS 1.2 ECDHE-ECDSA with an Ed25519 key", "ed25519",
       "NONE:+VERS-TLS1.2:+AES-256-GCM:+AEAD:+ECDHE-ECDSA:+GROUP-ALL:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.2"},
      {"TLS 1.2 ECDHE-ECDSA AES-128-CCM", "ec256",
       "NONE:+VERS-TLS1.2:+AES-128-CCM:+AEAD:+ECDHE-ECDSA:+GROUP-ALL:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.2", "ECDHE-ECDSA-AES128-CCM"},
      {"TLS 1.2 ECDHE-ECDSA AES-256-CCM-8", "ec256",
       "NONE:+VERS-TLS1.2:+AES-256-CCM-8:+AEAD:+ECDHE-ECDSA:+GROUP-ALL:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.2", "ECDHE-ECDSA-AES256-CCM8:@SECLEVEL=0"},
      {"TLS 1.2 DHE-RSA AES-256-CCM", "rsa",
       "NONE:+VERS-TLS1.2:+AES-256-CCM:+AEAD:+DHE-RSA:+GROUP-FFDHE2048:+SIGN-ALL:+CTYPE-X509",
       "TLSv1.2", "DHE-RSA-AES256-CCM"},
  };
  for (const Combo& c : kCombos) {
    GnutlsServer server(server_args(c.leaf, c.priority));
    ASSERT_TRUE(server.ok()) << c.name << "\n" << server.log();
    Client cl;
    ASSERT_NE(cl.ssl, nullptr);
    // Null keeps the client's default list. The TLS 1.3 rows leave it null, as their suites were
    // set in the Client constructor through SSL_CTX_set_ciphersuites.
    if (c.ciphers != nullptr) {
      ASSERT_EQ(SSL_set_cipher_list(cl.ssl, c.ciphers), 1) << c.name;
    }
    PumpedClient pc(cl.ssl, server.connect_fd());
    // The message below prints the oldest queued error, which would otherwise be one left from an
    // earlier row or from the setup.
    ERR_clear_error();
    ASSERT_EQ(pc.handshake(), 1) << c.name << " error " << ERR_peek_error() << "\n" << server.log();
    EXPECT_STREQ(SSL_get_version(cl.ssl), c.version) << c.name;
    if (c.ciphers != nullptr) {
      // Only the text before the first colon is a suite name:
      // "ECDHE-ECDSA-AES256-CCM8:@SECLEVEL=0" is cut at index 23. Without a colon, find gives npos
      // and substr keeps the whole string.
      const std::string want(c.ciphers);
      EXPECT_EQ(SSL_CIPHER_get_name(SSL_get_current_cipher(cl.ssl)),
                want.substr(0, want.find(':')));
    }
    EXPECT_EQ(SSL_get_verify_result(cl.ssl), X509_V_OK) << c.name;
    // The row's name is part of the payload, so the expected bytes differ between rows. echo
    // returns what arrived, so a short reply fails the comparison as an altered one does.
    EXPECT_EQ(pc.echo("hello over " + std::string(c.name) + "\n"),
              "hello over " + std::string(c.name) + "\n")
        << server.log();
  }
}

TEST_F(GnutlsInterop, AServerThatWantsAnotherGroupGetsASecondHello) {
  // The client's first key share is x25519; the server takes only P-384.
  GnutlsServer server(server_args(
      "ec256", "NONE:+VERS-TLS1.3:+AES-128-GCM:+AEAD:+GROUP-SECP384R1:+SIGN-ALL:+CTYPE-X509"));
  ASSERT_TRUE(server.ok()) << server.log();
  Client cl;
  ASSERT_NE(cl.ssl, nullptr);
  PumpedClient pc(cl.ssl, server.connect_fd());
  ASSERT_EQ(pc.handshake(), 1) << server.log();
  // The first hello carried no share for P-384, so this group can only come from a share sent in
  // the second hello.
  EXPECT_EQ(SSL_ctrl(cl.ssl, SSL_CTRL_GET_NEGOTIATED_GROUP, 0, nullptr), NID_secp384r1);
  EXPECT_EQ(pc.echo("after a retry\n"), "after a retry\n");
}

// host replaces the name the client checks, and verify is the exact result code expected, so that
// a chain failing for some other reason does not pass.
struct Bad {
  const char* name;
  const char* leaf;
  const char* host;
  long verify;
};

// Each row runs under both versions because the alert travels differently: TLS 1.3 has handshake
// keys in place when the certificate is checked, while in TLS 1.2 the alert still goes in the
// clear.
TEST_F(GnutlsInterop, VerificationFailuresEndTheHandshake) {
  const Bad kBad[] = {
      {"wrong host", "rsa", "other.test", X509_V_ERR_HOSTNAME_MISMATCH},
      {"untrusted root", "untrusted", "server.test", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"expired", "expired", "server.test", X509_V_ERR_CERT_HAS_EXPIRED},
      // Below an intermediate excluding bad.test (make_nc.sh): common names the host check
      // matches are held to the subtree, and a subtree ending in a dot cannot be processed.
      {"wildcard common name", "nc_wild", "a.bad.test", X509_V_ERR_EXCLUDED_VIOLATION},
      {"trailing-dot common name", "nc_dot", "x.bad.test.", X509_V_ERR_UNSUPPORTED_NAME_SYNTAX},
      {"excluded subtree with a trailing dot", "nc_below_dot", "a.bad.test",
       X509_V_ERR_UNSUPPORTED_NAME_SYNTAX},
  };
  for (const Bad& b : kBad) {
    // NORMAL keeps the default suites and groups; removing all versions and adding one back pins
    // just the version. Six rows with two priorities make twelve servers.
    for (const char* prio : {"NORMAL:-VERS-ALL:+VERS-TLS1.3", "NORMAL:-VERS-ALL:+VERS-TLS1.2"}) {
      GnutlsServer server(server_args(b.leaf, prio));
      ASSERT_TRUE(server.ok()) << b.name;
      Client cl;
      ASSERT_NE(cl.ssl, nullptr);
      SSL_set1_host(cl.ssl, b.host);
      {
        // The block ends the pump's life before the server's log is read, so that the server is
        // not still waiting on an open connection.
        PumpedClient pc(cl.ssl, server.connect_fd());
        ERR_clear_error();
        // A handshake that ran out of time would also give something other than 1, so the verify
        // result and the error reason below must show that the certificate was the cause.
        EXPECT_NE(pc.handshake(), 1) << b.name << " " << prio;
        EXPECT_EQ(SSL_get_verify_result(cl.ssl), b.verify) << b.name << " " << prio;
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_CERTIFICATE_VERIFY_FAILED)
            << b.name << " " << prio;
      }
      // Our connection is closed: the server ends its handshake, after the one of its readiness
      // probe, and says why. A server that could not read our alert sees only the close.
      const std::string log = server.log_with("Error in handshake", 2, std::chrono::seconds(30));
      // log_with counts only the common prefix, which a handshake failing for any reason writes,
      // and it returns what it has when the limit passes. The whole sentence is therefore searched
      // for here.
      EXPECT_NE(log.find("Error in handshake: A TLS fatal alert has been received."),
                std::string::npos)
          << b.name << " " << prio << "\n"
          << log;
    }
  }
}

struct BotanCombo {
  const char* name;
  const char* leaf;
  const char* policy;
};

// The client keeps its default cipher list, so the policy text alone narrows the suite: ciphers,
// MACs, key exchange and signature method are each limited there, one setting to a line.
TEST_F(GnutlsInterop, BotanServersSpeakTls12WithUs) {
  const BotanCombo kCombos[] = {
      {"ECDHE-RSA AES-128-GCM", "rsa",
       "allow_tls10 = false\nallow_tls11 = false\nciphers = AES-128/GCM\nmacs = AEAD\n"
       "key_exchange_methods = ECDH\nsignature_methods = RSA\n"},
      {"ECDHE-ECDSA ChaCha20", "ec256",
       "allow_tls10 = false\nallow_tls11 = false\nciphers = ChaCha20Poly1305\nmacs = AEAD\n"
       "key_exchange_methods = ECDH\nsignature_methods = ECDSA\n"},
      {"ECDHE-RSA AES-128-CBC with ETM", "rsa",
       "allow_tls10 = false\nallow_tls11 = false\nciphers = AES-128\nmacs = SHA-256 SHA-1\n"
       "key_exchange_methods = ECDH\nsignature_methods = RSA\n"
       "negotiate_encrypt_then_mac = true\n"},
      {"DHE-RSA ffdhe2048", "rsa",
       "allow_tls10 = false\nallow_tls11 = false\nciphers = AES-256/GCM\nmacs = AEAD\n"
       "key_exchange_methods = DH\nsignature_methods = RSA\ngroups = ffdhe/ietf/2048\n"},
  };
  for (const BotanCombo& c : kCombos) {
    // Three strings select the botan constructor, not the gnutls-serv one that takes an argument
    // list. The key comes from the leaf's .p8 file here, not from the .key file that server_args
    // names.
    GnutlsServer server(client_data(std::string(c.leaf) + ".pem"),
                        client_data(std::string(c.leaf) + ".p8"), c.policy);
    ASSERT_TRUE(server.ok()) << c.name << "\n" << server.log();
    Client cl;
    ASSERT_NE(cl.ssl, nullptr);
    PumpedClient pc(cl.ssl, server.connect_fd());
    ERR_clear_error();
    ASSERT_EQ(pc.handshake(), 1) << c.name << " error " << ERR_peek_error() << "\n" << server.log();
    EXPECT_STREQ(SSL_get_version(cl.ssl), "TLSv1.2") << c.name;
    EXPECT_EQ(pc.echo("botan says " + std::string(c.name) + "\n"),
              "botan says " + std::string(c.name) + "\n");
  }
}

// The order matters: tests index this array, with 0 for TLS 1.3 and 1 for TLS 1.2.
const char* const kVersions[] = {"NORMAL:-VERS-ALL:+VERS-TLS1.3", "NORMAL:-VERS-ALL:+VERS-TLS1.2"};

TEST_F(GnutlsInterop, AClientCertificateIsSentWhenRequired) {
  for (const char* prio : kVersions) {
    std::vector<std::string> args = server_args("rsa", prio);
    // The -r option makes the certificate mandatory. Without it a client that sent none would
    // still connect, and the test would show nothing.
    args.insert(args.end(),
                {"-r", "--verify-client-cert", "--x509cafile", client_data("root.pem")});
    GnutlsServer server(args);
    ASSERT_TRUE(server.ok()) << server.log();
    Client cl;
    ASSERT_NE(cl.ssl, nullptr);
    ASSERT_EQ(SSL_use_certificate_file(cl.ssl, client_data("client.pem").c_str(), SSL_FILETYPE_PEM),
              1);
    ASSERT_EQ(SSL_use_PrivateKey_file(cl.ssl, client_data("client.key").c_str(), SSL_FILETYPE_PEM),
              1);
    PumpedClient pc(cl.ssl, server.connect_fd());
    ASSERT_EQ(pc.handshake(), 1) << prio << "\n" << server.log();
    // In TLS 1.3 the client finishes before the server has checked the client's certificate, so a
    // handshake result of 1 does not yet mean acceptance. The echoed data does.
    EXPECT_EQ(pc.echo("with a certificate\n"), "with a certificate\n") << prio << "\n"
                                                                       << server.log();
  }
}

TEST_F(GnutlsInterop, AlpnAndServerNameReachTheServer) {
  for (const char* prio : kVersions) {
    std::vector<std::string> args = server_args("ec256", prio);
    // The two fatal options turn a mismatch of protocol or server name into a failed handshake, so
    // success alone shows that the name arrived.
    args.insert(args.end(), {"--alpn=h2", "--alpn-fatal", "--sni-hostname=server.test",
                             "--sni-hostname-fatal"});
    GnutlsServer server(args);
    ASSERT_TRUE(server.ok()) << server.log();
    Client cl;
    ASSERT_NE(cl.ssl, nullptr);
    // Each protocol follows its length byte: 8 and "http/1.1", then 2 and "h2", 12 bytes in all.
    // sizeof gives 13 with the literal's final zero, hence the subtraction below. The protocol the
    // server takes is second, so it must look past the first.
    static const unsigned char kProtos[] = "\x08http/1.1\x02h2";
    // This call returns 0 on success, unlike most of its neighbours.
    ASSERT_EQ(SSL_set_alpn_protos(cl.ssl, kProtos, sizeof(kProtos) - 1), 0);
    PumpedClient pc(cl.ssl, server.connect_fd());
    ASSERT_EQ(pc.handshake(), 1) << prio << "\n" << server.log();
    const unsigned char* sel = nullptr;
    unsigned sel_len = 0;
    SSL_get0_alpn_selected(cl.ssl, &sel, &sel_len);
    // The selected name has no terminating zero, so the string is built from pointer and length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sel), sel_len), "h2") << prio;
  }
}

TEST_F(GnutlsInterop, SessionsResumeByTicketAndById) {
  struct Resume {
    const char* prio;
    bool noticket;
  };
  // The rows are a TLS 1.3 ticket, a TLS 1.2 ticket, and TLS 1.2 with tickets off, where the
  // server has to find the session by its ID.
  const Resume kResumes[] = {{kVersions[0], false}, {kVersions[1], false}, {kVersions[1], true}};
  for (const Resume& r : kResumes) {
    std::vector<std::string> args = server_args("rsa", r.prio);
    if (r.noticket) args.emplace_back("--noticket");
    GnutlsServer server(args);
    ASSERT_TRUE(server.ok()) << server.log();
    SSL_SESSION* sess = nullptr;
    {
      Client first;
      ASSERT_NE(first.ssl, nullptr);
      PumpedClient pc(first.ssl, server.connect_fd());
      ASSERT_EQ(pc.handshake(), 1) << r.prio;
      // A TLS 1.3 ticket comes after the handshake: read some data first.
      EXPECT_EQ(pc.echo("first\n"), "first\n");
      pc.finish();
      // The reference taken here keeps the session alive after the first client is freed at the
      // end of the block. Taken before the echo, it could miss the TLS 1.3 ticket.
      sess = SSL_get1_session(first.ssl);
    }
    ASSERT_NE(sess, nullptr);
    Client second;
    ASSERT_NE(second.ssl, nullptr);
    // The session must be set before the handshake starts, since the first hello offers it. The
    // SSL takes its own reference, so ours can be dropped at once.
    ASSERT_EQ(SSL_set_session(second.ssl, sess), 1);
    SSL_SESSION_free(sess);
    PumpedClient pc(second.ssl, server.connect_fd());
    ASSERT_EQ(pc.handshake(), 1) << r.prio << "\n" << server.log();
    // A server that declines the session falls back to a full handshake, which also succeeds; only
    // this flag tells the two apart.
    EXPECT_EQ(SSL_session_reused(second.ssl), 1) << r.prio << " noticket " << r.noticket;
    EXPECT_EQ(pc.echo("second\n"), "second\n");
  }
}

TEST_F(GnutlsInterop, KeyUpdatesKeepTheConnectionGoing) {
  // KeyUpdate exists only in TLS 1.3, hence the first priority.
  GnutlsServer server(server_args("rsa", kVersions[0]));
  ASSERT_TRUE(server.ok()) << server.log();
  Client cl;
  ASSERT_NE(cl.ssl, nullptr);
  PumpedClient pc(cl.ssl, server.connect_fd());
  ASSERT_EQ(pc.handshake(), 1);
  // Our keys change, and the server is asked to change its own.
  ASSERT_EQ(SSL_key_update(cl.ssl, SSL_KEY_UPDATE_REQUESTED), 1);
  // SSL_key_update only schedules the message; the write inside echo sends it ahead of the data.
  EXPECT_EQ(pc.echo("after an update\n"), "after an update\n");
  // This time only our sending keys change. The client has then updated its keys twice and the
  // server was asked to once, so the echo shows that each direction keeps its own count.
  ASSERT_EQ(SSL_key_update(cl.ssl, SSL_KEY_UPDATE_NOT_REQUESTED), 1);
  EXPECT_EQ(pc.echo("after another\n"), "after another\n");
}

}  // namespace
