// The PKCS#12 structures as items of the codec (RFC 7292 section 4): PFX, MacData, the
// authenticated safe, SafeContents, SafeBag and the certificate, CRL and secret bags.
#include <cstddef>

#include "crypto/pkcs12/p12_local.h"
#include "internal/asn1.h"
#include "internal/mem.h"
#include "tessrel/bio.h"
#include "tessrel/objects.h"

namespace {

// Describes the file format as constant tables that the generic ASN.1 codec walks, so encoding,
// decoding, creation and release need no code of their own per structure. Field templates tie a
// struct member to the item of its type, selector tables choose a member by object identifier, and
// the _it functions hand out the finished items. Tables refer to other items through these
// functions, which lets definitions be nested or recursive whatever their order. The d2i, i2d, new
// and free functions at the end are thin calls into the codec with those items.
constexpr uint32_t kExp = ASN1_TFLG_EXPLICIT;
constexpr uint32_t kOpt = ASN1_TFLG_OPTIONAL;
constexpr uint32_t kSetOf = ASN1_TFLG_SET_OF;
constexpr uint32_t kSeqOf = ASN1_TFLG_SEQUENCE_OF;

// Takes the offset from the struct itself, so members may be reordered in the struct, but the
// order of entries in a table is the order in the encoding.
#define TSRL_FIELD(flags, tag, type, field, item) \
  { (flags), (tag), offsetof(type, field), #field, item }

// The MAC is the optional part: a PFX without one decodes with mac left null.
constexpr ASN1_TEMPLATE kPkcs12Fields[] = {
    TSRL_FIELD(0, 0, PKCS12, version, ASN1_INTEGER_it),
    TSRL_FIELD(0, 0, PKCS12, authsafes, PKCS7_it),
    TSRL_FIELD(kOpt, 0, PKCS12, mac, PKCS12_MAC_DATA_it),
};

// RFC 7292 gives the iteration count a default of 1, so a null iter after decoding means one
// iteration, not a damaged file.
constexpr ASN1_TEMPLATE kMacDataFields[] = {
    TSRL_FIELD(0, 0, PKCS12_MAC_DATA, dinfo, X509_SIG_it),
    TSRL_FIELD(0, 0, PKCS12_MAC_DATA, salt, ASN1_OCTET_STRING_it),
    TSRL_FIELD(kOpt, 0, PKCS12_MAC_DATA, iter, ASN1_INTEGER_it),
};

// The value of a certificate, CRL or secret bag is chosen by its inner type.
constexpr ASN1_ADB_TABLE kBagTable[] = {
    {NID_x509Certificate, TSRL_FIELD(kExp, 0, PKCS12_BAGS, value.x509cert, ASN1_OCTET_STRING_it)},
    {NID_x509Crl, TSRL_FIELD(kExp, 0, PKCS12_BAGS, value.x509crl, ASN1_OCTET_STRING_it)},
    {NID_sdsiCertificate, TSRL_FIELD(kExp, 0, PKCS12_BAGS, value.sdsicert, ASN1_IA5STRING_it)},
};
// Taken for a type that is not in the table: the value is kept as a generic ASN.1 value, so
// unknown bags still decode.
constexpr ASN1_TEMPLATE kBagOther = TSRL_FIELD(kExp, 0, PKCS12_BAGS, value.other, ASN1_ANY_it);
// The offset locates the type member whose identifier is looked up. The 3 is the number of entries
// in kBagTable and must grow with it.
constexpr ASN1_ADB kBagAdb = {
    0, offsetof(PKCS12_BAGS, type), nullptr, kBagTable, 3, &kBagOther, nullptr};
// The cast only fits the template's function type. The ASN1_TFLG_ADB_OID flag on the template
// tells the codec that the pointer is really an ASN1_ADB.
const ASN1_ITEM* bag_adb(void) { return reinterpret_cast<const ASN1_ITEM*>(&kBagAdb); }

// The type has to precede the value, since the decoder needs the identifier before it can choose
// the value's template.
constexpr ASN1_TEMPLATE kBagsFields[] = {
    TSRL_FIELD(0, 0, PKCS12_BAGS, type, ASN1_OBJECT_it),
    {ASN1_TFLG_ADB_OID, -1, 0, "PKCS12_BAGS", bag_adb},
};

// The identifier also decides which member of value may be read: certificate, CRL and secret bags
// share value.bag, while a nested safe contents bag holds a list of further safe bags, which makes
// the structure recursive.
constexpr ASN1_ADB_TABLE kSafeBagTable[] = {
    {NID_keyBag, TSRL_FIELD(kExp, 0, PKCS12_SAFEBAG, value.keybag, PKCS8_PRIV_KEY_INFO_it)},
    {NID_pkcs8ShroudedKeyBag, TSRL_FIELD(kExp, 0, PKCS12_SAFEBAG, value.shkeybag, X509_SIG_it)},
    {NID_safeContentsBag,
     TSRL_FIELD(kExp | kSeqOf, 0, PKCS12_SAFEBAG, value.safes, PKCS12_SAFEBAG_it)},
    {NID_certBag, TSRL_FIELD(kExp, 0, PKCS12_SAFEBAG, value.bag, PKCS12_BAGS_it)},
    {NID_crlBag, TSRL_FIELD(kExp, 0, PKCS12_SAFEBAG, value.bag, PKCS12_BAGS_it)},
    {NID_secretBag, TSRL_FIELD(kExp, 0, PKCS12_SAFEBAG, value.bag, PKCS12_BAGS_it)},
};
constexpr ASN1_TEMPLATE kSafeBagOther =
    TSRL_FIELD(kExp, 0, PKCS12_SAFEBAG, value.other, ASN1_ANY_it);
constexpr ASN1_ADB kSafeBagAdb = {
    0, offsetof(PKCS12_SAFEBAG, type), nullptr, kSafeBagTable, 6, &kSafeBagOther, nullptr};
const ASN1_ITEM* safebag_adb(void) { return reinterpret_cast<const ASN1_ITEM*>(&kSafeBagAdb); }

// A bag without attributes omits the set altogether, so attrib may be null after decoding.
constexpr ASN1_TEMPLATE kSafeBagFields[] = {
    TSRL_FIELD(0, 0, PKCS12_SAFEBAG, type, ASN1_OBJECT_it),
    {ASN1_TFLG_ADB_OID, -1, 0, "PKCS12_SAFEBAG", safebag_adb},
    TSRL_FIELD(kSetOf | kOpt, 0, PKCS12_SAFEBAG, attrib, X509_ATTRIBUTE_it),
};

// These two lists have no struct around them: the value is the stack itself, which is why their
// items have size 0 and point to a single template.
constexpr ASN1_TEMPLATE kSafeBagsList = {kSeqOf, 0, 0, "PKCS12_SAFEBAGS", PKCS12_SAFEBAG_it};
constexpr ASN1_TEMPLATE kAuthSafesList = {kSeqOf, 0, 0, "PKCS12_AUTHSAFES", PKCS7_it};

#undef TSRL_FIELD

}  // namespace

extern "C" const ASN1_ITEM* PKCS12_it(void) {
  // The 3 counts the entries of kPkcs12Fields; an entry added there without raising it would not
  // be reached by the codec. The same holds for the items below. The item is static, so callers
  // share one constant object and must not free it.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPkcs12Fields, 3, nullptr, sizeof(PKCS12), "PKCS12"};
  return &kItem;
}
extern "C" const ASN1_ITEM* PKCS12_MAC_DATA_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,     V_ASN1_SEQUENCE,  kMacDataFields, 3, nullptr,
      sizeof(PKCS12_MAC_DATA), "PKCS12_MAC_DATA"};
  return &kItem;
}
extern "C" const ASN1_ITEM* PKCS12_BAGS_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kBagsFields, 2, nullptr,
                                      sizeof(PKCS12_BAGS), "PKCS12_BAGS"};
  return &kItem;
}
extern "C" const ASN1_ITEM* PKCS12_SAFEBAG_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kSafeBagFields, 3, nullptr,
      sizeof(PKCS12_SAFEBAG), "PKCS12_SAFEBAG"};
  return &kItem;
}
extern "C" const ASN1_ITEM* PKCS12_SAFEBAGS_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kSafeBagsList, 0, nullptr, 0,
                                      "PKCS12_SAFEBAGS"};
  return &kItem;
}
extern "C" const ASN1_ITEM* PKCS12_AUTHSAFES_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kAuthSafesList, 0, nullptr, 0,
                                      "PKCS12_AUTHSAFES"};
  return &kItem;
}

TSRL_PKCS12_ITEM_FUNCTIONS(PKCS12_MAC_DATA)
TSRL_PKCS12_ITEM_FUNCTIONS(PKCS12_SAFEBAG)
TSRL_PKCS12_ITEM_FUNCTIONS(PKCS12_BAGS)

extern "C" {

// The PFX's context is its authenticated safe's: the property-query copy goes with it.
PKCS12* PKCS12_new(void) { return reinterpret_cast<PKCS12*>(ASN1_item_new(PKCS12_it())); }

void PKCS12_free(PKCS12* p12) { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(p12), PKCS12_it()); }

PKCS12* d2i_PKCS12(PKCS12** a, const unsigned char** in, long len) {
  TSRL_LIB_CTX* libctx = nullptr;
  const char* propq = nullptr;
  // An existing PFX passed in through a supplies the context and property query for decoding. With
  // a null, *a null or no authenticated safe, both stay null and the defaults apply.
  if (a != nullptr && *a != nullptr && (*a)->authsafes != nullptr) {
    libctx = (*a)->authsafes->ctx.libctx;
    propq = (*a)->authsafes->ctx.propq;
  }
  return reinterpret_cast<PKCS12*>(
      ASN1_item_d2i_ex(reinterpret_cast<ASN1_VALUE**>(a), in, len, PKCS12_it(), libctx, propq));
}

int i2d_PKCS12(const PKCS12* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, PKCS12_it());
}

int i2d_PKCS12_bio(BIO* bp, const PKCS12* p12) { return ASN1_item_i2d_bio(PKCS12_it(), bp, p12); }

PKCS12* d2i_PKCS12_bio(BIO* bp, PKCS12** p12) {
  TSRL_LIB_CTX* libctx = nullptr;
  const char* propq = nullptr;
  if (p12 != nullptr && *p12 != nullptr && (*p12)->authsafes != nullptr) {
    libctx = (*p12)->authsafes->ctx.libctx;
    propq = (*p12)->authsafes->ctx.propq;
  }
  return static_cast<PKCS12*>(ASN1_item_d2i_bio_ex(PKCS12_it(), bp, p12, libctx, propq));
}

// The result points into p12 and is valid only while its authenticated safe lives.
const PKCS7_CTX* tsrl_pkcs12_get0_pkcs7ctx(const PKCS12* p12) {
  return p12 == nullptr || p12->authsafes == nullptr ? nullptr : &p12->authsafes->ctx;
}

}  // extern "C"
