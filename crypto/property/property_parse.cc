// The property language: definitions ("provider=default,fips=yes") and queries
// ("?fips=yes,-output,provider!=legacy") parsed into lists of clauses sorted by name index.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/property.h"
#include "internal/scope_exit.h"
#include "internal/stack.h"
#include "tessrel/err.h"

namespace {

using Clauses = tsrl::StackOf<TSRL_PROPERTY_DEFINITION>;

// Longest name and longest string in characters; the buffers have one more byte for the
// terminator. Longer input is read to its end but no longer stored, and then refused.
constexpr size_t kMaxName = 99;
constexpr size_t kMaxString = 999;

bool is_space(char c) { return tsrl_isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return tsrl_isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alpha(char c) { return tsrl_isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return tsrl_isalnum(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(tsrl_tolower(static_cast<unsigned char>(c))); }

// Where a number or an unquoted string may end.
bool ends_token(char c) { return c == '\0' || c == ',' || is_space(c); }

// The cursor convention of the parser: each function that succeeds leaves the cursor past the
// blanks that follow, so the next one can test a character directly.
const char* skip_space(const char* s) {
  while (is_space(*s)) ++s;
  return s;
}

// Consumes ch and the blanks after it.
bool match_ch(const char** t, char ch) {
  if (**t != ch) return false;
  *t = skip_space(*t + 1);
  return true;
}

// "!=" in any case (it holds no letters), and the blanks after it.
bool match_ne(const char** t) {
  if ((*t)[0] != '!' || (*t)[1] != '=') return false;
  *t = skip_space(*t + 2);
  return true;
}

void set_string(TSRL_PROPERTY_DEFINITION* res, int32_t idx) {
  res->type = TSRL_PROPERTY_TYPE_STRING;
  res->value = tsrl_property_string_bits(idx);
}

void set_number(TSRL_PROPERTY_DEFINITION* res, int64_t v) {
  res->type = TSRL_PROPERTY_TYPE_NUMBER;
  res->value = v;
}

// Reads parts joined by "." into one lowercased name; each part must begin with a letter, so "a.1"
// fails. An unknown name still succeeds, with index 0, and the caller decides what that means.
bool parse_name(TSRL_LIB_CTX* ctx, const char** t, int create, int32_t* idx) {
  char name[kMaxName + 1];
  const char* s = *t;
  size_t i = 0;
  bool err = false;
  bool user_name = false;
  for (;;) {
    if (!is_alpha(*s))
      return TSRL_FAIL_DATA(false, ERR_LIB_PROP, PROP_R_NOT_AN_IDENTIFIER, "HERE-->%s", *t);
    do {
      if (i < kMaxName)
        name[i++] = lower(*s);
      else
        err = true;
      ++s;
    } while (*s == '_' || is_alnum(*s));
    if (*s != '.') break;
    user_name = true;
    if (i < kMaxName)
      name[i++] = *s;
    else
      err = true;
    ++s;
  }
  name[i] = '\0';
  if (err) return TSRL_FAIL_DATA(false, ERR_LIB_PROP, PROP_R_NAME_TOO_LONG, "HERE-->%s", *t);
  *t = skip_space(s);
  // Only names with a "." are ever created by parsing.
  *idx = tsrl_property_name_index(ctx, name, user_name && create);
  return true;
}

// value > (2^63 - 1 - digit) / base would overflow on the next step.
bool overflows(int64_t v, int digit, int base) { return v > (INT64_MAX - digit) / base; }

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  const char l = lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// The value of c as a digit of base 8, 10 or 16, or -1.
int digit_value(char c, int base) {
  // Hexadecimal covers the digits of the smaller bases, so one comparison is enough: '9' gives 9,
  // which is refused for base 8, and a -1 passes through.
  const int d = hex_digit(c);
  return d < base ? d : -1;
}

struct Radix {
  int base;
  int not_a_digit;  // the reason for a bad first or last character
  bool bare_first;  // the hexadecimal form reports a bad first digit without "HERE-->"
};

constexpr Radix kDecimal{10, PROP_R_NOT_A_DECIMAL_DIGIT, false};
constexpr Radix kHexadecimal{16, PROP_R_NOT_AN_HEXADECIMAL_DIGIT, true};
constexpr Radix kOctal{8, PROP_R_NOT_AN_OCTAL_DIGIT, false};

bool parse_digits(const char** t, TSRL_PROPERTY_DEFINITION* res, const Radix& radix) {
  const char* s = *t;
  if (digit_value(*s, radix.base) < 0) {
    if (radix.bare_first)
      ERR_raise_data(ERR_LIB_PROP, radix.not_a_digit, "%s", *t);
    else
      return TSRL_FAIL_DATA(false, ERR_LIB_PROP, radix.not_a_digit, "HERE-->%s", *t);
  }
  int64_t v = 0;
  for (int d; (d = digit_value(*s, radix.base)) >= 0; ++s) {
    if (overflows(v, d, radix.base))
      return TSRL_FAIL_DATA(false, ERR_LIB_PROP, PROP_R_PARSE_FAILED, "Property %s overflows", *t);
    v = v * radix.base + d;
  }
  // The digits must run up to a comma, a blank or the end, so "12ab" fails instead of yielding 12.
  // The cursor moves only after this check.
  if (!ends_token(*s))
    return TSRL_FAIL_DATA(false, ERR_LIB_PROP, radix.not_a_digit, "HERE-->%s", *t);
  *t = skip_space(s);
  set_number(res, v);
  return true;
}

bool parse_number(const char** t, TSRL_PROPERTY_DEFINITION* res) {
  return parse_digits(t, res, kDecimal);
}

bool parse_hex(const char** t, TSRL_PROPERTY_DEFINITION* res) {
  return parse_digits(t, res, kHexadecimal);
}

bool parse_oct(const char** t, TSRL_PROPERTY_DEFINITION* res) {
  return parse_digits(t, res, kOctal);
}

// A quoted string; *t is just after the opening quote.
bool parse_string(TSRL_LIB_CTX* ctx, const char** t, char delim, TSRL_PROPERTY_DEFINITION* res,
                  int create) {
  char v[kMaxString + 1];
  const char* s = *t;
  size_t i = 0;
  bool err = false;
  // The text is kept as written, including its case, commas and blanks. There is no escape
  // character, so a string cannot contain its own delimiter.
  for (; *s != '\0' && *s != delim; ++s) {
    if (i < kMaxString)
      v[i++] = *s;
    else
      err = true;
  }
  if (*s == '\0')
    return TSRL_FAIL_DATA(false, ERR_LIB_PROP, PROP_R_NO_MATCHING_STRING_DELIMITER, "HERE-->%c%s",
                          delim, *t);
  v[i] = '\0';
  if (err) return TSRL_FAIL_DATA(false, ERR_LIB_PROP, PROP_R_STRING_TOO_LONG, "HERE-->%s", *t);
  // A value that does not exist (and is not created) is index 0, which matches nothing.
  set_string(res, tsrl_property_value_index(ctx, v, create));
  *t = skip_space(s + 1);
  return true;
}

// An unquoted string moves the cursor past itself even when it fails, so that a query can go
// on with its next clause.
bool parse_unquoted(TSRL_LIB_CTX* ctx, const char** t, TSRL_PROPERTY_DEFINITION* res, int create) {
  char v[kMaxString + 1];
  const char* s = *t;
  size_t i = 0;
  bool err = false;
  // Letters are lowercased here, unlike in a quoted string, so Yes and yes are the same value. A
  // comma or a blank ends the string.
  for (; tsrl_isprint(static_cast<unsigned char>(*s)) && !is_space(*s) && *s != ','; ++s) {
    if (i < kMaxString)
      v[i++] = lower(*s);
    else
      err = true;
  }
  if (!ends_token(*s))
    return TSRL_FAIL_DATA(false, ERR_LIB_PROP, PROP_R_NOT_AN_ASCII_CHARACTER, "HERE-->%s", s);
  v[i] = '\0';
  if (err) {
    ERR_raise_data(ERR_LIB_PROP, PROP_R_STRING_TOO_LONG, "HERE-->%s", *t);
  } else {
    const int32_t idx = tsrl_property_value_index(ctx, v, create);
    // An unknown value counts as a failure here. In a query this makes the clause undefined, so
    // "=" cannot hold and "!=" does.
    if (idx == 0) err = true;
    set_string(res, idx);
  }
  res->type = TSRL_PROPERTY_TYPE_STRING;
  *t = skip_space(s);
  return !err;
}

// The first characters choose the form: "0x1F" is 31, "010" is octal and gives 8, and a lone "0"
// is decimal. Prefixed and quoted forms work on a copy of the cursor, which is handed back only on
// success.
bool parse_value(TSRL_LIB_CTX* ctx, const char** t, TSRL_PROPERTY_DEFINITION* res, int create) {
  const char* s = *t;
  bool r;
  if (*s == '"' || *s == '\'') {
    const char delim = *s++;
    r = parse_string(ctx, &s, delim, res, create);
  } else if (*s == '+') {
    ++s;
    r = parse_number(&s, res);
  } else if (*s == '-') {
    ++s;
    r = parse_number(&s, res);
    // Digits never exceed INT64_MAX, so the negation cannot overflow. After a failed parse the
    // value is still the zero from new_clause.
    res->value = -res->value;
  } else if (*s == '0' && s[1] == 'x') {
    s += 2;
    r = parse_hex(&s, res);
  } else if (*s == '0' && is_digit(s[1])) {
    ++s;
    r = parse_oct(&s, res);
  } else if (is_digit(*s)) {
    return parse_number(t, res);
  } else if (is_alpha(*s)) {
    return parse_unquoted(ctx, t, res, create);
  } else {
    return false;
  }
  if (r) *t = s;
  return r;
}

int pd_compare(const TSRL_PROPERTY_DEFINITION* const* a, const TSRL_PROPERTY_DEFINITION* const* b) {
  return (*a)->name_idx < (*b)->name_idx ? -1 : (*a)->name_idx > (*b)->name_idx ? 1 : 0;
}

void pd_free(void* p) { TSRL_free(p); }

// Copies the clauses into one block and leaves the stack and its contents to the caller. An empty
// stack gives a valid list of no clauses, not null.
TSRL_PROPERTY_LIST* stack_to_property_list(TSRL_LIB_CTX* ctx, Clauses* sk) {
  const int n = tsrl::sk_num(sk);
  const size_t room = static_cast<size_t>(n > 0 ? n : 1);
  auto* r = static_cast<TSRL_PROPERTY_LIST*>(
      TSRL_malloc(sizeof(TSRL_PROPERTY_LIST) + room * sizeof(TSRL_PROPERTY_DEFINITION)));
  if (r == nullptr) return nullptr;
  // The sort gives the order that scoring, merging and searching rely on, and it places equal
  // names side by side for the duplicate check.
  tsrl::sk_sort(sk);
  r->has_optional = 0;
  TSRL_PROPERTY_DEFINITION* props = r->properties();
  for (int i = 0; i < n; ++i) {
    props[i] = *tsrl::sk_value(sk, i);
    r->has_optional |= props[i].optional;
    if (i > 0 && props[i].name_idx == props[i - 1].name_idx) {
      // Saved first because props lies inside the block that is freed next.
      const int32_t dup = props[i].name_idx;
      TSRL_free(r);
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROP, PROP_R_PARSE_FAILED, "Duplicated name `%s'",
                            tsrl_property_name_text(ctx, dup));
    }
  }
  r->num_properties = n;
  return r;
}

TSRL_PROPERTY_DEFINITION* new_clause() {
  return static_cast<TSRL_PROPERTY_DEFINITION*>(TSRL_zalloc(sizeof(TSRL_PROPERTY_DEFINITION)));
}

void set_yes(TSRL_PROPERTY_DEFINITION* prop) { set_string(prop, TSRL_PROPERTY_TRUE); }

}  // namespace

// The index fills the first four bytes and the rest stay zero. Index 3 is thus 3 on a
// little-endian machine and 3 << 32 on a big-endian one, so the value must be read back with
// tsrl_property_string_index.
int64_t tsrl_property_string_bits(int32_t value_idx) {
  int64_t v = 0;
  std::memcpy(&v, &value_idx, sizeof value_idx);
  return v;
}

int32_t tsrl_property_string_index(const TSRL_PROPERTY_DEFINITION* prop) {
  int32_t idx;
  std::memcpy(&idx, &prop->value, sizeof idx);
  return idx;
}

// Any error refuses the whole definition, while an empty or blank text gives an empty list. Values
// are created as they are met, but a name without a "." must already be registered.
TSRL_PROPERTY_LIST* tsrl_parse_property(TSRL_LIB_CTX* ctx, const char* defn) {
  if (defn == nullptr) return nullptr;
  Clauses* sk = tsrl::sk_new<TSRL_PROPERTY_DEFINITION>(
      tsrl::sk_compare<TSRL_PROPERTY_DEFINITION, pd_compare>);
  if (sk == nullptr) return nullptr;
  TSRL_PROPERTY_DEFINITION* prop = nullptr;
  // Runs on success too, since the returned list holds copies. A clause still being built is in
  // prop; finished ones are in the stack.
  auto free_clauses = tsrl::scope_exit([&] {
    TSRL_free(prop);
    tsrl::sk_pop_free(sk, pd_free);
  });
  const char* s = skip_space(defn);
  bool done = *s == '\0';
  while (!done) {
    const char* start = s;
    prop = new_clause();
    if (prop == nullptr) return nullptr;
    prop->optional = 0;
    if (!parse_name(ctx, &s, 1, &prop->name_idx)) return nullptr;
    prop->oper = TSRL_PROPERTY_OPER_EQ;
    if (prop->name_idx == 0)
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROP, PROP_R_PARSE_FAILED, "Unknown name HERE-->%s",
                            start);
    if (match_ch(&s, '=')) {
      if (!parse_value(ctx, &s, prop, 1))
        return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROP, PROP_R_NO_VALUE, "HERE-->%s", start);
    } else {
      // A name alone means yes: "fips" equals "fips=yes".
      set_yes(prop);
    }
    if (!tsrl::sk_push(sk, prop)) return nullptr;
    // The stack owns the clause now; without this the guard would free it twice.
    prop = nullptr;
    // A comma promises another clause, so a trailing one, as in "fips=yes,", fails in parse_name
    // at the end of the text.
    done = !match_ch(&s, ',');
  }
  if (*s != '\0')
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROP, PROP_R_TRAILING_CHARACTERS, "HERE-->%s", s);
  return stack_to_property_list(ctx, sk);
}

// More lenient than tsrl_parse_property. An unknown name is kept with index 0, which no definition
// carries, so the clause is judged as a missing property.
TSRL_PROPERTY_LIST* tsrl_parse_query(TSRL_LIB_CTX* ctx, const char* s, int create_values) {
  if (s == nullptr) return nullptr;
  Clauses* sk = tsrl::sk_new<TSRL_PROPERTY_DEFINITION>(
      tsrl::sk_compare<TSRL_PROPERTY_DEFINITION, pd_compare>);
  if (sk == nullptr) return nullptr;
  TSRL_PROPERTY_DEFINITION* prop = nullptr;
  auto free_clauses = tsrl::scope_exit([&] {
    TSRL_free(prop);
    tsrl::sk_pop_free(sk, pd_free);
  });
  s = skip_space(s);
  bool done = *s == '\0';
  while (!done) {
    prop = new_clause();
    if (prop == nullptr) return nullptr;
    // "-name" takes no value; a "=" after it is left over and refused as trailing characters.
    if (match_ch(&s, '-')) {
      prop->oper = TSRL_PROPERTY_OVERRIDE;
      prop->optional = 0;
      if (!parse_name(ctx, &s, 1, &prop->name_idx)) return nullptr;
    } else {
      prop->optional = match_ch(&s, '?') ? 1 : 0;
      if (!parse_name(ctx, &s, 1, &prop->name_idx)) return nullptr;
      bool has_value = true;
      if (match_ch(&s, '=')) {
        prop->oper = TSRL_PROPERTY_OPER_EQ;
      } else if (match_ne(&s)) {
        prop->oper = TSRL_PROPERTY_OPER_NE;
      } else {
        prop->oper = TSRL_PROPERTY_OPER_EQ;
        set_yes(prop);
        has_value = false;
      }
      // A value that does not parse leaves the clause undefined rather than ending the query.
      if (has_value && !parse_value(ctx, &s, prop, create_values))
        prop->type = TSRL_PROPERTY_TYPE_VALUE_UNDEFINED;
    }
    if (!tsrl::sk_push(sk, prop)) return nullptr;
    prop = nullptr;
    done = !match_ch(&s, ',');
  }
  // Also catches a value that failed without moving the cursor. In "fips=12ab" the cursor still
  // stands at "12ab", so the whole query is refused.
  if (*s != '\0')
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_PROP, PROP_R_TRAILING_CHARACTERS, "HERE-->%s", s);
  return stack_to_property_list(ctx, sk);
}

// One call is enough because the clauses lie in the same block as the list header.
void tsrl_property_free(TSRL_PROPERTY_LIST* p) { TSRL_free(p); }
