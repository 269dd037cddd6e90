// The opener's runtime: its memory pool with a size header before every block, the runtime
// mutex and the local-time offset read at set-up.
#include <cstring>

#include "host/exec.h"
#include "host/locale.h"
#include "internal/frame.h"
#include "internal/runtime.h"

namespace tsrl::cmt {
namespace {

TSRL_OPENER_STATIC(RuntimeData, g_runtime, RuntimeData{});

constexpr uint32_t kLocaleVersion = 50;
constexpr uint32_t kTimezoneVersion = 52;
constexpr host::PoolParams kPoolParams = {host::kMemShared, 8192, 4096, true, "Varkel"};

// The header holds the whole pool allocation size, then the size the caller asked for; the
// difference is room a block grown by realloc keeps for its next growth.
size_t header_word(const void* p, int i) {
  size_t v;
  std::memcpy(&v, static_cast<const std::byte*>(p) - kBlockHeader + i * sizeof(size_t), sizeof v);
  return v;
}
void set_used(void* p, size_t n) {
  std::memcpy(static_cast<std::byte*>(p) - kBlockHeader + sizeof(size_t), &n, sizeof n);
}
size_t capacity(const void* p) { return header_word(p, 0) - kBlockHeader; }
size_t used(const void* p) { return header_word(p, 1); }

// A block of room bytes of which n are in use.
void* allocate(size_t room, size_t n) {
  // The header holds the whole allocation size; a size that does not fit with it is refused.
  if (room > SIZE_MAX - kBlockHeader) return nullptr;
  size_t total = room + kBlockHeader;
  const RuntimeData& rt = *g_runtime;
  auto* block = static_cast<std::byte*>(host::exec_pool_alloc(rt.iexec, rt.pool, total));
  if (!block) return nullptr;
  std::memcpy(block, &total, sizeof total);
  set_used(block + kBlockHeader, n);
  return block + kBlockHeader;
}

void release(RuntimeData& rt, void* p) {
  if (!p) return;
  std::byte* block = static_cast<std::byte*>(p) - kBlockHeader;
  size_t total;
  std::memcpy(&total, block, sizeof total);
  host::exec_pool_free(rt.iexec, rt.pool, block, total);
}

void close_locale(RuntimeData& rt) {
  host::Interface* iexec = frame::iexec();
  if (rt.ilocale) host::exec_drop_interface(iexec, rt.ilocale);
  if (rt.locale_base) host::exec_close_library(iexec, rt.locale_base);
  rt.ilocale = nullptr;
  rt.locale_base = nullptr;
}

void read_utc_offset(RuntimeData& rt) {
  host::Interface* iexec = frame::iexec();
  host::Interface* itz = nullptr;
  if (host::Library* tz = host::exec_open_library(iexec, "timezone.library", kTimezoneVersion)) {
    itz = host::exec_get_interface(iexec, tz, "main", 1);
    if (itz) {
      int32_t minutes = 0;
      if (host::timezone_utc_offset(itz, &minutes)) rt.utc_offset = minutes;
      host::exec_drop_interface(iexec, itz);
    }
    host::exec_close_library(iexec, tz);
  }
  if (itz) return;
  if (host::Locale* loc = host::locale_open_default(rt.ilocale)) {
    rt.utc_offset = loc->gmt_offset;
    host::locale_close(rt.ilocale, loc);
  }
}

}  // namespace

void* malloc(size_t n) { return allocate(n, n); }

void free(void* p) { release(*g_runtime, p); }

void free_in(std::byte* data_block, void* p) { release(g_runtime.in(data_block), p); }

// A block grown by realloc moves into one with half as much room again as it had, and grows in
// place while that room lasts: growing a block step by step to n bytes copies O(n) bytes in all,
// not O(n^2 / step). Shrinking moves the contents into a block of just the new size.
void* realloc(void* p, size_t n) {
  if (!p) return n != 0 ? malloc(n) : nullptr;
  if (n == 0) {
    free(p);
    return nullptr;
  }
  const size_t old = used(p);
  const size_t room = capacity(p);
  if (n > old && n <= room) {
    set_used(p, n);
    return p;
  }
  size_t grown = n;
  if (n > old && room <= SIZE_MAX - room / 2 && room + room / 2 > n) grown = room + room / 2;
  void* fresh = allocate(grown, n);
  if (!fresh) return nullptr;  // the old block stays valid
  std::memcpy(fresh, p, n < old ? n : old);
  free(p);
  return fresh;
}

int runtime_opener_init() {
  RuntimeData& rt = *g_runtime;
  host::Interface* iexec = frame::iexec();
  rt.iexec = iexec;
  rt.pool = host::exec_pool_create(iexec, kPoolParams);
  rt.streams = nullptr;
  if (rt.pool) rt.mutex = host::exec_mutex_new(iexec);
  if (!rt.pool || !rt.mutex) {
    close_locale(rt);
    if (rt.mutex) host::exec_mutex_free(iexec, rt.mutex);
    if (rt.pool) host::exec_pool_delete(iexec, rt.pool);
    rt.mutex = nullptr;
    rt.pool = nullptr;
    return 0;
  }
  rt.locale_base = host::exec_open_library(iexec, "locale.library", kLocaleVersion);
  if (rt.locale_base) rt.ilocale = host::exec_get_interface(iexec, rt.locale_base, "main", 1);
  if (!rt.locale_base || !rt.ilocale) return 1;  // the runtime works without them; offset stays 0
  read_utc_offset(rt);
  return 1;
}

void runtime_opener_exit() {
  RuntimeData& rt = *g_runtime;
  host::Interface* iexec = frame::iexec();
  close_locale(rt);
  if (rt.mutex) host::exec_mutex_free(iexec, rt.mutex);
  rt.mutex = nullptr;
  if (rt.pool) host::exec_pool_delete(iexec, rt.pool);
  rt.pool = nullptr;
}

int32_t utc_offset() { return g_runtime->utc_offset; }
host::Pool* opener_pool() { return g_runtime->pool; }

}  // namespace tsrl::cmt
