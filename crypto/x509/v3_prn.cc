// Printing extensions: one value through whichever text conversion its method offers, a whole
// list with names and criticality, and name/value lists on one line or one per line.
#include <algorithm>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/mem.h"
#include "internal/x509v3.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace {

// Indents are capped as the other printers cap theirs, so that a huge one neither pads for ever
// nor overflows when a nested line adds to it.
constexpr int kMaxIndent = 128;
int capped(int indent) { return std::clamp(indent, 0, kMaxIndent); }

void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// What is shown for a value no method prints: nothing (failure), a marker, a structure dump or
// a hex dump; any other choice shows nothing and succeeds.
int unknown_ext_print(BIO* out, const unsigned char* bytes, int len, unsigned long flag, int indent,
                      bool supported) {
  switch (flag & X509V3_EXT_UNKNOWN_MASK) {
    case X509V3_EXT_DEFAULT:
      return 0;
    case X509V3_EXT_ERROR_UNKNOWN:
      BIO_printf(out, "%*s%s", indent, "", supported ? "<Parse Error>" : "<Not Supported>");
      return 1;
    case X509V3_EXT_PARSE_UNKNOWN:
      return ASN1_parse_dump(out, bytes, len, indent, -1);
    case X509V3_EXT_DUMP_UNKNOWN:
      return BIO_dump_indent(out, bytes, len, indent);
    default:
      return 1;
  }
}

}  // namespace

extern "C" {

void X509V3_EXT_val_prn(BIO* out, TESSREL_STACK* val, int indent, int ml) {
  if (val == nullptr) return;
  indent = capped(indent);
  const int n = TESSREL_sk_num(val);
  if (!ml || n == 0) {
    BIO_printf(out, "%*s", indent, "");
    if (n == 0) BIO_puts(out, "<EMPTY>\n");
  }
  for (int i = 0; i < n; ++i) {
    if (ml) {
      if (i > 0) BIO_printf(out, "\n");
      BIO_printf(out, "%*s", indent, "");
    } else if (i > 0) {
      BIO_printf(out, ", ");
    }
    const auto* nval = static_cast<const CONF_VALUE*>(TESSREL_sk_value(val, i));
    if (nval->name == nullptr)
      BIO_puts(out, nval->value);
    else if (nval->value == nullptr)
      BIO_puts(out, nval->name);
    else
      BIO_printf(out, "%s:%s", nval->name, nval->value);
  }
}

int X509V3_EXT_print(BIO* out, X509_EXTENSION* ext, unsigned long flag, int indent) {
  // Nothing printed, and no entry of its own, as for any value it cannot print.
  if (ext == nullptr) return 0;
  indent = capped(indent);
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  const unsigned char* bytes = data->data;
  const int len = data->length;
  const X509V3_EXT_METHOD* method = X509V3_EXT_get(ext);
  if (method == nullptr) return unknown_ext_print(out, bytes, len, flag, indent, false);
  void* value = X509V3_EXT_d2i(ext);
  if (value == nullptr) return unknown_ext_print(out, bytes, len, flag, indent, true);
  int ok = 1;
  if (method->i2s != nullptr) {
    tsrl::Owned<char> text(tsrl::bridge::call(method->i2s, method, value));
    if (text == nullptr)
      ok = 0;
    else
      BIO_printf(out, "%*s%s", indent, "", text.get());
  } else if (method->i2v != nullptr) {
    TESSREL_STACK* nval =
        tsrl::bridge::call(method->i2v, method, value, static_cast<TESSREL_STACK*>(nullptr));
    if (nval == nullptr)
      ok = 0;
    else
      X509V3_EXT_val_prn(out, nval, indent, method->ext_flags & X509V3_EXT_MULTILINE);
    TESSREL_sk_pop_free(nval, conf_free);
  } else if (method->i2r != nullptr) {
    if (!tsrl::bridge::call(method->i2r, method, value, out, indent)) ok = 0;
  } else {
    ok = 0;
  }
  tsrl_v3_value_free(method, value);
  return ok;
}

int X509V3_extensions_print(BIO* out, const char* title, const TESSREL_STACK* exts,
                            unsigned long flag, int indent) {
  if (TESSREL_sk_num(exts) <= 0) return 1;
  indent = capped(indent);
  if (title != nullptr) {
    BIO_printf(out, "%*s%s:\n", indent, "", title);
    indent += 4;
  }
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    auto* ex = static_cast<X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ex));
    if ((flag & X509_FLAG_EXTENSIONS_ONLY_KID) && nid != NID_subjectKeyIdentifier &&
        nid != NID_authorityKeyIdentifier)
      continue;
    if (indent && BIO_printf(out, "%*s", indent, "") <= 0) return 0;
    i2a_ASN1_OBJECT(out, X509_EXTENSION_get_object(ex));
    if (BIO_printf(out, ": %s\n", X509_EXTENSION_get_critical(ex) ? "critical" : "") <= 0) return 0;
    if (!X509V3_EXT_print(out, ex, flag, indent + 4)) {
      BIO_printf(out, "%*s", indent + 4, "");
      ASN1_STRING_print(out, X509_EXTENSION_get_data(ex));
    }
    if (BIO_write(out, "\n", 1) <= 0) return 0;
  }
  return 1;
}

}  // extern "C"
