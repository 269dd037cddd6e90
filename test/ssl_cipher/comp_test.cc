// Compression methods: the private id range, duplicates, the list's replacement, lookups, and
// the certificate-compression entry points that have no algorithm.
#include "internal/comp.h"

#include "internal/err.h"
#include "ssl/ssl_cipher.h"
#include "support/opener_fixture.h"
#include "tessrel/comp.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

using CompMethods = OpenerTest;

// A method of a known type: the list only records it.
COMP_METHOD kMethod = {NID_ZLIB, "test-zlib", nullptr, nullptr, nullptr, nullptr};
// NID_undef is what gets this one refused below, since the id it is offered under, 200, lies
// inside the private range.
COMP_METHOD kUntyped = {NID_undef, "untyped", nullptr, nullptr, nullptr, nullptr};

TEST_F(CompMethods, PrivateIdsOnceEach) {
  TESSREL_STACK* list = SSL_COMP_get_compression_methods();
  ASSERT_NE(list, nullptr);
  // Later counts are relative to this one, so the test holds whatever the list already contains.
  // The list pointer stays valid across additions and shows them.
  const int before = TESSREL_sk_num(list);

  ERR_clear_error();
  // Adding returns 0 on success and 1 on failure. 192 and 256 sit just outside the accepted range
  // of 193 to 255, whose two ends are added below.
  EXPECT_EQ(SSL_COMP_add_compression_method(192, &kMethod), 1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_COMPRESSION_ID_NOT_WITHIN_PRIVATE_RANGE);
  EXPECT_EQ(SSL_COMP_add_compression_method(256, &kMethod), 1);
  EXPECT_EQ(SSL_COMP_add_compression_method(0, &kMethod), 1);
  EXPECT_EQ(TESSREL_sk_num(list), before);

  // One method may be registered under two ids: a duplicate is judged by the id, not by the
  // method.
  EXPECT_EQ(SSL_COMP_add_compression_method(193, &kMethod), 0);
  EXPECT_EQ(SSL_COMP_add_compression_method(255, &kMethod), 0);
  EXPECT_EQ(TESSREL_sk_num(list), before + 2);

  ERR_clear_error();
  EXPECT_EQ(SSL_COMP_add_compression_method(193, &kMethod), 1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_DUPLICATE_COMPRESSION_ID);
  EXPECT_EQ(TESSREL_sk_num(list), before + 2);

  // No method, or one without a type, is refused without an error.
  ERR_clear_error();
  EXPECT_EQ(SSL_COMP_add_compression_method(200, nullptr), 1);
  EXPECT_EQ(SSL_COMP_add_compression_method(200, &kUntyped), 1);
  EXPECT_EQ(ERR_peek_error(), 0UL);

  SSL_COMP* found = ssl3_comp_find(list, 255);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(SSL_COMP_get_id(found), 255);
  // Adding leaves the entry's own name null; the name "test-zlib" is reached through the method
  // instead.
  EXPECT_EQ(SSL_COMP_get0_name(found), nullptr);
  EXPECT_STREQ(SSL_COMP_get_name(&kMethod), "test-zlib");
  EXPECT_EQ(SSL_COMP_get_name(nullptr), nullptr);
  EXPECT_EQ(ssl3_comp_find(list, 194), nullptr);
  EXPECT_EQ(ssl3_comp_find(nullptr, 255), nullptr);
}

// Id 0 gives null even when an entry carries it, so a null result doesn't prove the id is absent
// from the list.
TEST_F(CompMethods, IdZeroIsNeverFound) {
  TESSREL_STACK* own = TESSREL_sk_new_null();
  SSL_COMP zero{0, "zero", &kMethod};
  SSL_COMP one{1, "one", &kMethod};
  ASSERT_TRUE(TESSREL_sk_push(own, &zero));
  ASSERT_TRUE(TESSREL_sk_push(own, &one));
  EXPECT_EQ(ssl3_comp_find(own, 0), nullptr);
  EXPECT_EQ(ssl3_comp_find(own, 1), &one);

  // The list can be replaced and given back.
  TESSREL_STACK* old = SSL_COMP_set0_compression_methods(own);
  EXPECT_EQ(SSL_COMP_get_compression_methods(), own);
  // Setting a list returns the previous one. The old list must be back in place before own is
  // freed and its stack-allocated entries go out of scope, or the library would keep dangling
  // pointers.
  EXPECT_EQ(SSL_COMP_set0_compression_methods(old), own);
  EXPECT_EQ(SSL_COMP_get_compression_methods(), old);
  // Frees the stack alone; its entries are locals.
  TESSREL_sk_free(own);
}

TEST_F(CompMethods, CertificateCompressionHasNoAlgorithm) {
  int algs[] = {1, 2};
  unsigned char data[4] = {1, 2, 3, 4};
  // Preset out and orig so the checks at the end can tell that the failed getters wrote to
  // neither.
  unsigned char* out = data;
  size_t orig = 7;
  EXPECT_EQ(SSL_CTX_set1_cert_comp_preference(nullptr, algs, 2), 0);
  EXPECT_EQ(SSL_set1_cert_comp_preference(nullptr, algs, 2), 0);
  EXPECT_EQ(SSL_CTX_compress_certs(nullptr, 1), 0);
  EXPECT_EQ(SSL_compress_certs(nullptr, 1), 0);
  EXPECT_EQ(SSL_CTX_set1_compressed_cert(nullptr, 1, data, 4, 8), 0);
  EXPECT_EQ(SSL_set1_compressed_cert(nullptr, 1, data, 4, 8), 0);
  EXPECT_EQ(SSL_CTX_get1_compressed_cert(nullptr, 1, &out, &orig), 0U);
  EXPECT_EQ(SSL_get1_compressed_cert(nullptr, 1, &out, &orig), 0U);
  EXPECT_EQ(out, data);
  EXPECT_EQ(orig, 7U);
}

}  // namespace
}  // namespace tsrl::test
