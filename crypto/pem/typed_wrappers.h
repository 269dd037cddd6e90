// The typed PEM wrappers' one reader and one writer: the armour-and-encode operations over a
// type's DER routines.
#pragma once

#include "tessrel/pem.h"

namespace tsrl::pem {

// The DER routines seen through the untyped signatures of the armour operations.
template <typename T, T* (*D2I)(T**, const unsigned char**, long)>
void* d2i_as_void(void** a, const unsigned char** in, long len) {
  if (a == nullptr) return D2I(nullptr, in, len);
  T* typed = static_cast<T*>(*a);
  T* ret = D2I(&typed, in, len);
  *a = typed;
  return ret;
}

template <typename T, int (*I2D)(const T*, unsigned char**)>
int i2d_as_void(const void* x, unsigned char** out) {
  return I2D(static_cast<const T*>(x), out);
}

template <typename T, T* (*D2I)(T**, const unsigned char**, long)>
T* read_typed(const char* label, BIO* bp, T** x, pem_password_cb* cb, void* u) {
  void* slot = x != nullptr ? *x : nullptr;
  void* ret =
      PEM_ASN1_read_bio(d2i_as_void<T, D2I>, label, bp, x != nullptr ? &slot : nullptr, cb, u);
  if (x != nullptr) *x = static_cast<T*>(slot);
  return static_cast<T*>(ret);
}

template <typename T, int (*I2D)(const T*, unsigned char**)>
int write_typed(const char* label, BIO* bp, const T* x, const EVP_CIPHER* enc = nullptr,
                const unsigned char* kstr = nullptr, int klen = 0, pem_password_cb* cb = nullptr,
                void* u = nullptr) {
  return PEM_ASN1_write_bio(i2d_as_void<T, I2D>, label, bp, x, enc, kstr, klen, cb, u);
}

}  // namespace tsrl::pem
