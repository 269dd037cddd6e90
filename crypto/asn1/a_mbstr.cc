// The multibyte conversion: characters in one of four input forms are checked, counted against
// size limits and stored as the narrowest string type the mask allows.
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"

namespace {

using CharFn = int (*)(unsigned long value, void* arg);

constexpr bool is_surrogate(unsigned long v) { return v >= 0xD800 && v <= 0xDFFF; }

// Calls fn for each character; stops with fn's result when it is 0 or less; -1 on malformed
// UTF-8; 1 at the end.
int traverse_string(const unsigned char* p, int len, int inform, CharFn fn, void* arg) {
  while (len > 0) {
    unsigned long value;
    if (inform == MBSTRING_BMP) {
      value = tsrl::bytes::load_be16(p);
      p += 2;
      len -= 2;
    } else if (inform == MBSTRING_UNIV) {
      value = tsrl::bytes::load_be32(p);
      p += 4;
      len -= 4;
    } else if (inform == MBSTRING_ASC) {
      value = *p++;
      --len;
    } else {
      const int n = UTF8_getc(p, len, &value);
      if (n < 0) return -1;
      p += n;
      len -= n;
    }
    const int r = fn(value, arg);
    if (r <= 0) return r;
  }
  return 1;
}

// Counts the characters of a UTF-8 text; -2 for one that UTF-8 cannot carry.
int in_utf8(unsigned long value, void* arg) {
  if (value > 0x10FFFF || is_surrogate(value)) return -2;
  ++*static_cast<long*>(arg);
  return 1;
}

// Adds the character's UTF-8 length.
int out_utf8(unsigned long value, void* arg) {
  const int n = UTF8_putc(nullptr, -1, value);
  if (n <= 0) return n;
  *static_cast<long*>(arg) += n;
  return 1;
}

bool is_numeric(unsigned long v) { return (v >= '0' && v <= '9') || v == ' '; }

// Drops from the mask the types that cannot hold the character; 0 when none is left.
int type_str(unsigned long value, void* arg) {
  auto* mask = static_cast<unsigned long*>(arg);
  const unsigned long v = value > 0x7FFFFFFF ? 0x7FFFFFFF : value;
  if ((*mask & B_ASN1_NUMERICSTRING) && !is_numeric(v)) *mask &= ~B_ASN1_NUMERICSTRING;
  if ((*mask & B_ASN1_PRINTABLESTRING) && (v > 0x7F || !tsrl_isasn1print(static_cast<int>(v))))
    *mask &= ~B_ASN1_PRINTABLESTRING;
  if ((*mask & B_ASN1_IA5STRING) && v > 0x7F) *mask &= ~B_ASN1_IA5STRING;
  if ((*mask & B_ASN1_T61STRING) && v > 0xFF) *mask &= ~B_ASN1_T61STRING;
  if ((*mask & B_ASN1_BMPSTRING) && v > 0xFFFF) *mask &= ~B_ASN1_BMPSTRING;
  if ((*mask & B_ASN1_UTF8STRING) && (v > 0x10FFFF || is_surrogate(v))) *mask &= ~B_ASN1_UTF8STRING;
  return *mask != 0 ? 1 : 0;
}

// The writers: one character in the output form at the cursor, which they advance.
int cpy_asc(unsigned long value, void* arg) {
  auto** p = static_cast<unsigned char**>(arg);
  *(*p)++ = static_cast<unsigned char>(value);
  return 1;
}

int cpy_bmp(unsigned long value, void* arg) {
  auto** p = static_cast<unsigned char**>(arg);
  tsrl::bytes::store_be16(*p, static_cast<uint16_t>(value));
  *p += 2;
  return 1;
}

int cpy_univ(unsigned long value, void* arg) {
  auto** p = static_cast<unsigned char**>(arg);
  tsrl::bytes::store_be32(*p, static_cast<uint32_t>(value));
  *p += 4;
  return 1;
}

int cpy_utf8(unsigned long value, void* arg) {
  auto** p = static_cast<unsigned char**>(arg);
  // The output was sized by out_utf8, so four bytes never overrun it.
  const int n = UTF8_putc(*p, 4, value);
  if (n > 0) *p += n;
  return 1;
}

struct OutForm {
  int type;
  int form;  // the multibyte form of the output
  unsigned long bit;
};

// The output type: the first in this order that the narrowed mask still holds.
constexpr OutForm kOutForms[] = {
    {V_ASN1_NUMERICSTRING, MBSTRING_ASC, B_ASN1_NUMERICSTRING},
    {V_ASN1_PRINTABLESTRING, MBSTRING_ASC, B_ASN1_PRINTABLESTRING},
    {V_ASN1_IA5STRING, MBSTRING_ASC, B_ASN1_IA5STRING},
    {V_ASN1_T61STRING, MBSTRING_ASC, B_ASN1_T61STRING},
    {V_ASN1_BMPSTRING, MBSTRING_BMP, B_ASN1_BMPSTRING},
    {V_ASN1_UNIVERSALSTRING, MBSTRING_UNIV, B_ASN1_UNIVERSALSTRING},
};

}  // namespace

extern "C" int ASN1_mbstring_copy(ASN1_STRING** out, const unsigned char* in, int len, int inform,
                                  unsigned long mask) {
  return ASN1_mbstring_ncopy(out, in, len, inform, mask, 0, 0);
}

extern "C" int ASN1_mbstring_ncopy(ASN1_STRING** out, const unsigned char* in, int len, int inform,
                                   unsigned long mask, long minsize, long maxsize) {
  if (len == -1) len = static_cast<int>(strlen(reinterpret_cast<const char*>(in)));
  if (mask == 0) mask = DIRSTRING_TYPE;
  if (len < 0) return -1;

  long nchar = 0;
  switch (inform) {
    case MBSTRING_BMP:
      if (len & 1) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_INVALID_BMPSTRING_LENGTH);
      nchar = len >> 1;
      break;
    case MBSTRING_UNIV:
      if (len & 3) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_INVALID_UNIVERSALSTRING_LENGTH);
      nchar = len >> 2;
      break;
    case MBSTRING_UTF8:
      if (traverse_string(in, len, MBSTRING_UTF8, in_utf8, &nchar) < 0)
        return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_INVALID_UTF8STRING);
      break;
    case MBSTRING_ASC:
      nchar = len;
      break;
    default:
      return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNKNOWN_FORMAT);
  }

  if (minsize > 0 && nchar < minsize)
    return TSRL_FAIL_DATA(-1, ERR_LIB_ASN1, ASN1_R_STRING_TOO_SHORT, "minsize=%ld", minsize);
  if (maxsize > 0 && nchar > maxsize)
    return TSRL_FAIL_DATA(-1, ERR_LIB_ASN1, ASN1_R_STRING_TOO_LONG, "maxsize=%ld", maxsize);

  if (traverse_string(in, len, inform, type_str, &mask) <= 0)
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_ILLEGAL_CHARACTERS);

  int str_type = V_ASN1_UTF8STRING;
  int outform = MBSTRING_UTF8;
  for (const OutForm& f : kOutForms) {
    if (mask & f.bit) {
      str_type = f.type;
      outform = f.form;
      break;
    }
  }
  if (out == nullptr) return str_type;

  bool made = false;
  ASN1_STRING* dest;
  if (*out != nullptr) {
    dest = *out;
    ASN1_STRING_set0(dest, nullptr, 0);  // releases the old data
    dest->type = str_type;
  } else {
    dest = ASN1_STRING_type_new(str_type);
    if (dest == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
    made = true;
    *out = dest;
  }
  auto drop_made = [&] {
    if (!made) return;
    ASN1_STRING_free(dest);
    *out = nullptr;
  };

  if (inform == outform) {
    if (!ASN1_STRING_set(dest, in, len)) {
      drop_made();
      return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
    }
    return str_type;
  }

  long outlen;
  CharFn writer;
  switch (outform) {
    case MBSTRING_ASC:
      outlen = nchar;
      writer = cpy_asc;
      break;
    case MBSTRING_BMP:
      outlen = nchar << 1;
      writer = cpy_bmp;
      break;
    case MBSTRING_UNIV:
      outlen = nchar << 2;
      writer = cpy_univ;
      break;
    default:
      outlen = 0;
      if (traverse_string(in, len, inform, out_utf8, &outlen) <= 0) {
        // A character UTF-8 cannot carry; type_str has ruled these out already.
        drop_made();
        return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_ILLEGAL_CHARACTERS);
      }
      writer = cpy_utf8;
      break;
  }
  if (outlen > INT_MAX - 1) {
    drop_made();
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_STRING_TOO_LONG);
  }
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(outlen) + 1));
  if (buf == nullptr) {
    drop_made();
    return -1;
  }
  buf[outlen] = '\0';
  ASN1_STRING_set0(dest, buf, static_cast<int>(outlen));
  unsigned char* cursor = buf;
  (void)traverse_string(in, len, inform, writer, &cursor);
  return str_type;
}
