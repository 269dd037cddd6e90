// Helpers of the provider implementations.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/mem.h"
#include "internal/provider_algorithms.h"
#include "internal/provider_buffers.h"

// Filters algorithm tables by run-time condition and manages octet buffers that providers copy
// from parameters or memory. The buffer setters wipe and free the old value before they take the
// new one, so a failed call leaves no old value behind.
void tsrl_prov_filter_algorithms(const TSRL_ALGORITHM_CAPABLE* in, TSRL_ALGORITHM* out) {
  // Filled once; later calls reuse the result even when the conditions changed.
  if (out[0].algorithm_names != nullptr) return;
  int j = 0;
  for (int i = 0; in[i].alg.algorithm_names != nullptr; ++i)
    if (in[i].capable == nullptr || in[i].capable()) out[j++] = in[i].alg;
  // The end mark needs an entry too, so out must have room for every input row plus one.
  out[j] = TSRL_ALGORITHM{};
}

int tsrl_prov_memdup(const void* src, size_t src_len, unsigned char** dest, size_t* dest_len) {
  if (src != nullptr) {
    // One byte at least, so that an empty source still gives a pointer.
    *dest = static_cast<unsigned char*>(TSRL_malloc(src_len > 0 ? src_len : 1));
    if (*dest == nullptr) return 0;
    if (src_len > 0) std::memcpy(*dest, src, src_len);
    *dest_len = src_len;
  } else {
    *dest = nullptr;
    *dest_len = 0;
  }
  return 1;
}

int tsrl_prov_set_membuf(unsigned char** buf, size_t* len, const TSRL_PARAM* p) {
  TSRL_clear_free(*buf, *len);
  *buf = nullptr;
  *len = 0;
  // An empty value still gets a non-null buffer with length 0, which tells it from a value never
  // set.
  if (p->data_size == 0) {
    *buf = static_cast<unsigned char*>(TSRL_malloc(1));
    return *buf != nullptr;
  }
  // A size without data counts as unset: the buffer stays null and the call succeeds.
  if (p->data == nullptr) return 1;
  return TSRL_PARAM_get_octet_string(p, reinterpret_cast<void**>(buf), 0, len);
}

int tsrl_prov_replace_octets(const TSRL_PARAM* p, unsigned char** buf, size_t* len) {
  TSRL_clear_free(*buf, *len);
  *buf = nullptr;
  *len = 0;
  return TSRL_PARAM_get_octet_string(p, reinterpret_cast<void**>(buf), 0, len);
}

int tsrl_prov_is_running() { return 1; }

void tsrl_set_error_state(const char*) {}
