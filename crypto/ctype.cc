// The 7-bit ASCII character classes. Every code at or above 128, and every negative value,
// belongs to no class, whatever the platform's locale says.
#include <array>
#include <cstdint>

#include "internal/o_str.h"

namespace {

// Computes a mask of class bits for each 7-bit code at compile time and answers class queries by
// testing the caller's mask against the table entry. The digit and case predicates compare ranges
// directly without the table, and the case conversions build on them.
constexpr bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }

constexpr uint16_t classes_of(int c) {
  uint16_t m = 0;
  const bool lower = in(c, 'a', 'z');
  const bool upper = in(c, 'A', 'Z');
  const bool digit = in(c, '0', '9');
  if (lower) m |= CTYPE_MASK_lower;
  if (upper) m |= CTYPE_MASK_upper;
  if (digit) m |= CTYPE_MASK_digit;
  if (in(c, 0x09, 0x0D) || c == ' ') m |= CTYPE_MASK_space;
  if (digit || in(c, 'A', 'F') || in(c, 'a', 'f')) m |= CTYPE_MASK_xdigit;
  if (c == '\t' || c == ' ') m |= CTYPE_MASK_blank;
  if (in(c, 0x00, 0x1F) || c == 0x7F) m |= CTYPE_MASK_cntrl;
  if (in(c, 0x21, 0x7E)) m |= CTYPE_MASK_graph;
  if (in(c, 0x20, 0x7E)) m |= CTYPE_MASK_print;
  if (in(c, 0x21, 0x2F) || in(c, 0x3A, 0x40) || in(c, 0x5B, 0x60) || in(c, 0x7B, 0x7E))
    m |= CTYPE_MASK_punct;
  if (lower || upper || digit || c == '+' || c == '/' || c == '=') m |= CTYPE_MASK_base64;
  // The PrintableString set of X.680 section 41.4.
  constexpr char kAsn1Extra[] = " '()+,-./:=?";
  bool extra = false;
  // The array includes its terminating zero, which is skipped so that code 0 does not count as a
  // PrintableString character.
  for (const char x : kAsn1Extra)
    if (x != '\0' && x == c) extra = true;
  if (lower || upper || digit || extra) m |= CTYPE_MASK_asn1print;
  return m;
}

constexpr std::array<uint16_t, 128> kCtypeMaskTable = [] {
  std::array<uint16_t, 128> t{};
  for (int c = 0; c < 128; ++c) t[static_cast<size_t>(c)] = classes_of(c);
  return t;
}();

static_assert(kCtypeMaskTable['='] == (CTYPE_MASK_graph | CTYPE_MASK_print | CTYPE_MASK_punct |
                                       CTYPE_MASK_base64 | CTYPE_MASK_asn1print));

}  // namespace

int tsrl_ctype_check(int c, unsigned int mask) {
  // The range check must come first, as the code is used directly as an index.
  if (c < 0 || c >= 128) return 0;
  // One shared bit is enough, so a mask joining several classes asks whether the character is in
  // at least one.
  return (kCtypeMaskTable[static_cast<size_t>(c)] & mask) != 0;
}

int tsrl_isdigit(int c) { return c >= '0' && c <= '9'; }
int tsrl_ascii_isdigit(int c) { return c >= '0' && c <= '9'; }
int tsrl_isupper(int c) { return c >= 'A' && c <= 'Z'; }
int tsrl_islower(int c) { return c >= 'a' && c <= 'z'; }
// ASCII cases differ only in bit 0x20: 'A' is 0x41 and becomes 0x61, 'a'; the range test keeps
// other characters unchanged.
int tsrl_tolower(int c) { return tsrl_isupper(c) ? c ^ 0x20 : c; }
int tsrl_toupper(int c) { return tsrl_islower(c) ? c ^ 0x20 : c; }
