// The extension lists of certificates and requests as text: each extension's name and
// criticality, then its value in the unknown-extension form the print flags choose, falling
// back to the value's raw bytes.
#include "internal/x509.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"

namespace {

// The unknown-extension field of the print flags.
constexpr unsigned long kUnknownMask = 0xfUL << 16;
constexpr unsigned long kUnknownError = 1UL << 16;  // "<Not Supported>"
constexpr unsigned long kUnknownParse = 2UL << 16;  // structure dump
constexpr unsigned long kUnknownDump = 3UL << 16;   // hex dump

}  // namespace

int tsrl_x509_print_ext_value(BIO* out, const X509_EXTENSION* ext, unsigned long flags,
                              int indent) {
  // No value type has a printer of its own here, so every value takes the form for an
  // extension without a method.
  const ASN1_OCTET_STRING& v = ext->value;
  switch (flags & kUnknownMask) {
    case 0:
      return 0;
    case kUnknownError:
      BIO_printf(out, "%*s<Not Supported>", indent, "");
      return 1;
    case kUnknownParse:
      return ASN1_parse_dump(out, v.data, v.length, indent, -1);
    case kUnknownDump:
      return BIO_dump_indent(out, v.data, v.length, indent);
    default:
      return 1;
  }
}

int tsrl_x509_print_extensions(BIO* out, const char* title, const TESSREL_STACK* exts,
                               unsigned long flags, int indent) {
  if (TESSREL_sk_num(exts) <= 0) return 1;
  if (title != nullptr) {
    BIO_printf(out, "%*s%s:\n", indent, "", title);
    indent += 4;
  }
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    const auto* ext = static_cast<const X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    if ((flags & X509_FLAG_EXTENSIONS_ONLY_KID) != 0) {
      const int nid = OBJ_obj2nid(ext->object);
      if (nid != NID_subjectKeyIdentifier && nid != NID_authorityKeyIdentifier) continue;
    }
    if (indent != 0 && BIO_printf(out, "%*s", indent, "") <= 0) return 0;
    i2a_ASN1_OBJECT(out, ext->object);
    if (BIO_printf(out, ": %s\n", ext->critical ? "critical" : "") <= 0) return 0;
    if (!tsrl_x509_print_ext_value(out, ext, flags, indent + 4)) {
      BIO_printf(out, "%*s", indent + 4, "");
      ASN1_STRING_print(out, &ext->value);
    }
    if (BIO_write(out, "\n", 1) <= 0) return 0;
  }
  return 1;
}
