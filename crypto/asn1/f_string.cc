// String contents as hex text, written to and read from a BIO, lines continued by a backslash.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"

// Writes string bytes as hex pairs, 35 bytes to a line, and rebuilds the bytes from such text. The
// reader uses the caller's buf for one line at a time and collects the bytes in a growing block of
// its own. The data of bs is replaced only once the last line has been accepted.
extern "C" int i2a_ASN1_STRING(BIO* bp, const ASN1_STRING* a, int /*type*/) {
  if (a == nullptr) return 0;
  if (a->length == 0) return BIO_write(bp, "0", 1) == 1 ? 1 : -1;
  int n = 0;
  for (int i = 0; i < a->length; ++i) {
    if (i != 0 && i % 35 == 0) {
      if (BIO_write(bp, "\\\n", 2) != 2) return -1;
      n += 2;
    }
    char hex[2];
    (void)tsrl_to_hex(hex, a->data[i]);
    if (BIO_write(bp, hex, 2) != 2) return -1;
    n += 2;
  }
  return n;
}

extern "C" int a2i_ASN1_STRING(BIO* bp, ASN1_STRING* bs, char* buf, int size) {
  unsigned char* s = nullptr;
  size_t slen = 0;
  size_t num = 0;
  auto free_partial = tsrl::scope_exit([&] { TSRL_free(s); });
  for (bool first = true;; first = false) {
    const int got = BIO_gets(bp, buf, size);
    if (got < 1) {
      // The line before ended in a backslash and promised another, so running out of input here is
      // an error.
      if (!first) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SHORT_LINE);
      // Nothing at all to read: an empty value.
      break;
    }
    int i = got;
    if (buf[i - 1] == '\n') buf[--i] = '\0';
    if (i == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SHORT_LINE);
    if (buf[i - 1] == '\r') buf[--i] = '\0';
    if (i == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SHORT_LINE);
    const bool again = buf[i - 1] == '\\';
    // Cut at the last character that is not a hex digit, looking from the end down to the
    // second character.
    for (int j = i - 1; j > 0; --j) {
      if (TESSREL_hexchar2int(static_cast<unsigned char>(buf[j])) < 0) {
        i = j;
        break;
      }
    }
    buf[i] = '\0';
    if (i < 2) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SHORT_LINE);
    if (i % 2 != 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ODD_NUMBER_OF_CHARS);
    const size_t bytes = static_cast<size_t>(i / 2);
    // Room is taken for twice the new line: with 35-byte lines the first reserves 70, the second
    // fits, and the third grows the block to 140.
    if (num + bytes > slen) {
      auto* grown = static_cast<unsigned char*>(TSRL_realloc(s, num + bytes * 2));
      if (grown == nullptr) return 0;
      s = grown;
      slen = num + bytes * 2;
    }
    for (size_t k = 0; k < bytes; ++k) {
      const int hi = TESSREL_hexchar2int(static_cast<unsigned char>(buf[2 * k]));
      const int lo = TESSREL_hexchar2int(static_cast<unsigned char>(buf[2 * k + 1]));
      // The cut above stops at the last stray character, so an earlier one gets this far: "1G34 "
      // is cut to "1G34" and fails on its first pair.
      if (hi < 0 || lo < 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_NON_HEX_CHARACTERS);
      s[num + k] = static_cast<unsigned char>((hi << 4) | lo);
    }
    num += bytes;
    if (!again) break;
  }
  // The block passes to bs, so the guard must let go of it first; if nothing was read, s is null
  // and the length zero.
  free_partial.release();
  TSRL_free(bs->data);
  bs->data = s;
  bs->length = static_cast<int>(num);
  return 1;
}
