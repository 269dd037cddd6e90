// The escaping printer of string values: RFC 2253 and RFC 2254 escapes, quoting, conversion of
// each character to UTF-8, and hex dumps of the content or the whole DER; and the UTF-8 copy of
// any character string.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal/asn1.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"

namespace {

constexpr unsigned long kEscFlags = ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                                    ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_ESC_QUOTE |
                                    ASN1_STRFLGS_ESC_2254;
// Classes of the character table. They share their bits with the escape flags that enable them,
// so the classes that apply are the table entry and'ed with the flags. "First" and "last" use
// bits the escape flags leave free; the walker adds them for the first and the last character.
constexpr unsigned short kRfc2253 = ASN1_STRFLGS_ESC_2253;
constexpr unsigned short kCtrl = ASN1_STRFLGS_ESC_CTRL;
constexpr unsigned short kQuotable = ASN1_STRFLGS_ESC_QUOTE;
constexpr unsigned short kRfc2254 = ASN1_STRFLGS_ESC_2254;
constexpr unsigned short kFirst = 0x20;
constexpr unsigned short kLast = 0x40;

constexpr auto kCharClasses = [] {
  struct Table {
    unsigned short c[128];
  } t{};
  auto add = [&t](int c, unsigned short classes) { t.c[c] |= classes; };
  for (int i = 0; i < 0x20; ++i) add(i, kCtrl);
  add(0, kRfc2254);
  add(0x7F, kCtrl);
  add(' ', kFirst | kLast | kQuotable);
  add('"', kRfc2253);
  add('#', kFirst | kQuotable);
  for (int c : {'(', ')', '*'}) add(c, kRfc2254);
  for (int c : {'+', ',', ';', '<', '>'}) add(c, kRfc2253 | kQuotable);
  add('\\', kRfc2253 | kRfc2254);
  return t;
}();
static_assert(kCharClasses.c[0x41] == 0 && kCharClasses.c[0x0A] == kCtrl);  // 'A', line feed

// The content layout of each universal type: bytes per character, 0 for UTF-8, -1 for a type
// that is not a character string.
constexpr signed char kTag2Width[31] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, 0,  -1, -1, -1, -1, -1, 1,  1,  1,  -1,
                                        1,  1,  1,  -1, 1,  -1, 4,  -1, 2};
static_assert(kTag2Width[V_ASN1_UTF8STRING] == 0 && kTag2Width[V_ASN1_BMPSTRING] == 2 &&
              kTag2Width[V_ASN1_UNIVERSALSTRING] == 4 && kTag2Width[V_ASN1_VISIBLESTRING] == 1);

// The width mark that asks the walker to print each character's UTF-8 bytes.
constexpr int kConvUtf8 = 8;

int width_of_type(int type) { return type >= 0 && type <= 30 ? kTag2Width[type] : -1; }

// One character; the characters produced, or -1 when the output fails.
int do_esc_char(unsigned long c, unsigned long flags, bool* quote_needed, tsrl_char_io* write,
                void* arg) {
  char buf[24];
  if (c > 0xFFFF) {
    snprintf(buf, sizeof(buf), "\\W%08lX", c);
    return write(arg, buf, 10) ? 10 : -1;
  }
  if (c > 0xFF) {
    snprintf(buf, sizeof(buf), "\\U%04lX", c);
    return write(arg, buf, 6) ? 6 : -1;
  }
  const auto ch = static_cast<unsigned char>(c);
  const unsigned long classes =
      ch > 0x7F ? flags & ASN1_STRFLGS_ESC_MSB : kCharClasses.c[ch] & flags;
  if (classes & (kRfc2253 | kFirst | kLast)) {
    if (classes & kQuotable) {
      *quote_needed = true;
      return write(arg, &ch, 1) ? 1 : -1;
    }
    const char esc[2] = {'\\', static_cast<char>(ch)};
    return write(arg, esc, 2) ? 2 : -1;
  }
  if (classes & (kCtrl | ASN1_STRFLGS_ESC_MSB | kRfc2254)) {
    buf[0] = '\\';
    (void)tsrl_to_hex(buf + 1, ch);
    return write(arg, buf, 3) ? 3 : -1;
  }
  if (ch == '\\' && (flags & kEscFlags)) return write(arg, "\\\\", 2) ? 2 : -1;
  return write(arg, &ch, 1) ? 1 : -1;
}

// Walks a value's characters; the characters produced, or -1.
int do_buf(const unsigned char* buf, int buflen, int width, unsigned long flags, bool* quote_needed,
           tsrl_char_io* write, void* arg) {
  const int charwidth = width & 7;
  switch (charwidth) {
    case 4:
      if (buflen & 3) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_INVALID_UNIVERSALSTRING_LENGTH);
      break;
    case 2:
      if (buflen & 1) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_INVALID_BMPSTRING_LENGTH);
      break;
    case 0:
    case 1:
      break;
    default:
      return -1;
  }
  const unsigned char* p = buf;
  const unsigned char* const end = buf + buflen;
  int64_t outlen = 0;
  while (p != end) {
    unsigned long orflags = p == buf && (flags & ASN1_STRFLGS_ESC_2253) ? kFirst : 0;
    unsigned long c;
    switch (charwidth) {
      case 4:
        c = tsrl::bytes::load_be32(p);
        p += 4;
        break;
      case 2:
        c = tsrl::bytes::load_be16(p);
        p += 2;
        break;
      case 1:
        c = *p++;
        break;
      default: {
        const int n = UTF8_getc(p, static_cast<int>(end - p), &c);
        if (n < 0) return -1;
        p += n;
        break;
      }
    }
    // A one-character value counts as last only.
    if (p == end && (flags & ASN1_STRFLGS_ESC_2253)) orflags = kLast;
    if (width & kConvUtf8) {
      unsigned char utf8[6];
      const int n = UTF8_putc(utf8, sizeof(utf8), c);
      for (int i = 0; i < n; ++i) {
        const int len = do_esc_char(utf8[i], flags | orflags, quote_needed, write, arg);
        if (len < 0) return -1;
        outlen += len;
      }
    } else {
      const int len = do_esc_char(c, flags | orflags, quote_needed, write, arg);
      if (len < 0) return -1;
      outlen += len;
    }
    if (outlen > INT_MAX) return -1;
  }
  return static_cast<int>(outlen);
}

// "#" and two hex digits per byte; 1 + twice the bytes, or -1.
int do_hex_dump(tsrl_char_io* write, void* arg, const unsigned char* buf, int buflen) {
  if (buflen > (INT_MAX - 1) / 2) return -1;
  if (!write(arg, "#", 1)) return -1;
  for (int i = 0; i < buflen; ++i) {
    char hex[2];
    (void)tsrl_to_hex(hex, buf[i]);
    if (!write(arg, hex, 2)) return -1;
  }
  return 1 + 2 * buflen;
}

// The content, or with ASN1_STRFLGS_DUMP_DER the DER of the value as an ANY of its own type.
int do_dump(unsigned long lflags, tsrl_char_io* write, void* arg, const ASN1_STRING* str) {
  if (!(lflags & ASN1_STRFLGS_DUMP_DER)) return do_hex_dump(write, arg, str->data, str->length);
  ASN1_TYPE t{};
  // The sign of an INTEGER or ENUMERATED lives in its string's type word, not in the ANY's.
  t.type = str->type & ~V_ASN1_NEG;
  t.value.asn1_string = const_cast<ASN1_STRING*>(str);
  const int der_len = i2d_ASN1_TYPE(&t, nullptr);
  if (der_len <= 0) return -1;
  auto* der = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(der_len)));
  if (der == nullptr) return -1;
  auto free_der = tsrl::scope_exit([&] { TSRL_free(der); });
  unsigned char* p = der;
  if (i2d_ASN1_TYPE(&t, &p) != der_len) return -1;
  return do_hex_dump(write, arg, der, der_len);
}

int send_bio_chars(void* arg, const void* buf, int len) {
  if (arg == nullptr) return 1;
  return BIO_write(static_cast<BIO*>(arg), buf, len) == len;
}

}  // namespace

int tsrl_asn1_do_print_ex(tsrl_char_io* write, void* arg, unsigned long lflags,
                          const ASN1_STRING* str) {
  const unsigned long flags = lflags & kEscFlags;
  int type = str->type;
  int64_t outlen = 0;
  if (lflags & ASN1_STRFLGS_SHOW_TYPE) {
    const char* name = ASN1_tag2str(type);
    const int n = static_cast<int>(strlen(name));
    if (!write(arg, name, n) || !write(arg, ":", 1)) return -1;
    outlen += n + 1;
  }
  int width;
  if (lflags & ASN1_STRFLGS_DUMP_ALL) {
    width = -1;
  } else if (lflags & ASN1_STRFLGS_IGNORE_TYPE) {
    width = 1;
  } else {
    width = width_of_type(type);
    if (width == -1 && !(lflags & ASN1_STRFLGS_DUMP_UNKNOWN)) width = 1;
  }
  if (width == -1) {
    const int len = do_dump(lflags, write, arg, str);
    if (len < 0 || outlen + len > INT_MAX) return -1;
    return static_cast<int>(outlen + len);
  }
  if (lflags & ASN1_STRFLGS_UTF8_CONVERT) width = width == 0 ? 1 : width | kConvUtf8;

  bool quotes = false;
  const int len = do_buf(str->data, str->length, width, flags, &quotes, write, nullptr);
  if (len < 0) return -1;
  outlen += len;
  if (quotes) outlen += 2;
  if (outlen > INT_MAX) return -1;
  if (arg == nullptr) return static_cast<int>(outlen);
  if (quotes && !write(arg, "\"", 1)) return -1;
  if (do_buf(str->data, str->length, width, flags, &quotes, write, arg) < 0) return -1;
  if (quotes && !write(arg, "\"", 1)) return -1;
  return static_cast<int>(outlen);
}

int tsrl_asn1_send_bio_chars(void* arg, const void* buf, int len) {
  return send_bio_chars(arg, buf, len);
}

extern "C" int ASN1_STRING_print_ex(BIO* out, const ASN1_STRING* str, unsigned long flags) {
  return tsrl_asn1_do_print_ex(send_bio_chars, out, flags, str);
}

extern "C" int ASN1_STRING_to_UTF8(unsigned char** out, const ASN1_STRING* in) {
  if (out == nullptr || in == nullptr) return -1;
  const int width = width_of_type(in->type);
  if (width < 0) return -1;
  ASN1_STRING stmp{};
  ASN1_STRING* str = &stmp;
  const int ret =
      ASN1_mbstring_copy(&str, in->data, in->length, MBSTRING_FLAG | width, B_ASN1_UTF8STRING);
  if (ret < 0) return ret;
  *out = stmp.data;
  return stmp.length;
}
