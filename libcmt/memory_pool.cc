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

size_t block_size(const void* p) {
  size_t total;
  std::memcpy(&total, static_cast<const std::byte*>(p) - kBlockHeader, sizeof total);
  return total;
}

void release(RuntimeData& rt, void* p) {
  if (!p) return;
  std::byte* block = static_cast<std::byte*>(p) - kBlockHeader;
  size_t total;
  std::memcpy(&total, block, sizeof total);
  host::exec_pool_free(frame::iexec(), rt.pool, block, total);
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

void* malloc(size_t n) {
  // The header holds the whole allocation size; a size that does not fit with it is refused.
  if (n > SIZE_MAX - kBlockHeader) return nullptr;
  size_t total = n + kBlockHeader;
  auto* block = static_cast<std::byte*>(host::exec_pool_alloc(frame::iexec(), g_runtime->pool, total));
  if (!block) return nullptr;
  std::memcpy(block, &total, sizeof total);
  return block + kBlockHeader;
}

void free(void* p) { release(*g_runtime, p); }

void free_in(std::byte* data_block, void* p) { release(g_runtime.in(data_block), p); }

void* realloc(void* p, size_t n) {
  void* fresh = n != 0 ? malloc(n) : nullptr;
  if (!p) return fresh;
  if (fresh) {
    size_t old = block_size(p) - kBlockHeader;
    std::memcpy(fresh, p, n < old ? n : old);
  }
  if (n == 0) {
    free(p);
    return nullptr;
  }
  if (!fresh) return nullptr;  // the old block stays valid
  free(p);
  return fresh;
}

int runtime_opener_init() {
  RuntimeData& rt = *g_runtime;
  host::Interface* iexec = frame::iexec();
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
