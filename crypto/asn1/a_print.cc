// Byte strings classified as PrintableString, IA5String or T61String, UniversalStrings of one-byte
// characters narrowed, and the plain printer that shows non-printing bytes as dots.
#include <cstring>

#include "internal/asn1.h"
#include "internal/o_str.h"

extern "C" int ASN1_PRINTABLE_type(const unsigned char* s, int len) {
  if (s == nullptr) return V_ASN1_PRINTABLESTRING;
  if (len < 0) len = static_cast<int>(strlen(reinterpret_cast<const char*>(s)));
  bool ia5 = false;
  for (int i = 0; i < len; ++i) {
    if (s[i] >= 0x80) return V_ASN1_T61STRING;
    if (!tsrl_isasn1print(s[i])) ia5 = true;
  }
  return ia5 ? V_ASN1_IA5STRING : V_ASN1_PRINTABLESTRING;
}

extern "C" int ASN1_UNIVERSALSTRING_to_string(ASN1_UNIVERSALSTRING* s) {
  if (s->type != V_ASN1_UNIVERSALSTRING || (s->length % 4) != 0) return 0;
  for (int i = 0; i < s->length; i += 4) {
    if (s->data[i] != 0 || s->data[i + 1] != 0 || s->data[i + 2] != 0) return 0;
  }
  const int n = s->length / 4;
  for (int i = 0; i < n; ++i) s->data[i] = s->data[4 * i + 3];
  // The length was a multiple of 4, so a data block of length 0 has no room to write into.
  if (s->data != nullptr) s->data[n] = '\0';
  s->length = n;
  s->type = ASN1_PRINTABLE_type(s->data, n);
  return 1;
}

extern "C" int ASN1_STRING_print(BIO* bp, const ASN1_STRING* v) {
  if (v == nullptr) return 0;
  char buf[80];
  int n = 0;
  for (int i = 0; i < v->length; ++i) {
    const unsigned char c = v->data[i];
    const bool shown = (c >= ' ' && c <= '~') || c == '\n' || c == '\r';
    buf[n++] = shown ? static_cast<char>(c) : '.';
    if (n == static_cast<int>(sizeof(buf))) {
      if (BIO_write(bp, buf, n) <= 0) return 0;
      n = 0;
    }
  }
  if (n > 0 && BIO_write(bp, buf, n) <= 0) return 0;
  return 1;
}
