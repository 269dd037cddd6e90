// Prompt objects: the strings to show and to ask, the method table that talks to the user, and
// the processing sequence that drives a method through one dialogue.
#include <cstring>

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/ui.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

using tsrl::ui::kFlagPrintErrors;
using tsrl::ui::kFlagRedoable;
using tsrl::ui::kFlagUserDataDup;
using tsrl::ui::kStringOwned;

// Every function null: processing with it cancels at the first read.
constexpr UI_METHOD kNullMethod = {"Tessrel NULL UI", nullptr, nullptr, nullptr, nullptr,
                                   nullptr,           nullptr, nullptr, nullptr, {}};

// The owned flag covers the prompt and, for a boolean string, its three extra texts; boolean_data
// is read only for that type because other kinds fill string_data. The result and test buffers
// belong to the caller whatever the flag says, so they are not released here.
void free_string(UI_STRING* uis) {
  if (uis->flags & kStringOwned) {
    TSRL_free(const_cast<char*>(uis->out_string));
    if (uis->type == UIT_BOOLEAN) {
      TSRL_free(const_cast<char*>(uis->_.boolean_data.action_desc));
      TSRL_free(const_cast<char*>(uis->_.boolean_data.ok_chars));
      TSRL_free(const_cast<char*>(uis->_.boolean_data.cancel_chars));
    }
  }
  TSRL_free(uis);
}

// Adapter with the void pointer signature that TESSREL_sk_pop_free expects from its element
// destructor.
void free_string_void(void* p) { free_string(static_cast<UI_STRING*>(p)); }

// A zeroed string of the given kind, or null with the error recorded (an owned prompt is then
// freed).
UI_STRING* general_allocate(const char* prompt, int owned, UI_string_types type, int input_flags,
                            char* result_buf) {
  // A null prompt leaves nothing to release, so this path returns before the shared failure exit
  // below.
  if (prompt == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  UI_STRING* uis = nullptr;
  // Kinds that collect an answer need somewhere to put it. Info and error strings pass a null
  // buffer and go straight to the allocation.
  if ((type == UIT_PROMPT || type == UIT_VERIFY || type == UIT_BOOLEAN) && result_buf == nullptr)
    ERR_raise(ERR_LIB_UI, UI_R_NO_RESULT_BUFFER);
  else
    uis = static_cast<UI_STRING*>(TSRL_zalloc(sizeof(UI_STRING)));
  // Both a missing result buffer and a failed allocation arrive here with uis still null, so an
  // owned prompt is freed in one place.
  if (uis == nullptr) {
    if (owned) TSRL_free(const_cast<char*>(prompt));
    return nullptr;
  }
  uis->out_string = prompt;
  // Ownership is recorded once per string, so all its texts must be either borrowed or heap
  // copies; a mixture cannot be expressed.
  uis->flags = owned ? kStringOwned : 0;
  uis->input_flags = input_flags;
  uis->type = type;
  uis->result_buf = result_buf;
  return uis;
}

// Pushes the string; the count of strings, or -1 (the string freed).
int push_string(UI* ui, UI_STRING* uis) {
  // Checked last, so that the string and a copied prompt are released with it.
  if (ui == nullptr) {
    free_string(uis);
    return TSRL_FAIL(-1, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  }
  // The stack is created with the first string, so a prompt object without strings keeps a null
  // pointer here.
  if (ui->strings == nullptr) ui->strings = TESSREL_sk_new_null();
  if (ui->strings == nullptr) {
    free_string(uis);
    return -1;
  }
  const int n = TESSREL_sk_push(ui->strings, uis);
  // A successful push yields the new count, which is at least 1. The first string added thus
  // returns 1, while UI_get0_result and UI_get_result_length address it as index 0.
  if (n <= 0) {
    free_string(uis);
    return -1;
  }
  return n;
}

// Takes over an owned prompt in every outcome: general_allocate frees it on failure, and
// push_string frees it with the string. Callers that pass a copy must not free it after this call,
// even when the result is -1.
int general_allocate_string(UI* ui, const char* prompt, int owned, UI_string_types type,
                            int input_flags, char* result_buf, int minsize, int maxsize,
                            const char* test_buf) {
  UI_STRING* uis = general_allocate(prompt, owned, type, input_flags, result_buf);
  if (uis == nullptr) return -1;
  uis->_.string_data.result_minsize = minsize;
  uis->_.string_data.result_maxsize = maxsize;
  uis->_.string_data.test_buf = test_buf;
  return push_string(ui, uis);
}

// Owned texts are freed when the string is not made.
int general_allocate_boolean(UI* ui, const char* prompt, const char* action_desc,
                             const char* ok_chars, const char* cancel_chars, int owned,
                             UI_string_types type, int input_flags, char* result_buf) {
  // The prompt is left out on purpose, because general_allocate already frees an owned prompt when
  // it fails. Adding it here would free it twice on that path.
  auto drop_owned = [&] {
    if (!owned) return;
    TSRL_free(const_cast<char*>(action_desc));
    TSRL_free(const_cast<char*>(ok_chars));
    TSRL_free(const_cast<char*>(cancel_chars));
  };
  // Both character sets are walked or searched below and again in UI_set_result_ex, so neither may
  // be null. A null action_desc is accepted. This exit comes before general_allocate has run,
  // which is why the prompt is freed by hand.
  if (ok_chars == nullptr || cancel_chars == nullptr) {
    drop_owned();
    if (owned) TSRL_free(const_cast<char*>(prompt));
    return TSRL_FAIL(-1, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  }
  // A character that both accepts and cancels is reported; the string is still added.
  for (const char* p = ok_chars; *p; ++p)
    if (std::strchr(cancel_chars, *p) != nullptr)
      ERR_raise(ERR_LIB_UI, UI_R_COMMON_OK_AND_CANCEL_CHARACTERS);
  UI_STRING* uis = general_allocate(prompt, owned, type, input_flags, result_buf);
  if (uis == nullptr) {
    drop_owned();
    return -1;
  }
  // The texts are attached before the push, so that a failing push_string releases them through
  // free_string along with the prompt.
  uis->_.boolean_data.action_desc = action_desc;
  uis->_.boolean_data.ok_chars = ok_chars;
  uis->_.boolean_data.cancel_chars = cancel_chars;
  return push_string(ui, uis);
}

// Looks up a string by zero-based index. The separate flag tells callers whether the lookup
// failed, so they can choose their own failure value, null or -1.
UI_STRING* string_at(UI* ui, int i, bool* bad) {
  *bad = true;
  if (ui == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  if (i < 0) return TSRL_FAIL(nullptr, ERR_LIB_UI, UI_R_INDEX_TOO_SMALL);
  if (i >= TESSREL_sk_num(ui->strings)) return TSRL_FAIL(nullptr, ERR_LIB_UI, UI_R_INDEX_TOO_LARGE);
  *bad = false;
  return static_cast<UI_STRING*>(TESSREL_sk_value(ui->strings, i));
}

// Decides which strings the result getters answer for. A boolean string also writes to its result
// buffer, but the getters report null or -1 for it, so its answer has to be read from the buffer
// that was supplied when it was added.
bool has_result(const UI_STRING* uis) { return uis->type == UIT_PROMPT || uis->type == UIT_VERIFY; }

// Writes one queued error line as a temporary error string. The walk over the error queue goes
// on while lines are written, so every queued line reaches the user.
int print_error(const char* str, size_t /*len*/, void* u) {
  UI* ui = static_cast<UI*>(u);
  // The string lives on the stack and is zeroed, so no ownership flag is set. It is valid only
  // during the call, and the writer must not keep its address.
  UI_STRING uis{};
  uis.type = UIT_ERROR;
  uis.out_string = str;
  // The writer is called without a null test, because UI_process starts the walk over the error
  // queue only when the method has one.
  if (tsrl::bridge::call(ui->meth->ui_write_string, ui, &uis) <= 0) return -1;
  return 1;
}

}  // namespace

extern "C" {

UI* UI_new() { return UI_new_method(nullptr); }

// Builds a prompt object around the given method, falling back to the default method and then to
// the null method, so that ui->meth is set before any other function uses it. The method is
// referenced, not copied, and must outlive the object.
UI* UI_new_method(const UI_METHOD* method) {
  auto* ui = static_cast<UI*>(TSRL_zalloc(sizeof(UI)));
  if (ui == nullptr) return nullptr;
  ui->lock = CRYPTO_THREAD_lock_new();
  if (ui->lock == nullptr) {
    ERR_raise(ERR_LIB_UI, ERR_R_CRYPTO_LIB);
    // Only the bare structure exists at this point, so it is freed directly rather than through
    // UI_free, which would also tear down the application data and the lock.
    TSRL_free(ui);
    return nullptr;
  }
  if (method == nullptr) method = UI_get_default_method();
  if (method == nullptr) method = UI_null();
  ui->meth = method;
  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_UI, ui, &ui->ex_data)) {
    // The structure was zeroed, so there are no strings and no duplicated user data, and UI_free
    // only has the basic parts to release.
    UI_free(ui);
    return nullptr;
  }
  return ui;
}

void UI_free(UI* ui) {
  if (ui == nullptr) return;
  // Duplicated user data is destroyed first, while the object and its method are still intact for
  // the callback. Data attached with UI_add_user_data carries no flag and stays with the caller.
  if ((ui->flags & kFlagUserDataDup) && ui->meth->ui_destroy_data)
    tsrl::bridge::call(ui->meth->ui_destroy_data, ui, ui->user_data);
  TESSREL_sk_pop_free(ui->strings, free_string_void);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_UI, ui, &ui->ex_data);
  CRYPTO_THREAD_lock_free(ui->lock);
  TSRL_free(ui);
}

// The prompt is borrowed, so it must stay valid until the object is freed. The result buffer needs
// maxsize + 1 bytes, because a terminator is written after the longest accepted answer.
int UI_add_input_string(UI* ui, const char* prompt, int flags, char* result_buf, int minsize,
                        int maxsize) {
  return general_allocate_string(ui, prompt, 0, UIT_PROMPT, flags, result_buf, minsize, maxsize,
                                 nullptr);
}

int UI_dup_input_string(UI* ui, const char* prompt, int flags, char* result_buf, int minsize,
                        int maxsize) {
  char* copy = nullptr;
  // A null prompt is passed on uncopied, so that general_allocate records the error for it, as it
  // does for the functions that borrow.
  if (prompt != nullptr && (copy = TSRL_strdup(prompt)) == nullptr) return 0;
  return general_allocate_string(ui, copy, 1, UIT_PROMPT, flags, result_buf, minsize, maxsize,
                                 nullptr);
}

// test_buf is only stored and handed back by UI_get0_test_string. UI_set_result_ex does not
// compare the answer with it, so the comparison is up to the method's reader.
int UI_add_verify_string(UI* ui, const char* prompt, int flags, char* result_buf, int minsize,
                         int maxsize, const char* test_buf) {
  return general_allocate_string(ui, prompt, 0, UIT_VERIFY, flags, result_buf, minsize, maxsize,
                                 test_buf);
}

int UI_dup_verify_string(UI* ui, const char* prompt, int flags, char* result_buf, int minsize,
                         int maxsize, const char* test_buf) {
  char* copy = nullptr;
  if (prompt != nullptr && (copy = TSRL_strdup(prompt)) == nullptr) return -1;
  return general_allocate_string(ui, copy, 1, UIT_VERIFY, flags, result_buf, minsize, maxsize,
                                 test_buf);
}

int UI_add_input_boolean(UI* ui, const char* prompt, const char* action_desc, const char* ok_chars,
                         const char* cancel_chars, int flags, char* result_buf) {
  return general_allocate_boolean(ui, prompt, action_desc, ok_chars, cancel_chars, 0, UIT_BOOLEAN,
                                  flags, result_buf);
}

int UI_dup_input_boolean(UI* ui, const char* prompt, const char* action_desc, const char* ok_chars,
                         const char* cancel_chars, int flags, char* result_buf) {
  // Starting with null entries lets the failure loop free the whole array. If the third copy
  // fails, entries 0 and 1 hold texts and entries 2 and 3 are still null.
  char* texts[4] = {};
  const char* from[4] = {prompt, action_desc, ok_chars, cancel_chars};
  for (int i = 0; i < 4; ++i) {
    if (from[i] == nullptr) continue;
    texts[i] = TSRL_strdup(from[i]);
    if (texts[i] == nullptr) {
      for (char* t : texts) TSRL_free(t);
      return -1;
    }
  }
  // The four copies change hands here, whatever the result. Null inputs were kept null and are
  // judged by general_allocate_boolean.
  return general_allocate_boolean(ui, texts[0], texts[1], texts[2], texts[3], 1, UIT_BOOLEAN, flags,
                                  result_buf);
}

// Informational strings have no result buffer and zero size limits. UI_process still offers them
// to the reader, so a reader has to return a positive value for them.
int UI_add_info_string(UI* ui, const char* text) {
  return general_allocate_string(ui, text, 0, UIT_INFO, 0, nullptr, 0, 0, nullptr);
}

int UI_dup_info_string(UI* ui, const char* text) {
  char* copy = nullptr;
  if (text != nullptr && (copy = TSRL_strdup(text)) == nullptr) return -1;
  return general_allocate_string(ui, copy, 1, UIT_INFO, 0, nullptr, 0, 0, nullptr);
}

int UI_add_error_string(UI* ui, const char* text) {
  return general_allocate_string(ui, text, 0, UIT_ERROR, 0, nullptr, 0, 0, nullptr);
}

int UI_dup_error_string(UI* ui, const char* text) {
  char* copy = nullptr;
  if (text != nullptr && (copy = TSRL_strdup(text)) == nullptr) return -1;
  return general_allocate_string(ui, copy, 1, UIT_ERROR, 0, nullptr, 0, 0, nullptr);
}

// A constructor in the method takes over completely, and its result is returned as it is, null
// included. Otherwise the text is built on the heap and belongs to the caller.
char* UI_construct_prompt(UI* ui, const char* object_desc, const char* object_name) {
  if (ui != nullptr && ui->meth != nullptr && ui->meth->ui_construct_prompt != nullptr)
    return tsrl::bridge::call(ui->meth->ui_construct_prompt, ui, object_desc, object_name);
  if (object_desc == nullptr) return nullptr;
  constexpr char kStart[] = "Please enter ";
  constexpr char kFor[] = " for ";
  // Each sizeof counts a terminator, hence the - 1; the final + 1 is the single terminator of the
  // result. For "pass phrase" and "key.pem" this gives 13 + 11 + 1 = 25, then 5 + 7 more, so 37
  // bytes for 36 characters.
  size_t len = sizeof(kStart) - 1 + std::strlen(object_desc) + 1;
  if (object_name != nullptr) len += sizeof(kFor) - 1 + std::strlen(object_name);
  auto* prompt = static_cast<char*>(TSRL_malloc(len));
  if (prompt == nullptr) return nullptr;
  TESSREL_strlcpy(prompt, kStart, len);
  TESSREL_strlcat(prompt, object_desc, len);
  if (object_name != nullptr) {
    TESSREL_strlcat(prompt, kFor, len);
    TESSREL_strlcat(prompt, object_name, len);
  }
  return prompt;
}

// Replaces the user data and returns the previous pointer, so that the caller can release what it
// owns. Null comes back when the previous data was a duplicate, since that has been destroyed
// here.
void* UI_add_user_data(UI* ui, void* user_data) {
  if (ui == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  void* old = ui->user_data;
  if ((ui->flags & kFlagUserDataDup) && ui->meth->ui_destroy_data) {
    tsrl::bridge::call(ui->meth->ui_destroy_data, ui, old);
    old = nullptr;
  }
  ui->user_data = user_data;
  // The new pointer is borrowed. Leaving the flag set would make UI_free destroy data that belongs
  // to the caller.
  ui->flags &= ~kFlagUserDataDup;
  return old;
}

int UI_dup_user_data(UI* ui, void* user_data) {
  if (ui == nullptr) return TSRL_FAIL(-1, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  // Both functions are required up front, because a duplicate that cannot be destroyed would have
  // no way of being released.
  if (ui->meth->ui_duplicate_data == nullptr || ui->meth->ui_destroy_data == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_UI, UI_R_USER_DATA_DUPLICATION_UNSUPPORTED);
  // The duplicate is made before the old data is touched, so a failure leaves the object as it
  // was.
  void* dup = tsrl::bridge::call(ui->meth->ui_duplicate_data, ui, user_data);
  if (dup == nullptr) return TSRL_FAIL(-1, ERR_LIB_UI, ERR_R_UI_LIB);
  (void)UI_add_user_data(ui, dup);
  // This has to follow UI_add_user_data, which clears the flag while it installs the new pointer.
  ui->flags |= kFlagUserDataDup;
  return 0;
}

void* UI_get0_user_data(UI* ui) {
  return ui == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER)
                       : ui->user_data;
}

const char* UI_get0_result(UI* ui, int i) {
  bool bad;
  UI_STRING* uis = string_at(ui, i, &bad);
  return bad ? nullptr : UI_get0_result_string(uis);
}

int UI_get_result_length(UI* ui, int i) {
  bool bad;
  UI_STRING* uis = string_at(ui, i, &bad);
  return bad ? -1 : UI_get_result_string_length(uis);
}

// Runs one dialogue: open, write all strings, flush, read all strings, close. Returns 0 on
// success, -1 on failure with an error that names the step, and -2 on cancellation, which records
// no such error.
int UI_process(UI* ui) {
  if (ui == nullptr) return TSRL_FAIL(-1, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  const UI_METHOD* m = ui->meth;
  const char* state = nullptr;
  int ok = 0;
  // The count is taken before any callback runs, so strings that a callback adds are not processed
  // in this round.
  const int n = TESSREL_sk_num(ui->strings);
  // Clearing the redoable flag tells a caller that retries on UI_CTRL_IS_REDOABLE that a cancelled
  // dialogue is not to be repeated.
  auto cancelled = [&] {
    ui->flags &= ~kFlagRedoable;
    ok = -2;
    state = "processing";
  };
  // The steps sit in a lambda so that each early return still reaches the closing step below. The
  // closer therefore also runs after the opener has failed and must cope with that.
  [&] {
    if (m->ui_open_session && tsrl::bridge::call(m->ui_open_session, ui) <= 0) {
      state = "opening session";
      ok = -1;
      return;
    }
    // Queued errors are shown before the prompts; without a writer they stay queued.
    if ((ui->flags & kFlagPrintErrors) && m->ui_write_string) ERR_print_errors_cb(print_error, ui);
    // Every string is written before the first one is read, so a method that wants to show each
    // prompt just before its answer has to do so in its reader.
    for (int i = 0; i < n; ++i) {
      auto* uis = static_cast<UI_STRING*>(TESSREL_sk_value(ui->strings, i));
      if (m->ui_write_string && tsrl::bridge::call(m->ui_write_string, ui, uis) <= 0) {
        state = "writing strings";
        ok = -1;
        return;
      }
    }
    if (m->ui_flush) {
      const int r = tsrl::bridge::call(m->ui_flush, ui);
      // For the flusher and the reader, -1 means cancelled, while 0 and other negative values mean
      // failure. The opener and the writer have no such distinction: for them any value that is
      // not positive is a failure.
      if (r == -1) {
        cancelled();
        return;
      }
      if (r <= 0) {
        state = "flushing";
        ok = -1;
        return;
      }
    }
    for (int i = 0; i < n; ++i) {
      // The test is inside the loop, so a missing reader cancels only when there is at least one
      // string to process.
      if (m->ui_read_string == nullptr) {
        cancelled();
        return;
      }
      auto* uis = static_cast<UI_STRING*>(TESSREL_sk_value(ui->strings, i));
      const int r = tsrl::bridge::call(m->ui_read_string, ui, uis);
      if (r == -1) {
        cancelled();
        return;
      }
      // Any other result that is not positive (a wrapped callback's own negative failure
      // value among them) is a failed read, not an answer.
      if (r <= 0) {
        state = "reading strings";
        ok = -1;
        return;
      }
    }
    ok = 0;
  }();
  // A failing closer turns any earlier outcome into -1, even a cancellation. The step noted first
  // is kept for the message, as it is nearer to the cause.
  if (m->ui_close_session && tsrl::bridge::call(m->ui_close_session, ui) <= 0) {
    if (state == nullptr) state = "closing session";
    ok = -1;
  }
  // Every path that sets ok to -1 has also set state, so the format argument is not null here.
  if (ok == -1) ERR_raise_data(ERR_LIB_UI, UI_R_PROCESSING_ERROR, "while %s", state);
  return ok;
}

// Setting the print flag returns its previous value as 0 or 1, so a caller can restore it later.
// UI_CTRL_IS_REDOABLE reports whether the last answer was refused for its length alone.
int UI_ctrl(UI* ui, int cmd, long i, void* /*p*/, void (* /*f*/)(void)) {
  if (ui == nullptr) return TSRL_FAIL(-1, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  switch (cmd) {
    case UI_CTRL_PRINT_ERRORS: {
      const int save = (ui->flags & kFlagPrintErrors) != 0;
      if (i)
        ui->flags |= kFlagPrintErrors;
      else
        ui->flags &= ~kFlagPrintErrors;
      return save;
    }
    case UI_CTRL_IS_REDOABLE:
      return (ui->flags & kFlagRedoable) != 0;
    default:
      return TSRL_FAIL(-1, ERR_LIB_UI, UI_R_UNKNOWN_CONTROL_COMMAND);
  }
}

int UI_set_ex_data(UI* r, int idx, void* arg) {
  if (r == nullptr) return TSRL_FAIL(0, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  return CRYPTO_set_ex_data(&r->ex_data, idx, arg);
}
void* UI_get_ex_data(const UI* r, int idx) {
  if (r == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  return CRYPTO_get_ex_data(&r->ex_data, idx);
}

const UI_METHOD* UI_get_method(UI* ui) {
  return ui == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER) : ui->meth;
}
// Stores the pointer without a copy or a null test. UI_process and the user data functions
// dereference it, so it must be non-null and remain valid while the object uses it.
const UI_METHOD* UI_set_method(UI* ui, const UI_METHOD* meth) {
  if (ui == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  ui->meth = meth;
  return ui->meth;
}

// The table starts zeroed, so every callback is absent until a setter installs it. The name is
// copied because UI_destroy_method frees it.
UI_METHOD* UI_create_method(const char* name) {
  auto* m = static_cast<UI_METHOD*>(TSRL_zalloc(sizeof(UI_METHOD)));
  if (m == nullptr) return nullptr;
  char* copy = name ? TSRL_strdup(name) : nullptr;
  if (name != nullptr && copy == nullptr) {
    TSRL_free(m);
    return nullptr;
  }
  m->name = copy;
  if (!CRYPTO_new_ex_data(CRYPTO_EX_INDEX_UI_METHOD, m, &m->ex_data)) {
    ERR_raise(ERR_LIB_UI, ERR_R_CRYPTO_LIB);
    // The application data was not set up, so the two allocations are freed by hand instead of
    // through UI_destroy_method.
    TSRL_free(copy);
    TSRL_free(m);
    return nullptr;
  }
  return m;
}

// Meant only for methods from UI_create_method: the table returned by UI_null is a static constant
// with a literal name, and neither can be freed. Application data goes first, so its free
// callbacks run while the method still exists.
void UI_destroy_method(UI_METHOD* m) {
  if (m == nullptr) return;
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_UI_METHOD, m, &m->ex_data);
  TSRL_free(const_cast<char*>(m->name));
  TSRL_free(m);
}

// The setters return 0, or -1 for a null method, and record no error. A null function is allowed
// and removes the step; UI_process skips a missing opener, writer, flusher or closer, but treats a
// missing reader as cancellation.
int UI_method_set_opener(UI_METHOD* m, int (*f)(UI*)) {
  if (m == nullptr) return -1;
  m->ui_open_session = f;
  return 0;
}
int UI_method_set_writer(UI_METHOD* m, int (*f)(UI*, UI_STRING*)) {
  if (m == nullptr) return -1;
  m->ui_write_string = f;
  return 0;
}
int UI_method_set_flusher(UI_METHOD* m, int (*f)(UI*)) {
  if (m == nullptr) return -1;
  m->ui_flush = f;
  return 0;
}
int UI_method_set_reader(UI_METHOD* m, int (*f)(UI*, UI_STRING*)) {
  if (m == nullptr) return -1;
  m->ui_read_string = f;
  return 0;
}
int UI_method_set_closer(UI_METHOD* m, int (*f)(UI*)) {
  if (m == nullptr) return -1;
  m->ui_close_session = f;
  return 0;
}
// The pair is set together because UI_dup_user_data refuses to work unless both are present.
int UI_method_set_data_duplicator(UI_METHOD* m, void* (*dup)(UI*, void*),
                                  void (*destroy)(UI*, void*)) {
  if (m == nullptr) return -1;
  m->ui_duplicate_data = dup;
  m->ui_destroy_data = destroy;
  return 0;
}
int UI_method_set_prompt_constructor(UI_METHOD* m, char* (*f)(UI*, const char*, const char*)) {
  if (m == nullptr) return -1;
  m->ui_construct_prompt = f;
  return 0;
}
// Mixed return values: -1 for a null method, otherwise the result of CRYPTO_set_ex_data, which
// UI_UTIL_wrap_read_pem_callback takes as failure when it is zero.
int UI_method_set_ex_data(UI_METHOD* m, int idx, void* data) {
  if (m == nullptr) return -1;
  return CRYPTO_set_ex_data(&m->ex_data, idx, data);
}

// The getters are functions that return a function pointer, null when the method is null or the
// step is not set.
int (*UI_method_get_opener(const UI_METHOD* m))(UI*) { return m ? m->ui_open_session : nullptr; }
int (*UI_method_get_writer(const UI_METHOD* m))(UI*, UI_STRING*) {
  return m ? m->ui_write_string : nullptr;
}
int (*UI_method_get_flusher(const UI_METHOD* m))(UI*) { return m ? m->ui_flush : nullptr; }
int (*UI_method_get_reader(const UI_METHOD* m))(UI*, UI_STRING*) {
  return m ? m->ui_read_string : nullptr;
}
int (*UI_method_get_closer(const UI_METHOD* m))(UI*) { return m ? m->ui_close_session : nullptr; }
char* (*UI_method_get_prompt_constructor(const UI_METHOD* m))(UI*, const char*, const char*) {
  return m ? m->ui_construct_prompt : nullptr;
}
void* (*UI_method_get_data_duplicator(const UI_METHOD* m))(UI*, void*) {
  return m ? m->ui_duplicate_data : nullptr;
}
void (*UI_method_get_data_destructor(const UI_METHOD* m))(UI*, void*) {
  return m ? m->ui_destroy_data : nullptr;
}
const void* UI_method_get_ex_data(const UI_METHOD* m, int idx) {
  return m ? CRYPTO_get_ex_data(&m->ex_data, idx) : nullptr;
}

enum UI_string_types UI_get_string_type(UI_STRING* uis) {
  return static_cast<UI_string_types>(uis->type);
}
int UI_get_input_flags(UI_STRING* uis) { return uis->input_flags; }
const char* UI_get0_output_string(UI_STRING* uis) { return uis->out_string; }
const char* UI_get0_action_string(UI_STRING* uis) {
  return uis->type == UIT_BOOLEAN ? uis->_.boolean_data.action_desc : nullptr;
}
const char* UI_get0_result_string(UI_STRING* uis) {
  return has_result(uis) ? uis->result_buf : nullptr;
}
// The length is 0 until an answer has been stored, because the string was allocated zeroed.
int UI_get_result_string_length(UI_STRING* uis) { return has_result(uis) ? uis->result_len : -1; }
const char* UI_get0_test_string(UI_STRING* uis) {
  return uis->type == UIT_VERIFY ? uis->_.string_data.test_buf : nullptr;
}
int UI_get_result_minsize(UI_STRING* uis) {
  return has_result(uis) ? uis->_.string_data.result_minsize : -1;
}
int UI_get_result_maxsize(UI_STRING* uis) {
  return has_result(uis) ? uis->_.string_data.result_maxsize : -1;
}

int UI_set_result(UI* ui, UI_STRING* uis, const char* result) {
  if (result == nullptr) return TSRL_FAIL(-1, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  return UI_set_result_ex(ui, uis, result, static_cast<int>(std::strlen(result)));
}

// Called by a method's reader to store an answer. For prompts, len counts the bytes to copy; for
// booleans, len is ignored and the scan runs to the terminator, so result must be NUL-terminated.
int UI_set_result_ex(UI* ui, UI_STRING* uis, const char* result, int len) {
  if (ui == nullptr || uis == nullptr || result == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_UI, ERR_R_PASSED_NULL_PARAMETER);
  // Cleared on every attempt and set again only for a length outside the limits, so the flag
  // describes the latest answer alone.
  ui->flags &= ~kFlagRedoable;
  switch (uis->type) {
    case UIT_PROMPT:
    case UIT_VERIFY: {
      const int lo = uis->_.string_data.result_minsize;
      const int hi = uis->_.string_data.result_maxsize;
      // Both limits are inclusive. With 4 and 8, answers of 4 and 8 bytes pass, 3 is reported as
      // too small and 9 as too large. The result buffer is untouched by a refused answer.
      if (len < lo || len > hi) {
        ui->flags |= kFlagRedoable;
        return TSRL_FAIL_DATA(-1, ERR_LIB_UI,
                              len < lo ? UI_R_RESULT_TOO_SMALL : UI_R_RESULT_TOO_LARGE,
                              "You must type in %d to %d characters", lo, hi);
      }
      if (uis->result_buf == nullptr) return TSRL_FAIL(-1, ERR_LIB_UI, UI_R_NO_RESULT_BUFFER);
      std::memcpy(uis->result_buf, result, static_cast<size_t>(len));
      uis->result_buf[len] = '\0';
      uis->result_len = len;
      return 0;
    }
    case UIT_BOOLEAN: {
      if (uis->result_buf == nullptr) return TSRL_FAIL(-1, ERR_LIB_UI, UI_R_NO_RESULT_BUFFER);
      // An answer without a character from either set leaves this empty and still returns 0, so
      // the caller must be ready for neither outcome.
      uis->result_buf[0] = '\0';
      const char* ok = uis->_.boolean_data.ok_chars;
      const char* cancel = uis->_.boolean_data.cancel_chars;
      // The first character found in either set decides, and the set's own first character is
      // stored. With "yY" and "nN", the answer " No" skips the space, matches N and stores n. The
      // accepting set is tested first, so it wins for a character in both. Only one byte is
      // written, with no terminator after it.
      for (const char* p = result; *p; ++p) {
        if (std::strchr(ok, *p) != nullptr) {
          uis->result_buf[0] = ok[0];
          break;
        }
        if (std::strchr(cancel, *p) != nullptr) {
          uis->result_buf[0] = cancel[0];
          break;
        }
      }
      return 0;
    }
    default:
      // Info and error strings take no answer, so the call succeeds without storing anything.
      return 0;
  }
}

const UI_METHOD* UI_null() { return &kNullMethod; }

}  // extern "C"
