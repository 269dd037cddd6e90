// The new/free/d2i/i2d family of one item, typed for the structure it describes: the bodies
// that the public per-type functions share.
#pragma once

#include "tessrel/asn1.h"

namespace tsrl::asn1 {

template <typename T>
T* item_new(const ASN1_ITEM* it) {
  return reinterpret_cast<T*>(ASN1_item_new(it));
}
template <typename T>
void item_free(T* a, const ASN1_ITEM* it) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), it);
}
template <typename T>
T* item_d2i(T** a, const unsigned char** in, long len, const ASN1_ITEM* it) {
  return reinterpret_cast<T*>(ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, it));
}
template <typename T>
int item_i2d(const T* a, unsigned char** out, const ASN1_ITEM* it) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, it);
}

}  // namespace tsrl::asn1
