// The text form of one attribute value, as the request and attribute-certificate printers show
// it: numbers in decimal, octets in hex, text as it is, names on one line, structures dumped.
#include <cinttypes>

#include "internal/asn1.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// The attribute types whose value is a distinguished name (X.520 and RFC 4519).
constexpr int kNameValuedNids[] = {467, 471, 474, 485, 500, 875, 876, 877, 878};

bool is_name_valued(int nid) {
  for (int n : kNameValuedNids)
    if (n == nid) return true;
  return false;
}

// Content octets as colon-separated upper-case hex pairs.
bool print_hex(BIO* out, const ASN1_STRING* s) {
  // Bytes 0A FF come out as 0A:FF. An empty string writes nothing and still counts as success.
  for (int i = 0; i < s->length; ++i)
    if (BIO_printf(out, i == 0 ? "%02X" : ":%02X", s->data[i]) <= 0) return false;
  return true;
}

int print_name(BIO* out, const ASN1_STRING* seq, int indent) {
  // The decoder advances the pointer it is given, so it gets a local copy and seq->data stays put.
  const unsigned char* p = seq->data;
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, seq->length);
  if (name == nullptr) {
    BIO_printf(out, "(COULD NOT DECODE DISTINGUISHED NAME)\n");
    return 0;
  }
  const int r = X509_NAME_print_ex(out, name, indent, XN_FLAG_SEP_CPLUS_SPC);
  X509_NAME_free(name);
  return r > 0;
}

}  // namespace

int tsrl_print_attribute_value(BIO* out, int obj_nid, const ASN1_TYPE* av, int indent) {
  // The union is read before the tag is known. For a boolean or a NULL this is no usable pointer,
  // so only the cases that hold a string may dereference it.
  const ASN1_STRING* str = av->value.asn1_string;
  switch (av->type) {
    case V_ASN1_BOOLEAN:
      // The result is a character count: TRUE needs at least 4 and FALSE at least 5, hence the
      // different limits.
      if (av->value.boolean) return BIO_printf(out, "%*sTRUE", indent, "") > 3;
      return BIO_printf(out, "%*sFALSE", indent, "") > 4;
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED: {
      if (BIO_printf(out, "%*s", indent, "") < 0) return 0;
      int64_t v;
      ERR_set_mark();
      // v is set only when the conversion succeeds, so it may be printed only if fits is true.
      const bool fits =
          (av->type == V_ASN1_INTEGER ? ASN1_INTEGER_get_int64(&v, av->value.integer)
                                      : ASN1_ENUMERATED_get_int64(&v, av->value.enumerated)) > 0;
      ERR_pop_to_mark();  // too large for 64 bits is no error here: the octets instead
      if (fits) return BIO_printf(out, "%" PRId64, v) > 0;
      return print_hex(out, str);
    }
    case V_ASN1_BIT_STRING:
    case V_ASN1_OCTET_STRING:
    case V_ASN1_VIDEOTEXSTRING:
      if (BIO_printf(out, "%*s", indent, "") < 0) return 0;
      return print_hex(out, str);
    case V_ASN1_NULL:
      return BIO_printf(out, "%*sNULL", indent, "") > 3;
    case V_ASN1_OBJECT: {
      char objbuf[80];
      const int objlen = OBJ_obj2txt(objbuf, sizeof(objbuf), av->value.object, 1);
      if (objlen <= 0 || BIO_printf(out, "%*s", indent, "") < 0) return 0;
      const char* ln = OBJ_nid2ln(OBJ_obj2nid(av->value.object));
      if (ln != nullptr) return BIO_printf(out, "%s (%s)", objbuf, ln) > 0;
      return BIO_printf(out, "%s", objbuf) > 0;
    }
    case V_ASN1_OBJECT_DESCRIPTOR:
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_GENERALSTRING:
      // The precision str->length bounds the read, so the data needs no terminator. Zero
      // characters is a valid result for an empty value without indent, hence >= 0.
      return BIO_printf(out, "%*s%.*s", indent, "", str->length,
                        reinterpret_cast<const char*>(str->data)) >= 0;
    case V_ASN1_REAL:
      return BIO_printf(out, "%*sREAL", indent, "") > 3;
    case V_ASN1_SEQUENCE:
      // The attribute's type, not the value, decides whether a sequence is read as a name. For
      // sequences and sets the string holds the complete DER encoding, header included, so both
      // decoders can start at its first byte.
      if (is_name_valued(obj_nid)) return print_name(out, str, indent);
      return ASN1_parse_dump(out, str->data, str->length, indent, 1) > 0;
    case V_ASN1_SET:
      return ASN1_parse_dump(out, str->data, str->length, indent, 1) > 0;
    // An unknown tag is reported in the output and counts as success, so the caller can go on to
    // the next value.
    default:
      return BIO_printf(out, "%*s<Unsupported tag %d>", indent, "", av->type) >= 0;
  }
}
