// The convenience readers over the prompt layer, and the method that wraps a PEM-style password
// callback.
#include <algorithm>
#include <cstring>

#include "internal/bridge.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "internal/ui.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

constexpr int kReadPwBufferSize = 8192;
constexpr int kPemMaxSize = 1024;

// The wrapped callback and its read/write flag, held in the method's application data.
struct PemCallbackData {
  pem_password_cb* cb;
  int rwflag;
};

// The index starts at -1, so that it reads as unavailable until pem_index_init has obtained one.
struct PemIndex {
  CRYPTO_ONCE once;
  int index;
};
TSRL_OPENER_STATIC(PemIndex, g_pem_index, PemIndex{CRYPTO_ONCE_STATIC_INIT, -1});

int dup_pem_data(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** from_d, int, long, void*) {
  auto** slot = reinterpret_cast<PemCallbackData**>(from_d);
  // A method without wrapped data copies as such. Otherwise the copy gets its own block, because
  // free_pem_data releases one block per method and a shared one would be freed twice.
  if (*slot == nullptr) return 1;
  auto* copy = static_cast<PemCallbackData*>(TSRL_memdup(*slot, sizeof(PemCallbackData)));
  *slot = copy;
  return copy != nullptr;
}

void free_pem_data(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { TSRL_free(ptr); }

// An index that could not be had is asked for again by the next call.
int pem_index_init() {
  g_pem_index->index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_UI_METHOD, 0, nullptr, nullptr,
                                               dup_pem_data, free_pem_data);
  return g_pem_index->index >= 0;
}

int pem_index() {
  if (!tsrl_run_once_until_done(&g_pem_index->once, pem_index_init)) return -1;
  return g_pem_index->index;
}

int return_one(UI*) { return 1; }
int write_nothing(UI*, UI_STRING*) { return 1; }

int read_through_pem_callback(UI* ui, UI_STRING* uis) {
  // Strings other than plain prompts count as handled without asking the callback, so a verify
  // string keeps its result buffer unchanged.
  if (UI_get_string_type(uis) != UIT_PROMPT) return 1;
  const auto* data =
      static_cast<const PemCallbackData*>(UI_method_get_ex_data(UI_get_method(ui), pem_index()));
  if (data == nullptr) return 0;
  // Without a callback of the caller's there is no default PEM callback to fall back on yet.
  if (data->cb == nullptr) return 0;
  // The callback is offered at most 1024 bytes, however large the prompt's limit. The local buffer
  // has one more byte, so the terminator fits even at len 1024.
  const int maxsize = std::min(UI_get_result_maxsize(uis), kPemMaxSize);
  tsrl::Wiped<char, kPemMaxSize + 1> answer;
  const int len =
      tsrl::bridge::call(data->cb, answer.data(), maxsize, data->rwflag, UI_get0_user_data(ui));
  if (len > maxsize) return -1;
  // The callback's negative value goes to UI_process unchanged: -1 cancels the dialogue, while -2,
  // for example, is a failed read.
  if (len < 0) return len;
  answer.data()[len] = '\0';
  return UI_set_result_ex(ui, uis, answer.data(), len) >= 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int UI_UTIL_read_pw(char* buf, char* buff, int size, const char* prompt, int verify) {
  if (size < 1) return -1;
  UI* ui = UI_new();
  if (ui == nullptr) return -2;
  // One byte is kept back for the terminator: size 16 allows 15 characters, with the terminator at
  // index 15.
  int ok = UI_add_input_string(ui, prompt, 0, buf, 0, size - 1);
  // The verify string is added second and gets buf as its test buffer, which the first answer has
  // filled by the time this one is read.
  if (ok > 0 && verify) ok = UI_add_verify_string(ui, prompt, 0, buff, 0, size - 1, buf);
  if (ok > 0) ok = UI_process(ui);
  UI_free(ui);
  return ok > 0 ? 0 : ok;
}

int UI_UTIL_read_pw_string(char* buf, int length, const char* prompt, int verify) {
  // The second answer lands in a local buffer, so the length is capped at its size.
  tsrl::Wiped<char, kReadPwBufferSize> buff;
  return UI_UTIL_read_pw(buf, buff.data(), std::min(length, kReadPwBufferSize), prompt, verify);
}

UI_METHOD* UI_UTIL_wrap_read_pem_callback(pem_password_cb* cb, int rwflag) {
  const int index = pem_index();
  if (index < 0) return nullptr;
  UI_METHOD* m = UI_create_method("PEM password callback");
  if (m == nullptr) return nullptr;
  auto* data = static_cast<PemCallbackData*>(TSRL_malloc(sizeof(PemCallbackData)));
  // Attaching the data comes last in this chain, so on any failure the method does not own it yet
  // and freeing both separately is correct.
  if (data == nullptr || UI_method_set_opener(m, return_one) < 0 ||
      UI_method_set_reader(m, read_through_pem_callback) < 0 ||
      UI_method_set_writer(m, write_nothing) < 0 || UI_method_set_closer(m, return_one) < 0 ||
      !UI_method_set_ex_data(m, index, data)) {
    TSRL_free(data);
    UI_destroy_method(m);
    return nullptr;
  }
  *data = PemCallbackData{cb, rwflag};
  return m;
}

}  // extern "C"
