// DANE on contexts and connections: the matching-type tables, the checks and order of TLSA
// records, and their matching through peer verification against danetool's records over the
// certtool chain of test/ssl_cert/data (root, intermediate, leaf tls-rsa.test).
#include "internal/dane.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ssl_cert/cert_support.h"
#include "support/err_peek.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::last_reason;
using tsrl::test::read_cert;
using tsrl::test::read_key;
using tsrl::test::X509Ptr;
using Bytes = std::vector<unsigned char>;

// The path starts at the source tree, so the tests do not depend on the directory they are run
// from.
std::string dane_data(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_dane/data/" + name;
}

// Opened as binary to keep DER bytes unchanged. A file that cannot be read gives an empty result
// and no failure at this point.
Bytes read_file(const std::string& name) {
  std::ifstream in(dane_data(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fields of one TLSA record: 2 and 3 are the DANE-TA and DANE-EE usages, selector 0 means the
// whole certificate and 1 its public key, and matching type 0 means the full data instead of a
// digest.
struct Tlsa {
  uint8_t usage = 0;
  uint8_t selector = 0;
  uint8_t mtype = 0;
  Bytes data;
};

// A record of data/tlsa.txt, as danetool printed it.
Tlsa tlsa(const std::string& name) {
  std::ifstream in(dane_data("tlsa.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string n, hex;
    // The numbers are read as int because a stream would read a uint8_t as a single character.
    int u = 0, s = 0, m = 0;
    // A line has the form "name usage selector mtype hex". Lines with too few fields, or with
    // another name, are passed over.
    if (!(fields >> n >> u >> s >> m >> hex) || n != name) continue;
    Tlsa t{static_cast<uint8_t>(u), static_cast<uint8_t>(s), static_cast<uint8_t>(m), {}};
    // Two hex digits make one byte, so "ab12" gives 0xab and 0x12. The bound i + 1 leaves out an
    // odd last digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      t.data.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return t;
  }
  // ADD_FAILURE marks the test as failed and lets it run on, so an empty record is returned to the
  // caller.
  ADD_FAILURE() << "no TLSA record " << name;
  return {};
}

// SetUp enables DANE on the context and leaves the connection without it. A test first calls
// SSL_dane_enable with its base domain, then adds records, then verifies a chain or a key, because
// records are refused before the connection is enabled. The connection reads the digest tables
// through a pointer to the context's, whereas flags are copied when it is created.
class Dane : public tsrl::test::SslCertTest {
 protected:
  void SetUp() override {
    SslCertTest::SetUp();
    leaf_.reset(read_cert("rsa.pem"));
    inter_.reset(read_cert("inter.pem"));
    root_.reset(read_cert("root.pem"));
    ASSERT_TRUE(leaf_ && inter_ && root_);
    ASSERT_EQ(SSL_CTX_dane_enable(ctx_), 1);
    SSL_set_connect_state(ssl_);
  }
  // Freeing the stack does not free the certificates in it; leaf_, inter_ and root_ own those and
  // are released before the base tears down.
  void TearDown() override {
    TESSREL_sk_free(peer_);
    leaf_.reset();
    inter_.reset();
    root_.reset();
    SslCertTest::TearDown();
  }
  // Another client connection of the context; it verifies servers.
  SSL* client() {
    // The caller must free the result, which may be null.
    SSL* ssl = SSL_new(ctx_);
    if (ssl != nullptr) SSL_set_connect_state(ssl);
    return ssl;
  }
  // The results to tell apart are 1 for a stored record, 0 for a refused one and -1 for a
  // connection without DANE.
  int add(SSL* ssl, const Tlsa& t) {
    return SSL_dane_tlsa_add(ssl, t.usage, t.selector, t.mtype, t.data.data(), t.data.size());
  }
  int add(const Tlsa& t) { return add(ssl_, t); }
  int add(uint8_t u, uint8_t s, uint8_t m, const Bytes& data) { return add({u, s, m, data}); }
  // The records in their order, as "usage selector mtype".
  std::vector<std::string> order(SSL* ssl) {
    // The strings are built from the connection's own stack, so they show the order in which
    // records are kept, not the order of adding.
    std::vector<std::string> out;
    const SSL_DANE* dane = SSL_get0_dane(ssl);
    for (int i = 0; i < TESSREL_sk_num(dane->trecs); ++i) {
      const auto* t = static_cast<const danetls_record*>(TESSREL_sk_value(dane->trecs, i));
      out.push_back(std::to_string(t->usage) + " " + std::to_string(t->selector) + " " +
                    std::to_string(t->mtype));
    }
    return out;
  }
  // The peer's chain: the given certificates, leaf first.
  TESSREL_STACK* chain(std::initializer_list<X509*> certs) {
    // The stack of the previous call is freed first, so a returned chain is good until the next
    // call. The certificates are borrowed.
    TESSREL_sk_free(peer_);
    peer_ = TESSREL_sk_new_null();
    for (X509* x : certs) EXPECT_GT(TESSREL_sk_push(peer_, x), 0);
    return peer_;
  }

  X509Ptr<X509> leaf_, inter_, root_;
  TESSREL_STACK* peer_ = nullptr;
};

TEST_F(Dane, ContextTablesAndFlags) {
  EXPECT_EQ(ctx_->dane.mdmax, 2);
  // Row 0 is the full-data type and has no digest; rows 1 and 2 hold digests of 32 and 64 bytes.
  EXPECT_EQ(ctx_->dane.mdevp[0], nullptr);
  EXPECT_EQ(EVP_MD_get_size(ctx_->dane.mdevp[1]), 32);
  EXPECT_EQ(EVP_MD_get_size(ctx_->dane.mdevp[2]), 64);
  EXPECT_EQ(ctx_->dane.mdord[1], 1);
  EXPECT_EQ(ctx_->dane.mdord[2], 2);
  // A second enable keeps the tables, changed ones too.
  const EVP_MD** tables = ctx_->dane.mdevp;
  // A null digest switches type 2 off, and its rank is stored as 0 although 9 was passed.
  ASSERT_EQ(SSL_CTX_dane_mtype_set(ctx_, nullptr, 2, 9), 1);
  EXPECT_EQ(SSL_CTX_dane_enable(ctx_), 1);
  // The same pointer shows that the second enable did not build new tables, which would have
  // brought type 2 back.
  EXPECT_EQ(ctx_->dane.mdevp, tables);
  EXPECT_EQ(ctx_->dane.mdord[2], 0);

  EXPECT_EQ(SSL_CTX_dane_mtype_set(ctx_, EVP_sha256(), 0, 1), 0);
  EXPECT_EQ(last_reason(), SSL_R_DANE_CANNOT_OVERRIDE_MTYPE_FULL);
  // Growing past the highest type zeroes the rows between.
  ASSERT_EQ(SSL_CTX_dane_mtype_set(ctx_, EVP_sha384(), 5, 3), 1);
  // The tables grew from a highest type of 2 to 5, so types 3 and 4 exist as rows but stay
  // unusable until given a digest.
  EXPECT_EQ(ctx_->dane.mdmax, 5);
  EXPECT_EQ(ctx_->dane.mdevp[3], nullptr);
  EXPECT_EQ(ctx_->dane.mdevp[4], nullptr);
  EXPECT_EQ(ctx_->dane.mdord[4], 0);
  EXPECT_EQ(ctx_->dane.mdord[5], 3);

  // Flags: the value before the change; a new connection takes the context's.
  EXPECT_EQ(SSL_CTX_dane_set_flags(ctx_, 0x5), 0u);
  // The context goes from 5 to 1 here. The new connection starts with that 1, goes to 3 when 2 is
  // set, and ends at 2 after 1 is cleared, while the context stays at 1.
  EXPECT_EQ(SSL_CTX_dane_clear_flags(ctx_, 0x4), 0x5u);
  SSL* other = client();
  EXPECT_EQ(SSL_dane_set_flags(other, 0x2), 0x1u);
  EXPECT_EQ(SSL_dane_clear_flags(other, 0x1), 0x3u);
  EXPECT_EQ(SSL_get0_dane(other)->flags, 0x2u);
  EXPECT_EQ(ctx_->dane.flags, 0x1u);
  SSL_free(other);
  EXPECT_EQ(SSL_dane_set_flags(nullptr, 1), 0u);
  EXPECT_EQ(SSL_get0_dane(nullptr), nullptr);
}

TEST_F(Dane, EnablingAConnection) {
  // Records need DANE on the connection, and that needs it on the context.
  EXPECT_EQ(add(tlsa("ee_spki_sha256")), -1);
  // The fixture enabled DANE on the context, and that alone is not enough to add records.
  EXPECT_EQ(last_reason(), SSL_R_DANE_NOT_ENABLED);
  SSL_CTX* plain = SSL_CTX_new(TLS_method());
  // Clearing the full type's digest on a context without tables changes nothing.
  EXPECT_EQ(SSL_CTX_dane_mtype_set(plain, nullptr, 0, 0), 1);
  // Type 0 has no digest anyway, so the call succeeds without allocating tables, and the context
  // still does not count as enabled below.
  EXPECT_EQ(plain->dane.mdevp, nullptr);
  SSL* bare = SSL_new(plain);
  EXPECT_EQ(SSL_dane_enable(bare, "tls-rsa.test"), 0);
  EXPECT_EQ(last_reason(), SSL_R_CONTEXT_NOT_DANE_ENABLED);
  SSL_free(bare);
  SSL_CTX_free(plain);
  EXPECT_EQ(SSL_dane_enable(nullptr, "tls-rsa.test"), 0);

  ASSERT_EQ(SSL_dane_enable(ssl_, "tls-rsa.test"), 1);
  // Enabling sets the base domain in two places: as the server name to send and as the host name
  // to verify.
  EXPECT_STREQ(SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name), "tls-rsa.test");
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(conn()->param, 0), "tls-rsa.test");
  // This points at the context's tables, so digest types configured later also apply to
  // connections enabled before.
  EXPECT_EQ(SSL_get0_dane(ssl_)->dctx, &ctx_->dane);
  // A depth of -1 stands for no match yet; 0 would mean the leaf.
  EXPECT_EQ(SSL_get0_dane(ssl_)->mdpth, -1);
  EXPECT_EQ(SSL_dane_enable(ssl_, "tls-rsa.test"), 0);
  EXPECT_EQ(last_reason(), SSL_R_DANE_ALREADY_ENABLED);

  // A server name set before stays; the base domain is only the name to match.
  SSL* named = client();
  // The name must be set before DANE is enabled, since enabling fills in a server name only if
  // there is none.
  ASSERT_EQ(SSL_ctrl(named, SSL_CTRL_SET_HOST_NAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>("sni.test")),
            1);
  ASSERT_EQ(SSL_dane_enable(named, "tls-rsa.test"), 1);
  EXPECT_STREQ(SSL_get_servername(named, TLSEXT_NAMETYPE_host_name), "sni.test");
  EXPECT_STREQ(X509_VERIFY_PARAM_get0_host(tsrl_ssl_connection(named)->param, 0), "tls-rsa.test");
  SSL_free(named);
}

TEST_F(Dane, RecordChecks) {
  ASSERT_EQ(SSL_dane_enable(ssl_, "tls-rsa.test"), 1);
  const Bytes d32(32, 0xab), d31(31, 0xab), d48(48, 0xcd);
  const Bytes cert = read_file("inter.der");
  // One extra byte after valid DER is enough for a refusal, for a certificate as for a public key.
  Bytes cert_trailing = cert;
  cert_trailing.push_back(0);
  Bytes spki_trailing = read_file("inter_spki.der");
  spki_trailing.push_back(0);
  // A reason of 0 marks an accepted record, for which no error is looked up.
  struct Case {
    uint8_t usage, selector, mtype;
    Bytes data;
    int result;
    int reason;
  };
  // Digest data must have exactly the digest's length, 32 bytes for type 1. Type 3 is unknown
  // because the tables end at 2 here. The last row has a good certificate where selector 1 calls
  // for a public key.
  const Case cases[] = {
      {3, 1, 1, d32, 1, 0},
      {3, 1, 1, d31, 0, SSL_R_DANE_TLSA_BAD_DIGEST_LENGTH},
      {3, 1, 2, d32, 0, SSL_R_DANE_TLSA_BAD_DIGEST_LENGTH},
      {4, 1, 1, d32, 0, SSL_R_DANE_TLSA_BAD_CERTIFICATE_USAGE},
      {3, 2, 1, d32, 0, SSL_R_DANE_TLSA_BAD_SELECTOR},
      {3, 1, 3, d48, 0, SSL_R_DANE_TLSA_BAD_MATCHING_TYPE},
      {3, 1, 255, d48, 0, SSL_R_DANE_TLSA_BAD_MATCHING_TYPE},
      {2, 0, 0, cert, 1, 0},
      {2, 0, 0, cert_trailing, 0, SSL_R_DANE_TLSA_BAD_CERTIFICATE},
      {2, 0, 0, d32, 0, SSL_R_DANE_TLSA_BAD_CERTIFICATE},
      {2, 1, 0, read_file("inter_spki.der"), 1, 0},
      {2, 1, 0, spki_trailing, 0, SSL_R_DANE_TLSA_BAD_PUBLIC_KEY},
      {3, 1, 0, cert, 0, SSL_R_DANE_TLSA_BAD_PUBLIC_KEY},
  };
  for (const Case& c : cases) {
    // The unary plus turns the uint8_t values into int, so that they print as numbers and not as
    // characters.
    SCOPED_TRACE(testing::Message() << +c.usage << " " << +c.selector << " " << +c.mtype << " ("
                                    << c.data.size() << " bytes)");
    // Cleared for each row, so that the reason read below comes from this add.
    ERR_clear_error();
    EXPECT_EQ(add(c.usage, c.selector, c.mtype, c.data), c.result);
    if (c.reason != 0) {
      EXPECT_EQ(last_reason(), c.reason);
    }
  }
  EXPECT_EQ(SSL_dane_tlsa_add(ssl_, 3, 1, 1, nullptr, 32), 0);
  EXPECT_EQ(last_reason(), SSL_R_DANE_TLSA_NULL_DATA);

  // Only the accepted records stay, with what their usage keeps decoded.
  const SSL_DANE* dane = SSL_get0_dane(ssl_);
  // Three rows were accepted. Usage 3 sorts before 2, and within usage 2 selector 1 sorts before
  // 0.
  EXPECT_EQ(order(ssl_), (std::vector<std::string>{"3 1 1", "2 1 0", "2 0 0"}));
  // One bit is set per usage present, so bits 3 and 2 give 0xC; refused records leave no bit.
  EXPECT_EQ(dane->umask, (1U << 3) | (1U << 2));
  // The full DANE-TA certificate is kept decoded, so that it can serve as an issuer the peer did
  // not send.
  ASSERT_EQ(TESSREL_sk_num(dane->certs), 1);
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(dane->certs, 0)), inter_.get()), 0);
  // Index 1 is the "2 1 0" record. Its full key is kept decoded, while the digest record at index
  // 0 has no key to keep.
  const auto* spki = static_cast<const danetls_record*>(TESSREL_sk_value(dane->trecs, 1));
  EXPECT_NE(spki->spki, nullptr);
  EXPECT_EQ(static_cast<const danetls_record*>(TESSREL_sk_value(dane->trecs, 0))->spki, nullptr);

  // A full certificate of an end-entity usage is checked and not kept.
  EXPECT_EQ(add(1, 0, 0, cert), 1);
  EXPECT_EQ(TESSREL_sk_num(dane->certs), 1);
}

TEST_F(Dane, RecordOrderFollowsUsageSelectorAndPreference) {
  ASSERT_EQ(SSL_dane_enable(ssl_, "tls-rsa.test"), 1);
  const Bytes d32(32, 1), d64(64, 2), d48(48, 3);
  ASSERT_EQ(add(2, 0, 1, d32), 1);
  ASSERT_EQ(add(3, 1, 1, d32), 1);
  ASSERT_EQ(add(3, 1, 2, d64), 1);
  ASSERT_EQ(add(3, 0, 1, d32), 1);
  // Records sort by falling usage, then falling selector, then falling rank of the matching type.
  // Type 2 has rank 2 and type 1 rank 1, so the 64-byte digest comes before the 32-byte one.
  EXPECT_EQ(order(ssl_), (std::vector<std::string>{"3 1 2", "3 1 1", "3 0 1", "2 0 1"}));

  // A configured type of higher preference goes first; equal rank goes before older records.
  ASSERT_EQ(SSL_CTX_dane_mtype_set(ctx_, EVP_sha384(), 3, 3), 1);
  // Type 3 was added to the context after the connection was enabled, and is accepted here with
  // rank 3, ahead of types 2 and 1.
  ASSERT_EQ(add(3, 1, 3, d48), 1);
  ASSERT_EQ(add(3, 0, 1, Bytes(32, 9)), 1);
  EXPECT_EQ(order(ssl_),
            (std::vector<std::string>{"3 1 3", "3 1 2", "3 1 1", "3 0 1", "3 0 1", "2 0 1"}));
  // Index 3 is the first of the two "3 0 1" records. Its data starts with 9, the newer one; the
  // older is filled with 1.
  const auto* newest =
      static_cast<const danetls_record*>(TESSREL_sk_value(SSL_get0_dane(ssl_)->trecs, 3));
  EXPECT_EQ(newest->data[0], 9);

  // Disabling a type refuses its records from then on.
  ASSERT_EQ(SSL_CTX_dane_mtype_set(ctx_, nullptr, 2, 2), 1);
  EXPECT_EQ(ctx_->dane.mdord[2], 0);
  EXPECT_EQ(add(3, 1, 2, d64), 0);
  EXPECT_EQ(last_reason(), SSL_R_DANE_TLSA_BAD_MATCHING_TYPE);
}

// Each usage, selector and matching type against the chain through peer verification.
TEST_F(Dane, MatchingThroughVerification) {
  // The depth is both the expected return value of the match queries and the index of the matching
  // certificate in the array below.
  struct Case {
    const char* record;
    bool trust_root;
    int chain_len;  // leaf, intermediate, root
    long result;
    int depth;  // of the match, -1 none
  };
  // The root's digest matches when the peer sends the root, and fails with a chain of 2 because a
  // digest cannot supply a missing certificate. The PKIX-TA record matches at depth 2 with just
  // two certificates sent, since the root then comes from the trust store. Without that store the
  // PKIX rows fail on the missing issuer, not on the record.
  const Case cases[] = {
      // DANE-EE needs no chain and no trust store.
      {"ee_spki_sha256", false, 1, X509_V_OK, 0},
      {"ee_spki_sha512", false, 1, X509_V_OK, 0},
      {"ee_cert_sha256", false, 2, X509_V_OK, 0},
      {"other_ee_spki_sha256", false, 2, X509_V_ERR_DANE_NO_MATCH, -1},
      // DANE-TA: the matching issuer is the anchor, with or without the store.
      {"ta_inter_spki_sha256", false, 2, X509_V_OK, 1},
      {"ta_root_cert_sha512", false, 3, X509_V_OK, 2},
      {"ta_root_cert_sha512", false, 2, X509_V_ERR_DANE_NO_MATCH, -1},
      // PKIX usages add a constraint to an ordinary verification.
      {"pkix_ta_root_cert_sha256", true, 2, X509_V_OK, 2},
      {"pkix_ta_root_cert_sha256", false, 2, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
      {"pkix_ee_spki_sha256", true, 2, X509_V_OK, 0},
      {"pkix_ee_spki_sha256", false, 2, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
      {"pkix_ee_other_spki_sha256", true, 2, X509_V_ERR_DANE_NO_MATCH, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.record << (c.trust_root ? " trusted root" : "")
                                    << " chain of " << c.chain_len);
    // A new context per row keeps trusted roots and records of one row out of the next.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_EQ(SSL_CTX_dane_enable(ctx), 1);
    if (c.trust_root) {
      ASSERT_EQ(X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root_.get()), 1);
    }
    SSL* ssl = SSL_new(ctx);
    ASSERT_EQ(SSL_dane_enable(ssl, "tls-rsa.test"), 1);
    ASSERT_EQ(add(ssl, tlsa(c.record)), 1);
    X509* all[] = {leaf_.get(), inter_.get(), root_.get()};
    TESSREL_STACK* peer = TESSREL_sk_new_null();
    for (int i = 0; i < c.chain_len; ++i) ASSERT_GT(TESSREL_sk_push(peer, all[i]), 0);
    SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
    // Verification does not take the peer stack over; it is freed at the end of the row.
    EXPECT_EQ(ssl_verify_cert_chain(s, peer), c.result == X509_V_OK ? 1 : 0);
    EXPECT_EQ(s->verify_result, c.result);
    // No record has usage 0xff, so the comparison below shows that the query wrote the value.
    uint8_t usage = 0xff;
    const unsigned char* data = nullptr;
    size_t dlen = 0;
    X509* mcert = nullptr;
    if (c.result == X509_V_OK) {
      // The query returns the depth of the match and accepts null for outputs that are not wanted.
      // The data pointer refers to the connection's record, so it is compared before SSL_free.
      EXPECT_EQ(SSL_get0_dane_tlsa(ssl, &usage, nullptr, nullptr, &data, &dlen), c.depth);
      EXPECT_EQ(usage, tlsa(c.record).usage);
      EXPECT_EQ(Bytes(data, data + dlen), tlsa(c.record).data);
      EXPECT_EQ(SSL_get0_dane_authority(ssl, &mcert, nullptr), c.depth);
      ASSERT_NE(mcert, nullptr);
      EXPECT_EQ(X509_cmp(mcert, all[c.depth]), 0);
    } else {
      // After a failed verification the query gives -1, although a record is present.
      EXPECT_EQ(SSL_get0_dane_tlsa(ssl, &usage, nullptr, nullptr, &data, &dlen), -1);
    }
    TESSREL_sk_free(peer);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
  }
}

TEST_F(Dane, TrustAnchorsFromRecordsAndNameChecks) {
  // The intermediate, missing from the peer's chain, comes from its full-certificate record.
  ASSERT_EQ(SSL_dane_enable(ssl_, "tls-rsa.test"), 1);
  ASSERT_EQ(add(2, 0, 0, read_file("inter.der")), 1);
  SSL_CONNECTION* s = conn();
  EXPECT_EQ(ssl_verify_cert_chain(s, chain({leaf_.get()})), 1);
  EXPECT_EQ(s->verify_result, X509_V_OK);
  // The match is at depth 1: the intermediate, which was not in the chain the peer sent.
  EXPECT_EQ(SSL_get0_dane_tlsa(ssl_, nullptr, nullptr, nullptr, nullptr, nullptr), 1);

  // The base domain must name the leaf under a trust anchor ...
  SSL* wrong = client();
  // The record does match this chain; the name is the one thing wrong, and verify_result has to
  // say so.
  ASSERT_EQ(SSL_dane_enable(wrong, "other.test"), 1);
  ASSERT_EQ(add(wrong, tlsa("ta_inter_spki_sha256")), 1);
  EXPECT_EQ(ssl_verify_cert_chain(tsrl_ssl_connection(wrong), chain({leaf_.get(), inter_.get()})),
            0);
  EXPECT_EQ(tsrl_ssl_connection(wrong)->verify_result, X509_V_ERR_HOSTNAME_MISMATCH);
  SSL_free(wrong);

  // ... and under a DANE-EE match unless the context's flag says otherwise.
  for (unsigned long flags : {0UL, kDaneFlagNoDaneEeNamechecks}) {
    SCOPED_TRACE(flags);
    // Clearing every bit first makes the context's flags exactly the value of this round. It must
    // happen before client(), because a connection takes the flags when it is created.
    SSL_CTX_dane_clear_flags(ctx_, ~0UL);
    SSL_CTX_dane_set_flags(ctx_, flags);
    SSL* ee = client();
    ASSERT_EQ(SSL_dane_enable(ee, "other.test"), 1);
    ASSERT_EQ(add(ee, tlsa("ee_spki_sha256")), 1);
    SSL_CONNECTION* es = tsrl_ssl_connection(ee);
    // The record matches the leaf in both rounds. With flags 0 the name other.test is compared and
    // fails; with the flag set the match alone is enough.
    EXPECT_EQ(ssl_verify_cert_chain(es, chain({leaf_.get()})), flags != 0 ? 1 : 0);
    EXPECT_EQ(es->verify_result, flags != 0 ? X509_V_OK : X509_V_ERR_HOSTNAME_MISMATCH);
    SSL_free(ee);
    ERR_clear_error();
  }
}

TEST_F(Dane, ExpectedRawPublicKeys) {
  X509Ptr<EVP_PKEY> key(read_key("rsa.key"));
  ASSERT_TRUE(key);
  // Without DANE on the connection there is nowhere to put it.
  EXPECT_EQ(SSL_add_expected_rpk(ssl_, key.get()), 0);
  ASSERT_EQ(SSL_dane_enable(ssl_, "tls-rsa.test"), 1);
  ASSERT_EQ(SSL_add_expected_rpk(ssl_, key.get()), 1);
  // The record holds the key's SubjectPublicKeyInfo, as certtool wrote it.
  const auto* t =
      static_cast<const danetls_record*>(TESSREL_sk_value(SSL_get0_dane(ssl_)->trecs, 0));
  // An expected raw key becomes an ordinary record: DANE-EE, public key, full data. It is
  // therefore sorted and matched like the others.
  EXPECT_EQ(order(ssl_), (std::vector<std::string>{"3 1 0"}));
  EXPECT_EQ(Bytes(t->data, t->data + t->dlen), read_file("rsa_spki.der"));

  SSL_CONNECTION* s = conn();
  // The peer's key comes from the leaf certificate while the expected one was read from the key
  // file, so the match rests on the key's content and not on a shared object.
  X509Ptr<EVP_PKEY> peer_key(X509_get_pubkey(leaf_.get()));
  EXPECT_EQ(ssl_verify_raw_key(s, peer_key.get()), 1);
  EXPECT_EQ(s->verify_result, X509_V_OK);
  X509Ptr<X509> other_cert(read_cert("rsa_other.pem"));
  X509Ptr<EVP_PKEY> stranger(X509_get_pubkey(other_cert.get()));
  EXPECT_EQ(ssl_verify_raw_key(s, stranger.get()), 0);
  // The test asks for some failure code and leaves open which one.
  EXPECT_NE(s->verify_result, X509_V_OK);
  ERR_clear_error();
}

TEST_F(Dane, DuplicatesAndResetsKeepTheRecords) {
  ASSERT_EQ(SSL_dane_enable(ssl_, "tls-rsa.test"), 1);
  ASSERT_EQ(add(tlsa("ta_inter_spki_sha256")), 1);
  ASSERT_EQ(add(2, 0, 0, read_file("inter.der")), 1);
  ASSERT_EQ(add(tlsa("ee_spki_sha512")), 1);
  SSL_dane_set_flags(ssl_, 0x4);
  SSL* dup = SSL_dup(ssl_);
  ASSERT_NE(dup, nullptr);
  // SSL_dup may return the same connection with one more reference. The comparisons below mean
  // something only for a real copy.
  ASSERT_NE(dup, ssl_);
  const SSL_DANE* d = SSL_get0_dane(dup);
  EXPECT_EQ(order(dup), order(ssl_));
  // The copy has its own stack with equal contents, so it does not depend on the original's
  // records.
  EXPECT_NE(d->trecs, SSL_get0_dane(ssl_)->trecs);
  EXPECT_EQ(d->umask, SSL_get0_dane(ssl_)->umask);
  EXPECT_EQ(TESSREL_sk_num(d->certs), 1);
  EXPECT_EQ(d->flags, 0x4u);
  EXPECT_EQ(d->dctx, &ctx_->dane);
  SSL_CONNECTION* ds = tsrl_ssl_connection(dup);
  // The leaf alone is enough, because the copied DANE-EE key record matches it at depth 0.
  EXPECT_EQ(ssl_verify_cert_chain(ds, chain({leaf_.get()})), 1);
  EXPECT_EQ(SSL_get0_dane_tlsa(dup, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  // A reset forgets the match and keeps the records.
  ASSERT_EQ(SSL_clear(dup), 1);
  // d points into dup and stays usable after the reset, which clears the connection without
  // replacing it.
  EXPECT_EQ(d->mcert, nullptr);
  EXPECT_EQ(d->mtlsa, nullptr);
  EXPECT_EQ(d->mdpth, -1);
  EXPECT_EQ(TESSREL_sk_num(d->trecs), 3);
  SSL_free(dup);
}

}  // namespace
