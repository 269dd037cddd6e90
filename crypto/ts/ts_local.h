// Helpers shared by the time-stamp accessors.
#pragma once

#include "internal/err_raise.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::ts {

// Stores a copy of src in field: 1 at once when src is the stored object; on a failed copy
// (a null src included) raises reason and leaves the field as it was.
template <typename T, typename U>
int set_copy(T*& field, const U* src, T* (*dup)(const U*), void (*drop)(T*), int reason) {
  if (field == src) return 1;
  T* copy = src != nullptr ? dup(src) : nullptr;
  if (copy == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, reason);
  drop(field);
  field = copy;
  return 1;
}

inline void free_extensions(TESSREL_STACK*& exts) {
  TESSREL_sk_pop_free(exts, [](void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); });
  exts = nullptr;
}

}  // namespace tsrl::ts

// The eight extension-list operations of a structure whose list is the field extensions.
#define TSRL_TS_EXT_FUNCTIONS(type)                                                            \
  extern "C" int type##_get_ext_count(type* a) { return X509v3_get_ext_count(a->extensions); } \
  extern "C" int type##_get_ext_by_NID(type* a, int nid, int lastpos) {                        \
    return X509v3_get_ext_by_NID(a->extensions, nid, lastpos);                                 \
  }                                                                                            \
  extern "C" int type##_get_ext_by_OBJ(type* a, const ASN1_OBJECT* obj, int lastpos) {         \
    return X509v3_get_ext_by_OBJ(a->extensions, obj, lastpos);                                 \
  }                                                                                            \
  extern "C" int type##_get_ext_by_critical(type* a, int crit, int lastpos) {                  \
    return X509v3_get_ext_by_critical(a->extensions, crit, lastpos);                           \
  }                                                                                            \
  extern "C" X509_EXTENSION* type##_get_ext(type* a, int loc) {                                \
    return X509v3_get_ext(a->extensions, loc);                                                 \
  }                                                                                            \
  extern "C" X509_EXTENSION* type##_delete_ext(type* a, int loc) {                             \
    return X509v3_delete_ext(a->extensions, loc);                                              \
  }                                                                                            \
  extern "C" int type##_add_ext(type* a, X509_EXTENSION* ex, int loc) {                        \
    return X509v3_add_ext(&a->extensions, ex, loc) != nullptr;                                 \
  }                                                                                            \
  extern "C" void* type##_get_ext_d2i(type* a, int nid, int* crit, int* idx) {                 \
    return X509V3_get_d2i(a->extensions, nid, crit, idx);                                      \
  }                                                                                            \
  extern "C" void type##_ext_free(type* a) {                                                   \
    if (a != nullptr) tsrl::ts::free_extensions(a->extensions);                                \
  }
