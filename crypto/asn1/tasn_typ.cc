// The universal types as items, with their typed creation, freeing, decoding and encoding.
#include "internal/asn1.h"
#include "tessrel/stack.h"

namespace {

// Builds the constant descriptors that drive the generic ASN1_item_* routines and wraps those
// routines in typed C functions. Each _it getter returns the address of a constexpr item, and the
// wrappers pass that getter's result along with the cast pointer, so no encoding rule lives in the
// wrappers themselves. String types are the exception on creation and release: they go straight to
// ASN1_STRING_type_new and ASN1_STRING_free, and use their item just for decoding and encoding. A
// wrapper must be paired with the item that describes its C type, because the casts through
// ASN1_VALUE remove type checking.
constexpr ASN1_ITEM primitive(int32_t utype, int32_t size, const char* sname) {
  return ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, utype, nullptr, 0, nullptr, size, sname};
}

// Describes a value that may be one of several string types. The second slot, which holds a single
// tag in primitive(), holds a bit mask here. A bit's position is not the tag number: for ASN1_TIME
// the mask 0xC000 sets bits 14 and 15, which stand for tags 23 and 24. The size is that of
// ASN1_STRING because every permitted type shares that struct.
constexpr ASN1_ITEM mstring(int32_t mask, const char* sname) {
  return ASN1_ITEM{ASN1_ITYPE_MSTRING,
                   mask,
                   nullptr,
                   0,
                   nullptr,
                   static_cast<int32_t>(sizeof(ASN1_STRING)),
                   sname};
}

// The element item is ASN1_ANY_it, so each member of the SEQUENCE may have its own type. The
// ASN1_SEQUENCE_ANY item points at this template, so it needs static storage. The offset is 0
// because the template describes the whole value and not a field inside a struct.
constexpr ASN1_TEMPLATE kSequenceAnyTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "ASN1_SEQUENCE_ANY",
                                                ASN1_ANY_it};
// Differs from the template above in its SET OF flag, which gives another outer tag and another
// ordering rule, and in its name.
constexpr ASN1_TEMPLATE kSetAnyTemplate = {ASN1_TFLG_SET_OF, 0, 0, "ASN1_SET_ANY", ASN1_ANY_it};

}  // namespace

// The string types: values made directly as strings of their tag.
#define TSRL_ASN1_STRING_TYPE(name, utype)                                          \
  extern "C" const ASN1_ITEM* name##_it(void) {                                     \
    static constexpr ASN1_ITEM kItem = primitive(utype, 0, #name);                  \
    return &kItem;                                                                  \
  }                                                                                 \
  extern "C" name* name##_new(void) { return ASN1_STRING_type_new(utype); }         \
  extern "C" void name##_free(name* a) { ASN1_STRING_free(a); }                     \
  extern "C" name* d2i_##name(name** a, const unsigned char** in, long len) {       \
    return reinterpret_cast<name*>(                                                 \
        ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, name##_it()));    \
  }                                                                                 \
  extern "C" int i2d_##name(const name* a, unsigned char** out) {                   \
    return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, name##_it()); \
  }

// Types whose values are made and released through their item.
#define TSRL_ASN1_ITEM_FUNCTIONS(type, name)                                        \
  extern "C" type* name##_new(void) {                                               \
    return reinterpret_cast<type*>(ASN1_item_new(name##_it()));                     \
  }                                                                                 \
  extern "C" void name##_free(type* a) {                                            \
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), name##_it());                  \
  }                                                                                 \
  extern "C" type* d2i_##name(type** a, const unsigned char** in, long len) {       \
    return reinterpret_cast<type*>(                                                 \
        ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, name##_it()));    \
  }                                                                                 \
  extern "C" int i2d_##name(const type* a, unsigned char** out) {                   \
    return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, name##_it()); \
  }

// Defines a getter alone, for items with no typed functions or with functions added separately.
// The item is passed as one macro argument: the commas in a primitive(...) call are covered by its
// own parentheses, but a braced ASN1_ITEM needs an extra pair, as in ASN1_SEQUENCE_ANY. Since the
// item is static and constexpr, every call returns the same address and no run-time initialization
// takes place.
#define TSRL_ASN1_ITEM_ONLY(name, make)         \
  extern "C" const ASN1_ITEM* name##_it(void) { \
    static constexpr ASN1_ITEM kItem = make;    \
    return &kItem;                              \
  }

// Each line here defines five functions; this one gives ASN1_OCTET_STRING_it,
// ASN1_OCTET_STRING_new, ASN1_OCTET_STRING_free, d2i_ASN1_OCTET_STRING and i2d_ASN1_OCTET_STRING.
// The tag must match the name, because it is used both for the item and for the type given to a
// newly made string.
TSRL_ASN1_STRING_TYPE(ASN1_OCTET_STRING, V_ASN1_OCTET_STRING)
TSRL_ASN1_STRING_TYPE(ASN1_INTEGER, V_ASN1_INTEGER)
TSRL_ASN1_STRING_TYPE(ASN1_ENUMERATED, V_ASN1_ENUMERATED)
TSRL_ASN1_STRING_TYPE(ASN1_BIT_STRING, V_ASN1_BIT_STRING)
TSRL_ASN1_STRING_TYPE(ASN1_UTF8STRING, V_ASN1_UTF8STRING)
TSRL_ASN1_STRING_TYPE(ASN1_PRINTABLESTRING, V_ASN1_PRINTABLESTRING)
TSRL_ASN1_STRING_TYPE(ASN1_T61STRING, V_ASN1_T61STRING)
TSRL_ASN1_STRING_TYPE(ASN1_IA5STRING, V_ASN1_IA5STRING)
TSRL_ASN1_STRING_TYPE(ASN1_GENERALSTRING, V_ASN1_GENERALSTRING)
TSRL_ASN1_STRING_TYPE(ASN1_UTCTIME, V_ASN1_UTCTIME)
TSRL_ASN1_STRING_TYPE(ASN1_GENERALIZEDTIME, V_ASN1_GENERALIZEDTIME)
TSRL_ASN1_STRING_TYPE(ASN1_VISIBLESTRING, V_ASN1_VISIBLESTRING)
TSRL_ASN1_STRING_TYPE(ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING)
TSRL_ASN1_STRING_TYPE(ASN1_BMPSTRING, V_ASN1_BMPSTRING)

TSRL_ASN1_ITEM_ONLY(ASN1_NULL, primitive(V_ASN1_NULL, 0, "ASN1_NULL"))
TSRL_ASN1_ITEM_FUNCTIONS(ASN1_NULL, ASN1_NULL)
TSRL_ASN1_ITEM_ONLY(ASN1_OBJECT, primitive(V_ASN1_OBJECT, 0, "ASN1_OBJECT"))
TSRL_ASN1_ITEM_ONLY(ASN1_ANY, primitive(V_ASN1_ANY, 0, "ASN1_ANY"))
TSRL_ASN1_ITEM_ONLY(ASN1_SEQUENCE, primitive(V_ASN1_SEQUENCE, 0, "ASN1_SEQUENCE"))
TSRL_ASN1_ITEM_ONLY(ASN1_PRINTABLE, mstring(0x13D17, "ASN1_PRINTABLE"))
TSRL_ASN1_ITEM_FUNCTIONS(ASN1_STRING, ASN1_PRINTABLE)
TSRL_ASN1_ITEM_ONLY(DISPLAYTEXT, mstring(0x2850, "DISPLAYTEXT"))
TSRL_ASN1_ITEM_FUNCTIONS(ASN1_STRING, DISPLAYTEXT)
TSRL_ASN1_ITEM_ONLY(DIRECTORYSTRING, mstring(0x2906, "DIRECTORYSTRING"))
TSRL_ASN1_ITEM_FUNCTIONS(ASN1_STRING, DIRECTORYSTRING)
// UTCTime or GeneralizedTime (the mask bits of tags 23 and 24).
TSRL_ASN1_ITEM_ONLY(ASN1_TIME, mstring(0xC000, "ASN1_TIME"))
TSRL_ASN1_ITEM_FUNCTIONS(ASN1_TIME, ASN1_TIME)
TSRL_ASN1_ITEM_ONLY(ASN1_BOOLEAN, primitive(V_ASN1_BOOLEAN, -1, "ASN1_BOOLEAN"))
TSRL_ASN1_ITEM_ONLY(ASN1_TBOOLEAN, primitive(V_ASN1_BOOLEAN, 1, "ASN1_TBOOLEAN"))
TSRL_ASN1_ITEM_ONLY(ASN1_FBOOLEAN, primitive(V_ASN1_BOOLEAN, 0, "ASN1_FBOOLEAN"))
TSRL_ASN1_ITEM_ONLY(ASN1_OCTET_STRING_NDEF,
                    primitive(V_ASN1_OCTET_STRING, ASN1_ITEM_SIZE_NDEF, "ASN1_OCTET_STRING_NDEF"))
TSRL_ASN1_ITEM_ONLY(ASN1_SEQUENCE_ANY, (ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, &kSequenceAnyTemplate,
                                                  0, nullptr, 0, "ASN1_SEQUENCE_ANY"}))
TSRL_ASN1_ITEM_ONLY(ASN1_SET_ANY, (ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, &kSetAnyTemplate, 0, nullptr,
                                             0, "ASN1_SET_ANY"}))

extern "C" ASN1_TYPE* ASN1_TYPE_new(void) {
  // ASN1_TYPE is served by the item named ASN1_ANY. The macros derive function names from the
  // item's name, so these four functions are written out by hand.
  return reinterpret_cast<ASN1_TYPE*>(ASN1_item_new(ASN1_ANY_it()));
}
extern "C" void ASN1_TYPE_free(ASN1_TYPE* a) {
  // Release goes through the same item as creation, since the item tells the generic code how the
  // value is laid out.
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), ASN1_ANY_it());
}
extern "C" ASN1_TYPE* d2i_ASN1_TYPE(ASN1_TYPE** a, const unsigned char** in, long len) {
  // On success *in moves past the octets that were read, so a caller that needs the start of the
  // buffer must keep its own copy of the pointer.
  return reinterpret_cast<ASN1_TYPE*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, ASN1_ANY_it()));
}
extern "C" int i2d_ASN1_TYPE(const ASN1_TYPE* a, unsigned char** out) {
  // With a null out, this gives the length without writing, which lets a caller size its buffer
  // first.
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, ASN1_ANY_it());
}

// The C value is a stack whose elements are ASN1_TYPE values, as the template's element item is
// ASN1_ANY_it. Decoding and encoding are the two typed operations defined for this item.
extern "C" TESSREL_STACK* d2i_ASN1_SEQUENCE_ANY(TESSREL_STACK** a, const unsigned char** in,
                                                long len) {
  return reinterpret_cast<TESSREL_STACK*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, ASN1_SEQUENCE_ANY_it()));
}
extern "C" int i2d_ASN1_SEQUENCE_ANY(const TESSREL_STACK* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, ASN1_SEQUENCE_ANY_it());
}
extern "C" TESSREL_STACK* d2i_ASN1_SET_ANY(TESSREL_STACK** a, const unsigned char** in, long len) {
  return reinterpret_cast<TESSREL_STACK*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, ASN1_SET_ANY_it()));
}
extern "C" int i2d_ASN1_SET_ANY(const TESSREL_STACK* a, unsigned char** out) {
  // DER orders the elements of a SET OF by their encodings, so the output need not follow the
  // order of the stack.
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, ASN1_SET_ANY_it());
}
