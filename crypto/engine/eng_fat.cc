// Making an engine the default for a set of algorithm classes, given as bits or as a text list.
#include <cstring>

#include "internal/engine.h"
#include "internal/err_raise.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"

namespace {

struct DefaultClass {
  unsigned int bit;
  int (*set_default)(ENGINE*);
};

// The order in which the classes are set.
constexpr DefaultClass kClasses[] = {
    {ENGINE_METHOD_CIPHERS, ENGINE_set_default_ciphers},
    {ENGINE_METHOD_DIGESTS, ENGINE_set_default_digests},
    {ENGINE_METHOD_RSA, ENGINE_set_default_RSA},
    {ENGINE_METHOD_DSA, ENGINE_set_default_DSA},
    {ENGINE_METHOD_DH, ENGINE_set_default_DH},
    {ENGINE_METHOD_EC, ENGINE_set_default_EC},
    {ENGINE_METHOD_RAND, ENGINE_set_default_RAND},
    {ENGINE_METHOD_PKEY_METHS, ENGINE_set_default_pkey_meths},
    {ENGINE_METHOD_PKEY_ASN1_METHS, ENGINE_set_default_pkey_asn1_meths},
};

struct Keyword {
  const char* word;
  unsigned int bits;
};

// Tried in this order; an element selects the first keyword it is a prefix of.
constexpr Keyword kKeywords[] = {
    {"ALL", ENGINE_METHOD_ALL},
    {"RSA", ENGINE_METHOD_RSA},
    {"DSA", ENGINE_METHOD_DSA},
    {"DH", ENGINE_METHOD_DH},
    {"EC", ENGINE_METHOD_EC},
    {"RAND", ENGINE_METHOD_RAND},
    {"CIPHERS", ENGINE_METHOD_CIPHERS},
    {"DIGESTS", ENGINE_METHOD_DIGESTS},
    {"PKEY", ENGINE_METHOD_PKEY_METHS | ENGINE_METHOD_PKEY_ASN1_METHS},
    {"PKEY_CRYPTO", ENGINE_METHOD_PKEY_METHS},
    {"PKEY_ASN1", ENGINE_METHOD_PKEY_ASN1_METHS},
};

// Adds the bits of one list element; fails an empty element and one that fits no keyword.
int int_def_cb(const char* elem, int len, void* arg) {
  if (elem == nullptr || len <= 0) return 0;
  const auto n = static_cast<size_t>(len);
  for (const Keyword& k : kKeywords) {
    if (strlen(k.word) >= n && strncmp(k.word, elem, n) == 0) {
      *static_cast<unsigned int*>(arg) |= k.bits;
      return 1;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int ENGINE_set_default(ENGINE* e, unsigned int flags) {
  for (const DefaultClass& c : kClasses)
    if ((flags & c.bit) && !c.set_default(e)) return 0;
  return 1;
}

int ENGINE_set_default_string(ENGINE* e, const char* def_list) {
  unsigned int bits = 0;
  if (def_list == nullptr || CONF_parse_list(def_list, ',', 1, int_def_cb, &bits) <= 0)
    return TSRL_FAIL_DATA(0, ERR_LIB_ENGINE, ENGINE_R_INVALID_STRING, "str=%s",
                          def_list != nullptr ? def_list : "");
  return ENGINE_set_default(e, bits);
}

}  // extern "C"
