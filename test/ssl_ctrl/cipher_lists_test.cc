// Cipher lists as connections see them: received cipher-suite bytes in both forms, cipher
// strings that leave nothing for TLS 1.2, the n-th suite, and the text of the shared suites.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_query.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each test gets a fresh context and connection, and no handshake is run: the tests call the list
// functions directly and set connection fields by hand where a handshake would have filled them.
class SslCipherLists : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    // A fatal error sends its alert: give it somewhere to go.
    BIO* sink = BIO_new(BIO_s_mem());
    // One memory BIO serves both directions. The connection owns it from here on, which is why
    // TearDown frees no BIO.
    SSL_set_bio(ssl_, sink, sink);
    // The internal view of ssl_, not a second object: it is valid only until ssl_ is freed and is
    // not released itself.
    sc_ = tsrl_ssl_connection(ssl_);
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    // Many tests provoke errors on purpose; the queue is emptied so that none of them reaches the
    // next test.
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  // Cuts each suite's id to the two bytes sent on the wire, so that 0x0300002F compares as 0x002F,
  // and keeps the order and any duplicates.
  static std::vector<uint32_t> ids(TESSREL_STACK* sk) {
    std::vector<uint32_t> out;
    for (int i = 0; i < TESSREL_sk_num(sk); ++i)
      out.push_back(static_cast<const SSL_CIPHER*>(TESSREL_sk_value(sk, i))->id & 0xFFFF);
    return out;
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

TEST_F(SslCipherLists, ReceivedBytesBecomeSuitesAndSignallingValues) {
  struct Row {
    Bytes bytes;
    // Chooses the entry size: 0 for two-byte entries, 1 for the SSLv2-compatible form with three
    // bytes each.
    int v2;
    std::vector<uint32_t> suites, scsvs;
  };
  // In the three-byte form an entry counts only if its first byte is zero: 01 00 80 is dropped and
  // 00 00 2F gives 0x002F. In the last row the unknown 0xFFFF is dropped, the repeated 0x002F
  // stays twice, and 0x5600 goes to the signalling values. A list with signalling values alone
  // still succeeds.
  const Row rows[] = {
      {{0x13, 0x01, 0x00, 0xFF}, 0, {0x1301}, {0x00FF}},
      {{0x01, 0x00, 0x80, 0x00, 0x00, 0x2F}, 1, {0x002F}, {}},
      {{0x01, 0x00, 0x80, 0x00, 0x00, 0xFF}, 1, {}, {0x00FF}},
      {{0xFF, 0xFF, 0x00, 0x2F, 0x00, 0x2F, 0x56, 0x00}, 0, {0x002F, 0x002F}, {0x5600}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bytes.size());
    TESSREL_STACK* sk = nullptr;
    TESSREL_STACK* scsvs = nullptr;
    ASSERT_EQ(SSL_bytes_to_cipher_list(ssl_, r.bytes.data(), r.bytes.size(), r.v2, &sk, &scsvs), 1);
    EXPECT_EQ(ids(sk), r.suites);
    EXPECT_EQ(ids(scsvs), r.scsvs);
    // Both lists belong to the caller.
    TESSREL_sk_free(sk);
    TESSREL_sk_free(scsvs);
  }
  // Either output may be left out.
  EXPECT_EQ(SSL_bytes_to_cipher_list(ssl_, rows[0].bytes.data(), 4, 0, nullptr, nullptr), 1);

  struct Bad {
    Bytes bytes;
    int v2;
    int reason;
  };
  // Three bytes do not divide by two, nor four by three; an empty list has a reason of its own.
  const Bad bad[] = {{{0x00, 0x2F, 0x00}, 0, SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST},
                     {{0x00, 0x00, 0x2F, 0x00}, 1, SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST},
                     {{}, 0, SSL_R_NO_CIPHERS_SPECIFIED}};
  for (const Bad& b : bad) {
    // A marker that is never dereferenced. Starting from null would not show whether a failing
    // call had overwritten the output with null.
    TESSREL_STACK* sk = reinterpret_cast<TESSREL_STACK*>(1);
    EXPECT_EQ(SSL_bytes_to_cipher_list(ssl_, b.bytes.data(), b.bytes.size(), b.v2, &sk, nullptr),
              0);
    EXPECT_EQ(tsrl::test::last_reason(), b.reason);
    EXPECT_EQ(sk, reinterpret_cast<TESSREL_STACK*>(1));  // untouched
  }
  EXPECT_EQ(SSL_bytes_to_cipher_list(nullptr, rows[0].bytes.data(), 4, 0, nullptr, nullptr), 0);
}

// The kept copy is in two-byte form whatever the client sent: the six bytes of the second row
// shrink to 00 2F. The rows share one connection, so each call must also replace the copy left by
// the one before.
TEST_F(SslCipherLists, AServerKeepsTheClientsRawSuites) {
  struct Row {
    Bytes bytes;
    int v2;
    Bytes raw;
  };
  const Row rows[] = {
      {{0x13, 0x01, 0x00, 0xFF}, 0, {0x13, 0x01, 0x00, 0xFF}},
      {{0x01, 0x00, 0x80, 0x00, 0x00, 0x2F}, 1, {0x00, 0x2F}},
      {{0x01, 0x00, 0x80, 0x00, 0x00, 0xFF}, 1, {0x00, 0xFF}},
  };
  for (const Row& r : rows) {
    PACKET pkt;
    ASSERT_EQ(PACKET_buf_init(&pkt, r.bytes.data(), r.bytes.size()), 1);
    ASSERT_EQ(ssl_cache_cipherlist(sc_, &pkt, r.v2), 1);
    EXPECT_EQ(PACKET_remaining(&pkt), r.bytes.size());  // the cursor stays for the conversion
    unsigned char* raw = nullptr;
    const long n = SSL_ctrl(ssl_, SSL_CTRL_GET_RAW_CIPHERLIST, 0, &raw);
    ASSERT_EQ(n, static_cast<long>(r.raw.size()));
    EXPECT_EQ(Bytes(raw, raw + n), r.raw);
  }
  // A field that does not divide into entries fails the handshake.
  const unsigned char odd[] = {0x00, 0x2F, 0x00};
  PACKET pkt;
  ASSERT_EQ(PACKET_buf_init(&pkt, odd, sizeof(odd)), 1);
  EXPECT_EQ(ssl_cache_cipherlist(sc_, &pkt, 0), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST);
  // The same buffer with length 0: a field that is present but empty, reported differently from a
  // malformed one.
  ASSERT_EQ(PACKET_buf_init(&pkt, odd, 0), 1);
  EXPECT_EQ(tsrl_bytes_to_cipher_list(sc_, &pkt, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_NO_CIPHERS_SPECIFIED);
}

TEST_F(SslCipherLists, ListsFromCipherStrings) {
  ASSERT_EQ(SSL_set_cipher_list(ssl_, "AES128-SHA:AES256-SHA"), 1);
  TESSREL_STACK* own = SSL_get_ciphers(ssl_);
  ASSERT_NE(own, nullptr);
  // Setting a list on the connection gives it one of its own and leaves the context's alone.
  EXPECT_NE(own, ctx_->cipher_list);
  // The checks below count from the end, so they do not depend on how many TLS 1.3 suites stand in
  // front.
  const int n = TESSREL_sk_num(own);
  // The TLS 1.3 suites come first, then the string's.
  EXPECT_STREQ(SSL_get_cipher_list(ssl_, n - 2), "AES128-SHA");
  EXPECT_STREQ(SSL_get_cipher_list(ssl_, n - 1), "AES256-SHA");
  EXPECT_EQ(SSL_get_cipher_list(ssl_, n), nullptr);
  EXPECT_EQ(SSL_get_cipher_list(ssl_, -1), nullptr);

  ERR_clear_error();
  // The last item removes everything the first one selected, so the call fails.
  EXPECT_EQ(SSL_CTX_set_cipher_list(ctx_, "kECDHE+aECDSA+AESGCM:!AESGCM"), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_NO_CIPHER_MATCH);

  // A new method brings the default list back.
  ASSERT_EQ(SSL_CTX_set_cipher_list(ctx_, "AES128-SHA"), 1);
  const int small = TESSREL_sk_num(ctx_->cipher_list);
  ASSERT_EQ(SSL_CTX_set_ssl_version(ctx_, TLS_client_method()), 1);
  EXPECT_EQ(ctx_->method, TLS_client_method());
  EXPECT_GT(TESSREL_sk_num(ctx_->cipher_list), small);

  // A binary search, so the table must be sorted by id. Only the id of the key needs to be set.
  const SSL_CIPHER* table = ssl3_cipher_table().data();
  const int count = static_cast<int>(ssl3_cipher_table().size());
  SSL_CIPHER key{};
  key.id = 0x0300002F;
  const SSL_CIPHER* found = OBJ_bsearch_ssl_cipher_id(&key, table, count);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->name, "AES128-SHA");
  key.id = 0x0300FFFF;
  EXPECT_EQ(OBJ_bsearch_ssl_cipher_id(&key, table, count), nullptr);
}

TEST_F(SslCipherLists, SharedCiphersAreJoinedByColons) {
  ASSERT_EQ(SSL_set_cipher_list(ssl_, "AES128-SHA:AES256-SHA:DES-CBC3-SHA"), 1);
  const unsigned char offer[] = {0x00, 0x35, 0x00, 0x9C, 0x00, 0x2F};  // AES256, GCM, AES128
  TESSREL_STACK* peer = nullptr;
  ASSERT_EQ(SSL_bytes_to_cipher_list(ssl_, offer, sizeof(offer), 0, &peer, nullptr), 1);
  // Stored by hand in place of a handshake. The connection owns the list now, so the test does not
  // free it.
  sc_->peer_ciphers = peer;
  char buf[64];
  EXPECT_EQ(SSL_get_shared_ciphers(ssl_, buf, 1), nullptr);
  ASSERT_EQ(SSL_get_shared_ciphers(ssl_, buf, sizeof(buf)), buf);
  // The order is the client's, not ours: 0x0035 was offered before 0x002F. The GCM suite is
  // missing from our list and DES-CBC3-SHA from the offer, so neither appears.
  EXPECT_STREQ(buf, "AES256-SHA:AES128-SHA");
  // Room for the first name only.
  ASSERT_EQ(SSL_get_shared_ciphers(ssl_, buf, 12), buf);
  // The name takes 10 characters and a terminator, 11 of the 12 bytes; both names with the colon
  // would need 22.
  EXPECT_STREQ(buf, "AES256-SHA");
  // No room for the first name: the empty text.
  ASSERT_EQ(SSL_get_shared_ciphers(ssl_, buf, 5), buf);
  // Too small a buffer for a name still returns the buffer, unlike the size of 1 above, which
  // gives null.
  EXPECT_STREQ(buf, "");
  // A client has no shared list.
  sc_->server = 0;
  // The peer's list is still in place, so the null result comes from the role alone.
  EXPECT_EQ(SSL_get_shared_ciphers(ssl_, buf, sizeof(buf)), nullptr);
  EXPECT_EQ(SSL_get_client_ciphers(ssl_), nullptr);
}

}  // namespace
