// The certificate extension (RFC 5280 section 4.1: Extension and Extensions) and its list.
#include <cstddef>

#include "internal/asn1.h"
#include "internal/x509.h"

namespace {

// critical is BOOLEAN DEFAULT FALSE: absent reads as FALSE and FALSE is not written.
constexpr ASN1_TEMPLATE kExtensionFields[] = {
    {0, 0, offsetof(X509_EXTENSION, object), "object", ASN1_OBJECT_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(X509_EXTENSION, critical), "critical", ASN1_FBOOLEAN_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_EXTENSION, value), "value", ASN1_OCTET_STRING_it},
};

// Offset 0 and no struct of its own: the decoded value is the stack itself, which is why the list
// functions below cast between ASN1_VALUE and TESSREL_STACK.
constexpr ASN1_TEMPLATE kExtensionsTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "Extension",
                                               X509_EXTENSION_it};

}  // namespace

// The 3 is the number of rows in kExtensionFields and must change with that table. Since value is
// embedded, its row gives the offset of the string object inside the record, not of a pointer to
// one.
extern "C" const ASN1_ITEM* X509_EXTENSION_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kExtensionFields, 3, nullptr,
      sizeof(X509_EXTENSION), "X509_EXTENSION"};
  return &kItem;
}

// A primitive item with a template and size 0 allocates no wrapper record, so the template alone
// describes the list.
extern "C" const ASN1_ITEM* X509_EXTENSIONS_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kExtensionsTemplate, 0, nullptr, 0,
                                      "X509_EXTENSIONS"};
  return &kItem;
}

extern "C" X509_EXTENSION* X509_EXTENSION_new(void) {
  return reinterpret_cast<X509_EXTENSION*>(ASN1_item_new(X509_EXTENSION_it()));
}

// Releases the record through its item, so the members named in kExtensionFields go with it.
extern "C" void X509_EXTENSION_free(X509_EXTENSION* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), X509_EXTENSION_it());
}

extern "C" X509_EXTENSION* d2i_X509_EXTENSION(X509_EXTENSION** a, const unsigned char** in,
                                              long len) {
  return reinterpret_cast<X509_EXTENSION*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_EXTENSION_it()));
}

extern "C" int i2d_X509_EXTENSION(const X509_EXTENSION* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_EXTENSION_it());
}

extern "C" X509_EXTENSION* X509_EXTENSION_dup(const X509_EXTENSION* a) {
  return static_cast<X509_EXTENSION*>(ASN1_item_dup(X509_EXTENSION_it(), a));
}

// On success *in has moved past the list, so the caller must keep its own copy of the start
// pointer if it still needs it.
extern "C" TESSREL_STACK* d2i_X509_EXTENSIONS(TESSREL_STACK** a, const unsigned char** in,
                                              long len) {
  return reinterpret_cast<TESSREL_STACK*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_EXTENSIONS_it()));
}

extern "C" int i2d_X509_EXTENSIONS(const TESSREL_STACK* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_EXTENSIONS_it());
}
