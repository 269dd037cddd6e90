// Group lists from text and from NIDs, the list a connection offers, the version check of a
// group and the point formats a connection sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/mem.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_groups.h"
#include "support/opener_fixture.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// Turns group texts and NID arrays into lists of group ids, then checks which groups and point
// formats a connection offers and which protocol versions a group fits. Each test gets its own
// context and connection, plus a list and length pair that the setters replace on success and
// leave alone on failure. Tests therefore check the return value, the stored list and often the
// error queue together. The fixture owns that list and frees it after the test.
class GroupList : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    sc_ = tsrl_ssl_connection(ssl_);
  }
  // Failing inputs leave entries in the error queue, so it is emptied here before the next test
  // runs.
  void TearDown() override {
    TSRL_free(list_);
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Copies the ids, so the result stays usable after a later call replaces the array.
  std::vector<uint16_t> list() const { return std::vector<uint16_t>(list_, list_ + len_); }
  // Sets the list from text over a previous list [0x0019].
  int set_text(const char* text) {
    // Starting each text from the same one-entry list shows whether a failure left it untouched.
    // The pointer and length change together, because the setter receives both.
    TSRL_free(list_);
    list_ = static_cast<uint16_t*>(TSRL_malloc(sizeof(uint16_t)));
    list_[0] = 0x0019;
    len_ = 1;
    return tls1_set_groups_list(ctx_, &list_, &len_, text);
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
  uint16_t* list_ = nullptr;
  size_t len_ = 0;
};

// A text that fails says why: the text when it names no group, else the failing name too.
TEST_F(GroupList, TextListsCollectKnownNamesOnceInOrder) {
  struct Case {
    const char* text;
    std::vector<uint16_t> want;  // empty: the text fails and the old list stays
    std::string error;           // the text of the failure's "passed invalid argument"
  };
  // The two lengths straddle the longest accepted name, not counting the question mark. An unknown
  // optional name of 63 characters is skipped and x448 is kept, while 64 characters fail the whole
  // text. The error for the long tail quotes just its first 63 characters.
  const std::string long63(63, 'a');
  const std::string long64(64, 'a');
  // The composed texts are named locals because the cases hold bare pointers into them.
  const std::string optional63 = "?" + long63 + ":x448";
  const std::string optional64 = "?" + long64 + ":x448";
  const std::string tail64 = "x448:" + long64;
  // The message depends on what was collected before the failing name. In "foo:secp521r1" nothing
  // precedes foo, so no valid groups are reported although secp521r1 is known; in "X25519:P-999"
  // one group is already collected, so P-999 is named. Aliases collapse by id: three names for
  // P-256 give the single entry 0x0017.
  const Case cases[] = {
      {"P-384:X25519", {0x0018, 0x001D}, ""},
      {"x25519:x25519", {0x001D}, ""},
      {"?foo:secp521r1", {0x0019}, ""},
      {"P-256:secp256r1:prime256v1", {0x0017}, ""},
      {" x448 : ffdhe2048 ", {0x001E, 0x0100}, ""},
      {"brainpoolP256r1tls13:brainpoolP256r1", {0x001F, 0x001A}, ""},
      {optional63.c_str(), {0x001E}, ""},
      {"foo:secp521r1", {}, "No valid groups in 'foo:secp521r1'"},
      {"P-999", {}, "No valid groups in 'P-999'"},
      {"X25519:P-999", {}, "Invalid group 'P-999' in 'X25519:P-999'"},
      {"x25519:SECP256R1:x448", {}, "Invalid group 'SECP256R1' in 'x25519:SECP256R1:x448'"},
      {"SECP256R1", {}, "No valid groups in 'SECP256R1'"},
      {"x25519::secp256r1", {}, "Invalid group '' in 'x25519::secp256r1'"},
      {"x25519:", {}, "Invalid group '' in 'x25519:'"},
      {"", {}, "No valid groups in ''"},
      {optional64.c_str(), {}, "No valid groups in '" + optional64 + "'"},
      {tail64.c_str(), {}, "Invalid group '" + long63 + "' in '" + tail64 + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Successful cases expect an empty queue, so an error from the previous case must not remain.
    ERR_clear_error();
    EXPECT_EQ(set_text(c.text), c.want.empty() ? 0 : 1);
    EXPECT_EQ(list(), c.want.empty() ? std::vector<uint16_t>{0x0019} : c.want);
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_peek_last_error_data(&data, &flags);
    if (c.want.empty()) {
      EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_SSL);
      EXPECT_EQ(ERR_GET_REASON(e), ERR_R_PASSED_INVALID_ARGUMENT & 0x7FFFFF);
      // Missing error data becomes an empty string, since building a std::string from a null
      // pointer is undefined.
      EXPECT_EQ(data != nullptr ? std::string(data) : std::string(), c.error);
    } else {
      EXPECT_EQ(e, 0u);
    }
  }
}

// The question mark lets an unknown name be skipped, but skipping the only name leaves no group,
// which is itself a failure. The message quotes the text with its question mark.
TEST_F(GroupList, ATextWithNoKnownGroupNamesItselfInTheError) {
  EXPECT_EQ(set_text("?foo"), 0);
  const char* data = nullptr;
  int flags = 0;
  unsigned long e = ERR_peek_last_error_data(&data, &flags);
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_SSL);
  EXPECT_EQ(ERR_GET_REASON(e), ERR_R_PASSED_INVALID_ARGUMENT & 0x7FFFFF);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "No valid groups in '?foo'");
  // The context's own call queues the same reasons.
  for (const char* text : {"P-999", "X25519:P-999"}) {
    ERR_clear_error();
    EXPECT_EQ(SSL_CTX_set1_groups_list(ctx_, text), 0) << text;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_INVALID_ARGUMENT & 0x7FFFFF)
        << text;
  }
  ERR_clear_error();
  EXPECT_EQ(tls1_set_groups_list(ctx_, &list_, &len_, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), CONF_R_LIST_CANNOT_BE_NULL);
  // Without an out list the text is only checked.
  EXPECT_EQ(tls1_set_groups_list(ctx_, nullptr, nullptr, "x25519"), 1);
}

// Unlike text lists, where a repeated name is dropped, a repeated NID fails the whole array.
TEST_F(GroupList, NidArraysTakeEveryTableGroupOnce) {
  // Ids whose low byte is 32 or more are groups like any other.
  const int tls13[] = {NID_X25519, NID_brainpoolP384r1tls13, NID_ffdhe8192,
                       NID_id_tc26_gost_3410_2012_512_paramSetC};
  ASSERT_EQ(tls1_set_groups(&list_, &len_, tls13, 4), 1);
  EXPECT_EQ(list(), (std::vector<uint16_t>{0x001D, 0x0020, 0x0104, 0x0028}));
  // The low bytes of 0x0017 and 0x0117 would collide in a mask of low bytes; they differ.
  const int distinct[] = {NID_X9_62_prime256v1, NID_ffdhe2048, NID_secp521r1};
  ASSERT_EQ(tls1_set_groups(&list_, &len_, distinct, 3), 1);
  EXPECT_EQ(list(), (std::vector<uint16_t>{0x0017, 0x0100, 0x0019}));
  const int repeat[] = {NID_X25519, NID_X448, NID_X25519};
  const int unknown[] = {NID_X25519, NID_rsaEncryption};
  EXPECT_EQ(tls1_set_groups(&list_, &len_, repeat, 3), 0);
  EXPECT_EQ(tls1_set_groups(&list_, &len_, unknown, 2), 0);
  // Repeated and unknown NIDs fail without queuing an error, whereas a count of zero queues one.
  // This check must therefore come before the zero-count call.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(tls1_set_groups(&list_, &len_, repeat, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_BAD_LENGTH);
  // After three failures the list still holds the ids from the last successful call.
  EXPECT_EQ(list(), (std::vector<uint16_t>{0x0017, 0x0100, 0x0019}));
}

TEST_F(GroupList, OwnGroupsAndPointFormatsFollowTheSuiteBMode) {
  struct Case {
    uint32_t flags;
    std::vector<uint16_t> groups;
    size_t formats;
  };
  // The expected defaults are read from the context, so this test does not depend on which groups
  // they are.
  const std::vector<uint16_t> defaults(
      ctx_->supported_groups_default,
      ctx_->supported_groups_default + ctx_->supported_groups_default_len);
  for (const Case& c :
       {Case{0, defaults, 3}, Case{kCertFlagSuiteB128Los, {0x0017, 0x0018}, 2},
        Case{kCertFlagSuiteB128LosOnly, {0x0017}, 2}, Case{kCertFlagSuiteB192Los, {0x0018}, 2}}) {
    sc_->cert->cert_flags = c.flags;
    const uint16_t* g = nullptr;
    size_t n = 0;
    tls1_own_groups(sc_, &g, &n);
    EXPECT_EQ(std::vector<uint16_t>(g, g + n), c.groups) << c.flags;
    const unsigned char* f = nullptr;
    tls1_point_formats(sc_, &f, &n);
    // Stops before the two reads below if the count is wrong. Suite B modes send two formats
    // instead of three, and the first two stay the same.
    ASSERT_EQ(n, c.formats) << c.flags;
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 1);
  }
  // The loop ends in a Suite B mode, which would otherwise still be on for the explicit list
  // below.
  sc_->cert->cert_flags = 0;
  // The list is stored in the connection itself rather than in the fixture's pair, and it then
  // takes the place of the defaults.
  ASSERT_EQ(tls1_set_groups_list(ctx_, &sc_->ext.supportedgroups, &sc_->ext.supportedgroups_len,
                                 "x448:P-521"),
            1);
  const uint16_t* g = nullptr;
  size_t n = 0;
  tls1_own_groups(sc_, &g, &n);
  EXPECT_EQ(std::vector<uint16_t>(g, g + n), (std::vector<uint16_t>{0x001E, 0x0019}));
}

TEST_F(GroupList, VersionBoundsOfAGroup) {
  struct Case {
    uint16_t id;
    // A nonzero isec asks for an EC group. For 0x0100 it turns the result to 0, yet ok13 stays 1,
    // so the two answers are independent.
    int min, max, isec;
    int valid, ok13;
  };
  const Case cases[] = {
      {0x0017, TLS1_VERSION, TLS1_3_VERSION, 1, 1, 1},
      {0x0016, TLS1_2_VERSION, TLS1_3_VERSION, 0, 1, 0},  // secp256k1 stops at TLS 1.2
      {0x0016, TLS1_3_VERSION, TLS1_3_VERSION, 0, 0, 0},
      {0x001F, TLS1_3_VERSION, TLS1_3_VERSION, 1, 1, 1},
      {0x001F, TLS1_VERSION, TLS1_2_VERSION, 1, 0, 0},
      {0x0100, TLS1_2_VERSION, TLS1_3_VERSION, 0, 1, 1},
      {0x0100, TLS1_2_VERSION, TLS1_3_VERSION, 1, 0, 1},  // not an EC group
      {0x001D, TLS1_2_VERSION, TLS1_3_VERSION, 1, 1, 1},
      {0x0022, TLS1_VERSION, TLS1_3_VERSION, 0, 0, 0},  // no row
  };
  for (const Case& c : cases) {
    // Starting from -1, a value no case expects, proves that the call writes the flag even when
    // the group has no row.
    int ok13 = -1;
    EXPECT_EQ(tls_group_valid_for(sc_, c.id, c.min, c.max, c.isec, &ok13), c.valid)
        << std::hex << c.id;
    EXPECT_EQ(ok13, c.ok13) << std::hex << c.id;
  }
  // DTLS counts its versions downwards; the TLS 1.3-only groups have no DTLS use.
  SSL_CTX* dctx = SSL_CTX_new(DTLS_method());
  ASSERT_NE(dctx, nullptr);
  SSL* d = SSL_new(dctx);
  ASSERT_NE(d, nullptr);
  SSL_CONNECTION* ds = tsrl_ssl_connection(d);
  // The older version is still passed as the minimum, although its number is the larger one:
  // 0xFEFF for DTLS 1.0 against 0xFEFD for DTLS 1.2. The TLS 1.3 flag is optional and may be null.
  EXPECT_EQ(tls_group_valid_for(ds, 0x0017, DTLS1_VERSION, DTLS1_2_VERSION, 1, nullptr), 1);
  EXPECT_EQ(tls_group_valid_for(ds, 0x0016, DTLS1_2_VERSION, DTLS1_2_VERSION, 1, nullptr), 1);
  EXPECT_EQ(tls_group_valid_for(ds, 0x0100, DTLS1_VERSION, DTLS1_2_VERSION, 0, nullptr), 0);
  EXPECT_EQ(tls_group_valid_for(ds, 0x001F, DTLS1_VERSION, DTLS1_2_VERSION, 0, nullptr), 0);
  SSL_free(d);
  SSL_CTX_free(dctx);
}

}  // namespace
}  // namespace tsrl::test
