// Initialisation stages and the clean-up, with recording doubles for the later modules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cryptlib.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

// Drives the staged initialiser and the clean-up with doubles that append a name to g_log, so a
// test can compare which steps ran, how often and in what order. The fixture opens an opener and
// binds its data block before the test body starts, and the bodies then write their doubles into
// the hook tables before making the request that uses them. g_log belongs to the whole process,
// not to an opener, so stages run under two openers land in one list. SetUp empties it, and a test
// that logs during its own preparation empties it again.
std::vector<std::string> g_log;

class Init : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    opener_.emplace();
    // The guard takes the opener's data pointer, so the opener has to exist first; both releases
    // below go the other way round.
    guard_.emplace(opener_->data());
  }
  void TearDown() override {
    guard_.reset();
    opener_.reset();
  }
  // Lets a test end the opener in mid-body and then inspect g_log. TearDown afterwards resets two
  // empty optionals, which does nothing.
  void close_opener() {
    guard_.reset();
    opener_.reset();
  }
  std::optional<tsrl::test::Opener> opener_;
  std::optional<tsrl::frame::DataBaseGuard> guard_;
};

int count_ciphers() {
  g_log.push_back("ciphers");
  return 1;
}
int count_digests() {
  g_log.push_back("digests");
  return 1;
}
// Logs before it reports failure, so a stage that ran twice would show as a second "config".
int failing_config(const TESSREL_INIT_SETTINGS*) {
  g_log.push_back("config");
  return 0;
}

TEST_F(Init, StagesRunOncePerOpenerAndFormsShareTheirFlag) {
  g_init_hooks->add_all_ciphers = count_ciphers;
  g_init_hooks->add_all_digests = count_digests;
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_CIPHERS, nullptr), 1);
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_CIPHERS, nullptr), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"ciphers"}));
  // The do-nothing form of the digest stage, requested first, decides for good.
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_NO_ADD_ALL_DIGESTS, nullptr), 1);
  // Succeeds although count_digests never runs: the flag was already used up by the do-nothing
  // form.
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_DIGESTS, nullptr), 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"ciphers"}));
  // A failing stage keeps failing without running again.
  g_init_hooks->load_config = failing_config;
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr), 0);
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"ciphers", "config"}));

  // Another opener runs its own stages.
  tsrl::test::Opener other;
  {
    // While this guard lives, requests go to the second opener, whose hooks must be set
    // separately. The second "ciphers" in the log shows that the run-once flag is per opener, not
    // per process.
    tsrl::frame::DataBaseGuard guard(other.data());
    g_init_hooks->add_all_ciphers = count_ciphers;
    EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_CIPHERS, nullptr), 1);
  }
  EXPECT_EQ(g_log, (std::vector<std::string>{"ciphers", "config", "ciphers"}));
}

TEST_F(Init, ForkHandlersAreNotAvailable) {
  g_init_hooks->add_all_ciphers = count_ciphers;
  // The request is not all or nothing: it returns 0, yet the cipher stage has run. A caller that
  // gets 0 cannot assume that nothing was initialised.
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_ATFORK | TESSREL_INIT_ADD_ALL_CIPHERS, nullptr), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"ciphers"}));  // the lower stages ran first
}

TEST_F(Init, AfterCleanupEveryRequestFails) {
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr), 1);
  TESSREL_cleanup();
  // Even the base stage, which succeeded a moment ago, is refused: clean-up is final for this
  // opener.
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr), 0);
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_CIPHERS, nullptr), 0);
  TESSREL_cleanup();  // a second clean-up does nothing
}

void handler_a() { g_log.push_back("atexit a"); }
void handler_b() { g_log.push_back("atexit b"); }

void record(const char* what) { g_log.push_back(what); }
// The argument is read as C text, so whoever registers this handler must pass a terminated string.
void stop_handler(void* arg) {
  g_log.push_back(std::string("thread stop ") + static_cast<const char*>(arg));
}
void* make_drbg(TSRL_LIB_CTX*) {
  record("new drbg");
  // A made-up non-null address that marks the member as created. The doubles never dereference it.
  return reinterpret_cast<void*>(1);
}
void free_drbg(void*) { record("free drbg"); }
void* make_store(TSRL_LIB_CTX*) { return reinterpret_cast<void*>(2); }
void free_store(void*) { record("free provider store"); }

TEST_F(Init, ClosingTheOpenerCleansUpInTheSpecifiedOrder) {
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_ASYNC, nullptr), 1);
  // The member doubles go in before the default context is fetched. The two "free" entries in the
  // final log depend on both members having been created.
  g_lib_ctx_members->drbg = {make_drbg, free_drbg};
  g_lib_ctx_members->provider_store = {make_store, free_store};
  ASSERT_TRUE(TSRL_LIB_CTX_get0_global_default());
  *g_cleanup_hooks = CleanupHooks{
      [] {
        record("rand");
        // Releases the generator from inside the first hook, which is why "free drbg" directly
        // follows "rand", while the provider store goes only after the store loaders.
        tsrl_release_default_drbg_ctx();
      },
      [] { record("config modules"); },
      [] { record("engines"); },
      [] { record("store loaders"); },
      [] { record("bio"); },
      [] { record("evp names"); },
      [] { record("objects"); },
      [] { record("errors"); },
      [] { record("cmp log"); },
  };
  // Registered a then b, and expected to run b then a.
  EXPECT_EQ(TESSREL_atexit(handler_a), 1);
  EXPECT_EQ(TESSREL_atexit(handler_b), 1);
  static char kMine[] = "mine";
  ASSERT_EQ(tsrl_init_thread_start(nullptr, kMine, stop_handler), 1);
  // Drops what the preparation logged, such as "new drbg", so only clean-up steps remain to
  // compare.
  g_log.clear();
  // No explicit TESSREL_cleanup here: closing the opener has to trigger the whole sequence.
  close_opener();
  EXPECT_EQ(g_log, (std::vector<std::string>{"thread stop mine", "atexit b", "atexit a", "rand",
                                             "free drbg", "config modules", "engines",
                                             "store loaders", "free provider store", "bio",
                                             "evp names", "objects", "errors", "cmp log"}));
}

}  // namespace

namespace {

int g_depth = 0;
// The outer request enters the loader with depth 1, the inner request returns 1 at once, and that
// 1 becomes the loader's own result. If the inner request started the loader again, the recursion
// would not end.
int recursive_config(const TESSREL_INIT_SETTINGS*) {
  ++g_depth;
  // A module loaded by the configuration asks for the configuration again: counted as done.
  return TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr);
}

TEST_F(Init, ConfigurationRequestFromInsideTheLoaderIsDone) {
  g_init_hooks->load_config = recursive_config;
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr), 1);
  EXPECT_EQ(g_depth, 1);
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr), 1);
  EXPECT_EQ(g_depth, 1);
}

TEST_F(Init, AfterCleanupRequestsRecordInitFail) {
  ASSERT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CRYPTO_STRINGS, nullptr), 1);
  TESSREL_cleanup();
  // Empties the queue so that the error examined below can only come from the next request.
  ERR_clear_error();
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_ADD_ALL_DIGESTS, nullptr), 0);
  const char* func = nullptr;
  // Peeking also yields the name of the function that raised the error, which is checked below.
  unsigned long e = ERR_peek_error_func(&func);
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_CRYPTO);
  EXPECT_EQ(ERR_GET_REASON(e), ERR_R_INIT_FAIL);
  EXPECT_STREQ(func, "TESSREL_init_crypto");
}

}  // namespace

namespace {

TEST_F(Init, DoNothingFormOfTheStringStageKeepsTheStringsOut) {
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr), 1);
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CRYPTO_STRINGS, nullptr), 1);
  ERR_raise(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);  // the first error state: no loading either
  unsigned long e = ERR_get_error();
  // The numeric code survives without the strings; only the text look-ups return null.
  EXPECT_EQ(ERR_GET_REASON(e), ERR_R_MALLOC_FAILURE);
  EXPECT_EQ(ERR_reason_error_string(e), nullptr);
  EXPECT_EQ(ERR_lib_error_string(e), nullptr);
}

TEST_F(Init, TheFirstErrorLoadsTheStrings) {
  // No initialisation call comes before this one, so raising the error must itself bring the
  // strings in.
  ERR_raise(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
  unsigned long e = ERR_get_error();
  EXPECT_STREQ(ERR_reason_error_string(e), "malloc failure");
  EXPECT_STREQ(ERR_lib_error_string(e), "common libvault routines");
}

}  // namespace
