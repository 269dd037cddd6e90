// Line reading and line ends for the MIME reader and the CR LF copier.
#include "internal/mime.h"
#include "tessrel/asn1.h"

namespace tsrl::mime {

int read_line(BIO* in, char* buf) {
  // A stream may hand a line out in pieces (a socket, a filter): gather them, so that a boundary
  // or a line end split by the transport reads as one line.
  int n = 0;
  while (n < kLineBuf - 1) {
    const int r = BIO_gets(in, buf + n, kLineBuf - n);
    if (r <= 0) {
      if (n == 0) return r;
      break;
    }
    n += r;
    if (buf[n - 1] == '\n') break;
  }
  buf[n] = '\0';
  return n;
}

bool strip_eol(const char* buf, int* len, int flags) {
  if ((flags & SMIME_BINARY) != 0) {
    if (*len == 0 || buf[*len - 1] != '\n') return false;
    if ((flags & SMIME_CRLFEOL) == 0) {
      --*len;
      return true;
    }
    if (*len < 2 || buf[*len - 2] != '\r') return false;  // a lone line feed is data
    *len -= 2;
    return true;
  }
  bool eol = false;
  int n = *len;
  for (; n > 0; --n) {
    const char c = buf[n - 1];
    if (c == '\n') {
      eol = true;
    } else if (c == '\r' || ((flags & SMIME_ASCIICRLF) != 0 && eol && c == ' ')) {
      continue;
    } else {
      break;
    }
  }
  *len = n;
  return eol;
}

}  // namespace tsrl::mime
