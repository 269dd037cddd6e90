// BIT STRING values: DER content octets with the unused-bits octet (ITU-T X.690, 8.6), single
// bits and named bits.
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

// Converts BIT STRING values to and from their content octets, and reads or changes single bits by
// number or by table name. When ASN1_STRING_FLAG_BITS_LEFT is set, the low three bits of flags
// give the unused bits of the last octet; otherwise the encoder derives that count from trailing
// zeros. Changing a bit drops the stored count, so the next encoding derives it afresh. The
// named-bit functions look up a bit number in a table ended by a null lname and pass it to the
// single-bit functions.
extern "C" int ASN1_BIT_STRING_set(ASN1_BIT_STRING* x, unsigned char* d, int len) {
  return ASN1_STRING_set(x, d, len);
}

// Returns the content length including the leading count octet. A null pp only measures; otherwise
// *pp needs room for that many bytes and is moved past them.
int tsrl_i2c_ASN1_BIT_STRING(const ASN1_STRING* a, unsigned char** pp) {
  if (a == nullptr) return 0;
  int len = a->length;
  int bits = 0;
  if (len > 0) {
    if (a->flags & ASN1_STRING_FLAG_BITS_LEFT) {
      // An explicit count keeps trailing zero octets, which the other branch strips.
      bits = static_cast<int>(a->flags & 0x07);
    } else {
      while (len > 0 && a->data[len - 1] == 0) --len;
      if (len > 0) {
        // The lowest set bit gives the count: A0 00 shrinks to A0, whose lowest set bit is 5, so
        // the output is 05 A0. All-zero data becomes the single octet 00.
        const unsigned char j = a->data[len - 1];
        for (bits = 0; bits < 7 && !(j & (1u << bits)); ++bits) {
        }
      }
    }
  }
  const int ret = 1 + len;
  if (pp == nullptr) return ret;
  unsigned char* p = *pp;
  *p++ = static_cast<unsigned char>(bits);
  if (len > 0) {
    memcpy(p, a->data, static_cast<size_t>(len));
    p += len;
    p[-1] &= static_cast<unsigned char>(0xFF << bits);
  }
  *pp = p;
  return ret;
}

// len counts the leading octet too. Every failure leaves *a and *pp as they were.
ASN1_STRING* tsrl_c2i_ASN1_BIT_STRING(ASN1_STRING** a, const unsigned char** pp, long len) {
  if (len < 1) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_STRING_TOO_SHORT);
  if (len > INT_MAX) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_TOO_LONG);
  const unsigned char* p = *pp;
  const int i = *p++;
  if (i > 7) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_INVALID_BIT_STRING_BITS_LEFT);
  ASN1_STRING* ret;
  if (a == nullptr || *a == nullptr) {
    if ((ret = ASN1_STRING_type_new(V_ASN1_BIT_STRING)) == nullptr) return nullptr;
  } else {
    ret = *a;
  }
  unsigned char* s = nullptr;
  --len;
  if (len > 0) {
    s = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
    if (s == nullptr) {
      // Only a string created here is freed; the caller's own stays.
      if (a == nullptr || ret != *a) ASN1_STRING_free(ret);
      return nullptr;
    }
    memcpy(s, p, static_cast<size_t>(len));
    s[len - 1] &= static_cast<unsigned char>(0xFF << i);
    p += len;
  }
  tsrl_asn1_string_set_bits_left(ret, static_cast<unsigned int>(i));
  // Ownership of s passes to ret; s is null when no data octets follow the count.
  ASN1_STRING_set0(ret, s, static_cast<int>(len));
  ret->type = V_ASN1_BIT_STRING;
  if (a != nullptr) *a = ret;
  *pp = p;
  return ret;
}

extern "C" int ASN1_BIT_STRING_set_bit(ASN1_BIT_STRING* a, int n, int value) {
  if (n < 0 || a == nullptr) return 0;
  const int w = n / 8;
  // Bit 0 is the top bit of the first octet: n = 10 gives w = 1 and v = 0x20.
  const unsigned char v = static_cast<unsigned char>(1 << (7 - (n & 0x07)));
  const unsigned char iv = static_cast<unsigned char>(~v);
  a->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
  if (a->length < w + 1 || a->data == nullptr) {
    if (!value) return 1;  // a bit beyond the data is clear already
    auto* c = static_cast<unsigned char*>(CRYPTO_clear_realloc(
        a->data, static_cast<size_t>(a->length), static_cast<size_t>(w + 1), __FILE__, __LINE__));
    if (c == nullptr) return 0;
    if (w + 1 - a->length > 0) memset(c + a->length, 0, static_cast<size_t>(w + 1 - a->length));
    a->data = c;
    a->length = w + 1;
  }
  // Clearing bit 10 of 80 20 gives 80 00, which the loop below trims to 80.
  a->data[w] = static_cast<unsigned char>((a->data[w] & iv) | (value ? v : 0));
  while (a->length > 0 && a->data[a->length - 1] == 0) --a->length;
  return 1;
}

extern "C" int ASN1_BIT_STRING_get_bit(const ASN1_BIT_STRING* a, int n) {
  if (a == nullptr || n < 0) return 0;
  const int w = n / 8;
  const int v = 1 << (7 - (n & 0x07));
  // Bits past the end read as 0, which matches the trimming done when bits are set.
  if (a->length < w + 1 || a->data == nullptr) return 0;
  return (a->data[w] & v) != 0;
}

extern "C" int ASN1_BIT_STRING_check(const ASN1_BIT_STRING* a, const unsigned char* flags,
                                     int flags_len) {
  if (a == nullptr || a->data == nullptr) return 1;
  for (int i = 0; i < a->length; ++i) {
    // Octets beyond flags_len must be zero. With flags C0, data A0 fails, since A0 & 3F is 20.
    const unsigned char mask = i < flags_len ? static_cast<unsigned char>(~flags[i]) : 0xFF;
    if (a->data[i] & mask) return 0;
  }
  return 1;
}

extern "C" int ASN1_BIT_STRING_name_print(BIO* out, ASN1_BIT_STRING* bs, BIT_STRING_BITNAME* tbl,
                                          int indent) {
  bool first = true;
  BIO_printf(out, "%*s", indent, "");
  for (BIT_STRING_BITNAME* bnam = tbl; bnam->lname != nullptr; ++bnam) {
    if (ASN1_BIT_STRING_get_bit(bs, bnam->bitnum)) {
      if (!first) BIO_puts(out, ", ");
      BIO_puts(out, bnam->lname);
      first = false;
    }
  }
  BIO_puts(out, "\n");
  return 1;
}

extern "C" int ASN1_BIT_STRING_num_asc(const char* name, BIT_STRING_BITNAME* tbl) {
  for (BIT_STRING_BITNAME* bnam = tbl; bnam->lname != nullptr; ++bnam)
    if (strcmp(bnam->sname, name) == 0 || strcmp(bnam->lname, name) == 0) return bnam->bitnum;
  return -1;
}

extern "C" int ASN1_BIT_STRING_set_asc(ASN1_BIT_STRING* bs, const char* name, int value,
                                       BIT_STRING_BITNAME* tbl) {
  const int bitnum = ASN1_BIT_STRING_num_asc(name, tbl);
  if (bitnum < 0) return 0;
  // A null bs only tests whether the name is known.
  if (bs != nullptr && !ASN1_BIT_STRING_set_bit(bs, bitnum, value)) return 0;
  return 1;
}
