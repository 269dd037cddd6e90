// The opener's string table: reason and library texts by packed code, and the text form of a
// code.
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>

#include "crypto/err/err_local.h"
#include "internal/bridge.h"
#include "internal/err.h"
#include "internal/err_raise.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/lhash.h"
#include "tessrel/o_str.h"

namespace {

TSRL_OPENER_STATIC(CRYPTO_ONCE, g_err_string_init, CRYPTO_ONCE_STATIC_INIT);
TSRL_OPENER_STATIC(int32_t, g_err_string_init_ok, 0);
TSRL_OPENER_STATIC(int32_t, g_err_string_init_busy, 0);
// Set once the lock and table exist; read without the run-once mutex.
TSRL_OPENER_STATIC(int32_t, g_err_string_ready, 0);
TSRL_OPENER_STATIC(CRYPTO_RWLOCK*, g_err_string_lock, nullptr);
TSRL_OPENER_STATIC(TESSREL_LHASH*, g_int_error_hash, nullptr);
TSRL_OPENER_STATIC(int32_t, g_int_err_library_number, ERR_LIB_USER);

struct ErrorStringBuffer {
  char text[256];
};
TSRL_OPENER_STATIC(ErrorStringBuffer, g_err_string_buf, ErrorStringBuffer{});

unsigned long err_string_data_hash(const void* p) {
  auto c = static_cast<uint32_t>(static_cast<const ERR_STRING_DATA*>(p)->error);
  uint32_t lib = (c & 0x80000000u) != 0 ? ERR_LIB_SYS : (c >> ERR_LIB_OFFSET) & ERR_LIB_MASK;
  uint32_t h = c ^ lib;
  return h ^ ((h % 19) * 13);
}

int err_string_data_cmp(const void* a, const void* b) {
  unsigned long x = static_cast<const ERR_STRING_DATA*>(a)->error;
  unsigned long y = static_cast<const ERR_STRING_DATA*>(b)->error;
  return x == y ? 0 : x > y ? 1 : -1;
}

unsigned long hash_thunk(const void* p, TESSREL_LH_HASHFUNC fn) {
  return tsrl::bridge::call(fn, p);
}
int cmp_thunk(const void* a, const void* b, TESSREL_LH_COMPFUNC fn) {
  return tsrl::bridge::call(fn, a, b);
}
void doall_thunk(void* p, TESSREL_LH_DOALL_FUNC fn) { tsrl::bridge::call(fn, p); }
void doall_arg_thunk(void* p, void* arg, TESSREL_LH_DOALL_FUNCARG fn) {
  tsrl::bridge::call(fn, p, arg);
}

void do_err_strings_init() {
  // A failing allocation below records an error; should that recording come back here through
  // the run-once still running, it must not build a second table.
  if (*g_err_string_init_busy) return;
  *g_err_string_init_busy = 1;
  CRYPTO_RWLOCK* lock = CRYPTO_THREAD_lock_new();
  TESSREL_LHASH* table = nullptr;
  if (lock) {
    table = TESSREL_LH_set_thunks(TESSREL_LH_new(err_string_data_hash, err_string_data_cmp),
                                  hash_thunk, cmp_thunk, doall_thunk, doall_arg_thunk);
    if (!table) {
      CRYPTO_THREAD_lock_free(lock);
      lock = nullptr;
    }
  }
  *g_err_string_lock = lock;
  *g_int_error_hash = table;
  *g_err_string_init_ok = table != nullptr;
  *g_err_string_init_busy = 0;
  if (table) std::atomic_ref<int32_t>(*g_err_string_ready).store(1, std::memory_order_release);
}

bool err_strings_ready() {
  if (std::atomic_ref<int32_t>(*g_err_string_ready).load(std::memory_order_acquire)) return true;
  return CRYPTO_THREAD_run_once(&*g_err_string_init, do_err_strings_init) && *g_err_string_init_ok;
}

// Writers hold the string lock while the table allocates, and a failure there records an
// error. Having the task's state beforehand keeps that recording from running the
// load-strings stage, which takes the run-once mutex, under the string lock.
void err_state_before_write_lock() { (void)tsrl_err_get_state_int(); }

void err_load_strings(const ERR_STRING_DATA* str) {
  err_state_before_write_lock();
  tsrl::WriteLock lk(*g_err_string_lock);
  if (!lk) return;
  for (; str->error != 0; ++str)
    TESSREL_LH_insert(*g_int_error_hash, const_cast<ERR_STRING_DATA*>(str));
}

const ERR_STRING_DATA* int_err_get_item(unsigned long code) {
  if (!err_strings_ready()) return nullptr;
  ERR_STRING_DATA probe{code, nullptr};
  tsrl::ReadLock lk(*g_err_string_lock);
  if (!lk) return nullptr;
  return static_cast<const ERR_STRING_DATA*>(TESSREL_LH_retrieve(*g_int_error_hash, &probe));
}

// The library-name table has one row per library, with reason 0.
constexpr tsrl::err::ReasonRow kLibraryRows[] = {
#include "crypto/err/reasons/libraries.inc"
};
constexpr auto kErrLibStrings = [] {
  std::array<ERR_STRING_DATA, std::size(kLibraryRows) + 1> table{};
  for (size_t i = 0; i < std::size(kLibraryRows); ++i)
    table[i] = {ERR_PACK(kLibraryRows[i].number, 0, 0), kLibraryRows[i].text};
  return table;
}();

// The common reasons of library 0 with their flag field.
constexpr tsrl::err::CommonReasonRow kCommonRows[] = {
#include "crypto/err/reasons/common.inc"
};
constexpr auto kErrReasonStrings = [] {
  std::array<ERR_STRING_DATA, std::size(kCommonRows) + 1> table{};
  for (size_t i = 0; i < std::size(kCommonRows); ++i)
    table[i] = {
        ERR_PACK(0, 0, kCommonRows[i].reason | (kCommonRows[i].rflags << ERR_RFLAGS_OFFSET)),
        kCommonRows[i].text};
  return table;
}();

}  // namespace

void err_strings_cleanup() {
  // The table is not set up again: string operations after the clean-up fail.
  std::atomic_ref<int32_t>(*g_err_string_ready).store(0, std::memory_order_release);
  *g_err_string_init_ok = 0;
  CRYPTO_THREAD_lock_free(*g_err_string_lock);
  *g_err_string_lock = nullptr;
  TESSREL_LH_free(*g_int_error_hash);  // the rows are static
  *g_int_error_hash = nullptr;
}

int tsrl_err_load_ERR_strings() {
  if (!err_strings_ready()) return 0;
  err_load_strings(kErrLibStrings.data());
  err_load_strings(kErrReasonStrings.data());
  return 1;
}

void tsrl_err_string_int(unsigned long e, const char* func, char* buf, size_t len) {
  if (len == 0) return;
  char lsbuf[64];
  char rsbuf[256];
  unsigned long l = static_cast<unsigned long>(ERR_GET_LIB(e));
  const char* ls = ERR_lib_error_string(e);
  if (!ls) {
    BIO_snprintf(lsbuf, sizeof(lsbuf), "lib(%lu)", l);
    ls = lsbuf;
  }
  unsigned long r = static_cast<unsigned long>(ERR_GET_REASON(e));
  const char* rs = nullptr;
  if (ERR_SYSTEM_ERROR(e)) {
    if (TESSREL_strerror_r(static_cast<int>(r), rsbuf, sizeof(rsbuf))) rs = rsbuf;
  } else {
    rs = ERR_reason_error_string(e);
  }
  if (!rs) {
    BIO_snprintf(rsbuf, sizeof(rsbuf), "reason(%lu)", r & 0xFF83FFFFUL);
    rs = rsbuf;
  }
  BIO_snprintf(buf, len, "error:%08lX:%s:%s:%s", e, ls, func ? func : "", rs);
  if (std::strlen(buf) == len - 1) {
    // Filled to the last byte: most likely cut, so give the form that always fits.
    BIO_snprintf(buf, len, "err:%lx:%lx:%lx:%lx", e, l, 0UL, r);
  }
}

extern "C" {

int ERR_load_strings(int lib, ERR_STRING_DATA* str) {
  if (str == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (!tsrl_err_load_ERR_strings()) return 0;
  unsigned long plib = (static_cast<unsigned long>(lib) & ERR_LIB_MASK) << ERR_LIB_OFFSET;
  for (ERR_STRING_DATA* row = str; row->error != 0; ++row) row->error |= plib;
  err_load_strings(str);
  return 1;
}

int ERR_load_strings_const(const ERR_STRING_DATA* str) {
  if (str == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (!tsrl_err_load_ERR_strings()) return 0;
  err_load_strings(str);
  return 1;
}

int ERR_unload_strings(int, ERR_STRING_DATA* str) {
  if (str == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (!err_strings_ready()) return 0;
  err_state_before_write_lock();
  tsrl::WriteLock lk(*g_err_string_lock);
  if (!lk) return 0;
  for (; str->error != 0; ++str) TESSREL_LH_delete(*g_int_error_hash, str);
  return 1;
}

int ERR_get_next_error_library() {
  if (!err_strings_ready()) return 0;
  tsrl::WriteLock lk(*g_err_string_lock);
  if (!lk) return 0;
  // The packed error code holds 8 bits of library: a number past them would alias a built-in
  // library, and unloading its strings would remove that library's own. None is left then.
  if (*g_int_err_library_number > ERR_LIB_MASK) return 0;
  return (*g_int_err_library_number)++;
}

const char* ERR_lib_error_string(unsigned long e) {
  const ERR_STRING_DATA* p = int_err_get_item(ERR_PACK(ERR_GET_LIB(e), 0, 0));
  return p ? p->string : nullptr;
}

const char* ERR_func_error_string(unsigned long) { return nullptr; }

const char* ERR_reason_error_string(unsigned long e) {
  if (ERR_SYSTEM_ERROR(e)) return nullptr;
  unsigned long l = static_cast<unsigned long>(ERR_GET_LIB(e));
  unsigned long r = static_cast<unsigned long>(ERR_GET_REASON(e));
  const ERR_STRING_DATA* p = int_err_get_item(ERR_PACK(l, 0, r));
  // A common reason raised by any library is found under library 0.
  if (!p) p = int_err_get_item(ERR_PACK(0, 0, r));
  return p ? p->string : nullptr;
}

void ERR_error_string_n(unsigned long e, char* buf, size_t len) {
  tsrl_err_string_int(e, "", buf, len);
}

char* ERR_error_string(unsigned long e, char* buf) {
  if (buf == nullptr) buf = g_err_string_buf->text;
  tsrl_err_string_int(e, "", buf, sizeof(ErrorStringBuffer::text));
  return buf;
}

}  // extern "C"
