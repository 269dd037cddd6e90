// Identifier-and-length headers of DER/BER elements (ITU-T X.690, 8.1.2 and 8.1.3).
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"

namespace {

// Reads the length octets at *pp (max of them available). Returns false for a malformed length;
// *inf is set for the indefinite form.
bool read_length(const unsigned char** pp, long* rl, int* inf, long max) {
  const unsigned char* p = *pp;
  // Refuses empty input before the first octet is read, and the decrement counts that octet as
  // used, so max then holds what follows it.
  if (max-- < 1) return false;
  if (*p == 0x80) {
    *inf = 1;
    *rl = 0;
    *pp = p + 1;
    // The indefinite form is one octet, 80, with no length value. Whether it is allowed for this
    // element is decided by the caller, which knows the constructed bit.
    return true;
  }
  *inf = 0;
  unsigned int i = *p & 0x7f;
  // A clear top bit is the short form, where the octet is the length: 05 means 5. With the top bit
  // set, the low seven bits count the length octets that follow, as in 82 01 2C.
  if ((*p++ & 0x80) == 0) {
    *rl = i;
    *pp = p;
    return true;
  }
  // The n length octets must all be present. Unlike a reader that wants one octet more, a
  // zero-length element at the very end of the input (04 81 00) is accepted.
  if (max < static_cast<long>(i)) return false;
  // Stripping comes before the size limit, so padded lengths pass: 85 00 00 00 01 00 has five
  // octets, two of them significant, and gives 256.
  while (i > 0 && *p == 0) {  // leading zero octets carry no value
    ++p;
    --i;
  }
  if (i > sizeof(long) || i > 4) return false;
  unsigned long ret = 0;
  while (i > 0) {
    ret = (ret << 8) | *p++;
    --i;
  }
  // Four octets can still exceed an int: 84 80 00 00 00 is 2147483648 and is refused.
  if (ret > static_cast<unsigned long>(INT_MAX)) return false;
  *rl = static_cast<long>(ret);
  *pp = p;
  return true;
}

}  // namespace

// Returns the constructed bit, plus 1 for an indefinite length, plus 0x80 on error. A malformed
// header leaves the cursor and outputs untouched, whereas content longer than the input still
// stores them and moves the cursor past the header.
extern "C" int ASN1_get_object(const unsigned char** pp, long* plength, int* ptag, int* pclass,
                               long omax) {
  if (omax <= 0) return TSRL_FAIL(0x80, ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
  const unsigned char* p = *pp;
  long max = omax;
  const int ret = *p & V_ASN1_CONSTRUCTED;
  // V_ASN1_PRIVATE has both class bits set, so it serves as the mask for the class field.
  const int xclass = *p & V_ASN1_PRIVATE;
  long tag = *p++ & V_ASN1_PRIMITIVE_TAG;
  --max;
  auto bad = [] { return TSRL_FAIL(0x80, ERR_LIB_ASN1, ASN1_R_HEADER_TOO_LONG); };
  // All five tag bits set announce a tag number in base-128 digits, where a set top bit means
  // another digit follows: 1F 81 49 is tag 201.
  if (tag == V_ASN1_PRIMITIVE_TAG) {
    if (max == 0) return bad();
    long l = 0;
    while (*p & 0x80) {
      l = (l << 7) | (*p++ & 0x7f);
      if (--max == 0) return bad();
      // Checked before the next shift: 0xffffff shifted by 7 with a full last digit is exactly
      // 0x7fffffff, so the tag still fits an int.
      if (l > 0xffffff) return bad();
    }
    l = (l << 7) | (*p++ & 0x7f);
    tag = l;
    --max;
  }
  if (max == 0) return bad();
  int inf = 0;
  long len = 0;
  if (!read_length(&p, &len, &inf, max)) return bad();
  // Without nested elements there is no end-of-contents element to close a primitive, so an
  // indefinite length is refused there.
  if (inf && !(ret & V_ASN1_CONSTRUCTED)) return bad();
  *ptag = static_cast<int>(tag);
  *pclass = xclass;
  *plength = len;
  int result = ret | inf;
  // The cursor has not moved yet, so p - *pp is the header size. For 04 05 with 5 octets
  // available, 3 remain and the length 5 is too long.
  if (len > omax - (p - *pp)) {
    ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
    result |= 0x80;
  }
  *pp = p;
  return result;
}

// No bounds are checked, so the buffer must already be large enough; ASN1_object_size gives the
// full size. A constructed value of 2 selects the indefinite form, which ignores length and has to
// be closed with ASN1_put_eoc after the content.
extern "C" void ASN1_put_object(unsigned char** pp, int constructed, int length, int tag,
                                int xclass) {
  unsigned char* p = *pp;
  int i = (constructed) ? V_ASN1_CONSTRUCTED : 0;
  i |= (xclass & V_ASN1_PRIVATE);
  if (tag < 31) {
    *p++ = static_cast<unsigned char>(i | (tag & V_ASN1_PRIMITIVE_TAG));
  } else {
    *p++ = static_cast<unsigned char>(i | V_ASN1_PRIMITIVE_TAG);
    int digits = 0;
    // Counts the base-128 digits so they can be written highest first: tag 201 needs two, 81 49.
    for (unsigned int t = static_cast<unsigned int>(tag); t > 0; t >>= 7) ++digits;
    for (int d = digits - 1; d >= 0; --d) {
      unsigned char c = (static_cast<unsigned int>(tag) >> (7 * d)) & 0x7f;
      if (d > 0) c |= 0x80;
      *p++ = c;
    }
  }
  if (constructed == 2) {
    *p++ = 0x80;
  } else if (length <= 127) {
    *p++ = static_cast<unsigned char>(length);
  } else {
    int n = 0;
    // Counts the significant octets: length 300 takes two and is written 82 01 2C.
    for (unsigned int l = static_cast<unsigned int>(length); l > 0; l >>= 8) ++n;
    *p++ = static_cast<unsigned char>(0x80 | n);
    for (int k = n - 1; k >= 0; --k) *p++ = (static_cast<unsigned int>(length) >> (8 * k)) & 0xff;
  }
  *pp = p;
}

extern "C" int ASN1_put_eoc(unsigned char** pp) {
  unsigned char* p = *pp;
  *p++ = 0;
  *p++ = 0;
  *pp = p;
  return 2;
}

// Header plus content: tag 4 with length 300 takes 1 + 1 + 2 + 300 = 304. Returns -1 for a
// negative length or a total that would not fit an int.
extern "C" int ASN1_object_size(int constructed, int length, int tag) {
  if (length < 0) return -1;
  int ret = 1;
  if (tag >= 31) {
    while (tag > 0) {
      tag >>= 7;
      ++ret;
    }
  }
  if (constructed == 2) {
    // One octet for the 80 marker and two for the end-of-contents element.
    ret += 3;
  } else {
    ++ret;
    if (length > 127) {
      for (int l = length; l > 0; l >>= 8) ++ret;
    }
  }
  if (ret >= INT_MAX - length) return -1;
  return ret + length;
}

// Exhausted input also counts as an end, but then the cursor stays where it is.
extern "C" int ASN1_const_check_infinite_end(const unsigned char** p, long len) {
  if (len <= 0) return 1;
  if (len >= 2 && (*p)[0] == 0 && (*p)[1] == 0) {
    *p += 2;
    return 1;
  }
  return 0;
}

extern "C" int ASN1_check_infinite_end(unsigned char** p, long len) {
  const unsigned char* q = *p;
  const int r = ASN1_const_check_infinite_end(&q, len);
  *p = const_cast<unsigned char*>(q);
  return r;
}

extern "C" const char* ASN1_tag2str(int tag) {
  static constexpr const char* kTagNames[] = {"EOC",
                                              "BOOLEAN",
                                              "INTEGER",
                                              "BIT STRING",
                                              "OCTET STRING",
                                              "NULL",
                                              "OBJECT",
                                              "OBJECT DESCRIPTOR",
                                              "EXTERNAL",
                                              "REAL",
                                              "ENUMERATED",
                                              "<ASN1 11>",
                                              "UTF8STRING",
                                              "<ASN1 13>",
                                              "<ASN1 14>",
                                              "<ASN1 15>",
                                              "SEQUENCE",
                                              "SET",
                                              "NUMERICSTRING",
                                              "PRINTABLESTRING",
                                              "T61STRING",
                                              "VIDEOTEXSTRING",
                                              "IA5STRING",
                                              "UTCTIME",
                                              "GENERALIZEDTIME",
                                              "GRAPHICSTRING",
                                              "VISIBLESTRING",
                                              "GENERALSTRING",
                                              "UNIVERSALSTRING",
                                              "<ASN1 29>",
                                              "BMPSTRING"};
  // Negative INTEGER and ENUMERATED types carry an extra 0x100 bit: 258 becomes 2 and 266 becomes
  // 10.
  if (tag == 258 || tag == 266) tag &= ~0x100;
  if (tag < 0 || tag > 30) return "(unknown)";
  return kTagNames[tag];
}
