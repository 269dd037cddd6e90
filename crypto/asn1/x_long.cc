// LONG and ZLONG: INTEGER fields held as the number itself in the slot. The size word is the
// value that stands for an absent field.
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"

namespace {

// Stores the number in the bytes of the ASN1_VALUE* slot itself, so pval is the address of a long
// and *pval must never be followed as a pointer. Nothing is allocated: creating, clearing and
// freeing all write the item's size word, which marks the field as absent. Encoding returns -1 for
// that marker and decoding refuses it, so LONG cannot carry INT32_MAX and ZLONG cannot carry 0.
long get(const void* pval) {
  long v;
  memcpy(&v, pval, sizeof(v));
  return v;
}

void put(ASN1_VALUE** pval, long v) { memcpy(pval, &v, sizeof(v)); }

int long_new(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  put(pval, it->size);
  return 1;
}

void long_free(ASN1_VALUE** pval, const ASN1_ITEM* it) { put(pval, it->size); }

// The bit count of a 32-bit word over all its positions.
int num_bits(uint32_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

int long_i2c(const ASN1_VALUE** pval, unsigned char* cont, int*, const ASN1_ITEM* it) {
  const auto ltmp = static_cast<int32_t>(get(pval));
  if (ltmp == it->size) return -1;
  unsigned char sign;
  uint32_t utmp;
  if (ltmp < 0) {
    sign = 0xff;
    utmp = ~static_cast<uint32_t>(ltmp);  // -value - 1
  } else {
    sign = 0;
    utmp = static_cast<uint32_t>(ltmp);
  }
  const int clen = num_bits(utmp);
  // 127 becomes 7F, 128 becomes 00 80 and -129 becomes FF 7F. For 0 and -1 utmp is 0, so the pad
  // is the only octet.
  const int pad = (clen & 7) == 0 ? 1 : 0;
  const int len = (clen + 7) / 8;
  if (cont != nullptr) {
    if (pad) *cont++ = sign;
    for (int i = len - 1; i >= 0; --i) {
      // The XOR with 0xff undoes the complement taken for negative values: -128 has utmp 127,
      // written as 7F ^ FF = 80.
      cont[i] = static_cast<unsigned char>((utmp & 0xff) ^ sign);
      utmp >>= 8;
    }
  }
  return len + pad;
}

int long_c2i(ASN1_VALUE** pval, const unsigned char* cont, int len, int, char*,
             const ASN1_ITEM* it) {
  // -1 means that no pad octet has been seen, and the sign then comes from the first octet.
  int neg = -1;
  if (len > 1) {
    if (cont[0] == 0xff) {
      neg = 1;
      ++cont;
      --len;
    } else if (cont[0] == 0) {
      neg = 0;
      ++cont;
      --len;
    }
  }
  // Checked after the pad is dropped, so five octets can pass this test.
  if (len > 4) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG);
  if (neg == -1) {
    neg = len > 0 && (cont[0] & 0x80) ? 1 : 0;
  } else if (neg == ((cont[0] & 0x80) ? 1 : 0)) {
    // The pad must differ in sign from the octet after it.
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ILLEGAL_PADDING);
  }
  uint32_t utmp = 0;
  const uint32_t sign = neg ? 0xff : 0;
  for (int i = 0; i < len; ++i) utmp = (utmp << 8) | (cont[i] ^ sign);
  // 00 80 00 00 00 stops here, as 2^31 does not fit in int32_t.
  if (utmp & 0x80000000U) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG);
  int32_t ltmp = static_cast<int32_t>(utmp);
  // FF 7F leaves utmp at 128 and gives -129. Subtracting last lets INT32_MIN through without
  // overflow.
  if (neg) ltmp = -ltmp - 1;
  if (ltmp == it->size) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_INTEGER_TOO_LARGE_FOR_LONG);
  put(pval, ltmp);
  return 1;
}

int long_print(BIO* out, const ASN1_VALUE** pval, const ASN1_ITEM*, int, const ASN1_PCTX*) {
  return BIO_printf(out, "%ld\n", get(pval));
}

// long_free also serves as the clear function, since both just restore the marker.
constexpr ASN1_PRIMITIVE_FUNCS kLongPf = {nullptr,   0,        long_new, long_free,
                                          long_free, long_c2i, long_i2c, long_print};

}  // namespace

extern "C" const ASN1_ITEM* LONG_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, V_ASN1_INTEGER, nullptr, 0, &kLongPf, INT32_MAX, "LONG"};
  return &kItem;
}

extern "C" const ASN1_ITEM* ZLONG_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, V_ASN1_INTEGER, nullptr, 0, &kLongPf, 0, "ZLONG"};
  return &kItem;
}
