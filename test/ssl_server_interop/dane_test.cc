// DANE checked in a handshake: our client, given TLSA records that danetool made from the test
// certificates, against our server over a BIO pair; each usage matches, a wrong record fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ssl_server/pair_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

using tsrl::test::data_file;

// Runs a tool, parses the TLSA record it prints and pins a client connection to it before the
// handshake. The parser reports a bad record as a test failure and returns empty data, which the
// test checks before going on. The server context is set up once, with an EC leaf and the root;
// each pairing of protocol version and case then uses its own connection objects and frees them at
// the end.
struct Tlsa {
  unsigned usage = 0, selector = 0, mtype = 0;
  std::vector<unsigned char> data;
};

// danetool's record for a certificate: "... IN TLSA ( uu ss mm hex )".
Tlsa danetool_record(const std::string& cert, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {tsrl::test::find_tool("danetool"), "--tlsa-rr",
                                   "--load-certificate=" + data_file(cert.c_str()),
                                   "--host=server.test"};
  argv.insert(argv.end(), options.begin(), options.end());
  const tsrl::test::ToolResult r = tsrl::test::run_tool(argv);
  Tlsa t;
  EXPECT_EQ(r.status, 0) << r.out;
  const size_t open = r.out.find("( ");
  if (open == std::string::npos) {
    ADD_FAILURE() << "no record: " << r.out;
    return t;
  }
  // Holds 299 digits and the terminator, matching the width in the scan; a SHA-512 digest needs
  // 128.
  char hex[300] = {};
  if (std::sscanf(r.out.c_str() + open, "( %x %x %x %299s", &t.usage, &t.selector, &t.mtype, hex) !=
      4) {
    ADD_FAILURE() << "unreadable record: " << r.out;
    return t;
  }
  // Takes two digits at a time, so "0a1b" gives 0x0a and 0x1b; an odd last digit is dropped.
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    unsigned byte = 0;
    std::sscanf(hex + i, "%2x", &byte);
    t.data.push_back(static_cast<unsigned char>(byte));
  }
  return t;
}

class DaneHandshakeTest : public tsrl::test::ServerPairTest {
 protected:
  tsrl::test::TempDir dir_;
};

TEST_F(DaneHandshakeTest, EachUsageAndAMismatch) {
  ASSERT_FALSE(tsrl::test::find_tool("danetool").empty());
  // A case with ok false still has a well-formed record that must match nothing. The server
  // presents the EC leaf, so the RSA key misses under usage 3, and usage 2 is compared only with
  // certificates above the leaf, so the leaf's own key misses too.
  struct Case {
    const char* name;
    const char* cert;
    std::vector<std::string> options;
    unsigned usage;
    bool ok;
  };
  // Without --no-domain danetool writes the DANE-TA (2) and DANE-EE (3) usages, with it the
  // PKIX-TA (0) and PKIX-EE (1) ones.
  const Case cases[] = {
      {"PKIX-TA, certificate, SHA-512",
       "root.pem",
       {"--ca", "--x509", "--hash=sha512", "--no-domain"},
       0,
       true},
      {"PKIX-EE, public key, SHA-256", "server_ec.pem", {"--no-domain"}, 1, true},
      {"DANE-TA, public key, SHA-256", "root.pem", {"--ca"}, 2, true},
      {"DANE-EE, public key, SHA-256", "server_ec.pem", {}, 3, true},
      {"DANE-EE naming another key", "server_rsa.pem", {}, 3, false},
      {"DANE-TA naming the leaf", "server_ec.pem", {"--ca"}, 2, false},
  };
  // The context must be enabled first, or SSL_dane_enable on a connection made from it fails.
  ASSERT_EQ(SSL_CTX_dane_enable(cctx_), 1);
  // A DANE-TA digest names a certificate the server sends (RFC 7671 section 5.2.2): the server
  // sends its chain up to the root.
  const std::string chain =
      dir_.write("chain.pem", tsrl::test::read_file(data_file("server_ec.pem")) +
                                  tsrl::test::read_file(data_file("root.pem")));
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(sctx_, chain.c_str()), 1);
  ASSERT_EQ(
      SSL_CTX_use_PrivateKey_file(sctx_, data_file("server_ec.key").c_str(), SSL_FILETYPE_PEM), 1);
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << version << " " << c.name);
      const Tlsa t = danetool_record(c.cert, c.options);
      ASSERT_EQ(t.usage, c.usage);
      ASSERT_FALSE(t.data.empty());
      max_version(version);
      connect_objects();
      // This has to precede SSL_dane_tlsa_add, and it also sets the name that the usages other
      // than DANE-EE check in the certificate.
      ASSERT_EQ(SSL_dane_enable(client_, "server.test"), 1);
      ASSERT_EQ(SSL_dane_tlsa_add(client_, static_cast<uint8_t>(t.usage),
                                  static_cast<uint8_t>(t.selector), static_cast<uint8_t>(t.mtype),
                                  t.data.data(), t.data.size()),
                1);
      const bool ok = handshake();
      EXPECT_EQ(ok, c.ok) << errors();
      if (c.ok) {
        EXPECT_EQ(SSL_get_verify_result(client_), X509_V_OK);
        // 255 is none of the expected values, so an output left unwritten fails the comparisons
        // below.
        uint8_t usage = 255, selector = 255, mtype = 255;
        // The return value is the depth of the match, 0 for the leaf and 1 for the root here, and
        // negative when nothing matched.
        EXPECT_GE(SSL_get0_dane_tlsa(client_, &usage, &selector, &mtype, nullptr, nullptr), 0);
        EXPECT_EQ(usage, c.usage);
        EXPECT_EQ(selector, t.selector);
        EXPECT_EQ(mtype, t.mtype);
        exchange();
      } else {
        // Pins the failure to the record, not to some other handshake error.
        EXPECT_EQ(SSL_get_verify_result(client_), X509_V_ERR_DANE_NO_MATCH);
      }
      SSL_free(server_);
      SSL_free(client_);
      server_ = client_ = nullptr;
      // A failed handshake leaves entries in the thread's error queue, which SSL_get_error would
      // consult in the next round.
      ERR_clear_error();
    }
  }
}

}  // namespace
