// Allocation functions with replaceable hooks. By default blocks come from the opener's pool;
// an application may install its own three primitives until the first default allocation.
#include "internal/mem.h"

#include <atomic>
#include <cstring>

#include "internal/bridge.h"
#include "internal/opener_static.h"
#include "internal/runtime.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

struct MemHooks {
  CRYPTO_malloc_fn malloc_impl;
  CRYPTO_realloc_fn realloc_impl;
  CRYPTO_free_fn free_impl;
  int allow_customize;  // read and cleared by any task: only through atomic_ref
  uint32_t refused;     // allocations refused so far, counted by any task: only through atomic_ref
};

TSRL_OPENER_STATIC(MemHooks, g_mem, MemHooks{&CRYPTO_malloc, &CRYPTO_realloc, &CRYPTO_free, 1, 0});

void count_refusal() {
  std::atomic_ref<uint32_t>(g_mem->refused).fetch_add(1, std::memory_order_relaxed);
}

void record_malloc_failure(const char* file, int line) {
  if (file == nullptr && line == 0) return;  // the error path allocates without a location
  ERR_new();
  ERR_set_debug(file, line, nullptr);
  ERR_set_error(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, nullptr);
}

void free_through_hook(void* p, const char* file, int line) {
  CRYPTO_free_fn hook = g_mem->free_impl;
  if (hook != &CRYPTO_free)
    tsrl::bridge::call(hook, p, file, line);
  else
    tsrl::cmt::free(p);
}

// Kept out of CRYPTO_malloc so that its default path stays short.
[[gnu::noinline]] void* refuse(const char* file, int line) {
  count_refusal();
  record_malloc_failure(file, line);
  return nullptr;
}

// An allocation through a custom hook, or of no bytes by default.
[[gnu::noinline]] void* malloc_other(const MemHooks& hooks, size_t num, const char* file,
                                     int line) {
  if (hooks.malloc_impl == &CRYPTO_malloc) return nullptr;  // no bytes: no block, no error
  void* p = tsrl::bridge::call(hooks.malloc_impl, num, file, line);
  if (p || num == 0) return p;
  return refuse(file, line);
}

}  // namespace

extern "C" {

int CRYPTO_set_mem_functions(CRYPTO_malloc_fn m, CRYPTO_realloc_fn r, CRYPTO_free_fn f) {
  MemHooks& hooks = *g_mem;
  if (!std::atomic_ref<int>(hooks.allow_customize).load(std::memory_order_relaxed)) return 0;
  if (m) hooks.malloc_impl = m;
  if (r) hooks.realloc_impl = r;
  if (f) hooks.free_impl = f;
  return 1;
}

void CRYPTO_get_mem_functions(CRYPTO_malloc_fn* m, CRYPTO_realloc_fn* r, CRYPTO_free_fn* f) {
  const MemHooks& hooks = *g_mem;
  if (m) *m = hooks.malloc_impl;
  if (r) *r = hooks.realloc_impl;
  if (f) *f = hooks.free_impl;
}

void* CRYPTO_malloc(size_t num, const char* file, int line) {
  MemHooks& hooks = *g_mem;
  if (hooks.malloc_impl == &CRYPTO_malloc && num != 0) {
    std::atomic_ref<int> allow(hooks.allow_customize);
    if (allow.load(std::memory_order_relaxed)) allow.store(0, std::memory_order_relaxed);
    if (void* p = tsrl::cmt::malloc(num)) return p;
    return refuse(file, line);
  }
  return malloc_other(hooks, num, file, line);
}

void* CRYPTO_zalloc(size_t num, const char* file, int line) {
  void* p = CRYPTO_malloc(num, file, line);
  if (p) std::memset(p, 0, num);
  return p;
}

void* CRYPTO_aligned_alloc(size_t num, size_t alignment, void** freeptr, const char* file,
                           int line) {
  *freeptr = nullptr;
  if (num > SIZE_MAX - alignment) return nullptr;
  void* block = CRYPTO_malloc(num + alignment, file, line);
  *freeptr = block;
  if (!block) return nullptr;
  auto addr = reinterpret_cast<uintptr_t>(block);
  auto aligned = (addr + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
  return static_cast<char*>(block) + (aligned - addr);
}

void* CRYPTO_realloc(void* addr, size_t num, const char* file, int line) {
  MemHooks& hooks = *g_mem;
  void* p;
  if (hooks.realloc_impl != &CRYPTO_realloc) {
    p = tsrl::bridge::call(hooks.realloc_impl, addr, num, file, line);
  } else {
    if (!addr) return CRYPTO_malloc(num, file, line);
    if (num == 0) {
      CRYPTO_free(addr, file, line);
      return nullptr;
    }
    p = tsrl::cmt::realloc(addr, num);
  }
  if (!p && num != 0) count_refusal();
  return p;
}

void* CRYPTO_clear_realloc(void* addr, size_t old_num, size_t num, const char* file, int line) {
  if (!addr) return CRYPTO_malloc(num, file, line);
  if (num == 0) {
    CRYPTO_clear_free(addr, old_num, file, line);
    return nullptr;
  }
  if (num < old_num) {
    TESSREL_cleanse(static_cast<char*>(addr) + num, old_num - num);
    return addr;
  }
  void* fresh = CRYPTO_malloc(num, file, line);
  if (!fresh) return nullptr;
  std::memcpy(fresh, addr, old_num);
  CRYPTO_clear_free(addr, old_num, file, line);
  return fresh;
}

void CRYPTO_free(void* ptr, const char* file, int line) { free_through_hook(ptr, file, line); }

void CRYPTO_clear_free(void* ptr, size_t num, const char* file, int line) {
  if (!ptr) return;
  if (num) TESSREL_cleanse(ptr, num);
  free_through_hook(ptr, file, line);
}

// There is no separate secure heap: the secure variants use the ordinary functions, and wiping
// before freeing keeps secrets out of released memory.
int CRYPTO_secure_malloc_init(size_t, size_t) { return 0; }
int CRYPTO_secure_malloc_done() { return 0; }
int CRYPTO_secure_malloc_initialized() { return 0; }
void* CRYPTO_secure_malloc(size_t num, const char* file, int line) {
  return CRYPTO_malloc(num, file, line);
}
void* CRYPTO_secure_zalloc(size_t num, const char* file, int line) {
  return CRYPTO_zalloc(num, file, line);
}
void CRYPTO_secure_free(void* ptr, const char* file, int line) { CRYPTO_free(ptr, file, line); }
void CRYPTO_secure_clear_free(void* ptr, size_t num, const char* file, int line) {
  CRYPTO_clear_free(ptr, num, file, line);
}
int CRYPTO_secure_allocated(const void*) { return 0; }
size_t CRYPTO_secure_used() { return 0; }
size_t CRYPTO_secure_actual_size(void*) { return 0; }

}  // extern "C"

uint32_t tsrl_mem_refusals() {
  return std::atomic_ref<uint32_t>(g_mem->refused).load(std::memory_order_relaxed);
}
