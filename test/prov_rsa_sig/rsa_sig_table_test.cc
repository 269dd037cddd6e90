// The RSA signature dispatch tables called directly: what the EVP calls cannot reach (a context
// read before its first init, a context re-initialised with a larger key, a copy outliving its
// source) and the set of functions each table offers.
#include <gtest/gtest.h>

#include <string>

#include "internal/evp_pkey.h"
#include "internal/prov_rsa_sig.h"
#include "internal/provider_ctx.h"
#include "rsa_sig_support.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace tsrl::test::rsasig {
namespace {

// Walks the table up to its terminating entry, whose id is 0, and returns null for an id the table
// lacks. F has to be the function type that belongs to the id, since the cast checks nothing.
template <typename F>
F* fn(const TSRL_DISPATCH* t, int id) {
  for (; t->function_id != 0; ++t)
    if (t->function_id == id) return reinterpret_cast<F*>(t->function);
  return nullptr;
}

TSRL_PARAM utf8(const char* key, const char* value) {
  return TSRL_PARAM_construct_utf8_string(key, const_cast<char*>(value), 0);
}

// Holds a 2048-bit and a 3072-bit key and a provider context tied to the test's library context,
// which is what the table functions need when no EVP call stands in between.
class RsaSigTable : public LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    // The order of the names matters: the assignment at the end of the loop fills small_ while it
    // is still null and large_ on the second pass.
    for (const char* file : {"rsa_pkcs1_2048_sig_gen", "rsa_pkcs1_3072_sig_gen"}) {
      const auto files = wycheproof_files(file);
      if (files.empty()) GTEST_SKIP() << "no shared vectors";
      std::string err;
      auto doc = json::parse_file(files.front(), &err);
      ASSERT_TRUE(doc) << err;
      const json::Value* k = doc->find("testGroups")->array().front().find("privateKey");
      EVP_PKEY* pk =
          rsa_pkey(ctx_, "RSA", from_hex(k->str("modulus")), from_hex(k->str("publicExponent")),
                   from_hex(k->str("privateExponent")));
      ASSERT_NE(pk, nullptr);
      (small_ == nullptr ? small_ : large_) = pk;
    }
    ASSERT_NE(provctx_ = tsrl_prov_ctx_new(), nullptr);
    tsrl_prov_ctx_set0_libctx(provctx_, ctx_);
  }
  // The provider context refers to ctx_, so it goes before the base class teardown. After a
  // skipped setup the members are still null.
  void TearDown() override {
    tsrl_prov_ctx_free(provctx_);
    EVP_PKEY_free(small_);
    EVP_PKEY_free(large_);
    LibCtxTest::TearDown();
  }
  EVP_PKEY* small_ = nullptr;
  EVP_PKEY* large_ = nullptr;
  PROV_CTX* provctx_ = nullptr;
};

// A context that has had no init still answers the query with 1, but only the digest is written,
// as an empty string. The padding mode stays unwritten and an internal error is queued.
TEST_F(RsaSigTable, PadModeBeforeTheFirstInit) {
  const TSRL_DISPATCH* t = tsrl_rsa_signature_functions;
  void* c = fn<TSRL_FUNC_signature_newctx_fn>(t, TSRL_FUNC_SIGNATURE_NEWCTX)(provctx_, nullptr);
  ASSERT_NE(c, nullptr);
  // The marker text tells a parameter that was never written from one that was written as an empty
  // string.
  char pad[16] = "untouched", digest[16] = "untouched";
  TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("pad-mode", pad, sizeof(pad)),
                    TSRL_PARAM_construct_utf8_string("digest", digest, sizeof(digest)),
                    TSRL_PARAM_construct_end()};
  ERR_clear_error();
  EXPECT_EQ(fn<TSRL_FUNC_signature_get_ctx_params_fn>(t, TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS)(c, p),
            1);
  EXPECT_FALSE(TSRL_PARAM_modified(&p[0]));
  EXPECT_STREQ(pad, "untouched");
  EXPECT_TRUE(TSRL_PARAM_modified(&p[1]));
  EXPECT_STREQ(digest, "");
  // Both sides go through ERR_GET_REASON so that the same bits are compared.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
  fn<TSRL_FUNC_signature_freectx_fn>(t, TSRL_FUNC_SIGNATURE_FREECTX)(c);
}

// The scratch buffer follows the key: PSS and X9.31 signatures with a 3072-bit key after a
// 2048-bit one in the same context verify.
TEST_F(RsaSigTable, LargerKeyAfterReinit) {
  const TSRL_DISPATCH* t = tsrl_rsa_signature_functions;
  void* c = fn<TSRL_FUNC_signature_newctx_fn>(t, TSRL_FUNC_SIGNATURE_NEWCTX)(provctx_, nullptr);
  ASSERT_NE(c, nullptr);
  const auto init = fn<TSRL_FUNC_signature_sign_init_fn>(t, TSRL_FUNC_SIGNATURE_SIGN_INIT);
  const auto sign = fn<TSRL_FUNC_signature_sign_fn>(t, TSRL_FUNC_SIGNATURE_SIGN);
  // The length has to be that of a SHA2-256 digest, 32 bytes, because signing checks it.
  const Bytes h(32, 0x42);
  for (const char* pad : {"pss", "x931"}) {
    SCOPED_TRACE(pad);
    TSRL_PARAM p[] = {utf8("pad-mode", pad), utf8("digest", "SHA2-256"),
                      TSRL_PARAM_construct_end()};
    // Small before large is the point of the test: the same context c must grow from 256 to 384
    // bytes. The second padding mode starts again with the small key, so c also goes back down
    // once.
    for (EVP_PKEY* pk : {small_, large_}) {
      ASSERT_EQ(init(c, pk->keydata, p), 1);
      // 384 bytes is 3072 / 8, enough for either key; the 2048-bit key fills 256 and the vector is
      // cut to len.
      Bytes sig(384);
      size_t len = 0;
      ASSERT_EQ(sign(c, sig.data(), &len, sig.size(), h.data(), h.size()), 1);
      sig.resize(len);
      EXPECT_EQ(len, static_cast<size_t>(EVP_PKEY_get_size(pk)));
      // Verification runs in a new EVP context, so it depends on nothing left behind in c.
      EVP_PKEY_CTX* v = EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr);
      ASSERT_EQ(EVP_PKEY_verify_init_ex(v, p), 1);
      EXPECT_EQ(EVP_PKEY_verify(v, sig.data(), sig.size(), h.data(), h.size()), 1);
      EVP_PKEY_CTX_free(v);
    }
  }
  fn<TSRL_FUNC_signature_freectx_fn>(t, TSRL_FUNC_SIGNATURE_FREECTX)(c);
}

// A copy of a verify-message context keeps its own expected signature after the source is
// freed.
TEST_F(RsaSigTable, CopyOwnsTheExpectedSignature) {
  const Bytes msg = bytes_of("copied");
  const Bytes sig = digest_sign(ctx_, small_, "SHA2-256", msg);
  ASSERT_EQ(sig.size(), 256u);
  const TSRL_DISPATCH* t = tsrl_rsa_sha256_signature_functions;
  void* c = fn<TSRL_FUNC_signature_newctx_fn>(t, TSRL_FUNC_SIGNATURE_NEWCTX)(provctx_, nullptr);
  ASSERT_NE(c, nullptr);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string(
                        "signature", const_cast<unsigned char*>(sig.data()), sig.size()),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(fn<TSRL_FUNC_signature_verify_message_init_fn>(
                t, TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_INIT)(c, small_->keydata, p),
            1);
  const auto update = fn<TSRL_FUNC_signature_verify_message_update_fn>(
      t, TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_UPDATE);
  // The word final is reserved only in certain positions in C++, so it can name a variable.
  const auto final =
      fn<TSRL_FUNC_signature_verify_message_final_fn>(t, TSRL_FUNC_SIGNATURE_VERIFY_MESSAGE_FINAL);
  // The message is split around the copy: "cop" is hashed in the source and "ied" in the
  // duplicate. The final check therefore succeeds only if the copy carries the running digest as
  // well as the signature.
  ASSERT_EQ(update(c, msg.data(), 3), 1);
  void* copy = fn<TSRL_FUNC_signature_dupctx_fn>(t, TSRL_FUNC_SIGNATURE_DUPCTX)(c);
  ASSERT_NE(copy, nullptr);
  // Freeing the source before the copy is used again is deliberate: a signature buffer shared by
  // the two would be gone when the final reads it.
  fn<TSRL_FUNC_signature_freectx_fn>(t, TSRL_FUNC_SIGNATURE_FREECTX)(c);
  ASSERT_EQ(update(copy, msg.data() + 3, msg.size() - 3), 1);
  EXPECT_EQ(final(copy), 1);
  // The fixed-digest tables offer no digest-sign entry points.
  EXPECT_EQ(fn<TSRL_FUNC_signature_digest_sign_init_fn>(t, TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT),
            nullptr);
  fn<TSRL_FUNC_signature_freectx_fn>(t, TSRL_FUNC_SIGNATURE_FREECTX)(copy);
}

}  // namespace
}  // namespace tsrl::test::rsasig
