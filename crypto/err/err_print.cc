// Printing the queue line by line, and spreading long text over several entries.
#include <cstdint>
#include <cstring>

#include "internal/bridge.h"
#include "internal/err.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"

namespace {

constexpr size_t kLineSize = 4096;
// The data of one entry stays short enough to leave room for the rest of a printed line.
constexpr size_t kMaxDataLen = kLineSize - 100;

// The task identity as upper-case hexadecimal, most significant byte first, over the full
// width of the identity.
char* task_identity_hex() {
  auto id = reinterpret_cast<uintptr_t>(CRYPTO_THREAD_get_current_id());
  unsigned char bytes[sizeof(id)];
  for (size_t i = 0; i < sizeof(id); ++i)
    bytes[i] = static_cast<unsigned char>(id >> (8 * (sizeof(id) - 1 - i)));
  return tsrl_buf2hexstr_sep(bytes, static_cast<long>(sizeof(bytes)), '\0');
}

}  // namespace

extern "C" {

void ERR_print_errors_cb(int (*cb)(const char* str, size_t len, void* u), void* u) {
  char* hex = nullptr;
  bool converted = false;
  const char* file = nullptr;
  const char* func = nullptr;
  const char* data = nullptr;
  int line = 0;
  int flags = 0;
  unsigned long l;
  while ((l = ERR_get_error_all(&file, &line, &func, &data, &flags)) != 0) {
    if ((flags & ERR_TXT_STRING) == 0) data = "";
    if (!converted) {
      // Once: a failing conversion records an error, which this loop would meet again.
      hex = task_identity_hex();
      converted = true;
    }
    char buf[kLineSize] = {};
    BIO_snprintf(buf, sizeof(buf), "%s:", hex ? hex : "<null>");
    size_t offset = std::strlen(buf);
    tsrl_err_string_int(l, func, buf + offset, sizeof(buf) - offset);
    offset += std::strlen(buf + offset);
    BIO_snprintf(buf + offset, sizeof(buf) - offset, ":%s:%d:%s\n", file, line, data);
    if (tsrl::bridge::call(cb, static_cast<const char*>(buf), std::strlen(buf), u) <= 0) break;
  }
  TSRL_free(hex);
}

void ERR_add_error_txt(const char* separator, const char* txt) {
  if (separator == nullptr) separator = "";
  if (txt == nullptr) return;
  const size_t sep_len = std::strlen(separator);
  unsigned long err = ERR_peek_last_error();
  if (err == 0) {
    ERR_new();
    ERR_set_debug("", 0, nullptr);
    ERR_set_error(ERR_LIB_NONE, 0, nullptr);
    err = ERR_peek_last_error();
    if (err == 0) return;  // no queue to write to
  }
  do {
    const char* file = nullptr;
    const char* func = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    ERR_peek_last_error_all(&file, &line, &func, &data, &flags);
    const char* leading_separator = separator;
    if ((flags & ERR_TXT_STRING) == 0) {
      data = "";
      leading_separator = "";
    }
    const size_t data_len = std::strlen(data);
    const size_t available = data_len >= kMaxDataLen || sep_len >= kMaxDataLen - data_len
                                 ? 0
                                 : kMaxDataLen - data_len - sep_len - 1;

    // curr is the split point, or null when the rest goes into the newest entry.
    const char* curr = txt;
    const char* next = txt;
    bool trailing_separator = false;
    if (*separator == '\0') {
      const size_t len = std::strlen(txt);
      if (len <= available) {
        curr = nullptr;
        next = txt + len;
      } else {
        curr = txt + available;
      }
    } else {
      while (*next != '\0' && static_cast<size_t>(next - txt) <= available) {
        curr = next;
        next = std::strstr(curr, separator);
        if (next != nullptr) {
          next += sep_len;
          trailing_separator = *next == '\0';
        } else {
          next = curr + std::strlen(curr);
        }
      }
      if (static_cast<size_t>(next - txt) <= available) curr = nullptr;
    }
    // A piece too long for an entry of its own is cut, as without a separator.
    if (curr == txt && data_len == 0) curr = txt + (available > 0 ? available : 1);

    if (curr != nullptr) {
      if (curr != txt) {
        char* part = TSRL_strndup(txt, static_cast<size_t>(curr - txt));
        if (part == nullptr) return;
        ERR_add_error_data(2, separator, part);
        TSRL_free(part);
      }
      ERR_new();
      ERR_set_debug(file, line, func);
      ERR_set_error(ERR_GET_LIB(err), static_cast<int>(err), nullptr);
      txt = curr;
    } else {
      if (trailing_separator) {
        char* rest = TSRL_strndup(txt, static_cast<size_t>(next - sep_len - txt));
        if (rest == nullptr) return;
        ERR_add_error_data(2, leading_separator, rest);
        TSRL_free(rest);
      } else {
        ERR_add_error_data(2, leading_separator, txt);
      }
      txt = next;
    }
  } while (*txt != '\0');
}

}  // extern "C"
