// INTEGER and ENUMERATED values: magnitude and sign in a string record, DER content octets
// (two's complement, minimal; ITU-T X.690, 8.3), native and big numbers.
#include <climits>
#include <cstdint>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

// Writes the two's complement of src[0..len) to dst (both may be the same block).
void twos_complement(unsigned char* dst, const unsigned char* src, size_t len, unsigned char pad) {
  // With pad 0xFF each octet is inverted and the starting carry of 1 is added; with pad 0 the loop
  // is a plain copy. Negating 01 00 starts at the end: 00 gives FF + 1 = 0x100, stored as 00 with
  // carry 1, then 01 gives FE + 1 = FF, so the result is FF 00.
  unsigned int carry = pad & 1;
  dst += len;
  src += len;
  while (len-- > 0) {
    carry += (*--src ^ pad);
    *--dst = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
}

// Encodes a magnitude and sign as minimal content octets and returns their count. With pp or *pp
// null nothing is written, so a first call can size the buffer; otherwise *pp moves past the
// output.
size_t i2c_ibuf(const unsigned char* b, size_t blen, int neg, unsigned char** pp) {
  static constexpr unsigned char kZero = 0;
  unsigned int pad = 0;
  if (b != nullptr && blen != 0) {
    const unsigned int i = b[0];
    // A positive magnitude with its top bit set needs a 00 in front, or it would read as negative:
    // 200 (C8) becomes 00 C8.
    if (!neg && i > 127) {
      pad = 1;
    } else if (neg) {
      // A negative magnitude fits its own length up to 80 00..00. So 128 (80) encodes as 80, while
      // 129 (81) needs FF 7F and 80 01 needs FF 7F FF.
      if (i > 128) {
        pad = 0xFF;
      } else if (i == 128) {
        for (size_t k = 1; k < blen; ++k)
          if (b[k] != 0) {
            pad = 0xFF;
            break;
          }
      }
    }
  } else {
    // A missing or empty magnitude is encoded as the single octet 00, whatever the sign.
    b = &kZero;
    blen = 1;
    neg = 0;
  }
  const size_t ret = blen + (pad != 0);
  if (pp == nullptr || *pp == nullptr) return ret;
  unsigned char* p = *pp;
  const unsigned char bpad = neg ? 0xFF : 0x00;
  if (pad != 0) *p++ = bpad;
  twos_complement(p, b, blen, bpad);
  *pp += ret;
  return ret;
}

}  // namespace

// Content octets to magnitude and sign; returns the magnitude length, 0 on error.
size_t c2i_ibuf(unsigned char* b, int* pneg, const unsigned char* p, size_t plen) {
  if (plen == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ILLEGAL_ZERO_CONTENT);
  const int neg = p[0] & 0x80;
  if (pneg != nullptr) *pneg = neg;
  if (plen == 1) {
    if (b != nullptr) b[0] = neg ? static_cast<unsigned char>(~p[0] + 1) : p[0];
    return 1;
  }
  size_t pad = 0;
  if (p[0] == 0) {
    pad = 1;
  } else if (p[0] == 0xFF) {
    // FF followed only by zeros is not padding: FF 00 is -256, whose magnitude 01 00 needs both
    // octets. A nonzero octet further on makes the FF a mere sign octet, as in FF 7F, which is
    // -129 with magnitude 81.
    for (size_t i = 1; i < plen; ++i)
      if (p[i] != 0) {
        pad = 1;
        break;
      }
  }
  // A sign octet may stand only where the next octet's top bit disagrees with it; 00 7F and FF 80
  // are rejected, since 7F and 80 alone say the same.
  if (pad && (neg == (p[1] & 0x80))) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ILLEGAL_PADDING);
  p += pad;
  plen -= pad;
  if (b != nullptr) twos_complement(b, p, plen, neg ? 0xFF : 0);
  return plen;
}

int tsrl_i2c_ASN1_INTEGER(const ASN1_STRING* a, unsigned char** pp) {
  return static_cast<int>(
      i2c_ibuf(a->data, static_cast<size_t>(a->length), a->type & V_ASN1_NEG, pp));
}

ASN1_STRING* tsrl_c2i_ASN1_INTEGER(ASN1_STRING** a, const unsigned char** pp, long len) {
  if (len < 0) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_LENGTH_TOO_LONG);
  int neg;
  // The first pass writes nothing: it checks the octets and gives the magnitude length, so
  // malformed input is refused before ret is made or changed.
  const size_t r = c2i_ibuf(nullptr, nullptr, *pp, static_cast<size_t>(len));
  if (r == 0) return nullptr;
  ASN1_STRING* ret;
  if (a == nullptr || *a == nullptr) {
    if ((ret = ASN1_STRING_type_new(V_ASN1_INTEGER)) == nullptr) return nullptr;
  } else {
    ret = *a;
  }
  if (ASN1_STRING_set(ret, nullptr, static_cast<int>(r)) == 0) {
    // Frees only an object made here; one passed in stays with the caller.
    if (a == nullptr || ret != *a) ASN1_STRING_free(ret);
    return nullptr;
  }
  // The same octets again: this second pass cannot fail.
  (void)c2i_ibuf(ret->data, &neg, *pp, static_cast<size_t>(len));
  if (neg)
    ret->type |= V_ASN1_NEG;
  else
    ret->type &= ~V_ASN1_NEG;
  *pp += len;
  if (a != nullptr) *a = ret;
  return ret;
}

namespace {

int get_uint64(uint64_t* pr, const unsigned char* b, size_t blen) {
  // The limit is on octets, not on the value, so nine octets are refused even when the first is
  // 00.
  if (blen > sizeof(*pr)) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
  if (b == nullptr) return 0;
  uint64_t r = 0;
  for (size_t i = 0; i < blen; ++i) r = (r << 8) | b[i];
  *pr = r;
  return 1;
}

// Fills b from the end and returns the offset of the first used octet: 0x1234 lands in b[6] and
// b[7] and returns 6. The loop body runs once for 0 too, leaving a single 00 at offset 7.
size_t put_uint64(unsigned char b[8], uint64_t r) {
  size_t off = 8;
  do {
    b[--off] = static_cast<unsigned char>(r);
  } while (r >>= 8);
  return off;
}

// 2^63, the magnitude of INT64_MIN, is one more than int64_t can hold, so it has a case of its own
// when a sign is applied or removed.
constexpr uint64_t kAbsInt64Min = static_cast<uint64_t>(INT64_MAX) + 1;

int get_int64(int64_t* pr, const unsigned char* b, size_t blen, int neg) {
  uint64_t r;
  if (get_uint64(&r, b, blen) == 0) return 0;
  if (neg) {
    if (r <= INT64_MAX) {
      *pr = -static_cast<int64_t>(r);
    } else if (r == kAbsInt64Min) {
      *pr = INT64_MIN;
    } else {
      return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
    }
  } else {
    if (r <= INT64_MAX) {
      *pr = static_cast<int64_t>(r);
    } else {
      return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
    }
  }
  return 1;
}

int string_get_int64(int64_t* pr, const ASN1_STRING* a, int itype) {
  if (pr == nullptr || a == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  if ((a->type & ~V_ASN1_NEG) != itype)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_WRONG_INTEGER_TYPE);
  return get_int64(pr, a->data, static_cast<size_t>(a->length), a->type & V_ASN1_NEG);
}

int string_set_int64(ASN1_STRING* a, int64_t r, int itype) {
  if (a == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  unsigned char tbuf[8];
  size_t off;
  // Assigning the type drops an old sign bit, so an object that held a negative value can be
  // reused.
  a->type = itype;
  if (r < 0) {
    // Negating INT64_MIN as a signed value would overflow, so its magnitude is supplied directly.
    off = put_uint64(tbuf, r == INT64_MIN ? kAbsInt64Min : static_cast<uint64_t>(-r));
    a->type |= V_ASN1_NEG;
  } else {
    off = put_uint64(tbuf, static_cast<uint64_t>(r));
  }
  return ASN1_STRING_set(a, tbuf + off, static_cast<int>(sizeof(tbuf) - off));
}

// Null gives 0; a wrong type or a value outside 32 bits gives -1, which is also the result for a
// stored -1. The int64 getters report success separately.
long string_get_long(const ASN1_STRING* a, int itype) {
  if (a == nullptr) return 0;
  int64_t r;
  if (string_get_int64(&r, a, itype) == 0) return -1;
  // The platform's long has 32 bits, whatever the host's is.
  if (r > INT32_MAX || r < INT32_MIN) return -1;
  return static_cast<long>(r);
}

ASN1_STRING* bn_to_asn1_string(const BIGNUM* bn, ASN1_STRING* ai, int atype) {
  ASN1_STRING* ret;
  if (ai == nullptr) {
    ret = ASN1_STRING_type_new(atype);
  } else {
    ret = ai;
    ret->type = atype;
  }
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
  // Zero never gets the sign bit, so it has a single stored form.
  if (BN_is_negative(bn) && !BN_is_zero(bn)) ret->type |= V_ASN1_NEG;
  // Rounds bits up to octets: 9 bits give 2. Zero has 0 bits but still takes one octet.
  int len = (BN_num_bits(bn) + 7) / 8;
  if (len == 0) len = 1;
  if (ASN1_STRING_set(ret, nullptr, len) == 0) {
    if (ret != ai) ASN1_STRING_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  }
  if (BN_is_zero(bn))
    ret->data[0] = 0;
  else
    len = BN_bn2bin(bn, ret->data);
  ret->length = len;
  return ret;
}

BIGNUM* asn1_string_to_bn(const ASN1_STRING* ai, BIGNUM* bn, int itype) {
  if ((ai->type & ~V_ASN1_NEG) != itype)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_WRONG_INTEGER_TYPE);
  BIGNUM* ret = BN_bin2bn(ai->data, ai->length, bn);
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_BN_LIB);
  if (ai->type & V_ASN1_NEG) BN_set_negative(ret, 1);
  return ret;
}

}  // namespace

// Reads content octets into a magnitude and a separate sign, without moving *pp. The length is
// checked before the second pass writes to buf, which holds 8 octets. Nine content octets can
// still fit, when the first is a sign octet that gets dropped.
int tsrl_c2i_uint64_int(uint64_t* ret, int* neg, const unsigned char** pp, long len) {
  unsigned char buf[sizeof(uint64_t)];
  if (len < 0) return 0;
  const size_t buflen = c2i_ibuf(nullptr, nullptr, *pp, static_cast<size_t>(len));
  if (buflen == 0) return 0;
  if (buflen > sizeof(uint64_t)) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
  (void)c2i_ibuf(buf, neg, *pp, static_cast<size_t>(len));
  return get_uint64(ret, buf, buflen);
}

// p is a local copy, so the caller's pointer does not move, and a null p only returns the size. Up
// to 9 octets are written, when an 8-octet magnitude needs a sign octet.
int tsrl_i2c_uint64_int(unsigned char* p, uint64_t r, int neg) {
  unsigned char buf[sizeof(uint64_t)];
  const size_t off = put_uint64(buf, r);
  return static_cast<int>(i2c_ibuf(buf + off, sizeof(buf) - off, neg, &p));
}

// Reads an INTEGER element as unsigned whatever its top bit: content FF gives 255, where
// tsrl_c2i_ASN1_INTEGER gives -1. *pp moves only on success.
extern "C" ASN1_STRING* d2i_ASN1_UINTEGER(ASN1_STRING** a, const unsigned char** pp, long length) {
  if (pp == nullptr || (*pp == nullptr && length > 0))
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  const unsigned char* p = *pp;
  long len;
  int tag, xclass;
  const int i = ASN1_get_object(&p, &len, &tag, &xclass, length);
  if (i & 0x80) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER);
  if (tag != V_ASN1_INTEGER) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_EXPECTING_AN_INTEGER);
  if (len < 0) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_ILLEGAL_NEGATIVE_VALUE);
  ASN1_STRING* ret;
  if (a == nullptr || *a == nullptr) {
    if ((ret = ASN1_STRING_type_new(V_ASN1_INTEGER)) == nullptr) return nullptr;
  } else {
    ret = *a;
  }
  auto* s = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len) + 1));
  if (s == nullptr) {
    if (a == nullptr || ret != *a) ASN1_STRING_free(ret);
    return nullptr;
  }
  ret->type = V_ASN1_INTEGER;
  if (len != 0) {
    // One leading 00 is dropped, but a lone 00 stays as the value zero.
    if (*p == 0 && len != 1) {
      ++p;
      --len;
    }
    memcpy(s, p, static_cast<size_t>(len));
    p += len;
  }
  ASN1_STRING_set0(ret, s, static_cast<int>(len));
  if (a != nullptr) *a = ret;
  *pp = p;
  return ret;
}

extern "C" int ASN1_INTEGER_get_int64(int64_t* pr, const ASN1_STRING* a) {
  return string_get_int64(pr, a, V_ASN1_INTEGER);
}
extern "C" int ASN1_INTEGER_set_int64(ASN1_STRING* a, int64_t r) {
  return string_set_int64(a, r, V_ASN1_INTEGER);
}
extern "C" int ASN1_ENUMERATED_get_int64(int64_t* pr, const ASN1_STRING* a) {
  return string_get_int64(pr, a, V_ASN1_ENUMERATED);
}
extern "C" int ASN1_ENUMERATED_set_int64(ASN1_STRING* a, int64_t r) {
  return string_set_int64(a, r, V_ASN1_ENUMERATED);
}

extern "C" int ASN1_INTEGER_get_uint64(uint64_t* pr, const ASN1_STRING* a) {
  if (pr == nullptr || a == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  if ((a->type & ~V_ASN1_NEG) != V_ASN1_INTEGER)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_WRONG_INTEGER_TYPE);
  if (a->type & V_ASN1_NEG) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ILLEGAL_NEGATIVE_VALUE);
  return get_uint64(pr, a->data, static_cast<size_t>(a->length));
}

extern "C" int ASN1_INTEGER_set_uint64(ASN1_STRING* a, uint64_t r) {
  if (a == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  unsigned char tbuf[8];
  const size_t off = put_uint64(tbuf, r);
  a->type = V_ASN1_INTEGER;
  return ASN1_STRING_set(a, tbuf + off, static_cast<int>(sizeof(tbuf) - off));
}

extern "C" int ASN1_INTEGER_set(ASN1_STRING* a, long v) {
  return ASN1_INTEGER_set_int64(a, static_cast<int64_t>(v));
}
extern "C" int ASN1_ENUMERATED_set(ASN1_STRING* a, long v) {
  return ASN1_ENUMERATED_set_int64(a, static_cast<int64_t>(v));
}

extern "C" long ASN1_INTEGER_get(const ASN1_STRING* a) {
  return string_get_long(a, V_ASN1_INTEGER);
}

extern "C" long ASN1_ENUMERATED_get(const ASN1_STRING* a) {
  if (a == nullptr) return 0;
  if ((a->type & ~V_ASN1_NEG) != V_ASN1_ENUMERATED) return -1;
  if (a->length > 4) return -1;
  return string_get_long(a, V_ASN1_ENUMERATED);
}

extern "C" ASN1_STRING* BN_to_ASN1_INTEGER(const BIGNUM* bn, ASN1_STRING* ai) {
  return bn_to_asn1_string(bn, ai, V_ASN1_INTEGER);
}
extern "C" BIGNUM* ASN1_INTEGER_to_BN(const ASN1_STRING* ai, BIGNUM* bn) {
  return asn1_string_to_bn(ai, bn, V_ASN1_INTEGER);
}
extern "C" ASN1_STRING* BN_to_ASN1_ENUMERATED(const BIGNUM* bn, ASN1_STRING* ai) {
  return bn_to_asn1_string(bn, ai, V_ASN1_ENUMERATED);
}
extern "C" BIGNUM* ASN1_ENUMERATED_to_BN(const ASN1_STRING* ai, BIGNUM* bn) {
  return asn1_string_to_bn(ai, bn, V_ASN1_ENUMERATED);
}

extern "C" ASN1_STRING* ASN1_INTEGER_dup(const ASN1_STRING* x) { return ASN1_STRING_dup(x); }

extern "C" int ASN1_INTEGER_cmp(const ASN1_STRING* x, const ASN1_STRING* y) {
  const int neg = x->type & V_ASN1_NEG;
  // Differing signs settle the order; for two negatives the result is reversed, as -5 is less than
  // -3.
  if (neg != (y->type & V_ASN1_NEG)) return neg ? -1 : 1;
  const int ret = ASN1_STRING_cmp(x, y);
  return neg ? -ret : ret;
}
