// The "providers" configuration module: activation, parameters through the core's get-params,
// identity and prefixed names, soft loading, descriptions for later loading, and its failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_test_util.h"
#include "internal/provider.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/cryptoerr.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"

namespace tsrl::test::conf {
namespace {

// Applies provider settings from configuration text to a library context made for each test, then
// checks what they left there. run() parses the text into a configuration bound to ctx_ and runs
// its modules; the configuration goes out of scope on return, so later checks see only what the
// context kept. core_param() and count_params() then read the parameters of a provider. The last
// test takes the library's initialization step instead and looks at the default context.
class ConfProviders : public ConfTest {
 protected:
  void SetUp() override {
    ConfTest::SetUp();
    ctx_ = TSRL_LIB_CTX_new();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    // The modules go first, so that their clean-up runs while the context they configured still
    // exists.
    CONF_modules_unload(1);
    TSRL_LIB_CTX_free(ctx_);
    ConfTest::TearDown();
  }
  // Loads the text into a configuration of this test's context and runs its modules.
  int run(const std::string& text) {
    ConfPtr c(NCONF_new_ex(ctx_, nullptr));
    EXPECT_EQ(load_text(c.get(), text), 1);
    // No application name is given, so loading starts at the text's "tessrel_conf" entry. The
    // result is 1 on success and -1 when a module fails.
    return CONF_modules_load(c.get(), nullptr, 0);
  }
  // The configured parameter as the provider reads it through the core.
  static std::string core_param(TSRL_PROVIDER* prov, const char* key) {
    using GetParams = int (*)(const TSRL_CORE_HANDLE*, TSRL_PARAM[]);
    GetParams fn = nullptr;
    // The dispatch table has no length; an entry with function id 0 ends it.
    for (const TSRL_DISPATCH* d = tsrl_core_dispatch; d->function_id != 0; ++d)
      if (d->function_id == TSRL_FUNC_CORE_GET_PARAMS)
        fn = reinterpret_cast<GetParams>(d->function);
    if (fn == nullptr) return "<no get-params>";
    char* value = nullptr;
    TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_ptr(key, &value, 0),
                           TSRL_PARAM_construct_end()};
    // The handle given to the core is the provider pointer itself. The call's result is not
    // needed: value stays null unless the parameter was found, and then "<unset>" is returned.
    fn(reinterpret_cast<const TSRL_CORE_HANDLE*>(prov), params);
    return value ? value : "<unset>";
  }
  int count_params(TSRL_PROVIDER* prov, const char* name) {
    // Counting finds duplicates, which a lookup by name would hide. The comparison goes through
    // std::string because == on two char pointers compares addresses.
    int n = 0;
    for (int i = 0; i < tsrl_provider_num_parameters(prov); ++i)
      n += std::string(tsrl_provider_parameter(prov, i)->name) == name;
    return n;
  }
  TSRL_LIB_CTX* ctx_ = nullptr;
};

TEST_F(ConfProviders, ActivatesWithItsParametersOnce) {
  const std::string text =
      "tessrel_conf = start\n[start]\nproviders = provs\n"
      "[provs]\ndefault = dflt\n"
      "[dflt]\nactivate = 1\nnested = more\n[more]\nleaf = green\n";
  EXPECT_EQ(run(text), 1);
  EXPECT_TRUE(take_errors().empty());
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "default"), 1);
  TSRL_PROVIDER* prov = tsrl_provider_find(ctx_, "default", 1);
  ASSERT_NE(prov, nullptr);
  EXPECT_EQ(core_param(prov, "activate"), "1");
  // The value of "nested" names an existing section, so that section's entries become parameters
  // under a dotted name: nested, then leaf.
  EXPECT_EQ(core_param(prov, "nested.leaf"), "green");
  EXPECT_EQ(count_params(prov, "activate"), 1);
  // A second load names a provider this context already activated from configuration.
  EXPECT_EQ(run(text), 1);
  // The parameters are not added again. The reference from tsrl_provider_find() is held over the
  // second run, so prov is still valid here.
  EXPECT_EQ(count_params(prov, "activate"), 1);
  tsrl_provider_free(prov);
  // Fallback loading is off: only what was configured is there.
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "base"), 0);
}

TEST_F(ConfProviders, IdentityAndPrefixedNames) {
  EXPECT_EQ(run("tessrel_conf = start\n[start]\nproviders = provs\n"
                "[provs]\nx.legacy = leg\nalias = base_sect\n"
                "[leg]\nactivate = yes\n"
                "[base_sect]\nidentity = wrong\nidentity = base\nactivate = on\n"),
            1);
  // The part of the entry name up to the dot is dropped, so "x.legacy" activates "legacy". "yes"
  // and "on" switch activation on just as "1" does.
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "legacy"), 1);
  // identity replaces the entry's name, and of its two values the later one counts: the provider
  // is "base", not "wrong" and not "alias".
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "base"), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "alias"), 0);
}

TEST_F(ConfProviders, Failures) {
  struct Case {
    const char* sections;
    int lib;
    int reason;
    const char* data;
  };
  // The first two cases give a switch a word or number it does not accept, the third names a
  // section that does not exist. In the last, d has an entry pointing back at d, which is reported
  // instead of being followed without end.
  const Case cases[] = {
      {"[provs]\ndefault = d\n[d]\nactivate = maybe\n", ERR_LIB_CRYPTO,
       CRYPTO_R_PROVIDER_SECTION_ERROR, "directive activate set to unrecognized value"},
      {"[provs]\ndefault = d\n[d]\nsoft_load = 2\n", ERR_LIB_CRYPTO,
       CRYPTO_R_PROVIDER_SECTION_ERROR, "directive soft_load set to unrecognized value"},
      {"[provs]\ndefault = nowhere\n", ERR_LIB_CRYPTO, CRYPTO_R_PROVIDER_SECTION_ERROR,
       "section=nowhere not found"},
      {"[provs]\ndefault = d\n[d]\nloop = d\nactivate = 1\n", ERR_LIB_CONF,
       CONF_R_RECURSIVE_SECTION_REFERENCE, ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(run(std::string("tessrel_conf = start\n[start]\nproviders = provs\n") + k.sections),
              -1)
        << k.sections;
    auto errs = take_errors();
    // Also protects the index below, since size() - 2 would wrap around with fewer than two
    // entries.
    ASSERT_GE(errs.size(), 2u) << k.sections;
    // The module's own entry, then the loader's "module initialization error".
    const auto& own = errs[errs.size() - 2];
    EXPECT_EQ(ERR_GET_LIB(own.code), k.lib) << k.sections;
    EXPECT_EQ(ERR_GET_REASON(own.code), k.reason) << k.sections;
    EXPECT_EQ(own.data, k.data) << k.sections;
    EXPECT_EQ(ERR_GET_REASON(errs.back().code), CONF_R_MODULE_INITIALIZATION_ERROR);
  }
  // A missing list of providers fails like a missing section for a single provider.
  EXPECT_EQ(run("tessrel_conf = start\n[start]\nproviders = gone\n"), -1);
  take_errors();
}

TEST_F(ConfProviders, DescriptionsAndSoftLoading) {
  EXPECT_EQ(run("tessrel_conf = start\n[start]\nproviders = provs\n"
                "[provs]\nmine = m\nempty = e\n"
                "[m]\nmodule = Varkel:modules/mine.so\nkey = value\n[e]\n"),
            1);
  EXPECT_TRUE(take_errors().empty());
  // The section has no activate entry, so the run only records a description. Creating the
  // provider by that name later picks up the recorded parameters.
  TSRL_PROVIDER* mine = tsrl_provider_new(ctx_, "mine", nullptr, nullptr, 1);
  ASSERT_NE(mine, nullptr);
  // Every entry is a parameter, the module path too.
  EXPECT_EQ(core_param(mine, "module"), "Varkel:modules/mine.so");
  EXPECT_EQ(core_param(mine, "key"), "value");
  tsrl_provider_free(mine);
  TSRL_PROVIDER* empty = tsrl_provider_new(ctx_, "empty", nullptr, nullptr, 1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(tsrl_provider_num_parameters(empty), 0) << "nothing was registered for it";
  tsrl_provider_free(empty);
}

TEST_F(ConfProviders, AProviderThatFailsToActivateDoesNotStopTheModule) {
  EXPECT_EQ(run("tessrel_conf = start\n[start]\nproviders = provs\n"
                "[provs]\nnosuch = n\nbase = b\n"
                "[n]\nactivate = 1\nsoft_load = 1\n[b]\nactivate = 1\n"),
            1);
  // "nosuch" comes first in the list, so "base" being available shows that the loop went on after
  // the failed activation. A malformed section, by contrast, ends the run with -1.
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "nosuch"), 0);
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "base"), 1);
}

TEST_F(ConfProviders, TheLibraryStepConfiguresTheGlobalDefault) {
  write_file("tessrel.cnf",
             "tessrel_conf = start\n[start]\nproviders = provs\n"
             "[provs]\nbase = b\nlegacy = l\n[b]\nactivate = 1\n[l]\nactivate = 0\n");
  // The file must be written before this call, which is given no file name and finds tessrel.cnf
  // itself. Null in the checks below means the default context, so ctx_ plays no part here.
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(nullptr, "base"), 1);
  // Naming a provider in the file is not enough; activate = 0 leaves it inactive.
  EXPECT_EQ(TSRL_PROVIDER_available(nullptr, "legacy"), 0);
  EXPECT_EQ(TSRL_PROVIDER_available(nullptr, "default"), 0)
      << "a configured activation keeps the fallback provider out";
}

}  // namespace
}  // namespace tsrl::test::conf
