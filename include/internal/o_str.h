// The library's ASCII character classes, case conversion and hexadecimal helpers. Nothing here
// depends on the platform's locale.
#pragma once

#include <cstddef>

#include "tessrel/o_str.h"

#define TSRL_strdup(s) CRYPTO_strdup((s), __FILE__, __LINE__)
#define TSRL_strndup(s, n) CRYPTO_strndup((s), (n), __FILE__, __LINE__)
#define TSRL_memdup(p, n) CRYPTO_memdup((p), (n), __FILE__, __LINE__)

// Class masks of the 128-entry ASCII table.
inline constexpr unsigned CTYPE_MASK_lower = 0x1;
inline constexpr unsigned CTYPE_MASK_upper = 0x2;
inline constexpr unsigned CTYPE_MASK_digit = 0x4;
inline constexpr unsigned CTYPE_MASK_space = 0x8;
inline constexpr unsigned CTYPE_MASK_xdigit = 0x10;
inline constexpr unsigned CTYPE_MASK_blank = 0x20;
inline constexpr unsigned CTYPE_MASK_cntrl = 0x40;
inline constexpr unsigned CTYPE_MASK_graph = 0x80;
inline constexpr unsigned CTYPE_MASK_print = 0x100;
inline constexpr unsigned CTYPE_MASK_punct = 0x200;
inline constexpr unsigned CTYPE_MASK_base64 = 0x400;
inline constexpr unsigned CTYPE_MASK_asn1print = 0x800;
inline constexpr unsigned CTYPE_MASK_alpha = CTYPE_MASK_lower | CTYPE_MASK_upper;
inline constexpr unsigned CTYPE_MASK_alnum = CTYPE_MASK_alpha | CTYPE_MASK_digit;

// 1 when c is an ASCII code whose class shares a bit with mask; every other value is in no class.
[[nodiscard]] int tsrl_ctype_check(int c, unsigned int mask);
[[nodiscard]] int tsrl_isdigit(int c);
[[nodiscard]] int tsrl_ascii_isdigit(int c);
[[nodiscard]] int tsrl_isupper(int c);
[[nodiscard]] int tsrl_islower(int c);
[[nodiscard]] int tsrl_tolower(int c);
[[nodiscard]] int tsrl_toupper(int c);

inline int tsrl_isalpha(int c) { return tsrl_ctype_check(c, CTYPE_MASK_alpha); }
inline int tsrl_isalnum(int c) { return tsrl_ctype_check(c, CTYPE_MASK_alnum); }
inline int tsrl_isspace(int c) { return tsrl_ctype_check(c, CTYPE_MASK_space); }
inline int tsrl_isxdigit(int c) { return tsrl_ctype_check(c, CTYPE_MASK_xdigit); }
inline int tsrl_isblank(int c) { return tsrl_ctype_check(c, CTYPE_MASK_blank); }
inline int tsrl_iscntrl(int c) { return tsrl_ctype_check(c, CTYPE_MASK_cntrl); }
inline int tsrl_isgraph(int c) { return tsrl_ctype_check(c, CTYPE_MASK_graph); }
inline int tsrl_isprint(int c) { return tsrl_ctype_check(c, CTYPE_MASK_print); }
inline int tsrl_ispunct(int c) { return tsrl_ctype_check(c, CTYPE_MASK_punct); }
inline int tsrl_isbase64(int c) { return tsrl_ctype_check(c, CTYPE_MASK_base64); }
inline int tsrl_isasn1print(int c) { return tsrl_ctype_check(c, CTYPE_MASK_asn1print); }

// Writes byte as two upper-case hexadecimal digits; returns 2.
[[nodiscard]] size_t tsrl_to_hex(char* out, unsigned char byte);
// A new string of buf as hexadecimal pairs separated by sep (0: none), or null.
char* tsrl_buf2hexstr_sep(const unsigned char* buf, long buflen, char sep);
// A new buffer decoded from hexadecimal pairs separated by sep (0: none), or null.
unsigned char* tsrl_hexstr2buf_sep(const char* str, long* buflen, char sep);
