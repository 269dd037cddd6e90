// The AlgorithmIdentifier (RFC 5280 section 4.1.1.2): its item, creation, coding and the
// field accessors that take over or lend the algorithm and its parameter.
#include <cstddef>

#include "internal/asn1.h"
#include "internal/x509.h"

namespace {

constexpr ASN1_TEMPLATE kAlgorFields[] = {
    {0, 0, offsetof(X509_ALGOR, algorithm), "algorithm", ASN1_OBJECT_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(X509_ALGOR, parameter), "parameter", ASN1_ANY_it},
};

}  // namespace

extern "C" const ASN1_ITEM* X509_ALGOR_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kAlgorFields, 2, nullptr,
      sizeof(X509_ALGOR),  "X509_ALGOR"};
  return &kItem;
}

extern "C" X509_ALGOR* X509_ALGOR_new(void) {
  return reinterpret_cast<X509_ALGOR*>(ASN1_item_new(X509_ALGOR_it()));
}

extern "C" void X509_ALGOR_free(X509_ALGOR* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), X509_ALGOR_it());
}

extern "C" X509_ALGOR* d2i_X509_ALGOR(X509_ALGOR** a, const unsigned char** in, long len) {
  return reinterpret_cast<X509_ALGOR*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_ALGOR_it()));
}

extern "C" int i2d_X509_ALGOR(const X509_ALGOR* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_ALGOR_it());
}

extern "C" X509_ALGOR* X509_ALGOR_dup(const X509_ALGOR* a) {
  return static_cast<X509_ALGOR*>(ASN1_item_dup(X509_ALGOR_it(), a));
}

extern "C" int X509_ALGOR_set0(X509_ALGOR* alg, ASN1_OBJECT* aobj, int ptype, void* pval) {
  if (alg == nullptr) return 0;
  // The record is made before anything is taken over, so a failure leaves alg as it was.
  if (ptype != V_ASN1_UNDEF && alg->parameter == nullptr &&
      (alg->parameter = ASN1_TYPE_new()) == nullptr)
    return 0;
  ASN1_OBJECT_free(alg->algorithm);
  alg->algorithm = aobj;
  if (ptype == V_ASN1_EOC) return 1;
  if (ptype == V_ASN1_UNDEF) {
    ASN1_TYPE_free(alg->parameter);
    alg->parameter = nullptr;
  } else {
    ASN1_TYPE_set(alg->parameter, ptype, pval);
  }
  return 1;
}

extern "C" void X509_ALGOR_get0(const ASN1_OBJECT** paobj, int* pptype, const void** ppval,
                                const X509_ALGOR* algor) {
  if (paobj != nullptr) *paobj = algor->algorithm;
  if (pptype == nullptr) return;
  if (algor->parameter == nullptr) {
    *pptype = V_ASN1_UNDEF;
    return;
  }
  *pptype = algor->parameter->type;
  if (ppval != nullptr) *ppval = algor->parameter->value.ptr;
}
