// Configuration helpers of the extension layer: comma-separated lists of name or name:value
// items read into (name, value) pairs.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"

namespace {

// The text between start and end without white space on either side, as a new string; null for
// an empty one or a failed allocation (which records its own error).
char* trimmed_copy(const char* start, const char* end, bool* empty) {
  while (start < end && tsrl_isspace(static_cast<unsigned char>(*start))) ++start;
  while (end > start && tsrl_isspace(static_cast<unsigned char>(end[-1]))) --end;
  *empty = start == end;
  if (*empty) return nullptr;
  return TSRL_strndup(start, static_cast<size_t>(end - start));
}

void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// Adds (name, value), taking over both strings; false when the pair cannot be added.
bool add_pair(TESSREL_STACK* values, char* name, char* value) {
  auto* v = static_cast<CONF_VALUE*>(TSRL_zalloc(sizeof(CONF_VALUE)));
  if (v == nullptr || !TESSREL_sk_push(values, v)) {
    TSRL_free(v);
    TSRL_free(name);
    TSRL_free(value);
    return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  v->name = name;
  v->value = value;
  return true;
}

}  // namespace

extern "C" void X509V3_conf_free(CONF_VALUE* conf) {
  if (conf == nullptr) return;
  TSRL_free(conf->name);
  TSRL_free(conf->value);
  TSRL_free(conf->section);
  TSRL_free(conf);
}

extern "C" TESSREL_STACK* X509V3_parse_list(const char* line) {
  if (line == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  TESSREL_STACK* values = TESSREL_sk_new_null();
  if (values == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  auto free_values = tsrl::scope_exit([&] { TESSREL_sk_pop_free(values, conf_free); });
  const char* item = line;
  const char* p = line;
  char* name = nullptr;  // the pending name, in the value state
  auto free_name = tsrl::scope_exit([&] { TSRL_free(name); });
  bool empty = false;
  for (; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
    if (name == nullptr && (*p == ':' || *p == ',')) {
      char* n = trimmed_copy(item, p, &empty);
      if (empty) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_EMPTY_NAME);
      if (n == nullptr) return nullptr;
      item = p + 1;
      if (*p == ':') {
        name = n;
      } else if (!add_pair(values, n, nullptr)) {
        return nullptr;
      }
    } else if (name != nullptr && *p == ',') {
      char* v = trimmed_copy(item, p, &empty);
      if (empty) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_NULL_VALUE);
      if (v == nullptr) return nullptr;
      item = p + 1;
      char* n = name;
      name = nullptr;
      if (!add_pair(values, n, v)) return nullptr;
    }
  }
  // The last item runs to the end of the text, a line break and what follows it included.
  char* last = trimmed_copy(item, line + strlen(line), &empty);
  if (name != nullptr) {
    if (empty) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_NULL_VALUE);
    if (last == nullptr) return nullptr;
    char* n = name;
    name = nullptr;
    if (!add_pair(values, n, last)) return nullptr;
  } else {
    if (empty) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_EMPTY_NAME);
    if (last == nullptr) return nullptr;
    if (!add_pair(values, last, nullptr)) return nullptr;
  }
  free_values.release();
  return values;
}
