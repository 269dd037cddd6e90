// Configuration commands: every switch and value command on contexts and connections in the
// file and command-line forms, the name rules, the list commands, finishing, and sections of the
// "ssl_conf" module applied by name and as the system defaults of new contexts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_conf.h"
#include "ssl/ssl_local.h"
#include "ssl_cert/cert_support.h"
#include "tessrel/conf.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

std::string tlsrest_data(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_tlsrest/data/" + name;
}

// Gives each test a fresh context and a fresh configuration context. cctx_ starts with no form
// flag and no target, so a test picks them through file_form() or cmdline_form(), or sets the
// flags and target itself, before it runs a command.
class ConfCmdTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    cctx_ = SSL_CONF_CTX_new();
    ASSERT_NE(cctx_, nullptr);
  }
  // CONF_modules_unload matters beyond the test that loaded a file: a loaded "ssl_conf" section is
  // process-wide and its system defaults reach contexts made later, so without the unload they
  // would leak into the next test's SetUp().
  void TearDown() override {
    SSL_CONF_CTX_free(cctx_);
    SSL_CTX_free(ctx_);
    CONF_modules_unload(1);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Flags are added to those already set, not replaced, so a test can call set_flags again later
  // to add a permission and keep the form and role chosen here.
  void file_form(unsigned extra = 0) {
    (void)SSL_CONF_CTX_set_flags(cctx_, SSL_CONF_FLAG_FILE | extra);
    SSL_CONF_CTX_set_ssl_ctx(cctx_, ctx_);
  }
  void cmdline_form(unsigned extra = 0) {
    (void)SSL_CONF_CTX_set_flags(cctx_, SSL_CONF_FLAG_CMDLINE | extra);
    SSL_CONF_CTX_set_ssl_ctx(cctx_, ctx_);
  }
  SSL_CTX* ctx_ = nullptr;
  SSL_CONF_CTX* cctx_ = nullptr;
};

// Both roles, so that a command limited to the client or to the server is found. A command outside
// the context's role is answered like an unknown name, with -2.
constexpr unsigned kBoth = SSL_CONF_FLAG_CLIENT | SSL_CONF_FLAG_SERVER;

TEST_F(ConfCmdTest, EverySwitchSetsOrClearsItsBit) {
  // One expected effect: bit is the whole mask the switch touches, which may hold several bits
  // (bugs has four) or none (ecdh_single is accepted and changes nothing). clears marks a switch
  // that removes the mask instead of setting it.
  struct Row {
    const char* name;
    uint64_t bit;
    bool clears;
  };
  const Row rows[] = {
      {"no_ssl3", 0x2000000, false},
      {"no_tls1", 0x4000000, false},
      {"no_tls1_1", 0x10000000, false},
      {"no_tls1_2", 0x8000000, false},
      {"no_tls1_3", 0x20000000, false},
      {"bugs", 0x80000850, false},
      {"no_comp", 0x20000, false},
      {"comp", 0x20000, true},
      {"no_tx_cert_comp", 0x100000000, false},
      {"tx_cert_comp", 0x100000000, true},
      {"no_rx_cert_comp", 0x200000000, false},
      {"rx_cert_comp", 0x200000000, true},
      {"ecdh_single", 0, false},
      {"no_ticket", 0x4000, false},
      {"serverpref", 0x400000, false},
      {"legacy_renegotiation", 0x40000, false},
      {"client_renegotiation", 0x100, false},
      {"legacy_server_connect", 0x4, false},
      {"no_renegotiation", 0x40000000, false},
      {"no_resumption_on_reneg", 0x10000, false},
      {"no_legacy_server_connect", 0x4, true},
      {"allow_no_dhe_kex", 0x400, false},
      {"prefer_no_dhe_kex", 0x800000000, false},
      {"prioritize_chacha", 0x200000, false},
      {"no_middlebox", 0x100000, true},
      {"anti_replay", 0x1000000, true},
      {"no_anti_replay", 0x1000000, false},
      {"no_etm", 0x80000, false},
      {"no_ems", 0x1, false},
  };
  cmdline_form(kBoth);
  for (const Row& r : rows) {
    const std::string name = std::string("-") + r.name;
    // Start from the opposite state, so the exact comparison below catches a missing change as
    // well as a stray one. For example, no_comp goes from 0 to 0x20000, while comp goes from all
    // ones to all ones without 0x20000.
    ctx_->options = r.clears ? ~uint64_t{0} : 0;
    // A switch takes no value, even when one is given.
    EXPECT_EQ(SSL_CONF_cmd(cctx_, name.c_str(), "ignored"), 1) << r.name;
    EXPECT_EQ(ctx_->options, r.clears ? ~r.bit : r.bit) << r.name;
    EXPECT_EQ(SSL_CONF_cmd_value_type(cctx_, name.c_str()), SSL_CONF_TYPE_NONE) << r.name;
  }
  // The strict switch sets the certificate-set flag.
  ctx_->cert->cert_flags = 0;
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "-strict", nullptr), 1);
  EXPECT_EQ(ctx_->cert->cert_flags, kCertFlagTls1Strict);
  // Server and client switches need the context's role.
  (void)SSL_CONF_CTX_clear_flags(cctx_, SSL_CONF_FLAG_SERVER);
  // The role flag was just removed, so the server switch is no longer recognised, while the client
  // switch on the next line still is.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "-serverpref", nullptr), -2);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "-legacy_server_connect", nullptr), 1);
  // Without a target a switch is still recognised.
  SSL_CONF_CTX_set_ssl_ctx(cctx_, nullptr);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "-no_ticket", nullptr), 1);
}

TEST_F(ConfCmdTest, NameFormsAndPrefixes) {
  cmdline_form();
  // The result counts the arguments used: 2 for a name with its value, 1 for a switch. Failures
  // are 0 for a refused value, -2 for an unknown name and -3 for a missing value.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "-cipher", "HIGH"), 2);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "cipher", "HIGH"), -2);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "-", "HIGH"), -2);
  // The command-line form has no file names, and the reverse.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "-CipherString", "HIGH"), -2);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "-cipher", nullptr), -3);
  ERR_clear_error();
  EXPECT_EQ(SSL_CONF_cmd(cctx_, nullptr, "x"), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_INVALID_NULL_CMD_NAME);

  // A second configuration context, because cctx_ is already in the command-line form. It has
  // SHOW_ERRORS set, which the checks of the queued reasons below rely on.
  SSL_CONF_CTX* f = SSL_CONF_CTX_new();
  ASSERT_NE(f, nullptr);
  (void)SSL_CONF_CTX_set_flags(f, SSL_CONF_FLAG_FILE | SSL_CONF_FLAG_SHOW_ERRORS);
  SSL_CONF_CTX_set_ssl_ctx(f, ctx_);
  ASSERT_EQ(SSL_CONF_CTX_set1_prefix(f, "TLS_"), 1);
  // In the file form both the prefix and the command name match without regard to case; the next
  // line swaps which of the two differs.
  EXPECT_EQ(SSL_CONF_cmd(f, "tls_CipherString", "HIGH"), 2);
  EXPECT_EQ(SSL_CONF_cmd(f, "TLS_cipherstring", "HIGH"), 2);
  // The prefix alone leaves an empty name, which is unknown, just as a lone dash is in the
  // command-line form.
  EXPECT_EQ(SSL_CONF_cmd(f, "TLS_", "HIGH"), -2);
  // Certificate is a known command, but it stays hidden until the certificate flag is added, and
  // then reports that its value is a file.
  EXPECT_EQ(SSL_CONF_cmd_value_type(f, "TLS_Certificate"), SSL_CONF_TYPE_UNKNOWN);
  (void)SSL_CONF_CTX_set_flags(f, SSL_CONF_FLAG_CERTIFICATE);
  EXPECT_EQ(SSL_CONF_cmd_value_type(f, "TLS_Certificate"), SSL_CONF_TYPE_FILE);
  EXPECT_EQ(SSL_CONF_cmd_value_type(f, "TLS_VerifyCAPath"), SSL_CONF_TYPE_DIR);
  EXPECT_EQ(SSL_CONF_cmd_value_type(f, "TLS_VerifyCAStore"), SSL_CONF_TYPE_STORE);
  // Errors are shown with the name after the prefix.
  ERR_clear_error();
  EXPECT_EQ(SSL_CONF_cmd(f, "TLS_Unknown", "x"), -2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_UNKNOWN_CMD_NAME);
  EXPECT_EQ(SSL_CONF_cmd(f, "TLS_CipherString", "NOTHING-AT-ALL"), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_BAD_VALUE);
  // A null prefix removes the old one, so bare names are accepted again.
  ASSERT_EQ(SSL_CONF_CTX_set1_prefix(f, nullptr), 1);
  EXPECT_EQ(f->prefixlen, 0u);
  EXPECT_EQ(SSL_CONF_cmd(f, "ciphersuites", "TLS_AES_128_GCM_SHA256"), 2);
  SSL_CONF_CTX_free(f);
}

TEST_F(ConfCmdTest, ListCommands) {
  file_form(SSL_CONF_FLAG_SERVER);
  ctx_->options = 0;
  // The sign applies to the feature, not to the bit. SessionTicket is stored as a "no ticket" bit,
  // so minus sets 0x4000, while plus on ServerPreference sets 0x400000.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Options", "-SessionTicket,+ServerPreference"), 2);
  EXPECT_EQ(ctx_->options, 0x4000u | 0x400000u);
  // An element without a sign counts as plus. This one lands in the certificate set's flags, not
  // in the options.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Options", "StrictCertCheck"), 2);
  EXPECT_NE(ctx_->cert->cert_flags & kCertFlagTls1Strict, 0u);
  // An empty element fails; the elements before it stay applied.
  ctx_->options = 0;
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Options", "Bugs,,NoRenegotiation"), 0);
  // Only the bits of Bugs are there. Had the list gone on past the empty element, NoRenegotiation
  // would have added 0x40000000.
  EXPECT_EQ(ctx_->options, 0x80000850u);
  // A trailing comma also makes an empty element.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Options", "Bugs,"), 0);

  ctx_->options = 0;
  // Elements apply from left to right: -ALL sets the five "no version" bits, 0x3e000000, then
  // TLSv1.2 clears its own, 0x8000000, leaving 0x36000000. In the reverse order TLSv1.2 would end
  // up disabled.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Protocol", "-ALL,TLSv1.2"), 2);
  EXPECT_EQ(ctx_->options, 0x3e000000u & ~0x8000000u);

  SSL_CONF_CTX* client = SSL_CONF_CTX_new();
  (void)SSL_CONF_CTX_set_flags(client, SSL_CONF_FLAG_FILE | SSL_CONF_FLAG_CLIENT);
  SSL_CONF_CTX_set_ssl_ctx(client, ctx_);
  ctx_->options = 0;
  // ServerPreference is refused for a client, but the ticket element before it has already been
  // applied.
  EXPECT_EQ(SSL_CONF_cmd(client, "Options", "-SessionTicket,ServerPreference"), 0);
  EXPECT_EQ(ctx_->options, 0x4000u);
  ctx_->verify_mode = 0;
  EXPECT_EQ(SSL_CONF_cmd(client, "VerifyMode", "Peer"), 2);
  EXPECT_EQ(ctx_->verify_mode, 1u);
  // Peer is open to a client, but Require asks for a client certificate and so belongs to the
  // server role.
  EXPECT_EQ(SSL_CONF_cmd(client, "VerifyMode", "Require"), 0);
  SSL_CONF_CTX_free(client);
  ctx_->verify_mode = 0;
  // The space after the comma is skipped. The result 5 is the peer bit, 1, together with the
  // client-once bit, 4.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "VerifyMode", "Request, Once"), 2);
  EXPECT_EQ(ctx_->verify_mode, 5u);
}

TEST_F(ConfCmdTest, ValueCommandsOnAContext) {
  file_form(SSL_CONF_FLAG_SERVER | SSL_CONF_FLAG_CERTIFICATE);
  struct Row {
    const char* name;
    const char* value;
    int expected;
  };
  // The rows run in order on one context, and the checks after the loop depend on that order: a
  // refused row must leave the value of the last accepted one. ECDHParameters takes a single
  // curve, so a list of two fails, and protocol names are case-sensitive.
  const Row rows[] = {
      {"SignatureAlgorithms", "ECDSA+SHA256:RSA+SHA256", 2},
      {"SignatureAlgorithms", "NOPE+SHA256", 0},
      {"ClientSignatureAlgorithms", "RSA+SHA256", 2},
      {"Curves", "P-256:X25519", 2},
      {"Groups", "X25519:P-384", 2},
      {"Groups", "no-such-group", 0},
      {"ECDHParameters", "P-256:P-384", 0},
      {"ECDHParameters", "automatic", 2},
      {"ECDHParameters", "+Automatic", 2},
      {"CipherString", "ECDHE+AESGCM", 2},
      {"Ciphersuites", "TLS_CHACHA20_POLY1305_SHA256", 2},
      {"MinProtocol", "TLSv1.2", 2},
      {"MaxProtocol", "TLSv1.3", 2},
      {"MinProtocol", "DTLSv1.2", 2},
      {"MinProtocol", "tlsv1.2", 0},
      {"RecordPadding", "512,0x40", 2},
      {"RecordPadding", "512,", 0},
      {"RecordPadding", "-1", 0},
      {"NumTickets", "5", 2},
      {"NumTickets", "-1", 0},
      {"DHParameters", "", 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(SSL_CONF_cmd(cctx_, r.name, r.value), r.expected) << r.name << "=" << r.value;
  // The last successful values stand.
  EXPECT_EQ(ctx_->supportedgroups_len, 2u);
  EXPECT_EQ(ctx_->supportedgroups[0], 0x001D);
  // The DTLSv1.2 row was accepted, yet the TLS bound stands: a version of the other protocol
  // family is passed over on this context without an error.
  EXPECT_EQ(ctx_->min_proto_version, TLS1_2_VERSION);
  EXPECT_EQ(ctx_->max_proto_version, TLS1_3_VERSION);
  // From "512,0x40": the first number pads records and the second, hexadecimal 64, pads handshake
  // records. The refused "512," did not reset the second.
  EXPECT_EQ(ctx_->block_padding, 512u);
  EXPECT_EQ(ctx_->hs_padding, 64u);
  EXPECT_EQ(ctx_->num_tickets, 5u);
  EXPECT_NE(ctx_->cert->conf_sigalgs, nullptr);
  EXPECT_NE(ctx_->cert->client_sigalgs, nullptr);
}

TEST_F(ConfCmdTest, CertificatesKeysStoresAndCaNames) {
  file_form(SSL_CONF_FLAG_SERVER);
  // Certificate commands need the certificate flag.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Certificate", cert_data("rsa_chain.pem").c_str()), -2);
  (void)SSL_CONF_CTX_set_flags(cctx_, SSL_CONF_FLAG_CERTIFICATE);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Certificate", cert_data("rsa_chain.pem").c_str()), 2);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Certificate", cert_data("absent.pem").c_str()), 0);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "PrivateKey", cert_data("rsa.key").c_str()), 2);
  // The match also shows that the failed load of the absent file left the earlier certificate in
  // place.
  EXPECT_EQ(SSL_CTX_check_private_key(ctx_), 1);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "VerifyCAFile", cert_data("root.pem").c_str()), 2);
  EXPECT_NE(ctx_->cert->verify_store, nullptr);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "ChainCAFile", cert_data("inter.pem").c_str()), 2);
  EXPECT_NE(ctx_->cert->chain_store, nullptr);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "VerifyCAFile", cert_data("absent.pem").c_str()), 0);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "DHParameters", tlsrest_data("dh2048.pem").c_str()), 2);
  EXPECT_NE(ctx_->cert->dh_tmp, nullptr);
  // A file that holds no DH parameters fails and leaves no error behind.
  ERR_clear_error();
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "DHParameters", cert_data("root.pem").c_str()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // CA names are collected and handed over at the finish.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "ClientCAFile", cert_data("root.pem").c_str()), 2);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "RequestCAFile", cert_data("inter.pem").c_str()), 2);
  EXPECT_EQ(TESSREL_sk_num(SSL_CTX_get_client_ca_names(ctx_)), 0);
  // Both CA commands feed one list held by the configuration context, so the client CA names go
  // from 0 to 2 only here.
  EXPECT_EQ(SSL_CONF_CTX_finish(cctx_), 1);
  EXPECT_EQ(TESSREL_sk_num(SSL_CTX_get_client_ca_names(ctx_)), 2);
}

TEST_F(ConfCmdTest, ARemeberedCertificateFileGivesTheKeyAtTheFinish) {
  // A file holding the key and the certificate.
  const std::string both = std::string(TESSREL_BINARY_DIR) + "/conf_cmd_test_key_and_cert.pem";
  {
    std::ofstream out(both);
    // The inner scope closes the stream, so the file is fully written before the command reads it.
    // The key may come first, since a PEM reader skips blocks of other types.
    for (const char* part : {"rsa.key", "rsa.pem"}) {
      std::ifstream in(cert_data(part));
      out << in.rdbuf();
    }
  }
  file_form(SSL_CONF_FLAG_SERVER | SSL_CONF_FLAG_CERTIFICATE | SSL_CONF_FLAG_REQUIRE_PRIVATE);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Certificate", both.c_str()), 2);
  EXPECT_EQ(ctx_->cert->pkeys[kSslPkeyRsa].privatekey, nullptr);
  // With REQUIRE_PRIVATE set, the finish returns to the remembered certificate file and loads the
  // key from it, because no PrivateKey command supplied one.
  EXPECT_EQ(SSL_CONF_CTX_finish(cctx_), 1);
  EXPECT_NE(ctx_->cert->pkeys[kSslPkeyRsa].privatekey, nullptr);
  EXPECT_EQ(SSL_CTX_check_private_key(ctx_), 1);
  // A certificate file without a key fails the finish.
  SSL_CTX* other = SSL_CTX_new(TLS_method());
  SSL_CONF_CTX_set_ssl_ctx(cctx_, other);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Certificate", cert_data("rsa.pem").c_str()), 2);
  EXPECT_EQ(SSL_CONF_CTX_finish(cctx_), 0);
  SSL_CTX_free(other);
  std::remove(both.c_str());
}

TEST_F(ConfCmdTest, ConnectionTargetsAndTheArgumentForm) {
  SSL* ssl = SSL_new(ctx_);
  ASSERT_NE(ssl, nullptr);
  (void)SSL_CONF_CTX_set_flags(cctx_, kBoth);
  SSL_CONF_CTX_set_ssl(cctx_, ssl);
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  sc->options = 0;
  // Writable arrays, since the argument form takes char** as main() does and a string literal does
  // not convert to char*.
  char arg0[] = "-no_ticket";
  char arg1[] = "x";
  char* argv1[] = {arg0, arg1, nullptr};
  char** pargv = argv1;
  int argc = 2;
  // The test sets no form flag, yet dashed names work: this call itself puts the context in the
  // command-line form. That is why the flag is cleared before the file-form commands further down.
  EXPECT_EQ(SSL_CONF_cmd_argv(cctx_, &argc, &pargv), 1);
  EXPECT_EQ(argc, 1);
  // One argument was used, so the count drops from 2 to 1 and the pointer now stands at "x".
  EXPECT_EQ(pargv, argv1 + 1);
  EXPECT_EQ(sc->options, 0x4000u);
  EXPECT_EQ(ctx_->options & 0x4000u, 0u);
  // A value command consumes two; a missing value is -3; an unknown name consumes nothing.
  char c0[] = "-cipher";
  char c1[] = "ECDHE+AESGCM";
  char* argv2[] = {c0, c1};
  pargv = argv2;
  argc = 2;
  EXPECT_EQ(SSL_CONF_cmd_argv(cctx_, &argc, &pargv), 2);
  EXPECT_EQ(argc, 0);
  pargv = argv2;
  // The count decides, not the array: the value is still there in argv2, but with a count of 1 it
  // is out of reach.
  argc = 1;
  EXPECT_EQ(SSL_CONF_cmd_argv(cctx_, &argc, &pargv), -3);
  char u0[] = "-unknown";
  char* argv3[] = {u0};
  pargv = argv3;
  argc = 1;
  EXPECT_EQ(SSL_CONF_cmd_argv(cctx_, &argc, &pargv), 0);
  EXPECT_EQ(pargv, argv3);
  char b0[] = "-min_protocol";
  char b1[] = "TLSv9";
  char* argv4[] = {b0, b1};
  pargv = argv4;
  argc = 2;
  // The argument form shifts the codes: a refused value, 0 from SSL_CONF_cmd, becomes -1, and an
  // unknown name, -2 there, becomes 0, so a caller can try its own options next.
  EXPECT_EQ(SSL_CONF_cmd_argv(cctx_, &argc, &pargv), -1);
  argc = 0;
  EXPECT_EQ(SSL_CONF_cmd_argv(cctx_, &argc, &pargv), 0);
  // Version bounds of a connection.
  SSL_CONF_CTX_clear_flags(cctx_, SSL_CONF_FLAG_CMDLINE);
  (void)SSL_CONF_CTX_set_flags(cctx_, SSL_CONF_FLAG_FILE);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "MaxProtocol", "TLSv1.2"), 2);
  EXPECT_EQ(sc->max_proto_version, TLS1_2_VERSION);
  // Without a target the bounds fail, and the switches do nothing.
  SSL_CONF_CTX_set_ssl(cctx_, nullptr);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "MaxProtocol", "TLSv1.2"), 0);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Options", "Bugs"), 2);
  // The group list is parsed even with nothing to store it in, so a good list passes and a bad one
  // still fails.
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Groups", "P-256"), 2);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "Groups", "no-such-group"), 0);
  EXPECT_EQ(SSL_CONF_cmd(cctx_, "NumTickets", "3"), 0);
  SSL_free(ssl);
}

// SetUp() makes ctx_ before a test loads its file, so ctx_ never sees the system defaults; tests
// must create their own context after load().
class ConfSectionTest : public ConfCmdTest {
 protected:
  // Writes a file whose first lines lead to the "ssl_conf" module, then loads it. The caller's
  // text must define [ssl], which maps each configuration name to the section holding its
  // commands. The test's name in the path keeps tests that run side by side apart.
  void load(const std::string& sections) {
    const std::string path = std::string(TESSREL_BINARY_DIR) + "/conf_section_test_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".cnf";
    {
      std::ofstream out(path);
      out << "tessrel_conf = start\n[start]\nssl_conf = ssl\n" << sections;
    }
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(CONF_modules_load_file(path.c_str(), nullptr, 0), 1);
    // The file can go at once, since the loaded sections are kept in memory and later lookups by
    // name do not read it again.
    std::remove(path.c_str());
  }
};

TEST_F(ConfSectionTest, TheSystemDefaultsApplyToEveryNewContext) {
  load(
      "[ssl]\nsystem_default = sys\nnamed = other\n"
      "[sys]\nMinProtocol = TLSv1.2\nOptions = -SessionTicket\n"
      "[other]\nCipherString = ECDHE+AESGCM\nMaxProtocol = TLSv1.2\n");
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->min_proto_version, TLS1_2_VERSION);
  EXPECT_NE(ctx->options & 0x4000u, 0u);
  // Still no upper bound: [other] is loaded but takes effect only when asked for by name, as the
  // next call does.
  EXPECT_EQ(ctx->max_proto_version, 0);
  EXPECT_EQ(SSL_CTX_config(ctx, "named"), 1);
  EXPECT_EQ(ctx->max_proto_version, TLS1_2_VERSION);
  ERR_clear_error();
  EXPECT_EQ(SSL_CTX_config(ctx, "absent"), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_INVALID_CONFIGURATION_NAME);
  SSL* ssl = SSL_new(ctx);
  EXPECT_EQ(SSL_config(ssl, "named"), 1);
  EXPECT_EQ(tsrl_ssl_connection(ssl)->max_proto_version, TLS1_2_VERSION);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  EXPECT_EQ(ssl_do_config(nullptr, nullptr, "named", 0), 0);
  // The last argument selects the system defaults. That call succeeds with no target, while the
  // named one above fails.
  EXPECT_EQ(ssl_do_config(nullptr, nullptr, nullptr, 1), 1);
}

TEST_F(ConfSectionTest, AMisspelledSystemDefaultIsReportedButTheContextIsMade) {
  load("[ssl]\nsystem_default = sys\n[sys]\nMinProtocoll = TLSv1.2\nMaxProtocol = TLSv1.2\n");
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  // The good command is applied, the bad one is on the error queue.
  EXPECT_EQ(ctx->max_proto_version, TLS1_2_VERSION);
  EXPECT_EQ(ctx->min_proto_version, 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_UNKNOWN_CMD_NAME);
  SSL_CTX_free(ctx);
  // With configuration diagnostics on, the context is refused.
  tsrl_lib_ctx_set_conf_diagnostics(nullptr, 1);
  ERR_clear_error();
  // The same loaded section now makes creation fail, and the reason for the whole configuration is
  // queued last.
  EXPECT_EQ(SSL_CTX_new(TLS_method()), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_ERROR_IN_SYSTEM_DEFAULT_CONFIG);
  tsrl_lib_ctx_set_conf_diagnostics(nullptr, 0);
}

}  // namespace
}  // namespace tsrl::test
