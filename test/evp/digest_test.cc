// The digest front end over the test providers: init, split updates, final and its re-arming,
// copies and resets (no provider context left behind), extendable output and squeezing, the
// parameter calls and the controls, and records built by the application.
#include <cstring>
#include <vector>

#include "evp_fixture.h"
#include "internal/evp.h"
#include "tessrel/engine.h"

namespace evptest {
namespace {

using Bytes = std::vector<uint8_t>;
using DigestTest = ToyTest;

// Drives the digest calls with toy providers and compares their output with toy_sum and toy_xof,
// computed over the same bytes. A context goes through init, updates and one final or a run of
// squeezes, and needs another init after a final before it takes more data. The shared record
// g_toy shows what reached the provider, such as contexts made and the room offered, and the
// reference count of the digest shows who still holds it. Messages follow a fixed pattern,
// starting 3, 10, 17, so that a lost or misplaced piece changes the input. The last test replaces
// the provider with plain callbacks on an application's own record.
Bytes message(size_t n) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
  return m;
}

TEST_F(DigestTest, SplitUpdatesFinalAndReArming) {
  EVP_MD* md = fetch("TOY-SUM");
  ASSERT_NE(md, nullptr);
  const Bytes m = message(100);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The splits 0 and 100 make one of the two updates empty, and 16 and 99 leave pieces of unequal
  // length; the digest must be the same for all of them.
  for (size_t split : {0, 1, 16, 99, 100}) {
    ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, m.data(), split), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx, m.data() + split, m.size() - split), 1);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 1);
    // The final call has no argument for the buffer's size, so the provider is told the digest's 8
    // bytes and not the 64 or so the caller may have.
    EXPECT_EQ(g_toy.last_final_size, 8u);
    EXPECT_EQ(Bytes(out, out + len), toy_sum(m.data(), m.size())) << split;
    // Finished: a second final and an update fail until the next init; an empty update passes.
    ERR_clear_error();
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 0);
    EXPECT_EQ(last_error().text, "final error");
    EXPECT_EQ(EVP_DigestUpdate(ctx, m.data(), 1), 0);
    EXPECT_EQ(last_error().text, "update error");
    EXPECT_EQ(EVP_DigestUpdate(ctx, m.data(), 0), 1);
  }
  // An init without a digest re-arms with the one in use and keeps its provider context.
  const int made = g_toy.newctx;
  ASSERT_EQ(EVP_DigestInit_ex(ctx, nullptr, nullptr), 1);
  EXPECT_EQ(g_toy.newctx, made);
  uint8_t out[8];
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, nullptr), 1);
  // The digest of an empty message shows that nothing of the previous rounds was left in the
  // reused provider context.
  EXPECT_EQ(Bytes(out, out + 8), toy_sum(nullptr, 0));
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

TEST_F(DigestTest, CopyIsIndependentAndResetReleasesEverything) {
  EVP_MD* md = fetch("TOY-SUM");
  // The baseline for the counts below: each context that has the digest set adds one, and a reset
  // or free takes it away again.
  const int refs = md->refcnt;
  const Bytes m = message(64);
  EVP_MD_CTX* a = EVP_MD_CTX_new();
  EVP_MD_CTX* b = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex2(a, md, nullptr), 1);
  EXPECT_EQ(md->refcnt, refs + 1);
  ASSERT_EQ(EVP_DigestUpdate(a, m.data(), 30), 1);
  ASSERT_EQ(EVP_MD_CTX_copy_ex(b, a), 1);
  EXPECT_EQ(g_toy.dupctx, 1);
  EXPECT_EQ(md->refcnt, refs + 2);
  // Only the source gets the last 34 bytes, so the copy must end with the digest of the first 30.
  // A shared provider context would give both the same state.
  ASSERT_EQ(EVP_DigestUpdate(a, m.data() + 30, 34), 1);
  uint8_t out_a[8], out_b[8];
  ASSERT_EQ(EVP_DigestFinal_ex(a, out_a, nullptr), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(b, out_b, nullptr), 1);
  EXPECT_EQ(Bytes(out_a, out_a + 8), toy_sum(m.data(), 64));
  EXPECT_EQ(Bytes(out_b, out_b + 8), toy_sum(m.data(), 30));

  // The source was finalised already; a finished context can still be duplicated, and the
  // duplicate takes its own reference.
  EVP_MD_CTX* c = EVP_MD_CTX_dup(b);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(md->refcnt, refs + 3);
  EXPECT_EQ(EVP_MD_CTX_reset(b), 1);
  EXPECT_EQ(md->refcnt, refs + 2);
  EXPECT_EQ(EVP_DigestFinal_ex(b, out_b, nullptr), 0);  // no digest after a reset
  // Copying an empty context empties the target.
  ASSERT_EQ(EVP_MD_CTX_copy_ex(c, b), 1);
  // Only the first context still holds the digest: the second was reset and the third was emptied
  // by the copy.
  EXPECT_EQ(md->refcnt, refs + 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_MD_CTX_copy_ex(c, nullptr), 0);
  EXPECT_EQ(last_error().text, "passed a null parameter");
  EVP_MD_CTX_free(a);
  EVP_MD_CTX_free(b);
  EVP_MD_CTX_free(c);
  // Read before the test gives up its own reference, which keeps the record alive until here.
  EXPECT_EQ(md->refcnt, refs);
  EVP_MD_free(md);
  EVP_MD_CTX_free(nullptr);
  EXPECT_EQ(EVP_MD_CTX_reset(nullptr), 1);
}

// Initialising works without a duplicate operation, but both ways of copying must fail. The target
// is still a valid context after the failed copy and is freed as usual.
TEST_F(DigestTest, CopyWithoutDuplicateOperationFails) {
  EVP_MD* md = fetch("TOY-NODUP");
  ASSERT_NE(md, nullptr);
  EVP_MD_CTX* a = EVP_MD_CTX_new();
  EVP_MD_CTX* b = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex2(a, md, nullptr), 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_MD_CTX_copy_ex(b, a), 0);
  EXPECT_EQ(last_error().text, "not able to copy ctx");
  EXPECT_EQ(EVP_MD_CTX_dup(a), nullptr);
  EVP_MD_CTX_free(a);
  EVP_MD_CTX_free(b);
  EVP_MD_free(md);
}

TEST_F(DigestTest, ExtendableOutputFinalSqueezeAndControls) {
  EVP_MD* md = fetch("TOY-XOF");
  ASSERT_NE(md, nullptr);
  const Bytes m = message(21);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint8_t out[64];
  // No output length yet: the context's "size" reads 0, so a plain final has nothing to give.
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestFinal_ex(ctx, out, nullptr), 0);

  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, m.data(), m.size()), 1);
  ASSERT_EQ(EVP_DigestFinalXOF(ctx, out, 40), 1);
  EXPECT_EQ(g_toy.last_final_size, 40u);
  EXPECT_EQ(Bytes(out, out + 40), toy_xof(m.data(), m.size(), 40));
  // The output call finishes the context, so asking again fails just as a second plain final does.
  EXPECT_EQ(EVP_DigestFinalXOF(ctx, out, 40), 0);

  // The xof-length control sets the size that a plain final uses.
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  ASSERT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, 16, nullptr), 1);
  unsigned int len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &len), 1);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(Bytes(out, out + 16), toy_xof(nullptr, 0, 16));

  // Squeezes continue one stream.
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, m.data(), m.size()), 1);
  // Pieces of 1, 7 and 56 bytes land at offsets 0, 1 and 8 and together must equal a single
  // 64-byte output. A squeeze that restarted the stream would repeat its first byte at offset 1.
  ASSERT_EQ(EVP_DigestSqueeze(ctx, out, 1), 1);
  ASSERT_EQ(EVP_DigestSqueeze(ctx, out + 1, 7), 1);
  ASSERT_EQ(EVP_DigestSqueeze(ctx, out + 8, 56), 1);
  EXPECT_EQ(Bytes(out, out + 64), toy_xof(m.data(), m.size(), 64));

  // The MIC name: the room offered is the caller's, and no room is refused.
  char mic[32] = {};
  // A marker value: if it is still there after the refused call, the provider was never asked.
  g_toy.last_micalg_room = 12345;
  ERR_clear_error();
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_MICALG, 0, mic), 0);
  EXPECT_EQ(g_toy.last_micalg_room, 12345u);
  EXPECT_EQ(last_error().text, "passed invalid argument");
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_MICALG, sizeof mic, mic), 1);
  EXPECT_EQ(g_toy.last_micalg_room, sizeof mic);
  EXPECT_STREQ(mic, "toy-mic");
  // A negative length, an unknown control number and a null context are each refused with 0.
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, EVP_MD_CTRL_XOF_LEN, -1, nullptr), 0);
  EXPECT_EQ(EVP_MD_CTX_ctrl(ctx, 77, 1, nullptr), 0);
  EXPECT_EQ(EVP_MD_CTX_ctrl(nullptr, EVP_MD_CTRL_XOF_LEN, 1, nullptr), 0);
  EXPECT_EQ(last_error().text, "passed a null parameter");
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

// Errors are cleared once, at the start, because each check reads the newest one. The message
// tells the cases apart: no digest given at init, none in the context at output, and a digest that
// has no squeeze operation.
TEST_F(DigestTest, FailuresOfInitSqueezeAndFinalXof) {
  EVP_MD* sum = fetch("TOY-SUM");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint8_t out[16];
  ERR_clear_error();
  EXPECT_EQ(EVP_DigestInit_ex2(ctx, nullptr, nullptr), 0);
  EXPECT_EQ(last_error().text, "no digest set");
  EXPECT_EQ(EVP_DigestFinalXOF(ctx, out, 16), 0);
  EXPECT_EQ(last_error().text, "invalid null algorithm");
  EXPECT_EQ(EVP_DigestSqueeze(ctx, out, 16), 0);
  EXPECT_EQ(last_error().text, "invalid null algorithm");
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, sum, nullptr), 1);
  EXPECT_EQ(EVP_DigestSqueeze(ctx, out, 16), 0);
  EXPECT_EQ(last_error().text, "method not supported");
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(sum);
}

TEST_F(DigestTest, ParameterCalls) {
  EVP_MD* sum = fetch("TOY-SUM");
  EVP_MD* xof = fetch("TOY-XOF");
  size_t size = 0;
  // The parameter holds the address of size, so the getter's answer arrives in that variable.
  TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("size", &size), TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_MD_get_params(sum, params), 1);
  EXPECT_EQ(size, 8u);
  EXPECT_NE(TSRL_PARAM_locate_const(EVP_MD_gettable_params(sum), "blocksize"), nullptr);
  // A digest without settable parameters answers null here, and setting parameters on a context
  // that uses it fails below.
  EXPECT_EQ(EVP_MD_settable_ctx_params(sum), nullptr);
  EXPECT_NE(TSRL_PARAM_locate_const(EVP_MD_settable_ctx_params(xof), "xoflen"), nullptr);
  EXPECT_EQ(EVP_MD_get_params(nullptr, params), 0);

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_MD_CTX_settable_params(ctx), nullptr);
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, sum, nullptr), 1);
  EXPECT_EQ(EVP_MD_CTX_set_params(ctx, params), 0);
  EXPECT_EQ(EVP_MD_CTX_gettable_params(ctx), nullptr);
  // The uniform calls report what is missing.
  ERR_clear_error();
  // Passing the provider context directly gives a specific error for the missing setter and
  // getter.
  EXPECT_EQ(evp_md_call_set_ctx_params(sum, ctx->algctx, params), 0);
  EXPECT_EQ(last_error().text, "cannot set parameters");
  EXPECT_EQ(evp_md_call_get_ctx_params(sum, ctx->algctx, params), 0);
  EXPECT_EQ(last_error().text, "cannot get parameters");
  EXPECT_EQ(evp_md_call_get_params(nullptr, params), 0);
  // Init parameters reach the provider's init: an output length for the XOF.
  size = 24;
  TSRL_PARAM xoflen[] = {TSRL_PARAM_construct_size_t("xoflen", &size), TSRL_PARAM_construct_end()};
  // Replaces the digest in use and hands over the parameters in one step. The value is read
  // through the pointer at this call, so size must already be 24.
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, xof, xoflen), 1);
  EXPECT_NE(TSRL_PARAM_locate_const(EVP_MD_CTX_gettable_params(ctx), "size"), nullptr);
  EXPECT_EQ(EVP_MD_CTX_get_size(ctx), 24);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(sum);
  EVP_MD_free(xof);
}

TEST_F(DigestTest, OneShotsAndTheQuickDigest) {
  EVP_MD* md = fetch("TOY-SUM");
  const Bytes m = message(33);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(m.data(), m.size(), out, &len, md, nullptr), 1);
  EXPECT_EQ(Bytes(out, out + len), toy_sum(m.data(), m.size()));
  // Starts at a wrong value so that the 8 must come from the call; the failing call further down
  // must set it to 0 rather than leave the old length.
  size_t qlen = 99;
  ASSERT_EQ(EVP_Q_digest(ctx_, "TOYSUM", "provider=toy", m.data(), m.size(), out, &qlen), 1);
  EXPECT_EQ(qlen, 8u);
  EXPECT_EQ(Bytes(out, out + qlen), toy_sum(m.data(), m.size()));
  EXPECT_EQ(EVP_Q_digest(ctx_, "NO-SUCH", nullptr, m.data(), m.size(), out, &qlen), 0);
  EXPECT_EQ(qlen, 0u);
  // An engine that hands out no digest for the NID fails the initialisation.
  ENGINE* e = ENGINE_new();
  ASSERT_NE(e, nullptr);
  // The digest passed in would work by itself, as the first call showed; giving an engine makes
  // the outcome depend on what the engine supplies.
  EXPECT_EQ(EVP_Digest(m.data(), m.size(), out, &len, md, e), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INITIALIZATION_ERROR);
  ENGINE_free(e);
  EVP_MD_free(md);
}

// A record built by the application: the front end runs its own operations on a state block.
struct AppState {
  uint32_t h;
};
// The state block is there before this runs, with the size the record gives in ctx_size, so it is
// written without an allocation.
int app_init(EVP_MD_CTX* ctx) {
  static_cast<AppState*>(ctx->md_data)->h = 5381;
  return 1;
}
int app_update(EVP_MD_CTX* ctx, const void* data, size_t n) {
  auto* s = static_cast<AppState*>(ctx->md_data);
  // Arithmetic wraps modulo 2^32. From 5381, 'a' gives 5381 * 33 + 97 = 177670 and 'b' then gives
  // 5863208.
  for (size_t i = 0; i < n; ++i) s->h = s->h * 33 + static_cast<const uint8_t*>(data)[i];
  return 1;
}
int app_final(EVP_MD_CTX* ctx, unsigned char* md) {
  // Copies the state in the machine's byte order, which lets the test read the digest straight
  // back into a uint32_t. It writes 4 bytes, so md_size must be 4 as well.
  std::memcpy(md, ctx->md_data, 4);
  return 1;
}

TEST_F(DigestTest, ApplicationBuiltRecordRunsItsOwnOperations) {
  // Zeroed, so that the callbacks not set below are null; the control call near the end relies on
  // this.
  EVP_MD app{};
  app.md_size = 4;
  app.origin = EVP_ORIG_METH;
  app.init = app_init;
  app.update = app_update;
  app.final = app_final;
  app.ctx_size = sizeof(AppState);
  EVP_MD_CTX* a = EVP_MD_CTX_new();
  EVP_MD_CTX* b = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(a, &app, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(a, "ab", 2), 1);
  // The state block is copied, not shared: adding "c" to the second context must leave the first
  // at the value for "ab".
  ASSERT_EQ(EVP_MD_CTX_copy_ex(b, a), 1);
  ASSERT_EQ(EVP_DigestUpdate(b, "c", 1), 1);
  uint32_t ha = 0, hb = 0;
  unsigned int len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(a, reinterpret_cast<unsigned char*>(&ha), &len), 1);
  EXPECT_EQ(len, 4u);
  ASSERT_EQ(EVP_DigestFinal_ex(b, reinterpret_cast<unsigned char*>(&hb), &len), 1);
  EXPECT_EQ(ha, (5381u * 33 + 'a') * 33 + 'b');
  EXPECT_EQ(hb, ((5381u * 33 + 'a') * 33 + 'b') * 33 + 'c');
  // Squeezing is a provider operation.
  ERR_clear_error();
  EXPECT_EQ(EVP_DigestSqueeze(a, reinterpret_cast<unsigned char*>(&ha), 4), 0);
  EXPECT_EQ(last_error().text, "invalid operation");
  EXPECT_EQ(EVP_MD_CTX_ctrl(a, 1, 0, nullptr), 0);
  EXPECT_EQ(last_error().text, "ctrl not implemented");
  EVP_MD_CTX_free(a);
  EVP_MD_CTX_free(b);
  EXPECT_EQ(EVP_MD_up_ref(&app), 1);  // not counted
  // The record is a local variable, so this call must not release its memory. It comes after both
  // contexts that used the record are gone.
  EVP_MD_free(&app);
}

}  // namespace
}  // namespace evptest
