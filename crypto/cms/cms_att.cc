// The signed and unsigned attribute sets of a signer info (RFC 5652 section 5.3): the accessor
// families, the rules every set must satisfy before signing and verification, and the S/MIME
// capabilities a signer announces (RFC 8551 section 2.5.2).
#include "crypto/cms/cms_local.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/asn1t.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Gives access to the two attribute sets of a signer info, checks them against a fixed rule table,
// and builds the encoded list of algorithms a signer announces. One macro generates the same
// accessors for both sets, and CMS_add_smimecap attaches the list through the signed family. The
// list grows in a stack held by the caller, one entry at a time or from the standard table, and
// must be complete before it is encoded. The accessors apply none of the rules, so
// tsrl_cms_si_check_attributes has to run once the sets are final.
constexpr int kSigned = 0x01;
constexpr int kUnsigned = 0x02;
constexpr int kRequired = 0x10;
constexpr int kOnlyOne = 0x20;
constexpr int kOneValue = 0x40;

// The two low bits of flags say in which set the attribute may appear, the higher ones restrict it
// there. For contentType they add up to 0x01 | 0x10 | 0x20 | 0x40 = 0x71; since 0x71 & kUnsigned
// is 0, finding it in the unsigned set breaks the rule.
struct AttributeRule {
  int nid;
  int flags;
};

// Checked in this order; objects not named here pass unexamined.
constexpr AttributeRule kRules[] = {
    {NID_contentType, kSigned | kRequired | kOnlyOne | kOneValue},
    {NID_messageDigest, kSigned | kRequired | kOnlyOne | kOneValue},
    {NID_signingTime, kSigned | kOnlyOne | kOneValue},
    {NID_countersignature, kUnsigned},
    {NID_id_smime_aa_signingCertificate, kSigned | kOnlyOne | kOneValue},
    {NID_id_smime_aa_signingCertificateV2, kSigned | kOnlyOne | kOneValue},
    {NID_id_smime_aa_receiptRequest, kSigned | kOnlyOne | kOneValue},
};

// Tests one rule against one set, named by type_bit. The filled argument tells whether the set has
// any attribute: a required attribute missing from an empty set is no breach, because a signer may
// have no signed attributes at all.
bool rule_holds(const TESSREL_STACK* attrs, const AttributeRule& rule, int type_bit, bool filled) {
  const int first = X509at_get_attr_by_NID(attrs, rule.nid, -1);
  // The requirement binds only in the set the rule allows: a missing messageDigest fails a filled
  // signed set but not a filled unsigned one.
  if (first < 0) return !(filled && (rule.flags & kRequired) != 0 && (rule.flags & type_bit) != 0);
  if ((rule.flags & type_bit) == 0) return false;
  // The search resumes after the first hit, so any further hit is a second attribute of the same
  // type.
  if ((rule.flags & kOnlyOne) != 0 && X509at_get_attr_by_NID(attrs, rule.nid, first) >= 0)
    return false;
  // This counts the values inside the attribute, not the attributes: a single signingTime holding
  // two values gets past kOnlyOne and fails here. A rule without kOneValue, such as
  // countersignature, still needs at least one value.
  const int values = X509_ATTRIBUTE_count(X509at_get_attr(attrs, first));
  if ((rule.flags & kOneValue) != 0 && values != 1) return false;
  return values != 0;
}

// The cipher flag selects which lookup decides whether the algorithm is known. A keysize of -1
// leaves the parameters out, while RC2 is listed once per key size and needs the number to tell
// its entries apart.
struct Capability {
  int nid;
  bool cipher;
  int keysize;
};

// The standard list, strongest first; an entry is announced only when the algorithm is known.
constexpr Capability kStandardCaps[] = {
    {NID_AES_256_CBC, true, -1},
    {NID_id_GostR3411_2012_256, false, -1},
    {NID_id_GostR3411_2012_512, false, -1},
    {NID_id_GostR3411_94, false, -1},
    {NID_gost89, true, -1},
    {NID_AES_192_CBC, true, -1},
    {NID_AES_128_CBC, true, -1},
    {NID_DES_EDE3_CBC, true, -1},
    {NID_rc2_cbc, true, 128},
    {NID_rc2_cbc, true, 64},
    {NID_DES_CBC, true, -1},
    {NID_rc2_cbc, true, 40},
};

// SMIMECapabilities: SEQUENCE OF AlgorithmIdentifier.
constexpr ASN1_TEMPLATE kCapsTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "SMIMECapabilities",
                                         X509_ALGOR_it};
// A primitive item with a template stands for the template itself, with no structure around it, so
// a bare stack can be passed to the generic encoder as the value.
constexpr ASN1_ITEM kCapsItem = {ASN1_ITYPE_PRIMITIVE, -1, &kCapsTemplate, 0, nullptr, 0,
                                 "SMIMECapabilities"};

bool algorithm_known(const Capability& cap) {
  const char* sn = OBJ_nid2sn(cap.nid);
  if (sn == nullptr) return false;
  return cap.cipher ? EVP_get_cipherbyname(sn) != nullptr : EVP_get_digestbyname(sn) != nullptr;
}

}  // namespace

// The two families differ only in the set they work on. Additions do not refuse a second
// attribute of a type: the rule check at signing and verification does.
#define TSRL_CMS_ATTR_FAMILY(kind, member)                                                        \
  int CMS_##kind##_get_attr_count(const CMS_SignerInfo* si) {                                     \
    return X509at_get_attr_count(si->member);                                                     \
  }                                                                                               \
  int CMS_##kind##_get_attr_by_NID(const CMS_SignerInfo* si, int nid, int lastpos) {              \
    return X509at_get_attr_by_NID(si->member, nid, lastpos);                                      \
  }                                                                                               \
  int CMS_##kind##_get_attr_by_OBJ(const CMS_SignerInfo* si, const ASN1_OBJECT* obj,              \
                                   int lastpos) {                                                 \
    return X509at_get_attr_by_OBJ(si->member, obj, lastpos);                                      \
  }                                                                                               \
  X509_ATTRIBUTE* CMS_##kind##_get_attr(const CMS_SignerInfo* si, int loc) {                      \
    return X509at_get_attr(si->member, loc);                                                      \
  }                                                                                               \
  X509_ATTRIBUTE* CMS_##kind##_delete_attr(CMS_SignerInfo* si, int loc) {                         \
    return X509at_delete_attr(si->member, loc);                                                   \
  }                                                                                               \
  int CMS_##kind##_add1_attr(CMS_SignerInfo* si, X509_ATTRIBUTE* attr) {                          \
    return tsrl_x509at_add1_attr(&si->member, attr) != nullptr ? 1 : 0;                           \
  }                                                                                               \
  int CMS_##kind##_add1_attr_by_OBJ(CMS_SignerInfo* si, const ASN1_OBJECT* obj, int type,         \
                                    const void* bytes, int len) {                                 \
    return tsrl_x509at_add1_attr_by_OBJ(&si->member, obj, type,                                   \
                                        static_cast<const unsigned char*>(bytes), len) != nullptr \
               ? 1                                                                                \
               : 0;                                                                               \
  }                                                                                               \
  int CMS_##kind##_add1_attr_by_NID(CMS_SignerInfo* si, int nid, int type, const void* bytes,     \
                                    int len) {                                                    \
    return tsrl_x509at_add1_attr_by_NID(&si->member, nid, type,                                   \
                                        static_cast<const unsigned char*>(bytes), len) != nullptr \
               ? 1                                                                                \
               : 0;                                                                               \
  }                                                                                               \
  int CMS_##kind##_add1_attr_by_txt(CMS_SignerInfo* si, const char* attrname, int type,           \
                                    const void* bytes, int len) {                                 \
    return tsrl_x509at_add1_attr_by_txt(&si->member, attrname, type,                              \
                                        static_cast<const unsigned char*>(bytes), len) != nullptr \
               ? 1                                                                                \
               : 0;                                                                               \
  }                                                                                               \
  void* CMS_##kind##_get0_data_by_OBJ(const CMS_SignerInfo* si, const ASN1_OBJECT* oid,           \
                                      int lastpos, int type) {                                    \
    return X509at_get0_data_by_OBJ(si->member, oid, lastpos, type);                               \
  }

extern "C" {

// The names are pasted together, so a text search finds no definition of them: signed with
// signedAttrs yields CMS_signed_get_attr_count, which reads si->signedAttrs. The add functions
// pass the member's address, so a set that is still null can be created. An attribute returned by
// a delete function has left the set and is the caller's to free.
TSRL_CMS_ATTR_FAMILY(signed, signedAttrs)
TSRL_CMS_ATTR_FAMILY(unsigned, unsignedAttrs)

int CMS_add_smimecap(CMS_SignerInfo* si, TESSREL_STACK* algs) {
  unsigned char* der = nullptr;
  // With der null the encoder allocates the buffer itself. An empty list still encodes to two
  // bytes, 30 00, and is therefore added as an attribute.
  const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(algs), &der, &kCapsItem);
  if (len <= 0) return 0;
  // V_ASN1_SEQUENCE marks the bytes as an already encoded SEQUENCE. The buffer remains this
  // function's own and is released whether or not the addition succeeds.
  const int r = CMS_signed_add1_attr_by_NID(si, NID_SMIME_CAPS, V_ASN1_SEQUENCE, der, len);
  CRYPTO_free(der, __FILE__, __LINE__);
  return r;
}

// Appends one AlgorithmIdentifier to *algs, creating the stack on first use. On failure the entry
// is released, but the stack stays with the caller, including one created by this call.
int CMS_add_simple_smimecap(TESSREL_STACK** algs, int algnid, int keysize) {
  ASN1_INTEGER* key = nullptr;
  // Zero and negative sizes both mean that no parameter is written.
  if (keysize > 0) {
    key = ASN1_INTEGER_new();
    if (key == nullptr || ASN1_INTEGER_set(key, keysize) == 0) {
      ASN1_INTEGER_free(key);
      return 0;
    }
  }
  X509_ALGOR* alg = X509_ALGOR_new();
  // On success the algorithm takes over the integer, so the later failure path frees only alg; on
  // failure here both are still separate and each must be freed.
  if (alg == nullptr || X509_ALGOR_set0(alg, OBJ_nid2obj(algnid),
                                        key != nullptr ? V_ASN1_INTEGER : V_ASN1_UNDEF, key) == 0) {
    ASN1_INTEGER_free(key);
    X509_ALGOR_free(alg);
    return 0;
  }
  if (*algs == nullptr) *algs = TESSREL_sk_new_null();
  // The push returns the new number of entries, so zero or less means that nothing was stored.
  if (*algs == nullptr || TESSREL_sk_push(*algs, alg) <= 0) {
    X509_ALGOR_free(alg);
    return 0;
  }
  return 1;
}

// Entries go after whatever the stack already holds, in table order, which expresses preference.
// An unknown algorithm is skipped without error, but a failed append stops the loop and leaves the
// earlier entries in place.
int CMS_add_standard_smimecap(TESSREL_STACK** smcap) {
  for (const Capability& cap : kStandardCaps) {
    if (algorithm_known(cap) && CMS_add_simple_smimecap(smcap, cap.nid, cap.keysize) == 0) return 0;
  }
  return 1;
}

}  // extern "C"

int tsrl_cms_si_check_attributes(const CMS_SignerInfo* si) {
  const bool signed_filled = X509at_get_attr_count(si->signedAttrs) > 0;
  const bool unsigned_filled = X509at_get_attr_count(si->unsignedAttrs) > 0;
  for (const AttributeRule& rule : kRules) {
    // Each rule is tried on both sets, which is how a signed-only attribute is caught in the
    // unsigned set and a countersignature in the signed one. The first breach ends the check.
    if (!rule_holds(si->signedAttrs, rule, kSigned, signed_filled) ||
        !rule_holds(si->unsignedAttrs, rule, kUnsigned, unsigned_filled))
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_ATTRIBUTE_ERROR);
  }
  return 1;
}
