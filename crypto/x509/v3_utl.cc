// Value helpers of the extension layer: integers to and from text, the boolean words of
// configuration values, and comma-separated lists of name or name:value items read into
// (name, value) pairs.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// The text between start and end without white space on either side, as a new string; null for
// an empty one or a failed allocation (which records its own error).
char* trimmed_copy(const char* start, const char* end, bool* empty) {
  while (start < end && tsrl_isspace(static_cast<unsigned char>(*start))) ++start;
  while (end > start && tsrl_isspace(static_cast<unsigned char>(end[-1]))) --end;
  *empty = start == end;
  // Null comes back for two reasons, an empty item and a failed allocation, so callers look at the
  // empty flag before they test the pointer.
  if (*empty) return nullptr;
  return TSRL_strndup(start, static_cast<size_t>(end - start));
}

// Gives X509V3_conf_free the void* signature that the stack's free function needs.
void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// Adds (name, value), taking over both strings; false when the pair cannot be added.
bool add_pair(TESSREL_STACK* values, char* name, char* value) {
  // Zeroed memory leaves section null, so X509V3_conf_free can later be run on the pair although
  // only name and value are set here.
  auto* v = static_cast<CONF_VALUE*>(TSRL_zalloc(sizeof(CONF_VALUE)));
  if (v == nullptr || !TESSREL_sk_push(values, v)) {
    // The strings are released on failure too. A caller therefore gives them up whatever the
    // result and must not free them afterwards.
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

// Frees the pair together with its three strings, so each of them has to be a heap string of its
// own or null, never a literal or a borrowed pointer.
extern "C" void X509V3_conf_free(CONF_VALUE* conf) {
  if (conf == nullptr) return;
  TSRL_free(conf->name);
  TSRL_free(conf->value);
  TSRL_free(conf->section);
  TSRL_free(conf);
}

// Scans the line once in two states, told apart by whether a name is pending. Without one, a colon
// or comma ends a name; with one, only a comma ends the value, so further colons belong to it. For
// example, "a:b:c, d" gives (a, "b:c") and (d, null). The caller owns the returned stack and its
// pairs; any failure frees what was collected and returns null.
extern "C" TESSREL_STACK* X509V3_parse_list(const char* line) {
  if (line == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  TESSREL_STACK* values = TESSREL_sk_new_null();
  if (values == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  // Covers every early return below; it is released just before the finished stack is handed out.
  auto free_values = tsrl::scope_exit([&] { TESSREL_sk_pop_free(values, conf_free); });
  const char* item = line;
  const char* p = line;
  char* name = nullptr;  // the pending name, in the value state
  auto free_name = tsrl::scope_exit([&] { TSRL_free(name); });
  bool empty = false;
  for (; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
    // A colon or comma with nothing but white space before it is an error, so "a,,b" fails at the
    // second comma.
    if (name == nullptr && (*p == ':' || *p == ',')) {
      char* n = trimmed_copy(item, p, &empty);
      if (empty) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_EMPTY_NAME);
      if (n == nullptr) return nullptr;
      item = p + 1;
      if (*p == ':') {
        // The name is held back until its value has been read, and free_name owns it meanwhile.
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
      // add_pair takes over the string, so the pending name is cleared first. Otherwise free_name
      // would free it a second time, and the next item would be read as a value.
      name = nullptr;
      if (!add_pair(values, n, v)) return nullptr;
    }
  }
  // The last item runs to the end of the text, a line break and what follows it included.
  char* last = trimmed_copy(item, line + strlen(line), &empty);
  // The last item has no comma after it and is added here. A line ending in a comma, such as "a,",
  // leaves an empty last item and fails, and so does "a:" with its missing value.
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

namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The words are compared exactly, with case: "yes" and "YES" are known, "Yes" is not.
constexpr const char* kTrueWords[] = {"TRUE", "true", "Y", "y", "YES", "yes"};
constexpr const char* kFalseWords[] = {"FALSE", "false", "N", "n", "NO", "no"};

// N is deduced from the array, so a word added to either table is searched without changing a
// count.
template <size_t N>
bool is_one_of(const char* s, const char* const (&words)[N]) {
  for (const char* w : words)
    if (strcmp(s, w) == 0) return true;
  return false;
}

// Integers of this many bits and more are written in hexadecimal.
constexpr int kHexFromBits = 128;

// Decimal below 128 bits, else "0x" or "-0x" and the hexadecimal digits.
char* number_text(BnPtr bn) {
  // The callers pass the result of their conversion unchecked; a failed one arrives here as null
  // and is reported once for both.
  if (bn == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  // The sign plays no part in the bit count. 2^127 - 1 has 127 bits and is written in decimal,
  // while 2^127 has 128 and is written in hexadecimal.
  if (BN_num_bits(bn.get()) < kHexFromBits) {
    char* text = BN_bn2dec(bn.get());
    if (text == nullptr) ERR_raise(ERR_LIB_X509V3, ERR_R_X509V3_LIB);
    return text;
  }
  // The sign is remembered and cleared before the conversion, since BN_bn2hex would write its own
  // minus in front of the digits, giving "0x-..." once the prefix is added. Changing the number is
  // fine because this function owns it.
  const bool negative = BN_is_negative(bn.get()) != 0;
  BN_set_negative(bn.get(), 0);
  tsrl::Owned<char> hex(BN_bn2hex(bn.get()));
  if (hex == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
  const size_t len = strlen(hex.get());
  // "-0x" or "0x", the digits, the terminator.
  const size_t prefix = negative ? 3 : 2;
  // For -2^127 this is 3 + 32 + 1 = 36 bytes.
  auto* text = static_cast<char*>(TSRL_malloc(prefix + len + 1));
  if (text == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
  memcpy(text, negative ? "-0x" : "0x", prefix);
  // The extra byte copies the terminator along with the digits.
  memcpy(text + prefix, hex.get(), len + 1);
  return text;
}

}  // namespace

extern "C" {

// Writes *asn1_bool only on success, using 0xFF for true as DER does. A null pair, a pair without
// a value and an unknown word all end in the same error.
int X509V3_get_value_bool(const CONF_VALUE* value, int* asn1_bool) {
  const char* word = value != nullptr ? value->value : nullptr;
  if (word != nullptr && is_one_of(word, kTrueWords)) {
    *asn1_bool = 0xFF;
    return 1;
  }
  if (word != nullptr && is_one_of(word, kFalseWords)) {
    *asn1_bool = 0;
    return 1;
  }
  ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_BOOLEAN_STRING);
  ERR_add_error_data(4, "name=", value != nullptr ? value->name : nullptr, ", value=", word);
  return 0;
}

// Returns a new string that the caller frees, or null. A null integer gives null without recording
// an error.
char* i2s_ASN1_INTEGER(X509V3_EXT_METHOD* /*meth*/, const ASN1_INTEGER* aint) {
  if (aint == nullptr) return nullptr;
  return number_text(BnPtr(ASN1_INTEGER_to_BN(aint, nullptr)));
}

char* i2s_ASN1_ENUMERATED(X509V3_EXT_METHOD* /*meth*/, const ASN1_ENUMERATED* a) {
  if (a == nullptr) return nullptr;
  return number_text(BnPtr(ASN1_ENUMERATED_to_BN(a, nullptr)));
}

// Accepts an optional minus, an optional 0x or 0X, and digits up to the end of the string. "-0x1F"
// gives -31: the minus and the prefix are skipped and "1F" is read as 31, then negated. The caller
// owns the result.
ASN1_INTEGER* s2i_ASN1_INTEGER(X509V3_EXT_METHOD* /*meth*/, const char* value) {
  if (value == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_NULL_VALUE);
  BnPtr bn(BN_new());
  if (bn == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_BN_LIB);
  bool negative = false;
  if (value[0] == '-') {
    ++value;
    negative = true;
  }
  const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  if (hex) value += 2;
  // The readers take a pointer to a pointer and fill the number it already refers to, so bn stays
  // the owner.
  BIGNUM* read = bn.get();
  // The big-number readers take a sign of their own: only the one above is allowed.
  const int used = value[0] == '-' ? 0 : (hex ? BN_hex2bn(&read, value) : BN_dec2bn(&read, value));
  // The readers stop at the first character that is not a digit and return the count they used.
  // For "12ab" that is 2, and the 'a' found there makes the whole text fail.
  if (used == 0 || value[used] != '\0')
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_BN_DEC2BN_ERROR);
  // A minus sign on zero is dropped.
  if (negative && BN_is_zero(bn.get())) negative = false;
  BN_set_negative(bn.get(), negative ? 1 : 0);
  ASN1_INTEGER* aint = BN_to_ASN1_INTEGER(bn.get(), nullptr);
  if (aint == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_BN_TO_ASN1_INTEGER_ERROR);
  return aint;
}

}  // extern "C"

// Appends a pair holding copies of name and of the first vallen bytes of value; either may be null
// and stays null in the pair. A null *extlist is replaced by a new stack. Returns 1, or 0 with the
// caller's list as it was.
int x509v3_add_len_value(const char* name, const char* value, size_t vallen,
                         TESSREL_STACK** extlist) {
  tsrl::Owned<char> tname;
  tsrl::Owned<char> tvalue;
  if (name != nullptr && (tname.reset(TSRL_strdup(name)), tname == nullptr)) return 0;
  if (value != nullptr) {
    // A value is text: one with a NUL inside its length is refused.
    if (memchr(value, '\0', vallen) != nullptr) return 0;
    if ((tvalue.reset(TSRL_strndup(value, vallen)), tvalue == nullptr)) return 0;
  }
  auto* vtmp = static_cast<CONF_VALUE*>(TSRL_zalloc(sizeof(CONF_VALUE)));
  if (vtmp == nullptr) return 0;
  // Remembers who made the stack: on a failed push, one made here is freed and *extlist set back
  // to null, while the caller's own is left alone.
  const bool made = *extlist == nullptr;
  if (made && (*extlist = TESSREL_sk_new_null()) == nullptr) {
    TSRL_free(vtmp);
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  if (!TESSREL_sk_push(*extlist, vtmp)) {
    TSRL_free(vtmp);
    if (made) {
      TESSREL_sk_free(*extlist);
      *extlist = nullptr;
    }
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  vtmp->section = nullptr;
  // The strings pass to the pair only after the push has succeeded; until then their owners free
  // them on every early return.
  vtmp->name = tname.release();
  vtmp->value = tvalue.release();
  return 1;
}

int x509v3_add_len_value_uchar(const char* name, const unsigned char* value, size_t vallen,
                               TESSREL_STACK** extlist) {
  return x509v3_add_len_value(name, reinterpret_cast<const char*>(value), vallen, extlist);
}

// Returns 0 when name is the keyword itself or the keyword followed by a dot, so "email" and
// "email.1" both match "email", but "emails" does not. Only zero or nonzero is meaningful for a
// match.
int tsrl_v3_name_cmp(const char* name, const char* keyword) {
  const size_t len = strlen(keyword);
  const int ret = strncmp(name, keyword, len);
  if (ret != 0) return ret;
  const char c = name[len];
  return c == '\0' || c == '.' ? 0 : 1;
}

extern "C" {

// A null value gets length 0 and is stored as null, not as an empty string.
int X509V3_add_value(const char* name, const char* value, TESSREL_STACK** extlist) {
  return x509v3_add_len_value(name, value, value != nullptr ? strlen(value) : 0, extlist);
}

int X509V3_add_value_uchar(const char* name, const unsigned char* value, TESSREL_STACK** extlist) {
  return X509V3_add_value(name, reinterpret_cast<const char*>(value), extlist);
}

int X509V3_add_value_bool(const char* name, int asn1_bool, TESSREL_STACK** extlist) {
  return X509V3_add_value(name, asn1_bool ? "TRUE" : "FALSE", extlist);
}

// Adds a pair only for true. A false value leaves the list unchanged and still counts as success.
int X509V3_add_value_bool_nf(const char* name, int asn1_bool, TESSREL_STACK** extlist) {
  if (asn1_bool) return X509V3_add_value(name, "TRUE", extlist);
  return 1;
}

// A null integer adds nothing and succeeds. The text is only needed during the call, because the
// pair receives its own copy.
int X509V3_add_value_int(const char* name, const ASN1_INTEGER* aint, TESSREL_STACK** extlist) {
  if (aint == nullptr) return 1;
  tsrl::Owned<char> text(i2s_ASN1_INTEGER(nullptr, aint));
  if (text == nullptr) return 0;
  return X509V3_add_value(name, text.get(), extlist);
}

// The old integer is freed only once the new one has been read, so a bad value leaves *aint
// unchanged. On entry *aint must be null or an integer this call may free.
int X509V3_get_value_int(const CONF_VALUE* value, ASN1_INTEGER** aint) {
  ASN1_INTEGER* itmp = s2i_ASN1_INTEGER(nullptr, value->value);
  if (itmp == nullptr) {
    ERR_add_error_data(4, "name=", value->name, ", value=", value->value);
    return 0;
  }
  ASN1_INTEGER_free(*aint);
  *aint = itmp;
  return 1;
}

// Appends one name entry per pair, in list order. The first entry that fails ends the loop with 0,
// and those added before it remain in nm.
int X509V3_NAME_from_section(X509_NAME* nm, TESSREL_STACK* dn_sk, unsigned long chtype) {
  if (nm == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(dn_sk); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(dn_sk, i));
    const char* type = v->name;
    // "1.organizationName" and "x,CN" name the type after their first separator, so that one
    // section can carry a type several times.
    for (const char* p = type; *p != '\0'; ++p) {
      if (*p == ':' || *p == ',' || *p == '.') {
        if (p[1] != '\0') type = p + 1;
        break;
      }
    }
    int set = 0;
    // A plus sign puts the entry into the same relative distinguished name as the entry before it;
    // set 0 starts a new one. The sign is looked for after the prefix is removed, so "1.+CN" works
    // as well.
    if (*type == '+') {
      ++type;
      set = -1;
    }
    if (!X509_NAME_add_entry_by_txt(nm, type, static_cast<int>(chtype),
                                    reinterpret_cast<const unsigned char*>(v->value), -1, -1, set))
      return 0;
  }
  return 1;
}

}  // extern "C"
