// The public queries: the built-in schemes a library context can use, the shared and chosen
// schemes of a connection, and group names by NID.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/mem.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "support/opener_fixture.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// The getters are tested by planting state in a connection and reading it back, without a
// handshake. Table rows go into the shared set and the chosen and peer schemes, and group ids go
// into s3 and the session. What a test attaches is left to the connection, as TearDown frees only
// ssl_ and ctx_. The query for the built-in schemes and the lookup of group names by number need
// no such planted state.
class SigalgQuery : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    sc_ = tsrl_ssl_connection(ssl_);
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    OpenerTest::TearDown();
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

// Cuts at colons. An empty element in the middle is kept, so "a::b" gives three parts, while a
// trailing colon adds none.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ':');) out.push_back(part);
  return out;
}

TEST_F(SigalgQuery, BuiltinTextListsTheSchemesTheLibraryCanUseInTableOrder) {
  // Null stands for the default library context. The returned text belongs to the caller, who
  // frees it once the names are copied.
  char* text = SSL_get1_builtin_sigalgs(nullptr);
  ASSERT_NE(text, nullptr);
  const std::vector<std::string> names = split(text);
  TSRL_free(text);
  // Every row but the GOST ones (no GOST digests here), in table order: longer than the
  // first 100-byte buffer.
  size_t n = 0;
  const TLS_SIGALG_ENTRY* rows = tls1_builtin_sigalgs(&n);
  std::vector<std::string> want;
  // Slots 4 to 6 are the GOST key types. They account for five of the 31 rows, which leaves the 26
  // names expected below.
  for (size_t i = 0; i < n; ++i)
    if (rows[i].sig_idx < 4 || rows[i].sig_idx > 6) want.push_back(rows[i].name);
  EXPECT_EQ(names, want);
  EXPECT_EQ(names.size(), 26u);
  EXPECT_EQ(names.front(), "ecdsa_secp256r1_sha256");
  EXPECT_EQ(names.back(), "dsa_sha1");
}

TEST_F(SigalgQuery, SharedAndChosenSchemesOfAConnection) {
  int sign = -1, hash = -1, signhash = -1;
  unsigned char rsig = 0, rhash = 0;
  // Without a shared set the count is 0.
  EXPECT_EQ(SSL_get_shared_sigalgs(ssl_, 0, &sign, &hash, &signhash, &rsig, &rhash), 0);
  const TLS_SIGALG_ENTRY* pkcs1 = tls1_lookup_sigalg(ctx_, 0x0401);
  const TLS_SIGALG_ENTRY* ed = tls1_lookup_sigalg(ctx_, 0x0807);
  ASSERT_NE(pkcs1, nullptr);
  ASSERT_NE(ed, nullptr);
  // The connection takes over this array, hence the library's allocator. Only the pointers are
  // stored in it; the rows stay in the context's table.
  auto* shared = static_cast<const TLS_SIGALG_ENTRY**>(TSRL_malloc(2 * sizeof(void*)));
  shared[0] = pkcs1;
  shared[1] = ed;
  sc_->shared_sigalgs = shared;
  sc_->shared_sigalgslen = 2;
  // The return value is the size of the whole set, not something about the index, so indexes 0 and
  // 1 both give 2.
  EXPECT_EQ(SSL_get_shared_sigalgs(ssl_, 0, &sign, &hash, &signhash, &rsig, &rhash), 2);
  EXPECT_EQ(sign, NID_rsaEncryption);
  EXPECT_EQ(hash, NID_SHA256);
  EXPECT_EQ(signhash, NID_RSA_SHA256);
  // The raw values are the two bytes of the code point: 0x0401 splits into 0x04 for the hash and
  // 0x01 for the signature.
  EXPECT_EQ(rhash, 0x04);
  EXPECT_EQ(rsig, 0x01);
  // Outputs the caller does not want may be null.
  EXPECT_EQ(SSL_get_shared_sigalgs(ssl_, 1, &sign, &hash, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(sign, NID_ED25519);
  // Ed25519 has no separate digest, so the hash is reported as undefined.
  EXPECT_EQ(hash, NID_undef);
  // Only indexes 0 and 1 exist here; one past the end and a negative index return 0 instead of the
  // count.
  EXPECT_EQ(SSL_get_shared_sigalgs(ssl_, 2, &sign, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SSL_get_shared_sigalgs(ssl_, -1, &sign, nullptr, nullptr, nullptr, nullptr), 0);

  int nid = 0;
  // Until a scheme is chosen, both queries fail.
  EXPECT_EQ(SSL_get_signature_type_nid(ssl_, &nid), 0);
  EXPECT_EQ(SSL_get_peer_signature_type_nid(ssl_, &nid), 0);
  sc_->s3.sigalg = ed;
  sc_->s3.peer_sigalg = tls1_lookup_sigalg(ctx_, 0x0804);
  EXPECT_EQ(SSL_get_signature_type_nid(ssl_, &nid), 1);
  EXPECT_EQ(nid, NID_ED25519);
  EXPECT_EQ(SSL_get_peer_signature_type_nid(ssl_, &nid), 1);
  EXPECT_EQ(nid, NID_RSASSA_PSS);
  EXPECT_EQ(SSL_get_signature_type_nid(nullptr, &nid), 0);
}

TEST_F(SigalgQuery, GroupNamesByNidOrFlaggedId) {
  EXPECT_STREQ(SSL_group_to_name(ssl_, NID_X9_62_prime256v1), "secp256r1");
  EXPECT_STREQ(SSL_group_to_name(ssl_, NID_X25519), "x25519");
  EXPECT_STREQ(SSL_group_to_name(ssl_, NID_ffdhe3072), "ffdhe3072");
  // The bit 0x1000000 marks the rest as a TLS group id instead of a NID, so 0x100001E means group
  // 0x001E.
  EXPECT_STREQ(SSL_group_to_name(ssl_, 0x1000000 | 0x001E), "x448");
  // A flagged id the context has no row for, and a NID outside the table.
  EXPECT_EQ(SSL_group_to_name(ssl_, 0x1000000 | 0x0022), nullptr);
  EXPECT_EQ(SSL_group_to_name(ssl_, 0x1000000 | 0xFE01), nullptr);
  EXPECT_EQ(SSL_group_to_name(ssl_, NID_rsaEncryption), nullptr);
  EXPECT_EQ(SSL_group_to_name(nullptr, NID_X25519), nullptr);
}

TEST_F(SigalgQuery, TheKeyExchangeGroupComesFromTheHandshakeOrTheSession) {
  EXPECT_EQ(SSL_get0_group_name(ssl_), nullptr);
  sc_->session = SSL_SESSION_new();
  ASSERT_NE(sc_->session, nullptr);
  // The two sources hold different groups, 0x0018 for secp384r1 and 0x001D for x25519, so the
  // returned name shows which one was read.
  sc_->session->kex_group = 0x0018;
  sc_->s3.group_id = 0x001D;
  EXPECT_STREQ(SSL_get0_group_name(ssl_), "secp384r1");
  // In TLS 1.3 once the key exchange is done, its own group.
  sc_->ssl.method = tlsv1_3_server_method();
  EXPECT_STREQ(SSL_get0_group_name(ssl_), "secp384r1");
  // The TLS 1.3 method alone did not change the answer; the handshake's group is used only with
  // this flag set too.
  sc_->s3.did_kex = 1;
  EXPECT_STREQ(SSL_get0_group_name(ssl_), "x25519");
  sc_->ssl.method = sc_->ssl.defltmeth;
  EXPECT_EQ(SSL_get0_group_name(nullptr), nullptr);
}

}  // namespace
}  // namespace tsrl::test
