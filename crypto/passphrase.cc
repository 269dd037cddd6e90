// Pass-phrase sources. A source is set up once by its owner (a decoder or store context) and
// asked whenever a pass phrase is needed; with caching on, a chain of readers asks the user
// only once.
#include "internal/passphrase.h"

#include <algorithm>
#include <cstring>

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"

namespace {

// Hands out a pass phrase from the one source a TSRL_PASSPHRASE_DATA holds: a fixed phrase, a
// PEM-style callback, a callback that takes parameters, or a prompt method. Each setter wipes the
// record before storing its source, which also resets the flags, so caching has to be enabled
// after the source is chosen. Requests end up in tsrl_pw_get_passphrase, which tries the fixed
// phrase, then the cache, and only then asks. PEM-style callbacks are wrapped in a prompt method,
// so they share do_ui_passphrase with real prompt methods. The adapters at the end differ in
// signature, prompt label and verify flag.
constexpr uint32_t kCacheFlag = 0x80000000u;

// Asks through a prompt method; 1 with the answer in pass, or 0.
int do_ui_passphrase(char* pass, size_t pass_size, size_t* pass_len, const char* prompt_info,
                     int verify, const UI_METHOD* ui_method, void* ui_data) {
  if (pass == nullptr || pass_size == 0 || pass_len == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  // The prompt layer counts in int.
  const int size = static_cast<int>(std::min<size_t>(pass_size, 0x7fffffff - 1));
  UI* ui = UI_new_method(ui_method);
  if (ui == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_UI_LIB);
  // All three start out null so that the cleanup below can run from any later return, however few
  // of them have been filled.
  char* prompt = nullptr;
  char* ipass = nullptr;
  char* vpass = nullptr;
  // One byte more than the longest answer, for the terminator. With a pass_size of 1024, size is
  // 1024 and each block has 1025 bytes; the cleanup wipes that same length.
  const size_t buf_size = static_cast<size_t>(size) + 1;
  // Runs on success as well: by then the answer has been copied to pass, and the scratch blocks
  // are wiped, not merely freed. The prompt text is kept until after UI_process because the UI
  // refers to it.
  auto cleanup = tsrl::scope_exit([&] {
    TSRL_clear_free(ipass, buf_size);
    TSRL_clear_free(vpass, buf_size);
    TSRL_free(prompt);
    UI_free(ui);
  });
  if (ui_data != nullptr) (void)UI_add_user_data(ui, ui_data);
  prompt = UI_construct_prompt(ui, "pass phrase", prompt_info);
  if (prompt == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_UI_LIB);
  ipass = static_cast<char*>(TSRL_zalloc(buf_size));
  if (ipass == nullptr) return 0;
  if (UI_add_input_string(ui, prompt, UI_INPUT_FLAG_DEFAULT_PWD, ipass, 0, size) <= 0)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_UI_LIB);
  if (verify) {
    // The repeated answer gets a block of its own, and ipass is handed over as the text it has to
    // match.
    vpass = static_cast<char*>(TSRL_zalloc(buf_size));
    if (vpass == nullptr) return 0;
    if (UI_add_verify_string(ui, prompt, UI_INPUT_FLAG_DEFAULT_PWD, vpass, 0, size, ipass) <= 0)
      return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_UI_LIB);
  }
  // A cancelled prompt (-2) is recorded under its own reason, so that a caller can tell it from a
  // prompt that failed (-1).
  switch (UI_process(ui)) {
    case -2:
      return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_INTERRUPTED_OR_CANCELLED);
    case -1:
      return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_UI_LIB);
    default: {
      const int len = UI_get_result_length(ui, 0);
      if (len < 0) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_UI_LIB);
      // The answer is copied without a terminator, so *pass_len is the only mark of its end. It
      // fits because size, the maximum given with the prompt, is never above pass_size.
      std::memcpy(pass, UI_get0_result(ui, 0), static_cast<size_t>(len));
      *pass_len = static_cast<size_t>(len);
      return 1;
    }
  }
}

// Adapts the int-based PEM callback signature: gives the length, which is 0 for an empty phrase,
// or -1 on failure. userdata has to be a TSRL_PASSPHRASE_DATA, as it is cast without a check.
int pem_style(char* buf, int size, int rwflag, void* userdata, const char* info) {
  // Checked before the cast to size_t below, where -1 would turn into a huge buffer size.
  if (size < 0) return -1;
  // Room for three letters and the terminator, which is just what "PEM" and "PVK" take; a longer
  // label would be cut.
  char text[4];
  TESSREL_strlcpy(text, info, sizeof text);
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("info", text, 0),
                               TSRL_PARAM_construct_end()};
  size_t len = 0;
  if (!tsrl_pw_get_passphrase(buf, static_cast<size_t>(size), &len, params, rwflag,
                              static_cast<TSRL_PASSPHRASE_DATA*>(userdata)))
    return -1;
  return static_cast<int>(len);
}

}  // namespace

// Leaves the source and the flags alone, so a callback or prompt source is simply asked again next
// time. data must not be null.
void tsrl_pw_clear_passphrase_cache(TSRL_PASSPHRASE_DATA* data) {
  TSRL_clear_free(data->cached_passphrase, data->cached_passphrase_len);
  data->cached_passphrase = nullptr;
  data->cached_passphrase_len = 0;
}

void tsrl_pw_clear_passphrase_data(TSRL_PASSPHRASE_DATA* data) {
  if (data == nullptr) return;
  // Only a fixed phrase is owned through the union. Callbacks, prompt methods and their arguments
  // are borrowed and are just forgotten. The type must be read before the record is reset, as it
  // says which union member is live.
  if (data->type == TSRL_PASSPHRASE_DATA::kPassphrase)
    TSRL_clear_free(data->_.expl_passphrase.passphrase_copy,
                    data->_.expl_passphrase.passphrase_len);
  tsrl_pw_clear_passphrase_cache(data);
  *data = TSRL_PASSPHRASE_DATA{};
}

int tsrl_pw_set_passphrase(TSRL_PASSPHRASE_DATA* data, const unsigned char* passphrase,
                           size_t passphrase_len) {
  if (data == nullptr || passphrase == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  // The old copy is freed before the new one is made, so passphrase must not point into data's own
  // copy.
  tsrl_pw_clear_passphrase_data(data);
  data->type = TSRL_PASSPHRASE_DATA::kPassphrase;
  // An empty pass phrase is still a pass phrase: it keeps a 1-byte block.
  data->_.expl_passphrase.passphrase_copy =
      passphrase_len != 0 ? static_cast<char*>(TSRL_memdup(passphrase, passphrase_len))
                          : static_cast<char*>(TSRL_zalloc(1));
  if (data->_.expl_passphrase.passphrase_copy == nullptr) {
    // With the type back at kNone, a later request ends in "No password method specified" instead
    // of meeting a null copy.
    data->type = TSRL_PASSPHRASE_DATA::kNone;
    return 0;
  }
  data->_.expl_passphrase.passphrase_len = passphrase_len;
  return 1;
}

int tsrl_pw_set_pem_password_cb(TSRL_PASSPHRASE_DATA* data, pem_password_cb* cb, void* cbarg) {
  if (data == nullptr || cb == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  tsrl_pw_clear_passphrase_data(data);
  data->type = TSRL_PASSPHRASE_DATA::kPemCallback;
  data->_.pem_password.password_cb = cb;
  // Kept as a bare pointer: whatever cbarg points to has to stay alive as long as data may be
  // asked.
  data->_.pem_password.password_cbarg = cbarg;
  return 1;
}

int tsrl_pw_set_tsrl_passphrase_cb(TSRL_PASSPHRASE_DATA* data, TSRL_PASSPHRASE_CALLBACK* cb,
                                   void* cbarg) {
  if (data == nullptr || cb == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  tsrl_pw_clear_passphrase_data(data);
  data->type = TSRL_PASSPHRASE_DATA::kTsrlCallback;
  data->_.tsrl_passphrase.passphrase_cb = cb;
  data->_.tsrl_passphrase.passphrase_cbarg = cbarg;
  return 1;
}

int tsrl_pw_set_ui_method(TSRL_PASSPHRASE_DATA* data, const UI_METHOD* ui_method, void* ui_data) {
  if (data == nullptr || ui_method == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  tsrl_pw_clear_passphrase_data(data);
  data->type = TSRL_PASSPHRASE_DATA::kUiMethod;
  // The method stays the caller's; tsrl_pw_get_passphrase destroys only the wrapper it makes for a
  // PEM-style callback.
  data->_.ui_method.ui_method = ui_method;
  data->_.ui_method.ui_method_data = ui_data;
  return 1;
}

int tsrl_pw_enable_passphrase_caching(TSRL_PASSPHRASE_DATA* data) {
  // Makes no difference to a fixed phrase, which is answered before the cache is looked at.
  data->flags |= kCacheFlag;
  return 1;
}

int tsrl_pw_disable_passphrase_caching(TSRL_PASSPHRASE_DATA* data) {
  // Stops the use of the cache but does not empty it: a phrase already stored would be given out
  // again once caching is back on. tsrl_pw_clear_passphrase_cache drops it.
  data->flags &= ~kCacheFlag;
  return 1;
}

int tsrl_pw_get_passphrase(char* pass, size_t pass_size, size_t* pass_len,
                           const TSRL_PARAM params[], int verify, TSRL_PASSPHRASE_DATA* data) {
  const bool caching = (data->flags & kCacheFlag) != 0;
  if (data->type == TSRL_PASSPHRASE_DATA::kPassphrase &&
      data->_.expl_passphrase.passphrase_copy != nullptr) {
    // A phrase longer than the buffer is cut and still reported as success: 12 bytes into a
    // pass_size of 8 give the first 8 and a *pass_len of 8.
    const size_t n = std::min(pass_size, data->_.expl_passphrase.passphrase_len);
    std::memcpy(pass, data->_.expl_passphrase.passphrase_copy, n);
    *pass_len = n;
    return 1;
  }
  if (caching && data->cached_passphrase != nullptr) {
    const size_t n = std::min(pass_size, data->cached_passphrase_len);
    std::memcpy(pass, data->cached_passphrase, n);
    *pass_len = n;
    return 1;
  }

  int ret = 0;
  if (data->type == TSRL_PASSPHRASE_DATA::kTsrlCallback) {
    // This kind of callback fills pass and *pass_len itself and is not told about verify.
    ret = tsrl::bridge::call(data->_.tsrl_passphrase.passphrase_cb, pass, pass_size, pass_len,
                             params, data->_.tsrl_passphrase.passphrase_cbarg);
  } else {
    // The label is optional: without params or an "info" entry it stays null, while an entry of
    // another type is an error.
    const char* prompt_info = nullptr;
    if (params != nullptr) {
      if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "info")) {
        if (p->data_type != TSRL_PARAM_UTF8_STRING)
          return TSRL_FAIL_DATA(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT,
                                "Prompt info data type incorrect");
        prompt_info = static_cast<const char*>(p->data);
      }
    }
    UI_METHOD* allocated = nullptr;
    const UI_METHOD* method = nullptr;
    void* ui_data = nullptr;
    if (data->type == TSRL_PASSPHRASE_DATA::kPemCallback) {
      // The wrapper lets the callback be driven like a prompt method. It is made for this one
      // request and destroyed after it.
      allocated = UI_UTIL_wrap_read_pem_callback(data->_.pem_password.password_cb, verify);
      if (allocated == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_UI_LIB);
      method = allocated;
      ui_data = data->_.pem_password.password_cbarg;
    } else if (data->type == TSRL_PASSPHRASE_DATA::kUiMethod) {
      method = data->_.ui_method.ui_method;
      ui_data = data->_.ui_method.ui_method_data;
    } else {
      return TSRL_FAIL_DATA(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT,
                            "No password method specified");
    }
    ret = do_ui_passphrase(pass, pass_size, pass_len, prompt_info, verify, method, ui_data);
    UI_destroy_method(allocated);
  }

  // Only a result of exactly 1 is stored, so a failed or cancelled request leaves the cache as it
  // was.
  if (ret == 1 && caching) {
    if (data->cached_passphrase == nullptr || *pass_len > data->cached_passphrase_len) {
      void* grown = TSRL_clear_realloc(
          data->cached_passphrase, data->cached_passphrase ? data->cached_passphrase_len + 1 : 0,
          *pass_len + 1);
      if (grown == nullptr) {
        // The request now counts as failed, so the phrase already written to the caller's buffer
        // must not stay there.
        TESSREL_cleanse(pass, *pass_len);
        return 0;
      }
      data->cached_passphrase = static_cast<char*>(grown);
    } else {
      // A shorter pass phrase in the same block: the old one's tail goes too.
      TESSREL_cleanse(data->cached_passphrase + *pass_len, data->cached_passphrase_len - *pass_len);
    }
    std::memcpy(data->cached_passphrase, pass, *pass_len);
    // The terminator takes the extra byte of the block and is not counted in
    // cached_passphrase_len.
    data->cached_passphrase[*pass_len] = '\0';
    data->cached_passphrase_len = *pass_len;
  }
  return ret;
}

int tsrl_pw_pem_password(char* buf, int size, int rwflag, void* userdata) {
  return pem_style(buf, size, rwflag, userdata, "PEM");
}

int tsrl_pw_pvk_password(char* buf, int size, int rwflag, void* userdata) {
  return pem_style(buf, size, rwflag, userdata, "PVK");
}

int tsrl_pw_passphrase_callback_enc(char* pass, size_t pass_size, size_t* pass_len,
                                    const TSRL_PARAM params[], void* arg) {
  // Verify is 1 because a mistyped phrase would leave the encrypted data unreadable.
  return tsrl_pw_get_passphrase(pass, pass_size, pass_len, params, 1,
                                static_cast<TSRL_PASSPHRASE_DATA*>(arg));
}

int tsrl_pw_passphrase_callback_dec(char* pass, size_t pass_size, size_t* pass_len,
                                    const TSRL_PARAM params[], void* arg) {
  // Verify is 0: a phrase for decryption is asked for once.
  return tsrl_pw_get_passphrase(pass, pass_size, pass_len, params, 0,
                                static_cast<TSRL_PASSPHRASE_DATA*>(arg));
}
