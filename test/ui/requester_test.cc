// The built-in requester method on the recording back end: which requesters it shows for each
// kind of string, what it stores, that it wipes the typed text, and that it runs on the data of
// the opener the task registered through.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host/fake.h"
#include "internal/err.h"
#include "ui_test_util.h"

namespace tsrl::test::ui {
namespace {

using host::fake::RequesterShown;

// Runs each test on the fixture's registered opener with a recording back end, which notes every
// requester and answers it with a preset button instead of showing it.
class Requester : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Button 1 is the accepting one (Yes or OK) and 0 the refusing one; tests that need a refusal
    // set it themselves.
    host::fake::record_requesters(1);
    ERR_clear_error();
  }
  void TearDown() override {
    // Emptied before the base class takes the opener down, as the error queue lives in that
    // opener's data.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(Requester, InformationAndErrorStringsShowMessageRequesters) {
  UI* u = UI_new();
  // No method was chosen, so UI_new() takes the default, which is the built-in requester method
  // under test.
  ASSERT_EQ(UI_get_method(u), UI_Tessrel());
  UI_add_info_string(u, "100% done");
  UI_add_error_string(u, "it broke");
  EXPECT_EQ(UI_process(u), 0);
  const auto shown = host::fake::requesters_shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Varkel caller information");
  EXPECT_EQ(shown[0].body, "100% done");  // shown as it is, not as a format
  EXPECT_EQ(shown[0].buttons, "Continue");
  EXPECT_EQ(shown[0].image, 1u);  // information
  EXPECT_EQ(shown[1].title, "Varkel caller error");
  EXPECT_EQ(shown[1].body, "it broke");
  EXPECT_EQ(shown[1].buttons, "Continue");
  EXPECT_EQ(shown[1].image, 3u);  // error
  UI_free(u);
}

TEST_F(Requester, BooleanQuestionsPickTheirButtonsAndAnswer) {
  struct Row {
    const char* ok;
    const char* cancel;
    int32_t button;
    const char* buttons;
    const char* stored;
  };
  // Yes|No appears only when the accepting set has a y and the cancelling set an n; y with x, or o
  // with n, gives OK|Cancel. What is stored is the first character of the chosen set: button 0
  // with "nN" stores "n", button 1 with "Yy" stores "Y".
  const Row rows[] = {{"Yy", "nN", 1, "Yes|No", "Y"},
                      {"Yy", "nN", 0, "Yes|No", "n"},
                      {"1", "0", 1, "OK|Cancel", "1"},
                      {"yY", "xX", 0, "OK|Cancel", "x"},
                      {"oO", "nN", 1, "OK|Cancel", "o"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ok);
    // Sets the row's button and starts a new record, on which the count of one below depends.
    host::fake::record_requesters(r.button);
    UI* u = UI_new();
    char yn[2] = {};
    UI_add_input_boolean(u, "Really?", "act", r.ok, r.cancel, 0, yn);
    EXPECT_EQ(UI_process(u), 0);
    const auto shown = host::fake::requesters_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Question");
    EXPECT_EQ(shown[0].body, "Really?");
    EXPECT_EQ(shown[0].buttons, r.buttons);
    EXPECT_EQ(shown[0].image, 4u);
    EXPECT_STREQ(yn, r.stored);
    UI_free(u);
  }
}

TEST_F(Requester, PromptStringsUseAHiddenStringRequesterUnlessEchoed) {
  // Only the echo flag makes the entry visible; the default-password flag leaves it hidden like 0.
  for (int flags : {0, UI_INPUT_FLAG_ECHO, UI_INPUT_FLAG_DEFAULT_PWD}) {
    SCOPED_TRACE(flags);
    host::fake::record_requesters(1);
    host::fake::type_into_requesters({"open sesame"});
    UI* u = UI_new();
    char buf[32] = {};
    UI_add_input_string(u, "Pass phrase:", flags, buf, 0, 31);
    EXPECT_EQ(UI_process(u), 0);
    EXPECT_STREQ(buf, "open sesame");
    const auto shown = host::fake::requesters_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].string_entry);
    EXPECT_EQ(shown[0].title, "Please enter a string");
    EXPECT_EQ(shown[0].body, "Pass phrase:");
    EXPECT_EQ(shown[0].buttons, "_OK|_Cancel");
    EXPECT_EQ(shown[0].image, 4u);
    // 8191 characters and their terminator make up the 8192-byte answer block that the tracking
    // allocator further down looks for.
    EXPECT_EQ(shown[0].max_chars, 8191u);
    EXPECT_TRUE(shown[0].allow_empty);
    EXPECT_EQ(shown[0].invisible, (flags & UI_INPUT_FLAG_ECHO) == 0);
    // The count is back at zero, so each screen lock taken for the requester was given up again.
    EXPECT_EQ(host::fake::locked_screens(), 0);
    UI_free(u);
  }
}

TEST_F(Requester, AnswersAreCutAt8191CharactersAndSizeLimitsStillApply) {
  // One answer for each prompt object below. The first prompt allows 9000 characters, so the cut
  // to 8191 comes from the requester and not from the prompt's own limit.
  host::fake::type_into_requesters({std::string(9000, 'a'), "ab"});
  UI* u = UI_new();
  std::string big(9001, '\0');
  char small[8] = {};
  UI_add_input_string(u, "big", 0, big.data(), 0, 9000);
  EXPECT_EQ(UI_process(u), 0);
  EXPECT_EQ(UI_get_result_length(u, 0), 8191);
  UI_free(u);

  u = UI_new();
  UI_add_input_string(u, "small", 0, small, 4, 7);
  // "ab" has 2 characters and the minimum is 4. The size error is queued first and the processing
  // error after it, and the prompt is marked as one that can be asked again.
  EXPECT_EQ(UI_process(u), -1);
  EXPECT_EQ(next_reason(), UI_R_RESULT_TOO_SMALL);
  EXPECT_EQ(next_reason(), UI_R_PROCESSING_ERROR);
  EXPECT_EQ(UI_ctrl(u, UI_CTRL_IS_REDOABLE, 0, nullptr, nullptr), 1);
  UI_free(u);
}

TEST_F(Requester, CancelledStringRequesterFailsTheRead) {
  host::fake::record_requesters(0);  // the Cancel button
  // Text is supplied although the button is Cancel, to show that it does not reach the result
  // buffer.
  host::fake::type_into_requesters({"typed but cancelled"});
  UI* u = UI_new();
  char buf[32] = {};
  UI_add_input_string(u, "p", 0, buf, 0, 31);
  // The Cancel button counts as a failed read and gives -1 with an error entry, not the -2 of a
  // reader that reports a cancel.
  EXPECT_EQ(UI_process(u), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), UI_R_PROCESSING_ERROR);
  EXPECT_STREQ(buf, "");
  UI_free(u);
}

TEST_F(Requester, VerifyStringsCompareWithTheirTestText) {
  for (const char* second : {"same", "other"}) {
    SCOPED_TRACE(second);
    host::fake::record_requesters(1);
    host::fake::type_into_requesters({"same", second});
    ERR_clear_error();
    UI* u = UI_new();
    char a[16] = {}, b[16] = {};
    UI_add_input_string(u, "new", 0, a, 0, 15);
    // The test text is the buffer a itself. It is still empty here and is filled when the first
    // string is read, before this one is compared with it.
    UI_add_verify_string(u, "again", 0, b, 0, 15, a);
    const bool match = std::strcmp(second, "same") == 0;
    EXPECT_EQ(UI_process(u), match ? 0 : -1);
    const auto shown = host::fake::requesters_shown();
    // A mismatch adds a third requester, the error message, after the two entries.
    ASSERT_EQ(shown.size(), match ? 2u : 3u);
    EXPECT_EQ(shown[0].title, "Please enter a string");
    EXPECT_EQ(shown[1].title, "Verifying input");
    EXPECT_EQ(shown[1].body, "again");
    if (!match) {
      EXPECT_EQ(shown[2].title, "Error");
      EXPECT_EQ(shown[2].body, "Verify error!");
      EXPECT_EQ(shown[2].buttons, "Cancel");
      EXPECT_EQ(shown[2].image, 3u);
      EXPECT_EQ(last_error_data(), "while reading strings");
    }
    UI_free(u);
  }
}

TEST_F(Requester, WithoutAStringRequesterAnErrorIsShownAndTheReadFails) {
  // Makes the back end refuse to create the string requester, so a plain error message is the only
  // thing shown.
  host::fake::fail_requester_object(true);
  UI* u = UI_new();
  char buf[8];
  UI_add_input_string(u, "p", 0, buf, 0, 7);
  EXPECT_EQ(UI_process(u), -1);
  const auto shown = host::fake::requesters_shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Varkel error");
  EXPECT_EQ(shown[0].body, "Could not open string requester!");
  EXPECT_EQ(shown[0].buttons, "Cancel");
  // The failing path has to release its screen lock too.
  EXPECT_EQ(host::fake::locked_screens(), 0);
  UI_free(u);
}

// The reader runs on the data block of the opener the task registered through: a size error
// that the reader raises lands in that opener's error queue, the processing error in the
// queue of the opener the prompt object was built on.
TEST_F(Requester, TheReaderRunsOnTheRegisteringOpenersData) {
  host::fake::type_into_requesters({"ab"});
  Opener other;
  {
    // The prompt object is built on the data of this second opener, while the task stays
    // registered through the fixture's.
    frame::DataBaseGuard on_other(other.data());
    UI* u = UI_new();
    char buf[16];
    UI_add_input_string(u, "p", 0, buf, 4, 15);
    EXPECT_EQ(UI_process(u), -1);
    EXPECT_EQ(next_reason(), UI_R_PROCESSING_ERROR);
    // The queue is empty after the processing error, so the size error did not land here.
    EXPECT_EQ(ERR_get_error(), 0u);
    UI_free(u);
    // Has to run while the guard still selects the second opener, since it is that opener's error
    // state being released.
    tsrl_err_cleanup();
  }
  // With the guard gone the fixture's opener is current again, and its queue holds the size error
  // alone.
  EXPECT_EQ(next_reason(), UI_R_RESULT_TOO_SMALL);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(Requester, AnUnregisteredTaskGetsNoDialogue) {
  // With the registration gone the method finds no opener to run on, so writing fails and nothing
  // is shown.
  ASSERT_EQ(opener().release_task(), 0u);
  UI* u = UI_new();
  UI_add_info_string(u, "x");
  EXPECT_EQ(UI_process(u), -1);
  EXPECT_EQ(last_error_data(), "while writing strings");
  EXPECT_TRUE(host::fake::requesters_shown().empty());
  UI_free(u);
  // Puts back the registration that the fixture made, as its teardown expects to find it.
  ASSERT_EQ(opener().register_task(), 0u);
}

// The tracking allocator: every block of the answer buffer's size must be all zero when freed.
struct Tracked {
  std::map<void*, size_t> sizes;
  // Counted so that a run in which no such block was freed cannot pass as a success.
  int answer_blocks_freed = 0;
  int answer_blocks_unwiped = 0;
};
Tracked* g_tracked;  // set for one test on its own thread

void* track_malloc(size_t n, const char*, int) {
  void* p = std::malloc(n);
  if (p) g_tracked->sizes[p] = n;
  return p;
}
void* track_realloc(void* p, size_t n, const char*, int) {
  // Forgotten before the call, because p may be released by it and its address used again.
  if (p) g_tracked->sizes.erase(p);
  void* q = std::realloc(p, n);
  if (q) g_tracked->sizes[q] = n;
  return q;
}
void track_free(void* p, const char*, int) {
  auto it = g_tracked->sizes.find(p);
  if (it != g_tracked->sizes.end()) {
    // This size, 8191 characters plus the terminator, is how an answer block is recognised. Blocks
    // of other sizes are not examined.
    if (it->second == 8192) {
      ++g_tracked->answer_blocks_freed;
      const auto* b = static_cast<const unsigned char*>(p);
      // The full block is checked, not just the typed part, and the first byte that is not zero
      // counts the block once.
      for (size_t i = 0; i < it->second; ++i)
        if (b[i] != 0) {
          ++g_tracked->answer_blocks_unwiped;
          break;
        }
    }
    g_tracked->sizes.erase(it);
  }
  std::free(p);
}

TEST(RequesterWipe, TheAnswerBufferIsWipedOnEveryPath) {
  Tracked tracked;
  g_tracked = &tracked;
  {
    Opener op;
    frame::DataBaseGuard guard(op.data());
    // Set before the task registers, so the allocations that follow are tracked from the start.
    ASSERT_EQ(CRYPTO_set_mem_functions(track_malloc, track_realloc, track_free), 1);
    ASSERT_EQ(op.register_task(), 0u);
    struct Row {
      int32_t button;
      const char* first;
      const char* second;
      int result;
    };
    const Row rows[] = {{1, "hunter2", "hunter2", 0},   // accepted and verified
                        {1, "hunter2", "hunter3", -1},  // verify error
                        {0, "hunter2", "", -1},         // cancelled
                        {1, "hu", "", -1}};             // too short
    int asked = 0;
    for (const Row& r : rows) {
      SCOPED_TRACE(r.first);
      // Each row sets its own button and answers, as the requesters are used up from one row to
      // the next.
      host::fake::record_requesters(r.button);
      host::fake::type_into_requesters({r.first, r.second});
      UI* u = UI_new();
      char a[16] = {}, b[16] = {};
      UI_add_input_string(u, "p", 0, a, 4, 15);
      UI_add_verify_string(u, "v", 0, b, 4, 15, a);
      EXPECT_EQ(UI_process(u), r.result);
      // Counts the string requesters opened. The accepted row and the verify error open two each;
      // the cancelled and the too-short row stop after the first. That makes 2 + 2 + 1 + 1 = 6
      // blocks.
      asked += r.result == 0 || std::strcmp(r.second, "hunter3") == 0 ? 2 : 1;
      UI_free(u);
      ERR_clear_error();
    }
    EXPECT_EQ(tracked.answer_blocks_freed, asked);
    EXPECT_EQ(tracked.answer_blocks_unwiped, 0);
    tsrl_err_cleanup();
    op.release_task();
  }
  host::fake::reset();
  // The allocator functions use this pointer unchecked, so it is reset only after the opener and
  // the back end are done.
  g_tracked = nullptr;
}

}  // namespace
}  // namespace tsrl::test::ui
