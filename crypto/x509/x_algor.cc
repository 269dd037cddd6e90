// The AlgorithmIdentifier (RFC 5280 section 4.1.1.2): its item, creation, coding and the
// field accessors that take over or lend the algorithm and its parameter.
#include <cstddef>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

// The parameter is optional and of any type. When it is absent from the encoding its pointer is
// null, which is not the same as a parameter of type NULL.
constexpr ASN1_TEMPLATE kAlgorFields[] = {
    {0, 0, offsetof(X509_ALGOR, algorithm), "algorithm", ASN1_OBJECT_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(X509_ALGOR, parameter), "parameter", ASN1_ANY_it},
};

// SEQUENCE OF AlgorithmIdentifier, as in an S/MIME capability list.
constexpr ASN1_TEMPLATE kAlgorsField = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "algorithms", X509_ALGOR_it};

}  // namespace

extern "C" const ASN1_ITEM* X509_ALGOR_it(void) {
  // The 2 is the number of templates in kAlgorFields and has to change with that table.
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

// Moves *in past the bytes read, so callers that need the start must keep a copy of it.
extern "C" X509_ALGOR* d2i_X509_ALGOR(X509_ALGOR** a, const unsigned char** in, long len) {
  return reinterpret_cast<X509_ALGOR*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_ALGOR_it()));
}

// A null out returns the length without writing.
extern "C" int i2d_X509_ALGOR(const X509_ALGOR* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_ALGOR_it());
}

extern "C" const ASN1_ITEM* X509_ALGORS_it(void) {
  // The item has no structure of its own: its single template describes the SEQUENCE OF directly.
  // The decoded value is therefore the stack itself, which the casts in the two functions below
  // rely on.
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kAlgorsField, 0, nullptr, 0,
                                      "X509_ALGORS"};
  return &kItem;
}

extern "C" TESSREL_STACK* d2i_X509_ALGORS(TESSREL_STACK** a, const unsigned char** in, long len) {
  return reinterpret_cast<TESSREL_STACK*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_ALGORS_it()));
}

extern "C" int i2d_X509_ALGORS(const TESSREL_STACK* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_ALGORS_it());
}

// The result is a separate record, to be freed with X509_ALGOR_free.
extern "C" X509_ALGOR* X509_ALGOR_dup(const X509_ALGOR* a) {
  return static_cast<X509_ALGOR*>(ASN1_item_dup(X509_ALGOR_it(), a));
}

// On success alg owns aobj and pval, and the caller must not free them; on 0 both still belong to
// the caller. V_ASN1_UNDEF removes the parameter, V_ASN1_EOC keeps the present one, and other
// types store pval under ptype.
extern "C" int X509_ALGOR_set0(X509_ALGOR* alg, ASN1_OBJECT* aobj, int ptype, void* pval) {
  if (alg == nullptr) return 0;
  // The record is made before anything is taken over, so a failure leaves alg as it was.
  if (ptype != V_ASN1_UNDEF && alg->parameter == nullptr &&
      (alg->parameter = ASN1_TYPE_new()) == nullptr)
    return 0;
  ASN1_OBJECT_free(alg->algorithm);
  alg->algorithm = aobj;
  // Just the algorithm is replaced. Where there was no parameter, the empty record made above
  // stays in place.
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
  // All results are lent from algor. *ppval is left unwritten when the parameter is absent or
  // pptype is null, so callers should look at the type first.
  if (paobj != nullptr) *paobj = algor->algorithm;
  if (pptype == nullptr) return;
  if (algor->parameter == nullptr) {
    *pptype = V_ASN1_UNDEF;
    return;
  }
  *pptype = algor->parameter->type;
  if (ppval != nullptr) *ppval = algor->parameter->value.ptr;
}

extern "C" int X509_ALGOR_cmp(const X509_ALGOR* a, const X509_ALGOR* b) {
  // The algorithms decide first, and parameters count just between equal ones. Zero means equal.
  const int rv = OBJ_cmp(a->algorithm, b->algorithm);
  if (rv != 0) return rv;
  // Two absent parameters are equal, which is settled here before ASN1_TYPE_cmp is asked to
  // compare null pointers.
  if (a->parameter == nullptr && b->parameter == nullptr) return 0;
  return ASN1_TYPE_cmp(a->parameter, b->parameter);
}

extern "C" int X509_ALGOR_copy(X509_ALGOR* dest, const X509_ALGOR* src) {
  if (dest == nullptr || src == nullptr) return 0;
  // Both old fields are freed before anything is read from src, so src must be a different record.
  // Clearing the pointers keeps dest fit to be freed if a copy below fails, though its former
  // content is gone by then.
  ASN1_OBJECT_free(dest->algorithm);
  ASN1_TYPE_free(dest->parameter);
  dest->algorithm = nullptr;
  dest->parameter = nullptr;
  if (src->algorithm != nullptr && (dest->algorithm = OBJ_dup(src->algorithm)) == nullptr) return 0;
  if (src->parameter != nullptr) {
    if ((dest->parameter = ASN1_TYPE_new()) == nullptr) return 0;
    if (!ASN1_TYPE_set1(dest->parameter, src->parameter->type, src->parameter->value.ptr)) return 0;
  }
  return 1;
}

extern "C" void X509_ALGOR_set_md(X509_ALGOR* alg, const EVP_MD* md) {
  // Digests with this flag are written without a parameter, others with an explicit NULL. The two
  // forms encode differently and X509_ALGOR_cmp tells them apart.
  const int absent = (EVP_MD_get_flags(md) & EVP_MD_FLAG_ALGID_ABSENT) != 0;
  X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(md)), absent ? V_ASN1_UNDEF : V_ASN1_NULL,
                  nullptr);
}

// On success the new record owns pval. On null the caller still does, as the clean-up in
// tsrl_x509_algor_md_to_mgf1 shows.
X509_ALGOR* tsrl_X509_ALGOR_from_nid(int nid, int ptype, void* pval) {
  ASN1_OBJECT* algo = OBJ_nid2obj(nid);
  if (algo == nullptr) return nullptr;
  X509_ALGOR* alg = X509_ALGOR_new();
  if (alg == nullptr) return nullptr;
  if (X509_ALGOR_set0(alg, algo, ptype, pval)) return alg;
  alg->algorithm = nullptr;  // the shared object is not ours to free
  X509_ALGOR_free(alg);
  return nullptr;
}

// For the default digest it returns 1 without writing *palg, so the caller should set it to null
// beforehand.
int tsrl_x509_algor_new_from_md(X509_ALGOR** palg, const EVP_MD* md) {
  // SHA-1 is the default and is left out.
  if (md == nullptr || EVP_MD_is_a(md, "SHA1")) return 1;
  if ((*palg = X509_ALGOR_new()) == nullptr) return 0;
  X509_ALGOR_set_md(*palg, md);
  return 1;
}

const EVP_MD* tsrl_x509_algor_get_md(X509_ALGOR* alg) {
  // The reading side of the same default: an absent identifier means SHA-1.
  if (alg == nullptr) return EVP_sha1();
  // Goes from object to nid to short name, by which the digest is looked up. An identifier that
  // names no known digest raises an error.
  const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(alg->algorithm)));
  if (md == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_UNKNOWN_DIGEST);
  return md;
}

X509_ALGOR* tsrl_x509_algor_mgf1_decode(X509_ALGOR* alg) {
  // The parameter of MGF1 is itself an AlgorithmIdentifier naming the hash. It is returned as a
  // new record for the caller to free; alg must not be null.
  if (OBJ_obj2nid(alg->algorithm) != NID_mgf1) return nullptr;
  return static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(X509_ALGOR_it(), alg->parameter));
}

int tsrl_x509_algor_md_to_mgf1(X509_ALGOR** palg, const EVP_MD* mgf1md) {
  *palg = nullptr;
  // With the default digest *palg stays null, and the return of 1 still means success.
  if (mgf1md == nullptr || EVP_MD_is_a(mgf1md, "SHA1")) return 1;
  X509_ALGOR* algtmp = nullptr;
  if (!tsrl_x509_algor_new_from_md(&algtmp, mgf1md)) return 0;
  ASN1_STRING* stmp = nullptr;
  // Builds the nesting from the inside out: for SHA-256, its identifier is encoded into stmp,
  // which then becomes the SEQUENCE parameter of an mgf1 identifier. algtmp is done with once it
  // is encoded.
  const bool packed = ASN1_item_pack(algtmp, X509_ALGOR_it(), &stmp) != nullptr;
  X509_ALGOR_free(algtmp);
  if (!packed) return 0;
  *palg = tsrl_X509_ALGOR_from_nid(NID_mgf1, V_ASN1_SEQUENCE, stmp);
  if (*palg == nullptr) {
    // The string was not taken over, so it is still ours to free.
    ASN1_STRING_free(stmp);
    return 0;
  }
  return 1;
}
