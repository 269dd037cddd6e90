// The prompt layer: strings and their accessors, results and size limits, controls, user data,
// methods and the processing sequence.
#include <cstring>
#include <string>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/stack.h"
#include "ui_test_util.h"

namespace tsrl::test::ui {
namespace {

using Strings = UiTest;

TEST_F(Strings, EachKindKeepsWhatItWasGivenAndCountsUp) {
  UI* u = UI_new_method(method_);
  // The buffers for a maximum of 8 characters have 9 bytes, the last for the terminator; a boolean
  // needs one character and a terminator.
  char in[9] = {}, ver[9] = {}, yn[2] = {};
  // Adding returns the number of strings so far, starting at 1, while the result accessors below
  // take an index from 0.
  EXPECT_EQ(UI_add_input_string(u, "in", UI_INPUT_FLAG_ECHO, in, 2, 8), 1);
  EXPECT_EQ(UI_add_verify_string(u, "ver", 0, ver, 1, 8, "test"), 2);
  EXPECT_EQ(UI_add_input_boolean(u, "yn", "act", "yY", "nN", 0, yn), 3);
  EXPECT_EQ(UI_add_info_string(u, "info"), 4);
  EXPECT_EQ(UI_add_error_string(u, "err"), 5);
  EXPECT_EQ(ERR_peek_error(), 0u);

  struct Row {
    UI_string_types type;
    const char* out;
    int flags;
    const char* action;
    bool has_result;
    const char* test;
    int min, max;
  };
  // Only prompts and verify strings have a result to read back. For the other three kinds the
  // limits and the length are -1 and the result is null, even for the boolean, whose buffer was
  // given.
  const Row rows[] = {
      {UIT_PROMPT, "in", UI_INPUT_FLAG_ECHO, nullptr, true, nullptr, 2, 8},
      {UIT_VERIFY, "ver", 0, nullptr, true, "test", 1, 8},
      {UIT_BOOLEAN, "yn", 0, "act", false, nullptr, -1, -1},
      {UIT_INFO, "info", 0, nullptr, false, nullptr, -1, -1},
      {UIT_ERROR, "err", 0, nullptr, false, nullptr, -1, -1},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Reads the list inside the prompt object, because the accessors by string need the UI_STRING
    // itself.
    auto* s = static_cast<UI_STRING*>(TESSREL_sk_value(u->strings, i));
    const Row& r = rows[i];
    EXPECT_EQ(UI_get_string_type(s), r.type);
    EXPECT_STREQ(UI_get0_output_string(s), r.out);
    EXPECT_EQ(UI_get_input_flags(s), r.flags);
    EXPECT_STREQ(UI_get0_action_string(s), r.action);
    EXPECT_STREQ(UI_get0_test_string(s), r.test);
    EXPECT_EQ(UI_get_result_minsize(s), r.min);
    EXPECT_EQ(UI_get_result_maxsize(s), r.max);
    EXPECT_EQ(UI_get0_result_string(s) != nullptr, r.has_result);
    // Before an answer is set a prompt's length is 0, while -1 marks a kind that has no result.
    EXPECT_EQ(UI_get_result_string_length(s), r.has_result ? 0 : -1);
    EXPECT_EQ(UI_get0_result(u, i) != nullptr, r.has_result);
    EXPECT_EQ(UI_get_result_length(u, i), r.has_result ? 0 : -1);
  }
  UI_free(u);
}

TEST_F(Strings, DupFormsOwnCopiesAndAddFormsKeepTheCallersTexts) {
  UI* u = UI_new_method(method_);
  char prompt[] = "prompt", action[] = "act", ok[] = "y", cancel[] = "n";
  char buf[8], yn[2];
  // The dup forms copy the texts when called; the add form keeps the pointer, so its text has to
  // stay valid as long as the prompt object.
  EXPECT_EQ(UI_dup_input_string(u, prompt, 0, buf, 0, 7), 1);
  EXPECT_EQ(UI_dup_input_boolean(u, prompt, action, ok, cancel, 0, yn), 2);
  EXPECT_EQ(UI_add_info_string(u, prompt), 3);
  EXPECT_EQ(UI_dup_error_string(u, prompt), 4);
  // Overwritten in place with the same length: string 2, which was added and not copied, follows
  // the change, and the copies keep the old text.
  std::strcpy(prompt, "PROMPT");
  std::strcpy(action, "ACT");
  auto str = [&](int i) { return static_cast<UI_STRING*>(TESSREL_sk_value(u->strings, i)); };
  EXPECT_STREQ(UI_get0_output_string(str(0)), "prompt");
  EXPECT_STREQ(UI_get0_output_string(str(1)), "prompt");
  EXPECT_STREQ(UI_get0_action_string(str(1)), "act");
  EXPECT_STREQ(UI_get0_output_string(str(2)), "PROMPT");  // the caller's own text
  EXPECT_STREQ(UI_get0_output_string(str(3)), "prompt");
  UI_free(u);  // a leak of the copies would show under the sanitizers
}

TEST_F(Strings, RefusedStringsRecordTheirReason) {
  UI* u = UI_new_method(method_);
  char buf[4];
  // Each refusal below is followed by clearing the queue, because first_reason would otherwise
  // return the entry of an earlier one.
  EXPECT_LE(UI_add_input_string(u, nullptr, 0, buf, 0, 3), 0);
  EXPECT_EQ(first_reason(ERR_LIB_UI), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
  EXPECT_LE(UI_add_input_string(u, "p", 0, nullptr, 0, 3), 0);
  EXPECT_EQ(first_reason(ERR_LIB_UI), UI_R_NO_RESULT_BUFFER);
  ERR_clear_error();
  EXPECT_LE(UI_dup_verify_string(u, "p", 0, nullptr, 0, 3, "t"), 0);
  EXPECT_EQ(first_reason(ERR_LIB_UI), UI_R_NO_RESULT_BUFFER);
  ERR_clear_error();
  // The accepting set is missing here; without both sets an answer could not be told apart.
  EXPECT_LE(UI_dup_input_boolean(u, "p", "a", nullptr, "n", 0, buf), 0);
  EXPECT_EQ(first_reason(ERR_LIB_UI), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
  // A character that both accepts and cancels is reported, and the string is still added.
  EXPECT_EQ(UI_add_input_boolean(u, "p", "a", "yn", "nN", 0, buf), 1);
  EXPECT_EQ(first_reason(ERR_LIB_UI), UI_R_COMMON_OK_AND_CANCEL_CHARACTERS);
  UI_free(u);
}

TEST_F(Strings, ResultIndexOutsideTheListIsRefused) {
  UI* u = UI_new_method(method_);
  char buf[4];
  ASSERT_EQ(UI_add_input_string(u, "p", 0, buf, 0, 3), 1);
  // One string means that index 0 is the only valid one. Index 1 is already too large and -1 too
  // small, and each has its own reason.
  EXPECT_EQ(UI_get0_result(u, 1), nullptr);
  EXPECT_EQ(first_reason(ERR_LIB_UI), UI_R_INDEX_TOO_LARGE);
  ERR_clear_error();
  EXPECT_EQ(UI_get_result_length(u, -1), -1);
  EXPECT_EQ(first_reason(ERR_LIB_UI), UI_R_INDEX_TOO_SMALL);
  UI_free(u);
}

TEST_F(Strings, ConstructedPrompts) {
  // A null prompt object selects the standard wording. The caller owns the returned text and frees
  // it, as done after each check.
  char* p = UI_construct_prompt(nullptr, "pass phrase", "key.pem");
  EXPECT_STREQ(p, "Please enter pass phrase for key.pem");
  TSRL_free(p);
  // Without an object name the " for ..." part is left out.
  p = UI_construct_prompt(nullptr, "pass phrase", nullptr);
  EXPECT_STREQ(p, "Please enter pass phrase");
  TSRL_free(p);
  // The description is required: without it there is no prompt, even though a name is given.
  EXPECT_EQ(UI_construct_prompt(nullptr, nullptr, "x"), nullptr);
  // A method's own constructor builds the text.
  UI_method_set_prompt_constructor(method_, [](UI*, const char* d, const char* n) -> char* {
    // Allocated with the library's own function because the caller releases it with TSRL_free. The
    // name may be null, so it is replaced by an empty text before joining.
    return CRYPTO_strdup((std::string(d) + "?" + (n ? n : "")).c_str(), __FILE__, __LINE__);
  });
  UI* u = UI_new_method(method_);
  p = UI_construct_prompt(u, "pin", "card");
  EXPECT_STREQ(p, "pin?card");
  TSRL_free(p);
  UI_free(u);
}

using Results = UiTest;

TEST_F(Results, SizeLimitsRefuseAndMakeThePromptRedoable) {
  UI* u = UI_new_method(method_);
  char buf[9] = {};
  // Both limits are inclusive, so 4 to 8 characters are accepted.
  ASSERT_EQ(UI_add_input_string(u, "p", 0, buf, 4, 8), 1);
  auto* s = static_cast<UI_STRING*>(TESSREL_sk_value(u->strings, 0));
  struct Row {
    const char* answer;
    int result;
    int reason;
    int redoable;
  };
  // Tries both sides of each limit: 3 and 9 characters are refused, 4 and 8 accepted. The accepted
  // rows come after the refused ones, so they also show that a good answer takes the redoable mark
  // away again.
  const Row rows[] = {{"abc", -1, UI_R_RESULT_TOO_SMALL, 1},
                      {"abcdefghi", -1, UI_R_RESULT_TOO_LARGE, 1},
                      {"abcd", 0, 0, 0},
                      {"abcdefgh", 0, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer);
    ERR_clear_error();
    EXPECT_EQ(UI_set_result(u, s, r.answer), r.result);
    EXPECT_EQ(UI_ctrl(u, UI_CTRL_IS_REDOABLE, 0, nullptr, nullptr), r.redoable);
    if (r.reason) {
      EXPECT_EQ(first_reason(ERR_LIB_UI), r.reason);
      // The extra text of the error names the permitted range, so that it can be shown to the
      // user.
      EXPECT_EQ(last_error_data(), "You must type in 4 to 8 characters");
    } else {
      EXPECT_STREQ(UI_get0_result(u, 0), r.answer);
      EXPECT_EQ(UI_get_result_length(u, 0), static_cast<int>(std::strlen(r.answer)));
    }
  }
  // A length-counted result stops at its length and is terminated there.
  EXPECT_EQ(UI_set_result_ex(u, s, "wxyz-tail", 5), 0);
  EXPECT_STREQ(buf, "wxyz-");
  UI_free(u);
}

TEST_F(Results, BooleanAnswerIsTheFirstCharacterOfItsSet) {
  UI* u = UI_new_method(method_);
  // Starts with a character that is in neither set, so a call that left the buffer alone would be
  // noticed.
  char yn[2] = {'?', 0};
  ASSERT_EQ(UI_add_input_boolean(u, "q", "a", "yY", "nN", 0, yn), 1);
  auto* s = static_cast<UI_STRING*>(TESSREL_sk_value(u->strings, 0));
  // The answer is scanned from the left until a character is in one of the sets. "xxY" skips both
  // x and stores "y", the first of "yY"; "-nY" stops at the n and never gets to the Y. With no
  // match, as in "oops", the buffer is left empty.
  const std::pair<const char*, const char*> rows[] = {
      {"xxY", "y"}, {"N", "n"}, {"oops", ""}, {"-nY", "n"}, {"", ""}};
  for (const auto& [answer, stored] : rows) {
    SCOPED_TRACE(answer);
    // An answer that matches neither set is still a success, so a caller has to look at the buffer
    // to see that nothing was chosen.
    EXPECT_EQ(UI_set_result(u, s, answer), 0);
    EXPECT_STREQ(yn, stored);
  }
  UI_free(u);
}

TEST_F(Results, ControlCommands) {
  UI* u = UI_new_method(method_);
  // Setting returns the previous state: switching on gives 0, switching off gives 1, and switching
  // off again gives 0.
  EXPECT_EQ(UI_ctrl(u, UI_CTRL_PRINT_ERRORS, 1, nullptr, nullptr), 0);
  EXPECT_EQ(UI_ctrl(u, UI_CTRL_PRINT_ERRORS, 0, nullptr, nullptr), 1);
  EXPECT_EQ(UI_ctrl(u, UI_CTRL_PRINT_ERRORS, 0, nullptr, nullptr), 0);
  EXPECT_EQ(UI_ctrl(u, 99, 0, nullptr, nullptr), -1);
  EXPECT_EQ(first_reason(ERR_LIB_UI), UI_R_UNKNOWN_CONTROL_COMMAND);
  ERR_clear_error();
  // A null prompt object is reported and gives -1, the same value as an unknown command.
  EXPECT_EQ(UI_ctrl(nullptr, UI_CTRL_IS_REDOABLE, 0, nullptr, nullptr), -1);
  EXPECT_EQ(first_reason(ERR_LIB_UI), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  UI_free(u);
}

using Process = UiTest;

TEST_F(Process, ShowsEveryStringThenReadsEveryStringInOrder) {
  UI* u = scripted_ui();
  char a[16] = {}, b[16] = {}, yn[2] = {};
  // Three answers for four strings: the information string is read as well but uses none.
  script_.answers = {"first", "first", "Y"};
  UI_add_info_string(u, "hello");
  UI_add_input_string(u, "one", 0, a, 0, 15);
  // Compared with a, which is filled by the time this string is read because the reads follow the
  // order of adding.
  UI_add_verify_string(u, "again", 0, b, 0, 15, a);
  UI_add_input_boolean(u, "sure", "a", "yY", "nN", 0, yn);
  EXPECT_EQ(UI_process(u), 0);
  // There are two passes with one flush between them: all strings are written first, then all are
  // read, including the information string of type 4.
  const std::vector<std::string> want = {
      "open",   "write:4:hello", "write:1:one", "write:2:again", "write:3:sure", "flush",
      "read:4", "read:1",        "read:2",      "read:3",        "close"};
  EXPECT_EQ(script_.log, want);
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(b, "first");
  // The typed "Y" is stored as "y", the first character of the accepting set.
  EXPECT_STREQ(yn, "y");
  EXPECT_EQ(ERR_peek_error(), 0u);
  UI_free(u);
}

TEST_F(Process, FailuresNameTheirStageAndCancelsRaiseNothing) {
  struct Row {
    const char* name;
    Script script;
    int result;
    const char* state;  // null: no error entry
  };
  // Each script changes the result of the one stage in its name, apart from the last. A 0 fails
  // the stage; -1, used for flush and read, cancels the dialogue.
  Script open_fails, write_fails, flush_cancels, flush_fails, read_cancels, read_fails, close_fails,
      read_and_close_fail;
  open_fails.open = 0;
  write_fails.write = 0;
  flush_cancels.flush = -1;
  flush_fails.flush = 0;
  read_cancels.read = -1;
  read_fails.read = 0;
  close_fails.close = 0;
  // When reading and closing both fail, the error names the reading stage, the one that failed
  // first.
  read_and_close_fail.read = 0;
  read_and_close_fail.close = 0;
  const Row rows[] = {
      {"open", open_fails, -1, "while opening session"},
      {"write", write_fails, -1, "while writing strings"},
      {"flush cancels", flush_cancels, -2, nullptr},
      {"flush", flush_fails, -1, "while flushing"},
      {"read cancels", read_cancels, -2, nullptr},
      {"read", read_fails, -1, "while reading strings"},
      {"close", close_fails, -1, "while closing session"},
      {"read then close", read_and_close_fail, -1, "while reading strings"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ERR_clear_error();
    // Replacing the whole script also empties its log, so the check of the last entry sees this
    // row only.
    script_ = r.script;
    UI* u = scripted_ui();
    char buf[8];
    UI_add_input_string(u, "p", 0, buf, 0, 7);
    // A failure gives -1 and a processing error naming its stage; a cancel gives -2 and leaves the
    // queue empty.
    EXPECT_EQ(UI_process(u), r.result);
    if (r.state) {
      EXPECT_EQ(first_reason(ERR_LIB_UI), UI_R_PROCESSING_ERROR);
      EXPECT_EQ(last_error_data(), r.state);
    } else {
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
    EXPECT_EQ(script_.log.back(), "close");  // the session is closed on every path
    UI_free(u);
  }
}

TEST_F(Process, WithoutAReaderTheDialogueIsCancelled) {
  // This method has no reader, which the processing takes as a cancel and not as a failure.
  UI* u = UI_new_method(UI_null());
  char buf[8];
  UI_add_input_string(u, "p", 0, buf, 0, 7);
  EXPECT_EQ(UI_process(u), -2);
  EXPECT_EQ(ERR_peek_error(), 0u);
  UI_free(u);
}

// Every queued error line is written before the prompts, not only the oldest.
TEST_F(Process, PrintErrorsWritesEveryQueuedLine) {
  UI* u = scripted_ui();
  // Raised before the processing, which turns the queued entries into error strings when the
  // control below is on.
  ERR_raise_data(ERR_LIB_UI, UI_R_INDEX_TOO_LARGE, "one");
  ERR_raise_data(ERR_LIB_UI, UI_R_INDEX_TOO_SMALL, "two");
  ERR_raise_data(ERR_LIB_UI, UI_R_NO_RESULT_BUFFER, "three");
  UI_add_info_string(u, "hello");
  EXPECT_EQ(UI_ctrl(u, UI_CTRL_PRINT_ERRORS, 1, nullptr, nullptr), 0);
  EXPECT_EQ(UI_process(u), 0);
  std::vector<std::string> errors;
  // Error strings have type 5; the filter leaves out the other log lines, such as the information
  // string.
  for (const auto& l : script_.log)
    if (l.rfind("write:5:", 0) == 0) errors.push_back(l);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("index too large"), std::string::npos);
  // Each line ends with the data text of its entry and a newline.
  EXPECT_NE(errors[0].find(":one\n"), std::string::npos);
  EXPECT_NE(errors[1].find("index too small"), std::string::npos);
  EXPECT_NE(errors[2].find("no result buffer"), std::string::npos);
  // Entry 0 is the opening of the session, so the first error line comes right after it.
  EXPECT_EQ(script_.log[1].rfind("write:5:", 0), 0u);  // before the prompts
  // Writing the entries also takes them off the queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
  UI_free(u);
}

TEST_F(Process, AFailingErrorWriteStopsTheWalkAndKeepsTheRestQueued) {
  // Fails the very first write, which is that of the oldest queued error.
  script_.write = 0;
  UI* u = scripted_ui();
  ERR_raise(ERR_LIB_UI, UI_R_INDEX_TOO_LARGE);
  ERR_raise(ERR_LIB_UI, UI_R_INDEX_TOO_SMALL);
  UI_ctrl(u, UI_CTRL_PRINT_ERRORS, 1, nullptr, nullptr);
  UI_add_info_string(u, "x");
  EXPECT_EQ(UI_process(u), -1);
  // The first entry had left the queue before its write failed, so it is gone. The second was not
  // reached and stays, and the processing error is added behind it.
  EXPECT_EQ(next_reason(), UI_R_INDEX_TOO_SMALL);
  EXPECT_EQ(next_reason(), UI_R_PROCESSING_ERROR);
  EXPECT_EQ(ERR_get_error(), 0u);
  UI_free(u);
}

using UserData = UiTest;

TEST_F(UserData, DuplicationNeedsBothFunctionsAndTheCopyIsDestroyedWithTheObject) {
  UI* u = UI_new_method(method_);
  int value = 7;
  // The method has no duplicator yet, so copying is refused; the data could still be added as a
  // plain pointer.
  EXPECT_EQ(UI_dup_user_data(u, &value), -1);
  EXPECT_EQ(first_reason(ERR_LIB_UI), UI_R_USER_DATA_DUPLICATION_UNSUPPORTED);
  ERR_clear_error();
  UI_free(u);

  // The two functions belong together: the copy comes from the library's allocator and is released
  // with TSRL_free. A negative value makes the duplicator return null, which stands for a failed
  // copy.
  UI_method_set_data_duplicator(
      method_,
      [](UI*, void* d) -> void* {
        return *static_cast<int*>(d) < 0 ? nullptr
                                         : CRYPTO_memdup(d, sizeof(int), __FILE__, __LINE__);
      },
      [](UI*, void* d) { TSRL_free(d); });
  u = UI_new_method(method_);
  EXPECT_EQ(UI_dup_user_data(u, &value), 0);
  auto* copy = static_cast<int*>(UI_get0_user_data(u));
  ASSERT_NE(copy, nullptr);
  // A different address with the same value shows that the copy was made and the caller's variable
  // is not used.
  EXPECT_NE(copy, &value);
  EXPECT_EQ(*copy, 7);
  // A second duplicate replaces (and destroys) the first; a plain add after it returns null
  // because the previous data was a duplicate.
  EXPECT_EQ(UI_dup_user_data(u, &value), 0);
  int other = 1;
  EXPECT_EQ(UI_add_user_data(u, &other), nullptr);
  // This time the previous data was a plain pointer, which is handed back because it belongs to
  // the caller and not to the prompt object.
  EXPECT_EQ(UI_add_user_data(u, &value), &other);
  int bad = -1;
  // The value -1 makes the duplicator fail, and the failure is reported as an error of the prompt
  // layer.
  EXPECT_EQ(UI_dup_user_data(u, &bad), -1);
  EXPECT_EQ(first_reason(ERR_LIB_UI), ERR_GET_REASON(ERR_R_UI_LIB));
  EXPECT_EQ(UI_dup_user_data(u, &value), 0);
  UI_free(u);  // the sanitizers catch a copy that is not destroyed
}

using Methods = UiTest;

TEST_F(Methods, SettersAndGettersAndTheBuiltInMethods) {
  EXPECT_STREQ(UI_null()->name, "Tessrel NULL UI");
  EXPECT_EQ(UI_method_get_reader(UI_null()), nullptr);
  EXPECT_STREQ(UI_Tessrel()->name, "Varkel user interface");
  EXPECT_NE(UI_method_get_reader(UI_Tessrel()), nullptr);
  EXPECT_NE(UI_method_get_writer(UI_Tessrel()), nullptr);
  EXPECT_EQ(UI_method_get_data_duplicator(UI_Tessrel()), nullptr);
  EXPECT_EQ(UI_get_default_method(), UI_Tessrel());

  // Setters give -1 and getters give null for a missing method, and destroying or freeing null
  // does nothing.
  EXPECT_EQ(UI_method_set_reader(nullptr, nullptr), -1);
  EXPECT_EQ(UI_method_set_data_duplicator(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(UI_method_get_opener(nullptr), nullptr);
  EXPECT_EQ(UI_method_get_ex_data(nullptr, 0), nullptr);
  UI_destroy_method(nullptr);

  // Prompt objects made with UI_new() take this method until the default is set back.
  UI_set_default_method(method_);
  UI* u = UI_new();
  EXPECT_EQ(UI_get_method(u), method_);
  // Returns the method that is now in use, not the one it replaces.
  EXPECT_EQ(UI_set_method(u, UI_null()), UI_null());
  UI_free(u);
  // Null brings back the built-in method. It has to happen before the fixture's method goes away,
  // or the default would point to a method that no longer exists.
  UI_set_default_method(nullptr);
  EXPECT_EQ(UI_get_default_method(), UI_Tessrel());
  UI_free(nullptr);
}

int g_ui_news = 0;
void count_ui_new(void* parent, void*, CRYPTO_EX_DATA*, int, long argl, void* argp) {
  // Counts only calls that carry the registered arguments, the number 7 and the counter's own
  // address, so a call with other arguments leaves the counter at 0 and fails the test.
  if (parent && argl == 7 && argp == &g_ui_news) ++g_ui_news;
}

TEST_F(Methods, ApplicationDataSlots) {
  // This index belongs to the class of the methods; the one for prompt objects is requested
  // separately below, and the two are not interchangeable.
  const int idx =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_UI_METHOD, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(idx, 0);
  int v = 3;
  EXPECT_EQ(UI_method_set_ex_data(method_, idx, &v), 1);
  EXPECT_EQ(UI_method_get_ex_data(method_, idx), &v);
  // The prompt objects' own index call registers in their class: a new prompt object runs the
  // new-function with the registered arguments.
  g_ui_news = 0;
  const int uidx = UI_get_ex_new_index(7, &g_ui_news, count_ui_new, nullptr, nullptr);
  ASSERT_GE(uidx, 0);
  // Has to be made after the index is registered, since the new-function runs while the object is
  // being built.
  UI* u = UI_new_method(method_);
  EXPECT_EQ(g_ui_news, 1);
  EXPECT_EQ(UI_set_ex_data(u, uidx, &v), 1);
  EXPECT_EQ(UI_get_ex_data(u, uidx), &v);
  UI_free(u);
}

using Util = UiTest;

TEST_F(Util, ReadPwAsksOnceOrTwiceThroughTheDefaultMethod) {
  // The convenience readers make their own prompt object on the default method.
  UI_METHOD* m = UI_create_method("typing");
  // Gives "abc" for every string it is asked to read, so an entry and its repetition match.
  UI_method_set_reader(m,
                       [](UI* u, UI_STRING* s) { return UI_set_result(u, s, "abc") >= 0 ? 1 : 0; });
  UI_set_default_method(m);
  char buf[16] = {}, buff[16] = {};
  // With verifying on, the second buffer takes the repeated entry, so both hold the answer
  // afterwards.
  EXPECT_EQ(UI_UTIL_read_pw(buf, buff, sizeof buf, "pw", 1), 0);
  EXPECT_STREQ(buf, "abc");
  EXPECT_STREQ(buff, "abc");
  // A size of 0 leaves no room even for the terminator and is refused.
  EXPECT_EQ(UI_UTIL_read_pw(buf, buff, 0, "pw", 0), -1);
  // The size bounds the answer: a buffer of 3 takes at most 2 characters.
  EXPECT_EQ(UI_UTIL_read_pw(buf, nullptr, 3, "pw", 0), -1);
  EXPECT_EQ(first_reason(ERR_LIB_UI), UI_R_RESULT_TOO_LARGE);
  ERR_clear_error();

  char small[8] = {};
  EXPECT_EQ(UI_UTIL_read_pw_string(small, sizeof small, "pw", 0), 0);
  EXPECT_STREQ(small, "abc");
  UI_method_set_reader(m, nullptr);
  // Taking the reader away turns the dialogue into a cancel, which the convenience function passes
  // on as -2.
  EXPECT_EQ(UI_UTIL_read_pw_string(small, sizeof small, "pw", 1), -2);
  // The default goes back to the built-in method before m is destroyed, as otherwise it would
  // refer to a freed method.
  UI_set_default_method(nullptr);
  UI_destroy_method(m);
}

int g_pem_calls;  // the callbacks below run on the test's own thread only

TEST_F(Util, WrappedPemCallbackAnswersPromptStrings) {
  g_pem_calls = 0;
  pem_password_cb* cb = [](char* buf, int size, int rwflag, void* u) -> int {
    ++g_pem_calls;
    // The flag was fixed when the callback was wrapped; it does not come from the prompt string.
    EXPECT_EQ(rwflag, 1);
    EXPECT_LE(size, 1024);
    // The user data of the prompt object arrives as u, and here it tells the callback how to
    // behave.
    const std::string answer = static_cast<const char*>(u);
    // Claims one character more than it was offered, without writing anything.
    if (answer == "too long") return size + 1;
    if (answer == "fail") return -5;
    std::memcpy(buf, answer.data(), answer.size());
    return static_cast<int>(answer.size());
  };
  UI_METHOD* m = UI_UTIL_wrap_read_pem_callback(cb, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, "PEM password callback");
  struct Row {
    const char* answer;
    int max;
    int result;
  };
  // A negative return fails the read and gives -1. A length that is too large gives -2, whether it
  // exceeds the offered size or, as with the 6 characters of "abcdef", the prompt's maximum of 3.
  const Row rows[] = {
      {"secret", 4000, 0}, {"too long", 4000, -2}, {"fail", 50, -1}, {"abcdef", 3, -2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer);
    ERR_clear_error();
    UI* u = UI_new_method(m);
    // One byte more than the maximum, for the terminator.
    std::string buf(static_cast<size_t>(r.max) + 1, '\0');
    UI_add_user_data(u, const_cast<char*>(r.answer));
    UI_add_info_string(u, "not asked");
    UI_add_input_string(u, "pw", 0, buf.data(), 0, r.max);
    g_pem_calls = 0;
    EXPECT_EQ(UI_process(u), r.result);
    // Two strings were added but only the prompt reaches the callback; the information string is
    // passed over.
    EXPECT_EQ(g_pem_calls, 1);
    if (r.result == 0) {
      // The prompt is at index 1 because the information string was added before it.
      EXPECT_STREQ(UI_get0_result(u, 1), r.answer);
    }
    UI_free(u);
  }
  UI_destroy_method(m);
}

}  // namespace
}  // namespace tsrl::test::ui
