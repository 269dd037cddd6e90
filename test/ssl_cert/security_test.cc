// The built-in security callback's level table over suites, versions, tickets, compression,
// keys, digests and groups, and the certificate and chain checks built on it.
#include "ssl/ssl_cipher.h"
#include "ssl_cert/cert_support.h"

namespace {

using tsrl::test::read_cert;
using tsrl::test::X509Ptr;

// Puts a security level on a connection and checks what is let through, mostly with values on
// either side of a threshold. allows() stores the level in the connection's cert and calls
// ssl_security_check, which asks the callback held in that same cert. The certificate tests go
// through the certificate and chain checks, with the built-in callback or one of their own. Level
// and callback stay set until changed, so a test that replaces the callback must restore it before
// relying on the built-in rules again.
class Security : public tsrl::test::SslCertTest {
 protected:
  // The level is written straight into the field, so out-of-range values such as -3 and 7 reach
  // the check. For version questions nid carries the protocol version; for suites other carries
  // the suite.
  int allows(int level, int op, int bits, int nid = 0, void* other = nullptr) {
    conn()->cert->sec_level = level;
    return ssl_security_check(conn(), op, bits, nid, other);
  }
  static const SSL_CIPHER* suite(const char* stdname) {
    return ssl3_get_cipher_by_std_name(stdname);
  }
};

TEST_F(Security, SuitesByLevel) {
  // The const is cast away only because the check takes its argument as a plain void*.
  auto* rsa = const_cast<SSL_CIPHER*>(suite("TLS_RSA_WITH_AES_128_GCM_SHA256"));
  auto* ecdhe = const_cast<SSL_CIPHER*>(suite("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"));
  auto* sha1 = const_cast<SSL_CIPHER*>(suite("TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"));
  auto* anon = const_cast<SSL_CIPHER*>(suite("TLS_ECDH_anon_WITH_AES_128_CBC_SHA"));
  auto* tls13 = const_cast<SSL_CIPHER*>(suite("TLS_AES_128_GCM_SHA256"));
  // The loop reads each suite's name for its trace, so a failed lookup has to end the test here.
  ASSERT_TRUE(rsa && ecdhe && sha1 && anon && tls13);
  struct Case {
    int level;
    SSL_CIPHER* c;
    // The strength is passed separately from the suite, so one suite can be tried on both sides of
    // a limit.
    int bits;
    int allowed;
  };
  // Level 1 needs 80 bits, so 64 fails and 80 passes. Enough bits may still not do: at level 3
  // with 128 bits the RSA key exchange is refused for lack of forward secrecy while ECDHE passes,
  // and at level 4 the SHA-1 MAC sinks a 256-bit suite. Level -3 acts as 0 and level 7 as 5, where
  // 192 fails and 256 passes.
  const Case cases[] = {
      {1, ecdhe, 64, 0},  {1, ecdhe, 80, 1},  {3, rsa, 128, 0},  {3, ecdhe, 128, 1},
      {3, tls13, 128, 1}, {2, rsa, 128, 1},   {4, sha1, 256, 0}, {3, sha1, 256, 1},
      {1, anon, 128, 0},  {0, anon, 0, 1},    {-3, rsa, 1, 1},   {7, ecdhe, 192, 0},
      {7, ecdhe, 256, 1}, {5, tls13, 255, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "level " << t.level << " " << t.c->name << " " << t.bits);
    // The three suite operations must give the same answer for each case.
    for (int op : {kSslSecOpCipherSupported, kSslSecOpCipherShared, kSslSecOpCipherCheck})
      EXPECT_EQ(allows(t.level, op, t.bits, 0, t.c), t.allowed);
  }
}

TEST_F(Security, VersionsTicketsCompressionAndOtherBits) {
  struct Case {
    int level;
    int op;
    int bits;
    int nid;
    int allowed;
  };
  // Tickets end at level 3 and compression at level 2, whatever the bits. Temporary DH keeps a
  // floor of 80 bits even at level 0, where a curve of 1 bit passes. The remaining rows sit at or
  // just below a level's minimum, such as 111 and 112 at level 2.
  const Case cases[] = {
      {1, kSslSecOpVersion, 0, TLS1_1_VERSION, 0},
      {1, kSslSecOpVersion, 0, TLS1_2_VERSION, 1},
      {1, kSslSecOpVersion, 0, TLS1_3_VERSION, 1},
      {0, kSslSecOpVersion, 0, TLS1_VERSION, 1},
      {2, kSslSecOpTicket, 0, 0, 1},
      {3, kSslSecOpTicket, 0, 0, 0},
      {1, kSslSecOpCompression, 0, 0, 1},
      {2, kSslSecOpCompression, 0, 0, 0},
      {0, kSslSecOpTmpDh, 64, 0, 0},
      {0, kSslSecOpTmpDh, 80, 0, 1},
      {0, kSslSecOpCurveSupported, 1, 0, 1},
      {2, kSslSecOpCurveShared, 111, 0, 0},
      {2, kSslSecOpCurveShared, 112, 0, 1},
      {3, kSslSecOpSigalgCheck, 112, 0, 0},
      {4, kSslSecOpEeKey, 191, 0, 0},
      {4, kSslSecOpCaMd | kSslSecOpPeer, 192, 0, 1},
      {5, kSslSecOpCaKey, 255, 0, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "level " << t.level << " op " << t.op);
    EXPECT_EQ(allows(t.level, t.op, t.bits, t.nid), t.allowed);
  }
}

TEST_F(Security, DtlsVersionsOnADtlsConnection) {
  // DTLS version numbers fall as versions rise: 1.0 is 0xFEFF and 1.2 is 0xFEFD. The check must
  // therefore know the connection is DTLS, which takes a context of its own. DTLS1_BAD_VER,
  // 0x0100, needs special care, as reversed order alone would rank it newest.
  SSL_CTX* dctx = SSL_CTX_new(DTLS_method());
  ASSERT_NE(dctx, nullptr);
  SSL* d = SSL_new(dctx);
  ASSERT_NE(d, nullptr);
  SSL_CONNECTION* dc = tsrl_ssl_connection(d);
  dc->cert->sec_level = 1;
  EXPECT_EQ(ssl_security_check(dc, kSslSecOpVersion, 0, DTLS1_VERSION, nullptr), 0);
  EXPECT_EQ(ssl_security_check(dc, kSslSecOpVersion, 0, DTLS1_2_VERSION, nullptr), 1);
  EXPECT_EQ(ssl_security_check(dc, kSslSecOpVersion, 0, DTLS1_BAD_VER, nullptr), 0);
  // Without a connection the version question is refused.
  EXPECT_EQ(ssl_default_security_callback(nullptr, nullptr, kSslSecOpVersion, 0, TLS1_2_VERSION,
                                          nullptr, nullptr),
            0);
  SSL_free(d);
  SSL_CTX_free(dctx);
}

TEST_F(Security, LevelBitsAreClamped) {
  struct Case {
    int level;
    int clamped;
    int bits;
  };
  for (const Case& t : {Case{-3, 0, 0}, Case{0, 0, 0}, Case{1, 1, 80}, Case{2, 2, 112},
                        Case{3, 3, 128}, Case{4, 4, 192}, Case{5, 5, 256}, Case{7, 5, 256}}) {
    conn()->cert->sec_level = t.level;
    // Level 2 means 112 bits, which differs from the connection's own answer in every case but the
    // one at level 2, so precedence is visible.
    ctx_->cert->sec_level = 2;
    // -1 lies outside the clamped range of 0 to 5, so an output left unwritten is noticed.
    int level = -1;
    EXPECT_EQ(ssl_security_level_bits(conn(), nullptr, &level), t.bits);
    EXPECT_EQ(level, t.clamped);
    // A context given takes precedence.
    EXPECT_EQ(ssl_security_level_bits(conn(), ctx_, nullptr), 112);
  }
}

TEST_F(Security, CertificateKeysAndDigests) {
  X509Ptr<X509> rsa1024(read_cert("rsa1024.pem"));
  X509Ptr<X509> rsa(read_cert("rsa.pem"));
  X509Ptr<X509> root(read_cert("root.pem"));
  X509Ptr<X509> inter(read_cert("inter.pem"));
  ASSERT_TRUE(rsa1024 && rsa && root && inter);
  SSL_CONNECTION* s = conn();
  s->cert->sec_level = 2;
  // The last argument marks an end entity. The same 1024-bit key, worth about 80 bits against the
  // 112 needed, gives a different reason in each role.
  EXPECT_EQ(ssl_security_check_cert(s, nullptr, rsa1024.get(), 0, 1), SSL_R_EE_KEY_TOO_SMALL);
  EXPECT_EQ(ssl_security_check_cert(s, nullptr, rsa1024.get(), 1, 0), SSL_R_CA_KEY_TOO_SMALL);
  // Success is exactly 1 and failures are nonzero reason codes, so the result must not be tested
  // as a boolean.
  EXPECT_EQ(ssl_security_check_cert(s, nullptr, rsa.get(), 0, 1), 1);
  // certtool signs with SHA-256 (128 bits): level 4 refuses the digest, not the self-signed root's.
  s->cert->sec_level = 4;
  // This callback ignores the level and judges only the digest, so a weak key cannot be reported
  // first. The peer flag is masked off before comparing; SHA-256's 128 bits fall short of 192.
  s->cert->sec_cb = [](const SSL*, const SSL_CTX*, int op, int bits, int, void*, void*) {
    return (op & ~kSslSecOpPeer) == kSslSecOpCaMd ? (bits >= 192 ? 1 : 0) : 1;
  };
  EXPECT_EQ(ssl_security_check_cert(s, nullptr, rsa.get(), 0, 1), SSL_R_CA_MD_TOO_WEAK);
  EXPECT_EQ(ssl_security_check_cert(s, nullptr, root.get(), 0, 0), 1);
  // The built-in callback has to return before the chain checks, because the replacement accepts
  // every key and the small one would pass.
  s->cert->sec_cb = ssl_default_security_callback;
  s->cert->sec_level = 2;

  // The chain: the leaf as end entity, the rest as CAs; an empty chain is an internal error.
  TESSREL_STACK* chain = TESSREL_sk_new_null();
  // The stack only borrows the certificates. The smart pointers still own them, and
  // TESSREL_sk_free releases just the stack.
  ASSERT_GT(TESSREL_sk_push(chain, rsa.get()), 0);
  ASSERT_GT(TESSREL_sk_push(chain, inter.get()), 0);
  EXPECT_EQ(ssl_security_check_chain(s, chain, nullptr, 0), 1);
  ASSERT_GT(TESSREL_sk_push(chain, rsa1024.get()), 0);
  EXPECT_EQ(ssl_security_check_chain(s, chain, nullptr, 0), SSL_R_CA_KEY_TOO_SMALL);
  // With a leaf given separately, that leaf is judged first as end entity, so its reason wins
  // although the same key also fails as a CA in the chain.
  EXPECT_EQ(ssl_security_check_chain(s, chain, rsa1024.get(), 0), SSL_R_EE_KEY_TOO_SMALL);
  TESSREL_sk_zero(chain);
  EXPECT_EQ(ssl_security_check_chain(s, chain, nullptr, 0), ERR_R_INTERNAL_ERROR);
  TESSREL_sk_free(chain);
}

TEST_F(Security, TheApplicationCallbackSeesTheOperationAndItsArgument) {
  struct Seen {
    int op = 0;
    int bits = 0;
    void* other = nullptr;
  } seen;
  // A lambda that converts to a plain function pointer cannot capture, so the record travels
  // through sec_ex and arrives as the last argument.
  conn()->cert->sec_ex = &seen;
  conn()->cert->sec_cb = [](const SSL*, const SSL_CTX*, int op, int bits, int, void* other,
                            void* ex) {
    auto* s = static_cast<Seen*>(ex);
    s->op = op;
    s->bits = bits;
    s->other = other;
    // Refusing ends the check at its first question, the key. If it were allowed, the later digest
    // question would overwrite what was recorded.
    return 0;
  };
  X509Ptr<X509> rsa(read_cert("rsa.pem"));
  EXPECT_EQ(ssl_security_check_cert(conn(), nullptr, rsa.get(), 1, 1), SSL_R_EE_KEY_TOO_SMALL);
  EXPECT_EQ(seen.op, kSslSecOpEeKey | kSslSecOpPeer);
  // The callback receives the security strength, not the key length: 112 bits corresponds to a
  // 2048-bit RSA key.
  EXPECT_EQ(seen.bits, 112);
  EXPECT_EQ(seen.other, rsa.get());
}

}  // namespace
