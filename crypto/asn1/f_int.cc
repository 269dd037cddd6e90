// INTEGER and ENUMERATED values as hex text, written to and read from a BIO.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

// Turns the content bytes of an INTEGER or ENUMERATED into upper-case hex pairs on a BIO and reads
// such text back. The writer breaks long values with a backslash and a newline, and the reader
// takes another line as long as it finds that backslash. The ENUMERATED functions run the INTEGER
// ones, and the reading one then changes only the type.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns the characters written, sign and line breaks included, 0 for a null value, or -1 once a
// write falls short, when part of the text may already be out.
extern "C" int i2a_ASN1_INTEGER(BIO* bp, const ASN1_STRING* a) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (a == nullptr) return 0;
  int n = 0;
  if (a->type & V_ASN1_NEG) {
    if (BIO_write(bp, "-", 1) != 1) return -1;
    n = 1;
  }
  if (a->length == 0) {
    if (BIO_write(bp, "00", 2) != 2) return -1;
    return n + 2;
  }
  for (int i = 0; i < a->length; ++i) {
    // The break comes before bytes 35, 70 and so on, never after the last: 36 bytes give 72 digits
    // and 2 break characters, so 74.
    if (i != 0 && i % 35 == 0) {
      if (BIO_write(bp, "\\\n", 2) != 2) return -1;
      n += 2;
    }
    const char buf[2] = {kHex[(a->data[i] >> 4) & 0x0F], kHex[a->data[i] & 0x0F]};
    if (BIO_write(bp, buf, 2) != 2) return -1;
    n += 2;
  }
  return n;
}

extern "C" int i2a_ASN1_ENUMERATED(BIO* bp, const ASN1_STRING* a) {
  return i2a_ASN1_INTEGER(bp, a);
}

extern "C" int a2i_ASN1_INTEGER(BIO* bp, ASN1_STRING* bs, char* buf, int size) {
  bs->type = V_ASN1_INTEGER;
  unsigned char* s = nullptr;
  size_t slen = 0;
  size_t num = 0;
  bool first = true;
  // The value read so far is wiped and dropped on every way out but success.
  auto drop = tsrl::scope_exit([&] { CRYPTO_clear_free(s, slen, __FILE__, __LINE__); });
  for (;;) {
    const int bufsize = BIO_gets(bp, buf, size);
    if (bufsize < 1) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SHORT_LINE);
    int i = bufsize;
    if (buf[i - 1] == '\n') buf[--i] = '\0';
    if (i == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SHORT_LINE);
    if (buf[i - 1] == '\r') buf[--i] = '\0';
    if (i == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SHORT_LINE);
    // Noted before the cut below, which drops the backslash with everything else after the leading
    // hex digits.
    const bool again = buf[i - 1] == '\\';
    int j = 0;
    while (j < i && hex_value(static_cast<unsigned char>(buf[j])) >= 0) ++j;
    buf[j] = '\0';
    i = j;
    if (i < 2) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SHORT_LINE);
    char* bufp = buf;
    if (first) {
      first = false;
      // Only the first line loses a leading 00 pair: "0080" becomes the single byte 0x80, and "00"
      // alone, which the writer gives for an empty value, leaves a length of zero.
      if (bufp[0] == '0' && bufp[1] == '0') {
        bufp += 2;
        i -= 2;
      }
    }
    if (i % 2 != 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ODD_NUMBER_OF_CHARS);
    const size_t bytes = static_cast<size_t>(i / 2);
    // slen is the allocated size and num the bytes filled; the wiping calls work from slen, so it
    // changes only after the reallocation succeeds.
    if (num + bytes > slen) {
      auto* sp = static_cast<unsigned char*>(
          CRYPTO_clear_realloc(s, slen, num + bytes * 2, __FILE__, __LINE__));
      if (sp == nullptr) return 0;
      s = sp;
      slen = num + bytes * 2;
    }
    for (size_t k = 0; k < bytes; ++k)
      s[num + k] =
          static_cast<unsigned char>((hex_value(static_cast<unsigned char>(bufp[2 * k])) << 4) |
                                     hex_value(static_cast<unsigned char>(bufp[2 * k + 1])));
    num += bytes;
    if (!again) break;
  }
  drop.release();
  TSRL_free(bs->data);
  bs->data = s;
  bs->length = static_cast<int>(num);
  return 1;
}

extern "C" int a2i_ASN1_ENUMERATED(BIO* bp, ASN1_STRING* bs, char* buf, int size) {
  const int rv = a2i_ASN1_INTEGER(bp, bs, buf, size);
  if (rv == 1) bs->type = V_ASN1_ENUMERATED | (bs->type & V_ASN1_NEG);
  return rv;
}
