// Accessors of digest records and contexts, and digest records built by the application.
#include <gtest/gtest.h>

#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

class MdLib : public tsrl::test::OpenerTest {};

int noop_init(EVP_MD_CTX*) { return 1; }

TEST_F(MdLib, FetchedDigestAccessors) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_size(md), 32);
  EXPECT_EQ(EVP_MD_get_block_size(md), 64);
  EXPECT_EQ(EVP_MD_xof(md), 0);
  EXPECT_STREQ(EVP_MD_get0_name(md), "SHA2-256");
  EXPECT_EQ(EVP_MD_is_a(md, "SHA256"), 1);
  EXPECT_EQ(EVP_MD_is_a(md, "SHA2-512"), 0);
  EXPECT_NE(EVP_MD_get0_provider(md), nullptr);
  EVP_MD* shake = EVP_MD_fetch(nullptr, "SHAKE-128", nullptr);
  ASSERT_NE(shake, nullptr);
  EXPECT_EQ(EVP_MD_xof(shake), 1);
  EVP_MD_free(shake);
  // A null digest: reported, -1.
  EXPECT_EQ(EVP_MD_get_size(nullptr), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_MESSAGE_DIGEST_IS_NULL);
  ERR_clear_error();
  EXPECT_EQ(EVP_MD_get_block_size(nullptr), -1);
  ERR_clear_error();
  EXPECT_EQ(EVP_MD_get0_name(nullptr), nullptr);
  EXPECT_EQ(EVP_MD_is_a(nullptr, "SHA256"), 0);
  // The context: the requested digest, with or without a new reference; its flags.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_MD_CTX_get0_md(ctx), md);
  EXPECT_EQ(EVP_MD_CTX_md(ctx), md);
  EVP_MD* ref = EVP_MD_CTX_get1_md(ctx);
  EXPECT_EQ(ref, md);
  EVP_MD_free(ref);
  EVP_MD_CTX_set_flags(ctx, 0x0100);
  EXPECT_EQ(EVP_MD_CTX_test_flags(ctx, 0x0100), 0x0100);
  EVP_MD_CTX_clear_flags(ctx, 0x0100);
  EXPECT_EQ(EVP_MD_CTX_test_flags(ctx, 0x0100), 0);
  EVP_MD_CTX_free(ctx);
  // A fetched digest cannot be duplicated as an application record.
  EXPECT_EQ(EVP_MD_meth_dup(md), nullptr);
  EVP_MD_free(md);
}

TEST_F(MdLib, ApplicationBuiltDigestRecords) {
  EVP_MD* md = EVP_MD_meth_new(64, 65);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_type(md), 64);
  EXPECT_EQ(EVP_MD_get_pkey_type(md), 65);
  // Each setter works once.
  EXPECT_EQ(EVP_MD_meth_set_result_size(md, 20), 1);
  EXPECT_EQ(EVP_MD_meth_set_result_size(md, 32), 0);
  EXPECT_EQ(EVP_MD_meth_get_result_size(md), 20);
  EXPECT_EQ(EVP_MD_meth_set_input_blocksize(md, 64), 1);
  EXPECT_EQ(EVP_MD_meth_set_flags(md, 0x8), 1);
  EXPECT_EQ(EVP_MD_meth_set_flags(md, 0x2), 0);
  EXPECT_EQ(EVP_MD_meth_set_init(md, noop_init), 1);
  EXPECT_EQ(EVP_MD_meth_get_init(md), noop_init);
  EXPECT_EQ(EVP_MD_get_size(md), 20);
  EXPECT_EQ(EVP_MD_get_flags(md), 0x8u);
  EVP_MD* copy = EVP_MD_meth_dup(md);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(EVP_MD_meth_get_input_blocksize(copy), 64);
  // Up-ref and free leave application records alone; only their own free releases them.
  EXPECT_EQ(EVP_MD_up_ref(copy), 1);
  EVP_MD_free(copy);
  EVP_MD_meth_free(copy);
  EVP_MD_meth_free(md);
}

// A key context handed to a digest context stays the caller's: the digest context neither frees it
// on reset nor when it is replaced, and handing it null gives ownership rules back.
TEST_F(MdLib, AttachedKeyContextStaysTheCallers) {
  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  ASSERT_NE(md_ctx, nullptr);
  EXPECT_EQ(EVP_MD_CTX_get_pkey_ctx(md_ctx), nullptr);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  ASSERT_NE(pctx, nullptr);
  EVP_MD_CTX_set_pkey_ctx(md_ctx, pctx);
  EXPECT_EQ(EVP_MD_CTX_get_pkey_ctx(md_ctx), pctx);
  EXPECT_NE(EVP_MD_CTX_test_flags(md_ctx, EVP_MD_CTX_FLAG_KEEP_PKEY_CTX), 0);
  EVP_MD_CTX_set_pkey_ctx(md_ctx, nullptr);
  EXPECT_EQ(EVP_MD_CTX_get_pkey_ctx(md_ctx), nullptr);
  EXPECT_EQ(EVP_MD_CTX_test_flags(md_ctx, EVP_MD_CTX_FLAG_KEEP_PKEY_CTX), 0);
  EVP_MD_CTX_set_pkey_ctx(md_ctx, pctx);
  EVP_MD_CTX_free(md_ctx);
  // Still ours: a double free here would be caught by the pool check and the sanitizer.
  EVP_PKEY_CTX_free(pctx);
  EXPECT_EQ(EVP_MD_CTX_get_pkey_ctx(nullptr), nullptr);
  EVP_MD_CTX_set_pkey_ctx(nullptr, nullptr);
}

}  // namespace
