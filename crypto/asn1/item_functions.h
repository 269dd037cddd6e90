// The four standard functions of an item-described structure, written once for every item of
// the password-based-encryption parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/asn1.h"
#include "tessrel/asn1t.h"

namespace tsrl::asn1 {

// A SEQUENCE item over its field templates, with or without an auxiliary record.
constexpr ASN1_ITEM sequence(const ASN1_TEMPLATE* fields, int32_t count, const void* aux,
                             int32_t size, const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, fields, count, aux, size, name};
}
constexpr ASN1_ITEM sequence(const ASN1_TEMPLATE* fields, int32_t count, int32_t size,
                             const char* name) {
  return sequence(fields, count, nullptr, size, name);
}
template <size_t N>
constexpr ASN1_ITEM sequence(const ASN1_TEMPLATE (&fields)[N], int32_t size, const char* name) {
  return sequence(fields, static_cast<int32_t>(N), nullptr, size, name);
}

// A CHOICE item over its alternatives; the selector is the offset of the record's member that
// holds the index of the alternative present.
template <size_t N>
constexpr ASN1_ITEM choice(int32_t selector, const ASN1_TEMPLATE (&alts)[N], int32_t size,
                           const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_CHOICE, selector, alts, static_cast<int32_t>(N), nullptr, size, name};
}

template <typename T, const ASN1_ITEM* (*It)()>
struct ItemFunctions {
  static T* make() { return reinterpret_cast<T*>(ASN1_item_new(It())); }
  static void drop(T* a) { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), It()); }
  static T* decode(T** a, const unsigned char** in, long len) {
    return reinterpret_cast<T*>(ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, It()));
  }
  static int encode(const T* a, unsigned char** out) {
    return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, It());
  }
};

}  // namespace tsrl::asn1

// Defines name_new, name_free, d2i_name and i2d_name over the item getter name_it.
#define TSRL_ASN1_ITEM_FUNCTIONS(name)                                                             \
  extern "C" name* name##_new(void) { return tsrl::asn1::ItemFunctions<name, name##_it>::make(); } \
  extern "C" void name##_free(name* a) { tsrl::asn1::ItemFunctions<name, name##_it>::drop(a); }    \
  extern "C" name* d2i_##name(name** a, const unsigned char** in, long len) {                      \
    return tsrl::asn1::ItemFunctions<name, name##_it>::decode(a, in, len);                         \
  }                                                                                                \
  extern "C" int i2d_##name(const name* a, unsigned char** out) {                                  \
    return tsrl::asn1::ItemFunctions<name, name##_it>::encode(a, out);                             \
  }

// Defines name_it as a plain SEQUENCE of the field table, with the four functions.
#define TSRL_ASN1_SEQUENCE(name, fields)                                                  \
  extern "C" const ASN1_ITEM* name##_it(void) {                                           \
    static constexpr ASN1_ITEM kItem = tsrl::asn1::sequence(fields, sizeof(name), #name); \
    return &kItem;                                                                        \
  }                                                                                       \
  TSRL_ASN1_ITEM_FUNCTIONS(name)

// The same, with name_dup.
#define TSRL_ASN1_SEQUENCE_DUP(name, fields)                  \
  TSRL_ASN1_SEQUENCE(name, fields)                            \
  extern "C" name* name##_dup(const name* a) {                \
    return static_cast<name*>(ASN1_item_dup(name##_it(), a)); \
  }
