// Distribution points (RFC 5280 sections 4.2.1.13 and 5.2.5): the distribution-point name, the
// CRL distribution points and freshest-CRL value, the issuing distribution point of a list, and
// the completion of a relative name against the list issuer's name.
#include <cstddef>

#include "internal/asn1.h"
#include "internal/asn1_item_fns.h"
#include "internal/x509.h"
#include "tessrel/x509v3.h"

namespace {

// The expanded name belongs to the value and goes with it.
int dpn_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // dpname is in no template, so the generic code neither sets nor frees it and this callback does
  // both. Other operations pass through with 1, which means success.
  auto* dpn = reinterpret_cast<DIST_POINT_NAME*>(*pval);
  if (operation == ASN1_OP_NEW_POST) {
    dpn->dpname = nullptr;
  } else if (operation == ASN1_OP_FREE_POST) {
    X509_NAME_free(dpn->dpname);
    // Cleared so that no pointer to the freed name is left behind.
    dpn->dpname = nullptr;
  }
  return 1;
}

// Hooks dpn_cb into the item. The zero flags mean no reference count and no kept encoding for this
// type.
constexpr ASN1_AUX kDpnAux = {nullptr, 0, 0, 0, dpn_cb, 0, nullptr};

// The position in this array is the value of type: 0 selects fullname and 1 relativename.
// DIST_POINT_set_dpname tests for 1, so the order must not change.
constexpr ASN1_TEMPLATE kDpnFields[] = {
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SEQUENCE_OF, 0, offsetof(DIST_POINT_NAME, name.fullname),
     "name.fullname", GENERAL_NAME_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SET_OF, 1, offsetof(DIST_POINT_NAME, name.relativename),
     "name.relativename", X509_NAME_ENTRY_it},
};

// distpoint is tagged explicitly because DIST_POINT_NAME is a CHOICE: an implicit tag would
// replace the tag that tells its alternatives apart. The other fields have one fixed type and can
// be tagged implicitly. Since all three are optional, users must expect null pointers.
constexpr ASN1_TEMPLATE kDistPointFields[] = {
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(DIST_POINT, distpoint), "distpoint",
     DIST_POINT_NAME_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 1, offsetof(DIST_POINT, reasons), "reasons",
     ASN1_BIT_STRING_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 2,
     offsetof(DIST_POINT, CRLissuer), "CRLissuer", GENERAL_NAME_it},
};

constexpr ASN1_TEMPLATE kCrlDistPointsTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0,
                                                  "CRLDistributionPoints", DIST_POINT_it};

// The ASN1_FBOOLEAN fields default to false: an absent one reads as false, and a false one is left
// out when encoding. As in kDistPointFields, the CHOICE needs an explicit tag. The tags 0 to 5
// follow the array order.
constexpr ASN1_TEMPLATE kIdpFields[] = {
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(ISSUING_DIST_POINT, distpoint),
     "distpoint", DIST_POINT_NAME_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 1, offsetof(ISSUING_DIST_POINT, onlyuser), "onlyuser",
     ASN1_FBOOLEAN_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 2, offsetof(ISSUING_DIST_POINT, onlyCA), "onlyCA",
     ASN1_FBOOLEAN_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 3, offsetof(ISSUING_DIST_POINT, onlysomereasons),
     "onlysomereasons", ASN1_BIT_STRING_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 4, offsetof(ISSUING_DIST_POINT, indirectCRL),
     "indirectCRL", ASN1_FBOOLEAN_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 5, offsetof(ISSUING_DIST_POINT, onlyattr), "onlyattr",
     ASN1_FBOOLEAN_it},
};

using tsrl::asn1::item_d2i;
using tsrl::asn1::item_free;
using tsrl::asn1::item_i2d;
using tsrl::asn1::item_new;

}  // namespace

extern "C" const ASN1_ITEM* DIST_POINT_NAME_it(void) {
  // For a CHOICE the second member is the offset of the selector, not a tag, so the template code
  // reads and writes type there. The 2 must match kDpnFields, and kDpnAux must stay attached or
  // dpname would leak.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(DIST_POINT_NAME, type), kDpnFields,       2,
      &kDpnAux,          sizeof(DIST_POINT_NAME),         "DIST_POINT_NAME"};
  return &kItem;
}

extern "C" const ASN1_ITEM* DIST_POINT_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kDistPointFields, 3, nullptr,
      sizeof(DIST_POINT),  "DIST_POINT"};
  return &kItem;
}

extern "C" const ASN1_ITEM* CRL_DIST_POINTS_it(void) {
  // The value is a bare stack of DIST_POINT without a struct around it, hence the size 0 and the
  // tag -1 that defers to the template.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, -1, &kCrlDistPointsTemplate, 0, nullptr, 0, "CRL_DIST_POINTS"};
  return &kItem;
}

extern "C" const ASN1_ITEM* ISSUING_DIST_POINT_it(void) {
  // The 6 must match the entries of kIdpFields; a lower count would silently drop the last fields
  // from decoding, encoding and freeing.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,        V_ASN1_SEQUENCE,     kIdpFields, 6, nullptr,
      sizeof(ISSUING_DIST_POINT), "ISSUING_DIST_POINT"};
  return &kItem;
}

// These typed wrappers differ in nothing but the item they pass. The item must belong to the
// pointer's type, since it supplies the size and the field offsets used on the memory.
extern "C" DIST_POINT_NAME* DIST_POINT_NAME_new(void) {
  return item_new<DIST_POINT_NAME>(DIST_POINT_NAME_it());
}
// Goes through the item, so dpn_cb also releases the expanded name; a plain memory free would leak
// it.
extern "C" void DIST_POINT_NAME_free(DIST_POINT_NAME* a) { item_free(a, DIST_POINT_NAME_it()); }
extern "C" DIST_POINT_NAME* d2i_DIST_POINT_NAME(DIST_POINT_NAME** a, const unsigned char** in,
                                                long len) {
  return item_d2i(a, in, len, DIST_POINT_NAME_it());
}
extern "C" int i2d_DIST_POINT_NAME(const DIST_POINT_NAME* a, unsigned char** out) {
  return item_i2d(a, out, DIST_POINT_NAME_it());
}
// The copy is made by encoding and decoding. dpname is not part of the encoding, so the copy
// starts without it and needs its own DIST_POINT_set_dpname call.
extern "C" DIST_POINT_NAME* DIST_POINT_NAME_dup(const DIST_POINT_NAME* a) {
  return static_cast<DIST_POINT_NAME*>(ASN1_item_dup(DIST_POINT_NAME_it(), a));
}

extern "C" DIST_POINT* DIST_POINT_new(void) { return item_new<DIST_POINT>(DIST_POINT_it()); }
extern "C" void DIST_POINT_free(DIST_POINT* a) { item_free(a, DIST_POINT_it()); }
extern "C" DIST_POINT* d2i_DIST_POINT(DIST_POINT** a, const unsigned char** in, long len) {
  return item_d2i(a, in, len, DIST_POINT_it());
}
extern "C" int i2d_DIST_POINT(const DIST_POINT* a, unsigned char** out) {
  return item_i2d(a, out, DIST_POINT_it());
}

extern "C" CRL_DIST_POINTS* CRL_DIST_POINTS_new(void) {
  return item_new<CRL_DIST_POINTS>(CRL_DIST_POINTS_it());
}
// Frees the distribution points along with the stack that holds them.
extern "C" void CRL_DIST_POINTS_free(CRL_DIST_POINTS* a) { item_free(a, CRL_DIST_POINTS_it()); }
extern "C" CRL_DIST_POINTS* d2i_CRL_DIST_POINTS(CRL_DIST_POINTS** a, const unsigned char** in,
                                                long len) {
  return item_d2i(a, in, len, CRL_DIST_POINTS_it());
}
extern "C" int i2d_CRL_DIST_POINTS(const CRL_DIST_POINTS* a, unsigned char** out) {
  return item_i2d(a, out, CRL_DIST_POINTS_it());
}

extern "C" ISSUING_DIST_POINT* ISSUING_DIST_POINT_new(void) {
  return item_new<ISSUING_DIST_POINT>(ISSUING_DIST_POINT_it());
}
extern "C" void ISSUING_DIST_POINT_free(ISSUING_DIST_POINT* a) {
  item_free(a, ISSUING_DIST_POINT_it());
}
extern "C" ISSUING_DIST_POINT* d2i_ISSUING_DIST_POINT(ISSUING_DIST_POINT** a,
                                                      const unsigned char** in, long len) {
  return item_d2i(a, in, len, ISSUING_DIST_POINT_it());
}
extern "C" int i2d_ISSUING_DIST_POINT(const ISSUING_DIST_POINT* a, unsigned char** out) {
  return item_i2d(a, out, ISSUING_DIST_POINT_it());
}

// A name relative to the list issuer is the issuer's name with the relative entries appended as
// one more RDN (RFC 5280 section 4.2.1.13).
extern "C" int DIST_POINT_set_dpname(DIST_POINT_NAME* dpn, const X509_NAME* iname) {
  // Nothing to expand for a missing name or a full name, and that counts as success. A result of 1
  // therefore does not promise that dpname is set.
  if (dpn == nullptr || dpn->type != 1) return 1;
  const TESSREL_STACK* frag = dpn->name.relativename;
  // Drops the name from an earlier call, so the function can be repeated with another issuer
  // without a leak.
  X509_NAME_free(dpn->dpname);
  // Works on a copy, so the issuer's own name is left unchanged.
  dpn->dpname = X509_NAME_dup(iname);
  // dpname is already null here, so nothing needs to be undone.
  if (dpn->dpname == nullptr) return 0;
  bool ok = true;
  for (int i = 0; ok && i < TESSREL_sk_num(frag); ++i) {
    const auto* ne = static_cast<const X509_NAME_ENTRY*>(TESSREL_sk_value(frag, i));
    // Position -1 appends at the end, which keeps the issuer's entries in front. A failure clears
    // ok, ends the loop and leads to the cleanup below.
    ok = X509_NAME_add_entry(dpn->dpname, ne, -1, i == 0 ? 1 : 0) != 0;
  }
  // Encoded once, so that its kept encoding is current before it is compared.
  if (ok && i2d_X509_NAME(dpn->dpname, nullptr) > 0) return 1;
  // A partly extended name must not stay behind, as it could be compared as if it were complete.
  // After a failure dpname is null.
  X509_NAME_free(dpn->dpname);
  dpn->dpname = nullptr;
  return 0;
}
