// Generation, import from parameters, export as parameters, key checks, and comparison and
// parameter copy across providers.
#include <cstring>
#include <vector>

#include "pkey_fixture.h"

namespace pkeytest {
namespace {

// What the progress callback saw, and what it should answer.
struct Progress {
  // One pair per report: the values at index 0 and index 1 of the context's generation info.
  std::vector<std::pair<int, int>> seen;
  // Returned from the callback; 0 asks for the generation to stop.
  int answer = 1;
};
// Global because the callback receives nothing but the context; GenTest clears it before each
// test.
Progress g_progress;

int record_progress(EVP_PKEY_CTX* ctx) {
  g_progress.seen.emplace_back(EVP_PKEY_CTX_get_keygen_info(ctx, 0),
                               EVP_PKEY_CTX_get_keygen_info(ctx, 1));
  return g_progress.answer;
}

// Starts each test with an EC context on alpha and no operation chosen, so the test picks its own
// init call.
class GenTest : public PkeyTest {
 protected:
  void SetUp() override {
    PkeyTest::SetUp();
    g_progress = {};
    ASSERT_NE(gctx_ = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=alpha"), nullptr);
  }
  void TearDown() override {
    EVP_PKEY_CTX_free(gctx_);
    PkeyTest::TearDown();
  }
  EVP_PKEY_CTX* gctx_ = nullptr;
};

TEST_F(GenTest, KeygenNeedsItsOwnInit) {
  ASSERT_EQ(EVP_PKEY_paramgen_init(gctx_), 1);
  EVP_PKEY* pk = nullptr;
  ERR_clear_error();
  // The context is set up for parameters, so asking for a key is refused before anything is
  // allocated.
  EXPECT_EQ(EVP_PKEY_keygen(gctx_, &pk), -1);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(pk, nullptr);
  // The two entry points treat a null context differently: generate returns -2, keygen -1. A
  // missing output pointer gives -1.
  EXPECT_EQ(EVP_PKEY_generate(gctx_, nullptr), -1);
  EXPECT_EQ(EVP_PKEY_generate(nullptr, &pk), -2);
  EXPECT_EQ(EVP_PKEY_keygen(nullptr, &pk), -1);
  ASSERT_EQ(EVP_PKEY_fromdata_init(gctx_), 1);
  // Import is a separate operation, and starting it replaced the parameter generation, so generate
  // has no generation to run.
  EXPECT_EQ(EVP_PKEY_generate(gctx_, &pk), -1);
  EXPECT_EQ(EVP_PKEY_keygen_init(nullptr), -2);
  ERR_clear_error();
}

TEST_F(GenTest, OneInitGivesIndependentKeys) {
  ASSERT_EQ(EVP_PKEY_keygen_init(gctx_), 1);
  EVP_PKEY* k1 = nullptr;
  EVP_PKEY* k2 = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(gctx_, &k1), 1);
  ASSERT_EQ(EVP_PKEY_generate(gctx_, &k2), 1);
  EXPECT_NE(k1->keydata, k2->keydata);
  // The keys differ but have equal parameters, since both came from the same setup and no group
  // was set in between.
  EXPECT_EQ(EVP_PKEY_eq(k1, k2), 0);
  EXPECT_EQ(EVP_PKEY_parameters_eq(k1, k2), 1);
  EXPECT_EQ(EVP_PKEY_get_id(k1), EVP_PKEY_EC);
  EXPECT_TRUE(EVP_PKEY_is_a(k1, "EC"));
  // Without a callback the progress reports touch nothing; the count of the last run stays.
  EXPECT_EQ(EVP_PKEY_CTX_get_keygen_info(gctx_, -1), 2);
  // Valid indexes are 0 and 1, while -1 asks for how many there are. Index 0 reads 0 because
  // nothing was recorded without a callback, and 2 is out of range.
  EXPECT_EQ(EVP_PKEY_CTX_get_keygen_info(gctx_, 0), 0);
  EXPECT_EQ(EVP_PKEY_CTX_get_keygen_info(gctx_, 2), 0);
  EVP_PKEY_free(k1);
  EVP_PKEY_free(k2);
}

TEST_F(GenTest, ProgressReachesTheCallbackAndCanStopIt) {
  // Set before keygen_init and still in force for the generation after it.
  EVP_PKEY_CTX_set_cb(gctx_, record_progress);
  EXPECT_EQ(EVP_PKEY_CTX_get_cb(gctx_), record_progress);
  toy::g_rec.progress_reports = 3;
  ASSERT_EQ(EVP_PKEY_keygen_init(gctx_), 1);
  EVP_PKEY* pk = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(gctx_, &pk), 1);
  // Three reports numbered i = 0 to 2 arrive in order as {7 + i, 3 * i}, so the last one is {9,
  // 6}.
  EXPECT_EQ(g_progress.seen, (std::vector<std::pair<int, int>>{{7, 0}, {8, 3}, {9, 6}}));
  EVP_PKEY_free(pk);
  pk = nullptr;
  g_progress.answer = 0;
  // The same initialized context is used again; the callback now answers 0, so generation fails
  // and the null output stays null.
  EXPECT_EQ(EVP_PKEY_keygen(gctx_, &pk), 0);
  EXPECT_EQ(pk, nullptr);
  // A caller's key keeps what the failed generation left, with the context's type.
  EVP_PKEY* mine = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_keygen(gctx_, &mine), 0);
  EXPECT_EQ(EVP_PKEY_get_id(mine), EVP_PKEY_EC);
  EVP_PKEY_free(mine);
}

TEST_F(GenTest, RefusedSetUpEndsTheOperation) {
  toy::g_rec.fail_gen_init = true;
  ERR_clear_error();
  // The provider refuses to create its generation context. The operation must then be undefined
  // again, or a later generate would run without one.
  EXPECT_EQ(EVP_PKEY_keygen_init(gctx_), 0);
  EXPECT_EQ(last_reason(), EVP_R_INITIALIZATION_ERROR);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(gctx_), EVP_PKEY_OP_UNDEFINED);
  ERR_clear_error();
}

TEST_F(GenTest, ParametersThenKeysFromThemAsTemplate) {
  ASSERT_EQ(EVP_PKEY_paramgen_init(gctx_), 1);
  char group[] = "g2";
  // A char array rather than a literal, because the parameter holds a non-const pointer to the
  // text.
  TSRL_PARAM set[] = {TSRL_PARAM_construct_utf8_string("group", group, 0),
                      TSRL_PARAM_construct_end()};
  // Goes straight to the key management wrapper with the context's generation state, which exists
  // only after the init above.
  ASSERT_EQ(evp_keymgmt_gen_set_params(gctx_->keymgmt, gctx_->op.genctx, set), 1);
  EVP_PKEY* params = nullptr;
  ASSERT_EQ(EVP_PKEY_paramgen(gctx_, &params), 1);
  EXPECT_EQ(evp_keymgmt_util_has(params, EVP_SEL_DOMAIN), 1);
  // Parameter generation leaves a key with a group but no public part.
  EXPECT_EQ(evp_keymgmt_util_has(params, EVP_SEL_PUBLIC), 0);

  // The template may live in another provider: it is exported into the generating one.
  EVP_PKEY* beta_params = import("EC", "beta", toy::make_key("g2", 1), EVP_PKEY_KEY_PARAMETERS);
  ASSERT_NE(beta_params, nullptr);
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_pkey(ctx_, beta_params, nullptr);
  ASSERT_NE(kctx, nullptr);
  EVP_KEYMGMT* alpha = keymgmt("EC", "alpha");
  // The context owns one reference to its key management, so the old one is released and a new one
  // taken for alpha; the fixture keeps its own. This forces the case where the template lives in
  // beta but alpha generates.
  EVP_KEYMGMT_free(kctx->keymgmt);
  ASSERT_EQ(EVP_KEYMGMT_up_ref(alpha), 1);
  kctx->keymgmt = alpha;
  // The key in the context serves as the template here, which is why the swap has to happen first.
  ASSERT_EQ(EVP_PKEY_keygen_init(kctx), 1);
  EVP_PKEY* pk = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(kctx, &pk), 1);
  EXPECT_EQ(pk->keymgmt, alpha);
  EXPECT_EQ(data(pk)->group, "g2");
  // The export of the template into alpha was kept in the key's cache, so using it again need not
  // export it a second time.
  EXPECT_EQ(cache_size(beta_params), 1);
  EXPECT_EQ(EVP_PKEY_parameters_eq(pk, params), 1);
  EVP_PKEY_CTX_free(kctx);
  for (EVP_PKEY* k : {params, beta_params, pk}) EVP_PKEY_free(k);
}

TEST_F(GenTest, FromdataAndItsTypes) {
  EVP_PKEY* pk = nullptr;
  ERR_clear_error();
  // No init has chosen the import operation yet, which gives -2; the null output in the later call
  // gives -1 instead.
  EXPECT_EQ(EVP_PKEY_fromdata(gctx_, &pk, EVP_PKEY_KEYPAIR, nullptr), -2);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  ERR_clear_error();
  ASSERT_EQ(EVP_PKEY_keygen_init(gctx_), 1);
  // Asking for the importable types switches the context to the import operation for a moment,
  // which drops the keygen started above.
  const TSRL_PARAM* types = EVP_PKEY_fromdata_settable(gctx_, EVP_PKEY_KEYPAIR);
  ASSERT_NE(types, nullptr);
  EXPECT_NE(TSRL_PARAM_locate_const(types, "priv"), nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(gctx_), EVP_PKEY_OP_UNDEFINED);  // keygen ended
  ASSERT_EQ(EVP_PKEY_fromdata_init(gctx_), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(gctx_, nullptr, EVP_PKEY_KEYPAIR, nullptr), -1);
  // Toy keys use 16 bytes for the public part, so 5 bytes must make the import fail.
  uint8_t shorter[5] = {};
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_octet_string("pub", shorter, sizeof(shorter)),
                      TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_PKEY_fromdata(gctx_, &pk, EVP_PKEY_KEYPAIR, bad), 0);
  EXPECT_EQ(pk, nullptr);
}

TEST_F(PkeyTest, TodataCopiesTheSelectedParts) {
  const toy::Key k = toy::make_key("g1", 2);
  EVP_PKEY* pk = import("RSA", "alpha", k);
  ASSERT_NE(pk, nullptr);
  TSRL_PARAM* out = nullptr;
  ASSERT_EQ(EVP_PKEY_todata(pk, EVP_PKEY_PUBLIC_KEY, &out), 1);
  ASSERT_NE(out, nullptr);
  // The private part was in the imported key but not in the selection, so it must not leak into
  // the output.
  EXPECT_EQ(TSRL_PARAM_locate(out, "priv"), nullptr);
  const TSRL_PARAM* pub = TSRL_PARAM_locate_const(out, "pub");
  ASSERT_NE(pub, nullptr);
  ASSERT_EQ(pub->data_size, 16u);
  EXPECT_EQ(std::memcmp(pub->data, k.pub, 16), 0);
  // The public key selection brings the group along.
  EXPECT_NE(TSRL_PARAM_locate(out, "group"), nullptr);
  // The array belongs to the caller once todata succeeds.
  TSRL_PARAM_free(out);
  EXPECT_EQ(EVP_PKEY_todata(pk, EVP_PKEY_KEYPAIR, nullptr), 0);
  ERR_clear_error();
  // A null key must be refused before the callback is reached, as the callback would report
  // success.
  EXPECT_EQ(EVP_PKEY_export(
                nullptr, EVP_PKEY_KEYPAIR, [](const TSRL_PARAM*, void*) { return 1; }, nullptr),
            0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
  EVP_PKEY_free(pk);
}

class CheckTest : public PkeyTest {
 protected:
  // Runs one check in a context made for it, so that no state carries over between checks. A
  // failed creation gives -100, a value no test expects, and so shows up as a mismatch.
  int check(EVP_PKEY* pk, int (*fn)(EVP_PKEY_CTX*)) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr);
    if (c == nullptr) return -100;
    const int r = fn(c);
    EVP_PKEY_CTX_free(c);
    return r;
  }
};

TEST_F(CheckTest, GoodAndBadKeys) {
  toy::Key good = toy::make_key("g1", 3);
  toy::Key bad_pair = good;
  // One flipped bit in the private part breaks the match with the public part, while each part
  // still passes on its own.
  bad_pair.priv[5] ^= 1;
  // Only the group is bad here; the public and private parts match each other.
  toy::Key bad_group = toy::make_key("g9", 3);
  EVP_PKEY* g = import("EC", "alpha", good);
  EVP_PKEY* bp = import("EC", "alpha", bad_pair);
  EVP_PKEY* bg = import("EC", "alpha", bad_group);
  ASSERT_TRUE(g && bp && bg);
  // The expected result of one check for each of the three keys, and the check type the provider
  // should receive.
  struct Case {
    int (*fn)(EVP_PKEY_CTX*);
    int good, bad_pair, bad_group, checktype;
  };
  const Case cases[] = {
      {EVP_PKEY_check, 1, 0, 1, 0},  // the pair checks leave the parameters alone
      {EVP_PKEY_pairwise_check, 1, 0, 1, 0},
      {EVP_PKEY_public_check, 1, 1, 1, 0},
      {EVP_PKEY_public_check_quick, 1, 1, 1, 1},
      {EVP_PKEY_param_check, 1, 1, 0, 0},
      {EVP_PKEY_param_check_quick, 1, 1, 1, 1},
      {EVP_PKEY_private_check, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(g, c.fn), c.good);
    // Read right after the good key's run, before the other two overwrite the record. The quick
    // variants pass 1, which is why the bad group gets through param_check_quick but not
    // param_check.
    EXPECT_EQ(toy::g_rec.last_checktype, c.checktype);
    EXPECT_EQ(check(bp, c.fn), c.bad_pair);
    EXPECT_EQ(check(bg, c.fn), c.bad_group);
  }
  for (EVP_PKEY* k : {g, bp, bg}) EVP_PKEY_free(k);
}

// A key management that cannot validate has no check for its keys.
TEST_F(CheckTest, KeymgmtWithoutValidateIsNotSupported) {
  EVP_PKEY* pk = import("TOY", "alpha", toy::make_key("g1", 3));
  ASSERT_NE(pk, nullptr);
  for (auto fn : {EVP_PKEY_check, EVP_PKEY_public_check, EVP_PKEY_param_check_quick,
                  EVP_PKEY_private_check}) {
    ERR_clear_error();
    // -2 sets "cannot check" apart from 0, which means that a check ran and failed or that there
    // was no key.
    EXPECT_EQ(check(pk, fn), -2);
    EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  }
  ERR_clear_error();
  // The EC type can validate, so what stops this check is the missing key.
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=alpha");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(EVP_PKEY_check(c), 0);
  EXPECT_EQ(last_reason(), EVP_R_NO_KEY_SET);
  EVP_PKEY_CTX_free(c);
  ERR_clear_error();
  EVP_PKEY_free(pk);
}

TEST_F(PkeyTest, EqAcrossProviders) {
  // The number selects the key material: a and b are the same key in two providers, c differs in
  // material, d in group and r in type.
  EVP_PKEY* a = import("EC", "alpha", toy::make_key("g1", 4));
  EVP_PKEY* b = import("EC", "beta", toy::make_key("g1", 4));
  EVP_PKEY* c = import("EC", "beta", toy::make_key("g1", 5));
  EVP_PKEY* d = import("EC", "beta", toy::make_key("g2", 4));
  EVP_PKEY* r = import("RSA", "beta", toy::make_key("g1", 4));
  ASSERT_TRUE(a && b && c && d && r);
  // Kept so that comparing a key with itself can be shown to finish without asking a provider.
  const int matches = toy::g_rec.matches;
  EXPECT_EQ(EVP_PKEY_eq(a, a), 1);
  EXPECT_EQ(toy::g_rec.matches, matches);  // no call into a provider
  EXPECT_EQ(EVP_PKEY_eq(a, nullptr), 0);
  // The keys live in different providers, so one has to be brought over to the other's side before
  // they can be matched.
  EXPECT_EQ(EVP_PKEY_eq(a, b), 1);
  EXPECT_EQ(EVP_PKEY_cmp(b, a), 1);
  EXPECT_EQ(EVP_PKEY_eq(a, c), 0);
  EXPECT_EQ(EVP_PKEY_parameters_eq(a, c), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a, d), 0);
  // Different types can't be compared at all, which is -1 rather than the 0 for unequal keys.
  EXPECT_EQ(EVP_PKEY_eq(a, r), -1);
  ERR_clear_error();
  for (EVP_PKEY* k : {a, b, c, d, r}) EVP_PKEY_free(k);
}

TEST_F(PkeyTest, CopyParameters) {
  EVP_PKEY* from = import("EC", "beta", toy::make_key("g2", 6));
  ASSERT_NE(from, nullptr);
  EVP_PKEY* to = EVP_PKEY_new();
  // The target has no type yet, so it takes on the source's key management along with the
  // parameters, but not the public part.
  ASSERT_EQ(EVP_PKEY_copy_parameters(to, from), 1);
  EXPECT_EQ(to->keymgmt, from->keymgmt);
  EXPECT_EQ(evp_keymgmt_util_has(to, EVP_SEL_DOMAIN), 1);
  EXPECT_EQ(evp_keymgmt_util_has(to, EVP_SEL_PUBLIC), 0);
  EXPECT_EQ(data(to)->group, "g2");
  // Already equal: nothing to copy.
  EXPECT_EQ(EVP_PKEY_copy_parameters(to, from), 1);
  EVP_PKEY* other = import("EC", "alpha", toy::make_key("g1", 6));
  ERR_clear_error();
  // A target that already has a group is not overwritten: g1 against g2 is an error.
  EXPECT_EQ(EVP_PKEY_copy_parameters(other, from), 0);
  EXPECT_EQ(last_reason(), EVP_R_DIFFERENT_PARAMETERS);
  // Importing with just the public selection gives a key without a group, useful first as a bad
  // source and then as a target that can be filled.
  EVP_PKEY* bare = import("EC", "alpha", toy::make_key("g1", 6), EVP_SEL_PUBLIC);
  ERR_clear_error();
  // The source is looked at as well; without parameters there is nothing to copy.
  EXPECT_EQ(EVP_PKEY_copy_parameters(other, bare), 0);
  EXPECT_EQ(last_reason(), EVP_R_MISSING_PARAMETERS);
  // Into a key of another provider that lacks parameters: copied across.
  ASSERT_EQ(EVP_PKEY_copy_parameters(bare, from), 1);
  EXPECT_EQ(data(bare)->group, "g2");
  ERR_clear_error();
  for (EVP_PKEY* k : {from, to, other, bare}) EVP_PKEY_free(k);
}

TEST_F(PkeyTest, ExportToProviderFindsItsTargetThroughAContext) {
  EVP_PKEY* pk = import("EC", "alpha", toy::make_key("g1", 7));
  ASSERT_NE(pk, nullptr);
  // With no target given, one is found through a context for the key, and since that is the key's
  // own key management, the existing data comes back without an export.
  EXPECT_EQ(evp_pkey_export_to_provider(pk, ctx_, nullptr, nullptr), pk->keydata);
  EVP_KEYMGMT* target = nullptr;
  EXPECT_EQ(evp_pkey_export_to_provider(pk, ctx_, &target, nullptr), pk->keydata);
  EXPECT_EQ(target, pk->keymgmt);
  EVP_KEYMGMT_free(target);  // handed over with its reference
  // From here on the target is an input and belongs to the fixture, so the free above must not be
  // repeated.
  target = keymgmt("EC", "beta");
  void* kd = evp_pkey_export_to_provider(pk, ctx_, &target, nullptr);
  ASSERT_NE(kd, nullptr);
  // Fetching the same method again gives the same pointer, so this shows that the target was left
  // as it was passed in.
  EXPECT_EQ(target, keymgmt("EC", "beta"));
  EXPECT_EQ(evp_pkey_export_to_provider(nullptr, ctx_, nullptr, nullptr), nullptr);
  EVP_PKEY_free(pk);
}

}  // namespace
}  // namespace pkeytest
