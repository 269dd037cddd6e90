// The growable byte buffer. Growth allocates about a third more than asked, so that a buffer
// filled a little at a time is moved only now and then.
#include "tessrel/buffer.h"

#include <cstring>

#include "internal/mem.h"
#include "tessrel/err.h"

namespace {

// The largest length whose expanded allocation, (len + 3) / 3 * 4, stays below 2^31.
constexpr size_t kLimitBeforeExpansion = 0x5ffffffc;

bool is_secure(const BUF_MEM* str) { return (str->flags & BUF_MEM_FLAG_SECURE) != 0; }

// Moves a secure buffer into a fresh secure block of n bytes.
char* sec_move(BUF_MEM* str, size_t n) {
  auto* fresh = static_cast<char*>(CRYPTO_secure_malloc(n, __FILE__, __LINE__));
  if (fresh == nullptr) return nullptr;
  if (str->data != nullptr) {
    std::memcpy(fresh, str->data, str->length);
    // The whole old block: a plain shrink may have left bytes beyond the length.
    CRYPTO_secure_clear_free(str->data, str->max, __FILE__, __LINE__);
  }
  return fresh;
}

// The two growth functions differ only in wiping what a shrink or a move gives up.
size_t grow(BUF_MEM* str, size_t len, bool clean, const char* func) {
  if (len <= str->length) {
    if (clean && str->data != nullptr) std::memset(str->data + len, 0, str->length - len);
    str->length = len;
    return len;
  }
  if (len <= str->max) {
    if (str->data != nullptr) std::memset(str->data + str->length, 0, len - str->length);
    str->length = len;
    return len;
  }
  if (len > kLimitBeforeExpansion) {
    ERR_new();
    ERR_set_debug(__FILE__, __LINE__, func);
    ERR_set_error(ERR_LIB_BUF, ERR_R_PASSED_INVALID_ARGUMENT, nullptr);
    return 0;
  }
  const size_t n = (len + 3) / 3 * 4;
  char* ret;
  if (is_secure(str))
    ret = sec_move(str, n);
  else if (clean)
    ret = static_cast<char*>(TSRL_clear_realloc(str->data, str->max, n));
  else
    ret = static_cast<char*>(TSRL_realloc(str->data, n));
  if (ret == nullptr) return 0;
  str->data = ret;
  str->max = n;
  std::memset(str->data + str->length, 0, len - str->length);
  str->length = len;
  return len;
}

}  // namespace

extern "C" {

BUF_MEM* BUF_MEM_new(void) { return static_cast<BUF_MEM*>(TSRL_zalloc(sizeof(BUF_MEM))); }

BUF_MEM* BUF_MEM_new_ex(uint32_t flags) {
  BUF_MEM* ret = BUF_MEM_new();
  if (ret != nullptr) ret->flags = flags;
  return ret;
}

void BUF_MEM_free(BUF_MEM* a) {
  if (a == nullptr) return;
  if (a->data != nullptr) {
    if (is_secure(a))
      CRYPTO_secure_clear_free(a->data, a->max, __FILE__, __LINE__);
    else
      TSRL_clear_free(a->data, a->max);
  }
  TSRL_free(a);
}

size_t BUF_MEM_grow(BUF_MEM* str, size_t len) { return grow(str, len, false, __func__); }

size_t BUF_MEM_grow_clean(BUF_MEM* str, size_t len) { return grow(str, len, true, __func__); }

void BUF_reverse(unsigned char* out, const unsigned char* in, size_t size) {
  if (in != nullptr) {
    for (size_t i = 0; i < size; ++i) out[i] = in[size - 1 - i];
    return;
  }
  for (size_t i = 0, j = size; i < size / 2; ++i) {
    --j;
    const unsigned char c = out[i];
    out[i] = out[j];
    out[j] = c;
  }
}

}  // extern "C"
