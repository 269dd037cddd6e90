// Signature-scheme lists from text, NID pairs and code points; the list a connection sends
// and writes; the peer's lists and the shared set; and the security levels refusing schemes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/mem.h"
#include "internal/packet.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_sigalgs.h"
#include "support/opener_fixture.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

using Codes = std::vector<uint16_t>;

// Each test gets a fresh context and connection and sets certificate settings, peer lists, role
// and method directly in the connection's structures, so no handshake runs. The setters fill
// conf_sigalgs or client_sigalgs in the certificate settings, the peer's lists land in s3, and
// tls1_compute_shared_sigalgs matches the two into shared_sigalgs. Small helpers copy these arrays
// into vectors so that whole lists, order included, can be compared. State carries on within a
// test, so later expectations often rest on lists, flags or a method set by earlier steps.
class SigalgList : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    // This is another view of ssl_, not an object of its own, which is why TearDown frees only
    // ssl_.
    sc_ = tsrl_ssl_connection(ssl_);
    // A connection on the version-flexible method takes a role when it starts; this one is a
    // client until a test says otherwise.
    sc_->server = 0;
  }
  // The error queue is emptied because many tests end on an expected failure, and a later test
  // that peeks at the queue would find it.
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  Codes conf() const {
    return Codes(sc_->cert->conf_sigalgs, sc_->cert->conf_sigalgs + sc_->cert->conf_sigalgslen);
  }
  Codes client() const {
    return Codes(sc_->cert->client_sigalgs,
                 sc_->cert->client_sigalgs + sc_->cert->client_sigalgslen);
  }
  // Runs the query with the given flag and copies the result; p is only borrowed, so nothing is
  // freed here.
  Codes sent(int flag) {
    const uint16_t* p = nullptr;
    const size_t n = tls12_sent_sigalgs(sc_, flag, &p);
    return Codes(p, p + n);
  }
  // Replaces the peer's list as if it had been received. The array must come from TSRL_malloc
  // because the next call releases it with TSRL_free. The stored length counts code points, not
  // bytes.
  void set_peer(const Codes& codes) {
    TSRL_free(sc_->s3.peer_sigalgs);
    sc_->s3.peer_sigalgs = static_cast<uint16_t*>(TSRL_malloc(codes.size() * sizeof(uint16_t)));
    std::copy(codes.begin(), codes.end(), sc_->s3.peer_sigalgs);
    sc_->s3.peer_sigalgslen = codes.size();
  }
  // The shared set is an array of pointers to table rows, so each is mapped back to its code
  // point. With a length of zero the array pointer is not touched and may be null.
  Codes shared() const {
    Codes out;
    for (size_t i = 0; i < sc_->shared_sigalgslen; ++i)
      out.push_back(sc_->shared_sigalgs[i]->sigalg);
    return out;
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

TEST_F(SigalgList, TextListsByNameAndBySignatureAndHash) {
  struct Case {
    std::string text;
    Codes want;         // empty: the text fails and the old list stays
    std::string error;  // then the text of its "passed invalid argument"
  };
  // This wording is expected when parsing stops before any scheme was accepted. Once an earlier
  // element was accepted, as in "ed25519:bogus", the error names the offending element instead.
  const std::string none = "No valid signature algorithms in '";
  // An unknown name marked with a question mark is skipped at 39 characters, but one of 40 fails
  // the whole text despite the mark. The two cases built from x's sit on either side of that
  // limit.
  const std::string x40(40, 'x');
  // Hash and signature may come in either order and in lower case, blanks around the colon are
  // tolerated, and a repeated scheme is kept once. Full scheme names are matched with their case,
  // so RSA_PKCS1_SHA256 fails. The expression 0x0502 - 0x0300 is 0x0202, the code for DSA with
  // SHA-1.
  const Case cases[] = {
      {"ECDSA+SHA256:RSA-PSS+SHA256:ed25519", {0x0403, 0x0804, 0x0807}, ""},
      {"?bogus:rsa_pkcs1_sha256", {0x0401}, ""},
      {"rsa_pkcs1_sha256:rsa_pkcs1_sha256", {0x0401}, ""},
      {"SHA256+RSA:PSS+SHA512:DSA+SHA1", {0x0401, 0x0806, 0x0502 - 0x0300}, ""},
      {"RSA+sha384 : ECDSA+SHA512", {0x0501, 0x0603}, ""},
      {"gost2012_256:ed448", {0x0840, 0x0808}, ""},
      {"?RSA+MD5:ed448", {0x0808}, ""},
      {"?" + std::string(39, 'x') + ":ed25519", {0x0807}, ""},
      {"bogus", {}, none + "bogus'"},
      {"RSA+", {}, none + "RSA+'"},
      {"RSA+MD5", {}, none + "RSA+MD5'"},
      {"RSA+SHA256+", {}, none + "RSA+SHA256+'"},
      {"rsa_pkcs1_sha256::ed25519",
       {},
       "Invalid signature algorithm '' in 'rsa_pkcs1_sha256::ed25519'"},
      {"ed25519:bogus", {}, "Invalid signature algorithm 'bogus' in 'ed25519:bogus'"},
      {"RSA_PKCS1_SHA256", {}, none + "RSA_PKCS1_SHA256'"},
      {"?" + x40 + ":ed25519", {}, none + "?" + x40 + ":ed25519'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The seed 0x0601 appears in no expected list, so finding it afterwards proves that a failed
    // text left the old list alone, and finding anything else proves a replacement.
    ASSERT_EQ(tls1_set_sigalg_codes(sc_->cert, Codes{0x0601}.data(), 1, 0), 1);
    // Without this the error of the previous failing case would still be the last one, and a
    // successful case could not expect an empty queue.
    ERR_clear_error();
    EXPECT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, c.text.c_str(), 0), c.want.empty() ? 0 : 1);
    EXPECT_EQ(conf(), c.want.empty() ? Codes{0x0601} : c.want);
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_peek_last_error_data(&data, &flags);
    if (c.want.empty()) {
      // The constant is cut to its low 23 bits to compare it in the form that ERR_GET_REASON
      // returns.
      EXPECT_EQ(ERR_GET_REASON(e), ERR_R_PASSED_INVALID_ARGUMENT & 0x7FFFFF);
      EXPECT_EQ(data != nullptr ? std::string(data) : std::string(), c.error);
    } else {
      // Names skipped because of a question mark must leave no error behind either.
      EXPECT_EQ(e, 0u);
    }
  }
  // The client list is kept apart; without a set the text is only checked.
  ASSERT_EQ(tls1_set_sigalgs_list(ctx_, sc_->cert, "ed25519:ecdsa_sha1", 1), 1);
  EXPECT_EQ(client(), (Codes{0x0807, 0x0203}));
  EXPECT_EQ(tls1_set_sigalgs_list(ctx_, nullptr, "ed448", 0), 1);
}

TEST_F(SigalgList, ATextWithNoKnownSchemeNamesItselfInTheError) {
  EXPECT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, "bogus", 0), 0);
  const char* data = nullptr;
  int flags = 0;
  ERR_peek_last_error_data(&data, &flags);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "No valid signature algorithms in 'bogus'");
  ERR_clear_error();
  // A null text is told apart from an unknown name by its own reason code.
  EXPECT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, nullptr, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), CONF_R_LIST_CANNOT_BE_NULL);
}

TEST_F(SigalgList, NidPairsMustEachNameABuiltinScheme) {
  // Each pair is a digest followed by a key type: SHA-256 with RSA gives 0x0401, SHA-256 with an
  // EC key gives 0x0403.
  const int pairs[] = {NID_SHA256, NID_rsaEncryption, NID_SHA256, NID_id_ecPublicKey};
  ASSERT_EQ(tls1_set_sigalg_nids(sc_->cert, pairs, 4, 0), 1);
  EXPECT_EQ(conf(), (Codes{0x0401, 0x0403}));
  // Three values leave a digest without its key type, so the odd count is refused.
  EXPECT_EQ(tls1_set_sigalg_nids(sc_->cert, pairs, 3, 0), 0);
  const int unknown[] = {NID_MD5, NID_rsaEncryption};
  EXPECT_EQ(tls1_set_sigalg_nids(sc_->cert, unknown, 2, 1), 0);
  // Unlike the text setter, this one reports both failures by its return value alone and queues
  // nothing.
  EXPECT_EQ(ERR_peek_error(), 0u);
  const int pss[] = {NID_SHA384, NID_RSASSA_PSS};
  ASSERT_EQ(tls1_set_sigalg_nids(sc_->cert, pss, 2, 1), 1);
  EXPECT_EQ(client(), Codes{0x0805});
  // Neither the two refused calls nor the write to the client list has touched the configured
  // list.
  EXPECT_EQ(conf(), (Codes{0x0401, 0x0403}));
}

TEST_F(SigalgList, TheSentListFollowsSuiteBTheRoleAndTheSettings) {
  size_t ndef = 0;
  const uint16_t* defaults = tls1_default_sigalg_codes(&ndef);
  // With nothing configured, the built-in defaults are sent, in their own order.
  EXPECT_EQ(sent(1), Codes(defaults, defaults + ndef));
  ASSERT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, "ed25519", 0), 1);
  ASSERT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, "ed448", 1), 1);
  // A client's own list (sent flag 0 on a client) is the client list; what it sends, the
  // configured one. A server sends the client list in its certificate request.
  EXPECT_EQ(sent(0), Codes{0x0808});
  EXPECT_EQ(sent(1), Codes{0x0807});
  sc_->server = 1;
  EXPECT_EQ(sent(1), Codes{0x0808});
  EXPECT_EQ(sent(0), Codes{0x0807});
  struct Case {
    uint32_t flags;
    Codes want;
  };
  for (const Case& c :
       {Case{kCertFlagSuiteB128Los, {0x0403, 0x0503}}, Case{kCertFlagSuiteB128LosOnly, {0x0403}},
        Case{kCertFlagSuiteB192Los, {0x0503}}}) {
    // The ed25519 and ed448 lists are still set, so these results show that the Suite B flags
    // outrank both. The flags are assigned, not added, so no mode leaks into the next case.
    sc_->cert->cert_flags = c.flags;
    EXPECT_EQ(sent(1), c.want) << c.flags;
  }
}

TEST_F(SigalgList, WritingAListSkipsUnusableSchemesAndNeedsOneForTheVersion) {
  // Writes the codes into a fixed buffer and decodes what arrived there. The output is filled even
  // when the call fails, because one case below expects both a failure and written codes.
  auto write = [&](const Codes& codes, Codes* out) {
    unsigned char buf[128];
    WPACKET pkt;
    EXPECT_EQ(WPACKET_init_static_len(&pkt, buf, sizeof(buf), 0), 1);
    const int ok = tls12_copy_sigalgs(sc_, &pkt, codes.data(), codes.size());
    size_t written = 0;
    EXPECT_EQ(WPACKET_get_total_written(&pkt, &written), 1);
    EXPECT_EQ(WPACKET_finish(&pkt), 1);
    out->clear();
    // Code points are written high byte first, so the bytes 08 04 read back as 0x0804. The bound i
    // + 1 keeps the loop within complete pairs and also copes with nothing written.
    for (size_t i = 0; i + 1 < written; i += 2)
      out->push_back(static_cast<uint16_t>((buf[i] << 8) | buf[i + 1]));
    return ok;
  };
  Codes out;
  // The GOST row is disabled, SHA-1 is below level 2: both are left out.
  ASSERT_EQ(write({0x0840, 0x0201, 0x0804, 0x0403}, &out), 1);
  EXPECT_EQ(out, (Codes{0x0804, 0x0403}));
  // A TLS 1.3 server asking for PKCS#1 and SHA-1 schemes only writes them but has none it
  // could verify a TLS 1.3 signature with.
  sc_->server = 1;
  // At level 0 the SHA-1 scheme 0x0203 is not dropped for its strength, so the failure below comes
  // from the version rule alone.
  sc_->cert->sec_level = 0;
  sc_->ssl.method = tlsv1_3_server_method();
  EXPECT_EQ(write({0x0401, 0x0203}, &out), 0);
  EXPECT_EQ(out, (Codes{0x0401, 0x0203}));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM);
  ERR_clear_error();
  // One scheme usable in TLS 1.3 is enough: 0x0804 is RSA-PSS and makes up for the PKCS#1 entry
  // beside it.
  EXPECT_EQ(write({0x0401, 0x0804}, &out), 1);
  // Below TLS 1.3 any written scheme will do.
  sc_->ssl.method = tlsv1_2_server_method();
  EXPECT_EQ(write({0x0401, 0x0203}, &out), 1);
  // The method was swapped by hand, so the connection gets its original one back before it is
  // freed.
  sc_->ssl.method = sc_->ssl.defltmeth;
}

TEST_F(SigalgList, PeerListsAreNonEmptyEvenRuns) {
  const unsigned char good[] = {0x08, 0x04, 0x04, 0x03, 0x02, 0x01};
  PACKET pkt;
  ASSERT_EQ(PACKET_buf_init(&pkt, good, sizeof(good)), 1);
  ASSERT_EQ(tls1_save_peer_sigalgs(sc_, &pkt, 0), 1);
  EXPECT_EQ(Codes(sc_->s3.peer_sigalgs, sc_->s3.peer_sigalgs + sc_->s3.peer_sigalgslen),
            (Codes{0x0804, 0x0403, 0x0201}));
  // The last argument selects the destination: 1 stores the list as the peer's certificate
  // schemes. Two bytes make one code point.
  ASSERT_EQ(PACKET_buf_init(&pkt, good, 2), 1);
  ASSERT_EQ(tls1_save_peer_sigalgs(sc_, &pkt, 1), 1);
  EXPECT_EQ(sc_->s3.peer_cert_sigalgslen, 1u);
  // An empty run and one ending in half a code point are both refused.
  for (size_t len : {size_t{0}, size_t{3}}) {
    ASSERT_EQ(PACKET_buf_init(&pkt, good, len), 1);
    EXPECT_EQ(tls1_save_peer_sigalgs(sc_, &pkt, 0), 0) << len;
  }
  // The six bytes saved first still count as three code points, so neither the certificate list
  // nor the refused runs replaced them.
  EXPECT_EQ(sc_->s3.peer_sigalgslen, 3u);
}

TEST_F(SigalgList, TheSharedSetFollowsThePeerUnlessTheServerPrefersItsOwn) {
  ASSERT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert,
                                  "rsa_pkcs1_sha256:ecdsa_secp256r1_sha256:ed25519", 0),
            1);
  sc_->server = 1;
  set_peer({0x0804, 0x0807, 0x0403, 0x0401, 0x0201});
  ASSERT_EQ(tls1_compute_shared_sigalgs(sc_), 1);
  // The codes 0x0804 and 0x0201 are not configured here and drop out; the rest keep the peer's
  // order.
  EXPECT_EQ(shared(), (Codes{0x0807, 0x0403, 0x0401}));
  // With this option bit set on a server, the same three schemes come out in the configured order.
  sc_->options |= 0x00400000;
  ASSERT_EQ(tls1_compute_shared_sigalgs(sc_), 1);
  EXPECT_EQ(shared(), (Codes{0x0401, 0x0403, 0x0807}));
  set_peer({0x0806});
  // No overlap still counts as success here, and the earlier set is dropped rather than kept. It
  // is tls1_set_server_sigalgs that turns an empty result into a handshake failure.
  ASSERT_EQ(tls1_compute_shared_sigalgs(sc_), 1);
  EXPECT_EQ(sc_->shared_sigalgs, nullptr);
  EXPECT_EQ(sc_->shared_sigalgslen, 0u);
}

TEST_F(SigalgList, SecurityLevelsRefuseSchemesBelowTheirStrength) {
  struct Row {
    uint16_t code;
    int bits;
  };
  const Row rows[] = {{0x0201, 64},  {0x0303, 112}, {0x0401, 128}, {0x0807, 128},
                      {0x0503, 192}, {0x0808, 224}, {0x0603, 256}};
  // Indexed by security level. A scheme of 128 bits passes level 3, which asks for 128, and fails
  // level 4, which asks for 192; the 224 bits of 0x0808 pass level 4 but not level 5.
  const int minbits[] = {0, 80, 112, 128, 192, 256};
  for (int level = 0; level <= 5; ++level) {
    sc_->cert->sec_level = level;
    for (const Row& r : rows) {
      const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(ctx_, r.code);
      ASSERT_NE(lu, nullptr);
      EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, lu),
                level == 0 || r.bits >= minbits[level] ? 1 : 0)
          << "level " << level << " code " << std::hex << r.code;
    }
  }
  // Disabled rows and no row at all are never permitted.
  sc_->cert->sec_level = 0;
  // The row is taken from the cache by index because tls1_lookup_sigalg does not return disabled
  // rows. Level 0 rules out strength as the cause of the refusal.
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, &ctx_->sigalg_lookup_cache[26]),
            0);
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, nullptr), 0);
}

// A security policy that allows every version from TLS 1.3 on and anything else.
int only_tls13_versions(const SSL*, const SSL_CTX*, int op, int, int nid, void*, void*) {
  // For a version check the nid argument carries the protocol version. The condition groups as a
  // whole before the question mark, so other operations give 1 whatever their nid.
  return op != kSslSecOpVersion || nid >= TLS1_3_VERSION ? 1 : 0;
}

TEST_F(SigalgList, VersionRulesOfPermittedSchemes) {
  // Level 0 keeps the strength check out of the way, so each refusal below is due to the protocol
  // versions.
  sc_->cert->sec_level = 0;
  const TLS_SIGALG_ENTRY* dsa = tls1_lookup_sigalg(ctx_, 0x0402);
  const TLS_SIGALG_ENTRY* sha1 = tls1_lookup_sigalg(ctx_, 0x0203);
  const TLS_SIGALG_ENTRY* pss = tls1_lookup_sigalg(ctx_, 0x0804);
  ASSERT_NE(dsa, nullptr);
  ASSERT_NE(sha1, nullptr);
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, dsa), 1);
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, sha1), 1);
  // A version-flexible client limited to TLS 1.3 drops DSA and SHA-1.
  sc_->min_proto_version = TLS1_3_VERSION;
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, dsa), 0);
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, sha1), 0);
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, pss), 1);
  // The minimum is lifted again so that the next refusal can only come from the disabled versions
  // in the options.
  sc_->min_proto_version = 0;
  sc_->options |= SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2;
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, sha1), 0);
  // The enabled versions are those the security callback lets through as well.
  sc_->options = 0;
  SSL_set_security_callback(tsrl_ssl_of(sc_), only_tls13_versions);
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, dsa), 0);
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, sha1), 0);
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, pss), 1);
  // The default callback must return before the server checks, or the version policy would still
  // shape their results.
  SSL_set_security_callback(tsrl_ssl_of(sc_), ssl_default_security_callback);
  // A TLS 1.3 server still accepts SHA-1 schemes but never DSA.
  sc_->server = 1;
  sc_->ssl.method = tlsv1_3_server_method();
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, dsa), 0);
  EXPECT_EQ(tls12_sigalg_permitted(sc_, kSslSecopSigalgSupported, sha1), 1);
  sc_->ssl.method = sc_->ssl.defltmeth;
}

TEST_F(SigalgList, CurvesOfTheConfiguredSchemes) {
  // Nothing is configured yet, so the defaults are searched: they cover P-256 and brainpool P-384
  // but have no scheme for secp256k1.
  EXPECT_EQ(tls_sigalg_for_curve(sc_, NID_X9_62_prime256v1), 1);
  EXPECT_EQ(tls_sigalg_for_curve(sc_, NID_brainpoolP384r1), 1);
  EXPECT_EQ(tls_sigalg_for_curve(sc_, NID_secp256k1), 0);
  ASSERT_EQ(tls1_set_sigalgs_list(nullptr, sc_->cert, "ecdsa_secp384r1_sha384:ECDSA+SHA256", 0), 1);
  EXPECT_EQ(tls_sigalg_for_curve(sc_, NID_secp384r1), 1);
  // ECDSA+SHA256 is the P-256 row.
  EXPECT_EQ(tls_sigalg_for_curve(sc_, NID_X9_62_prime256v1), 1);
  // A configured list replaces the defaults, and neither of its two schemes names P-521.
  EXPECT_EQ(tls_sigalg_for_curve(sc_, NID_secp521r1), 0);
}

}  // namespace
}  // namespace tsrl::test
