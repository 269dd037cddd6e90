// Helpers shared by the time-stamp accessors.
#pragma once

#include <memory>

#include "internal/err_raise.h"
#include "tessrel/err.h"
#include "tessrel/ts.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

// Holds the state and small helpers that time-stamp printing, field access and signing share. A
// TS_resp_ctx carries settings that last from one response to the next, along with the request,
// response and tst_info of the one being built. set_copy gives setters a single copy-then-replace
// routine, Ptr ties a C free function to a scope, and the algor helpers read an algorithm
// identifier. TSRL_TS_EXT_FUNCTIONS defines C accessors that forward to the X509v3 list functions
// for a type with an extensions field.
struct TS_resp_ctx {
  X509* signer_cert;
  EVP_PKEY* signer_key;
  // When null, sign_token fetches SHA256 instead.
  const EVP_MD* signer_md;
  // Null or SHA1 selects the first form of the ESS signing-certificate attribute, any other digest
  // the V2 form.
  const EVP_MD* ess_cert_id_digest;
  TESSREL_STACK* certs;     // of X509
  TESSREL_STACK* policies;  // of ASN1_OBJECT
  // Needed for a granted response even when the request names a policy found in policies:
  // choose_policy fails without it.
  ASN1_OBJECT* default_policy;
  TESSREL_STACK* mds;  // of const EVP_MD, borrowed
  // Each accuracy part is null when its value is zero; with all three null the TSTInfo gets no
  // accuracy.
  ASN1_INTEGER* seconds;
  ASN1_INTEGER* millis;
  ASN1_INTEGER* micros;
  unsigned clock_precision_digits;
  unsigned flags;
  TS_serial_cb serial_cb;
  void* serial_cb_data;
  TS_time_cb time_cb;
  void* time_cb_data;
  TS_extension_cb extension_cb;
  void* extension_cb_data;
  // These three are filled only while TS_RESP_create_response runs. It clears them before
  // returning, and TS_RESP_CTX_free does not release them.
  TS_REQ* request;
  TS_RESP* response;
  TS_TST_INFO* tst_info;
  TSRL_LIB_CTX* libctx;
  // The context's own copy, or null when no property query was given.
  char* propq;
};

struct TS_verify_ctx {
  unsigned flags;
  X509_STORE* store;
  TESSREL_STACK* certs;  // of X509
  ASN1_OBJECT* policy;
  X509_ALGOR* md_alg;
  unsigned char* imprint;
  unsigned imprint_len;
  BIO* data;
  ASN1_INTEGER* nonce;
  GENERAL_NAME* tsa_name;
};

namespace tsrl::ts {

// Stores a copy of src in field: 1 at once when src is the stored object; on a failed copy
// (a null src included) raises reason and leaves the field as it was.
template <typename T, typename U>
int set_copy(T*& field, const U* src, T* (*dup)(const U*), void (*drop)(T*), int reason) {
  if (field == src) return 1;
  T* copy = src != nullptr ? dup(src) : nullptr;
  if (copy == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, reason);
  // Dropping waits until the copy exists; the other order would lose the old value when dup fails.
  drop(field);
  field = copy;
  return 1;
}

// Owning pointers over the C free functions.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
// Free is part of the type, so the deleter carries no state. Call release() once another object
// has taken the pointer over, or it is freed twice.
template <typename T, auto Free>
using Ptr = std::unique_ptr<T, FreeWith<Free>>;

// The object of an algorithm identifier, and whether its parameters are absent or NULL.
inline const ASN1_OBJECT* algor_object(const X509_ALGOR* alg) {
  // The result points into alg and must not be freed or outlive it.
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return obj;
}
inline bool algor_params_null(const X509_ALGOR* alg) {
  // Absent parameters are reported as V_ASN1_UNDEF and an explicit NULL as V_ASN1_NULL; both give
  // true, while a SEQUENCE gives false.
  int ptype = V_ASN1_UNDEF;
  X509_ALGOR_get0(nullptr, &ptype, nullptr, alg);
  return ptype == V_ASN1_UNDEF || ptype == V_ASN1_NULL;
}

inline void free_certs(TESSREL_STACK* certs) {
  // X509_free drops one reference per entry, so a certificate that is also held elsewhere
  // survives.
  TESSREL_sk_pop_free(certs, [](void* x) { X509_free(static_cast<X509*>(x)); });
}

inline void free_extensions(TESSREL_STACK*& exts) {
  TESSREL_sk_pop_free(exts, [](void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); });
  // exts is a reference to the owner's field; without this reset the owner would later free the
  // same list again.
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
