// Pass-phrase sources: fixed pass phrases, the callback kinds, prompt methods, the cache and
// the prompt-information parameter.
#include "internal/passphrase.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host/fake.h"
#include "internal/err.h"
#include "ui_test_util.h"

namespace tsrl::test::ui {
namespace {

// Each test gets its own zeroed pw_, sets a source on it with one of the setters and asks it
// through ask(). The prompt method method_, its script_ and the error helpers come from UiTest.
class Passphrase : public UiTest {
 protected:
  void TearDown() override {
    // Cleared first, while the inherited method_ and script_ that the source may have been given
    // still exist.
    tsrl_pw_clear_passphrase_data(&pw_);
    UiTest::TearDown();
  }
  // Asks the source; the answer as a string, or nullopt on failure.
  std::optional<std::string> ask(size_t size = 64, int verify = 0,
                                 const TSRL_PARAM* params = nullptr) {
    std::string buf(size, '\0');
    // Larger than any size passed here (at most 4000), so a success that leaves the length unset
    // trips the check below.
    size_t len = 12345;
    // A failure gives nullopt, which the tests keep apart from an empty pass phrase: that one is a
    // success with length 0.
    if (!tsrl_pw_get_passphrase(buf.data(), size, &len, params, verify, &pw_)) return {};
    EXPECT_LE(len, size);
    // Cut by the reported length, not at a terminator.
    return buf.substr(0, len);
  }
  TSRL_PASSPHRASE_DATA pw_{};
};

TEST_F(Passphrase, FixedPassPhrasesAreCopiedUpToTheBufferSize) {
  // A zero-length pass phrase counts as set: the source answers with an empty string and does not
  // fail.
  ASSERT_EQ(tsrl_pw_set_passphrase(&pw_, reinterpret_cast<const unsigned char*>(""), 0), 1);
  EXPECT_EQ(ask(), std::string());
  const std::string twenty = "0123456789abcdefghij";
  ASSERT_EQ(tsrl_pw_set_passphrase(&pw_, reinterpret_cast<const unsigned char*>(twenty.data()),
                                   twenty.size()),
            1);
  // Cutting is not an error: with room for 8, the 20 characters come back as "01234567" and the
  // call still succeeds.
  EXPECT_EQ(ask(8), twenty.substr(0, 8));
  EXPECT_EQ(ask(), twenty);
  EXPECT_EQ(tsrl_pw_set_passphrase(nullptr, nullptr, 0), 0);
}

TEST_F(Passphrase, SettersRefuseMissingCallbacks) {
  EXPECT_EQ(tsrl_pw_set_pem_password_cb(&pw_, nullptr, nullptr), 0);
  EXPECT_EQ(first_reason(ERR_LIB_CRYPTO), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
  EXPECT_EQ(tsrl_pw_set_tsrl_passphrase_cb(&pw_, nullptr, nullptr), 0);
  EXPECT_EQ(tsrl_pw_set_ui_method(nullptr, method_, nullptr), 0);
  // Drops what the refused setters raised, so the checks below see the errors of ask() itself.
  ERR_clear_error();
  // Nothing set: no method to ask.
  EXPECT_FALSE(ask());
  EXPECT_EQ(first_reason(ERR_LIB_CRYPTO), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(last_error_data(), "No password method specified");
}

struct CallbackLog {
  int calls = 0;
  std::string answer;
  const TSRL_PARAM* params = nullptr;
};

// Finds its log through arg, the pointer given when the callback was set. It reports the length
// through len and writes no terminator.
int library_callback(char* pass, size_t size, size_t* len, const TSRL_PARAM params[], void* arg) {
  auto* log = static_cast<CallbackLog*>(arg);
  ++log->calls;
  log->params = params;
  // An answer that does not fit is refused here, not cut. The 13 characters of "from callback"
  // would fail for a size of 4; ask(4) below works because the cache answers and this function is
  // not run.
  if (log->answer.size() > size) return 0;
  std::memcpy(pass, log->answer.data(), log->answer.size());
  *len = log->answer.size();
  return 1;
}

TEST_F(Passphrase, LibraryCallbackIsAskedAndItsAnswerCached) {
  CallbackLog log{0, "from callback", nullptr};
  ASSERT_EQ(tsrl_pw_set_tsrl_passphrase_cb(&pw_, library_callback, &log), 1);
  char info[] = "PEM";
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("info", info, 0),
                               TSRL_PARAM_construct_end()};
  EXPECT_EQ(ask(64, 0, params), "from callback");
  // Compared by address: the callback is handed the caller's own parameter array.
  EXPECT_EQ(log.params, params);
  EXPECT_EQ(ask(), "from callback");
  EXPECT_EQ(log.calls, 2);  // no caching yet

  ASSERT_EQ(tsrl_pw_enable_passphrase_caching(&pw_), 1);
  // The third call of the callback, and the one that fills the cache.
  EXPECT_EQ(ask(), "from callback");
  log.answer = "changed";
  EXPECT_EQ(ask(), "from callback");
  EXPECT_EQ(ask(4), "from");  // the cache too is cut at the buffer size
  // Two calls came before caching and one filled the cache; the two asks after it, including the
  // cut one, added none.
  EXPECT_EQ(log.calls, 3);
  tsrl_pw_clear_passphrase_cache(&pw_);
  EXPECT_EQ(ask(), "changed");  // a shorter answer reuses the cache block
  EXPECT_EQ(ask(), "changed");
  // Without this the cached "changed" would be returned and the longer answer never stored. The 37
  // characters exceed both earlier answers, of 13 and 7, so the cache has to take a larger one.
  tsrl_pw_clear_passphrase_cache(&pw_);
  log.answer = "a much longer pass phrase than before";
  EXPECT_EQ(ask(), log.answer);
  EXPECT_EQ(ask(), log.answer);
  EXPECT_EQ(log.calls, 5);
  ASSERT_EQ(tsrl_pw_disable_passphrase_caching(&pw_), 1);
  // With caching off the callback is asked again although the answer has not changed, which makes
  // the sixth call.
  EXPECT_EQ(ask(), log.answer);
  EXPECT_EQ(log.calls, 6);
}

TEST_F(Passphrase, PromptMethodIsAskedWithTheBuiltPromptAndCached) {
  script_.answers = {"typed"};
  ASSERT_EQ(tsrl_pw_set_ui_method(&pw_, method_, &script_), 1);
  ASSERT_EQ(tsrl_pw_enable_passphrase_caching(&pw_), 1);
  char info[] = "PVK";
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("info", info, 0),
                               TSRL_PARAM_construct_end()};
  EXPECT_EQ(ask(64, 0, params), "typed");
  // The number after write or read is the string's type: 1 for a prompt, 2 for a verify string.
  // The text of the "info" parameter ends the prompt after "for".
  const std::vector<std::string> want = {"open", "write:1:Please enter pass phrase for PVK",
                                         "flush", "read:1", "close"};
  EXPECT_EQ(script_.log, want);
  script_.log.clear();
  EXPECT_EQ(ask(64, 0, params), "typed");
  EXPECT_TRUE(script_.log.empty());  // answered from the cache
  tsrl_pw_clear_passphrase_cache(&pw_);
  // Verifying asks for the pass phrase twice, so the script needs two equal answers, and next goes
  // back to the first of them.
  script_.answers = {"again", "again"};
  script_.next = 0;
  // With no parameters there is no "info" text, so both prompts end after "pass phrase".
  EXPECT_EQ(ask(64, 1), "again");
  ASSERT_GE(script_.log.size(), 3u);
  EXPECT_EQ(script_.log[1], "write:1:Please enter pass phrase");
  EXPECT_EQ(script_.log[2], "write:2:Please enter pass phrase");
}

TEST_F(Passphrase, CancelledAndFailedPromptsAndBadPromptInformation) {
  ASSERT_EQ(tsrl_pw_set_ui_method(&pw_, method_, &script_), 1);
  // A reader result of -1 is a cancel and 0 is a failure; the two end in different reasons.
  script_.read = -1;
  EXPECT_FALSE(ask());
  EXPECT_EQ(first_reason(ERR_LIB_CRYPTO), ERR_GET_REASON(ERR_R_INTERRUPTED_OR_CANCELLED));
  ERR_clear_error();
  script_.read = 0;
  EXPECT_FALSE(ask());
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_CRYPTO);
  // The prompt layer queues its own processing error first, so the entry of the pass-phrase code
  // is looked up as the newest one.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_UI_LIB));
  ERR_clear_error();
  // The "info" parameter has to be a UTF-8 string; an integer under that name is refused before it
  // can reach the prompt.
  int32_t number = 5;
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_int32("info", &number),
                               TSRL_PARAM_construct_end()};
  EXPECT_FALSE(ask(64, 0, params));
  EXPECT_EQ(first_reason(ERR_LIB_CRYPTO), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(last_error_data(), "Prompt info data type incorrect");
  ERR_clear_error();
  std::string buf(8, '\0');
  // Called directly because ask() always passes a length pointer, and here it is null.
  EXPECT_EQ(tsrl_pw_get_passphrase(buf.data(), 0, nullptr, nullptr, 0, &pw_), 0);
  EXPECT_EQ(first_reason(ERR_LIB_CRYPTO), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

// The -1 defaults are values that the callback is not given in this test, so a field it left alone
// would show.
struct PemLog {
  int calls = 0;
  int rwflag = -1;
  int size = -1;
};

TEST_F(Passphrase, PemCallbackIsWrappedWithVerifyAsItsFlag) {
  PemLog log;
  ASSERT_EQ(tsrl_pw_set_pem_password_cb(
                &pw_,
                [](char* buf, int size, int rwflag, void* u) -> int {
                  auto* l = static_cast<PemLog*>(u);
                  ++l->calls;
                  l->rwflag = rwflag;
                  l->size = size;
                  // The return value alone tells how much was written: 8 bytes, with no
                  // terminator.
                  std::memcpy(buf, "pem-pass", 8);
                  return 8;
                },
                &log),
            1);
  EXPECT_EQ(ask(64, 1), "pem-pass");
  EXPECT_EQ(log.rwflag, 1);
  EXPECT_EQ(log.size, 64);
  // The callback is offered at most 1024 bytes: a size of 64 arrives as it is, 4000 arrives as
  // 1024.
  EXPECT_EQ(ask(4000, 0), "pem-pass");
  EXPECT_EQ(log.rwflag, 0);
  EXPECT_EQ(log.size, 1024);
  EXPECT_EQ(log.calls, 2);
}

TEST_F(Passphrase, AdaptersOfTheOtherCallbackShapes) {
  // Used up in order by the calls below: one for PEM, one for PVK, two for the verifying enc
  // adapter and one for dec.
  script_.answers = {"pem answer", "pvk answer", "enc", "enc", "dec"};
  ASSERT_EQ(tsrl_pw_set_ui_method(&pw_, method_, &script_), 1);
  char buf[32] = {};
  // This adapter returns the length of the answer, here the 10 characters of "pem answer"; the enc
  // and dec ones below return 1 and report it through len.
  EXPECT_EQ(tsrl_pw_pem_password(buf, sizeof buf, 0, &pw_), 10);
  EXPECT_EQ(std::string(buf, 10), "pem answer");
  EXPECT_EQ(script_.log[1], "write:1:Please enter pass phrase for PEM");
  script_.log.clear();
  EXPECT_EQ(tsrl_pw_pvk_password(buf, sizeof buf, 0, &pw_), 10);
  EXPECT_EQ(script_.log[1], "write:1:Please enter pass phrase for PVK");
  size_t len = 0;
  script_.log.clear();
  EXPECT_EQ(tsrl_pw_passphrase_callback_enc(buf, sizeof buf, &len, nullptr, &pw_), 1);
  EXPECT_EQ(std::string(buf, len), "enc");
  EXPECT_EQ(script_.log[2], "write:2:Please enter pass phrase");  // asked twice
  EXPECT_EQ(tsrl_pw_passphrase_callback_dec(buf, sizeof buf, &len, nullptr, &pw_), 1);
  EXPECT_EQ(std::string(buf, len), "dec");
  script_.read = -1;
  // A cancelled prompt comes back as -1 from the adapter.
  EXPECT_EQ(tsrl_pw_pem_password(buf, sizeof buf, 0, &pw_), -1);
}

// Every block the library frees must be free of the secret: the fixed copy, the cache and the
// prompt's answer buffers are wiped before they go.
constexpr char kSecret[] = "Zq9-secret";
std::map<void*, size_t>* g_blocks;  // set for one test on its own thread
int g_leaked_secret;

// The size is kept per block because the free hook receives only the pointer.
void* hook_malloc(size_t n, const char*, int) {
  void* p = std::malloc(n);
  if (p) (*g_blocks)[p] = n;
  return p;
}
void* hook_realloc(void* p, size_t n, const char*, int) {
  // The old entry goes before the call, since p may no longer be valid after it and its address
  // can be handed out again.
  if (p) g_blocks->erase(p);
  void* q = std::realloc(p, n);
  if (q) (*g_blocks)[q] = n;
  return q;
}
void hook_free(void* p, const char*, int) {
  auto it = g_blocks->find(p);
  if (it != g_blocks->end()) {
    // Searches the whole recorded size, so a copy at any offset counts. The terminator is left out
    // of the pattern, as a stored copy need not have one.
    if (memmem(p, it->second, kSecret, sizeof kSecret - 1) != nullptr) ++g_leaked_secret;
    g_blocks->erase(it);
  }
  std::free(p);
}

TEST(PassphraseWipe, NoFreedBlockHoldsThePassPhrase) {
  // Declared outside the inner scope so that it outlives the opener, whose destruction may still
  // run the hooks.
  std::map<void*, size_t> blocks;
  g_blocks = &blocks;
  g_leaked_secret = 0;
  {
    Opener op;
    frame::DataBaseGuard guard(op.data());
    // Installed before the task registers and before the source is filled, so the blocks they
    // allocate are in the map.
    ASSERT_EQ(CRYPTO_set_mem_functions(hook_malloc, hook_realloc, hook_free), 1);
    ASSERT_EQ(op.register_task(), 0u);
    UI_METHOD* m = scripted_method();
    Script script;
    script.answers = {kSecret, kSecret, kSecret};
    TSRL_PASSPHRASE_DATA pw{};
    ASSERT_EQ(tsrl_pw_set_ui_method(&pw, m, &script), 1);
    ASSERT_EQ(tsrl_pw_enable_passphrase_caching(&pw), 1);
    char buf[64];
    size_t len = 0;
    // Verifying uses two of the three scripted answers, the cached call none, and the call after
    // the cache is cleared takes the third.
    ASSERT_EQ(tsrl_pw_get_passphrase(buf, sizeof buf, &len, nullptr, 1, &pw), 1);
    ASSERT_EQ(std::string(buf, len), kSecret);
    ASSERT_EQ(tsrl_pw_get_passphrase(buf, sizeof buf, &len, nullptr, 0, &pw), 1);  // cached
    tsrl_pw_clear_passphrase_cache(&pw);
    ASSERT_EQ(tsrl_pw_get_passphrase(buf, sizeof buf, &len, nullptr, 0, &pw), 1);
    EXPECT_EQ(std::string(buf, len), kSecret);
    // Replaces the prompt method by a fixed copy, so clearing the data next frees a block of that
    // kind as well.
    ASSERT_EQ(tsrl_pw_set_passphrase(&pw, reinterpret_cast<const unsigned char*>(kSecret),
                                     sizeof kSecret - 1),
              1);
    tsrl_pw_clear_passphrase_data(&pw);
    UI_destroy_method(m);
    ERR_clear_error();
    tsrl_err_cleanup();
    op.release_task();
  }
  EXPECT_EQ(g_leaked_secret, 0);
  host::fake::reset();
  // Dropped last, because the hooks use the pointer without checking it.
  g_blocks = nullptr;
}

}  // namespace
}  // namespace tsrl::test::ui
