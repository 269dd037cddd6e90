// Child library contexts: the mirrors of the parent's activated providers, how the parent's
// activation changes and default property query reach them, what a provider loaded into the
// child directly keeps, the rollback of a failed registration, and the legacy provider, which
// runs in a child context of its own.
#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/cryptlib.h"
#include "internal/property.h"
#include "internal/provider.h"
#include "internal/provider_child.h"
#include "internal/provider_ctx.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::OpenerTest;

const TSRL_CORE_HANDLE* handle_of(const TSRL_PROVIDER* prov) {
  return reinterpret_cast<const TSRL_CORE_HANDLE*>(prov);
}

int collect_names(TSRL_PROVIDER* p, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(TSRL_PROVIDER_get0_name(p));
  return 1;
}

std::vector<std::string> activated(TSRL_LIB_CTX* ctx) {
  std::vector<std::string> names;
  EXPECT_EQ(TSRL_PROVIDER_do_all(ctx, collect_names, &names), 1);
  return names;
}

// The stored provider of that name, without keeping the lookup's reference.
TSRL_PROVIDER* stored(TSRL_LIB_CTX* ctx, const char* name) {
  TSRL_PROVIDER* p = tsrl_provider_find(ctx, name, 1);
  if (p != nullptr) tsrl_provider_free(p);
  return p;
}

std::string default_query_text(TSRL_LIB_CTX* ctx) {
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(ctx, 0);
  if (plp == nullptr || *plp == nullptr) return "";
  char buf[128] = {};
  if (tsrl_property_list_text(ctx, *plp, buf, sizeof buf) == 0) return "<error>";
  return buf;
}

// What the high-level API's default-properties setter does in the parent: install the
// query and hand its text to the children.
void set_default_query(TSRL_LIB_CTX* ctx, const char* text) {
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(ctx, 0);
  ASSERT_NE(plp, nullptr);
  TSRL_PROPERTY_LIST* pl = tsrl_parse_query(ctx, text, 1);
  ASSERT_NE(pl, nullptr);
  tsrl_property_free(*plp);
  *plp = pl;
  ASSERT_EQ(tsrl_provider_default_props_update(ctx, text), 1);
}

// A parent context with "default" and "base" loaded, and a child context made for "default".
class ChildTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    parent_ = TSRL_LIB_CTX_new();
    ASSERT_NE(parent_, nullptr);
    default_ = TSRL_PROVIDER_load(parent_, "default");
    base_ = TSRL_PROVIDER_load(parent_, "base");
    ASSERT_NE(default_, nullptr);
    ASSERT_NE(base_, nullptr);
  }
  void TearDown() override {
    TSRL_LIB_CTX_free(child_);
    if (base_ != nullptr) TSRL_PROVIDER_unload(base_);
    if (default_ != nullptr) TSRL_PROVIDER_unload(default_);
    TSRL_LIB_CTX_free(parent_);
    host::fake::fail_pool_alloc_after(-1);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  void make_child() {
    child_ = TSRL_LIB_CTX_new_child(handle_of(default_), tsrl_core_dispatch);
    ASSERT_NE(child_, nullptr);
  }
  TSRL_LIB_CTX* parent_ = nullptr;
  TSRL_LIB_CTX* child_ = nullptr;
  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* base_ = nullptr;
};

TEST_F(ChildTest, MirrorsTheParentsActiveProvidersWithTheirAlgorithms) {
  make_child();
  EXPECT_EQ(tsrl_lib_ctx_is_child(child_), 1);
  EXPECT_EQ(tsrl_lib_ctx_is_child(parent_), 0);
  EXPECT_EQ(activated(child_), (std::vector<std::string>{"base", "default"}));
  for (TSRL_PROVIDER* parent : {default_, base_}) {
    const char* name = TSRL_PROVIDER_get0_name(parent);
    SCOPED_TRACE(name);
    TSRL_PROVIDER* mirror = stored(child_, name);
    ASSERT_NE(mirror, nullptr);
    EXPECT_NE(mirror, parent);
    EXPECT_EQ(tsrl_provider_is_child(mirror), 1);
    EXPECT_EQ(tsrl_provider_get_parent(mirror), handle_of(parent));
    EXPECT_EQ(tsrl_provider_libctx(mirror), child_);
    EXPECT_EQ(TSRL_PROVIDER_get0_provider_ctx(mirror), TSRL_PROVIDER_get0_provider_ctx(parent));
    EXPECT_EQ(TSRL_PROVIDER_get0_dispatch(mirror), TSRL_PROVIDER_get0_dispatch(parent));
    for (int op : {TSRL_OP_DIGEST, TSRL_OP_CIPHER, TSRL_OP_RAND, TSRL_OP_ENCODER}) {
      int no_cache = -1, no_cache_parent = -1;
      EXPECT_EQ(TSRL_PROVIDER_query_operation(mirror, op, &no_cache),
                TSRL_PROVIDER_query_operation(parent, op, &no_cache_parent))
          << "operation " << op;
      EXPECT_EQ(no_cache, 0);
    }
  }
  // "null" was never active in the parent, so nothing mirrors it.
  EXPECT_EQ(stored(child_, "null"), nullptr);
}

TEST_F(ChildTest, ParentUnloadAndReloadDeactivateAndReactivateTheSameMirror) {
  make_child();
  TSRL_PROVIDER* mirror = stored(child_, "base");
  ASSERT_NE(mirror, nullptr);
  ASSERT_EQ(TSRL_PROVIDER_unload(base_), 1);
  base_ = nullptr;
  EXPECT_EQ(TSRL_PROVIDER_available(parent_, "base"), 0);
  EXPECT_EQ(TSRL_PROVIDER_available(child_, "base"), 0);
  EXPECT_EQ(TSRL_PROVIDER_available(child_, "default"), 1);
  EXPECT_EQ(stored(child_, "base"), mirror) << "the mirror stays, deactivated";

  base_ = TSRL_PROVIDER_load(parent_, "base");
  ASSERT_NE(base_, nullptr);
  EXPECT_EQ(TSRL_PROVIDER_available(child_, "base"), 1);
  EXPECT_EQ(stored(child_, "base"), mirror) << "no second mirror";
  EXPECT_EQ(activated(child_), (std::vector<std::string>{"base", "default"}));
  // A provider first activated in the parent after the child was made is mirrored too.
  TSRL_PROVIDER* null = TSRL_PROVIDER_load(parent_, "null");
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(TSRL_PROVIDER_available(child_, "null"), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(null), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(child_, "null"), 0);
}

TEST_F(ChildTest, ActivationsTakenOnAMirrorReachItsParentProvider) {
  make_child();
  TSRL_PROVIDER* direct = TSRL_PROVIDER_load(child_, "base");
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct, stored(child_, "base")) << "loading the name gives the mirror";
  // The child's activation keeps the parent's "base" up after the parent's own unload.
  ASSERT_EQ(TSRL_PROVIDER_unload(base_), 1);
  base_ = nullptr;
  EXPECT_EQ(TSRL_PROVIDER_available(parent_, "base"), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(child_, "base"), 1);
  // Giving it back brings the parent down, and the mirror with it.
  ASSERT_EQ(TSRL_PROVIDER_unload(direct), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(parent_, "base"), 0);
  EXPECT_EQ(TSRL_PROVIDER_available(child_, "base"), 0);

  // The mirror of the provider that made the child passes nothing on: unloading "default"
  // in the parent still brings it down.
  TSRL_PROVIDER* dflt = TSRL_PROVIDER_load(child_, "default");
  ASSERT_NE(dflt, nullptr);
  ASSERT_EQ(TSRL_PROVIDER_unload(default_), 1);
  default_ = nullptr;
  EXPECT_EQ(TSRL_PROVIDER_available(parent_, "default"), 0);
  EXPECT_EQ(TSRL_PROVIDER_unload(dflt), 1);
}

TEST_F(ChildTest, AProviderLoadedIntoTheChildDirectlyIsLeftAlone) {
  make_child();
  TSRL_PROVIDER* own = TSRL_PROVIDER_load(child_, "null");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(tsrl_provider_is_child(own), 0);
  // The null provider's context is its own handle: not the parent's.
  EXPECT_EQ(TSRL_PROVIDER_get0_provider_ctx(own), own);

  TSRL_PROVIDER* pnull = TSRL_PROVIDER_load(parent_, "null");
  ASSERT_NE(pnull, nullptr);
  EXPECT_EQ(stored(child_, "null"), own);
  EXPECT_EQ(tsrl_provider_is_child(own), 0);
  ASSERT_EQ(TSRL_PROVIDER_unload(pnull), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(child_, "null"), 1) << "not deactivated by the parent";

  // Load and unload again in the parent, then one unload in the child brings it down: the
  // parent never added an activation of its own.
  pnull = TSRL_PROVIDER_load(parent_, "null");
  ASSERT_NE(pnull, nullptr);
  ASSERT_EQ(TSRL_PROVIDER_unload(own), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(child_, "null"), 0);
  EXPECT_EQ(TSRL_PROVIDER_available(parent_, "null"), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(pnull), 1);
}

TEST_F(ChildTest, TheParentsDefaultPropertyQueryReachesTheChild) {
  set_default_query(parent_, "provider=default");
  make_child();
  EXPECT_EQ(default_query_text(child_), "provider=default") << "taken over at registration";
  set_default_query(parent_, "fips=no");
  EXPECT_EQ(default_query_text(parent_), "fips=no");
  EXPECT_EQ(default_query_text(child_), "fips=no");

  // A query the child set for itself is kept.
  tsrl_global_properties_stop_mirroring(child_);
  set_default_query(parent_, "provider=base");
  EXPECT_EQ(default_query_text(child_), "fips=no");
}

TEST_F(ChildTest, FreeingTheChildDeregistersItFromTheParent) {
  make_child();
  TSRL_LIB_CTX_free(child_);
  child_ = nullptr;
  // The parent's changes no longer reach the freed context.
  set_default_query(parent_, "fips=no");
  ASSERT_EQ(TSRL_PROVIDER_unload(base_), 1);
  base_ = TSRL_PROVIDER_load(parent_, "base");
  ASSERT_NE(base_, nullptr);
  TSRL_PROVIDER* null = TSRL_PROVIDER_load(parent_, "null");
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(TSRL_PROVIDER_unload(null), 1);
}

TEST_F(ChildTest, InitAsChildNeedsEveryParentFunctionButDeregister) {
  EXPECT_EQ(tsrl_provider_init_as_child(nullptr, handle_of(default_), tsrl_core_dispatch), 0);
  // Copy the core table without one id at a time.
  std::vector<TSRL_DISPATCH> table;
  for (const TSRL_DISPATCH* d = tsrl_core_dispatch; d->function_id != 0; ++d) table.push_back(*d);
  for (int missing : {TSRL_FUNC_CORE_GET_LIBCTX, TSRL_FUNC_PROVIDER_REGISTER_CHILD_CB,
                      TSRL_FUNC_PROVIDER_DEREGISTER_CHILD_CB, TSRL_FUNC_PROVIDER_NAME,
                      TSRL_FUNC_PROVIDER_GET0_PROVIDER_CTX, TSRL_FUNC_PROVIDER_GET0_DISPATCH,
                      TSRL_FUNC_PROVIDER_UP_REF, TSRL_FUNC_PROVIDER_FREE}) {
    SCOPED_TRACE(missing);
    std::vector<TSRL_DISPATCH> t;
    for (const TSRL_DISPATCH& d : table)
      if (d.function_id != missing) t.push_back(d);
    t.push_back({0, nullptr});
    TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new_child(handle_of(default_), t.data());
    if (missing == TSRL_FUNC_PROVIDER_DEREGISTER_CHILD_CB) {
      ASSERT_NE(ctx, nullptr);
      EXPECT_EQ(activated(ctx), (std::vector<std::string>{"base", "default"}));
      // Without a deregister function the parent keeps the callbacks, so the context must
      // outlive the parent's providers' changes: unregister it the way the parent does.
      tsrl_provider_deregister_child_cb(handle_of(default_));
      TSRL_LIB_CTX_free(ctx);
    } else {
      EXPECT_EQ(ctx, nullptr);
    }
  }
}

TEST_F(ChildTest, AFailedRegistrationLeavesNoMirror) {
  int failures = 0;
  for (long n = 0; n < 2000; ++n) {
    TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(tsrl_provider_disable_fallback_loading(ctx), 1);
    host::fake::fail_pool_alloc_after(n);
    const int ok = tsrl_provider_init_as_child(ctx, handle_of(default_), tsrl_core_dispatch);
    host::fake::fail_pool_alloc_after(-1);
    if (ok) {
      EXPECT_EQ(activated(ctx), (std::vector<std::string>{"base", "default"}));
      tsrl_provider_deinit_child(ctx);
      TSRL_LIB_CTX_free(ctx);
      break;
    }
    ++failures;
    SCOPED_TRACE(n);
    EXPECT_TRUE(activated(ctx).empty());
    // Nothing was registered: a new provider in the parent is not mirrored.
    TSRL_PROVIDER* null = TSRL_PROVIDER_load(parent_, "null");
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(stored(ctx, "null"), nullptr);
    EXPECT_EQ(TSRL_PROVIDER_unload(null), 1);
    // The parent's providers kept their activations.
    EXPECT_EQ(TSRL_PROVIDER_available(parent_, "default"), 1);
    EXPECT_EQ(TSRL_PROVIDER_available(parent_, "base"), 1);
    TSRL_LIB_CTX_free(ctx);
    ERR_clear_error();
  }
  EXPECT_GT(failures, 2) << "allocation failures were reached at several steps";
}

using LegacyTest = tsrl::test::LibCtxTest;

TEST_F(LegacyTest, ActivatesInAChildContextAndAnswersItsParameters) {
  TSRL_PROVIDER* dflt = TSRL_PROVIDER_load(ctx_, "default");
  ASSERT_NE(dflt, nullptr);
  TSRL_PROVIDER* legacy = TSRL_PROVIDER_load(ctx_, "legacy");
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);

  const char *name = nullptr, *version = nullptr, *buildinfo = nullptr;
  int status = -1;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_ptr("name", const_cast<char**>(&name), 0),
                    TSRL_PARAM_construct_utf8_ptr("version", const_cast<char**>(&version), 0),
                    TSRL_PARAM_construct_utf8_ptr("buildinfo", const_cast<char**>(&buildinfo), 0),
                    TSRL_PARAM_construct_int("status", &status), TSRL_PARAM_construct_end()};
  ASSERT_EQ(TSRL_PROVIDER_get_params(legacy, p), 1);
  EXPECT_STREQ(name, "Tessrel Legacy Provider");
  EXPECT_STREQ(version, "3.4.0");
  EXPECT_STREQ(buildinfo, "3.4.0");
  EXPECT_EQ(status, 1);

  auto* pctx = static_cast<PROV_CTX*>(TSRL_PROVIDER_get0_provider_ctx(legacy));
  ASSERT_NE(pctx, nullptr);
  EXPECT_EQ(tsrl_prov_ctx_get0_handle(pctx), handle_of(legacy));
  TSRL_LIB_CTX* child = tsrl_prov_ctx_get0_libctx(pctx);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(tsrl_lib_ctx_is_child(child), 1);
  // The child mirrors what is active in the loading context, "legacy" itself included.
  EXPECT_EQ(activated(child), (std::vector<std::string>{"default", "legacy"}));
  TSRL_PROVIDER* mirror = stored(child, "default");
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(TSRL_PROVIDER_get0_provider_ctx(mirror), TSRL_PROVIDER_get0_provider_ctx(dflt));

  // Unloading only deactivates it; the child context goes with the provider, at the latest
  // when the loading context is freed.
  EXPECT_EQ(TSRL_PROVIDER_unload(legacy), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "legacy"), 0);
  EXPECT_EQ(TSRL_PROVIDER_available(child, "legacy"), 0);
  EXPECT_EQ(TSRL_PROVIDER_available(child, "default"), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(dflt), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(child, "default"), 0);
}

}  // namespace
