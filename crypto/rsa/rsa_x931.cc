// ANSI X9.31 signature padding and its hash identifiers.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/rsa.h"

// Builds and parses the X9.31 signature block: a header byte, optional filler, the data and the
// trailer 0xCC. With no room for filler the header is 0x6A; otherwise it is 0x6B, then 0xBB bytes
// closed by 0xBA. For tlen 128 and flen 21, j is 105, giving 0x6B, 104 bytes of 0xBB, 0xBA, the
// data and 0xCC.
extern "C" int RSA_padding_add_X931(unsigned char* to, int tlen, const unsigned char* from,
                                    int flen) {
  // Header, trailer and at least the data.
  int j = tlen - flen - 2;
  if (j < 0) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  unsigned char* p = to;
  if (j == 0) {
    *p++ = 0x6A;
  } else {
    *p++ = 0x6B;
    if (j > 1) {
      std::memset(p, 0xBB, static_cast<size_t>(j - 1));
      p += j - 1;
    }
    *p++ = 0xBA;
  }
  if (flen > 0) std::memcpy(p, from, static_cast<size_t>(flen));
  p += flen;
  *p = 0xCC;
  return 1;
}

extern "C" int RSA_padding_check_X931(unsigned char* to, int tlen, const unsigned char* from,
                                      int flen, int num) {
  const unsigned char* p = from;
  // The length test comes before the reads of *p, so a block under two bytes is refused unread.
  if (num != flen || flen < 2 || (*p != 0x6A && *p != 0x6B))
    return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_INVALID_HEADER);
  int j;
  if (*p++ == 0x6B) {
    j = flen - 3;
    int i = 0;
    for (; i < j; ++i) {
      unsigned char c = *p++;
      if (c == 0xBA) break;
      if (c != 0xBB) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_INVALID_PADDING);
    }
    // i counted the 0xBB bytes, so what remains is the data length: flen 128 with 104 of them
    // gives 125 - 104 = 21.
    j -= i;
    if (i == 0 || flen < 4) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_INVALID_PADDING);
  } else {
    j = flen - 2;
  }
  if (j < 0 || p[j] != 0xCC) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_INVALID_TRAILER);
  // The hash must fit the caller's buffer.
  if (j > tlen) return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE);
  if (j > 0) std::memcpy(to, p, static_cast<size_t>(j));
  // Zero is a valid result, for the two-byte block 0x6A 0xCC, so failure is -1.
  return j;
}

extern "C" int RSA_X931_hash_id(int nid) {
  switch (nid) {
    case 64:
      return 0x33;  // SHA-1
    case 672:
      return 0x34;  // SHA-256
    case 674:
      return 0x35;  // SHA-512
    case 673:
      return 0x36;  // SHA-384
    default:
      return -1;
  }
}
