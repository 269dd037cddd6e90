// The DER dump: one line per element of any DER or BER octets, with offset, depth, header and
// content length, and readable forms of strings, integers, object identifiers and booleans.
#include <cstdio>
#include <cstring>

#include "internal/asn1.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"

namespace {

constexpr int kMaxDepth = 128;

bool put(BIO* bp, const char* s) { return BIO_puts(bp, s) > 0; }

// The head of an element's line, then its tag padded to 18 columns. The head stands where a
// line prefix would, followed by the indent of the element's depth when asked for.
bool print_info(BIO* bp, long offset, int depth, long hl, long len, int tag, int xclass,
                int constructed, int indent) {
  char head[128];
  const char* kind = (constructed & V_ASN1_CONSTRUCTED) ? "cons: " : "prim: ";
  if (constructed == (V_ASN1_CONSTRUCTED | 1))
    snprintf(head, sizeof(head), "%5ld:d=%-2d hl=%ld l=inf  %s", offset, depth, hl, kind);
  else
    snprintf(head, sizeof(head), "%5ld:d=%-2d hl=%ld l=%4ld %s", offset, depth, hl, len, kind);
  if (!put(bp, head)) return false;
  for (int i = 0; i < indent; ++i)
    if (!put(bp, " ")) return false;
  char str[128];
  if ((xclass & V_ASN1_PRIVATE) == V_ASN1_PRIVATE)
    snprintf(str, sizeof(str), "priv [ %d ] ", tag);
  else if ((xclass & V_ASN1_CONTEXT_SPECIFIC) == V_ASN1_CONTEXT_SPECIFIC)
    snprintf(str, sizeof(str), "cont [ %d ]", tag);
  else if ((xclass & V_ASN1_APPLICATION) == V_ASN1_APPLICATION)
    snprintf(str, sizeof(str), "appl [ %d ]", tag);
  else if (tag > 30)
    snprintf(str, sizeof(str), "<ASN1 %d>", tag);
  else
    snprintf(str, sizeof(str), "%s", ASN1_tag2str(tag));
  return BIO_printf(bp, "%-18s", str) > 0;
}

bool print_hex(BIO* bp, const unsigned char* p, long n) {
  for (long i = 0; i < n; ++i)
    if (BIO_printf(bp, "%02X", p[i]) <= 0) return false;
  return true;
}

bool print_raw(BIO* bp, const unsigned char* p, long n) {
  return put(bp, ":[") && print_hex(bp, p, n) && put(bp, "]");
}

bool printable(const ASN1_OCTET_STRING* s) {
  for (int i = 0; i < s->length; ++i) {
    const unsigned char c = s->data[i];
    if ((c < ' ' && c != '\n' && c != '\r' && c != '\t') || c > '~') return false;
  }
  return true;
}

// The hex dump of a content: all of it for -1 or a limit above its length, else the first dump
// octets. It ends its own line.
bool print_dump(BIO* bp, const unsigned char* p, long len, int dump) {
  const long n = (dump == -1 || dump > len) ? len : dump;
  return put(bp, "\n") && BIO_dump_indent(bp, p, static_cast<int>(n), 6) > 0;
}

// One primitive universal element's readable form (after the tag text). dumped tells whether it
// ended with a hex dump, which ends the line itself.
bool print_primitive(BIO* bp, const unsigned char* op, long hl, const unsigned char* p, long len,
                     int tag, int dump, bool* dumped) {
  bool raw = false;
  *dumped = false;
  switch (tag) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
    case V_ASN1_VISIBLESTRING:
      if (!put(bp, ":")) return false;
      if (len > 0 && BIO_write(bp, p, static_cast<int>(len)) != static_cast<int>(len)) return false;
      break;
    case V_ASN1_OBJECT: {
      const unsigned char* opp = op;
      ASN1_OBJECT* o = d2i_ASN1_OBJECT(nullptr, &opp, len + hl);
      if (o != nullptr) {
        const bool ok = put(bp, ":") && i2a_ASN1_OBJECT(bp, o) > 0;
        ASN1_OBJECT_free(o);
        if (!ok) return false;
      } else {
        if (!put(bp, ":BAD OBJECT")) return false;
        raw = true;
      }
      break;
    }
    case V_ASN1_BOOLEAN:
      if (len != 1) {
        if (!put(bp, ":BAD BOOLEAN")) return false;
        raw = true;
      }
      if (len > 0 && BIO_printf(bp, ":%u", p[0]) <= 0) return false;
      break;
    case V_ASN1_OCTET_STRING: {
      const unsigned char* opp = op;
      ASN1_OCTET_STRING* os = d2i_ASN1_OCTET_STRING(nullptr, &opp, len + hl);
      bool ok = true;
      if (os != nullptr && os->length > 0) {
        if (printable(os)) {
          ok = put(bp, ":") && BIO_write(bp, os->data, os->length) == os->length;
        } else if (dump == 0) {
          ok = put(bp, "[HEX DUMP]:") && print_hex(bp, os->data, os->length);
        } else {
          ok = print_dump(bp, os->data, os->length, dump);
          *dumped = true;
        }
      }
      ASN1_OCTET_STRING_free(os);
      if (!ok) return false;
      break;
    }
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED: {
      const unsigned char* opp = op;
      ASN1_STRING* bs = tag == V_ASN1_INTEGER ? d2i_ASN1_INTEGER(nullptr, &opp, len + hl)
                                              : d2i_ASN1_ENUMERATED(nullptr, &opp, len + hl);
      if (bs != nullptr) {
        bool ok = put(bp, ":") && (!(bs->type & V_ASN1_NEG) || put(bp, "-"));
        ok = ok && print_hex(bp, bs->data, bs->length) && (bs->length != 0 || put(bp, "00"));
        ASN1_STRING_free(bs);
        if (!ok) return false;
      } else {
        if (!put(bp, tag == V_ASN1_INTEGER ? ":BAD INTEGER" : ":BAD ENUMERATED")) return false;
        raw = true;
      }
      break;
    }
    case V_ASN1_BMPSTRING:
      break;
    default:
      if (len > 0 && dump != 0) {
        if (!print_dump(bp, p, len, dump)) return false;
        *dumped = true;
      }
      break;
  }
  if (raw && !print_raw(bp, p, len)) return false;
  return true;
}

}  // namespace

// Returns 1 when the length is used up, 2 after an end-of-contents element, 0 on failure; the
// cursor is left where parsing stopped.
int asn1_parse2(BIO* bp, const unsigned char** pp, long length, int offset, int depth, int indent,
                int dump) {
  if (depth > kMaxDepth) {
    put(bp, "BAD RECURSION DEPTH\n");
    return 0;
  }
  const unsigned char* p = *pp;
  const unsigned char* const tot = p + length;
  // Every way out leaves the cursor where parsing stopped.
  const auto leave_cursor = tsrl::scope_exit([&] { *pp = p; });
  while (length > 0) {
    const unsigned char* op = p;
    long len;
    int tag, xclass;
    const int j = ASN1_get_object(&p, &len, &tag, &xclass, length);
    if (j & 0x80) {
      put(bp, "Error in encoding\n");
      return 0;
    }
    const long hl = p - op;
    length -= hl;
    if (!print_info(bp, offset + (op - *pp), depth, hl, len, tag, xclass, j, indent ? depth : 0))
      return 0;
    if (j & V_ASN1_CONSTRUCTED) {
      if (!put(bp, "\n")) return 0;
      const unsigned char* sp = p;
      if (j == (V_ASN1_CONSTRUCTED | 1) && len == 0) {
        // Indefinite: elements up to the end-of-contents element, or to the input's end.
        for (;;) {
          const int r = asn1_parse2(bp, &p, tot - p, offset + static_cast<int>(p - *pp), depth + 1,
                                    indent, dump);
          if (r == 0) return 0;
          if (r == 2 || p >= tot) {
            len = p - sp;
            break;
          }
        }
      } else {
        const unsigned char* const ep = p + len;
        long tmp = len;
        while (p < ep) {
          sp = p;
          const int r =
              asn1_parse2(bp, &p, tmp, offset + static_cast<int>(p - *pp), depth + 1, indent, dump);
          if (r == 0) return 0;
          tmp -= p - sp;
        }
      }
    } else if (xclass != 0) {
      p += len;
      if (!put(bp, "\n")) return 0;
    } else {
      bool dumped = false;
      if (!print_primitive(bp, op, hl, p, len, tag, dump, &dumped)) return 0;
      if (!dumped && !put(bp, "\n")) return 0;
      p += len;
      if (tag == V_ASN1_EOC) return 2;
    }
    length -= len;
  }
  return 1;
}

extern "C" int ASN1_parse(BIO* bp, const unsigned char* pp, long len, int indent) {
  return asn1_parse2(bp, &pp, len, 0, 0, indent, 0) > 0 ? 1 : 0;
}

extern "C" int ASN1_parse_dump(BIO* bp, const unsigned char* pp, long len, int indent, int dump) {
  return asn1_parse2(bp, &pp, len, 0, 0, indent, dump) > 0 ? 1 : 0;
}
