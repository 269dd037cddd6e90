// The per-task error queue: a ring of sixteen slots holding at most fifteen entries, found
// through a task-local key of the opener.
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "crypto/err/err_local.h"
#include "internal/constant_time.h"
#include "internal/cryptlib.h"
#include "internal/err.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/o_str.h"

namespace {

constexpr int32_t kSlots = ERR_NUM_ERRORS;
constexpr uint32_t kFormatBufferSize = 1024;
constexpr size_t kAddDataInitialSize = 81;

TSRL_OPENER_STATIC(CRYPTO_ONCE, g_err_init_once, CRYPTO_ONCE_STATIC_INIT);
TSRL_OPENER_STATIC(int32_t, g_err_init_ok, 0);
TSRL_OPENER_STATIC(int32_t, g_err_init_busy, 0);
// Set once the key exists; read without the run-once mutex.
TSRL_OPENER_STATIC(int32_t, g_err_ready, 0);
TSRL_OPENER_STATIC(CRYPTO_THREAD_LOCAL, g_err_thread_local, nullptr);
// The task creating its state. States are created one at a time under the run-once mutex, so
// one slot is enough.
TSRL_OPENER_STATIC(CRYPTO_THREAD_ID, g_err_creator, nullptr);

// The key's value while a state is being created or is shelved: all bits set, never an address
// of a state.
ERR_STATE* sentinel() { return reinterpret_cast<ERR_STATE*>(~uintptr_t{0}); }

int32_t dec(int32_t i) { return i > 0 ? i - 1 : kSlots - 1; }
int32_t inc(int32_t i) { return (i + 1) % kSlots; }

// Recording an error must not change the error number a caller inspects next.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(tsrl::cmt::task_errno_get()) {}
  ~ErrnoKeeper() { tsrl::cmt::task_errno_set(saved_); }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int32_t saved_;
};

void err_do_init() {
  // An allocation failure below records an error, which comes back here through the run-once
  // that is still running; that inner call must not start a second key.
  if (*g_err_init_busy) return;
  *g_err_init_busy = 1;
  CRYPTO_THREAD_LOCAL key = nullptr;
  int ok = CRYPTO_THREAD_init_local(&key, nullptr);
  *g_err_thread_local = key;
  *g_err_init_ok = ok;
  *g_err_init_busy = 0;
  if (ok) std::atomic_ref<int32_t>(*g_err_ready).store(1, std::memory_order_release);
}

bool err_key_ready() {
  if (std::atomic_ref<int32_t>(*g_err_ready).load(std::memory_order_acquire)) return true;
  return CRYPTO_THREAD_run_once(&*g_err_init_once, err_do_init) && *g_err_init_ok;
}

ERR_STATE* key_get() {
  return static_cast<ERR_STATE*>(CRYPTO_THREAD_get_local(&*g_err_thread_local));
}
bool key_set(ERR_STATE* value) { return CRYPTO_THREAD_set_local(&*g_err_thread_local, value); }

std::atomic_ref<CRYPTO_THREAD_ID> creator() {
  return std::atomic_ref<CRYPTO_THREAD_ID>(*g_err_creator);
}

// True while the calling task is creating its state: the key's own allocations may fail and
// record an error, and that recording must find no state rather than start another creation.
bool creating_here() {
  // No task is creating one almost always; the task's identity is asked only when one is.
  CRYPTO_THREAD_ID creating = creator().load(std::memory_order_relaxed);
  return creating != nullptr && creating == CRYPTO_THREAD_get_current_id();
}

void err_do_create_state() {
  creator().store(CRYPTO_THREAD_get_current_id(), std::memory_order_relaxed);
  auto reset = tsrl::scope_exit([] { creator().store(nullptr, std::memory_order_relaxed); });
  if (!key_set(sentinel())) return;
  // Without a location, so that its failure records nothing.
  auto* state = static_cast<ERR_STATE*>(CRYPTO_zalloc(sizeof(ERR_STATE), nullptr, 0));
  // The state goes when the task stops. After the library clean-up no handler can be
  // registered; the state is then kept (and freed with the opener) so that failures after the
  // clean-up, "init fail" above all, are still recorded.
  bool kept = state && (tsrl_init_thread_start(nullptr, nullptr, err_delete_thread_state) ||
                        tsrl_init_is_stopped());
  if (!kept || !key_set(state)) {
    TSRL_ERR_STATE_free(state);
    key_set(nullptr);
  }
}

ERR_STATE* err_create_state() {
  // A fresh flag: the creation runs now, holding the opener's run-once mutex.
  CRYPTO_ONCE now = CRYPTO_ONCE_STATIC_INIT;
  if (!CRYPTO_THREAD_run_once(&now, err_do_create_state)) return nullptr;
  ERR_STATE* state = key_get();
  return state == sentinel() ? nullptr : state;
}

void clear_data(ERR_STATE* es, int32_t i, bool deall) {
  if ((es->data_flags[i] & ERR_TXT_MALLOCED) != 0) {
    if (!deall && es->data[i] != nullptr) {
      // Keep the buffer for the next entry of this slot.
      es->data[i][0] = '\0';
      es->data_flags[i] = ERR_TXT_MALLOCED;
      return;
    }
    TSRL_free(es->data[i]);
  }
  es->data[i] = nullptr;
  es->data_size[i] = 0;
  es->data_flags[i] = 0;
}

void clear_slot(ERR_STATE* es, int32_t i, bool deall) {
  clear_data(es, i, deall);
  es->marks[i] = 0;
  es->flags[i] = 0;
  es->codes[i] = 0;
  es->line[i] = -1;
  TSRL_free(es->file[i]);
  es->file[i] = nullptr;
  TSRL_free(es->func[i]);
  es->func[i] = nullptr;
}

// Stores data in slot i, freeing a buffer the slot still owns.
void set_data(ERR_STATE* es, int32_t i, char* data, uint32_t size, int32_t flags) {
  clear_data(es, i, true);
  es->data[i] = data;
  es->data_size[i] = size;
  es->data_flags[i] = flags;
}

void new_entry(ERR_STATE* es) {
  es->top = inc(es->top);
  if (es->top == es->bottom) es->bottom = inc(es->bottom);
  clear_slot(es, es->top, false);
}

char* copy_text(const char* s) {
  return s != nullptr && *s != '\0' ? CRYPTO_strdup(s, nullptr, 0) : nullptr;
}

void set_debug(ERR_STATE* es, int32_t i, const char* file, int line, const char* func) {
  TSRL_free(es->file[i]);
  es->file[i] = copy_text(file);
  es->line[i] = line;
  TSRL_free(es->func[i]);
  es->func[i] = copy_text(func);
}

uint32_t pack(int lib, int reason) {
  if (lib == ERR_LIB_SYS) return 0x80000000u | static_cast<uint32_t>(reason);
  return ((static_cast<uint32_t>(lib) & ERR_LIB_MASK) << ERR_LIB_OFFSET) |
         (static_cast<uint32_t>(reason) & ERR_REASON_MASK);
}

bool is_empty(const ERR_STATE* es) { return es->top == es->bottom; }

enum class Action { pop_oldest, peek_oldest, peek_newest };

unsigned long get_error_values(Action action, const char** file, int* line, const char** func,
                               const char** data, int* flags) {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) return 0;
  // Entries removed by err_clear_last_constant_time are purged from both ends only.
  while (!is_empty(es)) {
    if ((es->flags[es->top] & ERR_FLAG_CLEAR) != 0) {
      clear_slot(es, es->top, false);
      es->top = dec(es->top);
      continue;
    }
    int32_t oldest = inc(es->bottom);
    if ((es->flags[oldest] & ERR_FLAG_CLEAR) != 0) {
      es->bottom = oldest;
      clear_slot(es, oldest, false);
      continue;
    }
    break;
  }
  if (is_empty(es)) return 0;
  int32_t i = action == Action::peek_newest ? es->top : inc(es->bottom);
  unsigned long code = es->codes[i];
  if (action == Action::pop_oldest) {
    es->bottom = i;
    es->codes[i] = 0;
  }
  if (file) *file = es->file[i] ? es->file[i] : "";
  if (line) *line = es->line[i];
  if (func) *func = es->func[i] ? es->func[i] : "";
  if (flags) *flags = es->data_flags[i];
  if (data == nullptr) {
    if (action == Action::pop_oldest) clear_data(es, i, false);
  } else if (es->data[i] == nullptr) {
    *data = "";
    if (flags) *flags = 0;
  } else {
    *data = es->data[i];
  }
  return code;
}

// Entries above the last mark, newest first, stopping at the marked entry or the bottom.
int32_t count_above_mark(const ERR_STATE* es, int32_t* marked) {
  int32_t top = es->top;
  int32_t count = 0;
  while (top != es->bottom && es->marks[top] == 0) {
    ++count;
    top = dec(top);
  }
  *marked = top;
  return count;
}

}  // namespace

ERR_STATE* tsrl_err_get_state_int() {
  if (creating_here()) return nullptr;
  // The usual call: the key exists (so the base stage is done) and the task has its state. The
  // lookup sets no error number, so only the set-up below keeps it.
  if (std::atomic_ref<int32_t>(*g_err_ready).load(std::memory_order_acquire)) {
    ERR_STATE* state = key_get();
    if (state != nullptr && state != sentinel()) return state;
  }
  ErrnoKeeper keep_errno;
  if (!tsrl_init_base() || !err_key_ready()) return nullptr;
  ERR_STATE* state = key_get();
  if (state == sentinel()) return nullptr;
  if (state) return state;
  state = err_create_state();
  if (!state) return nullptr;
  // The first state of the opener loads every library's strings. After the clean-up the
  // request would only record "init fail" on top of the caller's own error.
  if (!tsrl_init_is_stopped()) TESSREL_init_crypto(TESSREL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  return state;
}

int err_shelve_state(ERR_STATE** saved) {
  ErrnoKeeper keep_errno;
  if (!tsrl_init_base() || !err_key_ready()) return 0;
  *saved = key_get();
  return key_set(sentinel()) ? 1 : 0;
}

void err_unshelve_state(ERR_STATE* saved) {
  if (saved != sentinel()) key_set(saved);
}

void err_delete_thread_state(void*) {
  if (!std::atomic_ref<int32_t>(*g_err_ready).load(std::memory_order_acquire)) return;
  ERR_STATE* state = key_get();
  if (!state || state == sentinel()) return;
  key_set(nullptr);
  TSRL_ERR_STATE_free(state);
}

void err_clear_last_constant_time(int clear) {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) return;
  auto c = static_cast<uint32_t>(clear);
  const uint32_t mask = tsrl::ct::nonzero_mask(c);
  es->flags[es->top] |= static_cast<int32_t>(ERR_FLAG_CLEAR & mask);
}

void tsrl_err_cleanup() {
  if (*g_err_thread_local) {
    // The calling task's state would be out of reach without the key (an error recorded in
    // the library clean-up after the task's stop handlers ran makes one).
    err_delete_thread_state(nullptr);
    CRYPTO_THREAD_cleanup_local(&*g_err_thread_local);
  }
  // A later error may set the queue up again, so that a failure after the clean-up is still
  // recorded.
  std::atomic_ref<int32_t>(*g_err_ready).store(0, std::memory_order_release);
  *g_err_init_ok = 0;
  *g_err_init_once = CRYPTO_ONCE_STATIC_INIT;
  err_strings_cleanup();
}

extern "C" {

void ERR_new() {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (es) new_entry(es);
}

void ERR_set_debug(const char* file, int line, const char* func) {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (es) set_debug(es, es->top, file, line, func);
}

void ERR_set_error(int lib, int reason, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ERR_vset_error(lib, reason, fmt, args);
  va_end(args);
}

void ERR_vset_error(int lib, int reason, const char* fmt, va_list args) {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) return;
  // The entry this recording opened; an allocation failure below adds an entry above it.
  const int32_t i = es->top;
  char* buf = nullptr;
  uint32_t buf_size = 0;
  int32_t flags = 0;
  if (fmt != nullptr) {
    if ((es->data_flags[i] & ERR_TXT_MALLOCED) != 0) {
      buf = es->data[i];
      buf_size = es->data_size[i];
    }
    es->data[i] = nullptr;
    es->data_size[i] = 0;
    es->data_flags[i] = 0;
    if (buf_size < kFormatBufferSize) {
      if (auto* grown = static_cast<char*>(TSRL_realloc(buf, kFormatBufferSize))) {
        buf = grown;
        buf_size = kFormatBufferSize;
      }
    }
    if (buf != nullptr) {
      int printed = BIO_vsnprintf(buf, buf_size, fmt, args);
      if (printed < 0) printed = 0;  // a text that does not fit is dropped
      buf[printed] = '\0';
      auto needed = static_cast<uint32_t>(printed) + 1;
      if (needed < buf_size) {
        if (auto* shrunk = static_cast<char*>(TSRL_realloc(buf, needed))) {
          buf = shrunk;
          buf_size = needed;
        }
      }
      flags = ERR_TXT_MALLOCED | ERR_TXT_STRING;
    }
  }
  clear_data(es, i, false);
  es->codes[i] = pack(lib, reason);
  if (fmt != nullptr) set_data(es, i, buf, buf_size, flags);
}

void ERR_set_error_data(char* data, int flags) {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) {
    if ((flags & ERR_TXT_MALLOCED) != 0) TSRL_free(data);  // ownership was handed over
    return;
  }
  auto size = data ? static_cast<uint32_t>(std::strlen(data) + 1) : 0u;
  set_data(es, es->top, data, size, flags);
}

void ERR_add_error_data(int num, ...) {
  va_list args;
  va_start(args, num);
  ERR_add_error_vdata(num, args);
  va_end(args);
}

void ERR_add_error_vdata(int num, va_list args) {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) return;
  int32_t i = es->top;
  char* str;
  size_t size;
  size_t len;
  constexpr int32_t kText = ERR_TXT_MALLOCED | ERR_TXT_STRING;
  if ((es->data_flags[i] & kText) == kText && es->data[i] != nullptr) {
    str = es->data[i];
    size = es->data_size[i];
    len = std::strlen(str);
    es->data[i] = nullptr;
    es->data_size[i] = 0;
    es->data_flags[i] = 0;
  } else {
    str = static_cast<char*>(TSRL_malloc(kAddDataInitialSize));
    if (!str) return;
    size = kAddDataInitialSize;
    str[0] = '\0';
    len = 0;
  }
  for (int n = 0; n < num; ++n) {
    const char* a = va_arg(args, const char*);
    if (a == nullptr) a = "<NULL>";
    len += std::strlen(a);
    if (len >= size) {
      size = len + 20;
      auto* grown = static_cast<char*>(TSRL_realloc(str, size));
      if (!grown) {
        TSRL_free(str);
        return;
      }
      str = grown;
    }
    TESSREL_strlcat(str, a, size);
  }
  es = tsrl_err_get_state_int();
  if (!es) {
    TSRL_free(str);
    return;
  }
  set_data(es, es->top, str, static_cast<uint32_t>(size), kText);
}

unsigned long ERR_get_error() {
  return get_error_values(Action::pop_oldest, nullptr, nullptr, nullptr, nullptr, nullptr);
}
unsigned long ERR_get_error_line(const char** file, int* line) {
  return get_error_values(Action::pop_oldest, file, line, nullptr, nullptr, nullptr);
}
unsigned long ERR_get_error_line_data(const char** file, int* line, const char** data, int* flags) {
  return get_error_values(Action::pop_oldest, file, line, nullptr, data, flags);
}
unsigned long ERR_get_error_all(const char** file, int* line, const char** func, const char** data,
                                int* flags) {
  return get_error_values(Action::pop_oldest, file, line, func, data, flags);
}
unsigned long ERR_peek_error() {
  return get_error_values(Action::peek_oldest, nullptr, nullptr, nullptr, nullptr, nullptr);
}
unsigned long ERR_peek_error_line(const char** file, int* line) {
  return get_error_values(Action::peek_oldest, file, line, nullptr, nullptr, nullptr);
}
unsigned long ERR_peek_error_func(const char** func) {
  return get_error_values(Action::peek_oldest, nullptr, nullptr, func, nullptr, nullptr);
}
unsigned long ERR_peek_error_data(const char** data, int* flags) {
  return get_error_values(Action::peek_oldest, nullptr, nullptr, nullptr, data, flags);
}
unsigned long ERR_peek_error_line_data(const char** file, int* line, const char** data,
                                       int* flags) {
  return get_error_values(Action::peek_oldest, file, line, nullptr, data, flags);
}
unsigned long ERR_peek_error_all(const char** file, int* line, const char** func, const char** data,
                                 int* flags) {
  return get_error_values(Action::peek_oldest, file, line, func, data, flags);
}
unsigned long ERR_peek_last_error() {
  return get_error_values(Action::peek_newest, nullptr, nullptr, nullptr, nullptr, nullptr);
}
unsigned long ERR_peek_last_error_line(const char** file, int* line) {
  return get_error_values(Action::peek_newest, file, line, nullptr, nullptr, nullptr);
}
unsigned long ERR_peek_last_error_func(const char** func) {
  return get_error_values(Action::peek_newest, nullptr, nullptr, func, nullptr, nullptr);
}
unsigned long ERR_peek_last_error_data(const char** data, int* flags) {
  return get_error_values(Action::peek_newest, nullptr, nullptr, nullptr, data, flags);
}
unsigned long ERR_peek_last_error_line_data(const char** file, int* line, const char** data,
                                            int* flags) {
  return get_error_values(Action::peek_newest, file, line, nullptr, data, flags);
}
unsigned long ERR_peek_last_error_all(const char** file, int* line, const char** func,
                                      const char** data, int* flags) {
  return get_error_values(Action::peek_newest, file, line, func, data, flags);
}

void ERR_clear_error() {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) return;
  for (int32_t i = 0; i < kSlots; ++i) clear_slot(es, i, false);
  es->top = es->bottom = 0;
}

int ERR_set_mark() {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es || is_empty(es)) return 0;
  ++es->marks[es->top];
  return 1;
}

int ERR_pop_to_mark() {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) return 0;
  while (!is_empty(es) && es->marks[es->top] == 0) {
    clear_slot(es, es->top, false);
    es->top = dec(es->top);
  }
  if (is_empty(es)) return 0;
  --es->marks[es->top];
  return 1;
}

int ERR_clear_last_mark() {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) return 0;
  int32_t marked;
  count_above_mark(es, &marked);
  if (marked == es->bottom) return 0;
  --es->marks[marked];
  return 1;
}

int ERR_count_to_mark() {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) return 0;
  int32_t marked;
  return count_above_mark(es, &marked);
}

int ERR_pop() {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es || is_empty(es)) return 0;
  clear_slot(es, es->top, false);
  es->top = dec(es->top);
  return 1;
}

ERR_STATE* ERR_get_state() { return tsrl_err_get_state_int(); }

ERR_STATE* TSRL_ERR_STATE_new() {
  return static_cast<ERR_STATE*>(CRYPTO_zalloc(sizeof(ERR_STATE), nullptr, 0));
}

void TSRL_ERR_STATE_free(ERR_STATE* state) {
  if (!state) return;
  for (int32_t i = 0; i < kSlots; ++i) clear_slot(state, i, true);
  CRYPTO_free(state, nullptr, 0);
}

void TSRL_ERR_STATE_save(ERR_STATE* es) {
  if (!es) return;
  for (int32_t i = 0; i < kSlots; ++i) clear_slot(es, i, true);
  ERR_STATE* thread_es = tsrl_err_get_state_int();
  if (!thread_es) {
    es->top = es->bottom = 0;
    return;
  }
  std::memcpy(es, thread_es, sizeof(*es));
  std::memset(thread_es, 0, sizeof(*thread_es));  // the pointers now belong to es
}

void TSRL_ERR_STATE_save_to_mark(ERR_STATE* es) {
  if (!es) return;
  ERR_STATE* thread_es = tsrl_err_get_state_int();
  if (!thread_es) {
    for (int32_t i = 0; i < kSlots; ++i) clear_slot(es, i, true);
    es->top = es->bottom = 0;
    return;
  }
  int32_t marked;
  const int32_t count = count_above_mark(thread_es, &marked);
  for (int32_t j = 0; j < count; ++j) {
    int32_t src = (marked + 1 + j) % kSlots;
    clear_slot(es, j, true);
    es->flags[j] = thread_es->flags[src];
    es->marks[j] = 0;
    es->codes[j] = thread_es->codes[src];
    es->data[j] = thread_es->data[src];
    es->data_size[j] = thread_es->data_size[src];
    es->data_flags[j] = thread_es->data_flags[src];
    es->file[j] = thread_es->file[src];
    es->line[j] = thread_es->line[src];
    es->func[j] = thread_es->func[src];
    thread_es->codes[src] = 0;
    thread_es->data[src] = nullptr;
    thread_es->data_size[src] = 0;
    thread_es->data_flags[src] = 0;
    thread_es->file[src] = nullptr;
    thread_es->line[src] = 0;
    thread_es->flags[src] = 0;
    thread_es->func[src] = nullptr;
  }
  if (count > 0) {
    thread_es->top = marked;
    es->top = count - 1;
    es->bottom = kSlots - 1;
  } else {
    es->top = es->bottom = 0;
  }
  for (int32_t j = count; j < kSlots; ++j) clear_slot(es, j, true);
}

void TSRL_ERR_STATE_restore(const ERR_STATE* es) {
  if (!es || is_empty(es)) return;
  ERR_STATE* thread_es = tsrl_err_get_state_int();
  if (!thread_es) return;
  for (int32_t i = es->bottom; i != es->top;) {
    i = inc(i);
    if ((es->flags[i] & ERR_FLAG_CLEAR) != 0) continue;
    new_entry(thread_es);
    int32_t top = thread_es->top;
    thread_es->flags[top] = es->flags[i];
    thread_es->codes[top] = es->codes[i];
    set_debug(thread_es, top, es->file[i], es->line[i], es->func[i]);
    if (es->data[i] != nullptr && es->data_size[i] != 0) {
      // Without a location, as the state's own allocations.
      if (auto* copy = static_cast<char*>(CRYPTO_malloc(es->data_size[i], nullptr, 0))) {
        std::memcpy(copy, es->data[i], es->data_size[i]);
        set_data(thread_es, top, copy, es->data_size[i], es->data_flags[i] | ERR_TXT_MALLOCED);
      }
    } else {
      clear_data(thread_es, top, false);
    }
  }
}

}  // extern "C"
